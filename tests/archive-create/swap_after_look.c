/* Preloaded into zormuv by the walk tests (LD_PRELOAD): right after the
 * ZOR_SWAP_AT-th look (stat, lstat or fstatat; 1 when not set) at a name
 * whose last component is ZOR_SWAP_NAME, the object there is put out of the
 * way (renamed to ZOR_SWAP_AWAY, when set) and ZOR_SWAP_FROM is renamed to
 * ZOR_SWAP_TO: the walk has recorded one object and meets another. The
 * paths are absolute; the swap happens once per process. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int g_swapped;
static long g_looks;

static void* Next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

static void SwapAfter(const char* path)
{
    const char* name = getenv("ZOR_SWAP_NAME");
    const char* from = getenv("ZOR_SWAP_FROM");
    const char* to = getenv("ZOR_SWAP_TO");
    if (g_swapped || path == NULL || name == NULL || from == NULL || to == NULL)
        return;
    const char* slash = strrchr(path, '/');
    const char* last = slash != NULL ? slash + 1 : path;
    if (strcmp(last, name) != 0)
        return;
    const char* at = getenv("ZOR_SWAP_AT");
    if (++g_looks < (at != NULL && *at != '\0' ? atol(at) : 1))
        return;
    g_swapped = 1;
    const char* away = getenv("ZOR_SWAP_AWAY");
    if (away != NULL && *away != '\0')
        rename(to, away);
    rename(from, to);
}

#define SWAP_STAT(function, type)                                             \
    int function(const char* path, type* st)                                   \
    {                                                                          \
        int (*real)(const char*, type*) = (int (*)(const char*, type*))Next(#function); \
        int rc = real(path, st);                                               \
        SwapAfter(path);                                                       \
        return rc;                                                             \
    }

#define SWAP_FSTATAT(function, type)                                           \
    int function(int dir, const char* path, type* st, int flags)               \
    {                                                                          \
        int (*real)(int, const char*, type*, int) =                            \
            (int (*)(int, const char*, type*, int))Next(#function);            \
        int rc = real(dir, path, st, flags);                                   \
        SwapAfter(path);                                                       \
        return rc;                                                             \
    }

SWAP_STAT(stat, struct stat)
SWAP_STAT(stat64, struct stat64)
SWAP_STAT(lstat, struct stat)
SWAP_STAT(lstat64, struct stat64)
SWAP_FSTATAT(fstatat, struct stat)
SWAP_FSTATAT(fstatat64, struct stat64)
