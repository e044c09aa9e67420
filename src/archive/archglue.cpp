// archglue.cpp - access to the application, options and log manager.
#include "archglue.h"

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
    // The console learns that fd is the archive before the line is written:
    // its one rule then keeps the line out of the archive.
    if (dynamic_cast<CConsoleLogMan*>(CApplication::Instance()->GetLogMan()) != nullptr)
        CConsoleLogMan::NoteArchiveFile(fd);
    ReportText(text);
}
