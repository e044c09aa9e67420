// The application object: owns the log manager, the options, the archive
// name, the statistics and the exit code of the run, and runs one command.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <cstdio>
#include <string>

#include "except.h"
#include "logman.h"
#include "userinfo.h"

class COptions;

// Size of the archive-name buffer and of path buffers (4,351 characters
// and the terminator).
constexpr std::size_t ZORMUV_PATH_BUFSIZE = 4352;

// Default archive name of the tool.
constexpr const char ZORMUV_DEFAULT_ARCHIVE[] = "DEFAULT.LUM";

class CApplication {
public:
    static CApplication* Instance();

    explicit CApplication(COptions* options);
    ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // Runs one command: prepare, check, archive name, file names, command,
    // statistics. Failures leave as CExcept family members.
    void Run();
    void Prepare();
    void Setup();

    // Records an inaccessible object (console line or a "zormuv.log" line
    // with -e); returns the previous stop-writing flag.
    unsigned char LogInaccessibleFile(const std::string& name, const std::string& reason);
    unsigned char LogInaccessibleFile(const std::string& name);
    // Writes one line of "zormuv.log"; throws CWriteExcept when it fails.
    void WriteInaccessibleLine(const std::string& text);
    // True when the name equals an entry of the exclusion list (-X).
    bool IsNameListed(const std::string& name) const;
    // Removes the archive of the run after a failed or incomplete create or append.
    void DeleteArchive(const std::string& startDirectory);
    // Tells the console which archive this run writes (create, append and
    // sign: the -f name or DEFAULT.LUM; merge: the target, only once the
    // options are all parsed, optionsComplete), so that no line goes into
    // it when it is standard output (CConsoleLogMan::NoteArchiveName). A
    // lack of memory for the merge's list of names is thrown.
    void NoteWrittenArchive(bool optionsComplete);

    CLogMan* GetLogMan() const { return m_logMan; }
    // Installs a log manager; the previous one is returned, not deleted.
    CLogMan* SetLogMan(CLogMan* logMan) { CLogMan* old = m_logMan; m_logMan = logMan; return old; }
    COptions* GetOptions() const { return m_options; }
    // The archive name of the run (null before Setup).
    char* GetArchiveName() const { return m_archiveName; }
    CStatistics* GetStatistics() const { return m_statistics; }
    int32_t GetExitCode() const { return m_exitCode; }
    void SetExitCode(int32_t code) { m_exitCode = code; }
    bool InaccessibleSeen() const { return m_inaccessibleSeen != 0; }
    // How many objects were reported inaccessible so far.
    uint64_t InaccessibleCount() const { return m_inaccessibleCount; }

    // Fields in order.
    CLogMan* m_logMan = nullptr;           // owned
    COptions* m_options = nullptr;         // owned
    char* m_archiveName = nullptr;         // ZORMUV_PATH_BUFSIZE bytes, from Setup on
    CStatistics* m_statistics = nullptr;   // owned
    unsigned char m_inaccessibleSeen = 0;
    int32_t m_inaccessibleLogRow = -1;     // row of "zormuv.log" in the log manager
    int32_t m_exitCode = 0;                // the process exit status
    uint64_t m_inaccessibleCount = 0;
    // Set while a create or append has not yet opened its archive and
    // recorded it for the undo: a failure then has written nothing that
    // the command did not take back itself, and DeleteArchive leaves the
    // name alone (it may be an existing archive of somebody else's run).
    bool m_archiveUnopened = false;
};

// Process-wide flags of a run.
// Once 1, entry objects stop adding objects to the archive being written.
extern unsigned char g_stopWriting;
// 1 until "zormuv.log" has been opened.
extern unsigned char g_firstInaccessible;
// The -e flag as seen at the first inaccessible object.
extern unsigned char g_redirectedAtFirstUse;

// Runs one step of the entry point or of RunApi under the top-level
// handlers of a run. Each handler writes through the application's log
// manager: a CExcept its own text (its code is already stored), the standard
// library's range error "string: out_of_range-exception" (33), its length
// error "string: length_error" (34), a lack of memory the prebuilt noMemory
// text (2), anything else "ZORMUV: unexpected exception thrown" (32).
// Nothing leaves it: when writing a handler's message itself runs out of
// memory, the prebuilt text goes to standard output (standard error when
// that is the archive, CConsoleLogMan::PlainTextStream) through the C library
// alone (not under RunApi: the embedding program's standard output is not
// the tool's) and the run ends as a lack of memory.
template <typename Step>
void RunUnderHandlers(CApplication* app, const std::string& noMemory, Step&& step) noexcept
{
    auto report = [app, &noMemory](auto&& write) noexcept {
        try {
            write();
        } catch (...) {
            // The output of a program that embeds the tool is its own: the
            // text is dropped there, the code tells.
            std::FILE* out = CConsoleLogMan::PlainTextStream();
            if (dynamic_cast<CAPILogMan*>(app->GetLogMan()) == nullptr && out != nullptr) {
                std::fputs(noMemory.c_str(), out);
                std::fputc('\n', out);
                std::fflush(out);
            }
            app->SetExitCode(2);
        }
    };
    try {
        step();
    } catch (CExcept& e) {
        report([&] { app->GetLogMan()->WriteInfo(e); });
    } catch (std::out_of_range&) {
        report([&] {
            app->GetLogMan()->WriteText("string: out_of_range-exception");
            app->SetExitCode(33);
        });
    } catch (std::length_error&) {
        report([&] {
            app->GetLogMan()->WriteText("string: length_error");
            app->SetExitCode(34);
        });
    } catch (std::bad_alloc&) {
        report([&] {
            app->GetLogMan()->WriteText(noMemory);
            app->SetExitCode(2);
        });
    } catch (...) {
        report([&] {
            app->GetLogMan()->WriteText("ZORMUV: unexpected exception thrown");
            app->SetExitCode(32);
        });
    }
}

// Replaces every "/" by "\"; returns the same string.
std::string& ToBackslashPath(std::string& path);
