/* common.h - basic types, list routines and string routines that every
 * seqlib unit uses.
 *
 * Records that form lists begin with the field `next`; routines that change
 * a list take the address of its head; routines that free take the address
 * of the caller's pointer, set it to null and ignore a null pointer. */
#ifndef SEQLIB_COMMON_H
#define SEQLIB_COMMON_H

#include <ctype.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

/* Gives C and C++ callers one set of declarations: macros and record layouts are complete here,
   while functions are prototypes with C linkage. The allocation macros take the element size from
   the pointer they fill, so changing a record's type needs no edit where it is allocated. List
   routines pass records as void pointers, which lets one routine serve many types because each
   list record here starts with its link. The price is that the compiler cannot tell a wrong
   record, or a head passed in place of its address, from a right one. */
typedef int boolean;
#ifndef TRUE
/* A boolean is a plain int, so any non-zero value counts as true; test it directly rather than
   compare it with TRUE. The guard keeps a definition made by an earlier header. */
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef unsigned char UBYTE;
/* Spelled signed because the sign of plain char depends on the platform. */
typedef signed char BYTE;
typedef unsigned short UWORD;
typedef unsigned long long bits64;
typedef unsigned int bits32;
typedef unsigned short bits16;
/* Narrower than int, so arithmetic is done in int and cut back only on storing: 200 + 100 is 300
   within the expression but 44 once stored in a bits8. */
typedef unsigned char bits8;
typedef unsigned char Bits;

/* Works only where the array itself is in scope. For char *words[16] it gives 16, but an array
   parameter is really a pointer, so inside the called function it would divide the size of a
   pointer by that of one element. */
#define ArraySize(a) (sizeof(a) / sizeof((a)[0]))

#include "errabort.h"
#include "memalloc.h"

#ifdef __cplusplus
/* C++ does not convert void pointers implicitly. */
#define AllocVar(pt) (pt = (decltype(pt))needMem(sizeof(*(pt))))
/* The count is in elements, not bytes. The product is computed as size_t, so a negative int count
   turns into a huge request instead of a small one. */
#define AllocArray(pt, size) (pt = (decltype(pt))needLargeZeroedMem(sizeof(*(pt)) * (size)))
/* Both counts are in elements: growing 4-byte ints from 10 to 20 passes 40 and 80 bytes. The block
   may move, so other pointers into it must be derived again afterwards, and the caller must update
   its own count. The array argument is evaluated twice, so it must have no side effects. */
#define ExpandArray(array, oldCount, newCount)                                      \
    (array = (decltype(array))needMoreMem((array), (oldCount) * sizeof((array)[0]), \
                                          (newCount) * sizeof((array)[0])))
/* Covers sizeof the static type only. Strings and records that the fields point to are not
   duplicated, and for a slName the characters beyond the declared struct are not included; use the
   name routines for those. */
#define CloneVar(pt) ((decltype(pt))cloneMem(pt, sizeof(*(pt))))
#else
#define AllocVar(pt) (pt = needMem(sizeof(*(pt))))
#define AllocArray(pt, size) (pt = needLargeZeroedMem(sizeof(*(pt)) * (size)))
#define ExpandArray(array, oldCount, newCount) \
    (array = needMoreMem((array), (oldCount) * sizeof((array)[0]), (newCount) * sizeof((array)[0])))
#define CloneVar(pt) cloneMem(pt, sizeof(*(pt)))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------
 * Singly linked lists. */

struct slList
{
    struct slList *next;
};

int slCount(const void *list);
void *slElementFromIx(void *list, int ix);
int slIxFromElement(const void *list, const void *el);
void *slLastEl(void *list);
/* Pass &list, not list. Since any pointer converts to void *, the compiler accepts both. */
void slAddTail(void *listPt, void *node);
void *slPopHead(void *listPt);
void *slPopTail(void *listPt);
/* Takes the two heads by value, so it cannot update the caller's variable; assign the result,
   which matters most when a is null. */
void *slCat(void *a, void *b);
void slReverse(void *listPt);
void slFreeList(void *listPt);
void slSort(void *listPt, int (*compare)(const void *elem1, const void *elem2));
void slUniqify(void *listPt, int (*compare)(const void *elem1, const void *elem2),
               void (*freeFunc)(void *));
boolean slRemoveEl(void *listPt, void *el);
void gentleFree(void *pt);
/* Typed void * because a pointer to some other pointer type does not convert to void ** without a
   cast. */
void shuffleArrayOfPointers(void *pointerArray, int arraySize, int shuffleCount);
void shuffleList(void *pList, int shuffleCount);

void slAddHead(void *listPt, void *node);

/* Array sorts and medians. */
int intCmp(const void *va, const void *vb);
int doubleCmp(const void *va, const void *vb);
void intSort(int count, int *array);
void doubleSort(int count, double *array);
int intMedian(int count, int *array);
double doubleMedian(int count, double *array);

struct slInt
{
    struct slInt *next;
    int val;
};
struct slInt *slIntNew(int x);
int slIntCmp(const void *va, const void *vb);
int slIntCmpRev(const void *va, const void *vb);
struct slInt *slIntFind(struct slInt *list, int target);

struct slDouble
{
    struct slDouble *next;
    double val;
};
struct slDouble *slDoubleNew(double x);
int slDoubleCmp(const void *va, const void *vb);
double slDoubleMedian(struct slDouble *list);

/* A name list element: the characters live in the same allocation. */
struct slName
{
    struct slName *next;
    /* Declared with one character but used as the start of a longer string. That one byte leaves
       room for the ending zero, so sizeof the struct plus the string length is always enough.
       Never declare a slName as a plain variable or copy it by assignment, since both deal with
       the declared size only. */
    char name[1];
};
struct slName *newSlName(const char *name);
#define slNameNew newSlName
struct slName *slNameNewN(const char *name, int size);
struct slName *slNameAddHead(struct slName **pList, const char *name);
struct slName *slNameAddTail(struct slName **pList, const char *name);
char *slNameStore(struct slName **pList, const char *string);
struct slName *slNameFind(struct slName *list, const char *string);
boolean slNameInList(struct slName *list, const char *string);
boolean slNameInListUseCase(struct slName *list, const char *string);
int slNameFindIx(struct slName *list, const char *string);
int slNameCmp(const void *va, const void *vb);
int slNameCmpCase(const void *va, const void *vb);
void slNameSort(struct slName **pList);
void slNameSortCase(struct slName **pList);
struct slName *slNameCloneList(struct slName *list);
struct slName *slNameListFromString(const char *s, char delimiter);
struct slName *charSepToSlNames(const char *string, char c);
struct slName *commaSepToSlNames(const char *commaSep);
struct slName *slNameListFromStringArray(char **stringArray, int arraySize);
char *slNameListToString(struct slName *list, char delimiter);
struct slName *stringToSlNames(const char *string);
/* The plain list free is enough because a name has no separate block to release. */
#define slNameFreeList slFreeList

/* References to other records. */
struct slRef
{
    struct slRef *next;
    /* The link belongs to the slRef, not to the record it points at, so one record can be on
       several reference lists while its own next stays untouched. */
    void *val;
};
struct slRef *slRefNew(void *val);
void refAdd(struct slRef **pRefList, void *val);
struct slRef *refAddUnique(struct slRef **pRefList, void *val);
struct slRef *refOnList(struct slRef *refList, void *val);
struct slRef *refListFromSlList(void *list);

/* Name and value pairs: the pair owns its name, not its value. */
struct slPair
{
    struct slPair *next;
    /* A separate allocation, unlike the name in slName, so the pair needs slPairFree or
       slPairFreeList; freeing the pair's block alone would lose it. */
    char *name;
    void *val;
};
struct slPair *slPairNew(const char *name, void *val);
void slPairAdd(struct slPair **pList, const char *name, void *val);
struct slPair *slPairFind(struct slPair *list, const char *name);
void *slPairFindVal(struct slPair *list, const char *name);
void slPairFree(struct slPair **pEl);
void slPairFreeList(struct slPair **pList);
/* Takes the list by value, so the pairs remain and still need freeing. If values are to be freed,
   do it before the pairs go, as val may be the last pointer to them. */
void slPairFreeVals(struct slPair *list);
void slPairFreeValsAndList(struct slPair **pList);
struct slPair *slPairFromString(const char *s);

/* Byte ranges of a file. */
struct fileOffsetSize
{
    struct fileOffsetSize *next;
    bits64 offset;
    /* A length, not an end position: offset 100 with size 50 covers bytes 100 to 149, and the next
       range that touches it starts at 150. */
    bits64 size;
};
int fileOffsetSizeCmp(const void *va, const void *vb);
struct fileOffsetSize *fileOffsetSizeMerge(struct fileOffsetSize *inList);

/* ---------------------------------------------------------------------
 * Copies and arrays. */

char *cloneString(const char *s);
char *cloneStringZ(const char *s, int size);
void *cloneMem(const void *pt, size_t size);
char *cloneLongString(const char *s);
/* The count is an int, so a block above 2,147,483,647 bytes cannot be cleared in one call. */
void zeroBytes(void *vpt, int count);
void reverseBytes(char *bytes, long length);
void reverseInts(int *a, int length);
void reverseUnsigned(unsigned *a, int length);
void reverseDoubles(double *a, int length);
void reverseStrings(char **a, int length);
void swapBytes(char *a, char *b, int length);

/* Comparison and search. */
int differentWord(const char *s1, const char *s2);
#define sameWord(a, b) (!differentWord(a, b))
int differentStringNullOk(const char *a, const char *b);
/* Yields the strcmp result, so a difference may be any non-zero value, negative included. Neither
   argument may be null; differentStringNullOk is the one to use when that can happen. */
#define differentString(a, b) (strcmp(a, b))
#define sameString(a, b) (strcmp(a, b) == 0)
/* Compares at most c characters, so a shared prefix is enough: "chr1" and "chr10" are the same for
   c = 4 but differ for c = 5. */
#define sameStringN(a, b, c) (strncmp(a, b, c) == 0)
boolean startsWith(const char *start, const char *string);
boolean startsWithWord(const char *firstWord, const char *line);
boolean startsWithWordByDelimiter(const char *firstWord, char delimit, const char *line);
/* The text comes first here, while startsWith takes the piece to look for first. Swapped arguments
   compile without complaint. */
boolean endsWith(const char *string, const char *end);
char lastChar(const char *s);
char *memMatch(const char *needle, int nLen, const char *haystack, int hLen);
char *rStringIn(const char *needle, const char *haystack);
char *stringBetween(const char *start, const char *end, const char *haystack);
/* Haystack first, as in strstr, whereas memMatch, rStringIn and stringBetween take it after what
   they look for. */
char *strstrNoCase(const char *haystack, const char *needle);
char *containsStringNoCase(const char *haystack, const char *needle);
int countSame(const char *a, const char *b);
int countChars(const char *s, char c);
int countCharsN(const char *s, char c, int size);
int countLeadingChars(const char *s, char c);
int countLeadingDigits(const char *s);
int countLeadingNondigits(const char *s);
int cmpStringsWithEmbeddedNumbers(const char *a, const char *b);
int cmpWordsWithEmbeddedNumbers(const char *a, const char *b);
int stringArrayIx(const char *string, char *array[], int arraySize);
int ptArrayIx(const void *pt, void *array, int arraySize);

/* Case and character edits, in place unless they say they make a copy. */
void toUpperN(char *s, int n);
void toLowerN(char *s, int n);
char *strUpper(char *s);
char *strLower(char *s);
void toggleCase(char *s, int size);
void memSwapChar(char *s, int len, char oldChar, char newChar);
void stripChar(char *s, char c);
void stripString(char *s, const char *strip);
char *replaceChars(const char *string, const char *oldStr, const char *newStr);
int strSwapStrs(char *string, int sz, const char *oldStr, const char *newStr);
void removeReturns(char *dest, const char *src);
void spaceToUnderbar(char *s);
char *stripCommas(const char *position);
void eraseTrailingSpaces(char *s);
void eraseWhiteSpace(char *s);
char *trimSpaces(char *s);
char *addSuffix(const char *head, const char *suffix);
void chopSuffix(char *s);
char *chopSuffixAt(char *s, char c);
char *chopPrefixAt(char *s, char c);
char *chopPrefix(char *s);

/* Words and fields. */
char *skipLeadingSpaces(const char *s);
char *skipToSpaces(const char *s);
boolean hasWhiteSpace(const char *s);
char *firstWordInLine(char *line);
char *lastWordInLine(char *line);
char *nextWord(char **pLine);
char *nextTabWord(char **pLine);
char *cloneFirstWordByDelimiter(const char *line, char delimit);
#define cloneFirstWord(line) cloneFirstWordByDelimiter((line), ' ')
char *cloneNextWordByDelimiter(char **line, char delimit);
/* Needs the address of the line pointer, unlike cloneFirstWord, which takes the text itself. Both
   pass a space as the delimiter, not a tab. */
#define cloneNextWord(line) cloneNextWordByDelimiter((line), ' ')
int chopString(char *in, const char *sep, char *outArray[], int outSize);
int chopByWhite(char *in, char *outArray[], int outSize);
int chopByChar(char *in, char chopper, char *outArray[], int outSize);
/* This and the two macros below take the limit from ArraySize, so words must be a true array. With
   a pointer or an array parameter, call the function itself and pass the size. */
#define chopLine(line, words) chopByWhite(line, words, ArraySize(words))
#define chopTabs(string, words) chopByChar(string, '\t', words, ArraySize(words))
#define chopCommas(string, words) chopByChar(string, ',', words, ArraySize(words))
char *nextStringInList(char **pStrings);
int cntStringsInList(const char *pStrings);
char *skipNumeric(const char *s);
char *skipToNumeric(const char *s);
char *splitOffNonNumeric(const char *s);
char *splitOffNumber(const char *s);

/* Bounded formatting and copies: each ends the process rather than write
 * past the end of the buffer. */
int safef(char *buffer, int bufSize, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* The final 0 in the attribute tells the compiler to check the format string alone, as the
   arguments in a va_list cannot be checked. Treat args as used up after the call; the caller still
   owes its va_end. */
int vasafef(char *buffer, int bufSize, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
void safecpy(char *buf, size_t bufSize, const char *src);
void safencpy(char *buf, size_t bufSize, const char *src, size_t n);
void safecat(char *buf, size_t bufSize, const char *src);
void safencat(char *buf, size_t bufSize, const char *src, size_t n);

/* Output helpers. */
void repeatCharOut(FILE *f, char c, int count);
void spaceOut(FILE *f, int count);
void starOut(FILE *f, int count);

/* Defaults for printing. */
const char *naForNull(const char *s);
const char *naForEmpty(const char *s);
const char *emptyForNull(const char *s);
char *nullIfAllSpace(const char *s);
const char *trueFalseString(boolean b);

/* Quoting. */
boolean parseQuotedString(char *in, char *out, char **retNext);
boolean parseQuotedStringNoEscapes(char *in, char *out, char **retNext);
char *nextQuotedWord(char **pLine);
/* No size is passed for out, so the caller must provide the room. If every character gains an
   escape, n characters need 2n + 1 bytes with the ending zero. */
void escCopy(const char *in, char *out, char toEscape, char escape);
char *makeEscapedString(const char *in, char toEscape);
char *makeQuotedString(const char *in, char quoteChar);

/* Files. */
FILE *mustOpen(const char *fileName, const char *mode);

/* Case-insensitive match with '*' (any run) and '?' (one character). */
boolean wildMatch(const char *wildCard, const char *string);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_COMMON_H */
