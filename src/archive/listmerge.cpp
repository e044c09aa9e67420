// listmerge.cpp - the list and merge commands.
#include "command.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <new>
#include <list>
#include <memory>
#include <vector>

#include "application.h"
#include "archglue.h"
#include "archive.h"
#include "blocks.h"
#include "entry.h"
#include "except.h"
#include "filesys.h"
#include "iaxxomuvl.h"
#include "logman.h"
#include "options.h"
#include "signing.h"
#include "userinfo.h"

CType::CType() {}
CType::~CType() {}
CTypeOld::CTypeOld(const std::string& archive, COpenArchive* source)
    : m_archive(archive), m_source(source)
{
}
CTypeOld::~CTypeOld() {}
CMerge::CMerge() {}
CMerge::~CMerge() {}

void CTypeOld::Execute()
{
    int code = 0;
    char* message = nullptr;
    errno = 0;
    int ok = RunOldFormat(m_archive, m_source, code, message);
    if (!ok && (code == OLD_ERR_NOMEM || errno == ENOMEM)) {
        // The reader ran out of memory: the run ends as any run without
        // memory does.
        free(message);
        throw std::bad_alloc();
    }
    if (!ok) {
        // The missing-space report is the message: it says why the list
        // with s failed, and the exit code is the one of missing space.
        bool noSpace = code == OLD_ERR_NOSPACE;
        if (message != nullptr) {
            std::string text(message);
            while (noSpace && !text.empty() && text.back() == '\n')
                text.pop_back();
            ReportText(text);
        }
        // A listing that failed is not a success.
        App()->SetExitCode(noSpace ? 30 : 40);
    }
    free(message);
}

namespace {

// The listing passes over the data blocks of a file by seeking, which goes
// past the end of a cut-off file without a word. The blocks of an entry
// with data are followed here, without moving the stream, up to its last
// block: true when they run past the end of the file (or the file ends
// before the last block), which makes the archive as unreadable for the
// listing as it is for the test command.
[[noreturn]] void ThrowCutOff(COpenArchive* archive)
{
    errno = 0;
    throw CReadExcept(archive->GetName(), CReadExcept::kEndOfFile);
}

bool DataRunsPastEnd(COpenArchive* archive, const EntryHeader& h)
{
    bool data = (h.type[0] == 'R' && h.type[1] == 'G') || (h.type[0] == 'S' && h.type[1] == 'M');
    if (!data || EntryDataLength(h) == 0)
        return false;
    CFileStream& s = archive->GetStream();
    int fd = s.GetDescriptor();
    uint64_t position = 0;
    struct stat st;
    // Only a regular file tells its size, and only it can be looked ahead
    // in; from a pipe the blocks are passed over by reading them, where a
    // cut shows as a failed read.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !s.Tell(position))
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    for (;;) {
        unsigned char head[BLOCK_HEADER_SIZE];
        if (position + sizeof head > size)
            return true;
        ssize_t got = pread(fd, head, sizeof head, static_cast<off_t>(position));
        if (got < 0)
            throw CReadExcept(archive->GetName(), errno);
        if (got != static_cast<ssize_t>(sizeof head))
            return true;
        bool da = head[0] == 'D' && head[1] == 'A', ed = head[0] == 'E' && head[1] == 'D';
        bool ud = head[0] == 'U' && head[1] == 'D', ue = head[0] == 'U' && head[1] == 'E';
        if (!(da || ed || ud || ue))
            return false;   // not a block: the reader's own checks decide
        position += sizeof head + GetLE32(head + 2) + ((ed || ue) ? 4 : 0);
        if (position > size)
            return true;
        if (ed || ue)
            return false;
    }
}

} // namespace

void CType::Execute()
{
    CApplication* app = App();
    COptions* o = Opts();
    std::vector<std::string>& archives = o->GetArchiveList();
    std::list<std::string> empty;
    std::list<std::string>& names = o->m_fileArguments ? *o->m_fileArguments : empty;
    bool spaceReport = o->m_freeSpaceCheck != 0;
    bool verifyHashes = o->m_signatureHandling != 0;
    bool signing = o->m_signatureHandling || o->m_signRequested;
    std::unique_ptr<CSpaceInfo> space(new CSpaceInfo());
    int unhashed = 0;
    std::string prefix;

    for (const std::string& name : archives) {
        std::unique_ptr<COpenArchive> archive;
        std::unique_ptr<CBlockBuffer> buffer;
        struct Reset {
            ~Reset() { g_currentBlockBuffer = nullptr; }
        } reset;
        try {
            OpenArchiveToRead(archive, name);
            if (signing) {
                buffer.reset(new CBlockBuffer());
                g_currentBlockBuffer = buffer.get();
                VerifyArchiveSignature(SIGN_READING, archive.get(), app);
            }
            for (CDirEntry* e = archive->FirstEntry(); e != nullptr; e = archive->NextEntry()) {
                CEntryHolder holder(e);
                const std::string& entryName = e->GetName();
                bool cutOff = DataRunsPastEnd(archive.get(), e->Header());
                bool selected = SelectByName(names, entryName,
                                             (e->Header().mode & 0xF000) == 0x4000, prefix);
                if (!selected) {
                    if (cutOff)
                        ThrowCutOff(archive.get());
                    continue;
                }
                if (verifyHashes)
                    CheckArchiveDigests(archive.get(), e, unhashed);
                e->PrintInfo();
                app->GetStatistics()->AddFile();
                if (spaceReport)
                    space->AddFile(entryName, static_cast<double>(e->Header().sizeHigh) *
                                                      4294967296.0 +
                                                  static_cast<double>(e->Header().size));
                if (cutOff)
                    ThrowCutOff(archive.get());
            }
            if (verifyHashes)
                CheckArchiveDigests(archive.get(), nullptr, unhashed);
            if (signing)
                ShowSignatureInfo(archive.get(), app);
            archive.reset();
        } catch (COpenExcept& ex) {
            archive.reset();
            if (app->GetLogMan())
                app->GetLogMan()->WriteInfo(ex);
        } catch (CInvalExcept&) {
            // Opened again by its name, or, where it can be read only
            // once, read on from the stream the header check began.
            if (archive && archive->IsSeekable())
                archive.reset();
            CTypeOld old(name, archive.get());
            old.Execute();
            archive.reset();
            spaceReport = false;
        }
    }
    if (spaceReport && app->GetLogMan())
        app->GetLogMan()->WriteInfo(*space);
}

namespace {

// Reads the 8-byte header of an open archive stream.
bool ReadHeader(CFileStream& s, char head[ARCHIVE_HEADER_SIZE])
{
    uint64_t n = 0;
    return s.SeekTo(0) && s.Read(head, ARCHIVE_HEADER_SIZE, n) && n == ARCHIVE_HEADER_SIZE;
}

bool IsCurrentArchive(const char head[ARCHIVE_HEADER_SIZE])
{
    return memcmp(head, "MUV ", 4) == 0 &&
           (memcmp(head + 4, "2.01", 4) == 0 || memcmp(head + 4, "2.00", 4) == 0);
}

} // namespace

void CMerge::Execute()
{
    COptions* o = Opts();
    std::vector<std::string>& archives = o->GetArchiveList();
    std::unique_ptr<CBlockBuffer> buffer(new CBlockBuffer());
    g_currentBlockBuffer = buffer.get();
    struct Reset {
        ~Reset() { g_currentBlockBuffer = nullptr; }
    } reset;
    if (archives.size() != 2) {
        // No system call failed here: an errno left by an earlier call
        // must not become this message's system text.
        errno = 0;
        throw CExcept("ZORMUV: merging only supported for exactly two archives");
    }
    const std::string source = archives[0];
    const std::string target = archives[1];
    // The target is read and appended to by this run alone.
    CArchiveLock lock;
    bool made = false;
    const bool held = lock.Take(target, false, made);
    if (!held) {
        // Not a regular file: a target that is a FIFO is refused before it
        // is opened, so that the open neither waits for a writer nor hands
        // a waiting reader an end of file.
        struct stat st;
        if (stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            errno = ESPIPE;
            throw CExcept("ZORMUV: can't move file pointer in " + target);
        }
    }
    // Without the lock (the file system gives none, or the caller holds it
    // and the run goes on beside it) another program may write the target
    // at the same time. The merge then does what an append does: the
    // target it found must end with a complete entry, each of its writes
    // must land right behind the one before from the length found on, and
    // the target must end where its bytes end; else it fails, naming the
    // other writer, and takes back only its own bytes.
    const bool unlocked = held && !lock.Locked();
    const uint64_t found = unlocked ? static_cast<uint64_t>(lock.Status().st_size) : 0;
    std::unique_ptr<COpenArchive> src(new COpenArchive(source, FS_READ));
    std::unique_ptr<COpenArchive> dst(new COpenArchive(target, FS_READ));
    // Both are read from their start again and measured: a pipe cannot be.
    for (COpenArchive* a : {src.get(), dst.get()}) {
        struct stat st;
        int fd = a->GetStream().GetDescriptor();
        if (fd >= 0 && fstat(fd, &st) != 0)
            throw CReadExcept(a->GetName(), errno);
        if (fd >= 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
            errno = ESPIPE;
            throw CExcept("ZORMUV: can't move file pointer in " + a->GetName());
        }
    }

    // Both must be archives of this format and of the same version, or the
    // result could not be read back.
    char sh[ARCHIVE_HEADER_SIZE], th[ARCHIVE_HEADER_SIZE];
    if (!ReadHeader(src->GetStream(), sh) || !IsCurrentArchive(sh))
        throw CExcept("ZORMUV: invalid archive " + source, 100, false);
    if (!ReadHeader(dst->GetStream(), th) || !IsCurrentArchive(th))
        throw CExcept("ZORMUV: invalid archive " + target, 100, false);
    if (memcmp(sh + 4, th + 4, 4) != 0)
        throw CExcept("ZORMUV: archives of different versions can not be merged", 100, false);
    src->Rewind();
    dst->Rewind();

    // The same file under both names (or two names of one file) would get
    // every one of its entries a second time.
    dev_t sdev = 0, tdev = 0;
    ino_t sino = 0, tino = 0;
    if (src->GetIdentity(sdev, sino) && dst->GetIdentity(tdev, tino) && sdev == tdev &&
        sino == tino)
        throw CExcept("ZORMUV: an archive can not be merged into itself: " + target, 100, false);

    if (unlocked && found > ARCHIVE_HEADER_SIZE)
        CheckLastEntryComplete(target, lock.Status(), found);
    try {
        CheckSignedState(dst.get(), false, "ZORMUV: signed archives must not be merged", 53);
    } catch (const CExcept&) {
        // What could not be read may be another writer's.
        if (unlocked && !EndsWhereFound(lock.Descriptor(), target, found))
            ThrowAnotherWriter(target);
        throw;
    }
    CheckSignedState(src.get(), false, "ZORMUV: signed archives must not be merged", 53);

    dst->GetStream().Close();
    dst->GetStream().Open(target, FS_READ | FS_WRITE | FS_APPEND);
    if (!src->GetStream().IsOpen())
        throw COpenExcept(source);
    if (!dst->GetStream().IsOpen())
        throw COpenExcept(target);

    double size = 0;
    if (!GetFileSize(source, size))
        throw CExcept("ZORMUV: can't get size of file " + source);
    if (!src->GetStream().SeekTo(ARCHIVE_HEADER_SIZE))
        throw CExcept("ZORMUV: can't move file pointer in " + source);
    // The length a failure cuts the target back to (without the lock: the
    // length found before the target was read).
    double targetSize = static_cast<double>(found);
    if (!unlocked && !GetFileSize(target, targetSize))
        throw CReadExcept(target, errno);
    // A failure or an interrupt from here on puts the target back to this
    // length (the command's caller undoes it); without the lock, only this
    // run's own bytes at the end are taken back.
    CFileStream& out = dst->GetStream();
    CWritePlacement* placement = nullptr;
    {
        // An interrupt waits until the record is whole: before the watch
        // begins it would cut back to the length found, which may be
        // another writer's bytes by now.
        CInterruptBlock recording;
        RecordArchiveWrite(target, out.GetDescriptor(), false, static_cast<uint64_t>(targetSize));
        if (unlocked) {
            placement = RecordWritePlacement(found);
            if (!out.WatchPlacement(found, placement))
                throw CWriteExcept(target);
        }
    }

    bool metAnotherWriter = false;
    try {
        uint64_t remaining = static_cast<uint64_t>(size) - ARCHIVE_HEADER_SIZE;
        unsigned char* piece = buffer->work;
        while (remaining > 0) {
            uint64_t want = remaining < BLOCK_SIZE ? remaining : BLOCK_SIZE;
            uint64_t got = 0;
            bool ok = src->GetStream().Read(piece, want, got);
            if (!ok || got < want)
                throw CReadExcept(source, ok ? 0 : src->GetStream().GetLastError());
            uint64_t put = 0;
            if (!out.Write(piece, want, put) || put < want)
                throw CWriteExcept(target);
            remaining -= want;
        }
        if (!out.Flush())
            throw CWriteExcept(target);
        // Everything landed where it should: the target must now also end
        // where this run's bytes end, under its name.
        if (unlocked && !EndsWhereFound(out.GetDescriptor(), target, placement->end.load()))
            metAnotherWriter = true;
    } catch (const CExcept&) {
        if (!unlocked || !out.Misplaced())
            throw;
        metAnotherWriter = true;
    }
    if (metAnotherWriter)
        GiveWayToAnotherWriter(out, *placement, found, target);
    // Closed here: a write error the file system reports only at the
    // close fails the merge, which is then undone.
    if (!out.Close())
        throw CWriteExcept(target);
}
