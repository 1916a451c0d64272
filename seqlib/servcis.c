/* servcis - the variant for any other web server. */
#include "portimpl.h"

/* Supplies the fallback table, with directories relative to the working directory; the page is
   given the same rTempName result that the program opens. */
static char *_cgiDir(void)
{
    return "../cgi-bin/";
}

static char *_trashDir(void)
{
    return "../trash";
}

static double _speed(void)
{
    return 3.0;
}

static void _makeTempName(struct tempName *tn, const char *base, const char *suffix)
{
    trashTempName(tn, _trashDir(), base, suffix);
}

struct webServerSpecific wssDefault = {"default", _makeTempName, _cgiDir, _speed, _trashDir};
