// create.cpp - the create, append and sign command.
#include "command.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "application.h"
#include "archglue.h"
#include "archive.h"
#include "blocks.h"
#include "entry.h"
#include "except.h"
#include "filesys.h"
#include "options.h"
#include "signing.h"

namespace {

// What UndoArchiveWrite needs to know about the archive being written.
struct ArchiveUndo {
    bool active = false;
    bool created = false;        // the file was created (or truncated) by this run
    bool removeByName = false;   // a created archive is removed, not only emptied
    bool regular = false;        // what was opened is a regular file
    bool lineToStderr = false;   // the archive is this process's standard output
    unsigned long dev = 0;       // identity of the opened file
    unsigned long ino = 0;
    // Where the file is found again: its folder, held open from the moment
    // the archive was opened (a later change of folder, a working folder
    // of any depth and a link in its name do not matter), and its name in
    // that folder. Without a descriptor, folder is AT_FDCWD and name is
    // absolute.
    int folder = AT_FDCWD;
    std::string name;
    bool ownsFolder = false;     // folder is closed when the record ends
    int heldLock = -1;           // a lock the file is held with, closed then too
    uint64_t originalLength = 0; // length before an append
    uint64_t tailOffset = 0;     // where the run writes over bytes of the old archive
    std::vector<char> tail;      // those bytes, from tailOffset to originalLength
    std::string undoneNote;      // what an interrupted run reports when it was undone
    std::string leftNote;        // ... when it was not (empty: an archive)
};
// Changed only while the interrupt signals are blocked (CInterruptBlock):
// the handler reads it.
ArchiveUndo g_undo;

// The signals that end a run from outside.
constexpr int kInterruptSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr size_t kInterruptCount = sizeof kInterruptSignals / sizeof kInterruptSignals[0];

sigset_t InterruptSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kInterruptSignals)
        sigaddset(&set, sig);
    return set;
}

// Holds the interrupt signals back for its lifetime, so that the handler
// never sees the undo record half changed nor an undo half done.
class CInterruptBlock {
public:
    CInterruptBlock()
    {
        sigset_t set = InterruptSet();
        sigprocmask(SIG_BLOCK, &set, &m_old);
    }
    ~CInterruptBlock() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }
    CInterruptBlock(const CInterruptBlock&) = delete;
    CInterruptBlock& operator=(const CInterruptBlock&) = delete;

private:
    sigset_t m_old;
};

// Ends the record; the interrupt signals must be held.
void ForgetRecordedWrite()
{
    g_undo.active = false;
    if (g_undo.ownsFolder && g_undo.folder >= 0)
        close(g_undo.folder);
    g_undo.folder = AT_FDCWD;
    g_undo.ownsFolder = false;
    if (g_undo.heldLock >= 0)
        close(g_undo.heldLock);
    g_undo.heldLock = -1;
    g_undo.tail.clear();
}

std::string AbsolutePath(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    // However deep the working folder lies.
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), free);
    if (!cwd)
        return name;
    std::string dir = cwd.get();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + name;
}

// Removes the archive file that the lock holds when it is empty (made or
// emptied by this run) and still under its name; system calls only.
void RemoveEmptyArchive(const std::string& name, int fd)
{
    struct stat st;
    struct stat now;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        lstat(name.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        unlink(name.c_str());
}

// Refuses to append to anything but an archive of the version written here.
// ownFile: FS_OWN_FILE for the archive the tool names itself, else 0.
void CheckAppendTarget(const std::string& name, int ownFile)
{
    CFileStream probe(name, FS_READ | ownFile);
    if (!probe.IsOpen())
        return;
    char head[ARCHIVE_HEADER_SIZE];
    uint64_t n = 0;
    probe.Read(head, sizeof head, n);
    std::string why;
    if (n < ARCHIVE_HEADER_SIZE && n > 0)
        why = "not an archive of this format";
    else if (n == ARCHIVE_HEADER_SIZE) {
        if (memcmp(head, "MUV\0", 4) == 0)
            why = "it is a windows backup archive";
        else if (memcmp(head, "MUV ", 4) != 0)
            why = "not an archive of this format";
        else if (memcmp(head + 4, "2.01", 4) != 0)
            why = "archive version " + std::string(head + 4, 4) + " can not be appended to";
    }
    if (!why.empty())
        throw CUnsupportedArchiveException("can not append to " + name + ": " + why);
}

// A signed append writes its entries over the old manifest entry: the bytes
// from there to the old end are kept, so that a run that fails later (the
// signature refused, the time-stamp authority out of reach) can put the
// archive back byte for byte.
void KeepOverwrittenTail(CFileStream& s, const std::string& name)
{
    uint64_t at = 0;
    if (!s.Tell(at) || at >= g_undo.originalLength)
        return;
    std::vector<char> tail(static_cast<size_t>(g_undo.originalLength - at));
    size_t done = 0;
    while (done < tail.size()) {
        ssize_t n = pread(s.GetDescriptor(), tail.data() + done, tail.size() - done,
                          static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw CReadExcept(name);
        done += static_cast<size_t>(n);
    }
    CInterruptBlock block;
    g_undo.tailOffset = at;
    g_undo.tail.swap(tail);
}

// Writes the kept bytes back and cuts the file to its old length; false
// when that did not succeed.
bool RestoreAppended(int fd)
{
    const std::vector<char>& tail = g_undo.tail;
    size_t done = 0;
    while (done < tail.size()) {
        ssize_t n = pwrite(fd, tail.data() + done, tail.size() - done,
                           static_cast<off_t>(g_undo.tailOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // nothing better can be done
        done += static_cast<size_t>(n);
    }
    // Nothing better can be done when the cut fails either; the archive
    // then keeps the written bytes.
    return ftruncate(fd, static_cast<off_t>(g_undo.originalLength)) == 0 && done == tail.size();
}

enum class Undone { NotRecorded, Done, LeftAlone };

// The undo itself: system calls only, no memory taken or given back, so
// that the interrupt handler can run it as well.
Undone UndoRecordedWrite()
{
    if (!g_undo.active)
        return Undone::NotRecorded;
    g_undo.active = false;
    // A device, pipe or socket given as the archive is somebody else's
    // node: it is neither removed nor cut.
    if (!g_undo.regular)
        return Undone::LeftAlone;
    // Only the very file that was opened is touched: a name that now is a
    // symbolic link or another file is left alone.
    const char* path = g_undo.name.c_str();
    struct stat st;
    bool same = fstatat(g_undo.folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                static_cast<unsigned long>(st.st_dev) == g_undo.dev &&
                static_cast<unsigned long>(st.st_ino) == g_undo.ino;
    if (same && g_undo.created && g_undo.removeByName)
        return unlinkat(g_undo.folder, path, 0) == 0 ? Undone::Done : Undone::LeftAlone;
    // Reached through a link, or appended to: take back what was written.
    int fd = openat(g_undo.folder, path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Undone::LeftAlone;
    bool restored = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long>(st.st_dev) == g_undo.dev &&
        static_cast<unsigned long>(st.st_ino) == g_undo.ino)
        restored = RestoreAppended(fd);
    close(fd);
    return restored ? Undone::Done : Undone::LeftAlone;
}

// Copies text to out (room for size bytes) behind what is there; returns
// the new length. Signal handlers can not use the formatting functions.
size_t AppendText(char* out, size_t length, size_t size, const char* text)
{
    while (*text != '\0' && length + 1 < size)
        out[length++] = *text++;
    out[length] = '\0';
    return length;
}

const char* InterruptName(int sig)
{
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
    }
}

struct sigaction g_previousAction[kInterruptCount];
bool g_handlerInstalled[kInterruptCount];

// An interrupted create, append or sign leaves the archive as a failed one
// does: created, it is removed; appended to or signed, the kept bytes are
// written back and it is cut to its old length. Then the run ends with the
// signal, so that the caller sees how it ended.
extern "C" void OnInterrupt(int sig)
{
    Undone undone = UndoRecordedWrite();
    static char line[4352];
    size_t n = AppendText(line, 0, sizeof line, "ZORMUV: run interrupted by ");
    n = AppendText(line, n, sizeof line, InterruptName(sig));
    if (undone == Undone::Done)
        n = AppendText(line, n, sizeof line, g_undo.undoneNote.c_str());
    else if (undone == Undone::LeftAlone)
        n = AppendText(line, n, sizeof line,
                       g_undo.leftNote.empty() ? ", the archive may be incomplete" : g_undo.leftNote.c_str());
    n = AppendText(line, n, sizeof line, "\n");
    // Not into the archive when that is standard output.
    int out = g_undo.lineToStderr ? STDERR_FILENO : STDOUT_FILENO;
    for (size_t done = 0; done < n;) {
        ssize_t w = write(out, line + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

} // namespace

CInterruptUndo::CInterruptUndo()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    action.sa_mask = InterruptSet();   // one undo, whatever else arrives
    for (size_t i = 0; i < kInterruptCount; ++i) {
        g_handlerInstalled[i] = false;
        if (sigaction(kInterruptSignals[i], nullptr, &g_previousAction[i]) != 0)
            continue;
        // A signal the caller ignores (nohup, a background job) stays
        // ignored.
        if (g_previousAction[i].sa_handler == SIG_IGN)
            continue;
        g_handlerInstalled[i] = sigaction(kInterruptSignals[i], &action, nullptr) == 0;
    }
}

CInterruptUndo::~CInterruptUndo()
{
    CInterruptBlock block;
    // The run is over: whatever arrives from now on finds nothing to undo.
    ForgetRecordedWrite();
    for (size_t i = 0; i < kInterruptCount; ++i)
        if (g_handlerInstalled[i])
            sigaction(kInterruptSignals[i], &g_previousAction[i], nullptr);
}

void RecordArchiveWrite(const std::string& name, int fd, bool created, uint64_t originalLength)
{
    // Everything that may need memory or look at the file system is done
    // before the record changes under the held signals.
    ArchiveUndo next;
    next.active = true;
    next.created = created;
    next.originalLength = originalLength;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        next.regular = S_ISREG(st.st_mode);
        next.dev = static_cast<unsigned long>(st.st_dev);
        next.ino = static_cast<unsigned long>(st.st_ino);
        struct stat out;
        next.lineToStderr = fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev &&
                            out.st_ino == st.st_ino;
    }
    // A name that is a symbolic link leads to the file the run writes: that
    // file is what an undo removes or cuts back, the link stays.
    std::string where = name;
    struct stat lst;
    if (lstat(name.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::unique_ptr<char, void (*)(void*)> real(realpath(name.c_str(), nullptr), free);
        if (real)
            where = real.get();
    }
    size_t slash = where.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
    next.name = slash == std::string::npos ? where : where.substr(slash + 1);
    next.folder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    next.ownsFolder = next.folder >= 0;
    if (next.folder < 0) {
        next.folder = AT_FDCWD;
        next.name = AbsolutePath(where);
    }
    // Standard output given as the archive is emptied, not removed: the
    // name belongs to whoever opened it.
    next.removeByName = created && !next.lineToStderr;
    if (!created)
        next.undoneNote = ", the archive " + name + " was left as it was";
    else if (!next.removeByName)
        next.undoneNote = ", the incomplete archive " + name + " was emptied";
    else if (where != name)
        next.undoneNote = ", the incomplete archive " + where + " (reached through " + name + ") was removed";
    else
        next.undoneNote = ", the incomplete archive " + name + " was removed";

    CInterruptBlock block;
    ForgetRecordedWrite();
    std::swap(g_undo, next);
}

void RecordExtractedFile(int folder, const std::string& name, int fd, const std::string& shown,
                         int lockFd)
{
    struct Owned {
        int fd;
        ~Owned()
        {
            if (fd >= 0)
                close(fd);
        }
    } lock{lockFd};
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    ArchiveUndo next;
    next.active = true;
    next.created = next.removeByName = next.regular = true;
    next.dev = static_cast<unsigned long>(st.st_dev);
    next.ino = static_cast<unsigned long>(st.st_ino);
    next.name = name;
    next.undoneNote = ", the incomplete file " + shown + " was removed";
    next.leftNote = ", the file " + shown + " may be incomplete";
    // A folder of its own: the walk that lent this one may close it.
    next.folder = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (next.folder < 0)
        return;
    next.ownsFolder = true;
    next.heldLock = lock.fd;
    lock.fd = -1;
    CInterruptBlock block;
    ForgetRecordedWrite();
    std::swap(g_undo, next);
}

void ForgetRecordedFile()
{
    CInterruptBlock block;
    ForgetRecordedWrite();
}

bool UndoArchiveWrite()
{
    CInterruptBlock block;
    if (UndoRecordedWrite() == Undone::NotRecorded)
        return false;
    g_undo.tail.clear();
    return true;
}

bool UndoOverwritingAppend()
{
    CInterruptBlock block;
    if (!g_undo.active || g_undo.tail.empty())
        return false;
    return UndoArchiveWrite();
}

bool LockExclusive(int fd, const std::string& shown)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    ReportText("ZORMUV: waiting for another run to finish with " + shown);
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

CArchiveLock::~CArchiveLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CArchiveLock::Take(const std::string& name, bool create, bool& createdHere, bool ownFile)
{
    createdHere = false;
    // A few rounds at most: the file is looked for again only when another
    // run removed or replaced it while this one waited.
    for (int round = 0; round < 8; ++round) {
        const int common = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        bool made = false;
        int fd = -1;
        if (ownFile) {
            fd = OpenOwnFile(name, O_WRONLY | (create ? O_CREAT : 0), &made);
            if (fd < 0)
                return false;
        } else if (create) {
            fd = open(name.c_str(), common | O_CREAT | O_EXCL, 0666);
            made = fd >= 0;
        }
        if (fd < 0 && !ownFile && (!create || errno == EEXIST))
            fd = open(name.c_str(), common);
        if (fd < 0) {
            if (errno == ENOENT && create)
                continue;   // removed between the two opens
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return false;
        }
        if (!LockExclusive(fd, name)) {
            close(fd);
            return false;
        }
        // The file may have been removed or replaced while this run waited
        // (the other run undid a create): then the name is taken afresh.
        struct stat now;
        if (fstat(fd, &st) == 0 && (ownFile ? lstat : stat)(name.c_str(), &now) == 0 &&
            now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            m_fd = fd;
            createdHere = made;
            return true;
        }
        close(fd);
    }
    return false;
}

CCreate::CCreate(CApplication* app)
    : m_app(app), m_findData(new CFindData()), m_dirStorage(::operator new(sizeof(CDirectory))),
      m_fileStorage(::operator new(sizeof(CFile))), m_linkStorage(::operator new(sizeof(CLink))),
      m_strategy(nullptr), m_hashFiles(false), m_unhashed(0), m_haveIdentity(false),
      m_archiveDev(0), m_archiveIno(0)
{
}

CCreate::~CCreate()
{
    ::operator delete(m_dirStorage);
    ::operator delete(m_fileStorage);
    ::operator delete(m_linkStorage);
    if (g_currentStrategy == m_strategy)
        g_currentStrategy = nullptr;
    delete m_strategy;
}

// The archive is recognised by its device and inode: a file of the same
// name elsewhere (after -C, for example) is somebody else's file, and a
// different spelling of the archive's own path is still the archive. Only
// when the archive's identity is unknown does the name decide.
bool CCreate::IsArchiveItself(const std::string& path, const std::string& archiveName) const
{
    if (!m_haveIdentity)
        return path == archiveName;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    return static_cast<unsigned long>(st.st_dev) == m_archiveDev &&
           static_cast<unsigned long>(st.st_ino) == m_archiveIno;
}

// The same test for a regular file that the search found: the search's
// own status of it tells its identity.
bool CCreate::IsFoundArchive(const std::string& path, const CFindData& fd,
                             const std::string& archiveName) const
{
    if (!m_haveIdentity)
        return path == archiveName;
    return fd.device == m_archiveDev && fd.inode == m_archiveIno;
}

bool CCreate::AddEntry(CDirEntry* entry, COpenArchive* archive, bool countUnhashed)
{
    CEntryHolder holder(entry);
    m_strategy->SetEntry(entry);
    uint64_t reported = m_app->InaccessibleCount();
    entry->AddToArchive(archive);
    // An object reported inaccessible, or not written after such a report,
    // is not in the archive: it has no digest to miss, and the run ends 44.
    bool added = m_app->InaccessibleCount() == reported && !g_stopWriting;
    if (countUnhashed && added && entry->IsHashed() && !entry->IsHashValid())
        ++m_unhashed;
    m_strategy->SetEntry(nullptr);
    return entry->m_sourceReplaced;
}

CDirEntry* CCreate::CreateFileObject(const std::string& path, CFindData* fd)
{
    int type = GetFileType(path);
    if (type == 0)
        return new (m_dirStorage) CDirectory(path, fd);
    if (type == 1)
        return new (m_fileStorage) CFile(path, fd, m_hashFiles);
    if (type == 4) {
        if (errno == ELOOP)
            throw CStatExcept(path);
        return new (m_fileStorage) CFile(path, fd, m_hashFiles);
    }
    // What the link leads to is named: a leftover errno is not the cause.
    const char* kind = nullptr;
    struct stat64 st;
    if (type == 6 && StatAnyPath(path, st, true)) {
        if (S_ISFIFO(st.st_mode))
            kind = "a FIFO (named pipe)";
        else if (S_ISSOCK(st.st_mode))
            kind = "a socket";
        else if (S_ISCHR(st.st_mode))
            kind = "a character device";
        else if (S_ISBLK(st.st_mode))
            kind = "a block device";
        else
            kind = "an object that is not a file or directory";
    }
    if (kind == nullptr)
        throw CExcept("ZORMUV: error creating file object for " + path);
    // The kind is the reason, in the place of a system text.
    struct CLinkKindExcept : CExcept {
        CLinkKindExcept(const std::string& path, const char* kind)
            : CExcept("ZORMUV: error creating file object for " + path, 100, false)
        {
            m_message += std::string("the link leads to ") + kind;
        }
    };
    errno = 0;
    throw CLinkKindExcept(path, kind);
}

void CCreate::AddLink(const std::string& path, CFindData* fd, COpenArchive* archive)
{
    if (Opts()->m_resolveLinks) {
        // A followed link may lead to the archive itself.
        if (IsArchiveItself(path, archive->GetName()))
            return;
        CDirEntry* entry = CreateFileObject(path, fd);
        bool directory = entry->IsDirectory();
        AddEntry(entry, archive, false);
        if (directory)
            ReportText("ZORMUV: warning: '" + path +
                       "' is a link to a directory; the directory's contents are not in the "
                       "archive (-r stores the link)");
    } else {
        AddEntry(new (m_linkStorage) CLink(path, fd), archive, false);
    }
}

// Finds the object that a name without wildcards in its last component
// stands for by looking it up by name (its status), as the directory search
// would find it but without listing its directory: where a folder may be
// searched, the names in it are found even when it may not be listed. The
// names "." and ".." are the directories they stand for, whatever their
// listings hold. False with errno set when the name can not be looked at;
// the system's answer then is the reason.
bool CCreate::LookUpName(const std::string& name, CFindData* fd)
{
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!FillFindData(name, fd))
        return false;
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t n = last.size() < FIND_NAME_SIZE - 1 ? last.size() : FIND_NAME_SIZE - 1;
    memcpy(fd->name, last.data(), n);
    fd->name[n] = '\0';
    return true;
}

namespace {
// Why a directory search found nothing: the system's text for the call of
// the search that failed, or, when the directory was listed and held no
// match, the text of a missing file. errno is cleared before the search.
std::string SearchFailureText()
{
    return strerror(errno != 0 ? errno : ENOENT);
}
} // namespace

void CCreate::ProcessName(const std::string& given, COpenArchive* archive)
{
    size_t slash = given.rfind('/');
    std::string last = slash == std::string::npos ? given : given.substr(slash + 1);
    if (last.find_first_of("*?") != std::string::npos) {
        ProcessDirectory(given, archive);
        return;
    }
    CFindData& fd = *m_findData;
    if (!LookUpName(given, &fd)) {
        m_app->LogInaccessibleFile(given, strerror(errno != 0 ? errno : ENOENT));
        return;
    }
    // A name that still ends in "/" ("d//": the list takes one off) stands
    // for the directory it leads to, and is stored, walked or followed under
    // the name without the slashes, as "d/" is.
    std::string name = given;
    size_t end = given.find_last_not_of('/');
    if (end != std::string::npos && end + 1 < given.size()) {
        name.erase(end + 1);
        if (!LookUpName(name, &fd)) {
            m_app->LogInaccessibleFile(name, strerror(errno != 0 ? errno : ENOENT));
            return;
        }
    }
    switch (fd.GetType()) {
    case 0:
        if (name != "." && name != ".." &&
            AddEntry(new (m_dirStorage) CDirectory(name, &fd), archive, false))
            break;   // reported: something else is there now
        ProcessDirectory(name + "/*", archive, &fd);
        break;
    case 1:
        if (IsFoundArchive(name, fd, archive->GetName()))
            break;
        AddEntry(new (m_fileStorage) CFile(name, &fd, m_hashFiles), archive, true);
        break;
    case 3:
        AddLink(name, &fd, archive);
        break;
    default:
        m_app->LogInaccessibleFile(name, "");
        break;
    }
}

// One directory of the walk: the objects that its search matched, read in
// one go so that no directory stays open while the walk goes deeper, and
// how far the walk has got through them.
struct CCreate::WalkFrame {
    struct Match {
        std::string name;
        uint32_t attributes;
        uint64_t device;
        uint64_t inode;
        int lookError;   // why the name could not be looked at; 0 when it was
    };
    std::vector<Match> matches;
    size_t next = 0;
    size_t prefixLength = 0;         // the path of the frame's objects up to the name
    bool slashBeforeName = false;    // a "/" goes between prefix and name
    bool listingFailed = false;      // reading the directory ended with an error
    std::exception_ptr searchError;  // the search threw after the matches above
};

// Reads every match of pattern into frame; false when the search yields no
// handle. A failure of the search after the first match is kept and raised
// when the walk reaches it, after the matches before it.
bool CCreate::ReadMatches(const std::string& pattern, WalkFrame& frame, CDirIdentity* expected)
{
    CFindData& fd = *m_findData;
    CDirectorySearch* h = OpenDirSearch(pattern, &fd, expected);
    if (h == nullptr)
        return false;
    try {
        do {
            const char* n = fd.name;
            if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
                continue;
            frame.matches.push_back(WalkFrame::Match{std::string(n), fd.attributes, fd.device,
                                                     fd.inode, fd.lookError});
        } while (ReadDirSearch(h, &fd));
        frame.listingFailed = GetSysErrorCode() != 18;
    } catch (...) {
        frame.searchError = std::current_exception();
    }
    CloseDirSearch(h);
    return true;
}

// The directory was found by its status (found); it is listed only while
// it is still that directory: one put in its place since, or a link (which
// is not followed here under -r), is reported, and the walk goes on.
bool CCreate::ListFoundDirectory(const std::string& pattern, const std::string& path,
                                 const CFindData* found, WalkFrame& frame)
{
    CDirIdentity expected;
    CDirIdentity* check = nullptr;
    if (found != nullptr) {
        expected.device = found->device;
        expected.inode = found->inode;
        expected.noFollow = !Opts()->m_resolveLinks;
        check = &expected;
    }
    errno = 0;
    if (ReadMatches(pattern, frame, check))
        return true;
    if (expected.replaced)
        m_app->LogInaccessibleFile(path, REPLACED_SINCE_FOUND);
    else
        m_app->LogInaccessibleFile(pattern, SearchFailureText());
    return false;
}

// Walks depth first, each directory's entry written before its contents,
// in the order the directory listings give. The walk keeps its state here,
// on the heap, and holds no directory open while it goes deeper, so the
// depth of a tree is limited neither by the stack nor by descriptors.
void CCreate::ProcessDirectory(const std::string& pattern, COpenArchive* archive,
                               const CFindData* found)
{
    std::vector<WalkFrame> stack;
    std::string path;
    {
        size_t slash = pattern.rfind('/');
        if (slash != std::string::npos)
            path = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        WalkFrame top;
        if (!ListFoundDirectory(pattern, path, found, top))
            return;
        top.prefixLength = path.size();
        top.slashBeforeName = !path.empty() && path.back() != '/';
        stack.push_back(std::move(top));
    }
    CFindData& fd = *m_findData;
    while (!stack.empty()) {
        WalkFrame& frame = stack.back();
        if (frame.next == frame.matches.size()) {
            std::exception_ptr error = frame.searchError;
            bool failed = frame.listingFailed;
            stack.pop_back();
            if (error)
                std::rethrow_exception(error);
            if (failed)
                throw CExcept("ZORMUV: error in CCreate::ProcessDirectory");
            continue;
        }
        const WalkFrame::Match& match = frame.matches[frame.next++];
        path.resize(frame.prefixLength);
        if (frame.slashBeforeName && match.name[0] != '/')
            path += '/';
        path += match.name;
        if (match.lookError != 0) {
            // Listed, but gone since or in a directory that may not be
            // searched: reported as a file that can not be opened is, and
            // the walk goes on.
            m_app->LogInaccessibleFile(path, strerror(match.lookError));
            continue;
        }
        fd.attributes = match.attributes;
        fd.device = match.device;
        fd.inode = match.inode;
        size_t n = match.name.size() < FIND_NAME_SIZE - 1 ? match.name.size() : FIND_NAME_SIZE - 1;
        memcpy(fd.name, match.name.data(), n);
        fd.name[n] = '\0';
        switch (fd.GetType()) {
        case 0: {
            if (AddEntry(new (m_dirStorage) CDirectory(path, &fd), archive, false))
                break;   // reported: something else is there now
            if (path.size() + 3 >= FIND_NAME_SIZE) {
                // The search of this directory would meet a name too long
                // to be searched for (its "..", at the latest), and hardly
                // a name below could be stored: the contents are reported,
                // not walked.
                m_app->LogInaccessibleFile(path + "/*", "name too long");
                break;
            }
            WalkFrame child;
            if (!ListFoundDirectory(path + "/*", path, &fd, child))
                break;
            child.prefixLength = path.size();
            child.slashBeforeName = path.back() != '/';
            stack.push_back(std::move(child));   // frame is not used after this
            break;
        }
        case 1:
            if (IsFoundArchive(path, fd, archive->GetName()))
                break;
            AddEntry(new (m_fileStorage) CFile(path, &fd, m_hashFiles), archive, false);
            break;
        case 3:
            AddLink(path, &fd, archive);
            break;
        case 6:
            ReportText("ZORMUV: warning: '" + path +
                       "' is not a file, directory or link; it is not in the archive");
            break;
        default:
            throw CExcept("ZORMUV: error in determining type of " + path);
        }
    }
}

void CCreate::Execute()
{
    {
        CInterruptBlock block;
        ForgetRecordedWrite();
    }
    COptions* o = Opts();
    uint32_t cmd = o->m_commandCode;
    bool signing = o->m_signatureHandling || o->m_signRequested || cmd == CMD_SIGN;
    m_hashFiles = signing;
    int flags;
    if (cmd == CMD_CREATE)
        flags = FS_WRITE;
    else if (cmd == CMD_APPEND && !signing)
        flags = FS_WRITE | FS_APPEND;
    else
        flags = FS_UPDATE;
    std::string name = m_app->GetArchiveName() ? m_app->GetArchiveName() : "";
    // DEFAULT.LUM, named by the tool itself, is only ever this user's own
    // regular file; what the user names with -f is taken as it is.
    const int ownFile = ArchiveNameIsDefault() ? FS_OWN_FILE : 0;
    flags |= ownFile;

    // Locked before it is looked at or cut: another run writing it is done
    // first, and what this run finds is what it may change and undo.
    bool createdHere = false;
    bool locked = m_lock.Take(name, cmd == CMD_CREATE || (cmd == CMD_APPEND && !signing), createdHere,
                              ownFile != 0);

    // From here until the undo record knows the archive, an interrupt
    // waits. Not so when the name is a FIFO or a device, whose open may
    // wait for a peer: there is nothing to undo for those, and the wait
    // must stay interruptible.
    struct stat before;
    bool mayWait = !locked && stat(name.c_str(), &before) == 0 && !S_ISREG(before.st_mode);
    std::unique_ptr<CInterruptBlock> opening;
    std::unique_ptr<COpenArchive> archiveGuard;
    bool needHeader = cmd == CMD_CREATE;
    uint64_t originalLength = 0;
    bool existed = false;
    try {
        if (!mayWait)
            opening.reset(new CInterruptBlock());

        // Appending: what is there decides whether a header is needed, and
        // anything but an archive of this version is refused. A file this run
        // made is its own only while it is still empty: another run that took
        // the lock first may have written an archive into it meanwhile.
        if (cmd == CMD_APPEND || cmd == CMD_SIGN) {
            struct stat st;
            int found = locked ? fstat(m_lock.Descriptor(), &st) : stat(name.c_str(), &st);
            if (found == 0 && !(createdHere && st.st_size == 0)) {
                existed = true;
                originalLength = static_cast<uint64_t>(st.st_size);
                if (cmd == CMD_APPEND && st.st_size == 0)
                    needHeader = true;
                else if (cmd == CMD_APPEND)
                    CheckAppendTarget(name, ownFile);
            } else if (cmd == CMD_APPEND && !signing) {
                needHeader = true;
            }
        }
        if (createdHere && !existed)
            RecordArchiveWrite(name, m_lock.Descriptor(), true, 0);
        archiveGuard.reset(new COpenArchive(name, flags));
        {
            int fd = archiveGuard->GetStream().GetDescriptor();
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0) {
                m_haveIdentity = true;
                m_archiveDev = static_cast<unsigned long>(st.st_dev);
                m_archiveIno = static_cast<unsigned long>(st.st_ino);
            }
            RecordArchiveWrite(name, fd, cmd == CMD_CREATE || !existed, originalLength);
        }
    } catch (...) {
        // Until the undo record knows the archive (its making takes memory),
        // nothing else takes back a file that this run made or emptied.
        if (!g_undo.active && (createdHere || cmd == CMD_CREATE))
            RemoveEmptyArchive(name, m_lock.Descriptor());
        throw;
    }
    COpenArchive* archive = archiveGuard.get();
    opening.reset();

    if (o->m_changeDirectory != nullptr && chdir(o->m_changeDirectory) != 0)
        throw CChgDirExcept(o->m_changeDirectory);

    m_strategy = new CNormalCompress();
    g_currentStrategy = m_strategy;
    std::unique_ptr<CBlockBuffer> buffer(new CBlockBuffer());
    g_currentBlockBuffer = buffer.get();
    struct Reset {
        ~Reset() { g_currentBlockBuffer = nullptr; }
    } reset;

    if (needHeader)
        archive->WriteHeader();
    if (signing) {
        VerifyArchiveSignature(SIGN_WRITING, archive, m_app);
        if (existed)
            KeepOverwrittenTail(archive->GetStream(), name);
    }

    if (o->m_fileArguments != nullptr)
        for (const std::string& arg : *o->m_fileArguments)
            ProcessName(arg, archive);

    if (signing) {
        CheckArchiveDigests(archive, nullptr, m_unhashed);
        // When every name given was inaccessible, no file went into the
        // manifest and there is nothing to sign: the run ends as it ends
        // without signing, with the names reported (44), and the archive is
        // removed unless -i keeps it.
        bool nothingToSign = m_app->InaccessibleSeen() && archive->GetManifestContext()->used_len == 0 &&
                             o->m_externalManifest == nullptr;
        if (!nothingToSign)
            SignArchive(archive, m_app, m_strategy);
    }
    if (!archive->GetStream().Flush())
        throw CWriteExcept(name);
}
