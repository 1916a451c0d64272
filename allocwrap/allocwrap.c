#include "allocwrap.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

/* Reports the failed allocation and ends the process. The error text is
 * taken before anything is printed, so printing cannot change errno first. */
static void allocation_failed(size_t size, const char *file, unsigned int line, const char *func)
{
    const char *reason = strerror(errno);
    fprintf(stderr, "[%s] Failed to allocate %zd bytes at %s line %u: %s\n", func, (ssize_t)size,
            file, line, reason);
    exit(1);
}

void *wrap_calloc(size_t nmemb, size_t size, const char *file, unsigned int line, const char *func)
{
    void *p = calloc(nmemb, size);
    if (p == NULL)
        /* The reported size is the plain product: calloc itself refuses a
         * product that overflows, and the message only names the request. */
        allocation_failed((size_t)((unsigned long long)nmemb * size), file, line, func);
    return p;
}

void *wrap_malloc(size_t size, const char *file, unsigned int line, const char *func)
{
    void *p = malloc(size);
    if (p == NULL)
        allocation_failed(size, file, line, func);
    return p;
}

void *wrap_realloc(void *block, size_t size, const char *file, unsigned int line, const char *func)
{
    /* realloc(block, 0) may free and return NULL, or return a new small
     * block, depending on the C library; make it always mean "free". */
    if (size == 0)
    {
        free(block);
        return NULL;
    }
    void *p = realloc(block, size);
    if (p == NULL)
        allocation_failed(size, file, line, func);
    return p;
}

char *wrap_strdup(const char *s, const char *file, unsigned int line, const char *func)
{
    char *p = strdup(s);
    if (p == NULL)
        allocation_failed(strlen(s), file, line, func);
    return p;
}
