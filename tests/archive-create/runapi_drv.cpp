// Calls the programmatic entry as a program embedding the library would:
//   runapi_drv <archive> [<target directory>]
// prints the collected output, then "CODE <exit code>". Several calls in one
// process, each under its own umask set by the embedding program:
//   runapi_drv -u <octal umask> <archive> <target> [-u <umask> <archive> <target>]...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "logman.h"
#include "rscpapi.h"

namespace {
void Call(const char* archive, const char* target)
{
    int code = RunApi(archive, target);
    const char* out = GetApiOutput();
    std::printf("%sCODE %d\n", out != nullptr ? out : "", code);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: runapi_drv archive [target]\n"
                             "       runapi_drv -u umask archive target ...\n");
        return 2;
    }
    rscpi_init(-1);
    if (std::strcmp(argv[1], "-u") != 0) {
        Call(argv[1], argc > 2 ? argv[2] : nullptr);
        return 0;
    }
    for (int i = 1; i < argc; i += 4) {
        if (i + 3 >= argc || std::strcmp(argv[i], "-u") != 0) {
            std::fprintf(stderr, "runapi_drv: expected -u umask archive target\n");
            return 2;
        }
        umask(static_cast<mode_t>(std::strtoul(argv[i + 1], nullptr, 8)));
        Call(argv[i + 2], argv[i + 3]);
    }
    return 0;
}
