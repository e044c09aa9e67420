// command.h - command objects of the archive tool.
//
// The application object builds exactly one command object per run, calls
// Execute once and deletes it again.
#ifndef ZOR_ARCHIVE_COMMAND_H
#define ZOR_ARCHIVE_COMMAND_H

#include <cstdint>
#include <memory>
#include <string>

#include "runguard.h"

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

// Reads the archive `name` of `length` bytes (the file of status `found`)
// that an append without a lock found, entry by entry, without reading the
// data: throws CWriteExcept naming another writer when its last entry is
// incomplete, CReadExcept when a read fails; returns otherwise (also when
// the file is no longer that one, or holds entries it does not know).
void CheckLastEntryComplete(const std::string& name, const struct stat& found, uint64_t length);
// Whether the archive open as fd is still `length` bytes long and still
// under its name: a writer without a lock that finds otherwise has met
// another writer.
bool EndsWhereFound(int fd, const std::string& name, uint64_t length);
// Throws the CWriteExcept of a run without a lock that met another writer:
// "another program wrote to NAME at the same time".
[[noreturn]] void ThrowAnotherWriter(const std::string& name);
// A writer without a lock whose stream s watched its writes from `at` on
// (placement, CFileStream::WatchPlacement) has met another writer: its own
// bytes at the end are taken back as far as that cuts none of the
// other's (waiting a short while for the other to take back its own
// behind them), and the run fails with ThrowAnotherWriter.
[[noreturn]] void GiveWayToAnotherWriter(CFileStream& s, CWritePlacement& placement, uint64_t at,
                                         const std::string& name);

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
