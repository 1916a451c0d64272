/* servmsII - the variant for Microsoft Internet Information Server. */
#include "portimpl.h"

/* Supplies the table for SERVER_SOFTWARE values starting with Microsoft-IIS; the CGI prefix is
   empty, and temporary names are numbered from the counter file, not by rTempName. */
static char *_cgiDir(void)
{
    return "";
}

static char *_trashDir(void)
{
    return "..\\trash";
}

static double _speed(void)
{
    return 2.5;
}

static void _makeTempName(struct tempName *tn, const char *base, const char *suffix)
{
    counterTempName(tn, _trashDir(), base, suffix);
}

struct webServerSpecific wssMicrosoftII = {"Microsoft-IIS", _makeTempName, _cgiDir, _speed,
                                           _trashDir};
