/* obscure.c - less common helpers: number formatting. */
#include "common.h"
#include "obscure.h"

void sprintLongWithCommas(char *s, long long l)
{
    if (l >= 1000000000LL)
        sprintf(s, "%lld,%03lld,%03lld,%03lld", l / 1000000000LL, (l / 1000000) % 1000,
                (l / 1000) % 1000, l % 1000);
    else if (l >= 1000000)
        sprintf(s, "%lld,%03lld,%03lld", l / 1000000, (l / 1000) % 1000, l % 1000);
    else if (l >= 1000)
        sprintf(s, "%lld,%03lld", l / 1000, l % 1000);
    else
        sprintf(s, "%lld", l);
}

void printLongWithCommas(FILE *f, long long l)
{
    char ascii[32];
    sprintLongWithCommas(ascii, l);
    fprintf(f, "%s", ascii);
}
