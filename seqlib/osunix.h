/* osunix - operating-system services: file sizes and times, directory
 * listings, clocks, host and user names, temporary names, raw terminal
 * input and a stack dump for fatal diagnostics.
 *
 * Static buffers and caches here are process-wide and unlocked. */
#ifndef SEQLIB_OSUNIX_H
#define SEQLIB_OSUNIX_H

#include <stdarg.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct slName;

/* One directory entry. */
struct fileInfo
{
    struct fileInfo *next;
    long long size;    /* file size in bytes */
    char isDir;        /* nonzero for a directory */
    int statErrno;     /* error number of a failed stat, 0 otherwise */
    time_t lastAccess; /* access time, seconds */
    char name[1];      /* the characters follow in the same allocation */
};

/* Files and directories. */
long long fileSize(const char *pathname);
time_t fileModTime(const char *pathName);
int isPipe(int fd);
int makeDir(const char *dirName);
char *getCurrentDir(void);
void setCurrentDir(const char *newDir);
int maybeSetCurrentDir(const char *newDir);
struct slName *listDir(const char *dir, const char *pattern);
struct slName *listDirRegEx(const char *dir, const char *regEx, int flags);
struct fileInfo *listDirX(const char *dir, const char *pattern, int fullPath);
struct fileInfo *listDirXExt(const char *dir, const char *pattern, int fullPath,
                             int ignoreStatFailures);
struct fileInfo *newFileInfo(const char *name, long long size, int isDir, int statErrno,
                             time_t lastAccess);
int cmpFileInfo(const void *va, const void *vb);

/* Time. */
long clock1000(void);
long clock1(void);
void sleep1000(int milli);

/* Names. */
char *getHost(void);
char *mysqlHost(void);
char *getUser(void);
char *semiUniqName(const char *base);
char *rTempName(const char *dir, const char *base, const char *suffix);

/* Processes and terminal. */
pid_t mustFork(void);
char rawKeyIn(void);
void uglyfBreak(void);
void dumpStack(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void vaDumpStack(const char *format, va_list args)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 0)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* SEQLIB_OSUNIX_H */
