// runguard.h - what keeps a run's writes safe: the lock on an archive that
// is written, the record of the archive or extracted file being written,
// its undo after a failure, and the interrupt handling that runs the undo.
#ifndef ZOR_ARCHIVE_RUNGUARD_H
#define ZOR_ARCHIVE_RUNGUARD_H

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class CFileStream;
struct CWritePlacement;

// The writers' lock on an archive that a run writes (LockForWriting), held
// for the object's lifetime: a second run that writes the same archive
// waits until the first is done (and has undone what it must), so that
// neither writes into the other's work.
class CArchiveLock {
public:
    CArchiveLock() = default;
    ~CArchiveLock();
    CArchiveLock(const CArchiveLock&) = delete;
    CArchiveLock& operator=(const CArchiveLock&) = delete;
    // Looks at name before anything opens it for writing. A regular file
    // (with create, also a missing name, which is then created) is opened
    // here and locked; a lock held elsewhere is waited for, and on a file
    // system that gives no locks the file is kept open without one. Returns
    // whether the file is held open here (Descriptor); createdHere tells
    // whether this call made it. Anything else (a FIFO, a device, a missing
    // name without create, a name that can not be opened here) is not
    // opened at all: false, and the caller's single open decides and gives
    // its error. A look at the name that fails otherwise than by absence
    // throws COpenExcept with its reason, a failed look at the opened file
    // CReadExcept; a file made here is removed (and named) first. A name
    // that is a link to a missing file gets that file, made and locked
    // here as a missing name is (the undo record names it). With
    // ownFile (a name the tool chose itself) the file is opened only by the
    // rule of OpenOwnFile.
    bool Take(const std::string& name, bool create, bool& createdHere, bool ownFile = false);
    int Descriptor() const { return m_fd; }
    // What the held file was found to be once it was locked.
    const struct stat& Status() const { return m_status; }
    // Whether the lock itself is held (not so where the file system gives none).
    bool Locked() const { return m_locked; }
    // On a file system that gives no locks: the name was missing when it
    // was looked at but was there when this run went to create it, so
    // another writer made it meanwhile.
    bool AppearedMeanwhile() const { return m_appeared; }

private:
    int m_fd = -1;
    bool m_locked = false;
    bool m_appeared = false;
    struct stat m_status = {};
};

// Undoes what the last create or append did to its archive after a failure
// or an incomplete run: a created archive is removed (by the absolute path
// recorded when it was opened), an archive appended to is cut back to its
// original length with the bytes it wrote over put back. Returns false when no create or append recorded its
// archive, true when the archive was dealt with here.
bool UndoArchiveWrite();
// Records the archive that the running create, append, sign or merge
// writes through the descriptor fd: created (or emptied) by this run, or
// appended to from originalLength on. From then on UndoArchiveWrite and
// an interrupt take back what was written to that very file, wherever the
// run goes (-C) and however it was named.
void RecordArchiveWrite(const std::string& name, int fd, bool created, uint64_t originalLength);
// The recorded archive is appended to without a lock (the file system
// gives none), so another program may append at the same time: from now
// on its undo takes back only this run's own bytes at the end of the file,
// as the returned placement tells (the stream keeps it, see
// CFileStream::WatchPlacement), and only while nothing follows them; the
// bytes of another writer are never cut.
// Nothing of this run's is at the end yet: the placement starts steady at
// `at`, the length found.
CWritePlacement* RecordWritePlacement(uint64_t at);
// Records a file that extraction is writing: name in folder, opened as
// fd, shown as shown. An interrupt removes it (when it is still that file)
// and says so, until ForgetRecordedFile: a file is complete only with its
// mode and time set, or its digest checked. Called while a CInterruptHold
// lives, in the same section that creates or opens the file, so that no
// interrupt falls between the two. folder is borrowed (the extraction
// walk keeps it open until the record ends); no system call is made.
void RecordExtractedFile(int folder, const std::string& name, int fd, const std::string& shown);
// The recorded file's descriptor is about to be closed: from then on the
// record takes the regular file found under its name.
void RecordedFileClosing();
// What LockForWriting achieved.
enum class WriteLock {
    Held,          // the lock is held
    NotAvailable,  // the file system gives no locks: the run goes on without one
    Busy,          // held elsewhere, and the caller did not wait
    Failed,        // another failure; errno says why
    HeldByCaller,  // a record lock of this process or of one that started
                   // it (a job wrapper that serialises its runs): the run
                   // goes on without the lock rather than wait for ever
    Undecided      // an open-file-description lock that may be held by a
                   // process that started this run (one whose descriptors
                   // this run can not read, as a caller of another user)
                   // or by another program stayed kUndecidedWaitSeconds:
                   // not taken, not waited for any longer
};
// How long a run waits for a lock whose holder it can not tell apart from
// the processes that started it.
constexpr int kUndecidedWaitSeconds = 60;
// Takes the writers' lock on the regular file fd is open on (for
// writing): an open-file-description lock over the whole file, which the
// kernel keeps apart from the flock(2) locks users and other programs take.
// A lock held elsewhere is waited for with wait (said once, naming shown),
// else Busy; EINTR is retried. A file system that gives no locks (ENOLCK,
// EOPNOTSUPP, ENOSYS, EINVAL) answers NotAvailable: the run goes on
// without a lock, and the first time in a process a warning line says so.
// Before it waits, every holder is looked up (F_OFD_GETLK over the
// file's ranges, and the system's list of locks; for open-file-description
// locks, which name no process, the lock lines of /proc/PID/fdinfo of this
// process and its ancestors, read only then): when each is this
// process or one of its ancestors, whose lock lasts at least as long as
// this run, the answer is HeldByCaller, said in one line. A holder beside
// them is waited for (looked at again after growing pauses, as the
// caller's lock stays), then the same. An open-file-description lock
// found neither above (told apart by open file description: a dup'd or
// inherited descriptor shares its holder's) nor with another process of
// those this run may read, where a process above can not be read or two
// descriptions can not be told apart, is waited for (with the line) at
// most kUndecidedWaitSeconds, then Undecided, with that process's pid in
// unreadable (0 when all above could be read). The wait is said only
// when a holder was found: a refusal with no lock in the way is asked
// again a few times, then Failed. Every other failure is Failed, with
// errno.
WriteLock LockForWriting(int fd, const std::string& shown, bool wait, pid_t* unreadable = nullptr);
// The process whose record lock (fcntl F_SETLK, lockf) on the file fd is
// open on keeps the writers' lock from being taken: its pid; 0 when the
// holder is not known by a pid (an open-file-description lock not held by
// a descriptor of this process or of an ancestor, another pid namespace)
// or no lock is in the way. An open-file-description lock held above the
// run is named by the farthest ancestor that holds its descriptor.
pid_t LockHolder(int fd);
// Whether pid is this process or one of the processes that started it
// (its parent, that one's parent, and so on).
bool IsThisRunOrAbove(pid_t pid);
// Ends the record of an extracted file; no system call for such a record.
void ForgetRecordedFile();
// The same, only for an append that wrote over bytes of the old archive (a
// signed append writes over the old manifest entry): such an archive is put
// back even where a failed run otherwise keeps what it wrote (option i).
bool UndoOverwritingAppend();

// While one lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM undo the running
// create, append, sign or merge as UndoArchiveWrite does (or remove the
// file an extraction is writing), report it in one line (on standard
// error when the archive is standard output; nowhere without lineOnConsole
// or when both streams are the archive) and end the process with the
// signal. Only signals at their default disposition are taken over: one
// that is ignored stays ignored, and one that a program embedding the tool
// handles keeps its handler (the run goes on when it returns). The
// dispositions before are restored at its end, and the archive is no
// longer undone from then on.
class CInterruptUndo {
public:
    explicit CInterruptUndo(bool lineOnConsole = true);
    ~CInterruptUndo();
    CInterruptUndo(const CInterruptUndo&) = delete;
    CInterruptUndo& operator=(const CInterruptUndo&) = delete;
};

// The interrupt signals of CInterruptUndo.
sigset_t InterruptSet();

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

// Holds the interrupts back for its lifetime without a system call: the
// handler notes a signal that arrives and returns, and the signal is taken
// (raised again) when the last hold ends. For the short sections that
// create a file and record it, made for every extracted file.
class CInterruptHold {
public:
    CInterruptHold();
    ~CInterruptHold();
    CInterruptHold(const CInterruptHold&) = delete;
    CInterruptHold& operator=(const CInterruptHold&) = delete;
};

// Ends the record of the archive or file being written; the interrupt
// signals must be held (CInterruptBlock).
void ForgetRecordedWrite();
// Whether an archive or file is recorded for the undo.
bool ArchiveWriteRecorded();
// Whether fd is the recorded archive or file (the same file, by device
// and inode) while a record is active.
bool IsRecordedFile(int fd);
// Removes the archive file that the lock holds when it is empty (made or
// emptied by this run) and still under its name; system calls only.
void RemoveEmptyArchive(const std::string& name, int fd);
// A sign without a lock writes its pieces at the end of the archive, like
// an append, behind the old manifest entry that it replaces (the tail kept
// by KeepOverwrittenTail). Once the file ends with them, they are moved
// down over that tail and the file is cut behind them, so that the archive
// is the one a sign with a lock leaves. Another writer's bytes behind them
// end that: the move is taken back, nothing is cut (AnotherWriter). A
// failed read or write is taken back as well (Failed, errno says why).
// From Placed on, the undo writes the tail back. Interrupts wait meanwhile.
enum class TailPlacement { Placed, AnotherWriter, Failed };
TailPlacement PlaceOverOverwrittenTail(int fd);
// A signed append writes its entries over the old manifest entry: the bytes
// from the stream's position to the recorded original end are kept for the
// undo.
void KeepOverwrittenTail(CFileStream& s, const std::string& name);

#endif
