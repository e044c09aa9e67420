// Log managers: console output, collected output and the log-file table.
#include "logman.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesys.h"
#include "runguard.h"
#include "userinfo.h"

CLogMan::~CLogMan()
{
    for (int32_t i = 0; i < m_rowCount; ++i)
        if (m_rows[i].fd >= 0)
            close(m_rows[i].fd);
}

int32_t CLogMan::OpenLogFile(const std::string& fileName)
{
    // The log files have names the tool chose ("zormuv.log", "files.log"),
    // in whatever folder the run is in: only this user's own regular file
    // of that name is emptied and written.
    int fd = OpenOwnFile(fileName, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return -1;
    m_rows.push_back(Row{fd, fileName});
    return m_rowCount++;
}

bool CLogMan::WriteToLogFile(int32_t index, const std::string& text)
{
    if (index < 0 || index >= m_rowCount || m_rows[index].fd < 0) {
        errno = EBADF;
        return false;
    }
    // One write per line, unbuffered: a failure (a full file system) is
    // known at once, with its error number.
    std::string line = text + '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(m_rows[index].fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool CLogMan::RemoveLogFile(int32_t index)
{
    if (index < 0 || index >= m_rowCount)
        return false;
    if (m_rows[index].fd >= 0) {
        close(m_rows[index].fd);
        m_rows[index].fd = -1;
    }
    return std::remove(m_rows[index].name.c_str()) == 0;
}

void CLogMan::WriteInfoAsText(const CUserInfo& info)
{
    std::string* text = info.GetText();
    try {
        WriteText(*text);
    } catch (...) {
        delete text;
        throw;
    }
    delete text;
}

namespace {

// The standard streams found to be the archive the run writes (bit 1 << fd).
// Only ever grows: once the archive was standard output, no later line of
// the run (the statistics, an error after the undo) goes there.
unsigned g_streamsInArchive = 0;

void NoteArchiveStatus(const struct stat& archive)
{
    const unsigned closed = ClosedStandardStreams();
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        // A stream the caller closed holds a placeholder that is no archive.
        struct stat st;
        if ((closed & (1u << stream)) == 0 && fstat(stream, &st) == 0 &&
            st.st_dev == archive.st_dev && st.st_ino == archive.st_ino)
            g_streamsInArchive |= 1u << stream;
    }
}

} // namespace

void CConsoleLogMan::NoteArchiveName(const std::string& name)
{
    // A name for a stream the caller closed leads to the placeholder, which
    // the run does not write (its open fails as with the stream closed).
    struct stat st;
    if (!name.empty() && !NamesClosedStandardStream(name) && stat(name.c_str(), &st) == 0)
        NoteArchiveStatus(st);
}

void CConsoleLogMan::NoteArchiveFile(int fd)
{
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0)
        NoteArchiveStatus(st);
}

unsigned CConsoleLogMan::StreamsInArchive()
{
    return g_streamsInArchive;
}

std::FILE* CConsoleLogMan::PlainTextStream()
{
    if (((ClosedStandardStreams() | g_streamsInArchive) & (1u << STDOUT_FILENO)) == 0)
        return stdout;
    if ((g_streamsInArchive & (1u << STDERR_FILENO)) == 0)
        return stderr;
    return nullptr;
}

void CConsoleLogMan::WriteText(const std::string& text)
{
    // Standard output may have been reopened onto "zormuv_output" (-e).
    // When that file cannot take the text (a full file system) it goes to
    // standard error instead of being lost, unless standard error is the
    // very file the run is writing (named as the archive): a message that
    // can not be written is dropped then, never written into the archive.
    // A standard output that the caller closed holds only a placeholder,
    // and one that is the archive must not get a byte of text: the text
    // goes to standard error, as when a write to it failed.
    const bool toOut = ((ClosedStandardStreams() | g_streamsInArchive) & (1u << STDOUT_FILENO)) == 0;
    bool ok = toOut && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    ok = toOut && std::fputc('\n', stdout) != EOF && ok;
    ok = toOut && std::fflush(stdout) == 0 && ok;
    if (!ok && toOut && errno == EPIPE && m_brokenPipeEndsRun) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    if (!ok && toOut)
        std::clearerr(stdout);
    if (!ok && (g_streamsInArchive & (1u << STDERR_FILENO)) == 0 && !IsRecordedFile(STDERR_FILENO)) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
}

void CConsoleLogMan::WriteInfo(const CUserInfo& info)
{
    WriteInfoAsText(info);
}

void CAPILogMan::WriteText(const std::string& text)
{
    m_output.append(text);
    m_output.push_back('\n');
}

void CAPILogMan::WriteInfo(const CUserInfo& info)
{
    WriteInfoAsText(info);
}
