// runguard.cpp - the lock on an archive that a run writes, the record of
// what the run is writing, its undo, and the interrupt handling.
#include "runguard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "except.h"
#include "filestream.h"
#include "filesys.h"
#include "archglue.h"
#include "logman.h"

namespace {

// What UndoArchiveWrite needs to know about the archive being written.
struct ArchiveUndo {
    bool active = false;
    bool created = false;        // the file was created (or truncated) by this run
    bool removeByName = false;   // a created archive is removed, not only emptied
    bool onlyWhileEmpty = false; // made here but not locked yet: removed only
                                 // while empty, else left to whoever wrote it
    bool regular = false;        // what was opened is a regular file
    bool lineToStderr = false;   // the archive is this process's standard output
    int lineFd = STDOUT_FILENO;  // where the interrupt line goes: a standard
                                 // stream that is not the file written, or -1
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
    // Appended to without a lock: only this run's own bytes at the end are
    // taken back (RecordWritePlacement).
    CWritePlacement* placement = nullptr;
    // A sign without a lock moved its bytes from the end down over the
    // kept tail (PlaceOverOverwrittenTail): its undo writes the tail back.
    bool tailMoved = false;
    std::string undoneNote;      // what an interrupted run reports when it was undone
    std::string leftNote;        // ... when it was not
};
// Changed only while the interrupt signals are blocked (CInterruptBlock):
// the handler reads it.
ArchiveUndo g_undo;
// Whether the interrupt line goes to a standard stream at all: not while
// the tool runs inside a program that embeds it, whose streams are its own.
bool g_lineOnConsole = true;

// Set while a record is being made without the signals blocked (an
// extracted file from its creation on): an interrupt that arrives then is
// held here and taken when the record is complete.
volatile sig_atomic_t g_holdInterrupts = 0;
volatile sig_atomic_t g_heldSignal = 0;

// Where the interrupt line goes: where the run's other messages go
// (standard output, or standard error when the caller closed standard
// output and only a placeholder holds it), never into the archive the
// log manager knows (CConsoleLogMan::StreamsInArchive).
int LineFd()
{
    const unsigned away = ClosedStandardStreams() | CConsoleLogMan::StreamsInArchive();
    if ((away & (1u << STDOUT_FILENO)) == 0)
        return STDOUT_FILENO;
    if ((away & (1u << STDERR_FILENO)) == 0)
        return STDERR_FILENO;
    return -1;
}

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
    g_undo.placement = nullptr;
    g_undo.tailMoved = false;
    g_undo.tail.clear();
    g_undo.lineFd = LineFd();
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

// Writes the kept tail back where it was; false with errno set when that
// did not succeed.
bool WriteTailBack(int fd)
{
    const std::vector<char>& tail = g_undo.tail;
    for (size_t done = 0; done < tail.size();) {
        ssize_t n = pwrite(fd, tail.data() + done, tail.size() - done,
                           static_cast<off_t>(g_undo.tailOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the kept bytes back and cuts the file to its old length; false
// when that did not succeed (the archive then keeps the written bytes:
// nothing better can be done).
bool RestoreAppended(int fd)
{
    bool written = WriteTailBack(fd);
    return ftruncate(fd, static_cast<off_t>(g_undo.originalLength)) == 0 && written;
}

enum class Undone { NotRecorded, Done, LeftAlone };

// The undo of a run that appended without a lock: its own bytes at the
// end, and only while they are the end of the file (st, the file found
// under path); a file it made and nobody else wrote to is removed.
Undone UndoPlacedWrite(const char* path, const struct stat& st)
{
    const CWritePlacement& p = *g_undo.placement;
    if (!p.steady.load())
        return Undone::LeftAlone;
    uint64_t from = p.from.load();
    uint64_t end = p.end.load();
    // A write that was made but not yet taken into end (interrupted in
    // between) is the run's own too when the file ends with it.
    uint64_t pending = p.pending.load();
    if (pending != 0 && static_cast<uint64_t>(st.st_size) == end + pending)
        end += pending;
    if (static_cast<uint64_t>(st.st_size) != end)
        return Undone::LeftAlone;   // another writer's bytes follow
    if (from == 0 && g_undo.created && g_undo.removeByName)
        return unlinkat(g_undo.folder, path, 0) == 0 ? Undone::Done : Undone::LeftAlone;
    // Nothing of this run's is there: no cut, which could only meet another
    // writer's bytes written meanwhile.
    if (from == end && !g_undo.tailMoved)
        return Undone::Done;
    int fd = openat(g_undo.folder, path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Undone::LeftAlone;
    struct stat now;
    bool same = fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                static_cast<uint64_t>(now.st_size) == end;
    // A sign's bytes that lie over the old manifest entry give way to it
    // again; else this run's bytes are cut off the end.
    bool cut = same && (g_undo.tailMoved ? RestoreAppended(fd) : ftruncate(fd, static_cast<off_t>(from)) == 0);
    close(fd);
    return cut ? Undone::Done : Undone::LeftAlone;
}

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
    if (g_undo.onlyWhileEmpty)
        return same && st.st_size == 0 && unlinkat(g_undo.folder, path, 0) == 0 ? Undone::Done
                                                                                : Undone::LeftAlone;
    if (g_undo.placement != nullptr)
        return same ? UndoPlacedWrite(path, st) : Undone::LeftAlone;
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
        n = AppendText(line, n, sizeof line, g_undo.leftNote.c_str());
    n = AppendText(line, n, sizeof line, "\n");
    // Never into the archive: the standard stream that is not the file
    // written, or none.
    int out = g_lineOnConsole ? g_undo.lineFd : -1;
    for (size_t done = 0; out >= 0 && done < n;) {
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

CInterruptUndo::CInterruptUndo(bool lineOnConsole)
{
    g_lineOnConsole = lineOnConsole;
    // (no handler of this object's is installed yet)
    if (!g_undo.active)
        g_undo.lineFd = LineFd();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    action.sa_mask = InterruptSet();   // one undo, whatever else arrives
    for (size_t i = 0; i < kInterruptCount; ++i) {
        g_handlerInstalled[i] = false;
        if (sigaction(kInterruptSignals[i], nullptr, &g_previousAction[i]) != 0)
            continue;
        // Only a signal that would end the process anyway is taken over.
        // One the caller ignores (nohup, a background job) stays ignored;
        // one a program that embeds the tool handles itself stays its own:
        // its handler runs and the run goes on, and what a failed run
        // wrote is undone on its way back as always.
        if ((g_previousAction[i].sa_flags & SA_SIGINFO) != 0 ||
            g_previousAction[i].sa_handler != SIG_DFL)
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
        auto isArchive = [&st](int stream) {
            struct stat out;
            return fstat(stream, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
        };
        next.lineToStderr = isArchive(STDOUT_FILENO);
        // From now on the log manager keeps every line out of this file.
        CConsoleLogMan::NoteArchiveFile(fd);
        next.lineFd = LineFd();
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
    next.leftNote = ", the archive " + name + " may be incomplete";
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

CWritePlacement* RecordWritePlacement(uint64_t at)
{
    // Static: the undo may run after the stream that writes it is gone.
    static CWritePlacement placement;
    CInterruptBlock block;
    placement.steady.store(false);
    placement.from.store(at);
    placement.end.store(at);
    placement.pending.store(0);
    placement.steady.store(true);
    g_undo.placement = &placement;
    g_undo.tailMoved = false;
    return &placement;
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
    g_undo.placement = nullptr;
    g_undo.tailMoved = false;
    g_undo.created = g_undo.removeByName = g_undo.regular = true;
    g_undo.onlyWhileEmpty = false;
    g_undo.lineToStderr = false;
    g_undo.lineFd = LineFd();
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

bool IsRecordedFile(int fd)
{
    struct stat st;
    return g_undo.active && fstat(fd, &st) == 0 &&
           static_cast<unsigned long>(st.st_dev) == g_undo.dev &&
           static_cast<unsigned long>(st.st_ino) == g_undo.ino;
}

bool UndoArchiveWrite()
{
    CInterruptBlock block;
    if (UndoRecordedWrite() == Undone::NotRecorded)
        return false;
    g_undo.tail.clear();
    return true;
}

namespace {

// Copies the `length` bytes at `from` to `to` within the file, through
// buffer, front first when they move down and back first when they move
// up. A piece is never longer than the distance moved, so that no write
// meets a byte not copied yet: after a failure (false, errno set) the bytes
// not moved (all but `moved`) are still where they were.
bool MoveWithinFile(int fd, uint64_t from, uint64_t to, uint64_t length, std::vector<char>& buffer,
                    uint64_t& moved)
{
    const bool down = to < from;
    const uint64_t distance = down ? from - to : to - from;
    moved = 0;
    for (uint64_t done = 0; done < length; moved = done) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>({buffer.size(), distance, length - done}));
        uint64_t offset = down ? done : length - done - piece;
        for (size_t got = 0; got < piece;) {
            ssize_t n = pread(fd, buffer.data() + got, piece - got, static_cast<off_t>(from + offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;   // the file ended within this run's own bytes
                return false;
            }
            got += static_cast<size_t>(n);
        }
        for (size_t put = 0; put < piece;) {
            ssize_t n = pwrite(fd, buffer.data() + put, piece - put, static_cast<off_t>(to + offset + put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            put += static_cast<size_t>(n);
        }
        done += piece;
    }
    moved = length;
    return true;
}

} // namespace

TailPlacement PlaceOverOverwrittenTail(int fd)
{
    // Taken before the interrupts are held: the one allocation may fail.
    std::vector<char> buffer(static_cast<size_t>(
        std::min<uint64_t>(256 * 1024, std::max<uint64_t>(g_undo.originalLength - g_undo.tailOffset, 1))));
    CInterruptBlock block;
    CWritePlacement* p = g_undo.placement;
    if (!g_undo.active || p == nullptr || g_undo.tail.empty() || !p->steady.load() ||
        p->from.load() != g_undo.originalLength) {
        errno = EINVAL;
        return TailPlacement::Failed;
    }
    const uint64_t from = p->from.load();
    const uint64_t end = p->end.load();
    const uint64_t to = g_undo.tailOffset;
    const uint64_t length = end - from;
    auto ends = [fd](uint64_t at) {
        struct stat st;
        return fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == at;
    };
    if (!ends(end))
        return TailPlacement::AnotherWriter;
    // A write at an offset lands at the end while the descriptor appends:
    // it writes where it is told until the move is done.
    const int mode = fcntl(fd, F_GETFL);
    if (mode < 0 || fcntl(fd, F_SETFL, mode & ~O_APPEND) != 0)
        return TailPlacement::Failed;
    struct Appending {
        int fd;
        int mode;
        ~Appending()
        {
            int saved = errno;
            fcntl(fd, F_SETFL, mode);
            errno = saved;
        }
    } appending{fd, mode};
    // The entry to be replaced must still be the one kept: another sign
    // may have put its own of the same length there meanwhile.
    const std::vector<char>& tail = g_undo.tail;
    for (size_t done = 0; done < tail.size();) {
        size_t piece = std::min(buffer.size(), tail.size() - done);
        ssize_t n = pread(fd, buffer.data(), piece, static_cast<off_t>(to + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return TailPlacement::Failed;
        if (n == 0 || memcmp(buffer.data(), tail.data() + done, static_cast<size_t>(n)) != 0)
            return TailPlacement::AnotherWriter;
        done += static_cast<size_t>(n);
    }
    // Back as it was before the move: the old tail in its place and this
    // run's bytes behind it, at the end; nothing at or behind `end` is
    // touched.
    uint64_t moved = 0;
    auto back = [&]() {
        int saved = errno;
        uint64_t again = 0;
        MoveWithinFile(fd, to, from, moved, buffer, again);
        WriteTailBack(fd);
        errno = saved;
    };
    if (!MoveWithinFile(fd, from, to, length, buffer, moved)) {
        back();
        return TailPlacement::Failed;
    }
    // Another writer that appended meanwhile keeps its bytes: nothing is cut.
    if (!ends(end)) {
        back();
        return TailPlacement::AnotherWriter;
    }
    if (ftruncate(fd, static_cast<off_t>(to + length)) != 0) {
        back();
        return TailPlacement::Failed;
    }
    p->steady.store(false);
    p->from.store(to);
    p->end.store(to + length);
    p->steady.store(true);
    g_undo.tailMoved = true;
    return TailPlacement::Placed;
}

bool UndoOverwritingAppend()
{
    CInterruptBlock block;
    if (!g_undo.active || g_undo.tail.empty())
        return false;
    return UndoArchiveWrite();
}

namespace {

// The errors by which a file system says that it gives no locks at all
// (NFS without a lock service, some network and FUSE file systems).
bool NoLocksHere(int err)
{
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

// Said once per process, for the first file met on such a file system:
// the run goes on without a lock.
bool g_noLockSaid = false;

void SayNoLock(int fd, const std::string& shown, int err)
{
    if (g_noLockSaid)
        return;
    g_noLockSaid = true;
    ReportTextBeside(fd, "ZORMUV: warning: " + shown + " can not be locked (" + strerror(err) +
                             "); this run writes without a lock");
}

// The parent of process pid, read from /proc/PID/stat ("pid (name) state
// ppid ..."; the name may hold any character, so the last ")" ends it);
// 0 when it can not be told. System calls only.
pid_t ParentOf(pid_t pid)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    ssize_t n;
    while ((n = read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char* end = strrchr(text, ')');
    if (end == nullptr)
        return 0;
    char state = 0;
    long parent = 0;
    if (sscanf(end + 1, " %c %ld", &state, &parent) != 2 || parent < 0)
        return 0;
    return static_cast<pid_t>(parent);
}

} // namespace

bool IsThisRunOrAbove(pid_t pid)
{
    if (pid <= 0)
        return false;
    pid_t at = getpid();
    // Bounded: a chain of processes is never this long.
    for (int depth = 0; at > 0 && depth < 4096; ++depth) {
        if (at == pid)
            return true;
        if (at == 1)
            break;
        at = depth == 0 ? getppid() : ParentOf(at);
    }
    return false;
}

namespace {

// Who holds the locks that keep fd's writers' lock (the whole file) from
// being taken.
struct Holders {
    pid_t above = 0;      // a holder that is this process or one of its ancestors
    bool other = false;   // one held by anybody else (or without a pid)
    pid_t otherPid = 0;   // its pid, when it has one
    int unnamed = 0;      // open-file-description locks (pid -1), not yet told apart
    bool undecided = false;   // such a lock that may be held above or elsewhere: which, can not be told
    pid_t unreadable = 0;     // then the nearest process above whose descriptors can not be read
    bool partial = false;     // the system's list could not be read or trusted: a lock of this
                              // process or above may hide behind the ones the walk named
    int failed = 0;       // the errno of a look-up that failed
    void Add(pid_t pid)
    {
        if (pid == -1) {
            ++unnamed;
        } else if (IsThisRunOrAbove(pid)) {
            above = pid;
        } else {
            if (!other && pid > 0)
                otherPid = pid;
            other = true;
        }
    }
};

// A record lock as the system names it: holder, type, first byte, and the
// byte after the last (0: to the end of the file, wherever that is).
struct SeenLock {
    pid_t pid;
    short type;
    off_t start;
    off_t end;
};

// The conflicting locks F_OFD_GETLK names over the whole file. The system
// names one lock per range asked about; the rest of the range (before and
// past that lock) is asked about again, a bounded number of times. Locks
// that lie under the one named (a shared lock of another process on the
// same bytes) are not seen this way: see ListedHolders. Returns how many
// were found (at most max); -1 (with holders.failed) when a look-up
// failed, and holders.other when there were too many to tell.
int WalkHolders(int fd, Holders& holders, SeenLock* seen, int max)
{
    struct Range {
        off_t start;
        off_t length;   // 0: to the end
    };
    Range todo[16];
    int pending = 0;
    int found = 0;
    todo[pending++] = {0, 0};
    for (int asks = 0; pending > 0; ++asks) {
        if (asks == 32 || found == max) {
            holders.other = true;   // too many to tell: taken as somebody else's
            return found;
        }
        Range r = todo[--pending];
        struct flock q;
        memset(&q, 0, sizeof q);
        q.l_type = F_WRLCK;
        q.l_whence = SEEK_SET;
        q.l_start = r.start;
        q.l_len = r.length;
        if (fcntl(fd, F_OFD_GETLK, &q) != 0) {
            holders.failed = errno;
            return -1;
        }
        if (q.l_type == F_UNLCK)
            continue;
        holders.Add(q.l_pid);
        seen[found++] = {q.l_pid, q.l_type, q.l_start, q.l_len > 0 ? q.l_start + q.l_len : 0};
        // What of r that lock does not cover is asked about again.
        if (q.l_start > r.start && pending < 16)
            todo[pending++] = {r.start, q.l_start - r.start};
        else if (q.l_start > r.start)
            holders.other = true;
        if (q.l_len > 0) {
            off_t lockEnd = q.l_start + q.l_len;
            if ((r.length == 0 || lockEnd < r.start + r.length) && pending < 16)
                todo[pending++] = {lockEnd, r.length == 0 ? 0 : r.start + r.length - lockEnd};
            else if (r.length == 0 || lockEnd < r.start + r.length)
                holders.other = true;
        }
    }
    return found;
}

// Reads fd to its end a line at a time through buf (size bytes), giving
// each line, its newline taken off, to take(line). A line that does not fit
// in buf is passed over with skipLong; else it ends the reading. Returns
// false on a read error or a line that did not fit (without skipLong).
// System calls only.
template <typename Take>
bool ReadLines(int fd, char* buf, size_t size, bool skipLong, Take&& take)
{
    size_t have = 0;
    for (bool eof = false; !eof;) {
        ssize_t n = read(fd, buf + have, size - 1 - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        eof = n == 0;
        have += static_cast<size_t>(n);
        buf[have] = '\0';
        char* line = buf;
        char* nl;
        while ((nl = strchr(line, '\n')) != nullptr || (eof && *line != '\0')) {
            if (nl != nullptr)
                *nl = '\0';
            take(static_cast<const char*>(line));
            if (nl == nullptr) {
                line += strlen(line);
                break;
            }
            line = nl + 1;
        }
        // An unfinished line moves to the front.
        have = strlen(line);
        memmove(buf, line, have);
        if (have == size - 1) {
            if (!skipLong)
                return false;
            have = 0;
        }
    }
    return true;
}

// A record lock as the system lists it in /proc/locks and after "lock:" in
// /proc/PID/fdinfo/N: "ID: KIND ADVISORY TYPE PID MAJ:MIN:INODE START END".
struct LockLine {
    bool ofd;         // an open-file-description lock (else a POSIX one)
    short type;       // F_WRLCK or F_RDLCK
    long pid;         // -1 for an open-file-description lock
    long long start;
    long long last;   // the last byte; -1: to the end of the file ("EOF")
    off_t End() const { return last == -1 ? 0 : static_cast<off_t>(last + 1); }
};

// Whether line is such a lock, POSIX or open-file-description, held (a
// waiter's line has "->" after the id and holds nothing) on the file of
// status st; it goes to lock then.
bool ParseLockLine(const char* line, const struct stat& st, LockLine& lock)
{
    char kind[16];
    char type[16];
    unsigned int devMajor = 0;
    unsigned int devMinor = 0;
    unsigned long ino = 0;
    char end[32];
    const char* colon = strchr(line, ':');
    if (colon == nullptr || strstr(line, "->") != nullptr ||
        sscanf(colon + 1, " %15s %*s %15s %ld %x:%x:%lu %lld %31s", kind, type, &lock.pid, &devMajor, &devMinor,
               &ino, &lock.start, end) != 8)
        return false;
    lock.ofd = strcmp(kind, "OFDLCK") == 0;
    if ((!lock.ofd && strcmp(kind, "POSIX") != 0) || ino != st.st_ino || devMajor != major(st.st_dev) ||
        devMinor != minor(st.st_dev))
        return false;
    lock.type = strcmp(type, "WRITE") == 0 ? F_WRLCK : F_RDLCK;
    lock.last = strcmp(end, "EOF") == 0 ? -1 : atoll(end);
    return true;
}

// The record locks /proc/locks lists on the file of status st, in its
// order, into lines (at most max): their number, or -1 when the list could
// not be read or holds more. System calls only; lines are read through a
// fixed buffer (a line that fills it is no lock line of this format).
int ReadListedLocks(const struct stat& st, LockLine* lines, int max)
{
    int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int count = 0;
    char buf[8192];
    bool ok = ReadLines(fd, buf, sizeof buf, false, [&](const char* line) {
        LockLine lock;
        if (!ParseLockLine(line, st, lock))
            return;
        if (count < max)
            lines[count] = lock;
        ++count;
    });
    close(fd);
    return ok && count <= max ? count : -1;
}

bool SameLine(const LockLine& a, const LockLine& b)
{
    return a.ofd == b.ofd && a.type == b.type && a.pid == b.pid && a.start == b.start && a.last == b.last;
}

// Every record lock (POSIX and open-file-description) the system lists in
// /proc/locks on the file of status st, which the writers' lock over the
// whole file conflicts with, each given to holders. Unlike the F_OFD_GETLK
// walk this sees every holder, also shared locks on the same bytes. It is
// trusted only when two readings agree on the file's locks and each lock
// of the walk (seen) is among them: the list is read a page at a time,
// and a lock that another program takes or gives up meanwhile moves the
// lines behind it, so one reading may miss a line; and a /proc of another
// pid namespace, or a file system that shows another device number in
// stat than in the list, make it tell of other files or processes.
// Returns whether it was trusted (holders is changed only then). System
// calls only.
bool ListedHolders(const struct stat& st, Holders& holders, const SeenLock* seen, int seenCount,
                   SeenLock* unnamed, int& unnamedCount)
{
    constexpr int kMax = 128;
    LockLine lines[2][kMax];
    int count = ReadListedLocks(st, lines[0], kMax);
    if (count < 0 || seenCount > 64 || ReadListedLocks(st, lines[1], kMax) != count)
        return false;
    for (int k = 0; k < count; ++k)
        if (!SameLine(lines[0][k], lines[1][k]))
            return false;
    int unnamedListed = 0;
    Holders listed;
    bool matched[64] = {};
    for (int k = 0; k < count; ++k) {
        const LockLine& lock = lines[0][k];
        for (int i = 0; i < seenCount; ++i)
            if (seen[i].pid == lock.pid && seen[i].type == lock.type && seen[i].start == lock.start &&
                (seen[i].end == 0 ? lock.last == -1 : seen[i].end - 1 == lock.last))
                matched[i] = true;
        if (lock.pid == -1 && unnamedListed < 64)
            unnamed[unnamedListed] = {-1, lock.type, static_cast<off_t>(lock.start), lock.End()};
        if (lock.pid == -1)
            ++unnamedListed;
        listed.Add(static_cast<pid_t>(lock.pid));
    }
    for (int i = 0; i < seenCount; ++i)
        if (!matched[i])
            return false;
    if (listed.above > 0)
        holders.above = listed.above;
    holders.unnamed = listed.unnamed;
    unnamedCount = unnamedListed;
    if (listed.other) {
        if (!holders.other)
            holders.otherPid = listed.otherPid;
        holders.other = true;
    }
    return true;
}

// An open-file-description lock as a descriptor of some process shows it
// in /proc/PID/fdinfo/N: the process and descriptor (which kcmp compares
// to tell open file descriptions apart), the description's status flags
// and mount (which tell them apart where kcmp can not), and the lock.
struct HeldBy {
    pid_t pid;
    int fd;
    unsigned long flags;   // without O_CLOEXEC, which is the descriptor's own
    long mount;
    SeenLock lock;
};

// Whether the descriptors a and b lead to the same open file description
// (dup, fork and descriptor passing share one; every open makes its own,
// and a lock of one description is listed by each descriptor of it):
// 1 yes, 0 no, -1 not known (kcmp missing or refused, and their flags and
// mount agree). The position is not compared: it may move between the
// two readings.
int SameDescription(const HeldBy& a, const HeldBy& b)
{
    if (a.pid == b.pid && a.fd == b.fd)
        return 1;
    long rc = syscall(SYS_kcmp, static_cast<long>(a.pid), static_cast<long>(b.pid), static_cast<long>(KCMP_FILE),
                      static_cast<long>(a.fd), static_cast<long>(b.fd));
    if (rc == 0)
        return 1;
    if (rc > 0)
        return 0;
    return a.flags == b.flags && a.mount == b.mount ? -1 : 0;
}

bool SameKind(const SeenLock& a, const SeenLock& b)
{
    return a.type == b.type && a.start == b.start && a.end == b.end;
}

// Calls take(name) for each entry of the open folder dir whose name starts
// with a digit (descriptors, processes); false when the folder could not be
// read to its end. Bounded: a folder of a few million entries, read in
// pages of entries.
template <typename Take>
bool ForEachNumberedEntry(int dir, Take take)
{
    alignas(8) char entries[4096];
    for (int pages = 0; pages < 65536; ++pages) {
        long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (long at = 0; at < n;) {
            struct Entry {
                unsigned long long ino;
                long long off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const Entry* e = reinterpret_cast<const Entry*>(entries + at);
            at += e->reclen;
            if (e->reclen == 0)
                break;
            if (e->name[0] >= '0' && e->name[0] <= '9')
                take(e->name);
        }
    }
    return true;
}

// The open-file-description locks on the file of status st that the
// descriptors of process pid hold, from /proc/PID/fdinfo/N (a line
// "lock:\t1: OFDLCK ADVISORY WRITE -1 MAJ:MIN:INODE START END" each, for
// the locks of that descriptor's open file description; "flags:" and
// "mnt_id:" come before them). Only descriptors that lead to the file are
// read (the link in /proc/PID/fd says so, where it can be followed). Up
// to max go to found; returns how many there were, or -1 when the
// process's descriptors can not be read (another user's process, a /proc
// mounted with hidepid). System calls only, through fixed buffers.
int DescriptorLocks(pid_t pid, const struct stat& st, HeldBy* found, int max)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/fdinfo", static_cast<long>(pid));
    int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    snprintf(path, sizeof path, "/proc/%ld/fd", static_cast<long>(pid));
    int links = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int count = 0;
    const bool readable = ForEachNumberedEntry(dir, [&](const char* name) {
        struct stat to;
        if (links >= 0 && fstatat(links, name, &to, 0) == 0 &&
            (to.st_dev != st.st_dev || to.st_ino != st.st_ino))
            return;   // another file
        int info = openat(dir, name, O_RDONLY | O_CLOEXEC);
        if (info < 0)
            return;   // closed since the listing
        HeldBy held = {pid, atoi(name), 0, -1, {pid, 0, 0, 0}};
        char buf[4096];
        // A read error ends this descriptor's lines; a line too long
        // for the buffer is no line of this format: passed over.
        ReadLines(info, buf, sizeof buf, true, [&](const char* line) {
            LockLine lock;
            if (strncmp(line, "flags:", 6) == 0) {
                held.flags = strtoul(line + 6, nullptr, 8) & ~static_cast<unsigned long>(O_CLOEXEC);
            } else if (strncmp(line, "mnt_id:", 7) == 0) {
                held.mount = strtol(line + 7, nullptr, 10);
            } else if (strncmp(line, "lock:", 5) == 0 && ParseLockLine(line + 5, st, lock) && lock.ofd) {
                if (count < max) {
                    found[count] = held;
                    found[count].lock = {pid, lock.type, static_cast<off_t>(lock.start), lock.End()};
                }
                ++count;
            }
        });
        close(info);
    });
    if (links >= 0)
        close(links);
    close(dir);
    return readable ? count : -1;
}

// How many open file descriptions of refs (count of them) hold a lock of
// the kind of want, each counted once however many descriptors show it;
// descriptions not known to differ count once (doubt is set then). With
// apart, only those known to differ from each of apart (apartCount) count.
int Descriptions(const HeldBy* refs, int count, const SeenLock& want, const HeldBy* apart, int apartCount,
                 bool& doubt)
{
    // Whether a may be the description of b, a lock of the kind wanted
    // (doubt: it can not be told).
    auto maybeSame = [&](const HeldBy& a, const HeldBy& b) {
        if (!SameKind(b.lock, want))
            return false;
        int same = SameDescription(a, b);
        doubt = doubt || same < 0;
        return same != 0;
    };
    int distinct = 0;
    for (int i = 0; i < count; ++i) {
        if (!SameKind(refs[i].lock, want))
            continue;
        bool counted = true;
        for (int j = 0; j < apartCount && counted; ++j)
            counted = !maybeSame(refs[i], apart[j]);
        for (int j = 0; j < i && counted; ++j)
            counted = !maybeSame(refs[i], refs[j]);
        distinct += counted ? 1 : 0;
    }
    return distinct;
}

// The open-file-description locks of processes that did not start this
// run, and that this run may read (of its own user; root reads them all),
// which lie in the way as unnamed (count) does: for each kind of lock
// (given at the first of its kind in unnamed), how many descriptions hold
// one, to others, each told apart from the descriptions above (aboveCount
// of them) that hold such locks. Looked for only when the locks held above can not
// account for those in the way and a process above could not be read:
// another run of the same user is then known to be another program.
// chain holds the pids of this process and those above it (chainCount).
void OthersHolding(const struct stat& st, const SeenLock* unnamed, int count, const HeldBy* above, int aboveCount,
                   const pid_t* chain, int chainCount, int* others, bool& doubt)
{
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    HeldBy theirs[64];
    ForEachNumberedEntry(proc, [&](const char* name) {
        pid_t pid = static_cast<pid_t>(atol(name));
        bool up = false;
        for (int c = 0; c < chainCount && !up; ++c)
            up = chain[c] == pid;
        if (up)
            return;
        int held = DescriptorLocks(pid, st, theirs, 64);
        if (held > 64)
            held = 64;
        for (int i = 0; i < count && held > 0; ++i) {
            bool first = true;
            for (int j = 0; j < i && first; ++j)
                first = !SameKind(unnamed[j], unnamed[i]);
            if (first)
                others[i] += Descriptions(theirs, held, unnamed[i], above, aboveCount, doubt);
        }
    });
    close(proc);
}

// The open-file-description locks in the way (pid -1: the system names no
// process for them) are told apart: when each is held by a descriptor of
// this process or of one of its ancestors, their holder is that process
// (the farthest one up that holds one: a child shares the descriptions
// it inherited); any other is somebody else's. Each lock in the way needs
// an open file description of its own among the ancestors' with a lock of
// the same type and bytes: a description shows in every descriptor that
// shares it (dup, a child's inherited copy), and counts once. When the
// ancestors' locks fall short and that may only be because a process
// above could not be read (another user's), or because two descriptions
// could not be told apart, the holders are undecided (unless a process of
// this run's own user holds the rest): such a lock is waited for a
// bounded time only. Only called when such a lock keeps the writers' lock
// from being taken.
void TellUnnamedHolders(const struct stat& st, Holders& holders, const SeenLock* unnamed, int count)
{
    if (holders.unnamed == 0)
        return;
    const bool accounted = count <= 64 && holders.unnamed == count;
    holders.unnamed = 0;
    if (!accounted) {
        holders.other = true;
        return;
    }
    HeldBy above[256];
    int aboveCount = 0;
    pid_t chain[256];
    int chainCount = 0;
    pid_t farthest = 0;
    pid_t unreadable = 0;   // the nearest process above whose descriptors can not be read
    pid_t at = getpid();
    for (int depth = 0; at > 0 && depth < 4096; ++depth) {
        if (chainCount == 256) {
            holders.other = true;   // too many to tell: taken as somebody else's
            return;
        }
        chain[chainCount++] = at;
        int held = DescriptorLocks(at, st, above + aboveCount, 256 - aboveCount);
        if (held < 0 && unreadable == 0)
            unreadable = at;
        if (held > 256 - aboveCount) {
            holders.other = true;
            return;
        }
        for (int i = 0; i < held; ++i)
            for (int j = 0; j < count; ++j)
                if (SameKind(above[aboveCount + i].lock, unnamed[j]))
                    farthest = at;
        aboveCount += held > 0 ? held : 0;
        if (at == 1)
            break;
        at = depth == 0 ? getppid() : ParentOf(at);
    }
    // Each kind of lock in the way (at the first of its kind) against the
    // descriptions above that hold one.
    bool doubt = false;
    int need[64] = {};
    int have[64] = {};
    bool shortOf = false;
    for (int i = 0; i < count; ++i) {
        int first = i;
        for (int j = 0; j < i; ++j)
            if (SameKind(unnamed[j], unnamed[i])) {
                first = j;
                break;
            }
        ++need[first];
        if (first == i)
            have[i] = Descriptions(above, aboveCount, unnamed[i], nullptr, 0, doubt);
    }
    for (int i = 0; i < count; ++i)
        shortOf = shortOf || need[i] > have[i];
    if (farthest > 0 && holders.above == 0)
        holders.above = farthest;
    if (!shortOf)
        return;
    if (unreadable == 0 && !doubt) {
        holders.other = true;
        return;
    }
    // Undecided, unless other programs are found to hold the rest.
    int others[64] = {};
    OthersHolding(st, unnamed, count, above, aboveCount, chain, chainCount, others, doubt);
    for (int i = 0; i < count; ++i) {
        if (others[i] > 0)
            holders.other = true;
        if (need[i] > have[i] + others[i])
            holders.undecided = true;
    }
    if (holders.undecided)
        holders.unreadable = unreadable;
}

// Every holder of a lock that keeps fd's writers' lock from being taken:
// the walk of F_OFD_GETLK, completed by the system's list of locks where
// that can be trusted; open-file-description locks are then looked for
// among the descriptors of this process and its ancestors.
Holders LockHolders(int fd)
{
    Holders found;
    SeenLock seen[64];
    int count = WalkHolders(fd, found, seen, 64);
    if (count < 0)
        return found;
    struct stat st;
    SeenLock unnamed[64];
    int unnamedCount = 0;
    bool known = fstat(fd, &st) == 0;
    // The list is read in pieces of a page: a lock taken or given up by
    // another program meanwhile moves the lines after it, and a lock of
    // the walk may then be missed. Read again a few times.
    found.partial = true;
    for (int tries = 0; known && found.partial && tries < 3; ++tries)
        found.partial = !ListedHolders(st, found, seen, count, unnamed, unnamedCount);
    if (known && found.partial) {
        // The walk alone: its locks without a pid.
        for (int i = 0; i < count; ++i)
            if (seen[i].pid == -1)
                unnamed[unnamedCount++] = seen[i];
    }
    if (found.unnamed > 0 && known) {
        TellUnnamedHolders(st, found, unnamed, unnamedCount);
    } else if (found.unnamed > 0) {
        found.other = true;
        found.unnamed = 0;
    }
    return found;
}

} // namespace

pid_t LockHolder(int fd)
{
    Holders found = LockHolders(fd);
    return found.other || found.undecided ? found.otherPid : found.above;
}

WriteLock LockForWriting(int fd, const std::string& shown, bool wait, pid_t* unreadable)
{
    struct flock lk;
    memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;   // l_start 0, l_len 0: the whole file
    bool waiting = false;
    int unseen = 0;
    long pause = 10 * 1000 * 1000;   // ns, before the next look while the lock is in the way
    long long undecidedSince = -1;   // monotonic seconds: since when only undecided holders are in the way
    for (;;) {
        int rc;
        while ((rc = fcntl(fd, F_OFD_SETLK, &lk)) != 0 && errno == EINTR) {
        }
        if (rc == 0)
            return WriteLock::Held;
        int err = errno;
        if (NoLocksHere(err)) {
            SayNoLock(fd, shown, err);
            errno = err;
            return WriteLock::NotAvailable;
        }
        if (err != EAGAIN && err != EACCES) {
            errno = err;
            return WriteLock::Failed;
        }
        Holders holders = LockHolders(fd);
        if (holders.failed != 0) {
            errno = holders.failed;
            return WriteLock::Failed;
        }
        if (!holders.other && holders.above == 0 && !holders.undecided) {
            // Refused, yet no lock is in the way: its holder has just given
            // it up, or the refusal is the file system's own (EACCES from a
            // lock service). Asked again a few times, then a failure.
            if (++unseen < 4)
                continue;
            errno = err;
            return WriteLock::Failed;
        }
        if (!wait) {
            errno = err;
            return WriteLock::Busy;
        }
        // A record lock names its process. When every lock in the way is
        // this process's or that of one that started it (a job wrapper
        // that holds it while the run goes on), none is given up before
        // this run ends: waiting would never end, and the caller keeps its
        // runs apart itself.
        if (!holders.other && !holders.undecided) {
            const pid_t pid = holders.above;
            ReportText(pid == getpid() ? "ZORMUV: " + shown +
                                             " is locked by this process itself; the run goes on without "
                                             "waiting for the lock"
                                       : "ZORMUV: " + shown + " is locked by process " + std::to_string(pid) +
                                             ", which this run was started from; the run goes on without "
                                             "waiting for the lock");
            errno = err;
            return WriteLock::HeldByCaller;
        }
        // Another run, or any program that takes this kind of lock on the
        // file, holds one: waited for.
        if (!waiting)
            ReportText("ZORMUV: waiting for the lock on " + shown + " to be released");
        waiting = true;
        // A lock that may be held above (by a process this run can not
        // read, as a caller of another user) or by another program: waiting
        // for it might never end, and going on might write under another
        // program's lock. Waited for a bounded time while nothing else is
        // in the way, then given up.
        struct timespec now = {0, 0};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (holders.other || !holders.undecided) {
            undecidedSince = -1;
        } else if (undecidedSince < 0) {
            undecidedSince = now.tv_sec;
        } else if (now.tv_sec - undecidedSince >= kUndecidedWaitSeconds) {
            if (unreadable != nullptr)
                *unreadable = holders.unreadable;
            errno = err;
            return WriteLock::Undecided;
        }
        // Looked at again after a pause, never by sleeping in the kernel
        // until the lock can be taken: the kernel would wake this run only
        // when every lock in the way is gone, and one of the caller's,
        // which stays, may lie behind the one the system named (the walk
        // names one lock per range, and the system's list may be
        // unreadable, or miss a line when it changes while it is read).
        // Beside a lock of the caller's, or where the list could not be
        // trusted, the pause grows to a quarter of a second; behind other
        // programs' locks alone, to a second.
        const long most = holders.above > 0 || holders.undecided || holders.partial ? 250 * 1000 * 1000L
                                                                                     : 1000 * 1000 * 1000L;
        if (pause > most)
            pause = most;
        struct timespec ts = {pause / (1000 * 1000 * 1000L), pause % (1000 * 1000 * 1000L)};
        nanosleep(&ts, nullptr);   // an interrupt just looks earlier
        pause = pause * 2 > most ? most : pause * 2;
    }
}

CArchiveLock::~CArchiveLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

namespace {

// The line that says so.
std::string MadeArchiveRemoved(const std::string& name)
{
    return "ZORMUV: the empty archive " + name + " made by this run was removed";
}

// A file that Take made and gives up on goes again, when the name still
// leads to it and it is still empty, and the run says so (unless quiet:
// the caller says it after the cause). Returns whether it went. errno is
// kept.
bool RemoveMadeArchive(const std::string& name, int fd, bool quiet = false)
{
    int e = errno;
    struct stat mine;
    struct stat now;
    bool known = fstat(fd, &mine) == 0;
    if (lstat(name.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_size == 0 &&
        (!known || (mine.st_dev == now.st_dev && mine.st_ino == now.st_ino)) &&
        unlink(name.c_str()) == 0) {
        if (!quiet)
            ReportText(MadeArchiveRemoved(name));
        errno = e;
        return true;
    }
    errno = e;
    return false;
}

// A file Take made is recorded as the run's own from its creation on (see
// RecordMadeArchive); when Take gives it up, the record goes with it.
void ForgetMadeArchive(bool made)
{
    if (!made)
        return;
    CInterruptBlock block;
    ForgetRecordedWrite();
}

// Ends Take with the failure err of a call on the opened file fd.
[[noreturn]] void GiveUp(const std::string& name, const std::string& madeName, int fd, bool made, int err,
                         bool reading)
{
    errno = err;
    ForgetMadeArchive(made);
    if (made)
        RemoveMadeArchive(madeName, fd);
    close(fd);
    if (reading)
        throw CReadExcept(name, err);
    errno = err;
    throw COpenExcept(name);
}

// Ends Take when the lock itself failed (err, neither "held elsewhere" nor
// "no locks here"): the open succeeded, the lock is the step named.
// The cause comes first, then what became of a file made for the run.
// why, when given, follows the system's reason.
[[noreturn]] void GiveUpLock(const std::string& name, const std::string& madeName, int fd, bool made, int err,
                             const std::string& why = std::string())
{
    struct CLockExcept : CExcept {
        explicit CLockExcept(const std::string& name) : CExcept("ZORMUV: error locking " + name, 6, true) {}
        void Then(const std::string& line) { m_message.append("\n").append(line); }
        void Why(const std::string& text) { m_message.append(text); }
    };
    ForgetMadeArchive(made);
    bool removed = made && RemoveMadeArchive(madeName, fd, true);
    close(fd);
    errno = err;
    CLockExcept failure(name);
    if (!why.empty())
        failure.Why(why);
    if (removed)
        failure.Then(MadeArchiveRemoved(madeName));
    errno = err;
    throw failure;
}

// Why a run gave up a lock it could not tell to be its caller's or
// another program's (unreadable: the nearest process above whose
// descriptors can not be read, or 0).
std::string UndecidedHolder(const std::string& name, pid_t unreadable)
{
    std::string above = unreadable > 0 ? "process " + std::to_string(unreadable) +
                                             ", which this run was started from and whose /proc can not be read"
                                       : "the processes this run was started from";
    return ": the holder of the lock on " + name + " could not be told apart from " + above +
           "; the run waited " + std::to_string(kUndecidedWaitSeconds) + " seconds and does not write under it";
}

// Records the archive that Take has just made (empty, not locked yet) as the
// run's own, while the interrupts are held: from its creation on an
// interrupt removes it and says so. Until the lock is held another run may
// write into the file, which is then no longer this run's to remove: the
// record takes it only while it is empty. On a failure (memory) the file
// goes again and the failure is passed on.
void RecordMadeArchive(const std::string& name, int fd)
{
    try {
        std::string left = ", the archive " + name + " was left as it was";
        RecordArchiveWrite(name, fd, true, 0);
        CInterruptBlock block;
        g_undo.onlyWhileEmpty = true;
        g_undo.leftNote.swap(left);
    } catch (...) {
        ForgetMadeArchive(true);
        RemoveMadeArchive(name, fd);
        close(fd);
        throw;
    }
}

// When path is a symbolic link that leads nowhere, path becomes the name
// of the file it leads to (a relative target lies beside the link), which
// a create makes. System calls only, and only after an O_EXCL create met
// an existing name.
bool FollowDanglingLink(std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return false;
    std::string next(target, static_cast<size_t>(n));
    size_t slash = path.find_last_of('/');
    if (next[0] != '/' && slash != std::string::npos)
        next.insert(0, path, 0, slash + 1);
    path.swap(next);
    return true;
}

} // namespace

bool CArchiveLock::Take(const std::string& name, bool create, bool& createdHere, bool ownFile)
{
    createdHere = false;
    m_appeared = false;
    const int common = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // What a create makes: the name, or the file a link that leads nowhere
    // leads to.
    std::string path = name;
    bool appeared = false;
    // A few rounds at most: the file is looked for again only when it was
    // removed or replaced between the look and the open, or while this run
    // waited (another run undid a create).
    for (int round = 0; round < 8; ++round) {
        bool made = false;
        int fd = -1;
        if (ownFile) {
            // Looks before it opens: a link, FIFO, device or another user's
            // file is never opened here. A file made here is recorded as
            // the run's own in the same section that makes it: no
            // interrupt falls between the two.
            std::unique_ptr<CInterruptBlock> making(create ? new CInterruptBlock() : nullptr);
            fd = OpenOwnFile(name, O_WRONLY | (create ? O_CREAT : 0), &made);
            if (fd < 0)
                return false;
            if (made)
                RecordMadeArchive(name, fd);
        } else if (NamesClosedStandardStream(name)) {
            return false;   // the caller's open says that it is not there
        } else {
            // What the name is decides before anything opens it for
            // writing: an open would hand a FIFO's waiting reader an end of
            // file, or wait for one.
            struct stat st;
            if (stat(name.c_str(), &st) == 0) {
                if (!S_ISREG(st.st_mode))
                    return false;
                fd = open(name.c_str(), common);
                if (fd < 0 && errno == ENOENT)
                    continue;
            } else if (errno != ENOENT) {
                throw COpenExcept(name);
            } else if (!create) {
                return false;
            } else {
                CInterruptBlock making;   // as above
                fd = open(path.c_str(), common | O_CREAT | O_EXCL, 0666);
                made = fd >= 0;
                if (made)
                    RecordMadeArchive(path, fd);
                // EEXIST: made meanwhile by someone else, or a link that
                // leads nowhere, whose target is made in the next round.
                if (fd < 0 && errno == EEXIST) {
                    if (!FollowDanglingLink(path))
                        appeared = true;
                    continue;
                }
            }
            if (fd < 0)
                return false;   // the caller's own open gives the reason
        }
        // A file made here with O_EXCL is a new regular file; anything else
        // may have been swapped in since the look.
        struct stat st;
        if (!made && fstat(fd, &st) != 0)
            GiveUp(name, path, fd, made, errno, true);
        if (!made && !S_ISREG(st.st_mode)) {
            close(fd);   // the caller's open
            return false;
        }
        pid_t unreadable = 0;
        WriteLock got = LockForWriting(fd, name, true, &unreadable);
        if (got == WriteLock::NotAvailable || got == WriteLock::HeldByCaller) {
            if (made && fstat(fd, &st) != 0)
                GiveUp(name, path, fd, made, errno, true);
            m_status = st;
            m_fd = fd;
            m_locked = false;
            m_appeared = appeared && !made && got == WriteLock::NotAvailable;
            createdHere = made;
            return true;
        }
        if (got == WriteLock::Undecided)
            GiveUpLock(name, path, fd, made, errno, UndecidedHolder(name, unreadable));
        if (got != WriteLock::Held)
            GiveUpLock(name, path, fd, made, errno);
        // The file may have been removed or replaced while this run waited.
        struct stat now;
        if (fstat(fd, &st) != 0)
            GiveUp(name, path, fd, made, errno, true);
        bool there = (ownFile ? lstat : stat)(name.c_str(), &now) == 0;
        if (!there && errno != ENOENT)
            GiveUp(name, path, fd, made, errno, false);
        if (there && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            m_status = st;
            m_fd = fd;
            m_locked = true;
            createdHere = made;
            return true;
        }
        ForgetMadeArchive(made);
        close(fd);
    }
    return false;
}
