/* osunix.c - operating-system services over POSIX: files and directories,
 * clocks, host and user names, temporary names, the terminal and the stack
 * dump. */
#include "common.h"
#include "fileio.h"
#include "osunix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <regex.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Wraps POSIX services, ending the process on many failures and reporting others, such as a
   missing file in fileSize, through the return value. Directory listings share one walker that
   passes each name to a callback, which filters it and adds it to a list that is sorted
   afterwards. Temporary names build on one another: rTempName calls semiUniqName, which calls
   getHost. Several functions return static buffers or keep static state without locks, so results
   can be overwritten by a later call. */
static long firstSecond = 0;

/* Counts milliseconds from the start of the second of the first call: a first call at 100.250 s
   gives 250, and one at 102.100 s gives 2100. It follows the wall clock, so setting the clock
   shifts the results. */
long clock1000(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    if (firstSecond == 0)
        firstSecond = tv.tv_sec;
    return (tv.tv_sec - firstSecond) * 1000 + tv.tv_usec / 1000;
}

long clock1(void)
{
    return (long)time(NULL);
}

/* ---- Files and directories ---- */

long long fileSize(const char *pathname)
{
    struct stat st;
    if (stat(pathname, &st) < 0)
        return -1;
    return (long long)st.st_size;
}

time_t fileModTime(const char *pathName)
{
    struct stat st;
    if (stat(pathName, &st) < 0)
        errAbort("stat failed in fileModTime: %s", pathName);
    return st.st_mtime;
}

int isPipe(int fd)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        errnoAbort("fstat failed");
    return S_ISFIFO(st.st_mode);
}

int makeDir(const char *dirName)
{
    if (mkdir(dirName, 0777) < 0)
    {
        /* mkdir also gives EEXIST when the name belongs to a plain file, so 0 does not prove that
           a directory is there. */
        if (errno == EEXIST)
            return 0;
        perror("");
        errAbort("Couldn't make directory %s", dirName);
    }
    return 1;
}

char *getCurrentDir(void)
{
    /* The next call overwrites this buffer, and a path that does not fit in 512 bytes with its
       terminator ends the process. */
    static char dir[512];
    if (getcwd(dir, sizeof dir) == NULL)
        errnoAbort("can't get current directory");
    return dir;
}

void setCurrentDir(const char *newDir)
{
    if (chdir(newDir) != 0)
        errnoAbort("can't to set current directory: %s", newDir);
}

int maybeSetCurrentDir(const char *newDir)
{
    return chdir(newDir) == 0;
}

/* Calls keep(name, data) for every entry of dir but "." and ".."; returns 0
 * when the directory cannot be opened. */
static int forEachDirEntry(const char *dir, void (*keep)(const char *name, void *data), void *data)
{
    DIR *d = opendir(dir);
    if (d == NULL)
        return 0;
    struct dirent *de;
    while ((de = readdir(d)) != NULL)
    {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        /* The next readdir may overwrite d_name, so keep must not hold on to the pointer. */
        keep(de->d_name, data);
    }
    closedir(d);
    return 1;
}

/* State passed through forEachDirEntry's data pointer. Each listing function sets its own filter
   and leaves the other null; with both null every name is kept. */
struct nameFilter
{
    const char *pattern; /* wildcard or null */
    regex_t *regEx;      /* compiled expression or null */
    struct slName *list;
};

static void keepMatchingName(const char *name, void *data)
{
    struct nameFilter *filter = data;
    if (filter->pattern != NULL && !wildMatch(filter->pattern, name))
        return;
    if (filter->regEx != NULL && regexec(filter->regEx, name, 0, NULL, 0) != 0)
        return;
    slNameAddHead(&filter->list, name);
}

/* Null stands both for a directory that cannot be opened and for one with no matching name;
   callers cannot tell them apart. */
struct slName *listDir(const char *dir, const char *pattern)
{
    struct nameFilter filter = {pattern, NULL, NULL};
    if (!forEachDirEntry(dir, keepMatchingName, &filter))
        return NULL;
    slNameSort(&filter.list);
    return filter.list;
}

struct slName *listDirRegEx(const char *dir, const char *regEx, int flags)
{
    regex_t re;
    /* REG_NOSUB fits the regexec call, which asks only whether a name matches and passes no room
       for positions. */
    int err = regcomp(&re, regEx, flags | REG_NOSUB);
    if (err != 0)
        errAbort("regcomp failed; err: %d", err);
    struct nameFilter filter = {NULL, &re, NULL};
    int opened = forEachDirEntry(dir, keepMatchingName, &filter);
    /* Freed before the test of opened, so both return paths release the expression. */
    regfree(&re);
    if (!opened)
        return NULL;
    slNameSort(&filter.list);
    return filter.list;
}

struct fileInfo *newFileInfo(const char *name, long long size, int isDir, int statErrno,
                             time_t lastAccess)
{
    size_t len = strlen(name);
    /* Record and name share one allocation, so a single freeMem releases both. */
    struct fileInfo *fi = needMem(sizeof *fi + len);
    fi->size = size;
    fi->isDir = (char)(isDir != 0);
    fi->statErrno = statErrno;
    fi->lastAccess = lastAccess;
    memcpy(fi->name, name, len + 1);
    return fi;
}

/* The sort passes pointers to list element pointers, hence the double indirection. Order is by
   byte value, so "B" sorts before "a". */
int cmpFileInfo(const void *va, const void *vb)
{
    const struct fileInfo *a = *(const struct fileInfo *const *)va;
    const struct fileInfo *b = *(const struct fileInfo *const *)vb;
    return strcmp(a->name, b->name);
}

struct fileInfoLister
{
    const char *dir;
    const char *pattern;
    int fullPath;
    int ignoreStatFailures;
    struct fileInfo *list;
};

static void keepFileInfo(const char *name, void *data)
{
    struct fileInfoLister *lister = data;
    if (lister->pattern != NULL && !wildMatch(lister->pattern, name))
        return;
    char path[512];
    /* The joined path is needed for stat even when the caller wants bare names. */
    safef(path, sizeof path, "%s/%s", lister->dir, name);
    struct stat st;
    int statErrno = 0;
    if (stat(path, &st) < 0)
    {
        if (!lister->ignoreStatFailures)
            errAbort("stat failed in listDirX");
        /* errno is saved before another call can change it. The zeroed st then gives the entry
           size 0, access time 0 and isDir 0, with statErrno telling it from a real empty file. */
        statErrno = errno;
        memset(&st, 0, sizeof st);
    }
    struct fileInfo *fi = newFileInfo(lister->fullPath ? path : name, (long long)st.st_size,
                                      S_ISDIR(st.st_mode), statErrno, st.st_atime);
    slAddHead(&lister->list, fi);
}

struct fileInfo *listDirXExt(const char *dir, const char *pattern, int fullPath,
                             int ignoreStatFailures)
{
    struct fileInfoLister lister = {dir, pattern, fullPath, ignoreStatFailures, NULL};
    if (!forEachDirEntry(dir, keepFileInfo, &lister))
        return NULL;
    slSort(&lister.list, cmpFileInfo);
    return lister.list;
}

struct fileInfo *listDirX(const char *dir, const char *pattern, int fullPath)
{
    return listDirXExt(dir, pattern, fullPath, 0);
}

/* ---- Time ---- */

void sleep1000(int milli)
{
    if (milli <= 0)
        return;
    struct timeval tv;
    tv.tv_sec = milli / 1000;
    /* tv_usec must stay below one million, so 2500 ms is split into 2 s and 500000 us. With no
       descriptors to watch, select just waits, though a signal can end it early. */
    tv.tv_usec = (milli % 1000) * 1000;
    select(0, NULL, NULL, NULL, &tv);
}

/* ---- Names ---- */

char *getHost(void)
{
    static char host[128];
    static int known = 0;
    if (known)
        return host;
    const char *name = getenv("HTTP_HOST");
    if (name == NULL)
        name = getenv("HOST");
    /* Declared outside the if because name may point into it until the copy below. */
    struct utsname un;
    if (name == NULL)
        name = uname(&un) < 0 ? "unknown" : un.nodename;
    strncpy(host, name, sizeof host - 1);
    /* strncpy writes no terminator when the name fills the space it is given. */
    host[sizeof host - 1] = 0;
    /* Only the part after the last dot goes: "a.b.org" is cached as "a.b". */
    char *lastDot = strrchr(host, '.');
    if (lastDot != NULL)
        *lastDot = 0;
    known = 1;
    return host;
}

char *mysqlHost(void)
{
    static char buf[128];
    const char *fileName = "mysqlHost";
    /* A file of this name in the current directory wins over the environment; with neither, the
       result is null. */
    if (fileExists(fileName))
        return firstWordInLine(firstWordInFile(fileName, buf, sizeof buf));
    return getenv("MYSQLHOST");
}

char *getUser(void)
{
    uid_t uid = geteuid();
    struct passwd *pw = getpwuid(uid);
    if (pw == NULL)
        errnoAbort("can't get user name for uid %d", (int)uid);
    /* The name lies in storage owned by getpwuid, which a later password lookup may overwrite. */
    return pw->pw_name;
}

char *semiUniqName(const char *base)
{
    static char buf[512];
    /* The host name may come from the environment: keep only characters that
     * are harmless in a file name, so it can never add a directory. */
    char host[128];
    /* Working on a copy leaves the name cached by getHost intact. */
    safef(host, sizeof host, "%s", getHost());
    char *dot = strchr(host, '.');
    if (dot != NULL)
        *dot = 0;
    for (char *s = host; *s != 0; ++s)
    {
        unsigned char c = (unsigned char)*s;
        if (!(isascii(c) && (isalnum(c) || c == '_' || c == '.')))
            *s = '_';
    }
    unsigned pid = (unsigned)getpid();
    /* The low 20 bits of the seconds repeat after 1048576 s, about 12 days. Two calls in one
       process within the same second give the same name for the same base. */
    unsigned now = (unsigned)time(NULL) & 0xFFFFF;
    safef(buf, sizeof buf, "%s_%s_%x_%x", base, host, pid, now);
    return buf;
}

char *rTempName(const char *dir, const char *base, const char *suffix)
{
    static char fileName[512];
    /* Create each candidate exclusively, so a name is never shared with a
     * file that appeared between the test and the use. */
    for (int i = 0;; ++i)
    {
        /* The counter separates names that semiUniqName makes alike within one second. */
        safef(fileName, sizeof fileName, "%s/%s%d%s", dir, semiUniqName(base), i, suffix);
        int fd = open(fileName, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
        {
            /* The empty file stays on disk to hold the name; removing it is left to the caller. */
            close(fd);
            return fileName;
        }
        /* Only a taken name is worth another try; an error such as a missing directory would
           repeat forever. */
        if (errno != EEXIST)
            errnoAbort("Couldn't create temporary file %s", fileName);
    }
}

/* ---- Processes and terminal ---- */

pid_t mustFork(void)
{
    pid_t pid = fork();
    if (pid < 0)
        errnoAbort("Unable to fork");
    return pid;
}

char rawKeyIn(void)
{
    struct termios attr;
    if (tcgetattr(STDIN_FILENO, &attr) != 0)
        errAbort("Couldn't do tcgetattr");
    tcflag_t oldLflag = attr.c_lflag;
    /* Without ICANON a key arrives before Enter is pressed, and without ECHO it is not shown. */
    attr.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    /* One byte minimum and no timer make read block until a key comes. */
    attr.c_cc[VMIN] = 1;
    attr.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &attr) != 0)
        errAbort("Couldn't do tcsetattr");
    char c;
    if (read(STDIN_FILENO, &c, 1) != 1)
        errnoAbort("I/O error");
    attr.c_lflag = oldLflag;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &attr) != 0)
        errAbort("Couldn't do tcsetattr2");
    return c;
}

void uglyfBreak(void)
{
    raise(SIGSEGV);
}

/* The child of the stack dump: runs the stack tool on the parent. It ends
 * with _exit so that it neither flushes the parent's buffers nor runs the
 * parent's exit handlers. */
static void runStackTool(pid_t parent)
{
    static const char tool[] = "pstack";
    char pidText[32];
    snprintf(pidText, sizeof(pidText), "%ld", (long)parent);
    /* Sends the tool's standard output to stderr, where the message above the dump went. */
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    {
        fprintf(stderr, "dup2 failed\n");
        _exit(255);
    }
    char *argv[] = {(char *)tool, pidText, NULL};
    execvp(tool, argv);
    /* Reached only when execvp fails, since on success the tool replaces this process. */
    fprintf(stderr, "exec failed: %s\n", tool);
    _exit(255);
}

void vaDumpStack(const char *format, va_list args)
{
    static boolean inDumpStack = FALSE;
    /* A dump requested while one is running is dropped, which prevents recursion. */
    if (inDumpStack)
        return;
    inDumpStack = TRUE;
    /* Output written earlier should appear ahead of the dump when both streams share a terminal. */
    fflush(stdout);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0)
        perror("can't fork pstack");
    else if (child == 0)
        runStackTool(parent);
    else
    {
        int status;
        /* Waiting keeps the parent alive and in this call while the tool inspects it, and reaps
           the child. A failed dup2 or exec arrives here as exit status 255 and is reported as a
           failure. */
        if (waitpid(child, &status, 0) < 0)
            perror("waitpid on pstack failed");
        else if (WIFSIGNALED(status))
            fprintf(stderr, "pstack signaled %d\n", WTERMSIG(status));
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            fprintf(stderr, "pstack failed\n");
    }
    inDumpStack = FALSE;
}

void dumpStack(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vaDumpStack(format, args);
    va_end(args);
}
