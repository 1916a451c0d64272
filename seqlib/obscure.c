/* obscure.c - less common helpers: number formatting and var=value
 * lines. */
#include "common.h"
#include "hash.h"
#include "localmem.h"
#include "obscure.h"

/* Formats integers in comma-separated groups of three digits, and parses var=value text into a
   hash. The parser cuts up a scratch copy of the line by writing zeros over its separators. Values
   are then copied into the hash's own pool, so the scratch copy can be freed while the hash lives
   on. */
void sprintLongWithCommas(char *s, long long l)
{
    /* The first group is unpadded and later ones are zero-padded: 1002003 prints as 1,002,003. */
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

struct hash *hashVarLine(const char *line, int lineIx)
{
    struct hash *hash = newHashExt(8, TRUE);
    char *dupe = cloneString(line);
    char *s = dupe;
    while (*(s = skipLeadingSpaces(s)) != 0)
    {
        char *var = s;
        if (!isalpha((unsigned char)*var))
            errAbort("line %d of custom input: variable needs to start with letter '%s'", lineIx,
                     var);
        char *eq = strchr(var, '=');
        char *space = skipToSpaces(var);
        /* In "a b=1" the space comes before the =, so a is reported as having no value. */
        if (eq == NULL || (space != NULL && space < eq))
        {
            if (space != NULL)
                *space = 0;
            errAbort("line %d of var %s in custom input: %s \n missing = in var/val pair", lineIx,
                     var, line);
        }
        *eq = 0;
        char *val = eq + 1;
        char quote = *val;
        if (quote == '"' || quote == '\'')
        {
            if (!parseQuotedString(val, val, &s))
                errAbort("line %d of input: missing closing %c", lineIx, quote);
        }
        else
        {
            s = skipToSpaces(val);
            /* Null means the value ends the line; s then rests on the terminator, which stops the
               loop. */
            if (s == NULL)
                s = val + strlen(val);
            else
                *s++ = 0;
        }
        hashAdd(hash, var, lmCloneString(hash->lm, val));
    }
    freeMem(dupe);
    return hash;
}
