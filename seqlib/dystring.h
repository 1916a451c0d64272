/* dystring.h - growable, always zero-terminated character buffers. */
#ifndef SEQLIB_DYSTRING_H
#define SEQLIB_DYSTRING_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares a growable text buffer that callers create, fill through the append and printf-style
   calls, and read back as an ordinary C string. The length is stored beside the text, so reading
   it through the macro costs no scan. Freeing and cannibalizing take the address of the caller's
   pointer, not the pointer itself. */
struct dyString
{
    struct dyString *next; /* for lists of strings */
    char *string;          /* the buffer, bufSize + 1 bytes */
    int bufSize;           /* usable characters */
    int stringSize;        /* characters in use */
};

struct dyString *newDyString(int initialBufSize);
#define dyStringNew newDyString
void freeDyString(struct dyString **pDs);
#define dyStringFree(a) freeDyString(a)
void freeDyStringList(struct dyString **pDs);
char *dyStringCannibalize(struct dyString **pDy);
void dyStringBumpBufSize(struct dyString *ds, int size);
void dyStringAppendN(struct dyString *ds, const char *string, int stringSize);
void dyStringAppend(struct dyString *ds, const char *string);
void dyStringAppendC(struct dyString *ds, char c);
void dyStringAppendMultiC(struct dyString *ds, char c, int n);
void dyStringAppendEscapeQuotes(struct dyString *dy, const char *string, char quot, char esc);
void dyStringQuoteString(struct dyString *dy, char quotChar, const char *text);
void dyStringPrintf(struct dyString *ds, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void dyStringVaPrintf(struct dyString *ds, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
struct dyString *dyStringSub(const char *orig, const char *in, const char *out);
void dyStringResize(struct dyString *ds, int newSize);

/* Zeroes the length and puts a terminator at the front in one assignment, keeping the buffer for
   reuse. ds is evaluated twice, so pass no expression with side effects. */
#define dyStringClear(ds) ((ds)->string[0] = (ds)->stringSize = 0)
#define dyStringLen(ds) ((ds)->stringSize)
#define dyStringContents(ds) ((ds)->string)

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_DYSTRING_H */
