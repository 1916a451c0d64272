/* dlist.c - doubly linked lists with built-in end sentinels. */
#include "common.h"
#include "dlist.h"

/* Keeps a doubly linked list whose two sentinels overlap inside the list record: head and
   nullMiddle serve as the node before the first, nullMiddle and tail as the node after the last.
   The shared null therefore stops walks in both directions, and linking or unlinking at an end
   updates head or tail with no special case. This depends on the field order of both structs. End
   nodes point back into the record, so it must be initialised before use and never copied by
   value. Nodes hold plain val pointers, which only freeDlListAndVals frees. */
void dlListInit(struct dlList *dl)
{
    dl->head = (struct dlNode *)(&dl->nullMiddle);
    dl->nullMiddle = NULL;
    dl->tail = (struct dlNode *)(&dl->head);
}

struct dlList *newDlList(void)
{
    struct dlList *dl;
    AllocVar(dl);
    dlListInit(dl);
    return dl;
}

void dlListReset(struct dlList *dl)
{
    struct dlNode *node, *next;
    for (node = dl->head; node->next != NULL; node = next)
    {
        /* Read before the node is freed, as its link is gone afterwards. */
        next = node->next;
        freeMem(node);
    }
    dlListInit(dl);
}

void freeDlList(struct dlList **pList)
{
    struct dlList *list = *pList;
    if (list == NULL)
        return;
    dlListReset(list);
    freez(pList);
}

/* Each val must be a heap block found in one node only; a val held twice would be freed twice. */
void freeDlListAndVals(struct dlList **pList)
{
    struct dlList *list = *pList;
    if (list == NULL)
        return;
    for (struct dlNode *node = list->head; node->next != NULL; node = node->next)
        freeMem(node->val);
    freeDlList(pList);
}

/* The two neighbours must be adjacent, and newNode must not be on a list. In an empty list they
   are the two sentinels, so these writes set head and tail themselves. */
void dlInsertBetween(struct dlNode *before, struct dlNode *after, struct dlNode *newNode)
{
    before->next = newNode;
    newNode->prev = before;
    newNode->next = after;
    after->prev = newNode;
}

void dlAddBefore(struct dlNode *anchor, struct dlNode *newNode)
{
    dlInsertBetween(anchor->prev, anchor, newNode);
}

void dlAddAfter(struct dlNode *anchor, struct dlNode *newNode)
{
    dlInsertBetween(anchor, anchor->next, newNode);
}

void dlAddHead(struct dlList *list, struct dlNode *newNode)
{
    dlInsertBetween(list->head->prev, list->head, newNode);
}

void dlAddTail(struct dlList *list, struct dlNode *newNode)
{
    dlInsertBetween(list->tail, list->tail->next, newNode);
}

static struct dlNode *newValNode(void *val)
{
    struct dlNode *node;
    AllocVar(node);
    node->val = val;
    return node;
}

struct dlNode *dlAddValBefore(struct dlNode *anchor, void *val)
{
    struct dlNode *node = newValNode(val);
    dlAddBefore(anchor, node);
    return node;
}

struct dlNode *dlAddValAfter(struct dlNode *anchor, void *val)
{
    struct dlNode *node = newValNode(val);
    dlAddAfter(anchor, node);
    return node;
}

struct dlNode *dlAddValHead(struct dlList *list, void *val)
{
    struct dlNode *node = newValNode(val);
    dlAddHead(list, node);
    return node;
}

struct dlNode *dlAddValTail(struct dlList *list, void *val)
{
    struct dlNode *node = newValNode(val);
    dlAddTail(list, node);
    return node;
}

/* The node must be on a list. It is not freed, and its links are cleared, so a loop that removes
   nodes must save next first. */
void dlRemove(struct dlNode *node)
{
    struct dlNode *before = node->prev;
    struct dlNode *after = node->next;
    before->next = after;
    after->prev = before;
    node->prev = NULL;
    node->next = NULL;
}

/* Needs a non-empty list, since an empty one has only a sentinel at head; dlPopHead checks for
   that. */
void dlRemoveHead(struct dlList *list)
{
    dlRemove(list->head);
}

void dlRemoveTail(struct dlList *list)
{
    dlRemove(list->tail);
}

struct dlNode *dlPopHead(struct dlList *list)
{
    struct dlNode *node = list->head;
    /* Only the end sentinel has a null next, so here head is that sentinel and the list is empty. */
    if (node->next == NULL)
        return NULL;
    dlRemove(node);
    return node;
}

struct dlNode *dlPopTail(struct dlList *list)
{
    struct dlNode *node = list->tail;
    if (node->prev == NULL)
        return NULL;
    dlRemove(node);
    return node;
}

void dlDelete(struct dlNode **nodePtr)
{
    struct dlNode *node = *nodePtr;
    if (node == NULL)
        return;
    dlRemove(node);
    freez(nodePtr);
}

int dlCount(struct dlList *list)
{
    int count = 0;
    for (struct dlNode *node = list->head; node->next != NULL; node = node->next)
        ++count;
    return count;
}

boolean dlEmpty(struct dlList *list)
{
    return list->head->next == NULL;
}

struct dlNode *dlGetBeforeHead(struct dlList *list)
{
    if (dlEmpty(list))
        return list->head;
    return list->head->prev;
}

struct dlNode *dlGetAfterTail(struct dlList *list)
{
    if (dlEmpty(list))
        return list->tail;
    return list->tail->next;
}

/* Matches the pointer itself, not what it points to. */
struct dlNode *dlValInList(struct dlList *list, void *val)
{
    for (struct dlNode *node = list->head; node->next != NULL; node = node->next)
        if (node->val == val)
            return node;
    return NULL;
}

/* Walks from the tail and pushes each val on the front, so order is kept: A, B, C gives C, then B
   C, then A B C. Each val must start with a next field, which is overwritten; the nodes stay as
   they were. */
void *dlListToSlList(struct dlList *dList)
{
    struct slList *list = NULL;
    for (struct dlNode *node = dList->tail; node->prev != NULL; node = node->prev)
    {
        struct slList *el = node->val;
        el->next = list;
        list = el;
    }
    return list;
}

/* Moves the nodes in constant time. a and b must be different lists. */
void dlCat(struct dlList *a, struct dlList *b)
{
    if (dlEmpty(b))
        return;
    struct dlNode *first = b->head;
    struct dlNode *last = b->tail;
    struct dlNode *aLast = a->tail;
    struct dlNode *aEnd = aLast->next;
    aLast->next = first;
    first->prev = aLast;
    last->next = aEnd;
    aEnd->prev = last;
    /* Without this, b would still reach nodes that a now holds, and freeing both would free them
       twice. */
    dlListInit(b);
}

/* The caller's compare function, for the duration of one dlSort. */
static int (*dlSortCompare)(const void *elem1, const void *elem2);

static int dlNodeCmp(const void *elem1, const void *elem2)
{
    struct dlNode *a = *((struct dlNode **)elem1);
    struct dlNode *b = *((struct dlNode **)elem2);
    /* Passes the address of val, so compare receives pointers to pointers, as when sorting an
       array of pointers. */
    return dlSortCompare(&a->val, &b->val);
}

void dlSort(struct dlList *list, int (*compare)(const void *elem1, const void *elem2))
{
    int len = dlCount(list);
    if (len < 2)
        return;
    struct dlNode **array;
    AllocArray(array, len);
    int i = 0;
    for (struct dlNode *node = list->head; node->next != NULL; node = node->next)
        array[i++] = node;
    /* Shared by the whole process, so two sorts must not overlap, and compare must not call
       dlSort. */
    dlSortCompare = compare;
    qsort(array, len, sizeof(array[0]), dlNodeCmp);
    /* The array now holds the only route to the nodes. They are relinked, not reallocated, so
       outside pointers to them stay valid. */
    dlListInit(list);
    for (i = 0; i < len; ++i)
        dlAddHead(list, array[i]);
    freeMem(array);
}
