// command.h - command objects of the archive tool.
//
// The application object builds exactly one command object per run, calls
// Execute once and deletes it again.
#ifndef ZOR_ARCHIVE_COMMAND_H
#define ZOR_ARCHIVE_COMMAND_H

#include <cstdint>
#include <memory>
#include <string>

class CApplication;
class COpenArchive;
class CFindData;
struct CDirIdentity;
class CDirEntry;
class ICompressStrategy;

// Base of every command object.
class CCommand {
public:
    virtual ~CCommand() {}
    virtual void Execute() = 0;
};

// An exclusive lock (flock) on an archive that a run writes, held for the
// object's lifetime: a second run that writes the same archive waits until
// the first is done (and has undone what it must), so that neither writes
// into the other's work. Only regular files are locked; anything else, or
// a name that can not be opened here, is left to the caller's own open and
// its error.
class CArchiveLock {
public:
    CArchiveLock() = default;
    ~CArchiveLock();
    CArchiveLock(const CArchiveLock&) = delete;
    CArchiveLock& operator=(const CArchiveLock&) = delete;
    // Locks name; with create, a missing file is created first. Returns
    // whether a lock is held; createdHere tells whether this call made the
    // file. With ownFile (a name the tool chose itself) the file is opened
    // only by the rule of OpenOwnFile.
    bool Take(const std::string& name, bool create, bool& createdHere, bool ownFile = false);
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

// Create (c), append (a) and sign (S) an archive.
class CCreate : public CCommand {
public:
    explicit CCreate(CApplication* app);
    ~CCreate() override;
    void Execute() override;

    // found: the directory's own status when the caller looked it up, so
    // that it is listed only while it is still that directory.
    void ProcessDirectory(const std::string& pattern, COpenArchive* archive,
                          const CFindData* found = nullptr);
    CDirEntry* CreateFileObject(const std::string& path, CFindData* findData);

private:
    void ProcessName(const std::string& name, COpenArchive* archive);
    // True when the object was not stored because something else has
    // taken its place since it was found (reported).
    bool AddEntry(CDirEntry* entry, COpenArchive* archive, bool countUnhashed);
    void AddLink(const std::string& path, CFindData* fd, COpenArchive* archive);
    bool IsArchiveItself(const std::string& path, const std::string& archiveName) const;
    bool IsFoundArchive(const std::string& path, const CFindData& fd,
                        const std::string& archiveName) const;
    bool LookUpName(const std::string& name, CFindData* fd);
    struct WalkFrame;
    bool ReadMatches(const std::string& pattern, WalkFrame& frame, CDirIdentity* expected);
    // Lists the directory at path for the walk; false when it is not
    // walked (reported).
    bool ListFoundDirectory(const std::string& pattern, const std::string& path,
                            const CFindData* found, WalkFrame& frame);

    CApplication* m_app;
    std::unique_ptr<CFindData> m_findData;   // the one search record of the walk
    void* m_dirStorage;
    void* m_fileStorage;
    void* m_linkStorage;
    ICompressStrategy* m_strategy;
    bool m_hashFiles;
    int m_unhashed;
    bool m_haveIdentity;
    unsigned long m_archiveDev;
    unsigned long m_archiveIno;
    CArchiveLock m_lock;   // held until the command is destroyed, after any undo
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
// Records a file that extraction is writing: name in folder, opened as
// fd, shown as shown. An interrupt removes it (when it is still that file)
// and says so, until ForgetRecordedFile: a file is complete only with its
// mode and time set, or its digest checked. A descriptor lockFd that holds
// the file's lock is the record's from then on (closed at its end).
void RecordExtractedFile(int folder, const std::string& name, int fd, const std::string& shown,
                         int lockFd = -1);
// Takes an exclusive lock (flock) on fd; when another run holds it, says
// that this run waits for shown and waits.
bool LockExclusive(int fd, const std::string& shown);
void ForgetRecordedFile();
// The same, only for an append that wrote over bytes of the old archive (a
// signed append writes over the old manifest entry): such an archive is put
// back even where a failed run otherwise keeps what it wrote (option i).
bool UndoOverwritingAppend();

// While one lives, SIGHUP, SIGINT, SIGQUIT and SIGTERM undo the running
// create, append, sign or merge as UndoArchiveWrite does (or remove the
// file an extraction is writing), report it in one
// line (on standard error when the archive is standard output) and end
// the process with the signal. Signals that were ignored stay ignored; the
// dispositions before are restored at its end, and the archive is no
// longer undone from then on.
class CInterruptUndo {
public:
    CInterruptUndo();
    ~CInterruptUndo();
    CInterruptUndo(const CInterruptUndo&) = delete;
    CInterruptUndo& operator=(const CInterruptUndo&) = delete;
};

// Extract (x) and test (d).
class CExtract : public CCommand {
public:
    CExtract();
    ~CExtract() override;
    void Execute() override;

    int m_oldFileCount;
};

// Runs the old-format driver with the program's own words on the archive
// `archive`, which failed the header check of `source`. `source` is null, or
// seekable, when the driver opens the archive again by its name; otherwise
// the driver reads on from it, the header bytes included. Returns the
// driver's result, with its code and message (to be freed).
int RunOldFormat(const std::string& archive, COpenArchive* source, int& code, char*& message);

// Hands an archive of the old format to the old-format driver (extract/test).
class CExtractOld : public CCommand {
public:
    explicit CExtractOld(CExtract* owner, const std::string& archive = std::string(),
                         COpenArchive* source = nullptr);
    ~CExtractOld() override;
    void Execute() override;

private:
    CExtract* m_owner;
    std::string m_archive;   // the archive that failed the header check
    COpenArchive* m_source;  // still open when it can be read only once
};

// List (t).
class CType : public CCommand {
public:
    CType();
    ~CType() override;
    void Execute() override;
};

// Hands an archive of the old format to the old-format driver (list).
class CTypeOld : public CCommand {
public:
    explicit CTypeOld(const std::string& archive = std::string(),
                      COpenArchive* source = nullptr);
    ~CTypeOld() override;
    void Execute() override;

private:
    std::string m_archive;   // the archive that failed the header check
    COpenArchive* m_source;  // still open when it can be read only once
};

// Merge (m) two archives.
class CMerge : public CCommand {
public:
    CMerge();
    ~CMerge() override;
    void Execute() override;
};

// Availability check (l).
class CScan : public CCommand {
public:
    CScan();
    ~CScan() override;
    void Execute() override;
};

// Verify an external manifest (M).
class CSignatureVerify : public CCommand {
public:
    CSignatureVerify();
    ~CSignatureVerify() override;
    void Execute() override;
};

#endif
