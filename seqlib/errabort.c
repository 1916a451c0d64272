/* errabort.c - fatal errors and warnings through stacks of handlers.
 *
 * The stacks hold function addresses only and are plain process-wide
 * variables without locks: threads that warn or abort do not push or pop. */
#include "common.h"
#include "errabort.h"
#include "osunix.h"

#include <errno.h>

/* The C library's assertion failure; declared here because <assert.h>
 * hides it when assertions are compiled out. */
extern void __assert_fail(const char *assertion, const char *file, unsigned int line,
                          const char *function) __attribute__((noreturn));

static WarnHandler warnArray[SEQLIB_MAX_WARN_HANDLERS] = {defaultVaWarn};
static int warnIx = 0;
static AbortHandler abortArray[SEQLIB_MAX_ABORT_HANDLERS] = {defaultAbort};
static int abortIx = 0;
static boolean debugPushPopErr = FALSE;

void defaultVaWarn(const char *format, va_list args)
{
    if (format == NULL)
        return;
    fflush(stdout);
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
}

void vaWarn(const char *format, va_list args)
{
    warnArray[warnIx](format, args);
}

void warn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vaWarn(format, args);
    va_end(args);
}

/* The length of the longest prefix of format that does not end inside a
 * conversion, so that cutting a long format never leaves half a "%lld". */
static size_t completeFormatLength(const char *format, size_t len)
{
    size_t i = 0;
    while (i < len)
    {
        if (format[i] != '%')
        {
            i++;
            continue;
        }
        size_t j = i + 1;
        while (j < len && strchr("diouxXeEfFgGaAcspnm%", format[j]) == NULL)
            j++;
        if (j >= len)
            return i;
        i = j + 1;
    }
    return len;
}

/* Builds "system message\ncaller's format" into buf (cut at its size). */
static const char *errnoFormat(char *buf, size_t bufSize, const char *format, int err)
{
    int full = snprintf(buf, bufSize, "%s\n%s", strerror(err), format ? format : "");
    if (full >= (int)bufSize)
        buf[completeFormatLength(buf, bufSize - 1)] = 0;
    return buf;
}

void errnoWarn(const char *format, ...)
{
    char fbuf[512];
    va_list args;
    va_start(args, format);
    vaWarn(errnoFormat(fbuf, sizeof(fbuf), format, errno), args);
    va_end(args);
}

void noWarnAbort(void)
{
    abortArray[abortIx]();
    exit(-1);
}

void vaErrAbort(const char *format, va_list args)
{
    vaWarn(format, args);
    noWarnAbort();
}

void errAbort(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vaErrAbort(format, args);
    va_end(args);
}

void errnoAbort(const char *format, ...)
{
    char fbuf[512];
    va_list args;
    va_start(args, format);
    vaWarn(errnoFormat(fbuf, sizeof(fbuf), format, errno), args);
    va_end(args);
    noWarnAbort();
}

void defaultAbort(void)
{
    if (getenv("ERRASSERT") != NULL || getenv("ERRABORT") != NULL)
        abort();
    exit(-1);
}

void debugAbort(void)
{
    fflush(stdout);
    /* Fails even where assertions are compiled out. */
    __assert_fail("0", "errabort.c", __LINE__, "debugAbort");
}

void warnAbortHandler(const char *format, va_list args)
{
    defaultVaWarn(format, args);
    noWarnAbort();
}

/* Reports a push or pop that would leave the stacks' bounds. */
static void stackError(const char *dumpLabel, const char *format, int limit)
{
    if (debugPushPopErr)
        dumpStack("%s", dumpLabel);
    errAbort(format, limit);
}

void pushWarnHandler(WarnHandler handler)
{
    if (warnIx >= SEQLIB_MAX_WARN_HANDLERS - 1)
        stackError("pushWarnHandler overflow", "Too many pushWarnHandlers, can only handle %d\n",
                   SEQLIB_MAX_WARN_HANDLERS - 1);
    warnArray[++warnIx] = handler;
}

void popWarnHandler(void)
{
    if (warnIx <= 0)
        stackError("popWarnHandler underflow", "Too many popWarnHandlers\n", 0);
    --warnIx;
}

void pushAbortHandler(AbortHandler handler)
{
    if (abortIx >= SEQLIB_MAX_ABORT_HANDLERS - 1)
        stackError("pushAbortHandler overflow", "Too many pushAbortHandlers, can only handle %d\n",
                   SEQLIB_MAX_ABORT_HANDLERS - 1);
    abortArray[++abortIx] = handler;
}

void popAbortHandler(void)
{
    if (abortIx <= 0)
        stackError("popAbortHandler underflow", "Too many popAbortHandlers\n", 0);
    --abortIx;
}

void pushDebugAbort(void)
{
    pushAbortHandler(debugAbort);
}

void pushWarnAbort(void)
{
    pushWarnHandler(warnAbortHandler);
}

void errAbortDebugnPushPopErr(void)
{
    debugPushPopErr = TRUE;
}
