/* obscure.h - less common helpers: number formatting. */
#ifndef SEQLIB_OBSCURE_H
#define SEQLIB_OBSCURE_H

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

void sprintLongWithCommas(char *s, long long l);
void printLongWithCommas(FILE *f, long long l);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_OBSCURE_H */
