// Singly linked lists: generic routines, sorting, typed lists, name lists
// built from text, references, pairs and byte ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_warn.h"
#include "common.h"

using ::testing::ExitedWithCode;

namespace {

// Copies the names into std::string values, so the result outlives the list. A null list gives an
// empty vector.
std::vector<std::string> namesOf(const struct slName *list)
{
    std::vector<std::string> names;
    for (const struct slName *el = list; el != nullptr; el = el->next)
        names.push_back(el->name);
    return names;
}

// Does the same walk for ints, which lets a test compare contents and order in one EXPECT_EQ.
std::vector<int> intsOf(const struct slInt *list)
{
    std::vector<int> values;
    for (const struct slInt *el = list; el != nullptr; el = el->next)
        values.push_back(el->val);
    return values;
}

// slAddTail keeps the elements in the written order. The caller owns the list and frees it with
// slFreeList.
struct slInt *intList(std::initializer_list<int> values)
{
    struct slInt *list = nullptr;
    for (int v : values)
        slAddTail(&list, slIntNew(v));
    return list;
}

using Names = std::vector<std::string>;

TEST(SlList, IndexingAndCounting)
{
    struct slInt *list = intList({10, 20, 30});
    EXPECT_EQ(slCount(list), 3);
    EXPECT_EQ(slCount(nullptr), 0);
    // Indexes at or below zero give the head, whereas 3 and 4, past the end of a three-element
    // list, give null.
    for (int ix : {0, -1, -100})
        EXPECT_EQ(slElementFromIx(list, ix), list) << ix;
    EXPECT_EQ(static_cast<struct slInt *>(slElementFromIx(list, 2))->val, 30);
    EXPECT_EQ(slElementFromIx(list, 3), nullptr);
    EXPECT_EQ(slElementFromIx(list, 4), nullptr);
    EXPECT_EQ(slIxFromElement(list, list->next), 1);
    // The stranger holds the same value, 20, as the second element. The lookup goes by address, so
    // it is still not found and gives -1.
    struct slInt stranger = {nullptr, 20};
    EXPECT_EQ(slIxFromElement(list, &stranger), -1);
    EXPECT_EQ(static_cast<struct slInt *>(slLastEl(list))->val, 30);
    EXPECT_EQ(slLastEl(nullptr), nullptr);
    slFreeList(&list);
    EXPECT_EQ(list, nullptr);
}

// Takes a list apart node by node and rebuilds it from the same nodes, so ownership moves between
// list and the pointers head, last and tail.
TEST(SlList, PopReverseCatAndRemove)
{
    struct slInt *list = intList({1, 2, 3});
    struct slInt *head = static_cast<struct slInt *>(slPopHead(&list));
    EXPECT_EQ(head->val, 1);
    // A popped node must no longer point into the list, or joining it again below would drag its
    // old neighbours along.
    EXPECT_EQ(head->next, nullptr);
    struct slInt *tail = static_cast<struct slInt *>(slPopTail(&list));
    EXPECT_EQ(tail->val, 3);
    EXPECT_EQ(intsOf(list), (std::vector<int>{2}));
    struct slInt *last = static_cast<struct slInt *>(slPopTail(&list));
    EXPECT_EQ(list, nullptr);  // popping the tail of one element empties the list
    EXPECT_EQ(slPopTail(&list), nullptr);
    EXPECT_EQ(slPopHead(&list), nullptr);

    // slCat returns the head of the joined list, which has to be assigned back, and it accepts a
    // null first list. Joining head, last and tail restores the order 1, 2, 3.
    list = static_cast<struct slInt *>(slCat(nullptr, head));
    list = static_cast<struct slInt *>(slCat(list, last));
    list = static_cast<struct slInt *>(slCat(list, tail));
    EXPECT_EQ(intsOf(list), (std::vector<int>{1, 2, 3}));
    slReverse(&list);
    EXPECT_EQ(intsOf(list), (std::vector<int>{3, 2, 1}));
    // The node last holds 2 and sits in the middle. slRemoveEl unlinks it and reports whether it
    // was found, so the second call is false, and the node has to be freed by hand.
    EXPECT_TRUE(slRemoveEl(&list, last));
    EXPECT_FALSE(slRemoveEl(&list, last));
    EXPECT_EQ(intsOf(list), (std::vector<int>{3, 1}));
    freeMem(last);
    slFreeList(&list);
}

TEST(SlList, SortAndUniqify)
{
    struct slInt *list = intList({5, -3, 9, 0, 5});
    slSort(&list, slIntCmp);
    EXPECT_EQ(intsOf(list), (std::vector<int>{-3, 0, 5, 5, 9}));
    slSort(&list, slIntCmpRev);
    EXPECT_EQ(intsOf(list), (std::vector<int>{9, 5, 5, 0, -3}));
    slFreeList(&list);

    struct slName *names = nullptr;
    for (const char *n : {"b", "a", "b", "c"})
        slNameAddTail(&names, n);
    // The two b entries start out apart, and the result comes back in order, so slUniqify sorts
    // with the given comparison as well as dropping duplicates.
    slUniqify(&names, slNameCmp, freeMem);  // the duplicate b is freed
    EXPECT_EQ(namesOf(names), (Names{"a", "b", "c"}));
    slFreeList(&names);
}

// A comparison by plain subtraction would compute INT_MAX - INT_MIN, which does not fit an int,
// and could put the two extremes in the wrong order.
TEST(SlList, IntCompareDoesNotOverflow)
{
    struct slInt *list = intList({INT_MAX, INT_MIN, 0});
    slSort(&list, slIntCmp);
    EXPECT_EQ(intsOf(list), (std::vector<int>{INT_MIN, 0, INT_MAX}));
    slFreeList(&list);
}

TEST(SlList, ShuffleKeepsEveryElement)
{
    // A fixed seed makes the sequence from rand() the same on each run.
    srand(7);
    struct slInt *list = nullptr;
    for (int i = 0; i < 50; ++i)
        slAddHead(&list, slIntNew(i));
    shuffleList(&list, 1);
    std::vector<int> values = intsOf(list);
    ASSERT_EQ(values.size(), 50u);
    // Sorting a copy shows that the shuffle neither lost nor repeated a value: position i must
    // hold i.
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(sorted[i], i);
    // Adding 0 to 49 at the head left the list in descending order, so this is the order that the
    // shuffle must have changed.
    std::vector<int> descending;
    for (int i = 49; i >= 0; --i)
        descending.push_back(i);
    EXPECT_NE(values, descending);
    slFreeList(&list);
}

TEST(Medians, OddEvenAndLists)
{
    // In order the values are 1, 2, 3, 4, and the median of an even count is the mean of the
    // middle two: (2 + 3) / 2 = 2.5. The int version below gives the whole number 2 for the same
    // values.
    double d[] = {1, 3, 2, 4};
    EXPECT_DOUBLE_EQ(doubleMedian(4, d), 2.5);
    int i4[] = {1, 3, 2, 4};
    EXPECT_EQ(intMedian(4, i4), 2);
    // Sorting turns this into 1, 3, 5, 7, 9 with 5 in the middle. It also moves 1 to the front,
    // which callers that need their own order must allow for.
    int i5[] = {9, 1, 7, 3, 5};
    EXPECT_EQ(intMedian(5, i5), 5);
    EXPECT_EQ(i5[0], 1);  // sorted in place
    // Adding at the head makes the list 10, 1, 4. The median is 4, and the head must still be 10
    // afterwards.
    struct slDouble *list = nullptr;
    for (double v : {4.0, 1.0, 10.0})
        slAddHead(&list, slDoubleNew(v));
    EXPECT_DOUBLE_EQ(slDoubleMedian(list), 4.0);
    EXPECT_DOUBLE_EQ(list->val, 10.0);  // the list itself is untouched
    slFreeList(&list);
    // EXPECT_EXIT runs the statement in a child process, so the library's error exit with status
    // 255 ends the child alone. The pattern is matched against what the child wrote to stderr.
    EXPECT_EXIT(slDoubleMedian(nullptr), ExitedWithCode(255),
                "^Can't take median of empty list\n$");
}

TEST(SlName, FromStringPieces)
{
    struct Case
    {
        const char *text;
        Names expected;
    };
    // A delimiter at the end adds no further name, so "a,b," gives two. One at the start or a
    // doubled one does leave an empty name in the list.
    const Case cases[] = {
        {"a,b,", {"a", "b"}}, {",a", {"", "a"}}, {"a,,b", {"a", "", "b"}},
        {"one", {"one"}},     {"", {}},
    };
    for (const auto &c : cases)
    {
        struct slName *list = slNameListFromString(c.text, ',');
        EXPECT_EQ(namesOf(list), c.expected) << c.text;
        slFreeList(&list);
        // The comma version must agree with the general one on all of these texts.
        list = commaSepToSlNames(c.text);
        EXPECT_EQ(namesOf(list), c.expected) << c.text;
        slFreeList(&list);
    }
    EXPECT_EQ(slNameListFromString(nullptr, ','), nullptr);
    struct slName *tabs = charSepToSlNames("x\ty", '\t');
    EXPECT_EQ(namesOf(tabs), (Names{"x", "y"}));
    slFreeList(&tabs);
}

TEST(SlName, ToStringJoinsWithTheDelimiter)
{
    struct slName *list = slNameListFromString("a,b,c", ',');
    // The joined string has no delimiter after its last name. It is allocated by the library, so
    // it goes back through freeMem.
    char *joined = slNameListToString(list, ',');
    EXPECT_STREQ(joined, "a,b,c");
    freeMem(joined);
    slFreeList(&list);
    char *empty = slNameListToString(nullptr, ',');
    EXPECT_STREQ(empty, "");
    freeMem(empty);
}

TEST(SlName, LookupsStoreAndClone)
{
    struct slName *list = nullptr;
    slNameAddTail(&list, "Alpha");
    slNameAddTail(&list, "beta");
    slNameAddHead(&list, nullptr);  // an empty name
    EXPECT_EQ(namesOf(list), (Names{"", "Alpha", "beta"}));
    // slNameFind and slNameInList ignore case, while slNameInListUseCase and slNameFindIx respect
    // it.
    EXPECT_STREQ(slNameFind(list, "ALPHA")->name, "Alpha");
    EXPECT_TRUE(slNameInList(list, "BETA"));
    EXPECT_FALSE(slNameInListUseCase(list, "BETA"));
    EXPECT_TRUE(slNameInListUseCase(list, "beta"));
    EXPECT_FALSE(slNameInListUseCase(list, nullptr));
    EXPECT_EQ(slNameFindIx(list, "beta"), 2);
    EXPECT_EQ(slNameFindIx(list, "Beta"), -1);
    // slNameStore returns the name held in the list, not the argument. "beta" is found at index 2
    // and nothing is added, while "gamma" is new and becomes the head.
    char *stored = slNameStore(&list, "beta");
    EXPECT_EQ(stored, list->next->next->name);
    stored = slNameStore(&list, "gamma");
    EXPECT_EQ(stored, list->name);
    struct slName *clone = slNameCloneList(list);
    EXPECT_EQ(namesOf(clone), namesOf(list));
    // Before sorting, the order is gamma, the empty name, Alpha, beta. The one capitalised name
    // sorts ahead of the others with or without regard to case, so both sorts must give the same
    // result.
    slNameSortCase(&clone);
    EXPECT_EQ(namesOf(clone), (Names{"", "Alpha", "beta", "gamma"}));
    slNameSort(&list);
    EXPECT_EQ(namesOf(list), (Names{"", "Alpha", "beta", "gamma"}));
    // The count limits how many characters are taken, and the stored name is terminated after
    // them.
    struct slName *shortName = slNameNewN("abcdef", 3);
    EXPECT_STREQ(shortName->name, "abc");
    freeMem(shortName);
    slFreeList(&clone);
    slFreeList(&list);
}

TEST(SlName, FromStringArrayStopsAtNull)
{
    char a[] = "a", b[] = "b", c[] = "c";
    // The count of 4 is an upper limit. The null at index 2 ends the walk early, so c is not
    // added.
    char *array[] = {a, b, nullptr, c};
    struct slName *list = slNameListFromStringArray(array, 4);
    EXPECT_EQ(namesOf(list), (Names{"a", "b"}));
    slFreeList(&list);
}

TEST(SlName, StringToNamesReadsQuotedWords)
{
    // Quotes of either kind hold a word together across spaces and are dropped from the name. Runs
    // of spaces between words add no empty names.
    struct slName *list = stringToSlNames("one \"two three\"  'four' ");
    EXPECT_EQ(namesOf(list), (Names{"one", "two three", "four"}));
    slFreeList(&list);
    list = stringToSlNames("   ");
    EXPECT_EQ(list, nullptr);
    EXPECT_EXIT(stringToSlNames("a 'b c"), ExitedWithCode(255),
                "^Unmatched '\nmissing closing ' in a 'b c\n$");
}

TEST(SlRef, AddUniqueAndFromList)
{
    int x = 1, y = 2;
    struct slRef *refs = nullptr;
    refAdd(&refs, &x);
    // x is already referenced, so the existing node comes back and the count stays at 1. For y a
    // new node is made and returned.
    struct slRef *again = refAddUnique(&refs, &x);
    EXPECT_EQ(again, refs);
    EXPECT_EQ(slCount(refs), 1);
    struct slRef *added = refAddUnique(&refs, &y);
    EXPECT_EQ(added->val, &y);
    EXPECT_EQ(refOnList(refs, &x)->val, &x);
    EXPECT_EQ(refOnList(refs, nullptr), nullptr);
    // Each val in toRefs is the address of a node in refs, in the same order. Freeing toRefs
    // releases the reference nodes alone, which leaves refs intact for its own slFreeList.
    struct slRef *toRefs = refListFromSlList(refs);
    EXPECT_EQ(toRefs->val, refs);
    EXPECT_EQ(toRefs->next->val, refs->next);
    slFreeList(&toRefs);
    slFreeList(&refs);
}

TEST(SlPair, FromStringFindAndFree)
{
    // The first equals sign in a word splits it, so b=x=y has the value x=y. A word that ends in
    // an equals sign gets an empty string as its value, not null.
    struct slPair *pairs = slPairFromString(" a=1  b=x=y c= ");
    ASSERT_EQ(slCount(pairs), 3);
    EXPECT_STREQ(static_cast<char *>(slPairFindVal(pairs, "a")), "1");
    EXPECT_STREQ(static_cast<char *>(slPairFindVal(pairs, "b")), "x=y");
    EXPECT_STREQ(static_cast<char *>(slPairFindVal(pairs, "c")), "");
    EXPECT_EQ(slPairFind(pairs, "d"), nullptr);
    // Pair names are matched with regard to case.
    EXPECT_EQ(slPairFindVal(pairs, "A"), nullptr);
    EXPECT_STREQ(pairs->name, "a");  // in order
    // slPairFromString allocated the values as well, so they are freed together with the list.
    slPairFreeValsAndList(&pairs);
    EXPECT_EQ(pairs, nullptr);

    CapturedWarnings captured;
    // One word without an equals sign rejects the whole text: the valid a=1 before it does not
    // come back either.
    EXPECT_EQ(slPairFromString("a=1 oops"), nullptr);
    EXPECT_EQ(captured.str(),
              "missing equals sign in name=value pair: name=[oops] in string=[a=1 oops]\n\n");
}

TEST(SlPair, ValuesBelongToTheCaller)
{
    int value = 3;
    struct slPair *pairs = nullptr;
    // This value lives on the stack, so the list must be freed with slPairFreeList.
    // slPairFreeValsAndList would pass a stack address to the allocator.
    slPairAdd(&pairs, "k", &value);
    slPairAdd(&pairs, "j", cloneString("owned"));
    EXPECT_STREQ(pairs->name, "j");
    // New pairs go in at the head, so this frees the cloned string of "j". It has to happen before
    // the list goes, which would take the last pointer to it.
    freez(&pairs->val);
    slPairFreeList(&pairs);
    EXPECT_EQ(pairs, nullptr);
}

// Describes the bytes from offset up to, but not including, offset + size. The element is not yet
// part of a list, and the caller owns it.
struct fileOffsetSize *range(bits64 offset, bits64 size)
{
    struct fileOffsetSize *el;
    AllocVar(el);
    el->offset = offset;
    el->size = size;
    return el;
}

TEST(FileOffsetSize, MergeJoinsTouchingAndOverlappingRanges)
{
    struct fileOffsetSize *list = nullptr;
    slAddTail(&list, range(0, 100));
    slAddTail(&list, range(50, 10));
    slAddTail(&list, range(100, 10));
    slAddTail(&list, range(200, 10));
    // 50 to 60 lies inside 0 to 100, and 100 to 110 starts just where that ends, so the three join
    // into 0 to 110. The range at 200 leaves a gap and stays apart.
    struct fileOffsetSize *merged = fileOffsetSizeMerge(list);
    ASSERT_EQ(slCount(merged), 2);
    EXPECT_EQ(merged->offset, 0u);
    EXPECT_EQ(merged->size, 110u);
    EXPECT_EQ(merged->next->offset, 200u);
    EXPECT_EQ(merged->next->size, 10u);
    EXPECT_EQ(slCount(list), 4);  // the input is unchanged
    EXPECT_EQ(list->size, 100u);
    slFreeList(&merged);
    slSort(&list, fileOffsetSizeCmp);
    // Reversing makes the offsets 200, 100, 50, 0. The first pair is already out of order, hence
    // the 200 and 100 in the message.
    slReverse(&list);
    EXPECT_EXIT(fileOffsetSizeMerge(list), ExitedWithCode(255),
                "^Unsorted inList in fileOffsetSizeMerge 200 100\n$");
    slFreeList(&list);
}

TEST(ArraySorts, IntsAndDoubles)
{
    int ints[] = {3, -1, 2};
    intSort(3, ints);
    EXPECT_EQ(ints[0], -1);
    EXPECT_EQ(ints[2], 3);
    double doubles[] = {0.5, -0.5, 0.25};
    doubleSort(3, doubles);
    EXPECT_DOUBLE_EQ(doubles[0], -0.5);
    EXPECT_DOUBLE_EQ(doubles[2], 0.5);
    struct slInt *list = intList({4, 5});
    // The search returns the element itself, so a hit can be compared by address.
    EXPECT_EQ(slIntFind(list, 5), list->next);
    EXPECT_EQ(slIntFind(list, 6), nullptr);
    slFreeList(&list);
}

}  // namespace
