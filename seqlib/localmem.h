/* localmem.h - local memory pools: many small zero-filled allocations
 * carved from large blocks and freed all together. */
#ifndef SEQLIB_LOCALMEM_H
#define SEQLIB_LOCALMEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct lmBlock
{
    struct lmBlock *next;
    char *free;  /* next free byte */
    char *end;   /* one past the last byte */
    char *extra; /* left null by the pool */
};

struct lm
{
    struct lmBlock *blocks; /* newest first */
    size_t blockSize;
    size_t allignMask;
    size_t allignAdd;
};

struct slName;

struct lm *lmInit(int blockSize);
void *lmAlloc(struct lm *lm, size_t size);
void *lmCloneMem(struct lm *lm, const void *pt, size_t size);
char *lmCloneString(struct lm *lm, const char *string);
struct slName *lmSlName(struct lm *lm, const char *name);
void lmCleanup(struct lm **pLm);

#ifdef __cplusplus
#define lmAllocVar(lm, pt) (pt = (decltype(pt))lmAlloc(lm, sizeof(*(pt))))
#define lmAllocArray(lm, pt, size) (pt = (decltype(pt))lmAlloc(lm, sizeof(*(pt)) * (size)))
#else
#define lmAllocVar(lm, pt) (pt = lmAlloc(lm, sizeof(*(pt))))
#define lmAllocArray(lm, pt, size) (pt = lmAlloc(lm, sizeof(*(pt)) * (size)))
#endif

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_LOCALMEM_H */
