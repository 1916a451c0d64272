/* common.c - list routines, string and memory routines, bounded
 * formatting and checked file opening used throughout seqlib. */
#include "common.h"

#include <errno.h>

/* ---------------------------------------------------------------------
 * Generic singly linked lists. */

int slCount(const void *list)
{
    const struct slList *pt = list;
    int len = 0;
    while (pt != NULL)
    {
        len += 1;
        pt = pt->next;
    }
    return len;
}

/* Gives NULL when ix is the list's length or more; zero or a negative ix gives the head. */
void *slElementFromIx(void *list, int ix)
{
    struct slList *pt = list;
    for (int i = 0; i < ix; i++)
    {
        if (pt == NULL)
            return NULL;
        pt = pt->next;
    }
    return pt;
}

/* Compares addresses, not contents, so an equal copy of an element is not found and yields -1. */
int slIxFromElement(const void *list, const void *el)
{
    int ix = 0;
    for (const struct slList *pt = list; pt != NULL; pt = pt->next, ix++)
        if (el == pt)
            return ix;
    return -1;
}

void *slLastEl(void *list)
{
    struct slList *el = list;
    if (el == NULL)
        return NULL;
    while (el->next != NULL)
        el = el->next;
    return el;
}

/* The list routines view an element as a struct slList, so its next pointer must be where that
   struct has it. The node's old next is overwritten, so it must not still be linked into another
   list. */
void slAddHead(void *listPt, void *node)
{
    struct slList **ppt = listPt;
    struct slList *n = node;
    n->next = *ppt;
    *ppt = n;
}

/* Walks the links rather than the elements, so an empty list needs no separate case. The walk
   takes time in proportion to the length; the list builders below therefore add at the head and
   reverse once at the end. */
void slAddTail(void *listPt, void *node)
{
    struct slList **ppt = listPt;
    struct slList *n = node;
    while (*ppt != NULL)
        ppt = &((*ppt)->next);
    n->next = NULL;
    *ppt = n;
}

void *slPopHead(void *listPt)
{
    struct slList **ppt = listPt;
    struct slList *el = *ppt;
    if (el != NULL)
    {
        *ppt = el->next;
        /* The popped element is cut loose, so passing it on as a list does not drag the remainder
           along. */
        el->next = NULL;
    }
    return el;
}

void *slPopTail(void *listPt)
{
    struct slList **ppt = listPt;
    if (*ppt == NULL)
        return NULL;
    /* Stops at the link that holds the last element. For a list of one that link is the caller's
       own list pointer, which then becomes NULL. */
    while ((*ppt)->next != NULL)
        ppt = &((*ppt)->next);
    struct slList *el = *ppt;
    *ppt = NULL;
    return el;
}

/* Joins without copying: the elements of vb become part of a's list, so the two must not be freed
   separately afterwards. Either list may be NULL. */
void *slCat(void *va, void *vb)
{
    struct slList *a = va;
    if (a == NULL)
        return vb;
    struct slList *last = slLastEl(a);
    last->next = vb;
    return a;
}

void slReverse(void *listPt)
{
    struct slList **ppt = listPt;
    struct slList *newList = NULL;
    struct slList *el, *next;
    for (el = *ppt; el != NULL; el = next)
    {
        /* The following element must be saved before next is turned round, or the rest of the list
           would be lost. */
        next = el->next;
        el->next = newList;
        newList = el;
    }
    *ppt = newList;
}

/* Frees the element blocks alone. Memory that their fields point to has to be released before this
   call. */
void slFreeList(void *listPt)
{
    struct slList **ppt = listPt;
    struct slList *next = *ppt;
    while (next != NULL)
    {
        struct slList *el = next;
        next = el->next;
        freeMem(el);
    }
    *ppt = NULL;
}

/* Copies a list's element pointers into a new array of count items. */
static struct slList **listToArray(struct slList *list, int count)
{
    struct slList **array = needLargeMem(count * sizeof(array[0]));
    int i = 0;
    for (struct slList *el = list; el != NULL; el = el->next)
        array[i++] = el;
    return array;
}

/* Relinks the elements of an array into a list in array order. */
static struct slList *arrayToList(struct slList **array, int count)
{
    struct slList *list = NULL;
    /* Going backwards lets each element link to the one already placed after it; the last element
       gets NULL, which ends the list. */
    for (int i = count - 1; i >= 0; --i)
    {
        array[i]->next = list;
        list = array[i];
    }
    return list;
}

/* The elements are sorted through an array of pointers, so compare receives the addresses of
   pointers and must dereference twice, as slNameCmp does. Since qsort promises no stability,
   elements that compare equal may change order. */
void slSort(void *listPt, int (*compare)(const void *elem1, const void *elem2))
{
    struct slList **pL = listPt;
    int len = slCount(*pL);
    if (len < 2)
        return;
    struct slList **array = listToArray(*pL, len);
    qsort(array, len, sizeof(array[0]), compare);
    *pL = arrayToList(array, len);
    freeMem(array);
}

/* Leaves the list sorted with one element for each group that compares equal. With a NULL freeFunc
   the dropped duplicates are unlinked but not freed. */
void slUniqify(void *listPt, int (*compare)(const void *elem1, const void *elem2),
               void (*freeFunc)(void *))
{
    struct slList **pSlList = listPt;
    struct slList *oldList = *pSlList;
    struct slList *newList = NULL, *el;
    slSort(&oldList, compare);
    while ((el = slPopHead(&oldList)) != NULL)
    {
        /* After sorting, duplicates are neighbours, so a comparison with the last element kept,
           the head of newList, is enough. The addresses of the two pointers are passed because
           compare expects the same form that qsort gives it. */
        if (newList == NULL || compare(&newList, &el) != 0)
            slAddHead(&newList, el);
        else if (freeFunc != NULL)
            freeFunc(el);
    }
    /* Elements were kept by adding at the head, so the list is in descending order until this
       call. */
    slReverse(&newList);
    *pSlList = newList;
}

/* Unlinks the element by address and does not free it. Its next pointer still leads into the old
   list. */
boolean slRemoveEl(void *listPt, void *el)
{
    struct slList **ppt = listPt;
    for (; *ppt != NULL; ppt = &((*ppt)->next))
    {
        if (*ppt == el)
        {
            *ppt = (*ppt)->next;
            return TRUE;
        }
    }
    return FALSE;
}

void gentleFree(void *pt)
{
    if (pt != NULL)
        freeMem(pt);
}

void shuffleArrayOfPointers(void *pointerArray, int arraySize, int shuffleCount)
{
    (void)shuffleCount; /* one Fisher-Yates pass is already uniform */
    void **array = pointerArray;
    for (int i = 0; i < arraySize; ++i)
    {
        /* Picks from the positions not yet settled, i itself included: with i = 2 of 5 items the
           result is 2, 3 or 4. The sequence comes from rand, so the same srand seed repeats it. */
        int randIx = i + (rand() % (arraySize - i));
        void *tmp = array[i];
        array[i] = array[randIx];
        array[randIx] = tmp;
    }
}

void shuffleList(void *pList, int shuffleCount)
{
    struct slList **pL = pList;
    int count = slCount(*pL);
    if (count < 2)
        return;
    struct slList **array = listToArray(*pL, count);
    /* The array holds pointers to the elements, so the elements stay where they are in memory and
       pointers to them remain valid; the links alone are rebuilt below. */
    for (int i = 0; i < 4; ++i)
        shuffleArrayOfPointers(array, count, shuffleCount);
    *pL = arrayToList(array, count);
    freeMem(array);
}

/* ---------------------------------------------------------------------
 * Arrays and medians. The compare functions answer with the sign only,
 * so that extreme values cannot overflow a difference. */

static int signOfInts(int a, int b)
{
    return (a > b) - (a < b);
}

static int signOfDoubles(double a, double b)
{
    return (a > b) - (a < b);
}

int intCmp(const void *va, const void *vb)
{
    return signOfInts(*(const int *)va, *(const int *)vb);
}

int doubleCmp(const void *va, const void *vb)
{
    return signOfDoubles(*(const double *)va, *(const double *)vb);
}

void intSort(int count, int *array)
{
    if (count > 1)
        qsort(array, count, sizeof(array[0]), intCmp);
}

void doubleSort(int count, double *array)
{
    if (count > 1)
        qsort(array, count, sizeof(array[0]), doubleCmp);
}

/* Sorts the caller's array in place as a side effect. The count must be at least 1, since for 0
   the even case would read array[-1]. */
int intMedian(int count, int *array)
{
    intSort(count, array);
    int half = count >> 1;
    if (count & 1)
        return array[half];
    /* The sum is formed in long long so that two large values cannot overflow. The division
       truncates towards zero: 3 and 4 give 3, -3 and -2 give -2. */
    return (int)(((long long)array[half - 1] + array[half]) / 2);
}

/* Like intMedian, this reorders the caller's array and needs at least one item; slDoubleMedian
   checks for that and passes a copy. */
double doubleMedian(int count, double *array)
{
    doubleSort(count, array);
    int half = count >> 1;
    if (count & 1)
        return array[half];
    return (array[half - 1] + array[half]) / 2;
}

struct slInt *slIntNew(int x)
{
    struct slInt *a;
    AllocVar(a);
    a->val = x;
    return a;
}

int slIntCmp(const void *va, const void *vb)
{
    const struct slInt *a = *((struct slInt **)va);
    const struct slInt *b = *((struct slInt **)vb);
    return signOfInts(a->val, b->val);
}

/* Swapping the arguments gives descending order without negating a result. */
int slIntCmpRev(const void *va, const void *vb)
{
    return slIntCmp(vb, va);
}

struct slInt *slIntFind(struct slInt *list, int target)
{
    for (struct slInt *i = list; i != NULL; i = i->next)
        if (i->val == target)
            return i;
    return NULL;
}

struct slDouble *slDoubleNew(double x)
{
    struct slDouble *a;
    AllocVar(a);
    a->val = x;
    return a;
}

int slDoubleCmp(const void *va, const void *vb)
{
    const struct slDouble *a = *((struct slDouble **)va);
    const struct slDouble *b = *((struct slDouble **)vb);
    return signOfDoubles(a->val, b->val);
}

double slDoubleMedian(struct slDouble *list)
{
    int count = slCount(list);
    /* An empty list has to stop here, because doubleMedian has no answer for zero values. */
    if (count == 0)
        errAbort("Can't take median of empty list");
    double *array;
    AllocArray(array, count);
    /* The values are copied to an array, so the sort in doubleMedian leaves the list's own order
       unchanged. */
    int i = 0;
    for (struct slDouble *el = list; el != NULL; el = el->next)
        array[i++] = el->val;
    double median = doubleMedian(count, array);
    freeMem(array);
    return median;
}

/* ---------------------------------------------------------------------
 * Name lists. */

struct slName *slNameNewN(const char *name, int size)
{
    /* The size is an upper limit: a terminator found earlier ends the name, and a size of zero or
       less gives an empty one. This lets slNameListFromString cut names out of a longer string. */
    size_t len = size > 0 ? strnlen(name, size) : 0;
    /* The name is stored in the same block as the element. No terminator is written after the
       copy, so this depends on zeroed memory and on the struct itself having room for one more
       byte. */
    struct slName *el = needMem(sizeof(*el) + len);
    memcpy(el->name, name, len);
    return el;
}

struct slName *newSlName(const char *name)
{
    /* A NULL name gives an element with no text copied in, which reads as an empty name as long as
       the memory is zeroed. */
    if (name == NULL)
        return needMem(sizeof(struct slName));
    size_t len = strlen(name);
    struct slName *el = needMem(sizeof(*el) + len);
    memcpy(el->name, name, len);
    return el;
}

struct slName *slNameAddHead(struct slName **pList, const char *name)
{
    struct slName *el = newSlName(name);
    slAddHead(pList, el);
    return el;
}

struct slName *slNameAddTail(struct slName **pList, const char *name)
{
    struct slName *el = newSlName(name);
    slAddTail(pList, el);
    return el;
}

/* Keeps one copy of each distinct string and returns a pointer into the list element. Equal
   strings thus share one pointer, which is valid until that element is freed and must not be freed
   by itself. */
char *slNameStore(struct slName **pList, const char *string)
{
    for (struct slName *el = *pList; el != NULL; el = el->next)
        if (sameString(string, el->name))
            return el->name;
    return slNameAddHead(pList, string)->name;
}

/* Compares with sameWord, whereas slNameStore and slNameFindIx use sameString, so one lookup
   cannot simply replace the other. */
struct slName *slNameFind(struct slName *list, const char *string)
{
    for (struct slName *el = list; el != NULL; el = el->next)
        if (sameWord(string, el->name))
            return el;
    return NULL;
}

boolean slNameInList(struct slName *list, const char *string)
{
    return slNameFind(list, string) != NULL;
}

boolean slNameInListUseCase(struct slName *list, const char *string)
{
    if (string == NULL)
        return FALSE;
    for (struct slName *el = list; el != NULL; el = el->next)
        if (sameString(string, el->name))
            return TRUE;
    return FALSE;
}

int slNameFindIx(struct slName *list, const char *string)
{
    int ix = 0;
    for (struct slName *el = list; el != NULL; el = el->next, ix++)
        if (sameString(string, el->name))
            return ix;
    return -1;
}

int slNameCmp(const void *va, const void *vb)
{
    const struct slName *a = *((struct slName **)va);
    const struct slName *b = *((struct slName **)vb);
    return strcmp(a->name, b->name);
}

int slNameCmpCase(const void *va, const void *vb)
{
    const struct slName *a = *((struct slName **)va);
    const struct slName *b = *((struct slName **)vb);
    return strcasecmp(a->name, b->name);
}

void slNameSort(struct slName **pList)
{
    slSort(pList, slNameCmp);
}

void slNameSortCase(struct slName **pList)
{
    slSort(pList, slNameCmpCase);
}

/* The names are copied too, so either list can be changed or freed without affecting the other. */
struct slName *slNameCloneList(struct slName *list)
{
    struct slName *newList = NULL;
    for (struct slName *el = list; el != NULL; el = el->next)
        slNameAddHead(&newList, el->name);
    slReverse(&newList);
    return newList;
}

/* Empty fields inside the string are kept, but a delimiter at the very end adds none: "a,,b,"
   gives "a", "" and "b". The delimiter must not be 0, because strchr would then find the
   terminator and the scan would go past it. */
struct slName *slNameListFromString(const char *s, char delimiter)
{
    struct slName *list = NULL;
    if (s == NULL)
        return NULL;
    const char *start = s;
    while (*start != 0)
    {
        const char *end = strchr(start, delimiter);
        if (end == NULL)
        {
            slNameAddHead(&list, start);
            break;
        }
        slAddHead(&list, slNameNewN(start, end - start));
        start = end + 1;
    }
    slReverse(&list);
    return list;
}

struct slName *charSepToSlNames(const char *string, char c)
{
    return slNameListFromString(string, c);
}

struct slName *commaSepToSlNames(const char *commaSep)
{
    return slNameListFromString(commaSep, ',');
}

/* Ends at arraySize or at the first NULL entry, whichever comes first, so a NULL-terminated array
   can be passed with a generous size. */
struct slName *slNameListFromStringArray(char **stringArray, int arraySize)
{
    struct slName *list = NULL;
    for (int i = 0; i < arraySize && stringArray[i] != NULL; i++)
        slNameAddHead(&list, stringArray[i]);
    slReverse(&list);
    return list;
}

char *slNameListToString(struct slName *list, char delimiter)
{
    /* Counts one byte after each name for a delimiter and adds one for the terminator. An empty
       list therefore gives an allocated empty string, not NULL. */
    size_t len = 0;
    for (struct slName *el = list; el != NULL; el = el->next)
        len += strlen(el->name) + 1;
    char *s = needLargeZeroedMem(len + 1);
    char *p = s;
    for (struct slName *el = list; el != NULL; el = el->next)
    {
        size_t elLen = strlen(el->name);
        memcpy(p, el->name, elLen);
        p += elLen;
        /* The delimiter goes between names and not after the last one. */
        if (el->next != NULL)
            *p++ = delimiter;
    }
    *p = 0;
    return s;
}

static boolean isQuote(char c)
{
    return c == '"' || c == '\'';
}

struct slName *stringToSlNames(const char *string)
{
    struct slName *list = NULL;
    /* Words are cut and unquoted in place, so the work is done on a copy and the caller's string
       stays intact. A NULL string gives a NULL copy and so an empty list. */
    char *dupe = cloneString(string);
    char *s = dupe;
    /* s becomes NULL after an unquoted word that runs to the end of the string; after a quoted one
       it points just past the closing quote. */
    while (s != NULL && *(s = skipLeadingSpaces(s)) != 0)
    {
        char *name = s;
        if (isQuote(*s))
        {
            /* The quote must be remembered first, because parseQuotedString writes the unquoted
               text from the position of the opening quote onwards. */
            char quote = *s;
            if (!parseQuotedString(s, name, &s))
                errAbort("missing closing %c in %s", quote, string);
        }
        else
        {
            s = skipToSpaces(s);
            if (s != NULL)
                *s++ = 0;
        }
        /* The name is copied into its own element, which is why dupe can be freed after the loop. */
        slNameAddHead(&list, name);
    }
    freeMem(dupe);
    slReverse(&list);
    return list;
}

/* ---------------------------------------------------------------------
 * References and pairs. */

struct slRef *slRefNew(void *val)
{
    struct slRef *ref;
    AllocVar(ref);
    ref->val = val;
    return ref;
}

void refAdd(struct slRef **pRefList, void *val)
{
    struct slRef *ref = slRefNew(val);
    slAddHead(pRefList, ref);
}

struct slRef *refOnList(struct slRef *refList, void *val)
{
    for (struct slRef *ref = refList; ref != NULL; ref = ref->next)
        if (ref->val == val)
            return ref;
    return NULL;
}

struct slRef *refAddUnique(struct slRef **pRefList, void *val)
{
    struct slRef *ref = refOnList(*pRefList, val);
    if (ref == NULL)
    {
        /* refAdd puts the new reference at the head, so the head read next is the one just added. */
        refAdd(pRefList, val);
        ref = *pRefList;
    }
    return ref;
}

/* Each reference points at an element of the list, which is not changed. This lets the same
   elements stand in a second list despite having a single next pointer. */
struct slRef *refListFromSlList(void *list)
{
    struct slRef *refList = NULL;
    for (struct slList *el = list; el != NULL; el = el->next)
        refAdd(&refList, el);
    slReverse(&refList);
    return refList;
}

/* The pair owns a copy of the name, while val is stored as the pointer given; its memory is
   managed through slPairFreeVals or by the caller. */
struct slPair *slPairNew(const char *name, void *val)
{
    struct slPair *el;
    AllocVar(el);
    el->name = cloneString(name);
    el->val = val;
    return el;
}

/* Adding at the head means that slPairFind meets the newest pair first when a name occurs twice. */
void slPairAdd(struct slPair **pList, const char *name, void *val)
{
    struct slPair *el = slPairNew(name, val);
    slAddHead(pList, el);
}

struct slPair *slPairFind(struct slPair *list, const char *name)
{
    for (struct slPair *el = list; el != NULL; el = el->next)
        if (sameString(name, el->name))
            return el;
    return NULL;
}

void *slPairFindVal(struct slPair *list, const char *name)
{
    struct slPair *el = slPairFind(list, name);
    return el == NULL ? NULL : el->val;
}

/* Frees the name and the pair but neither val nor the link from a preceding element, so a pair
   inside a list must be unlinked first. */
void slPairFree(struct slPair **pEl)
{
    struct slPair *el = *pEl;
    if (el == NULL)
        return;
    freeMem(el->name);
    freez(pEl);
}

void slPairFreeList(struct slPair **pList)
{
    struct slPair *el, *next;
    for (el = *pList; el != NULL; el = next)
    {
        /* The link is read first because slPairFree releases the element that holds it. */
        next = el->next;
        slPairFree(&el);
    }
    *pList = NULL;
}

/* Every val must be a block that freez can release, and no two pairs may share one. */
void slPairFreeVals(struct slPair *list)
{
    for (struct slPair *el = list; el != NULL; el = el->next)
        freez(&el->val);
}

/* The values go first, since they are reached through the pairs that the second call releases. */
void slPairFreeValsAndList(struct slPair **pList)
{
    slPairFreeVals(*pList);
    slPairFreeList(pList);
}

struct slPair *slPairFromString(const char *s)
{
    struct slPair *list = NULL;
    char *dupe = cloneString(s);
    char *line = dupe, *word;
    /* Words end at white space, so neither a name nor a value can contain a space here. */
    while ((word = nextWord(&line)) != NULL)
    {
        char *eq = strchr(word, '=');
        /* One word without an equals sign discards the whole result, including the pairs already
           built. A string with no words also yields NULL, but without a warning. */
        if (eq == NULL)
        {
            warn("missing equals sign in name=value pair: name=[%s] in string=[%s]\n", word, s);
            slPairFreeValsAndList(&list);
            freeMem(dupe);
            return NULL;
        }
        *eq = 0;
        /* The split is at the first equals sign: "a=b=c" gives name "a" and value "b=c", and "a="
           gives an empty value. The value is cloned because it lies in dupe, which is freed below,
           and so that slPairFreeValsAndList can release it. */
        slPairAdd(&list, word, cloneString(eq + 1));
    }
    freeMem(dupe);
    slReverse(&list);
    return list;
}

/* ---------------------------------------------------------------------
 * Byte ranges. */

int fileOffsetSizeCmp(const void *va, const void *vb)
{
    const struct fileOffsetSize *a = *((struct fileOffsetSize **)va);
    const struct fileOffsetSize *b = *((struct fileOffsetSize **)vb);
    /* The difference of two offsets may not fit in the int result, so only its sign is worked out. */
    return (a->offset > b->offset) - (a->offset < b->offset);
}

/* Joins ranges that overlap or touch into a new list and leaves inList as it was. Ranges given as
   offset and size, 0+10, 10+5 and 20+5, become 0+15 and 20+5. */
struct fileOffsetSize *fileOffsetSizeMerge(struct fileOffsetSize *inList)
{
    struct fileOffsetSize *newList = NULL;
    for (struct fileOffsetSize *el = inList; el != NULL; el = el->next)
    {
        /* A range is compared just with the last one merged, which is enough only for input in
           offset order, so unsorted input ends the process. */
        if (el->next != NULL && el->next->offset < el->offset)
            errAbort("Unsorted inList in fileOffsetSizeMerge %llu %llu", el->offset,
                     el->next->offset);
        if (newList != NULL && newList->offset + newList->size >= el->offset)
        {
            bits64 end = newList->offset + newList->size;
            bits64 elEnd = el->offset + el->size;
            /* A range that lies inside the merged one must not shorten it: after 0+100, the range
               10+5 ends at 15 and changes nothing. */
            if (elEnd > end)
                newList->size = elEnd - newList->offset;
        }
        else
        {
            struct fileOffsetSize *newEl = CloneVar(el);
            /* slAddHead gives the clone its own next pointer, so the new list does not run on into
               inList. */
            slAddHead(&newList, newEl);
        }
    }
    slReverse(&newList);
    return newList;
}

/* ---------------------------------------------------------------------
 * Copies and arrays. */

char *cloneString(const char *s)
{
    if (s == NULL)
        return NULL;
    return cloneStringZ(s, strlen(s));
}

char *cloneStringZ(const char *s, int size)
{
    /* The size is a limit, not a demand: the copy ends at an earlier terminator. The input
       therefore need not be terminated if it has at least size bytes. */
    size_t len = size > 0 ? strnlen(s, size) : 0;
    char *d = needMem(len + 1);
    memcpy(d, s, len);
    d[len] = 0;
    return d;
}

void *cloneMem(const void *pt, size_t size)
{
    void *newPt = needLargeMem(size);
    memcpy(newPt, pt, size);
    return newPt;
}

/* Copies the terminator along with the text. Unlike cloneString it takes no NULL, since strlen
   reads s at once. */
char *cloneLongString(const char *s)
{
    return cloneMem(s, strlen(s) + 1);
}

void zeroBytes(void *vpt, int count)
{
    if (count > 0)
        memset(vpt, 0, count);
}

/* Reverses count items of itemSize bytes in place. */
static void reverseItems(void *array, long count, size_t itemSize)
{
    char *a = array;
    /* Holds one item during a swap, so itemSize must not exceed the larger of a double and a
       pointer; the callers below stay within that. */
    char tmp[sizeof(double) > sizeof(char *) ? sizeof(double) : sizeof(char *)];
    /* The two ends move towards each other and stop at the middle, which an odd count leaves in
       place. With no items j starts at -1 and nothing is touched. */
    for (long i = 0, j = count - 1; i < j; i++, j--)
    {
        memcpy(tmp, a + i * itemSize, itemSize);
        memcpy(a + i * itemSize, a + j * itemSize, itemSize);
        memcpy(a + j * itemSize, tmp, itemSize);
    }
}

void reverseBytes(char *bytes, long length)
{
    reverseItems(bytes, length, 1);
}

void reverseInts(int *a, int length)
{
    reverseItems(a, length, sizeof(a[0]));
}

void reverseUnsigned(unsigned *a, int length)
{
    reverseItems(a, length, sizeof(a[0]));
}

void reverseDoubles(double *a, int length)
{
    reverseItems(a, length, sizeof(a[0]));
}

void reverseStrings(char **a, int length)
{
    reverseItems(a, length, sizeof(a[0]));
}

/* Exchanges the two regions byte by byte, so they must not overlap. */
void swapBytes(char *a, char *b, int length)
{
    for (int i = 0; i < length; ++i)
    {
        char c = a[i];
        a[i] = b[i];
        b[i] = c;
    }
}

/* ---------------------------------------------------------------------
 * Comparison and search. */

static int upper(char c)
{
    /* The cast matters because a plain char can be negative, and the ctype functions accept just
       unsigned char values and EOF. */
    return toupper((unsigned char)c);
}

/* Ignores case and returns 0 for equal words. The sign is the reverse of strcmp's: "a" against "b"
   gives 66 - 65 = 1, so use the result as a test for equality unless that order is wanted. */
int differentWord(const char *s1, const char *s2)
{
    for (;; s1++, s2++)
    {
        int c1 = upper(*s1), c2 = upper(*s2);
        if (c1 != c2)
            return c2 - c1;
        if (c1 == 0)
            return 0;
    }
}

int differentStringNullOk(const char *a, const char *b)
{
    /* Covers two NULLs as well as one string compared with itself. */
    if (a == b)
        return 0;
    if (a == NULL)
        return -1;
    if (b == NULL)
        return 1;
    /* For two real strings the answer is 0 or 1 and says nothing about their order. */
    return strcmp(a, b) != 0;
}

boolean startsWith(const char *start, const char *string)
{
    return strncmp(start, string, strlen(start)) == 0;
}

boolean startsWithWord(const char *firstWord, const char *line)
{
    size_t len = strlen(firstWord);
    if (strncmp(firstWord, line, len) != 0)
        return FALSE;
    /* The match has shown that line holds at least len characters, so this reads its terminator at
       the furthest. It makes "chr1" match "chr1 100" but not "chr10". */
    char c = line[len];
    return c == 0 || isspace((unsigned char)c);
}

boolean startsWithWordByDelimiter(const char *firstWord, char delimit, const char *line)
{
    /* With a space, any white space or the end of the line may follow the word. Other delimiters
       must really be present: for ',' the word "a" matches "a,b" but not a line that is just "a". */
    if (delimit == ' ')
        return startsWithWord(firstWord, line);
    size_t len = strlen(firstWord);
    return strncmp(firstWord, line, len) == 0 && line[len] == delimit;
}

boolean endsWith(const char *string, const char *end)
{
    size_t sLen = strlen(string), eLen = strlen(end);
    /* The length test has to come first, or the subtraction would point before the start of a
       shorter string. */
    return eLen <= sLen && memcmp(string + sLen - eLen, end, eLen) == 0;
}

char lastChar(const char *s)
{
    if (s == NULL || s[0] == 0)
        return 0;
    return s[strlen(s) - 1];
}

char *memMatch(const char *needle, int nLen, const char *haystack, int hLen)
{
    if (nLen <= 0)
        return (char *)haystack;
    /* Works by length, so both blocks may contain zero bytes. The first byte is tested before
       memcmp to pass quickly over most positions that cannot match. */
    for (int i = 0; i + nLen <= hLen; ++i)
        if (haystack[i] == needle[0] && memcmp(haystack + i, needle, nLen) == 0)
            return (char *)haystack + i;
    return NULL;
}

char *rStringIn(const char *needle, const char *haystack)
{
    size_t nSize = strlen(needle), hSize = strlen(haystack);
    if (nSize > hSize)
        return NULL;
    /* Starts at the last place where the needle still fits and goes backwards, so the first hit is
       the rightmost one. */
    for (const char *pos = haystack + hSize - nSize; pos >= haystack; --pos)
    {
        if (memcmp(needle, pos, nSize) == 0)
            return (char *)pos;
        /* Leaves before the decrement, because a pointer may not be moved to before the start of
           its array. */
        if (pos == haystack)
            break;
    }
    return NULL;
}

/* Returns a new copy of the text between the first start and the next end after it, or NULL if
   either is absent. Searching for end after start has been passed lets both be the same text. */
char *stringBetween(const char *start, const char *end, const char *haystack)
{
    const char *pos = strstr(haystack, start);
    if (pos == NULL)
        return NULL;
    pos += strlen(start);
    const char *endPos = strstr(pos, end);
    if (endPos == NULL)
        return NULL;
    return cloneStringZ(pos, endPos - pos);
}

char *strstrNoCase(const char *haystack, const char *needle)
{
    if (haystack == NULL || needle == NULL)
        return NULL;
    size_t nLen = strlen(needle);
    for (const char *pos = haystack;; ++pos)
    {
        /* Compared before the test for the end, so an empty needle matches even in an empty
           haystack. */
        if (strncasecmp(pos, needle, nLen) == 0)
            return (char *)pos;
        if (*pos == 0)
            return NULL;
    }
}

char *containsStringNoCase(const char *haystack, const char *needle)
{
    return strstrNoCase(haystack, needle);
}

int countSame(const char *a, const char *b)
{
    int count = 0;
    /* Checking for the end of a is enough: if b ends first, its zero differs from a's character. */
    while (a[count] != 0 && a[count] == b[count])
        ++count;
    return count;
}

int countChars(const char *s, char c)
{
    int count = 0;
    for (; *s != 0; ++s)
        if (*s == c)
            ++count;
    return count;
}

int countCharsN(const char *s, char c, int size)
{
    int count = 0;
    for (int i = 0; i < size; ++i)
        if (s[i] == c)
            ++count;
    return count;
}

int countLeadingChars(const char *s, char c)
{
    int count = 0;
    while (s[count] != 0 && s[count] == c)
        ++count;
    return count;
}

int countLeadingDigits(const char *s)
{
    int count = 0;
    while (isdigit((unsigned char)s[count]))
        ++count;
    return count;
}

int countLeadingNondigits(const char *s)
{
    int count = 0;
    while (s[count] != 0 && !isdigit((unsigned char)s[count]))
        ++count;
    return count;
}

/* Orders runs of digits by value. For "chr2" and "chr10" both numbers are 0 at first, the three
   letters agree, and then 2 < 10 gives -1, where strcmp would put "chr10" first. */
int cmpStringsWithEmbeddedNumbers(const char *a, const char *b)
{
    for (;;)
    {
        long aNum = strtol(a, NULL, 10);
        long bNum = strtol(b, NULL, 10);
        if (aNum != bNum)
            return (aNum > bNum) - (aNum < bNum);
        /* Skips the digits as written, so leading zeros do not count: "a01" and "a1" compare as
           equal. */
        a += countLeadingDigits(a);
        b += countLeadingDigits(b);
        int aNonNum = countLeadingNondigits(a);
        int bNonNum = countLeadingNondigits(b);
        /* Text parts of different length cannot be followed by matching numbers, so plain strcmp
           settles the rest. */
        if (aNonNum != bNonNum)
            return strcmp(a, b);
        /* With the digits already skipped, no text left means that both strings have ended. */
        if (aNonNum == 0)
            return 0;
        int diff = memcmp(a, b, aNonNum);
        if (diff != 0)
            return diff;
        a += aNonNum;
        b += bNonNum;
    }
}

/* Works on upper-case copies, which leaves the arguments unchanged and makes the comparison ignore
   case. */
int cmpWordsWithEmbeddedNumbers(const char *a, const char *b)
{
    char *A = strUpper(cloneString(a));
    char *B = strUpper(cloneString(b));
    int diff = cmpStringsWithEmbeddedNumbers(A, B);
    freeMem(A);
    freeMem(B);
    return diff;
}

int stringArrayIx(const char *string, char *array[], int arraySize)
{
    /* differentWord returns 0 for a match and ignores case; the first matching index is returned. */
    for (int i = 0; i < arraySize; ++i)
        if (!differentWord(array[i], string))
            return i;
    return -1;
}

int ptArrayIx(const void *pt, void *array, int arraySize)
{
    void **a = array;
    for (int i = 0; i < arraySize; ++i)
        if (pt == a[i])
            return i;
    return -1;
}

/* ---------------------------------------------------------------------
 * Case and character edits. */

void toUpperN(char *s, int n)
{
    for (int i = 0; i < n; ++i)
        s[i] = toupper((unsigned char)s[i]);
}

void toLowerN(char *s, int n)
{
    for (int i = 0; i < n; ++i)
        s[i] = tolower((unsigned char)s[i]);
}

/* Changes s itself and returns it, so the call can be wrapped around another, as
   cmpWordsWithEmbeddedNumbers does. */
char *strUpper(char *s)
{
    toUpperN(s, strlen(s));
    return s;
}

char *strLower(char *s)
{
    toLowerN(s, strlen(s));
    return s;
}

void toggleCase(char *s, int size)
{
    for (int i = 0; i < size; ++i)
    {
        /* Both tests use this one copy, so a letter that has just been lowered is not raised
           again. */
        unsigned char c = s[i];
        if (isupper(c))
            s[i] = tolower(c);
        else if (islower(c))
            s[i] = toupper(c);
    }
}

void memSwapChar(char *s, int len, char oldChar, char newChar)
{
    for (int i = 0; i < len; ++i)
        if (s[i] == oldChar)
            s[i] = newChar;
}

void stripChar(char *s, char c)
{
    /* The write position cannot pass the read position, so the string can be compacted in place. */
    char *out = s;
    for (; *s != 0; ++s)
        if (*s != c)
            *out++ = *s;
    *out = 0;
}

void stripString(char *s, const char *strip)
{
    size_t stripSize = strlen(strip);
    /* An empty text would match everywhere without moving in forward, and the loop would not end. */
    if (stripSize == 0)
        return;
    char *in = s, *out = s;
    while (*in != 0)
    {
        /* Matches are sought in the input alone, not in what has been written: removing "ab" from
           "aabb" leaves "ab". */
        if (strncmp(in, strip, stripSize) == 0)
            in += stripSize;
        else
            *out++ = *in++;
    }
    *out = 0;
}

/* Number of non-overlapping occurrences of a non-empty text. */
static int countOccurrences(const char *string, const char *text)
{
    size_t textLen = strlen(text);
    int count = 0;
    /* Resumes after the whole match, so "aa" is counted twice in "aaaa", not three times. This is
       the same stepping that replaceChars uses, so its size calculation agrees with its copying. */
    for (const char *p = strstr(string, text); p != NULL; p = strstr(p + textLen, text))
        ++count;
    return count;
}

char *replaceChars(const char *string, const char *oldStr, const char *newStr)
{
    size_t oldLen = strlen(oldStr), newLen = strlen(newStr);
    /* An empty oldStr would match without end. A clone is returned so that the caller owns the
       result in this case as well. */
    if (oldLen == 0)
        return cloneString(string);
    size_t count = countOccurrences(string, oldStr);
    /* The added text is counted before the removed text is taken off, so the unsigned sum does not
       dip below zero. Removing "X" from "aXbX" gives 4 + 0 - 2 = 2. */
    size_t resultLen = strlen(string) + count * newLen - count * oldLen;
    char *result = needLargeMem(resultLen + 1);
    char *out = result;
    for (;;)
    {
        const char *hit = strstr(string, oldStr);
        if (hit == NULL)
            break;
        memcpy(out, string, hit - string);
        out += hit - string;
        memcpy(out, newStr, newLen);
        out += newLen;
        string = hit + oldLen;
    }
    /* Copies what follows the last match together with the terminator, for which the extra byte
       was allocated. */
    strcpy(out, string);
    return result;
}

/* The size sz is that of the whole buffer, terminator included. Returns the number of
   replacements, or -1 with the string unchanged when the result would not fit. */
int strSwapStrs(char *string, int sz, const char *oldStr, const char *newStr)
{
    if (oldStr[0] == 0)
        return 0;
    int count = countOccurrences(string, oldStr);
    if (count == 0)
        return 0;
    /* Signed arithmetic is needed because a shorter newStr makes the change negative. Doubling
       each "-" in "a-b-c" gives 5 + 2 * 1 = 7, which fits in 8 bytes but not in 7. */
    long long resultLen =
        (long long)strlen(string) +
        (long long)count * ((long long)strlen(newStr) - (long long)strlen(oldStr));
    if (resultLen >= sz)
        return -1;
    /* Built in a separate block, since a longer newStr written in place would overwrite text not
       yet read. */
    char *result = replaceChars(string, oldStr, newStr);
    strcpy(string, result);
    freeMem(result);
    return count;
}

void removeReturns(char *dest, const char *src)
{
    /* The output cannot get ahead of the input, so dest may be the same buffer as src. */
    for (; *src != 0; ++src)
        if (*src != '\r')
            *dest++ = *src;
    *dest = 0;
}

void spaceToUnderbar(char *s)
{
    for (; *s != 0; ++s)
        if (isspace((unsigned char)*s))
            *s = '_';
}

char *stripCommas(const char *position)
{
    if (position == NULL)
        return NULL;
    char *result = cloneString(position);
    stripChar(result, ',');
    return result;
}

void eraseTrailingSpaces(char *s)
{
    size_t len = strlen(s);
    /* The test on len comes first, so a string of nothing but spaces becomes empty without a read
       before its start. */
    while (len > 0 && isspace((unsigned char)s[len - 1]))
        --len;
    s[len] = 0;
}

void eraseWhiteSpace(char *s)
{
    char *out = s;
    for (; *s != 0; ++s)
        if (!isspace((unsigned char)*s))
            *out++ = *s;
    *out = 0;
}

/* The result points into s, past its leading spaces, so an allocated string must still be freed
   through the original pointer. */
char *trimSpaces(char *s)
{
    if (s == NULL)
        return NULL;
    s = skipLeadingSpaces(s);
    eraseTrailingSpaces(s);
    return s;
}

char *addSuffix(const char *head, const char *suffix)
{
    size_t hLen = strlen(head), sLen = strlen(suffix);
    char *result = needMem(hLen + sLen + 1);
    memcpy(result, head, hLen);
    memcpy(result + hLen, suffix, sLen + 1);
    return result;
}

void chopSuffix(char *s)
{
    chopSuffixAt(s, '.');
}

/* Cuts at the last c: with '.' the string "a.tar.gz" becomes "a.tar". The pointer returned is at
   the new terminator, so the suffix text starts one byte later; NULL means nothing was cut. */
char *chopSuffixAt(char *s, char c)
{
    char *e = strrchr(s, c);
    if (e != NULL)
        *e = 0;
    return e;
}

/* Cuts at the first c and returns what follows: "a.b.c" is left as "a" and "b.c" is returned. If c
   is absent the result is s itself, uncut. */
char *chopPrefixAt(char *s, char c)
{
    char *e = strchr(s, c);
    if (e == NULL)
        return s;
    *e++ = 0;
    return e;
}

char *chopPrefix(char *s)
{
    return chopPrefixAt(s, '.');
}

/* ---------------------------------------------------------------------
 * Words and fields. */

char *skipLeadingSpaces(const char *s)
{
    /* NULL is passed through, as in skipToSpaces, so the two can be chained without a test between
       them. */
    if (s == NULL)
        return NULL;
    while (isspace((unsigned char)*s))
        ++s;
    return (char *)s;
}

/* Returns NULL rather than the end of the string when there is no white space, so callers must
   handle a last word separately. */
char *skipToSpaces(const char *s)
{
    if (s == NULL)
        return NULL;
    for (; *s != 0; ++s)
        if (isspace((unsigned char)*s))
            return (char *)s;
    return NULL;
}

boolean hasWhiteSpace(const char *s)
{
    return skipToSpaces(s) != NULL;
}

char *firstWordInLine(char *line)
{
    char *word = skipLeadingSpaces(line);
    char *e = skipToSpaces(word);
    if (e != NULL)
        *e = 0;
    return word;
}

char *lastWordInLine(char *line)
{
    /* With trailing spaces gone, the last character belongs to the last word, and the backward
       scan can stop at the first space it meets. */
    eraseTrailingSpaces(line);
    size_t len = strlen(line);
    if (len == 0)
        return NULL;
    char *p = line + len;
    while (p > line && !isspace((unsigned char)p[-1]))
        --p;
    return p;
}

/* Steps through a line, overwriting the space after each word with a terminator. From "a b" it
   returns "a", then "b" while setting *pLine to NULL, and then NULL, so a loop can run until NULL. */
char *nextWord(char **pLine)
{
    char *s = skipLeadingSpaces(*pLine);
    if (s == NULL || *s == 0)
    {
        *pLine = NULL;
        return NULL;
    }
    char *e = skipToSpaces(s);
    if (e != NULL)
        *e++ = 0;
    *pLine = e;
    return s;
}

/* Each tab separates two fields, so empty ones are kept: "a\t\tb" gives "a", "" and "b". A tab at
   the very end adds no empty field, because the next call sees the end of the line. */
char *nextTabWord(char **pLine)
{
    char *s = *pLine;
    if (s == NULL || *s == 0 || *s == '\n')
    {
        *pLine = NULL;
        return NULL;
    }
    /* Stops at a tab, a newline or the terminator, so e can be written to in each case. */
    char *e = s + strcspn(s, "\t\n");
    if (*e == '\t')
    {
        *e++ = 0;
        *pLine = e;
    }
    else
    {
        *e = 0;
        *pLine = NULL;
    }
    return s;
}

/* End of the word at s: the delimiter, white space when it is ' ', or the
 * end of the string. */
static const char *wordEnd(const char *s, char delimit)
{
    if (delimit == ' ')
    {
        const char *e = skipToSpaces(s);
        return e != NULL ? e : s + strlen(s);
    }
    const char *e = strchr(s, delimit);
    return e != NULL ? e : s + strlen(s);
}

/* Leading white space is skipped whatever the delimiter is. An empty first word gives NULL, not an
   empty string. */
char *cloneFirstWordByDelimiter(const char *line, char delimit)
{
    if (line == NULL)
        return NULL;
    const char *start = skipLeadingSpaces(line);
    const char *end = wordEnd(start, delimit);
    if (end == start)
        return NULL;
    return cloneStringZ(start, end - start);
}

char *cloneNextWordByDelimiter(char **line, char delimit)
{
    if (*line == NULL)
        return NULL;
    const char *start = skipLeadingSpaces(*line);
    const char *end = wordEnd(start, delimit);
    /* NULL also stands for an empty field: for ",b" with ',' the result is NULL and *line moves on
       to "b". To read beyond such a field a caller must look at **line, which is 0 at the end. */
    char *word = end == start ? NULL : cloneStringZ(start, end - start);
    *line = (char *)(*end != 0 ? end + 1 : end);
    return word;
}

/* Splits in at runs of characters for which isSep is true; see chopString. */
static int chopAtRuns(char *in, const char *sep, char *outArray[], int outSize)
{
    int recordCount = 0;
    for (;;)
    {
        /* With a NULL outArray the pieces are counted without a limit and the input is not
           changed, so a caller can size its array first. */
        if (outArray != NULL && recordCount >= outSize)
            break;
        in += sep ? strspn(in, sep) : (size_t)(skipLeadingSpaces(in) - in);
        /* Tested after the separators are skipped, so those at the end of the string do not
           produce an empty piece. */
        if (*in == 0)
            break;
        if (outArray != NULL)
            outArray[recordCount] = in;
        recordCount += 1;
        if (sep)
            in += strcspn(in, sep);
        else
        {
            char *e = skipToSpaces(in);
            in = e != NULL ? e : in + strlen(in);
        }
        if (*in == 0)
            break;
        /* Only a real split writes a terminator over the separator; the rest of its run is skipped
           at the top of the loop. */
        if (outArray != NULL)
            *in = 0;
        in += 1;
    }
    return recordCount;
}

int chopString(char *in, const char *sep, char *outArray[], int outSize)
{
    return chopAtRuns(in, sep, outArray, outSize);
}

/* A NULL separator set makes chopAtRuns split at white space. */
int chopByWhite(char *in, char *outArray[], int outSize)
{
    return chopAtRuns(in, NULL, outArray, outSize);
}

/* Each chopper counts, unlike the runs in chopString: "a,,b," with ',' gives four fields, "a", "",
   "b" and "". An empty input gives none. */
int chopByChar(char *in, char chopper, char *outArray[], int outSize)
{
    if (*in == 0)
        return 0;
    int i;
    /* When outSize is reached, the last stored field has been cut at its chopper and the text
       after it is left out. */
    for (i = 0; outArray == NULL || i < outSize; ++i)
    {
        if (outArray != NULL)
            outArray[i] = in;
        char *e = strchr(in, chopper);
        if (e == NULL)
        {
            /* The break bypasses the loop's own increment, so the last field is counted here. */
            ++i;
            break;
        }
        if (outArray != NULL)
            *e = 0;
        in = e + 1;
    }
    return i;
}

/* Walks strings stored one after another, with an empty string marking the end: "ab\0c\0\0" gives
   "ab" and "c". At the end *pStrings is not moved. */
char *nextStringInList(char **pStrings)
{
    char *s = *pStrings;
    if (s == NULL || *s == 0)
        return NULL;
    *pStrings = s + strlen(s) + 1;
    return s;
}

int cntStringsInList(const char *pStrings)
{
    int count = 0;
    char *p = (char *)pStrings;
    while (nextStringInList(&p) != NULL)
        ++count;
    return count;
}

char *skipNumeric(const char *s)
{
    while (isdigit((unsigned char)*s))
        ++s;
    return (char *)s;
}

char *skipToNumeric(const char *s)
{
    while (*s != 0 && !isdigit((unsigned char)*s))
        ++s;
    return (char *)s;
}

/* Copies the text before the first digit; splitOffNumber copies from that digit to the end.
   "chr12_x" is thus split into "chr" and "12_x". */
char *splitOffNonNumeric(const char *s)
{
    return cloneStringZ(s, skipToNumeric(s) - s);
}

char *splitOffNumber(const char *s)
{
    return cloneString(skipToNumeric(s));
}

/* ---------------------------------------------------------------------
 * Bounded formatting and copies. */

int vasafef(char *buffer, int bufSize, const char *format, va_list args)
{
    /* Checked first because the error branch below writes to buffer[bufSize - 1], which needs at
       least one byte. */
    if (bufSize <= 0)
        errAbort("buffer overflow, size %d, format: %s", bufSize, format);
    int sz = vsnprintf(buffer, bufSize, format, args);
    /* vsnprintf returns the length the full text needs without its terminator, so a value equal to
       bufSize already means it was cut: "abcd" returns 4 and does not fit in 4 bytes. */
    if (sz < 0 || sz >= bufSize)
    {
        buffer[bufSize - 1] = 0;
        errAbort("buffer overflow, size %d, format: %s", bufSize, format);
    }
    return sz;
}

int safef(char *buffer, int bufSize, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int sz = vasafef(buffer, bufSize, format, args);
    va_end(args);
    return sz;
}

void safecpy(char *buf, size_t bufSize, const char *src)
{
    size_t slen = strlen(src);
    if (slen >= bufSize)
        errAbort("buffer overflow, size %lld, string size: %lld", (long long)bufSize,
                 (long long)slen);
    memcpy(buf, src, slen + 1);
}

void safencpy(char *buf, size_t bufSize, const char *src, size_t n)
{
    /* Tests the limit n and not the real length of src, so n = 10 with an 8-byte buffer ends the
       process even for a short string. */
    if (n >= bufSize)
        errAbort("buffer overflow, size %lld, substring size: %lld", (long long)bufSize,
                 (long long)n);
    /* src need not be terminated within its first n bytes; the terminator is added below. */
    size_t slen = strnlen(src, n);
    memcpy(buf, src, slen);
    buf[slen] = 0;
}

/* Appends at most n characters of src, ending the process when the result
 * does not fit. */
static void boundedCat(char *buf, size_t bufSize, const char *src, size_t n)
{
    /* The bounded length keeps the scan inside the buffer. If it holds no terminator, blen equals
       bufSize and the test below fails. */
    size_t blen = strnlen(buf, bufSize);
    size_t slen = strnlen(src, n);
    /* Equality is refused too, as the terminator needs a byte: in a buffer of 6, "abc" plus "de"
       fits but "abc" plus "def" does not. */
    if (blen + slen >= bufSize)
        errAbort("buffer overflow, size %lld, new string size: %lld", (long long)bufSize,
                 (long long)(blen + slen));
    memcpy(buf + blen, src, slen);
    buf[blen + slen] = 0;
}

void safecat(char *buf, size_t bufSize, const char *src)
{
    boundedCat(buf, bufSize, src, strlen(src));
}

/* Here the real length of the piece counts, so n may be larger than the free space if src is
   short, which safencpy would refuse. */
void safencat(char *buf, size_t bufSize, const char *src, size_t n)
{
    boundedCat(buf, bufSize, src, n);
}

/* ---------------------------------------------------------------------
 * Output and defaults for printing. */

void repeatCharOut(FILE *f, char c, int count)
{
    for (int i = 0; i < count; ++i)
        fputc(c, f);
}

void spaceOut(FILE *f, int count)
{
    repeatCharOut(f, ' ', count);
}

void starOut(FILE *f, int count)
{
    repeatCharOut(f, '*', count);
}

/* May return a string literal, so the result must be neither freed nor changed; the same holds for
   naForEmpty and emptyForNull. */
const char *naForNull(const char *s)
{
    return s == NULL ? "n/a" : s;
}

const char *naForEmpty(const char *s)
{
    return (s == NULL || s[0] == 0) ? "n/a" : s;
}

const char *emptyForNull(const char *s)
{
    return s == NULL ? "" : s;
}

/* The result points at the first non-space character inside s and is not a copy. */
char *nullIfAllSpace(const char *s)
{
    char *p = skipLeadingSpaces(s);
    if (p == NULL || *p == 0)
        return NULL;
    return p;
}

const char *trueFalseString(boolean b)
{
    return b ? "true" : "false";
}

/* ---------------------------------------------------------------------
 * Quoting. */

/* Copies the quoted text at in (in[0] is the quote) to out; with escapes,
 * a backslash before a backslash or the quote stands for that character. */
static boolean parseQuoted(char *in, char *out, char **retNext, boolean useEscapes)
{
    /* Dropping the opening quote puts the output one byte behind the input, and a kept backslash
       does not use up that gap, so in and out may be the same buffer. */
    char quoteChar = *in++;
    boolean escaped = FALSE;
    for (;;)
    {
        char c = *in++;
        /* Without a closing quote the text in out has no terminator and *retNext is not set, so
           neither may be used after FALSE. */
        if (c == 0)
        {
            warn("Unmatched %c", quoteChar);
            return FALSE;
        }
        if (escaped)
        {
            if (c != '\\' && c != quoteChar)
                *out++ = '\\';
            *out++ = c;
            escaped = FALSE;
        }
        else if (c == quoteChar)
            break;
        else if (c == '\\' && useEscapes)
            escaped = TRUE;
        else
            *out++ = c;
    }
    *out = 0;
    /* in has moved just past the closing quote, where the caller can continue. */
    if (retNext != NULL)
        *retNext = in;
    return TRUE;
}

boolean parseQuotedString(char *in, char *out, char **retNext)
{
    return parseQuoted(in, out, retNext, TRUE);
}

boolean parseQuotedStringNoEscapes(char *in, char *out, char **retNext)
{
    return parseQuoted(in, out, retNext, FALSE);
}

char *nextQuotedWord(char **pLine)
{
    char *s = skipLeadingSpaces(*pLine);
    if (s == NULL || *s == 0)
    {
        *pLine = NULL;
        return NULL;
    }
    if (isQuote(*s))
    {
        /* Unquotes in place over the opening quote. On failure *pLine is not set to NULL, which
           tells this NULL apart from the end of the line; a pair of quotes with nothing inside
           gives an empty string. */
        if (!parseQuotedString(s, s, pLine))
            return NULL;
        return s;
    }
    return nextWord(pLine);
}

/* out needs room for the text, one more byte for each toEscape, and the terminator. It must not
   overlap in, since the output can run ahead of the input. */
void escCopy(const char *in, char *out, char toEscape, char escape)
{
    for (; *in != 0; ++in)
    {
        if (*in == toEscape)
            *out++ = escape;
        *out++ = *in;
    }
    *out = 0;
}

char *makeEscapedString(const char *in, char toEscape)
{
    char *out = needMem(strlen(in) + countChars(in, toEscape) + 1);
    escCopy(in, out, toEscape, '\\');
    return out;
}

char *makeQuotedString(const char *in, char quoteChar)
{
    /* For a"b with a double quote len is 3 + 1 = 4. The block has 7 bytes: quotes at 0 and 5, the
       escaped text at 1 to 4, and the terminator at 6. */
    size_t len = strlen(in) + countChars(in, quoteChar);
    char *out = needMem(len + 3);
    out[0] = quoteChar;
    escCopy(in, out + 1, quoteChar, '\\');
    /* Replaces the terminator that escCopy left at this position. */
    out[len + 1] = quoteChar;
    out[len + 2] = 0;
    return out;
}

/* ---------------------------------------------------------------------
 * Files. */

FILE *mustOpen(const char *fileName, const char *mode)
{
    /* The names "stdin" and "stdout" select the standard streams whatever the mode is. Such a
       stream is shared with the rest of the process, so closing it affects other users. */
    if (strcmp(fileName, "stdin") == 0)
        return stdin;
    if (strcmp(fileName, "stdout") == 0)
        return stdout;
    FILE *f = fopen(fileName, mode);
    if (f == NULL)
    {
        /* Remains empty for a mode that starts with some other letter, so the message then just
           leaves out the purpose. */
        const char *modeName = "";
        if (mode[0] == 'r')
            modeName = " to read";
        else if (mode[0] == 'w')
            modeName = " to write";
        else if (mode[0] == 'a')
            modeName = " to append";
        errAbort("Can't open %s%s: %s", fileName, modeName, strerror(errno));
    }
    return f;
}
