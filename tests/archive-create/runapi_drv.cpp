// Calls the programmatic entry as a program embedding the library would:
//   runapi_drv <archive> [<target directory>]
// prints the collected output, then "CODE <exit code>".
#include <cstdio>

#include "logman.h"
#include "rscpapi.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: runapi_drv archive [target]\n");
        return 2;
    }
    rscpi_init(-1);
    int code = RunApi(argv[1], argc > 2 ? argv[2] : nullptr);
    const char* out = GetApiOutput();
    std::printf("%sCODE %d\n", out != nullptr ? out : "", code);
    return 0;
}
