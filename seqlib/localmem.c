/* localmem.c - local memory pools. Allocations are carved from large
 * zero-filled blocks, 8-byte aligned, and only freed all together; callers
 * rely on the zero fill (a name copied without its terminator into a slot
 * one byte longer is terminated by it). */
#include "common.h"
#include "localmem.h"

/* Hands out memory by moving a free pointer through the newest block. A request that does not fit
   puts a new block at the head of the list, and the room left in the older one is not used again.
   lmInit adds a first block at once, so lmAlloc can read the head without a null test. */
static struct lmBlock *newBlock(struct lm *lm, size_t reqSize)
{
    /* An oversized request gets a block of its own size: with blockSize 16384, a request for 20000
       makes a 20000-byte block. */
    size_t size = (reqSize > lm->blockSize ? reqSize : lm->blockSize);
    if (size > SIZE_MAX - sizeof(struct lmBlock))
        errAbort("Couldn't allocate %lld bytes", (long long)size);
    size_t fullSize = size + sizeof(struct lmBlock);
    struct lmBlock *mb = needLargeZeroedMem(fullSize);
    if (mb == NULL)
        errAbort("Couldn't allocate %lld bytes", (long long)fullSize);
    mb->free = (char *)(mb + 1);
    mb->end = ((char *)mb) + fullSize;
    mb->next = lm->blocks;
    lm->blocks = mb;
    return mb;
}

struct lm *lmInit(int blockSize)
{
    struct lm *lm;
    AllocVar(lm);
    lm->blocks = NULL;
    lm->blockSize = (blockSize <= 0 ? 1 << 14 : (size_t)blockSize);
    lm->allignAdd = 7;
    lm->allignMask = ~(size_t)7;
    newBlock(lm, lm->blockSize);
    return lm;
}

void lmCleanup(struct lm **pLm)
{
    struct lm *lm = *pLm;
    if (lm == NULL)
        return;
    struct lmBlock *mb, *next;
    for (mb = lm->blocks; mb != NULL; mb = next)
    {
        /* The link lies inside the block, so it is read before the block is freed. */
        next = mb->next;
        freeMem(mb);
    }
    freez(pLm);
}

void *lmAlloc(struct lm *lm, size_t size)
{
    struct lmBlock *mb = lm->blocks;
    if ((size_t)(mb->end - mb->free) < size)
        mb = newBlock(lm, size);
    void *ret = mb->free;
    size_t step = (size + lm->allignAdd) & lm->allignMask;
    /* The fit test used the unrounded size: 13 bytes with 13 left give a step of 16, so free stops
       at end. */
    if (step > (size_t)(mb->end - mb->free))
        mb->free = mb->end;
    else
        mb->free += step;
    return ret;
}

void *lmCloneMem(struct lm *lm, const void *pt, size_t size)
{
    void *d = lmAlloc(lm, size);
    memcpy(d, pt, size);
    return d;
}

char *lmCloneString(struct lm *lm, const char *string)
{
    if (string == NULL)
        return NULL;
    return lmCloneMem(lm, string, strlen(string) + 1);
}

struct slName *lmSlName(struct lm *lm, const char *name)
{
    size_t size = strlen(name);
    struct slName *n = lmAlloc(lm, sizeof(*n) + size);
    memcpy(n->name, name, size);
    return n;
}
