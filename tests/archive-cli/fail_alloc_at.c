/* Preloaded into zormuv by the out-of-memory tests (LD_PRELOAD): the
 * allocation numbered ZOR_FAIL_ALLOC_AT (counted from 1 over malloc, calloc
 * and realloc of the whole process) fails with ENOMEM; every other one is
 * served by the C library.  With ZOR_FAIL_ALLOC_COUNT set, the number of
 * allocations made is written to standard error at the end instead. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);

static long g_count;
static long g_at = -1;

static int Fails(void)
{
    if (g_at < 0) {
        const char* at = getenv("ZOR_FAIL_ALLOC_AT");
        g_at = at != NULL ? atol(at) : 0;
    }
    if (++g_count == g_at) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t size) { return Fails() ? NULL : __libc_malloc(size); }
void* calloc(size_t n, size_t size) { return Fails() ? NULL : __libc_calloc(n, size); }
void* realloc(void* p, size_t size) { return Fails() ? NULL : __libc_realloc(p, size); }

__attribute__((destructor)) static void Report(void)
{
    if (getenv("ZOR_FAIL_ALLOC_COUNT") != NULL) fprintf(stderr, "allocations=%ld\n", g_count);
}
