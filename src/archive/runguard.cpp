// runguard.cpp - the lock on an archive that a run writes, the record of
// what the run is writing, its undo, and the interrupt handling.
#include "runguard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "except.h"
#include "filestream.h"
#include "filesys.h"
#include "archglue.h"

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
    // An extracted file is recorded without a look at it: its identity is
    // read from the descriptor it is open on (fileFd) when it is needed,
    // and once that is closed only a regular file under its name is taken.
    bool identityKnown = true;
    int fileFd = -1;
    uint64_t originalLength = 0; // length before an append
    uint64_t tailOffset = 0;     // where the run writes over bytes of the old archive
    std::vector<char> tail;      // those bytes, from tailOffset to originalLength
    std::string undoneNote;      // what an interrupted run reports when it was undone
    std::string leftNote;        // ... when it was not (empty: an archive)
};
// Changed only while the interrupt signals are blocked (CInterruptBlock):
// the handler reads it.
ArchiveUndo g_undo;

// Set while a record is being made without the signals blocked (an
// extracted file from its creation on): an interrupt that arrives then is
// held here and taken when the record is complete.
volatile sig_atomic_t g_holdInterrupts = 0;
volatile sig_atomic_t g_heldSignal = 0;

// The signals that end a run from outside.
constexpr int kInterruptSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr size_t kInterruptCount = sizeof kInterruptSignals / sizeof kInterruptSignals[0];

} // namespace

sigset_t InterruptSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kInterruptSignals)
        sigaddset(&set, sig);
    return set;
}

bool ArchiveWriteRecorded()
{
    return g_undo.active;
}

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

namespace {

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

} // namespace

void RemoveEmptyArchive(const std::string& name, int fd)
{
    struct stat st;
    struct stat now;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        lstat(name.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        unlink(name.c_str());
}

// Kept so that a run that fails later (the signature refused, the
// time-stamp authority out of reach) can put the archive back byte for byte.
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

namespace {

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
    if (!g_undo.identityKnown) {
        // The file is found through its open descriptor, or, once that is
        // closed, as the regular file under its name.
        if (g_undo.fileFd >= 0 ? fstat(g_undo.fileFd, &st) != 0
                               : fstatat(g_undo.folder, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Undone::LeftAlone;
        g_undo.dev = static_cast<unsigned long>(st.st_dev);
        g_undo.ino = static_cast<unsigned long>(st.st_ino);
        g_undo.identityKnown = true;
    }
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
    if (g_holdInterrupts) {
        g_heldSignal = sig;   // taken as soon as the record is complete
        return;
    }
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

CInterruptHold::CInterruptHold()
{
    g_holdInterrupts = g_holdInterrupts + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

CInterruptHold::~CInterruptHold()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_holdInterrupts = g_holdInterrupts - 1;
    if (g_holdInterrupts != 0)
        return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int sig = g_heldSignal;
    if (sig != 0) {
        g_heldSignal = 0;
        raise(sig);
    }
}

void RecordExtractedFile(int folder, const std::string& name, int fd, const std::string& shown)
{
    if (g_undo.ownsFolder || g_undo.heldLock >= 0) {
        CInterruptBlock block;
        ForgetRecordedWrite();
    }
    // No memory is given back or taken in the usual case: the texts keep
    // their room from one file to the next.
    g_undo.active = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_undo.created = g_undo.removeByName = g_undo.regular = true;
    g_undo.lineToStderr = false;
    g_undo.identityKnown = false;
    g_undo.fileFd = fd;
    g_undo.dev = g_undo.ino = 0;
    g_undo.folder = folder;
    g_undo.ownsFolder = false;
    g_undo.originalLength = 0;
    g_undo.tail.clear();
    g_undo.name.assign(name);
    g_undo.undoneNote.assign(", the incomplete file ").append(shown).append(" was removed");
    g_undo.leftNote.assign(", the file ").append(shown).append(" may be incomplete");
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_undo.active = true;
}

void RecordedFileClosing()
{
    if (!g_undo.active || g_undo.fileFd < 0)
        return;
    g_undo.fileFd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void ForgetRecordedFile()
{
    if (!g_undo.active)
        return;
    if (g_undo.ownsFolder || g_undo.heldLock >= 0) {
        CInterruptBlock block;
        ForgetRecordedWrite();
        return;
    }
    // Nothing to close: a single store, which the handler sees before or
    // after, never half done.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_undo.active = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_undo.fileFd = -1;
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

WriteLock LockForWriting(int fd, const std::string& shown, bool wait)
{
    struct flock lk;
    memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;   // l_start 0, l_len 0: the whole file
    int rc;
    while ((rc = fcntl(fd, F_OFD_SETLK, &lk)) != 0 && errno == EINTR) {
    }
    if (rc == 0)
        return WriteLock::Held;
    switch (errno) {
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS:
    case EINVAL:
        return WriteLock::NotAvailable;
    case EAGAIN:
    case EACCES:
        break;
    default:
        return WriteLock::Failed;
    }
    if (!wait)
        return WriteLock::Busy;
    ReportText("ZORMUV: waiting for the lock on " + shown + " to be released");
    while ((rc = fcntl(fd, F_OFD_SETLKW, &lk)) != 0 && errno == EINTR) {
    }
    if (rc == 0)
        return WriteLock::Held;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL
               ? WriteLock::NotAvailable
               : WriteLock::Failed;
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
        if (LockForWriting(fd, name, true) != WriteLock::Held) {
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