// archglue.cpp - access to the application, options and log manager.
#include "archglue.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "application.h"
#include "logman.h"
#include "options.h"

CApplication* App()
{
    return CApplication::Instance();
}

COptions* Opts()
{
    return CApplication::Instance()->GetOptions();
}

bool ArchiveNameIsDefault()
{
    return Opts()->m_archive == nullptr;
}

void ReportText(const std::string& text)
{
    CLogMan* log = CApplication::Instance()->GetLogMan();
    if (log != nullptr)
        log->WriteText(text);
}

void ReportTextBeside(int fd, const std::string& text)
{
    auto isFile = [fd](int stream) {
        struct stat file;
        struct stat other;
        return fstat(fd, &file) == 0 && fstat(stream, &other) == 0 && file.st_dev == other.st_dev &&
               file.st_ino == other.st_ino;
    };
    if (dynamic_cast<CConsoleLogMan*>(CApplication::Instance()->GetLogMan()) == nullptr ||
        !isFile(STDOUT_FILENO)) {
        ReportText(text);
        return;
    }
    if (isFile(STDERR_FILENO))
        return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
