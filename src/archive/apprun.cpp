// CApplication::Run: builds the command object for the command code and
// runs it. Kept apart from the rest of the application object so that code
// which only raises exceptions or writes messages does not pull in every
// command.
#include "application.h"

#include <ctime>
#include <memory>
#include <unistd.h>

#include "command.h"
#include "except.h"
#include "logman.h"
#include "options.h"

void CApplication::Run()
{
    const time_t start = std::time(nullptr);
    std::string startDirectory;

    Prepare();
    Setup();
    // Standard output is final now (-e): from here on no line goes into an
    // archive that is standard output, not even before it is opened.
    NoteWrittenArchive(true);
    m_options->ExpandFileNames();

    {
        char cwd[ZORMUV_PATH_BUFSIZE];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            startDirectory = cwd;
    }

    const uint32_t cmd = m_options->m_commandCode;
    std::unique_ptr<CCommand> command;
    switch (cmd) {
    case CMD_CREATE:
    case CMD_APPEND:
    case CMD_SIGN:
        command.reset(new CCreate(this));
        break;
    case CMD_TEST:
    case CMD_EXTRACT:
        command.reset(new CExtract());
        break;
    case CMD_LIST:
        command.reset(new CType());
        break;
    case CMD_MERGE:
        command.reset(new CMerge());
        break;
    case CMD_SCAN:
        command.reset(new CScan());
        break;
    case CMD_VERIFY_MANIFEST:
        command.reset(new CSignatureVerify());
        break;
    default:
        throw CExcept("ZORMUV: no valid command given", 21, false);
    }

    // A command that writes goes on when the reader of its messages has
    // gone (they go to standard error then), so that what it writes is
    // completed or undone; one that only reads ends there.
    if (cmd == CMD_CREATE || cmd == CMD_APPEND || cmd == CMD_SIGN || cmd == CMD_MERGE ||
        cmd == CMD_EXTRACT)
        if (auto* console = dynamic_cast<CConsoleLogMan*>(m_logMan))
            console->SetBrokenPipeEndsRun(false);

    // Under RunApi the program that embeds the tool owns the process's
    // streams: an interrupt line has no place there.
    const bool onConsole = dynamic_cast<CConsoleLogMan*>(m_logMan) != nullptr;
    if (cmd == CMD_SIGN || cmd == CMD_MERGE) {
        // Signing writes over the old manifest entry of an archive that is
        // not this run's, a merge appends to one: whatever ends the run, the
        // archive is put back.
        CInterruptUndo interrupts(onConsole);
        try {
            command->Execute();
        } catch (...) {
            UndoArchiveWrite();
            throw;
        }
    } else if (cmd == CMD_CREATE || cmd == CMD_APPEND) {
        CInterruptUndo interrupts(onConsole);
        try {
            command->Execute();
        } catch (CWriteExcept&) {
            DeleteArchive(startDirectory);
            throw;
        } catch (CReadExcept&) {
            DeleteArchive(startDirectory);
            throw;
        } catch (CInvalManifestExcept&) {
            if (!m_options->m_ignoreInaccessible)
                DeleteArchive(startDirectory);
            else
                UndoOverwritingAppend();
            throw;
        } catch (CInvalSignatureExcept&) {
            if (!m_options->m_ignoreInaccessible)
                DeleteArchive(startDirectory);
            else
                UndoOverwritingAppend();
            throw;
        } catch (...) {
            // Any other failure (a change of directory, the log of
            // inaccessible files, compression, lack of memory) also leaves
            // an incomplete archive: the command takes back what it wrote.
            // Only what this run created or appended is touched, never a
            // file that it did not open.
            UndoArchiveWrite();
            throw;
        }
        if (m_inaccessibleSeen) {
            if (m_options->m_redirectOutput)
                m_logMan->WriteText(
                    "ZORMUV: some files could not be accessed (see ZORMUV.log for details)");
            m_exitCode = 44;
            if (!m_options->m_ignoreInaccessible)
                DeleteArchive(startDirectory);
        }
    } else if (cmd == CMD_EXTRACT) {
        // An interrupt removes the file being written.
        CInterruptUndo interrupts(onConsole);
        command->Execute();
    } else {
        command->Execute();
    }
    command.reset();

    if (m_options->m_statistics) {
        m_statistics->SetElapsed(static_cast<int64_t>(std::time(nullptr) - start));
        m_logMan->WriteInfo(*m_statistics);
    }
}
