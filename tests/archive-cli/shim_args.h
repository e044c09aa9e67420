/* What the preloaded failure shims of the archive tests (fail_call_at,
 * fail_close) share: their settings read from the environment, and the
 * path a descriptor is open on, by which they choose the file to fail. */
#ifndef ZOR_TESTS_SHIM_ARGS_H
#define ZOR_TESTS_SHIM_ARGS_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

/* The number in the environment variable name; fallback when it is not
 * set or empty. */
static inline long ShimEnvNumber(const char* name, long fallback)
{
    const char* v = getenv(name);
    return v != NULL && *v != '\0' ? atol(v) : fallback;
}

/* The path fd is open on, as /proc/self/fd shows it, into path (of size
 * bytes, terminated); its length, 0 when it can not be told. */
static inline size_t ShimFdPath(int fd, char* path, size_t size)
{
    char link[64];
    if (fd < 0 || size < 2)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, size - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return (size_t)n;
}

#endif
