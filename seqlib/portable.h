/* portable - the web-server environment a program runs in: where CGI
 * programs and scratch (trash) files live, how temporary names are made and
 * how fast the machine is taken to be. One variant table is chosen from the
 * environment on first use and kept for the process. Also environment
 * updates and directory creation along a path. */
#ifndef SEQLIB_PORTABLE_H
#define SEQLIB_PORTABLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* A temporary file name as the program opens it and as a web page refers
     * to it. */
struct tempName
{
    char forCgi[128];
    char forHtml[128];
};

void setupWss(void);
void makeTempName(struct tempName *tn, const char *base, const char *suffix);
char *cgiDir(void);
char *trashDir(void);
double machineSpeed(void);

/* Name of the selected variant ("commandLine", "Microsoft-IIS", ...). */
const char *webServerName(void);

/* Sets name=value in the process environment. */
void envUpdate(const char *name, const char *value);

/* Creates trashDir()/prefix when it does not exist. */
void mkdirTrashDirectory(const char *prefix);

/* Creates every missing directory along path; stops at a component that
     * exists but is not a directory. The working directory is left alone. */
void makeDirsOnPath(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_PORTABLE_H */
