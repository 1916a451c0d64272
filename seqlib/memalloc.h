/* memalloc.h - allocation that never returns null, through a stack of
 * memory handlers (the C allocator at the bottom; a checking allocator and
 * a tracker can be pushed above it). */
#ifndef SEQLIB_MEMALLOC_H
#define SEQLIB_MEMALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct memHandler
{
    struct memHandler *next;
    void *(*alloc)(size_t size);
    void (*free)(void *vpt);
    void *(*realloc)(void *vpt, size_t size);
};

/* needMem's fixed limit; the large calls are limited by setMaxAlloc. */
#define SEQLIB_NEEDMEM_LIMIT 500000000ULL

void *needMem(size_t size);
void *needLargeMem(size_t size);
void *needLargeZeroedMem(size_t size);
void *needLargeMemResize(void *vp, size_t size);
void *needLargeZeroedMemResize(void *vp, size_t oldSize, size_t newSize);
void *needMoreMem(void *old, size_t oldSize, size_t newSize);
void *needHugeMem(size_t size);
void *needHugeZeroedMem(size_t size);
void *needHugeMemResize(void *vp, size_t size);
void *needHugeZeroedMemResize(void *vp, size_t oldSize, size_t newSize);
void *wantMem(size_t size);
void freeMem(void *pt);
void freez(void *vpt);
void setMaxAlloc(size_t s);

struct memHandler *pushMemHandler(struct memHandler *newHandler);
struct memHandler *popMemHandler(void);
void setDefaultMemHandler(void);

void pushCarefulMemHandler(size_t maxAlloc);
void carefulCheckHeap(void);
int carefulCountBlocksAllocated(void);
long long carefulTotalAllocated(void);

void memTrackerStart(void);
void memTrackerEnd(void);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_MEMALLOC_H */
