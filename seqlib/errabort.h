/* errabort.h - fatal errors and warnings through stacks of handlers.
 *
 * A fatal error prints through the top warn handler, then calls the top
 * abort handler; if that returns, the process exits with status 255. The
 * bottom abort handler calls abort() instead when the environment variable
 * ERRASSERT or ERRABORT is set. */
#ifndef SEQLIB_ERRABORT_H
#define SEQLIB_ERRABORT_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*WarnHandler)(const char *format, va_list args);
typedef void (*AbortHandler)(void);

/* Room of the two handler stacks, the bottom handler included. */
#define SEQLIB_MAX_WARN_HANDLERS 20
#define SEQLIB_MAX_ABORT_HANDLERS 12

#ifdef __cplusplus
/* The C library's <err.h> and many C++ programs have a `warn` of their own;
 * C++ code sees seqlib's under the name seqlibWarn (the same symbol). */
void seqlibWarn(const char *format, ...) __asm__("warn") __attribute__((format(printf, 1, 2)));
#else
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
#endif
void vaWarn(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
void errnoWarn(const char *format, ...) __attribute__((format(printf, 1, 2)));

void errAbort(const char *format, ...) __attribute__((noreturn, format(printf, 1, 2)));
void vaErrAbort(const char *format, va_list args) __attribute__((noreturn, format(printf, 1, 0)));
void errnoAbort(const char *format, ...) __attribute__((noreturn, format(printf, 1, 2)));
void noWarnAbort(void) __attribute__((noreturn));

void defaultVaWarn(const char *format, va_list args);
void defaultAbort(void);
void debugAbort(void);
void warnAbortHandler(const char *format, va_list args);

void pushWarnHandler(WarnHandler handler);
void popWarnHandler(void);
void pushAbortHandler(AbortHandler handler);
void popAbortHandler(void);
void pushDebugAbort(void);
void pushWarnAbort(void);
void errAbortDebugnPushPopErr(void);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_ERRABORT_H */
