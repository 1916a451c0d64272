/* hash - string-keyed tables with chained buckets, a power-of-two bucket
 * count and automatic doubling. Elements and key copies live in a local
 * pool when the table has one, so freeing the table frees them at once.
 *
 * Within a bucket elements stand newest first; growth keeps the relative
 * order of elements that share a bucket. A table is used by one thread at a
 * time. */
#ifndef SEQLIB_HASH_H
#define SEQLIB_HASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct lm;
struct slName;

struct hashEl
{
    struct hashEl *next; /* next element of the same bucket */
    char *name;          /* the table's copy of the key */
    void *val;           /* value; integers are stored directly */
    uint32_t hashVal;    /* full hash of the key */
};

struct hash
{
    struct hash *next; /* for lists of tables */
    unsigned mask;     /* bucket count - 1 */
    struct hashEl **table;
    int powerOfTwoSize; /* log2 of the bucket count, 1 to 28 */
    int size;           /* bucket count */
    struct lm *lm;      /* pool for elements and keys, or null */
    int elCount;
    int autoExpand;
    float expansionFactor;
};

struct hashCookie
{
    struct hash *hash;
    int idx;               /* current bucket */
    struct hashEl *nextEl; /* element to return next */
};

/* Hash functions. The table uses hashString. */
uint32_t hashString(const char *string);
uint32_t hashCrc(const char *string);

/* Creation. powerOfTwoSize 0 means 12 (4,096 buckets). */
struct hash *newHashExt(int powerOfTwoSize, int useLocalMem);
void hashResize(struct hash *hash, int powerOfTwoSize);
struct hash *hashFromSlNameList(struct slName *list);

/* Insertion. */
struct hashEl *hashAddN(struct hash *hash, const char *name, int nameSize, void *val);
struct hashEl *hashAdd(struct hash *hash, const char *name, void *val);
struct hashEl *hashAddUnique(struct hash *hash, const char *name, void *val);
struct hashEl *hashAddSaveName(struct hash *hash, const char *name, void *val, char **saveName);
struct hashEl *hashAddInt(struct hash *hash, const char *name, int val);
struct hashEl *hashStore(struct hash *hash, const char *name);
char *hashStoreName(struct hash *hash, const char *name);
int hashIncInt(struct hash *hash, const char *name);
struct hashEl *hashReplace(struct hash *hash, const char *name, void *val);

/* Lookup. */
struct hashEl *hashLookup(struct hash *hash, const char *name);
struct hashEl *hashLookupNext(struct hashEl *hashEl);
struct hashEl *hashLookupUpperCase(struct hash *hash, const char *name);
void *hashFindVal(struct hash *hash, const char *name);
void *hashOptionalVal(struct hash *hash, const char *name, void *usual);
void *hashMustFindVal(struct hash *hash, const char *name);
char *hashMustFindName(struct hash *hash, const char *name);
int hashIntVal(struct hash *hash, const char *name);
int hashIntValDefault(struct hash *hash, const char *name, int defaultInt);
void *hashElFindVal(struct hashEl *list, const char *name);

/* Removal. hashRemove returns the removed element's value (null also when
 * nothing was removed); hashMayRemove and hashMustRemove go by whether an
 * element was found, so a null value can be removed too. */
void *hashRemove(struct hash *hash, const char *name);
int hashMayRemove(struct hash *hash, const char *name);
void hashMustRemove(struct hash *hash, const char *name);

/* Traversal and reports. The table must not change during a walk. */
struct hashCookie hashFirst(struct hash *hash);
struct hashEl *hashNext(struct hashCookie *cookie);
void *hashNextVal(struct hashCookie *cookie);
char *hashNextName(struct hashCookie *cookie);
void hashTraverseEls(struct hash *hash, void (*func)(struct hashEl *hel));
void hashTraverseVals(struct hash *hash, void (*func)(void *val));
struct hashEl *hashElListHash(struct hash *hash);
int hashElCmp(const void *va, const void *vb);
void hashElFree(struct hashEl **pEl);
void hashElFreeList(struct hashEl **pList);
void freeHashEl(struct hashEl *hel);
int hashIntSum(struct hash *hash);
int hashNumEntries(struct hash *hash);
void hashHisto(struct hash *hash, const char *fileName);
char *hashToRaString(struct hash *hash);

/* Freeing; each clears the caller's pointer and ignores null. */
void freeHash(struct hash **pHash);
void freeHashAndVals(struct hash **pHash);
void hashFreeWithVals(struct hash **pHash, void (*freeFunc)(void *pVal));
void hashFreeList(struct hash **pList);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_HASH_H */
