/* servpws - the variant for Microsoft Personal Web Server. */
#include "portimpl.h"

/* Supplies the table for SERVER_SOFTWARE values starting with Microsoft-PWS; temporary names are
   numbered from the counter file and use a backslash path, unlike the CGI directory. */
static char *_cgiDir(void)
{
    return "../cgi-bin/";
}

static char *_trashDir(void)
{
    return "..\\trash";
}

static double _speed(void)
{
    return 1.25;
}

static void _makeTempName(struct tempName *tn, const char *base, const char *suffix)
{
    counterTempName(tn, _trashDir(), base, suffix);
}

struct webServerSpecific wssMicrosoftPWS = {"Microsoft-PWS", _makeTempName, _cgiDir, _speed,
                                            _trashDir};
