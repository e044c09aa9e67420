// The application object: runs one command of the archive tool.
#include "application.h"

#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "except.h"
#include "filesys.h"
#include "logman.h"
#include "options.h"
#include "zormft.h"

unsigned char g_stopWriting = 0;
unsigned char g_firstInaccessible = 1;
unsigned char g_redirectedAtFirstUse = 0;

namespace {
CApplication* g_application = nullptr;
bool g_redirectCaptured = false;

// File that standard output is redirected to with -e.
constexpr char kRedirectFile[] = "zormuv_output";
// List of inaccessible objects with -e.
constexpr char kInaccessibleLog[] = "zormuv.log";
} // namespace

CApplication* CApplication::Instance()
{
    if (g_application == nullptr) {
        COptions* options = COptions::Instance();
        g_application = new CApplication(options);
    }
    return g_application;
}

CApplication::CApplication(COptions* options)
    : m_options(options), m_statistics(new CStatistics())
{
}

CApplication::~CApplication()
{
    ManifestCleanup();
    delete m_statistics;
    delete[] m_archiveName;
    delete m_logMan;
    delete m_options;
    if (g_application == this)
        g_application = nullptr;
}

void CApplication::Prepare()
{
    if (m_options->m_redirectOutput) {
        // Reopen standard output on the file ("w+": read and write, created
        // or truncated). The file is opened first so that a failure leaves
        // the old standard output in place for the message. Its name is the
        // tool's own choice: only this user's own regular file is used.
        int fd = OpenOwnFile(kRedirectFile, O_RDWR | O_CREAT | O_TRUNC);
        if (fd < 0) {
            std::string why = OwnFileRefusal(kRedirectFile, errno);
            m_logMan->WriteText("ZORMUV: could not redirect stdout to file zormuv_output");
            if (!why.empty())
                m_logMan->WriteText("ZORMUV: " + why);
        } else {
            std::fflush(stdout);
            const int out = ::fileno(stdout);
            // Started with standard output closed, the file itself gets its
            // descriptor: it is already in place and must stay open.
            if (fd != out) {
                if (::dup2(fd, out) < 0)
                    m_logMan->WriteText("ZORMUV: could not redirect stdout to file zormuv_output");
                else if (out == STDOUT_FILENO)
                    SetClosedStandardStreams(ClosedStandardStreams() & ~(1u << STDOUT_FILENO));
                ::close(fd);
            }
        }
    }
    m_options->ReadNameListFile();
    m_options->ReadNameMapFile();
}

void CApplication::Setup()
{
    CheckOptions();

    const char* archive = m_options->m_archive;
    const uint32_t cmd = m_options->m_commandCode;
    // Create, append, sign and verify-manifest work on this one name: a
    // longer value would silently name another file once cut to the buffer.
    const bool usesName = cmd == CMD_CREATE || cmd == CMD_APPEND || cmd == CMD_SIGN ||
                          cmd == CMD_VERIFY_MANIFEST;
    if (archive != nullptr && usesName && std::strlen(archive) >= ZORMUV_PATH_BUFSIZE) {
        // Like every name-too-long failure: code 100 with the system text,
        // which here is the one that says what went wrong.
        errno = ENAMETOOLONG;
        throw CExcept(std::string("ZORMUV: name too long ") + archive);
    }

    delete[] m_archiveName;   // a second run through RunApi
    m_archiveName = nullptr;
    m_archiveName = new char[ZORMUV_PATH_BUFSIZE]();
    const char* name = archive != nullptr ? archive : ZORMUV_DEFAULT_ARCHIVE;
    std::strncpy(m_archiveName, name, ZORMUV_PATH_BUFSIZE - 1);
}

// A line of the list of inaccessible objects; the list the user is sent to
// must not lose lines, so a failed write ends the run.
void CApplication::WriteInaccessibleLine(const std::string& text)
{
    if (!m_logMan->WriteToLogFile(m_inaccessibleLogRow, text))
        throw CWriteExcept(kInaccessibleLog);
}

unsigned char CApplication::LogInaccessibleFile(const std::string& name, const std::string& reason)
{
    if (!g_redirectCaptured) {
        g_redirectCaptured = true;
        g_redirectedAtFirstUse = m_options->m_redirectOutput;
    }
    m_inaccessibleSeen = 1;
    ++m_inaccessibleCount;
    if (g_firstInaccessible && g_redirectedAtFirstUse) {
        m_inaccessibleLogRow = m_logMan->OpenLogFile(kInaccessibleLog);
        if (m_inaccessibleLogRow < 0)
            ThrowOwnFileOpenExcept(kInaccessibleLog, errno);
        g_firstInaccessible = 0;
        WriteInaccessibleLine("# List of inaccessible files");
        WriteInaccessibleLine("# ==========================");
    }
    if (g_redirectedAtFirstUse) {
        WriteInaccessibleLine(name);
    } else {
        std::string text = "ZORMUV: file '" + name + "' is inaccessible";
        if (!reason.empty())
            text += " (" + reason + ")";
        m_logMan->WriteText(text);
    }
    unsigned char previous = g_stopWriting;
    if (!m_options->m_ignoreInaccessible)
        g_stopWriting = 1;
    return previous;
}

unsigned char CApplication::LogInaccessibleFile(const std::string& name)
{
    return LogInaccessibleFile(name, std::string());
}

bool CApplication::IsNameListed(const std::string& name) const
{
    return m_options->IsExcludedName(name);
}

void CApplication::NoteWrittenArchive(bool optionsComplete)
{
    // Only the console has standard streams that an archive could be.
    if (dynamic_cast<CConsoleLogMan*>(m_logMan) == nullptr)
        return;
    const uint32_t cmd = m_options->m_commandCode;
    if (cmd == CMD_CREATE || cmd == CMD_APPEND || cmd == CMD_SIGN) {
        const char* name = m_options->m_archive;
        CConsoleLogMan::NoteArchiveName(name != nullptr ? name : ZORMUV_DEFAULT_ARCHIVE);
    } else if (cmd == CMD_MERGE && optionsComplete) {
        // (the list is built once, from the whole -f value)
        const std::vector<std::string>& archives = m_options->GetArchiveList();
        if (archives.size() == 2)
            CConsoleLogMan::NoteArchiveName(archives[1]);
    }
}

namespace {
// Removes path only when it names a regular file: a device node, pipe,
// socket, directory or symbolic link of that name is never the tool's.
bool RemoveRegularFile(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return std::remove(path) == 0;
}
} // namespace

void CApplication::DeleteArchive(const std::string& startDirectory)
{
    if (m_archiveName == nullptr)
        return;
    // The create/append command knows what it changed: a created archive is
    // removed by its recorded path, an appended one cut back to its length.
    if (UndoArchiveWrite())
        return;
    if (m_archiveUnopened) {
        m_archiveUnopened = false;
        return;
    }
    if (RemoveRegularFile(m_archiveName))
        return;
    // The command may have changed directory (-C): try the name relative to
    // the directory the run started in. An absolute name means the same
    // file wherever we are; joining it to the start directory would name an
    // unrelated file, so nothing more is tried for it.
    std::string name(m_archiveName);
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return;
    std::string path;
    if (startDirectory.empty()) {
        path = name;
    } else {
        path = startDirectory;
        if (path.back() != '/')
            path += '/';
        path += name;
    }
    for (char& c : path)
        if (c == '\\')
            c = '/';
    RemoveRegularFile(path.c_str());
}

std::string& ToBackslashPath(std::string& path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}
