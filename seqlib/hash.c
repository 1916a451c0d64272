/* hash - string-keyed tables with chained buckets and pooled elements. */
#include "hash.h"

#include <string.h>

#include "common.h"
#include "localmem.h"
#include "dystring.h"
#include "fileio.h"

/* Maps strings to untyped values through an array of buckets, each holding a linked chain of
   elements. Adding hashes the name, puts the new element at the head of its chain and doubles the
   array once it is too full; lookup, removal and traversal walk the same chains. Elements and
   names come either from a pool that is released as a whole or from single allocations, and
   hash->lm tells the two apart wherever memory is freed. Values belong to the caller unless a
   freeing call that covers values is used. */
enum
{
    /* A requested power of 0 stands for this one, giving 4096 buckets. */
    defaultPowerOfTwo = 12,
    maxPowerOfTwo = 28
};

/* Multiplies by 9 and adds each character, wrapping at 32 bits: "ab" gives 97 * 9 + 98 = 971. The
   signed char cast gives bytes above 127 the same hash on machines where plain char is unsigned. */
uint32_t hashString(const char *string)
{
    uint32_t h = 0;
    for (const char *s = string; *s != 0; ++s)
        h = h * 9 + (uint32_t)(int)(signed char)*s;
    return h;
}

/* Adds a shifted sum and a plain one: "ab" gives (97 * 4 + 98) + (97 + 98) = 681. The tables here
   use hashString, so this value does not locate a bucket. */
uint32_t hashCrc(const char *string)
{
    uint32_t shifted = 0;
    uint32_t sum = 0;
    for (const unsigned char *s = (const unsigned char *)string; *s != 0; ++s)
    {
        shifted = (shifted << 2) + *s;
        sum += *s;
    }
    return shifted + sum;
}

static int checkedPowerOfTwo(int powerOfTwoSize)
{
    if (powerOfTwoSize == 0)
        return defaultPowerOfTwo;
    if (powerOfTwoSize < 1 || powerOfTwoSize > maxPowerOfTwo)
        errAbort("hash: bucket count of 2^%d is outside 2^1 to 2^%d", powerOfTwoSize,
                 maxPowerOfTwo);
    return powerOfTwoSize;
}

static void setBuckets(struct hash *hash, int powerOfTwoSize)
{
    hash->powerOfTwoSize = powerOfTwoSize;
    hash->size = 1 << powerOfTwoSize;
    /* The size is a power of two, so masking picks a bucket without division: 4096 buckets give
       the mask 0xfff. */
    hash->mask = (unsigned)hash->size - 1;
    /* Overwrites the table pointer without freeing it; hashResize keeps the old one first. */
    hash->table = needLargeZeroedMem(sizeof(struct hashEl *) * (size_t)hash->size);
}

struct hash *newHashExt(int powerOfTwoSize, int useLocalMem)
{
    powerOfTwoSize = checkedPowerOfTwo(powerOfTwoSize);
    /* The count, the list link and, without a pool, lm are not set here: they have to come zeroed
       from needMem. */
    struct hash *hash = needMem(sizeof *hash);
    if (useLocalMem)
    {
        /* Follows the bucket count but stays from 2^8 to 2^16, so the argument to lmInit runs from
           256 to 65,536. */
        int poolPower = powerOfTwoSize;
        if (poolPower < 8)
            poolPower = 8;
        else if (poolPower > 16)
            poolPower = 16;
        hash->lm = lmInit(1 << poolPower);
    }
    setBuckets(hash, powerOfTwoSize);
    hash->autoExpand = 1;
    /* At 1.0 the table grows once it holds more elements than buckets. */
    hash->expansionFactor = 1.0f;
    return hash;
}

/* Reverses a chain of elements linked through next. */
static struct hashEl *reverseChain(struct hashEl *el)
{
    struct hashEl *reversed = NULL;
    while (el != NULL)
    {
        struct hashEl *next = el->next;
        el->next = reversed;
        reversed = el;
        el = next;
    }
    return reversed;
}

/* Relinks the existing elements into a new bucket array, so pointers to elements stay valid. The
   stored hashVal saves hashing the names again. Bucket positions change, so a cookie from before
   the resize must not be used after it. */
void hashResize(struct hash *hash, int powerOfTwoSize)
{
    powerOfTwoSize = checkedPowerOfTwo(powerOfTwoSize);
    struct hashEl **oldTable = hash->table;
    int oldSize = hash->size;
    setBuckets(hash, powerOfTwoSize);
    for (int i = 0; i < oldSize; ++i)
    {
        struct hashEl *el = oldTable[i];
        while (el != NULL)
        {
            /* Read before the element is relinked, which overwrites its next. */
            struct hashEl *next = el->next;
            struct hashEl **bucket = &hash->table[el->hashVal & hash->mask];
            el->next = *bucket;
            *bucket = el;
            el = next;
        }
    }
    /* Moving from the head put each chain upside down: turn it back so that
     * elements that shared a bucket keep their order. */
    for (int i = 0; i < hash->size; ++i)
    {
        if (hash->table[i] != NULL && hash->table[i]->next != NULL)
            hash->table[i] = reverseChain(hash->table[i]);
    }
    freeMem(oldTable);
}

/* Copies nameSize characters, so name need not end there. Duplicates are allowed: the newest sits
   nearest the head and hides older ones from hashLookup until it is removed. */
struct hashEl *hashAddN(struct hash *hash, const char *name, int nameSize, void *val)
{
    struct hashEl *el;
    if (hash->lm != NULL)
    {
        el = lmAlloc(hash->lm, sizeof *el);
        /* The terminator is not written here, so the extra byte has to come zeroed from the pool. */
        el->name = lmAlloc(hash->lm, (size_t)nameSize + 1);
        memcpy(el->name, name, (size_t)nameSize);
    }
    else
    {
        el = needMem(sizeof *el);
        el->name = cloneStringZ(name, nameSize);
    }
    el->val = val;
    /* Hashes the copy, because the caller's string may run on past nameSize. */
    el->hashVal = hashString(el->name);
    struct hashEl **bucket = &hash->table[el->hashVal & hash->mask];
    el->next = *bucket;
    *bucket = el;
    hash->elCount += 1;
    /* With 4096 buckets and a factor of 1.0, the 4097th element triggers this; digitsBaseTwo(4096)
       is 13, so the table doubles to 8192. */
    if (hash->autoExpand && hash->powerOfTwoSize < maxPowerOfTwo &&
        hash->elCount > (int)(hash->size * hash->expansionFactor))
        hashResize(hash, digitsBaseTwo((unsigned long long)hash->size));
    return el;
}

struct hashEl *hashAdd(struct hash *hash, const char *name, void *val)
{
    return hashAddN(hash, name, (int)strlen(name), val);
}

struct hashEl *hashAddUnique(struct hash *hash, const char *name, void *val)
{
    if (hashLookup(hash, name) != NULL)
        errAbort("%s duplicated, aborting", name);
    return hashAdd(hash, name, val);
}

/* saveName receives the table's own copy of the name, which lasts only as long as the element. */
struct hashEl *hashAddSaveName(struct hash *hash, const char *name, void *val, char **saveName)
{
    struct hashEl *el = hashAdd(hash, name, val);
    *saveName = el->name;
    return el;
}

/* The number itself sits in the value pointer, so such a table must not go to freeHashAndVals. */
struct hashEl *hashAddInt(struct hash *hash, const char *name, int val)
{
    return hashAdd(hash, name, intToPt(val));
}

/* Returns the existing element or adds one with a NULL value, so repeated calls create no
   duplicates. */
struct hashEl *hashStore(struct hash *hash, const char *name)
{
    struct hashEl *el = hashLookup(hash, name);
    if (el == NULL)
        el = hashAdd(hash, name, NULL);
    return el;
}

/* Equal names give the same pointer while the element stays in the table, so callers can share one
   copy. */
char *hashStoreName(struct hash *hash, const char *name)
{
    if (name == NULL)
        return NULL;
    return hashStore(hash, name)->name;
}

int hashIncInt(struct hash *hash, const char *name)
{
    struct hashEl *el = hashLookup(hash, name);
    if (el == NULL)
    {
        hashAddInt(hash, name, 1);
        return 1;
    }
    int val = ptToInt(el->val) + 1;
    el->val = intToPt(val);
    return val;
}

/* Drops only the newest element of that name; older duplicates remain behind the new one. The old
   value is not freed. */
struct hashEl *hashReplace(struct hash *hash, const char *name, void *val)
{
    hashMayRemove(hash, name);
    return hashAdd(hash, name, val);
}

/* The values point at the list's elements, so the list has to outlive their use. An empty list
   gives NULL, not an empty table. */
struct hash *hashFromSlNameList(struct slName *list)
{
    if (list == NULL)
        return NULL;
    struct hash *hash = newHashExt(0, 1);
    for (struct slName *el = list; el != NULL; el = el->next)
        hashAdd(hash, el->name, el);
    return hash;
}

/* ---- Lookup ---- */

struct hashEl *hashLookup(struct hash *hash, const char *name)
{
    struct hashEl *el = hash->table[hashString(name) & hash->mask];
    for (; el != NULL; el = el->next)
    {
        /* Different names can share a bucket, so the names themselves decide. */
        if (strcmp(el->name, name) == 0)
            return el;
    }
    return NULL;
}

/* Continues along the same chain, where duplicates always are. Starting from hashLookup's result,
   it yields them from newest to oldest. */
struct hashEl *hashLookupNext(struct hashEl *hashEl)
{
    for (struct hashEl *el = hashEl->next; el != NULL; el = el->next)
    {
        if (strcmp(el->name, hashEl->name) == 0)
            return el;
    }
    return NULL;
}

/* Changes a local copy to upper case and leaves the caller's name alone. It finds only names that
   were stored in upper case. */
struct hashEl *hashLookupUpperCase(struct hash *hash, const char *name)
{
    char upper[256];
    safef(upper, sizeof upper, "%s", name);
    strUpper(upper);
    return hashLookup(hash, upper);
}

/* NULL means either a missing name or a stored NULL; use hashLookup to tell them apart. */
void *hashFindVal(struct hash *hash, const char *name)
{
    struct hashEl *el = hashLookup(hash, name);
    return el == NULL ? NULL : el->val;
}

/* The usual value stands in only for a missing name: a stored NULL comes back as NULL. */
void *hashOptionalVal(struct hash *hash, const char *name, void *usual)
{
    struct hashEl *el = hashLookup(hash, name);
    return el == NULL ? usual : el->val;
}

void *hashMustFindVal(struct hash *hash, const char *name)
{
    struct hashEl *el = hashLookup(hash, name);
    if (el == NULL)
        errAbort("hashMustFindVal: '%s' not found", name);
    return el->val;
}

char *hashMustFindName(struct hash *hash, const char *name)
{
    struct hashEl *el = hashLookup(hash, name);
    if (el == NULL)
        errAbort("hashMustFindName: '%s' not found", name);
    return el->name;
}

int hashIntVal(struct hash *hash, const char *name)
{
    return ptToInt(hashMustFindVal(hash, name));
}

int hashIntValDefault(struct hash *hash, const char *name, int defaultInt)
{
    struct hashEl *el = hashLookup(hash, name);
    return el == NULL ? defaultInt : ptToInt(el->val);
}

void *hashElFindVal(struct hashEl *list, const char *name)
{
    for (struct hashEl *el = list; el != NULL; el = el->next)
    {
        if (strcmp(el->name, name) == 0)
            return el->val;
    }
    return NULL;
}

/* ---- Removal ---- */

/* Unlinks the first element named name; returns 1 and its value through
 * retVal when there was one, else 0. */
static int removeFirst(struct hash *hash, const char *name, void **retVal)
{
    /* link is the address of the pointer that leads to el, so unlinking the head of a bucket needs
       no special case. */
    struct hashEl **link = &hash->table[hashString(name) & hash->mask];
    for (struct hashEl *el = *link; el != NULL; link = &el->next, el = el->next)
    {
        if (strcmp(el->name, name) == 0)
        {
            *link = el->next;
            hash->elCount -= 1;
            *retVal = el->val;
            /* Pooled elements cannot be freed singly; their memory stays in use until the whole
               pool goes. */
            if (hash->lm == NULL)
                freeHashEl(el);
            return 1;
        }
    }
    *retVal = NULL;
    return 0;
}

void *hashRemove(struct hash *hash, const char *name)
{
    void *val;
    removeFirst(hash, name, &val);
    return val;
}

int hashMayRemove(struct hash *hash, const char *name)
{
    void *val;
    return removeFirst(hash, name, &val);
}

void hashMustRemove(struct hash *hash, const char *name)
{
    void *val;
    if (!removeFirst(hash, name, &val))
        errAbort("attempt to remove non-existant %s from hash", name);
}

/* ---- Traversal and reports ---- */

/* Moves the cookie to the head of the first non-empty bucket from idx on. */
static void cookieSeekBucket(struct hashCookie *cookie)
{
    struct hash *hash = cookie->hash;
    /* An idx equal to the size, with a NULL nextEl, marks the end. */
    while (cookie->idx < hash->size && hash->table[cookie->idx] == NULL)
        cookie->idx += 1;
    cookie->nextEl = cookie->idx < hash->size ? hash->table[cookie->idx] : NULL;
}

struct hashCookie hashFirst(struct hash *hash)
{
    struct hashCookie cookie = {hash, 0, NULL};
    cookieSeekBucket(&cookie);
    return cookie;
}

/* The cookie moves on before the element is returned, so the caller may remove that element.
   Adding during a traversal is different: it can resize the table under the cookie. */
struct hashEl *hashNext(struct hashCookie *cookie)
{
    struct hashEl *el = cookie->nextEl;
    if (el == NULL)
        return NULL;
    if (el->next != NULL)
    {
        cookie->nextEl = el->next;
    }
    else
    {
        cookie->idx += 1;
        cookieSeekBucket(cookie);
    }
    return el;
}

/* A stored NULL looks like the end here; use hashNext when values may be NULL. */
void *hashNextVal(struct hashCookie *cookie)
{
    struct hashEl *el = hashNext(cookie);
    return el == NULL ? NULL : el->val;
}

char *hashNextName(struct hashCookie *cookie)
{
    struct hashEl *el = hashNext(cookie);
    return el == NULL ? NULL : el->name;
}

/* func must not free the element, since its next is read afterwards. */
void hashTraverseEls(struct hash *hash, void (*func)(struct hashEl *hel))
{
    for (int i = 0; i < hash->size; ++i)
    {
        for (struct hashEl *el = hash->table[i]; el != NULL; el = el->next)
            func(el);
    }
}

void hashTraverseVals(struct hash *hash, void (*func)(void *val))
{
    for (int i = 0; i < hash->size; ++i)
    {
        for (struct hashEl *el = hash->table[i]; el != NULL; el = el->next)
            func(el->val);
    }
}

/* Copies the elements but shares their names and values with the table, which stays unchanged.
   Release the list with hashElFreeList, which leaves the names alone, and do not use the names
   after the table is freed. */
struct hashEl *hashElListHash(struct hash *hash)
{
    struct hashEl *list = NULL;
    for (int i = 0; i < hash->size; ++i)
    {
        for (struct hashEl *el = hash->table[i]; el != NULL; el = el->next)
        {
            struct hashEl *copy = needMem(sizeof *copy);
            *copy = *el;
            copy->next = list;
            list = copy;
        }
    }
    return list;
}

int hashElCmp(const void *va, const void *vb)
{
    /* The sort passes addresses of element pointers, hence the double indirection. */
    const struct hashEl *a = *(const struct hashEl *const *)va;
    const struct hashEl *b = *(const struct hashEl *const *)vb;
    return strcmp(a->name, b->name);
}

void hashElFree(struct hashEl **pEl)
{
    freez(pEl);
}

void hashElFreeList(struct hashEl **pList)
{
    struct hashEl *el = *pList;
    while (el != NULL)
    {
        struct hashEl *next = el->next;
        freeMem(el);
        el = next;
    }
    *pList = NULL;
}

/* Frees the name too, so it suits only elements of a table without a pool, not copies from
   hashElListHash. */
void freeHashEl(struct hashEl *hel)
{
    freeMem(hel->name);
    freeMem(hel);
}

int hashIntSum(struct hash *hash)
{
    int sum = 0;
    for (int i = 0; i < hash->size; ++i)
    {
        for (struct hashEl *el = hash->table[i]; el != NULL; el = el->next)
            sum += ptToInt(el->val);
    }
    return sum;
}

/* Counts by walking the chains rather than reading elCount. */
int hashNumEntries(struct hash *hash)
{
    int count = 0;
    for (int i = 0; i < hash->size; ++i)
    {
        for (struct hashEl *el = hash->table[i]; el != NULL; el = el->next)
            ++count;
    }
    return count;
}

/* Writes one chain length per bucket, zeros included, so the line count equals the bucket count. */
void hashHisto(struct hash *hash, const char *fileName)
{
    FILE *f = mustOpen(fileName, "w");
    for (int i = 0; i < hash->size; ++i)
    {
        int chain = 0;
        for (struct hashEl *el = hash->table[i]; el != NULL; el = el->next)
            ++chain;
        fprintf(f, "%d\n", chain);
    }
    carefulClose(&f);
}

/* The values must be C strings. Sorting by name makes the text independent of bucket order. */
char *hashToRaString(struct hash *hash)
{
    struct hashEl *list = hashElListHash(hash);
    slSort(&list, hashElCmp);
    struct dyString *text = newDyString(0);
    for (struct hashEl *el = list; el != NULL; el = el->next)
        dyStringPrintf(text, "%s %s\n", el->name, (char *)el->val);
    hashElFreeList(&list);
    return dyStringCannibalize(&text);
}

/* ---- Freeing ---- */

void freeHash(struct hash **pHash)
{
    struct hash *hash = *pHash;
    if (hash == NULL)
        return;
    if (hash->lm != NULL)
    {
        /* Releases the elements and names together, so the chains need no walk. */
        lmCleanup(&hash->lm);
    }
    else
    {
        for (int i = 0; i < hash->size; ++i)
        {
            struct hashEl *el = hash->table[i];
            while (el != NULL)
            {
                struct hashEl *next = el->next;
                freeHashEl(el);
                el = next;
            }
        }
    }
    freeMem(hash->table);
    freez(pHash);
}

static void freeVal(void *val)
{
    freeMem(val);
}

void freeHashAndVals(struct hash **pHash)
{
    /* Values go first, while the chains still lead to them. Each must be a separate freeMem block:
       one stored under two names would be freed twice. */
    if (*pHash != NULL)
        hashTraverseVals(*pHash, freeVal);
    freeHash(pHash);
}

void hashFreeWithVals(struct hash **pHash, void (*freeFunc)(void *pVal))
{
    struct hash *hash = *pHash;
    if (hash == NULL)
        return;
    for (int i = 0; i < hash->size; ++i)
    {
        /* Passes the address of the value, which suits freeing functions that take a pointer to
           the caller's pointer. */
        for (struct hashEl *el = hash->table[i]; el != NULL; el = el->next)
            freeFunc(&el->val);
    }
    freeHash(pHash);
}

void hashFreeList(struct hash **pList)
{
    struct hash *hash = *pList;
    while (hash != NULL)
    {
        /* Saved first, because freeHash releases the table that holds the link. */
        struct hash *next = hash->next;
        freeHash(&hash);
        hash = next;
    }
    *pList = NULL;
}
