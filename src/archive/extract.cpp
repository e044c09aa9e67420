// extract.cpp - the extract and test command, and the hand-over of old
// archives to the old-format driver.
#include "command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "application.h"
#include "archglue.h"
#include "archive.h"
#include "blocks.h"
#include "entry.h"
#include "except.h"
#include "exttarget.h"
#include "filesys.h"
#include "iaxxomuvl.h"
#include "logman.h"
#include "options.h"
#include "signing.h"

namespace {

// A directory extracted; its time and mode are set after the archive.
struct DirectoryRecord {
    int64_t mtime;
    std::string name;
    uint32_t mode;
    bool changePermissions;
    bool existed;   // the directory was there before the run
    CTargetPath target;
};

// Whether a failure to set the time or mode of a directory that was there
// before only means that it belongs to someone else: the extraction goes
// on, with a warning and its exit code.
bool NotOwnersToChange(const DirectoryRecord& r, int error)
{
    return r.existed && (error == EPERM || error == EACCES);
}

template <class Except>
void ReportDirectoryStep(const DirectoryRecord& r, int error)
{
    if (error == 0)
        return;
    errno = error;
    if (!NotOwnersToChange(r, error))
        throw Except(r.name);
    Except warning(r.name);   // stores its exit code
    if (App()->GetLogMan())
        App()->GetLogMan()->WriteInfo(warning);
}

void FinishDirectories(std::vector<DirectoryRecord>& records)
{
    // Deepest last-extracted first, so that a directory whose own mode
    // forbids entering it does not stand in front of one below it.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const DirectoryRecord& r = *it;
        if (r.target.isRoot)
            continue;
        CTargetDirectoryResult done =
            FinishTargetDirectory(r.target, r.mtime, r.changePermissions, r.mode, r.existed);
        ReportDirectoryStep<CChgDateExcept>(r, done.timeError);
        ReportDirectoryStep<CChgModExcept>(r, done.modeError);
    }
    records.clear();
}

// A stored (UTF-8) name in a form that is safe to show: printable ASCII as
// it is (a backslash doubled), every other byte and the quote as \xHH.
std::string ShownStoredName(const std::string& stored)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : stored) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F && c != '"') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Where a local name written in this run came from. Two different stored
// names that become one local name through substitute characters would
// overwrite each other; the later one is refused.
struct NameOrigin {
    std::string stored;
    bool substituted;
};

// Reports a stored name that needed substitute characters, and refuses it
// (false) when another stored name already became the same local name.
bool ClaimLocalName(const COpenArchive& archive, const std::string& local,
                    std::unordered_map<std::string, NameOrigin>& written)
{
    std::string stored = archive.GetStoredName();
    bool substituted = archive.NameSubstituted();
    const char* t = archive.GetEntryHeader().type;
    bool link = (t[0] == 'L' && t[1] == 'K') || (t[0] == 'S' && t[1] == 'C');
    if (substituted)
        ReportText("ZORMUV: stored name \"" + ShownStoredName(stored) +
                   "\" is not representable in the local code page; local name \"" + local +
                   "\"");
    std::string storedPath = link ? stored.substr(0, stored.find('|')) : stored;
    std::string key = local;
    if (!Opts()->m_noPathValidation)
        NormalizePath(key);
    auto [it, fresh] = written.try_emplace(std::move(key));
    if (!fresh && it->second.stored != storedPath && (substituted || it->second.substituted)) {
        ReportText("ZORMUV: \"" + ShownStoredName(stored) + "\" not extracted: local name \"" +
                   local + "\" is already taken by \"" + ShownStoredName(it->second.stored) +
                   "\"");
        return false;
    }
    it->second = NameOrigin{std::move(storedPath), substituted};
    return true;
}

// Runs the old-format driver on one archive; returns its result and the
// count of files it processed.
int RunOldDriver(const std::string& archive, COpenArchive* source, unsigned long& processed,
                 int& code, char*& message)
{
    unsigned long before = OldExtractedCount;
    int ok = RunOldFormat(archive, source, code, message);
    processed = OldExtractedCount - before;
    return ok;
}

} // namespace

int RunOldFormat(const std::string& archive, COpenArchive* source, int& code, char*& message)
{
    COptions* o = Opts();
    code = 0;
    message = nullptr;
    const char* name = archive.empty() ? nullptr : archive.c_str();
    if (source == nullptr || source->IsSeekable())
        return OldArchiveRun(o->m_argc, o->m_argv, nullptr, nullptr, name, &code, &message);
    std::unique_ptr<FILE, int (*)(FILE*)> stream(source->ReadAgainFromStart(), fclose);
    if (!stream) {
        OldSetError(&code, &message, OLD_ERR_SYSTEM, name);
        return 0;
    }
    return OldArchiveRunStream(o->m_argc, o->m_argv, nullptr, nullptr, name, stream.get(), &code,
                               &message);
}

CExtract::CExtract() : m_oldFileCount(0) {}
CExtract::~CExtract() {}

CExtractOld::CExtractOld(CExtract* owner, const std::string& archive, COpenArchive* source)
    : m_owner(owner), m_archive(archive), m_source(source)
{
}
CExtractOld::~CExtractOld() {}

void CExtractOld::Execute()
{
    unsigned long processed = 0;
    int code = 0;
    char* message = nullptr;
    errno = 0;
    int ok = RunOldDriver(m_archive, m_source, processed, code, message);
    if (!ok && (code == OLD_ERR_NOMEM || errno == ENOMEM)) {
        // The reader ran out of memory: the run ends as any run without
        // memory does.
        free(message);
        throw std::bad_alloc();
    }
    if (!ok) {
        if (message != nullptr)
            ReportText(message);
        App()->SetExitCode(40);
    }
    free(message);
    if (m_owner != nullptr)
        m_owner->m_oldFileCount = static_cast<int>(processed);
}

void CExtract::Execute()
{
    CApplication* app = App();
    COptions* o = Opts();
    bool extract = o->m_commandCode == CMD_EXTRACT;
    bool signing = o->m_signatureHandling || o->m_signRequested;
    std::vector<std::string>& archives = o->GetArchiveList();
    std::list<std::string> empty;
    std::list<std::string>& names = o->m_fileArguments ? *o->m_fileArguments : empty;
    std::unique_ptr<CBlockBuffer> buffer(new CBlockBuffer());
    g_currentBlockBuffer = buffer.get();
    struct Reset {
        ~Reset() { g_currentBlockBuffer = nullptr; }
    } reset;

    const char* done = extract ? "extracted" : "tested";
    uint32_t total = 0;
    bool countLine = true;
    int unhashed = 0;
    std::vector<DirectoryRecord> records;
    std::string prefix;
    std::unordered_map<std::string, NameOrigin> written;

    for (const std::string& name : archives) {
        int perArchive = 0;
        bool leftOut = false;
        struct ReleaseWalk {
            ~ReleaseWalk() { ReleaseTargetWalk(); }
        } releaseWalk;
        std::unique_ptr<COpenArchive> archive;
        try {
            OpenArchiveToRead(archive, name);
            if (signing)
                VerifyArchiveSignature(SIGN_READING, archive.get(), app);

            for (CDirEntry* e = archive->FirstEntry(); e != nullptr; e = archive->NextEntry()) {
                CEntryHolder holder(e);
                // The file this entry writes is complete once its mode and
                // time are set (or it was removed for its digest).
                struct FileDone {
                    ~FileDone() { ForgetRecordedFile(); }
                } fileDone;
                std::string entryName = e->GetName();
                bool isDir = (e->Header().mode & 0xF000) == 0x4000;
                bool changePerm = o->m_changeDirPermissions != 0;

                bool selected = SelectByName(names, entryName, isDir, prefix);
                if (e->IsManifest()) {
                    bool wanted = o->m_externalManifest != nullptr;
                    if (wanted && signing && !selected)
                        for (const std::string& n : names)
                            if (n == "SIGNATURE.SMF")
                                selected = true;
                    if (!wanted)
                        selected = false;
                }
                if (!selected)
                    continue;
                if (extract && !e->IsManifest() && !ClaimLocalName(*archive, entryName, written)) {
                    leftOut = true;
                    continue;
                }

                try {
                    e->Extract(archive.get());
                } catch (CWriteExcept&) {
                    // A file that could not be written whole (a full disk, a
                    // size limit) is not left behind.
                    UndoArchiveWrite();
                    throw;
                } catch (std::bad_alloc&) {
                    // Nor one whose data could not be unpacked for want of
                    // memory (the decompressor's tables come after the open).
                    UndoArchiveWrite();
                    throw;
                } catch (CTargetLockedExcept& ex) {
                    // Left to whoever holds it; its data are passed over.
                    if (app->GetLogMan())
                        app->GetLogMan()->WriteInfo(ex);
                    leftOut = true;
                    continue;
                } catch (...) {
                    // Nor one whose data could not be read, unpacked or
                    // checked (an archive cut inside it, a pipe that
                    // stopped, a checksum error): what was written of it is
                    // not its contents.
                    UndoArchiveWrite();
                    throw;
                }
                bool processed = true, failedHash = false;
                if (!(e->IsDirectory() && e->TargetExisted())) {
                    changePerm = true;
                    if (e->IsHashed() && !e->IsHashValid()) {
                        ++unhashed;
                        processed = false;
                        failedHash = true;
                    }
                }
                ++total;
                ++perArchive;
                uint32_t mode = e->Header().mode;
                const char* type = e->Header().type;
                bool isLink = (mode & 0xF000) == 0xA000 || (type[0] == 'L' && type[1] == 'K') ||
                              (type[0] == 'S' && type[1] == 'C');
                if (extract && processed && !e->IsDirectory() && !isLink) {
                    try {
                        try {
                            e->ApplyTargetMode(mode & 0xFFF);
                        } catch (CChgModExcept& ex) {
                            // A mode the file system does not hold (vfat,
                            // exFAT): a warning for this file, with its
                            // exit code; the file keeps the mode it was
                            // made with.
                            if (app->GetLogMan())
                                app->GetLogMan()->WriteInfo(ex);
                        }
                        e->ApplyTargetDate(static_cast<int64_t>(e->Header().mtime));
                        e->CloseTarget();
                    } catch (CWriteExcept&) {
                        UndoArchiveWrite();
                        throw;
                    } catch (std::bad_alloc&) {
                        UndoArchiveWrite();
                        throw;
                    }
                }
                if (extract && processed) {
                    if (e->GetVariablePart() != nullptr)
                        ReportText("");   // no attribute store on this platform
                    if (e->IsDirectory())
                        records.push_back({static_cast<int64_t>(e->Header().mtime), e->GetName(),
                                           mode, changePerm, e->TargetExisted(),
                                           e->m_target});
                }
                if (failedHash) {
                    --total;
                    --perArchive;
                    if (extract) {
                        CTargetPath target = e->m_target;
                        ForgetRecordedFile();   // removed here, on purpose
                        holder.Destroy();
                        RemoveTarget(target);
                    }
                }
            }
            if (signing) {
                CheckArchiveDigests(archive.get(), nullptr, unhashed);
                ShowSignatureInfo(archive.get(), app);
            }
            if (extract)
                FinishDirectories(records);
            records.clear();
            if (leftOut || (!names.empty() && perArchive < static_cast<int>(names.size()))) {
                app->SetExitCode(40);
                ReportText(std::string("ZORMUV: not all files could be ") + done);
            }
            archive.reset();
            if (countLine)
                ReportText("ZORMUV: " + std::to_string(total) + " file(s) " + done);
        } catch (COpenExcept& ex) {
            archive.reset();
            records.clear();
            if (app->GetLogMan())
                app->GetLogMan()->WriteInfo(ex);
            if (countLine)
                ReportText("ZORMUV: " + std::to_string(total) + " file(s) " + done);
        } catch (CInvalExcept&) {
            records.clear();
            // Opened again by its name, or, where it can be read only
            // once, read on from the stream the header check began.
            if (archive && archive->IsSeekable())
                archive.reset();
            CExtractOld old(this, name, archive.get());
            old.Execute();
            archive.reset();
            total += static_cast<uint32_t>(m_oldFileCount);
            countLine = false;
        }
    }
}
