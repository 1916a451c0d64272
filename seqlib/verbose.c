/* verbose.c - leveled progress messages, a timer line and progress dots.
 * The state is process-wide and unlocked. */
#include "common.h"
#include "osunix.h"
#include "verbose.h"

#include <unistd.h>

/* Filters messages by level and writes them to one log stream, flushing after each so that
   progress shows at once. verbose and verboseTime both go through verboseVa, which asks
   verboseLogFile for the stream. The decision whether to show dots is made once and kept until the
   level changes. */
static int logVerbosity = 1;
static FILE *logFile = NULL;
static boolean dotsEnabled = FALSE;
static boolean checkedDotsEnabled = FALSE;
static long lastTime = 0;

FILE *verboseLogFile(void)
{
    /* stderr is not a constant initializer in standard C, so the default is filled in on first
       use. */
    if (logFile == NULL)
        logFile = stderr;
    return logFile;
}

void verboseVa(int verbosity, const char *format, va_list args)
{
    if (verbosity <= logVerbosity)
    {
        FILE *f = verboseLogFile();
        vfprintf(f, format, args);
        fflush(f);
    }
}

void verbose(int verbosity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    verboseVa(verbosity, format, args);
    va_end(args);
}

/* A null label only restarts the timer, so call it that way before the first timed step. The timer
   restarts even when the level suppresses the message. */
void verboseTime(int verbosity, const char *label, ...)
{
    long now = clock1000();
    if (label != NULL)
    {
        va_list args;
        va_start(args, label);
        verboseVa(verbosity, label, args);
        va_end(args);
        verbose(verbosity, ": %ld millis\n", now - lastTime);
    }
    lastTime = now;
}

int verboseDotsEnabled(void)
{
    if (!checkedDotsEnabled)
    {
        dotsEnabled = logVerbosity > 0 && isatty(fileno(verboseLogFile()));
        if (dotsEnabled)
        {
            const char *emacs = getenv("emacs");
            const char *term = getenv("TERM");
            if (emacs != NULL && emacs[0] == 't')
                dotsEnabled = FALSE;
            else if (term != NULL && strcmp(term, "dumb") == 0)
                dotsEnabled = FALSE;
        }
        checkedDotsEnabled = TRUE;
    }
    return dotsEnabled;
}

void verboseDot(void)
{
    if (verboseDotsEnabled())
        verbose(1, ".");
}

void verboseSetLevel(int verbosity)
{
    logVerbosity = verbosity;
    /* The dot decision depends on the level, so the next request makes it afresh. */
    checkedDotsEnabled = FALSE;
}

int verboseLevel(void)
{
    return logVerbosity;
}

void verboseSetLogFile(const char *name)
{
    if (strcmp(name, "stdout") == 0)
        logFile = stdout;
    else if (strcmp(name, "stderr") == 0)
        logFile = stderr;
    else
        logFile = mustOpen(name, "w");
}
