/* servplomb - the variant for the Linux web host named by its configured host name. */
#include "portimpl.h"

#include <string.h>

#include "common.h"

static char *_cgiDir(void)
{
    return "../cgi-bin/";
}

static char *_trashDir(void)
{
    return "/home/httpd/html/trash";
}

static double _speed(void)
{
    return 3.0;
}

static void _makeTempName(struct tempName *tn, const char *base, const char *suffix)
{
    trashTempName(tn, _trashDir(), base, suffix);
    /* The page sees the name below the document root's /trash. */
    safef(tn->forHtml, sizeof tn->forHtml, "/trash%s", tn->forCgi + strlen(_trashDir()));
}

struct webServerSpecific wssLinux = {"linux", _makeTempName, _cgiDir, _speed, _trashDir};
