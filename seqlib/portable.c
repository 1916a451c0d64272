/* portable - chooses the web-server variant from the environment and
 * forwards to it. */
#include "portable.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "common.h"
#include "errabort.h"
#include "fileio.h"
#include "memalloc.h"
#include "osunix.h"
#include "portimpl.h"

/* Picks one variant table from SERVER_SOFTWARE and, when neither Microsoft prefix matches, from
   HTTP_HOST, then answers directory, speed and naming requests through its function pointers. The
   forwarding functions call setupWss first, so callers need no start-up step, and later changes to
   those variables have no effect. The variants in turn call counterTempName or trashTempName to
   build their names. The chosen pointer is shared by the whole process without a lock. */
static struct webServerSpecific *wss = NULL;

static int endsWithIgnoringCase(const char *s, const char *suffix)
{
    size_t len = strlen(s);
    size_t suffixLen = strlen(suffix);
    return len >= suffixLen && strcasecmp(s + len - suffixLen, suffix) == 0;
}

void setupWss(void)
{
    if (wss != NULL)
        return;
    const char *software = getenv("SERVER_SOFTWARE");
    if (software == NULL)
    {
        wss = &wssCommandLine;
        return;
    }
    /* Stands unless a test below matches, so wss is set on every path out of here. */
    wss = &wssDefault;
    if (startsWith("Microsoft-IIS", software))
        wss = &wssMicrosoftII;
    else if (startsWith("Microsoft-PWS", software))
        wss = &wssMicrosoftPWS;
    else
    {
        const char *host = getenv("HTTP_HOST");
        if (host != NULL)
        {
            if (strcasecmp(host, SEQLIB_LINUX_WEB_HOST) == 0)
                wss = &wssLinux;
            else if (endsWithIgnoringCase(host, SEQLIB_TAVNIK_DOMAIN))
                wss = &wssTavnik;
        }
    }
}

void makeTempName(struct tempName *tn, const char *base, const char *suffix)
{
    setupWss();
    wss->makeTempName(tn, base, suffix);
}

char *cgiDir(void)
{
    setupWss();
    return wss->cgiDir();
}

char *trashDir(void)
{
    setupWss();
    return wss->trashDir();
}

double machineSpeed(void)
{
    setupWss();
    return wss->speed();
}

const char *webServerName(void)
{
    setupWss();
    return wss->name;
}

void counterTempName(struct tempName *tn, const char *trash, const char *base, const char *suffix)
{
    /* With trash ..\trash, base x, count 12 and suffix .gif, both names become ..\trash\x12.gif. */
    long count = (long)incCounterFile("tcounter");
    safef(tn->forCgi, sizeof tn->forCgi, "%s\\%s%ld%s", trash, base, count, suffix);
    safecpy(tn->forHtml, sizeof tn->forHtml, tn->forCgi);
}

void trashTempName(struct tempName *tn, const char *dir, const char *base, const char *suffix)
{
    safecpy(tn->forCgi, sizeof tn->forCgi, rTempName(dir, base, suffix));
    safecpy(tn->forHtml, sizeof tn->forHtml, tn->forCgi);
}

void envUpdate(const char *name, const char *value)
{
    /* putenv keeps the string itself: it stays allocated. */
    size_t size = strlen(name) + strlen(value) + 2;
    /* The 2 extra bytes hold the equals sign and the ending NUL: A and b need 4. */
    char *setting = needMem(size);
    safef(setting, (int)size, "%s=%s", name, value);
    if (putenv(setting) != 0)
        errnoAbort("Couldn't set %s in the environment", name);
}

void mkdirTrashDirectory(const char *prefix)
{
    char dir[128];
    safef(dir, sizeof dir, "%s/%s", trashDir(), prefix);
    /* EEXIST is accepted so that repeated calls succeed. */
    if (mkdir(dir, 0777) != 0 && errno != EEXIST)
        errnoAbort("failed to create directory %s", dir);
}

static int isDirectory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void makeDirsOnPath(const char *path)
{
    /* Each prefix ending before a '/' (and the whole path) in turn; no
     * change of working directory, so threads and callers keep theirs. */
    char *copy = cloneString(path);
    size_t len = strlen(copy);
    for (size_t i = 1; i <= len; ++i)
    {
        if (copy[i] != '/' && copy[i] != 0)
            continue;
        /* In /a//b the second slash would only repeat the prefix /a. Starting at 1 keeps i - 1
           valid and passes over a leading slash. */
        if (copy[i - 1] == '/')
            continue;
        char saved = copy[i];
        copy[i] = 0;
        int stop = !isDirectory(copy) && !makeDir(copy);
        /* Restored before the break and before the next, longer prefix is read. */
        copy[i] = saved;
        if (stop)
            break;
    }
    freeMem(copy);
}
