// Profile files into the parameter store: the instance and DEFAULT.PFL
// readers and the expansion of references over what they read.
#include <fcntl.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "zorparam.h"
#include "zorparamint.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store reports every malformed line on standard error; the target
    // runs with -close_fd_mask=2 (fuzz/flags/fuzz_param), which keeps the
    // fuzzer's and the sanitizers' own reports.
    zorparamQuiet();
    // The instance profile is read through the multibyte conversion: a UTF-8
    // locale gives it characters of several bytes as well as rejected ones.
    setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("profile", 0);
    static char path[64];
    if (fd < 0) return 0;
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (size == 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) return 0;
    zorparamIReadProfileRound(path, data[0] & 1);
    // Every record must still be there and answer, also as a size (no
    // overflow, never a negative size).
    for (int i = 0, n = zorparamGetCount(); i < n; i++) {
        ZorParamRec* r = zorparamGetRecByIndex(i);
        if (r == nullptr || r->name == nullptr) __builtin_trap();
        long long bytes = 0;
        if (zorparamGetSize(r->name, &bytes) == 0 && bytes < 0) __builtin_trap();
    }
    return 0;
}
