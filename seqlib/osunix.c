/* osunix.c - operating-system services: clocks and the stack dump. */
#include "common.h"
#include "osunix.h"

#include <stdarg.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long firstSecond = 0;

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

/* The child of the stack dump: runs the stack tool on the parent. It ends
 * with _exit so that it neither flushes the parent's buffers nor runs the
 * parent's exit handlers. */
static void runStackTool(pid_t parent)
{
    static const char tool[] = "pstack";
    char pidText[32];
    snprintf(pidText, sizeof(pidText), "%ld", (long)parent);
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    {
        fprintf(stderr, "dup2 failed\n");
        _exit(255);
    }
    char *argv[] = {(char *)tool, pidText, NULL};
    execvp(tool, argv);
    fprintf(stderr, "exec failed: %s\n", tool);
    _exit(255);
}

void vaDumpStack(const char *format, va_list args)
{
    static boolean inDumpStack = FALSE;
    if (inDumpStack)
        return;
    inDumpStack = TRUE;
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
