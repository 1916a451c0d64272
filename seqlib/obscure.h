/* obscure.h - less common helpers: number formatting and var=value
 * lines. */
#ifndef SEQLIB_OBSCURE_H
#define SEQLIB_OBSCURE_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

struct hash;

void sprintLongWithCommas(char *s, long long l);
void printLongWithCommas(FILE *f, long long l);

/* Parses white-space separated var=value assignments (a value may be
 * quoted) into a new pooled hash of copies of the values. */
struct hash *hashVarLine(const char *line, int lineIx);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_OBSCURE_H */
