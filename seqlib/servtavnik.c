/* servtavnik - the variant for the Tavnik site, selected by its domain. */
#include "portimpl.h"

static char *_cgiDir(void)
{
    return "/cgi-bin/";
}

static char *_trashDir(void)
{
    return "/trash";
}

static double _speed(void)
{
    return 3.0;
}

static void _makeTempName(struct tempName *tn, const char *base, const char *suffix)
{
    trashTempName(tn, _trashDir(), base, suffix);
}

struct webServerSpecific wssTavnik = {"default", _makeTempName, _cgiDir, _speed, _trashDir};
