/* portimpl - the variant tables behind portable.h, one per web server. */
#ifndef SEQLIB_PORTIMPL_H
#define SEQLIB_PORTIMPL_H

#include "portable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct webServerSpecific
{
    const char *name;
    void (*makeTempName)(struct tempName *tn, const char *base, const char *suffix);
    char *(*cgiDir)(void);
    double (*speed)(void);
    char *(*trashDir)(void);
};

extern struct webServerSpecific wssCommandLine;  /* servCl.c */
extern struct webServerSpecific wssMicrosoftII;  /* servmsII.c */
extern struct webServerSpecific wssMicrosoftPWS; /* servpws.c */
extern struct webServerSpecific wssLinux;        /* servplomb.c */
extern struct webServerSpecific wssTavnik;       /* servtavnik.c */
extern struct webServerSpecific wssDefault;      /* servcis.c */

/* The configured short host name of the Linux web server and the domain of
 * the Tavnik site; a build may set others. */
#ifndef SEQLIB_LINUX_WEB_HOST
#define SEQLIB_LINUX_WEB_HOST "plomb"
#endif
#ifndef SEQLIB_TAVNIK_DOMAIN
#define SEQLIB_TAVNIK_DOMAIN ".tavnik.org"
#endif

/* The temporary names of the two Windows servers: base, the next value of
     * the counter file "tcounter" in the current directory, and suffix, in
     * the server's trash directory. */
void counterTempName(struct tempName *tn, const char *trash, const char *base, const char *suffix);

/* rTempName (dir, base, suffix) as both names. */
void trashTempName(struct tempName *tn, const char *dir, const char *base, const char *suffix);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_PORTIMPL_H */
