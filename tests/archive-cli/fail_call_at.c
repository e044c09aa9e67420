/* Preloaded into zormuv (LD_PRELOAD) by the tests of the writers' lock and
 * of the archive's open path; each failure is chosen by the environment:
 *
 *   ZOR_FAIL_LOCK_ERRNO=E   the open-file-description lock requests
 *                           (fcntl F_OFD_SETLK / F_OFD_SETLKW), and flock
 *                           calls, fail with errno E, as on a file system
 *                           that gives no locks;
 *   ZOR_FAIL_LOCK_TIMES=K   ... only the first K of them (default: all), so
 *                           that E=EINTR shows a retry;
 *   ZOR_FAIL_FSTAT_AT=N     the N-th fstat of the process (counted from 1)
 *                           fails with EIO;
 *   ZOR_FAIL_READ_SUFFIX=S  every read of a file whose path ends with S
 *   ZOR_FAIL_READ_ERRNO=E   fails with errno E (default EIO);
 *   ZOR_HIDE_LOCKS_OF=PID   reads of /proc/locks leave out the lines of the
 *                           process PID, as a reading of a list that
 *                           changed meanwhile may miss a line;
 *   ZOR_FAIL_KCMP=1         kcmp (through syscall()) fails with ENOSYS, as
 *                           in a kernel or sandbox without it;
 *   ZOR_FAST_SLEEP=K        nanosleep returns at once (after 1 ms), and K
 *                           times the time it was asked to sleep is added
 *                           to every later CLOCK_MONOTONIC reading: a wait
 *                           bounded in time ends in a few rounds.
 *
 * Every other call is served by the C library.  With ZOR_FAIL_CALL_COUNT
 * set, the number of lock requests and fstat calls seen is written to
 * standard error at the end. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "shim_args.h"

static long g_locks;
static long g_fstats;


/* Whether this lock request is one to fail; sets errno then. */
static int LockFails(int cmd)
{
    if (cmd != F_OFD_SETLK && cmd != F_OFD_SETLKW && cmd != -1)
        return 0;
    long err = ShimEnvNumber("ZOR_FAIL_LOCK_ERRNO", 0);
    long times = ShimEnvNumber("ZOR_FAIL_LOCK_TIMES", -1);
    ++g_locks;
    if (err == 0 || (times >= 0 && g_locks > times))
        return 0;
    errno = (int)err;
    return 1;
}

typedef int (*FcntlFn)(int, int, ...);

static int CallFcntl(const char* symbol, int fd, int cmd, void* arg)
{
    static FcntlFn real[2];
    int which = symbol[5] == '6';   /* "fcntl64" */
    if (real[which] == NULL)
        real[which] = (FcntlFn)dlsym(RTLD_NEXT, symbol);
    if (LockFails(cmd))
        return -1;
    return real[which](fd, cmd, arg);
}

/* Every fcntl command takes at most one argument, an int or a pointer: it
 * is passed on as a pointer-sized value. */
int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return CallFcntl("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return CallFcntl("fcntl64", fd, cmd, arg);
}

/* struct stat and struct stat64 are one layout on x86-64. */
int flock(int fd, int op)
{
    static int (*real)(int, int);
    if (real == NULL)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    if (LockFails(-1))
        return -1;
    return real(fd, op);
}

/* struct stat and struct stat64 are one layout on x86-64. */
typedef int (*FstatFn)(int, void*);

static int CallFstat(const char* symbol, int fd, void* st)
{
    static FstatFn real[2];
    int which = symbol[5] == '6';   /* "fstat64" */
    if (real[which] == NULL)
        real[which] = (FstatFn)dlsym(RTLD_NEXT, symbol);
    if (++g_fstats == ShimEnvNumber("ZOR_FAIL_FSTAT_AT", 0)) {
        errno = EIO;
        return -1;
    }
    return real[which](fd, st);
}

int fstat(int fd, struct stat* st) { return CallFstat("fstat", fd, st); }
int fstat64(int fd, struct stat64* st) { return CallFstat("fstat64", fd, st); }

__attribute__((destructor)) static void Report(void)
{
    if (getenv("ZOR_FAIL_CALL_COUNT") != NULL)
        fprintf(stderr, "locks=%ld fstats=%ld\n", g_locks, g_fstats);
}

/* Whether reads of fd are to fail (its path ends with ZOR_FAIL_READ_SUFFIX). */
static int ReadFails(int fd)
{
    const char* suffix = getenv("ZOR_FAIL_READ_SUFFIX");
    if (suffix == NULL || *suffix == '\0')
        return 0;
    char path[4096];
    size_t n = ShimFdPath(fd, path, sizeof path);
    size_t len = strlen(suffix);
    return n > 0 && n >= len && strcmp(path + n - len, suffix) == 0;
}

typedef ssize_t (*ReadFn)(int, void*, size_t);

/* Takes the lines of process pid out of the n bytes of /proc/locks in buf
 * (the system gives whole lines in each read): the bytes left. */
static size_t HideLocksOf(char* buf, size_t n, long pid)
{
    size_t out = 0;
    for (size_t at = 0; at < n;) {
        char* nl = memchr(buf + at, '\n', n - at);
        size_t len = nl != NULL ? (size_t)(nl - (buf + at)) + 1 : n - at;
        char line[256];
        long holder = 0;
        size_t take = len < sizeof line ? len : sizeof line - 1;
        memcpy(line, buf + at, take);
        line[take] = '\0';
        if (sscanf(line, "%*s %*s %*s %*s %ld", &holder) != 1 || holder != pid) {
            memmove(buf + out, buf + at, len);
            out += len;
        }
        at += len;
    }
    return out;
}

ssize_t read(int fd, void* buf, size_t count)
{
    static ReadFn real;
    if (real == NULL)
        real = (ReadFn)dlsym(RTLD_NEXT, "read");
    if (ReadFails(fd)) {
        errno = (int)ShimEnvNumber("ZOR_FAIL_READ_ERRNO", EIO);
        return -1;
    }
    long hide = ShimEnvNumber("ZOR_HIDE_LOCKS_OF", 0);
    char path[64];
    if (hide <= 0 || ShimFdPath(fd, path, sizeof path) == 0 || strcmp(path, "/proc/locks") != 0)
        return real(fd, buf, count);
    for (;;) {
        ssize_t n = real(fd, buf, count);
        if (n <= 0)
            return n;
        size_t left = HideLocksOf(buf, (size_t)n, hide);
        if (left > 0)
            return (ssize_t)left;
        /* Every line of this piece was hidden: the next piece, so that 0
         * still means the end. */
    }
}

/* The time the process was to sleep, with ZOR_FAST_SLEEP. */
static struct timespec g_slept;

int nanosleep(const struct timespec* req, struct timespec* rem)
{
    static int (*real)(const struct timespec*, struct timespec*);
    if (real == NULL)
        real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
    long factor = ShimEnvNumber("ZOR_FAST_SLEEP", 0);
    if (factor <= 0 || req == NULL)
        return real(req, rem);
    g_slept.tv_sec += req->tv_sec * factor + req->tv_nsec * factor / 1000000000L;
    g_slept.tv_nsec += req->tv_nsec * factor % 1000000000L;
    if (g_slept.tv_nsec >= 1000000000L) {
        g_slept.tv_sec += g_slept.tv_nsec / 1000000000L;
        g_slept.tv_nsec %= 1000000000L;
    }
    struct timespec moment = {0, 1000000};   /* 1 ms: the holder still gets its turn */
    return real(&moment, NULL);
}

int clock_gettime(clockid_t id, struct timespec* ts)
{
    static int (*real)(clockid_t, struct timespec*);
    if (real == NULL)
        real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    int rc = real(id, ts);
    if (rc == 0 && id == CLOCK_MONOTONIC) {
        ts->tv_sec += g_slept.tv_sec;
        ts->tv_nsec += g_slept.tv_nsec;
        if (ts->tv_nsec >= 1000000000L) {
            ts->tv_sec += 1;
            ts->tv_nsec -= 1000000000L;
        }
    }
    return rc;
}

/* Every system call number takes at most six arguments, passed on as
 * long values. */
long syscall(long number, ...)
{
    static long (*real)(long, ...);
    if (real == NULL)
        real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_kcmp && ShimEnvNumber("ZOR_FAIL_KCMP", 0) != 0) {
        errno = ENOSYS;
        return -1;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
