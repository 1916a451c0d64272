/* dlist.h - doubly linked lists whose record supplies both end sentinels,
 * so no node ever tests for null neighbours. */
#ifndef SEQLIB_DLIST_H
#define SEQLIB_DLIST_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dlNode
{
    struct dlNode *next;
    struct dlNode *prev;
    void *val;
};

/* Seen as a node, the record is the head sentinel (next = head,
 * prev = nullMiddle); from its second field on it is the tail sentinel
 * (next = nullMiddle, prev = tail). */
struct dlList
{
    struct dlNode *head;
    struct dlNode *nullMiddle;
    struct dlNode *tail;
};

#define dlEnd(node) ((node)->next == NULL)
#define dlStart(node) ((node)->prev == NULL)

void dlListInit(struct dlList *dl);
struct dlList *newDlList(void);
void dlListReset(struct dlList *dl);
void freeDlList(struct dlList **pList);
void freeDlListAndVals(struct dlList **pList);
void dlInsertBetween(struct dlNode *before, struct dlNode *after, struct dlNode *newNode);
void dlAddBefore(struct dlNode *anchor, struct dlNode *newNode);
void dlAddAfter(struct dlNode *anchor, struct dlNode *newNode);
void dlAddHead(struct dlList *list, struct dlNode *newNode);
void dlAddTail(struct dlList *list, struct dlNode *newNode);
struct dlNode *dlAddValBefore(struct dlNode *anchor, void *val);
struct dlNode *dlAddValAfter(struct dlNode *anchor, void *val);
struct dlNode *dlAddValHead(struct dlList *list, void *val);
struct dlNode *dlAddValTail(struct dlList *list, void *val);
void dlRemove(struct dlNode *node);
void dlRemoveHead(struct dlList *list);
void dlRemoveTail(struct dlList *list);
struct dlNode *dlPopHead(struct dlList *list);
struct dlNode *dlPopTail(struct dlList *list);
void dlDelete(struct dlNode **nodePtr);
int dlCount(struct dlList *list);
boolean dlEmpty(struct dlList *list);
struct dlNode *dlGetBeforeHead(struct dlList *list);
struct dlNode *dlGetAfterTail(struct dlList *list);
struct dlNode *dlValInList(struct dlList *list, void *val);
void *dlListToSlList(struct dlList *dList);
void dlCat(struct dlList *a, struct dlList *b);
void dlSort(struct dlList *list, int (*compare)(const void *elem1, const void *elem2));

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_DLIST_H */
