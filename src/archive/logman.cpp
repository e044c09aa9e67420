// Log managers: console output, collected output and the log-file table.
#include "logman.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

void CConsoleLogMan::WriteText(const std::string& text)
{
    // Standard output may have been reopened onto "zormuv_output" (-e).
    // When that file cannot take the text (a full file system) it goes to
    // standard error instead of being lost, unless standard error is the
    // very file the run is writing (named as the archive): a message that
    // can not be written is dropped then, never written into the archive.
    // A standard output that the caller closed holds only a placeholder:
    // the text goes to standard error, as when a write to the closed
    // descriptor failed.
    const bool closedOut = (ClosedStandardStreams() & (1u << STDOUT_FILENO)) != 0;
    bool ok = !closedOut && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    ok = !closedOut && std::fputc('\n', stdout) != EOF && ok;
    ok = !closedOut && std::fflush(stdout) == 0 && ok;
    if (!ok && !closedOut && errno == EPIPE && m_brokenPipeEndsRun) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    if (!ok)
        std::clearerr(stdout);
    if (!ok && !IsRecordedFile(STDERR_FILENO)) {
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
