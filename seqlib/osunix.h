/* osunix.h - operating-system services: clocks and the stack dump. */
#ifndef SEQLIB_OSUNIX_H
#define SEQLIB_OSUNIX_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

long clock1000(void);
long clock1(void);
void dumpStack(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vaDumpStack(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_OSUNIX_H */
