/* Preloaded (LD_PRELOAD): closing one file for writing fails after the
 * descriptor was closed, as NFS and quotas report a delayed write error.
 *   ZOR_FAIL_CLOSE_PATH   the file's absolute path, as /proc/self/fd shows it
 *   ZOR_FAIL_CLOSE_ERRNO  the error number answered (default EIO)
 * Every close of a descriptor of that file opened for writing fails so,
 * through close() and through fclose(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../archive-cli/shim_args.h"

static int Fails(int fd)
{
    const char* path = getenv("ZOR_FAIL_CLOSE_PATH");
    if (path == NULL || fd < 0)
        return 0;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return 0;
    char target[4096];
    return ShimFdPath(fd, target, sizeof target) > 0 && strcmp(target, path) == 0;
}

static int Error(void)
{
    return (int)ShimEnvNumber("ZOR_FAIL_CLOSE_ERRNO", EIO);
}

int close(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int fails = Fails(fd);
    int rc = real(fd);
    if (rc == 0 && fails) {
        errno = Error();
        return -1;
    }
    return rc;
}

int fclose(FILE* stream)
{
    static int (*real)(FILE*);
    if (real == NULL)
        real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    int fails = Fails(fileno(stream));
    int rc = real(stream);
    if (rc == 0 && fails) {
        errno = Error();
        return EOF;
    }
    return rc;
}
