/* dystring.c - growable, always zero-terminated character buffers:
 * string[stringSize] is 0 and stringSize <= bufSize at all times. */
#include "common.h"
#include "dystring.h"

#include <limits.h>

/* Builds text in a heap buffer that grows on demand, so callers can append without tracking
   capacity. Appends first make room through dyStringExpandBuf, then write at stringSize and
   restore the terminator. bufSize counts characters without the terminator, so each allocation is
   one byte larger. Since growth can move the buffer, a saved copy of ds->string must not be used
   after a call that may grow it. */
struct dyString *newDyString(int initialBufSize)
{
    struct dyString *ds;
    AllocVar(ds);
    if (initialBufSize <= 0)
        initialBufSize = 512;
    /* No terminator is written here, so the empty string depends on this block arriving zeroed. */
    ds->string = needMem(initialBufSize + 1);
    ds->bufSize = initialBufSize;
    return ds;
}

void freeDyString(struct dyString **pDs)
{
    struct dyString *ds = *pDs;
    if (ds == NULL)
        return;
    freeMem(ds->string);
    freez(pDs);
}

void freeDyStringList(struct dyString **pDs)
{
    struct dyString *ds, *next;
    for (ds = *pDs; ds != NULL; ds = next)
    {
        /* The link is read before freeDyString releases the element that holds it. */
        next = ds->next;
        freeDyString(&ds);
    }
    *pDs = NULL;
}

/* Frees only the record; the character buffer passes to the caller, who must free it. */
char *dyStringCannibalize(struct dyString **pDy)
{
    struct dyString *ds = *pDy;
    if (ds == NULL)
        errAbort("dyStringCannibalize: no string to take the buffer of");
    char *s = ds->string;
    freez(pDy);
    return s;
}

/* Grows the capacity to newSize; the bytes beyond the text are zeroed. */
static void dyStringExpandBuf(struct dyString *ds, long long newSize)
{
    /* The limit leaves room for the terminator, so newSize + 1 still fits in an int. */
    if (newSize > INT_MAX - 1)
        errAbort("dyString too long: %lld characters", newSize);
    ds->string = needMoreMem(ds->string, ds->stringSize + 1, newSize + 1);
    ds->bufSize = (int)newSize;
}

void dyStringBumpBufSize(struct dyString *ds, int size)
{
    if (size > ds->bufSize)
        dyStringExpandBuf(ds, size);
}

/* Makes room for addSize more characters: added length plus twice the old
 * length when they do not fit. */
static void dyStringMakeRoom(struct dyString *ds, int addSize)
{
    /* Summed as long long because two large int sizes could overflow. With 500 characters in a
       buffer of 512, adding 20 needs 520 and grows it to 20 + 1000 = 1020. */
    long long newSize = (long long)ds->stringSize + addSize;
    if (newSize > ds->bufSize)
        dyStringExpandBuf(ds, (long long)addSize + 2LL * ds->stringSize);
}

/* string must not point into ds's own buffer, which may move before the copy. */
void dyStringAppendN(struct dyString *ds, const char *string, int stringSize)
{
    if (stringSize <= 0)
        return;
    dyStringMakeRoom(ds, stringSize);
    memcpy(ds->string + ds->stringSize, string, stringSize);
    ds->stringSize += stringSize;
    ds->string[ds->stringSize] = 0;
}

void dyStringAppend(struct dyString *ds, const char *string)
{
    size_t len = strlen(string);
    /* Checked before the cast, which could turn a huge length into a negative int that
       dyStringAppendN would ignore. */
    if (len > INT_MAX - 1)
        errAbort("dyString too long: %llu characters", (unsigned long long)len);
    dyStringAppendN(ds, string, (int)len);
}

void dyStringAppendC(struct dyString *ds, char c)
{
    if (ds->stringSize >= ds->bufSize)
        dyStringExpandBuf(ds, (long long)ds->bufSize + 256);
    ds->string[ds->stringSize++] = c;
    ds->string[ds->stringSize] = 0;
}

void dyStringAppendMultiC(struct dyString *ds, char c, int n)
{
    if (n <= 0)
        return;
    dyStringMakeRoom(ds, n);
    memset(ds->string + ds->stringSize, c, n);
    ds->stringSize += n;
    ds->string[ds->stringSize] = 0;
}

void dyStringAppendEscapeQuotes(struct dyString *dy, const char *string, char quot, char esc)
{
    for (const char *s = string; *s != 0; ++s)
    {
        if (*s == quot)
            dyStringAppendC(dy, esc);
        dyStringAppendC(dy, *s);
    }
}

void dyStringQuoteString(struct dyString *dy, char quotChar, const char *text)
{
    dyStringAppendC(dy, quotChar);
    dyStringAppendEscapeQuotes(dy, text, quotChar, '\\');
    dyStringAppendC(dy, quotChar);
}

/* Formats straight into the free space and retries with a doubled buffer until the text fits. With
   500 of 512 used, a 30-character result exceeds the 12 free, so the second pass runs with 1024. */
void dyStringVaPrintf(struct dyString *ds, const char *format, va_list args)
{
    for (;;)
    {
        int avail = ds->bufSize - ds->stringSize;
        if (avail <= 0)
        {
            dyStringExpandBuf(ds, 2LL * ds->bufSize);
            avail = ds->bufSize - ds->stringSize;
        }
        va_list argscp;
        /* vsnprintf consumes its argument list, so each pass needs a fresh copy. */
        va_copy(argscp, args);
        int sz = vsnprintf(ds->string + ds->stringSize, avail + 1, format, argscp);
        va_end(argscp);
        if (sz < 0)
            errAbort("dyStringVaPrintf: bad format %s", format);
        if (sz <= avail)
        {
            ds->stringSize += sz;
            return;
        }
        /* Cuts off the partial output so the old text is terminated again before the buffer is
           copied. */
        ds->string[ds->stringSize] = 0;
        dyStringExpandBuf(ds, 2LL * ds->bufSize);
    }
}

void dyStringPrintf(struct dyString *ds, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    dyStringVaPrintf(ds, format, args);
    va_end(args);
}

/* The search resumes after each match in orig, so inserted text is not searched again: replacing
   "X" by "XX" in "aXbX" gives "aXXbXX". An empty in yields a plain copy. */
struct dyString *dyStringSub(const char *orig, const char *in, const char *out)
{
    if (orig == NULL)
        return NULL;
    size_t inLen = strlen(in), outLen = strlen(out);
    struct dyString *dy = newDyString((int)(strlen(orig) + 2 * outLen));
    const char *s = orig;
    if (inLen > 0)
    {
        const char *e;
        while ((e = strstr(s, in)) != NULL)
        {
            dyStringAppendN(dy, s, (int)(e - s));
            dyStringAppend(dy, out);
            s = e + inLen;
        }
    }
    dyStringAppend(dy, s);
    return dy;
}

/* Shrinking cuts the text but keeps the capacity; growing pads with spaces, so "ab" resized to 4
   becomes "ab" and two blanks. */
void dyStringResize(struct dyString *ds, int newSize)
{
    if (newSize < 0)
        newSize = 0;
    int oldSize = ds->stringSize;
    if (newSize > oldSize)
    {
        if (newSize > ds->bufSize)
            dyStringExpandBuf(ds, (long long)oldSize + newSize);
        memset(ds->string + oldSize, ' ', newSize - oldSize);
    }
    ds->string[newSize] = 0;
    ds->stringSize = newSize;
}
