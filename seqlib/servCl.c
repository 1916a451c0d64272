/* servCl - the command-line variant: no web server around the program. */
#include "portimpl.h"

#include <stdlib.h>

/* Supplies the table used when SERVER_SOFTWARE is unset: scratch names are made in the current
   directory, and the CGI directory comes from LOMWEB, or is empty without it. */
static char *_cgiDir(void)
{
    char *dir = getenv("LOMWEB");
    return dir != NULL ? dir : "";
}

static char *_trashDir(void)
{
    return ".";
}

static double _speed(void)
{
    return 1.0;
}

static void _makeTempName(struct tempName *tn, const char *base, const char *suffix)
{
    trashTempName(tn, ".", base, suffix);
}

struct webServerSpecific wssCommandLine = {"commandLine", _makeTempName, _cgiDir, _speed,
                                           _trashDir};
