// Doubly linked lists with built-in sentinels.
#include <gtest/gtest.h>

#include <vector>

#include "common.h"
#include "dlist.h"

namespace {

// Checks the doubly linked list through a fixture that gives each test a new list and frees it
// afterwards. The tests build lists from pointers to values, then read them forwards and
// backwards, so that a broken next or prev link shows up in one of the two walks. Both walks stop
// at a sentinel node, not at null, and copy the ints out.
std::vector<int> valuesOf(struct dlList *list)
{
    std::vector<int> values;
    for (struct dlNode *node = list->head; !dlEnd(node); node = node->next)
        values.push_back(*static_cast<int *>(node->val));
    return values;
}

std::vector<int> valuesBackwards(struct dlList *list)
{
    std::vector<int> values;
    for (struct dlNode *node = list->tail; !dlStart(node); node = node->prev)
        values.push_back(*static_cast<int *>(node->val));
    return values;
}

class DlListTest : public ::testing::Test
{
protected:
    void SetUp() override { list = newDlList(); }
    void TearDown() override { freeDlList(&list); }

    struct dlList *list = nullptr;
    // Nodes hold the addresses of these members, so the list has to be freed without its values.
    int a = 1, b = 2, c = 3, d = 4;
};

TEST_F(DlListTest, NewListIsEmpty)
{
    EXPECT_EQ(dlCount(list), 0);
    EXPECT_TRUE(dlEmpty(list));
    EXPECT_EQ(dlPopHead(list), nullptr);
    EXPECT_EQ(dlPopTail(list), nullptr);
    EXPECT_EQ(dlListToSlList(list), nullptr);
    // With no nodes, the node before the head is the sentinel at nullMiddle; once the list has
    // nodes, it is the one at the list's own address.
    EXPECT_EQ(dlGetBeforeHead(list), reinterpret_cast<struct dlNode *>(&list->nullMiddle));
    EXPECT_EQ(dlGetAfterTail(list), reinterpret_cast<struct dlNode *>(list));
}

TEST_F(DlListTest, AddTailIteratesInOrderAndRemoveClearsLinks)
{
    dlAddValTail(list, &a);
    struct dlNode *nodeB = dlAddValTail(list, &b);
    dlAddValTail(list, &c);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(valuesBackwards(list), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(dlGetBeforeHead(list), reinterpret_cast<struct dlNode *>(list));
    // Removal unlinks the node without freeing it, so its cleared links can still be read and the
    // test must free it.
    dlRemove(nodeB);
    EXPECT_EQ(nodeB->next, nullptr);
    EXPECT_EQ(nodeB->prev, nullptr);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{1, 3}));
    freeMem(nodeB);
}

TEST_F(DlListTest, InsertAroundAnchorsAndPop)
{
    struct dlNode *nodeB = dlAddValHead(list, &b);
    dlAddValBefore(nodeB, &a);
    dlAddValAfter(nodeB, &d);
    // The tail is d at this point, so c lands between b and d and completes 1, 2, 3, 4.
    dlAddValBefore(list->tail, &c);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(dlValInList(list, &c)->val, &c);
    EXPECT_EQ(dlValInList(list, list), nullptr);
    struct dlNode *head = dlPopHead(list);
    struct dlNode *tail = dlPopTail(list);
    EXPECT_EQ(head->val, &a);
    EXPECT_EQ(tail->val, &d);
    freeMem(head);
    freeMem(tail);
    // After the two pops b is the head, so this unlinks nodeB, which is then freed through the
    // pointer kept above.
    dlRemoveHead(list);
    freeMem(nodeB);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{3}));
    struct dlNode *last = list->tail;
    dlDelete(&last);
    EXPECT_EQ(last, nullptr);
    EXPECT_TRUE(dlEmpty(list));
}

int intValCmp(const void *va, const void *vb)
{
    // The sort passes pointers to the val pointers, hence the double dereference.
    int x = **static_cast<int *const *>(va);
    int y = **static_cast<int *const *>(vb);
    return x - y;
}

TEST_F(DlListTest, SortLeavesDescendingOrder)
{
    dlAddValTail(list, &b);
    dlAddValTail(list, &c);
    dlAddValTail(list, &a);
    dlSort(list, intValCmp);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(valuesBackwards(list), (std::vector<int>{1, 2, 3}));
}

TEST_F(DlListTest, CatMovesEveryNodeAndEmptiesTheSecond)
{
    struct dlList *other = newDlList();
    dlAddValTail(list, &a);
    dlAddValTail(list, &b);
    dlAddValTail(other, &c);
    dlAddValTail(other, &d);
    dlCat(list, other);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(valuesBackwards(list), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_TRUE(dlEmpty(other));
    // The second list is empty by now, so joining it again must add nothing.
    dlCat(list, other);
    EXPECT_EQ(dlCount(list), 4);
    struct dlList *empty = newDlList();
    dlCat(empty, list);
    EXPECT_EQ(valuesOf(empty), (std::vector<int>{1, 2, 3, 4}));
    freeDlList(&other);
    freeDlList(&empty);
}

TEST_F(DlListTest, ToSlListChainsTheValuesInOrder)
{
    struct slInt *x = slIntNew(7), *y = slIntNew(8);
    dlAddValTail(list, x);
    dlAddValTail(list, y);
    struct slInt *chained = static_cast<struct slInt *>(dlListToSlList(list));
    ASSERT_EQ(chained, x);
    EXPECT_EQ(chained->next, y);
    EXPECT_EQ(y->next, nullptr);
    // This frees the two slInts as well, so chained must not be used or freed afterwards.
    freeDlListAndVals(&list);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
