// Entry point of the archive tool.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

#include "application.h"
#include "except.h"
#include "filesys.h"
#include "logman.h"
#include "options.h"
#include "rscpapi.h"
#include "userinfo.h"
#include "zorparam.h"
#include "zorrel.h"

namespace {

// Descriptors 0, 1 and 2 are standard input, output and error whatever the
// caller left there. One that was closed gets /dev/null, as the standard
// tools do, before anything is opened: otherwise the first files this run
// opens (the archive, its lock, the folder of the undo record) would take
// those numbers, and messages meant for standard output or error would be
// written into them. Where /dev/null can not be opened, a descriptor of
// the root folder holds the place (reading and writing it fail at once).
// The names of those streams (/dev/stdout, /dev/fd/1, ...) still stand for
// the closed descriptor, not for the placeholder: the file-system layer is
// told which ones they are. Returns 0, or the errno of the descriptor that
// could not be held.
int HoldStandardDescriptors()
{
    unsigned closed = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed |= 1u << fd;
        SetClosedStandardStreams(closed);
        int held = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (held < 0)
            held = open("/", O_PATH | O_DIRECTORY);
        if (held < 0)
            return errno;
        // The lowest free number is taken: the ones below are open.
        if (held != fd) {
            int moved = dup2(held, fd);
            int e = errno;
            close(held);
            if (moved != fd)
                return e;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int standardDescriptorError = HoldStandardDescriptors();

    // A file that outgrows the size limit, or an archive written into a
    // pipe whose reader has gone, is a write error like a full disk:
    // reported and undone, not a silent end of the process. (A closed
    // standard output is the log manager's to judge.)
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    // The parameter store is read deep down (time stamps of error records,
    // the SSL layer's settings): before any read it gets the program name and
    // the tool's system name, and a command-line tool has no instance profile
    // to miss. The tool's own arguments are no store parameters, so none is
    // handed on.
    static const ZorParamPair kStorePairs[] = {{"ZORSYSTEMNAME", "MUV"}, {nullptr, nullptr}};
    zorparamQuiet();
    zorparamSetPairs(kStorePairs, 0);
    zorargv(1, argv);

    // Built in advance: reporting a lack of memory must not need memory.
    static const char kNoMemory[] = "ZORMUV: can not allocate new memory";
    auto noMemoryAtStart = [] {
        // Nothing is open yet and no log manager may exist: say it with
        // the text alone and end as a lack of memory later in the run does.
        std::fputs(kNoMemory, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return 2;
    };
    // The code pages start here; when their start failed for lack of
    // memory, no name could be converted later on.
    const unsigned long noMemoryBefore = rscpNoMemoryCount();
    if (rscpi_init(-1) != 0 && rscpNoMemoryCount() != noMemoryBefore)
        return noMemoryAtStart();

    CApplication* app = nullptr;
    std::string* noMemory = nullptr;
    try {
        app = CApplication::Instance();
        app->SetLogMan(new CConsoleLogMan());
        noMemory = new std::string(kNoMemory);
    } catch (...) {   // only a lack of memory can arise here
        return noMemoryAtStart();
    }

    // Start-up looks for optional files (the code-page list, profiles) and
    // leaves the errno of the last miss behind: it belongs to no failure
    // that a message may report.
    errno = 0;

    RunUnderHandlers(app, *noMemory, [&] {
        if (standardDescriptorError != 0) {
            // Nothing may be written while a file could take the place
            // of a standard stream.
            errno = standardDescriptorError;
            throw COpenExcept("/dev/null");
        }
        if (argc <= 1) {
            CUsage usage;
            app->GetLogMan()->WriteInfo(usage);
            zorrelCheckArgs(argc, argv, ZORREL_EXE_ZORMUV);
        } else if (argc == 2) {
            zorrelPrintExit(1, ZORREL_EXE_ZORMUV);
        } else {
            COptions* options = app->GetOptions();
            options->m_argv = argv;
            options->m_argc = argc;
            // A run that fails before its archive is known (an option
            // refused after -f, a list file that can not be read) says why
            // away from that archive too; without memory for that, where
            // its lines always went.
            bool parsed = false;
            try {
                options->Parse(argc, argv);
                parsed = true;
                app->Run();
            } catch (...) {
                try {
                    app->NoteWrittenArchive(parsed);
                } catch (...) {
                }
                throw;
            }
        }
    });

    int exitCode = app->GetExitCode();
    delete app;
    delete noMemory;
    return exitCode;
}
