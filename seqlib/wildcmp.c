/* wildcmp.c - case-insensitive wildcard matching: '*' matches any run of
 * characters (none included), '?' exactly one. A literal run after a star
 * is retried at later places when the rest of the pattern fails, as in a
 * shell glob. */
#include "common.h"

static boolean sameCharNoCase(char a, char b)
{
    return toupper((unsigned char)a) == toupper((unsigned char)b);
}

boolean wildMatch(const char *wildCard, const char *string)
{
    const char *w = wildCard, *s = string;
    const char *starW = NULL; /* pattern just after the last star */
    const char *starS = NULL; /* where that star's run currently ends */
    while (*s != 0)
    {
        if (*w == '*')
        {
            starW = ++w;
            starS = s;
        }
        else if (*w == '?' || (*w != 0 && sameCharNoCase(*w, *s)))
        {
            ++w;
            ++s;
        }
        else if (starW != NULL)
        {
            /* Let the star take one more character and try again. */
            w = starW;
            s = ++starS;
        }
        else
            return FALSE;
    }
    while (*w == '*')
        ++w;
    return *w == 0;
}
