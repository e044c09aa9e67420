/* Preloaded into zormuv: file systems that behave unlike the local ones.
 *   ZOR_SHIM_LOCK_ERRNO=N   every lock (flock, fcntl F_SETLK/F_OFD_SETLK and
 *                           their waiting forms) fails with errno N, as on a
 *                           file system that gives no locks; with EINTR
 *                           every other call fails, so that a retry gets it.
 *   ZOR_SHIM_VFAT_MODES=1   fchmod refuses (EPERM) a mode that drops any of
 *                           the bits 0755 every file reads on vfat.
 *   ZOR_SHIM_CLOSE_NAME=S   close of a regular file whose path ends in S
 *                           closes it and then answers ZOR_SHIM_CLOSE_ERRNO
 *                           (default EIO), as a delayed write error does.
 * Each case says on standard error that it struck, once per call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int env_int(const char* name, int fallback)
{
    const char* v = getenv(name);
    return v != NULL && *v != '\0' ? atoi(v) : fallback;
}

static int lock_refused(void)
{
    static unsigned long calls;
    int e = env_int("ZOR_SHIM_LOCK_ERRNO", 0);
    if (e == 0)
        return 0;
    if (e == EINTR && (calls++ & 1) != 0)
        return 0;
    errno = e;
    return 1;
}

static int is_lock_command(int cmd)
{
    return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW;
}

typedef int (*fcntl_fn)(int, int, ...);

static int forward_fcntl(const char* symbol, int fd, int cmd, void* arg)
{
    static fcntl_fn real_fcntl, real_fcntl64;
    fcntl_fn* slot = strcmp(symbol, "fcntl") == 0 ? &real_fcntl : &real_fcntl64;
    if (*slot == NULL)
        *slot = (fcntl_fn)dlsym(RTLD_NEXT, symbol);
    if (*slot == NULL)
        *slot = (fcntl_fn)dlsym(RTLD_NEXT, "fcntl");
    if (is_lock_command(cmd) && lock_refused())
        return -1;
    return (*slot)(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return forward_fcntl("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return forward_fcntl("fcntl64", fd, cmd, arg);
}

int flock(int fd, int op)
{
    static int (*real)(int, int);
    if (real == NULL)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    if ((op & (LOCK_SH | LOCK_EX)) != 0 && lock_refused())
        return -1;
    return real(fd, op);
}

int fchmod(int fd, mode_t mode)
{
    static int (*real)(int, mode_t);
    if (real == NULL)
        real = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
    if (env_int("ZOR_SHIM_VFAT_MODES", 0) && (mode & 0755) != 0755) {
        static const char text[] = "extract_fs_shim: fchmod refused\n";
        (void)!write(2, text, sizeof text - 1);
        errno = EPERM;
        return -1;
    }
    return real(fd, mode);
}

int close(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const char* tail = getenv("ZOR_SHIM_CLOSE_NAME");
    if (tail == NULL || *tail == '\0')
        return real(fd);
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    struct stat st;
    int hit = n > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (hit) {
        path[n] = '\0';
        size_t t = strlen(tail);
        hit = (size_t)n >= t && strcmp(path + n - t, tail) == 0;
    }
    int rc = real(fd);
    if (!hit || rc != 0)
        return rc;
    static const char text[] = "extract_fs_shim: close failed\n";
    (void)!write(2, text, sizeof text - 1);
    errno = env_int("ZOR_SHIM_CLOSE_ERRNO", EIO);
    return -1;
}
