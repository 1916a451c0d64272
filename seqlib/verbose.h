/* verbose.h - leveled progress messages, a timer line and progress dots,
 * written to a log file that defaults to standard error. */
#ifndef SEQLIB_VERBOSE_H
#define SEQLIB_VERBOSE_H

#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

void verbose(int verbosity, const char *format, ...) __attribute__((format(printf, 2, 3)));
void verboseVa(int verbosity, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
void verboseTime(int verbosity, const char *label, ...) __attribute__((format(printf, 2, 3)));
int verboseDotsEnabled(void);
void verboseDot(void);
void verboseSetLevel(int verbosity);
int verboseLevel(void);
void verboseSetLogFile(const char *name);
FILE *verboseLogFile(void);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_VERBOSE_H */
