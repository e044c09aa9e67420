/* Preloaded into zormuv by the interrupt tests (LD_PRELOAD): sends the
 * process a signal at an exact moment of its work on the archive, so that
 * the tests do not depend on timing.
 *   ZOR_INTERRUPT_SIGNAL  the signal's number
 *   ZOR_INTERRUPT_INODE   the archive's inode number
 *   ZOR_INTERRUPT_AT      "read:N": as soon as a read of the archive through
 *                         stdio has reached offset N; "write:N": as soon
 *                         as a write to it through stdio has reached offset
 *                         N; "truncate": right after
 *                         the archive was cut to its new length
 * The signal is sent once, and one line on standard error says when. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int fired;

static int IsArchive(int fd)
{
    const char* ino = getenv("ZOR_INTERRUPT_INODE");
    struct stat st;
    return ino != NULL && fd >= 0 && fstat(fd, &st) == 0 &&
           (unsigned long long)st.st_ino == strtoull(ino, NULL, 10);
}

static void Fire(const char* when, long long at)
{
    const char* sig = getenv("ZOR_INTERRUPT_SIGNAL");
    if (fired || sig == NULL)
        return;
    fired = 1;
    char line[128];
    int n = snprintf(line, sizeof line, "interrupt_at: signal %s %s %lld\n", sig, when, at);
    if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0)
        return;
    kill(getpid(), atoi(sig));
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    static size_t (*real)(void*, size_t, size_t, FILE*);
    if (real == NULL)
        real = (size_t (*)(void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fread");
    size_t got = real(buffer, size, count, stream);
    const char* at = getenv("ZOR_INTERRUPT_AT");
    if (!fired && at != NULL && strncmp(at, "read:", 5) == 0 && IsArchive(fileno(stream))) {
        off_t pos = ftello(stream);
        if (pos >= strtoll(at + 5, NULL, 10))
            Fire("after reading the archive to", (long long)pos);
    }
    return got;
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream)
{
    static size_t (*real)(const void*, size_t, size_t, FILE*);
    if (real == NULL)
        real = (size_t (*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
    size_t put = real(buffer, size, count, stream);
    const char* at = getenv("ZOR_INTERRUPT_AT");
    if (!fired && at != NULL && strncmp(at, "write:", 6) == 0 && IsArchive(fileno(stream))) {
        off_t pos = ftello(stream);
        if (pos >= strtoll(at + 6, NULL, 10))
            Fire("after writing the archive to", (long long)pos);
    }
    return put;
}

static int Truncated(int fd, off_t length, int rc)
{
    const char* at = getenv("ZOR_INTERRUPT_AT");
    if (rc == 0 && !fired && at != NULL && strcmp(at, "truncate") == 0 && IsArchive(fd))
        Fire("after cutting the archive to", (long long)length);
    return rc;
}

int ftruncate(int fd, off_t length)
{
    static int (*real)(int, off_t);
    if (real == NULL)
        real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    return Truncated(fd, length, real(fd, length));
}

int ftruncate64(int fd, off64_t length)
{
    static int (*real)(int, off64_t);
    if (real == NULL)
        real = (int (*)(int, off64_t))dlsym(RTLD_NEXT, "ftruncate64");
    return Truncated(fd, length, real(fd, length));
}
