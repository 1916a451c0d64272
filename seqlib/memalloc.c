/* memalloc.c - allocation through a stack of memory handlers; the careful
 * (checking) allocator and the memory tracker.
 *
 * Every need call ends the process through errAbort rather than return
 * null; wantMem is the one call that hands a null back. The handler stack,
 * the careful block list and the tracker are process-wide and unlocked. */
#include "common.h"
#include "dlist.h"
#include "obscure.h"

#include <errno.h>

static void *defaultAlloc(size_t size)
{
    return malloc(size);
}

static void defaultFree(void *vpt)
{
    free(vpt);
}

static void *defaultRealloc(void *vpt, size_t size)
{
    return realloc(vpt, size);
}

static struct memHandler defaultMemHandler = {NULL, defaultAlloc, defaultFree, defaultRealloc};
static struct memHandler *mhStack = &defaultMemHandler;

static size_t maxAlloc = 4294967296ULL;

struct memHandler *pushMemHandler(struct memHandler *newHandler)
{
    struct memHandler *oldHandler = mhStack;
    newHandler->next = mhStack;
    mhStack = newHandler;
    return oldHandler;
}

struct memHandler *popMemHandler(void)
{
    struct memHandler *oldHandler = mhStack;
    if (mhStack == &defaultMemHandler)
        errAbort("Too many popMemHandlers()");
    mhStack = mhStack->next;
    return oldHandler;
}

void setDefaultMemHandler(void)
{
    mhStack = &defaultMemHandler;
}

void setMaxAlloc(size_t s)
{
    maxAlloc = s;
}

/* Ends the process for a request of 0 bytes or one beyond the limit
 * (the limit itself is allowed when limitAllowed is set). */
static void checkRequestSize(const char *who, size_t size, size_t limit, boolean limitAllowed)
{
    if (size == 0 || size > limit || (size == limit && !limitAllowed))
        errAbort("%s: trying to allocate %llu bytes (limit: %llu)", who, (unsigned long long)size,
                 (unsigned long long)limit);
}

/* Ends the process when the handler gave nothing; outOfMemory is the start
 * of the message, up to the size. */
static void *checkGot(void *pt, const char *outOfMemory, size_t size)
{
    if (pt == NULL)
        errAbort("%s %llu bytes, errno: %d\n", outOfMemory, (unsigned long long)size, errno);
    return pt;
}

/* Zeroes the bytes of a resized block beyond its old size. */
static void *zeroGrownPart(void *v, size_t oldSize, size_t newSize)
{
    if (newSize > oldSize)
        memset((char *)v + oldSize, 0, newSize - oldSize);
    return v;
}

void *needMem(size_t size)
{
    checkRequestSize("needMem", size, SEQLIB_NEEDMEM_LIMIT, TRUE);
    void *pt = checkGot(mhStack->alloc(size), "needMem: Out of memory - request size", size);
    memset(pt, 0, size);
    return pt;
}

void *needLargeMem(size_t size)
{
    checkRequestSize("needLargeMem", size, maxAlloc, FALSE);
    return checkGot(mhStack->alloc(size), "needLargeMem: Out of memory - request size", size);
}

void *needLargeZeroedMem(size_t size)
{
    return zeroGrownPart(needLargeMem(size), 0, size);
}

void *needLargeMemResize(void *vp, size_t size)
{
    checkRequestSize("needLargeMemResize", size, maxAlloc, FALSE);
    return checkGot(mhStack->realloc(vp, size), "needLargeMemResize: Out of memory - request size",
                    size);
}

void *needLargeZeroedMemResize(void *vp, size_t oldSize, size_t newSize)
{
    return zeroGrownPart(needLargeMemResize(vp, newSize), oldSize, newSize);
}

void *needMoreMem(void *old, size_t oldSize, size_t newSize)
{
    return needLargeZeroedMemResize(old, oldSize, newSize);
}

void *needHugeMem(size_t size)
{
    if (size == 0)
        errAbort("needHugeMem: trying to allocate 0 bytes");
    return checkGot(mhStack->alloc(size), "needHugeMem: Out of huge memory - request size", size);
}

void *needHugeZeroedMem(size_t size)
{
    return zeroGrownPart(needHugeMem(size), 0, size);
}

void *needHugeMemResize(void *vp, size_t size)
{
    return checkGot(mhStack->realloc(vp, size), "needHugeMemResize: Out of memory - request resize",
                    size);
}

void *needHugeZeroedMemResize(void *vp, size_t oldSize, size_t newSize)
{
    return zeroGrownPart(needHugeMemResize(vp, newSize), oldSize, newSize);
}

void *wantMem(size_t size)
{
    return mhStack->alloc(size);
}

void freeMem(void *pt)
{
    if (pt != NULL)
        mhStack->free(pt);
}

void freez(void *vpt)
{
    void **ppt = (void **)vpt;
    void *pt = *ppt;
    *ppt = NULL;
    freeMem(pt);
}

/* ---------------------------------------------------------------------
 * The careful allocator: every block carries a header with a start cookie
 * and an end cookie right after the caller's last byte; a byte budget caps
 * what is handed out. Its first two fields let a block sit on a dlList. */

static const bits32 cmbStartCookie = 0x78753421;
static const UBYTE cmbEndCookie[4] = {0x44, 0x33, 0x7F, 0x42};

struct carefulMemBlock
{
    struct carefulMemBlock *next;
    struct carefulMemBlock *prev;
    int size;
    bits32 startCookie;
};

static void *carefulAlloc(size_t size);
static void carefulFree(void *vpt);
static void *carefulRealloc(void *vpt, size_t size);

static struct memHandler carefulMemHandler = {NULL, carefulAlloc, carefulFree, carefulRealloc};
static struct memHandler *carefulParent = NULL;
static size_t carefulMaxToAlloc;
static size_t carefulAlloced;
static struct dlList *cmbAllocedList = NULL;
static const size_t carefulAlignAdd = 7;
static const size_t carefulAlignMask = ~(size_t)7;

void pushCarefulMemHandler(size_t maxAlloc)
{
    if (cmbAllocedList == NULL)
        cmbAllocedList = newDlList();
    carefulMaxToAlloc = maxAlloc;
    carefulParent = pushMemHandler(&carefulMemHandler);
}

static void *carefulAlloc(size_t size)
{
    size_t newAlloced = carefulAlloced + size;
    if (newAlloced > carefulMaxToAlloc || newAlloced < size)
    {
        char maxAllocText[32], allocText[32];
        sprintLongWithCommas(maxAllocText, (long long)carefulMaxToAlloc);
        sprintLongWithCommas(allocText, (long long)newAlloced);
        errAbort("Allocated too much memory - more than %s bytes (%s)", maxAllocText, allocText);
    }
    if (size > (size_t)0x7fffffff - sizeof(struct carefulMemBlock) - 16)
        return NULL; /* the header holds the size as an int */
    size_t fullSize =
        (sizeof(struct carefulMemBlock) + size + sizeof(cmbEndCookie) + carefulAlignAdd) &
        carefulAlignMask;
    struct carefulMemBlock *cmb = carefulParent->alloc(fullSize);
    if (cmb == NULL)
        return NULL;
    carefulAlloced = newAlloced;
    cmb->size = (int)size;
    cmb->startCookie = cmbStartCookie;
    char *pEndCookie = (char *)(cmb + 1) + size;
    memcpy(pEndCookie, cmbEndCookie, sizeof(cmbEndCookie));
    dlAddHead(cmbAllocedList, (struct dlNode *)cmb);
    return cmb + 1;
}

/* Ends the process when the block's cookies are not intact; action is
 * "freeing" or "checking". */
static void carefulCheckCookies(struct carefulMemBlock *cmb, void *vpt, const char *action)
{
    if (cmb->startCookie != cmbStartCookie)
        errAbort("Bad start cookie %x %s %llx\n", cmb->startCookie, action,
                 (unsigned long long)(uintptr_t)vpt);
    const char *pEndCookie = (const char *)vpt + cmb->size;
    if (memcmp(pEndCookie, cmbEndCookie, sizeof(cmbEndCookie)) != 0)
        errAbort("Bad end cookie %x%x%x%x %s %llx\n", (int)(signed char)pEndCookie[0],
                 (int)(signed char)pEndCookie[1], (int)(signed char)pEndCookie[2],
                 (int)(signed char)pEndCookie[3], action, (unsigned long long)(uintptr_t)vpt);
}

static void carefulFree(void *vpt)
{
    struct carefulMemBlock *cmb = (struct carefulMemBlock *)vpt - 1;
    carefulCheckCookies(cmb, vpt, "freeing");
    carefulAlloced -= cmb->size;
    dlRemove((struct dlNode *)cmb);
    cmb->startCookie = 0; /* a second free of the block is seen as foreign */
    carefulParent->free(cmb);
}

static void *carefulRealloc(void *vpt, size_t size)
{
    void *newBlock = carefulAlloc(size);
    if (newBlock == NULL)
        return NULL;
    if (vpt != NULL)
    {
        struct carefulMemBlock *cmb = (struct carefulMemBlock *)vpt - 1;
        size_t oldSize = (size_t)cmb->size;
        memcpy(newBlock, vpt, oldSize < size ? oldSize : size);
        carefulFree(vpt);
    }
    return newBlock;
}

void carefulCheckHeap(void)
{
    if (cmbAllocedList == NULL)
        return;
    int maxPieces = 10000000;
    for (struct dlNode *node = cmbAllocedList->head; !dlEnd(node); node = node->next)
    {
        struct carefulMemBlock *cmb = (struct carefulMemBlock *)node;
        carefulCheckCookies(cmb, cmb + 1, "checking");
        if (--maxPieces == 0)
            errAbort("Loop or more than 10000000 pieces in memory list");
    }
}

int carefulCountBlocksAllocated(void)
{
    return cmbAllocedList == NULL ? 0 : dlCount(cmbAllocedList);
}

long long carefulTotalAllocated(void)
{
    return (long long)carefulAlloced;
}

/* ---------------------------------------------------------------------
 * The memory tracker: remembers every block allocated while it is active
 * and frees what is left of them when it ends. */

struct memTracker
{
    struct memTracker *next;
    struct dlList *list;        /* live tracked blocks, oldest first */
    struct memHandler *parent;  /* the handler below */
    struct memHandler *handler; /* its own handler */
};

static struct memTracker *memTracker = NULL;

static void *memTrackerAlloc(size_t size)
{
    if (size > SIZE_MAX - sizeof(struct dlNode))
        return NULL;
    struct dlNode *node = memTracker->parent->alloc(size + sizeof(*node));
    if (node == NULL)
        return NULL;
    dlAddTail(memTracker->list, node);
    return node + 1;
}

static void memTrackerFree(void *vpt)
{
    struct dlNode *node = (struct dlNode *)vpt - 1;
    dlRemove(node);
    memTracker->parent->free(node);
}

static void *memTrackerRealloc(void *vpt, size_t size)
{
    if (vpt == NULL)
        return memTrackerAlloc(size);
    if (size > SIZE_MAX - sizeof(struct dlNode))
        return NULL;
    struct dlNode *node = (struct dlNode *)vpt - 1;
    dlRemove(node);
    node = memTracker->parent->realloc(node, size + sizeof(*node));
    if (node == NULL)
        return NULL;
    dlAddTail(memTracker->list, node);
    return node + 1;
}

void memTrackerStart(void)
{
    if (memTracker != NULL)
        errAbort("multiple memTrackerStart calls");
    struct memTracker *mt;
    AllocVar(mt);
    AllocVar(mt->handler);
    mt->handler->alloc = memTrackerAlloc;
    mt->handler->free = memTrackerFree;
    mt->handler->realloc = memTrackerRealloc;
    mt->list = newDlList();
    mt->parent = pushMemHandler(mt->handler);
    memTracker = mt;
}

void memTrackerEnd(void)
{
    struct memTracker *mt = memTracker;
    if (mt == NULL)
        errAbort("memTrackerEnd without memTrackerStart");
    if (mhStack != mt->handler)
        errAbort("memTrackerEnd: memory handlers pushed after memTrackerStart are still in place");
    memTracker = NULL;
    popMemHandler();
    struct dlNode *node;
    while ((node = dlPopHead(mt->list)) != NULL)
        mt->parent->free(node);
    freeDlList(&mt->list);
    freeMem(mt->handler);
    freeMem(mt);
}
