// Log managers: the single output channel of a run.
//
// CConsoleLogMan writes to standard output (the command-line tool);
// CAPILogMan collects everything in memory (the programmatic entry RunApi).
// The base keeps a table of named log files ("zormuv.log", "files.log")
// that any part of the tool can write lines to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CUserInfo;

class CLogMan {
public:
    CLogMan() = default;
    CLogMan(const CLogMan&) = delete;
    CLogMan& operator=(const CLogMan&) = delete;

    // Writes one piece of text (a line end is added).
    virtual void WriteText(const std::string& text) = 0;
    // Writes the text of a message.
    virtual void WriteInfo(const CUserInfo& info) = 0;
    virtual ~CLogMan();

    // Creates (or truncates) the named file; returns its row index, or -1
    // with errno set when it cannot be opened (no row is added then). Opened
    // by the rule of OpenOwnFile: no symbolic link of that name followed, an
    // existing file written only when it is a regular file of this user.
    int32_t OpenLogFile(const std::string& fileName);
    // Writes text and a line break to the row's file; false for a bad index
    // or a failed write (errno set).
    bool WriteToLogFile(int32_t index, const std::string& text);
    // Closes the row's file and removes it from disk; the row stays.
    bool RemoveLogFile(int32_t index);

    int32_t GetRowCount() const { return m_rowCount; }

protected:
    // Shared WriteInfo: GetText, WriteText, release.
    void WriteInfoAsText(const CUserInfo& info);

private:
    struct Row {
        int fd;   // -1 once closed
        std::string name;
    };
    int32_t m_rowCount = 0;
    std::vector<Row> m_rows;
};

// Writes to standard output. The tool runs with SIGPIPE ignored; when the
// reader of standard output has gone, a run that only reads ends as the
// signal would have ended it, and a run that writes (SetBrokenPipeEndsRun
// false) goes on with its messages on standard error, so that its archive
// or files are completed or undone.
//
// No text ever goes into the archive a run writes. A standard stream that
// is that very file (the same device and inode: the archive named
// /dev/stdout, /dev/fd/1 or /proc/self/fd/1, a pipe, or the file that
// standard output was sent to with > or >>) takes none of the run's text
// from the moment the archive is noted to the end of the process, also
// after its undo record has ended (the statistics come last): the text
// goes to standard error, or nowhere when standard error is the archive
// too. The interrupt line follows the same rule (StreamsInArchive).
class CConsoleLogMan : public CLogMan {
public:
    CConsoleLogMan() = default;
    void WriteText(const std::string& text) override;
    void WriteInfo(const CUserInfo& info) override;
    void SetBrokenPipeEndsRun(bool ends) { m_brokenPipeEndsRun = ends; }

    // The archive the run writes is found under name now (followed as its
    // open follows it); a name that leads nowhere notes nothing. Made before
    // the archive is opened, so that the lines before the open (a wait for
    // the lock, a warning, an error) keep out of it as well.
    static void NoteArchiveName(const std::string& name);
    // The archive is open as fd (the very file written).
    static void NoteArchiveFile(int fd);
    // The standard streams that are the archive noted (bit 1 << fd for
    // standard output and error; a stream the caller closed is never one).
    // Once set, a bit stays for the rest of the process. No system call.
    static unsigned StreamsInArchive();
    // Where text of the run that can not go through WriteText (a lack of
    // memory while a message is written) goes: standard output, or standard
    // error when standard output is the archive or was closed; null when
    // both are the archive.
    static std::FILE* PlainTextStream();

private:
    bool m_brokenPipeEndsRun = true;
};

class CAPILogMan : public CLogMan {
public:
    CAPILogMan() = default;
    void WriteText(const std::string& text) override;
    void WriteInfo(const CUserInfo& info) override;
    const std::string& GetOutput() const { return m_output; }

private:
    std::string m_output;
};

// Programmatic entry: extracts the archive(s) named like a -f value into
// the target directory (may be null: the current directory), collecting all
// output. Returns the run's exit code. Not reentrant, single-threaded.
// The output buffer of a call stays valid until the next call, which frees
// it; GetApiOutput returns it (null before the first call).
extern "C" int32_t RunApi(const char* archiveName, const char* targetDirectory);
extern "C" const char* GetApiOutput(void);
