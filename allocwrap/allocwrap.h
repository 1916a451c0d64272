/* Allocation functions that never hand a null result back to the caller.
 *
 * Each function calls the C library allocator of the same name. On failure
 * it prints one line naming the caller's function, the requested size, the
 * caller's source file and line and the system's error text on standard
 * error, and ends the process with exit status 1. Callers pass their own
 * call site, usually through macros built on __FILE__, __LINE__ and
 * __func__. Memory returned belongs to the caller and is released with
 * free(). */
#ifndef ALLOCWRAP_H
#define ALLOCWRAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *wrap_calloc(size_t nmemb, size_t size, const char *file, unsigned int line, const char *func);
void *wrap_malloc(size_t size, const char *file, unsigned int line, const char *func);
/* A size of 0 frees the block and returns NULL; the process goes on. */
void *wrap_realloc(void *block, size_t size, const char *file, unsigned int line, const char *func);
char *wrap_strdup(const char *s, const char *file, unsigned int line, const char *func);

#ifdef __cplusplus
}
#endif

#endif
