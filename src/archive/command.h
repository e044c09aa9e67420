// command.h - command objects of the archive tool.
//
// The application object builds exactly one command object per run, calls
// Execute once and deletes it again.
#ifndef ZOR_ARCHIVE_COMMAND_H
#define ZOR_ARCHIVE_COMMAND_H

#include <string>

class CApplication;
class COpenArchive;
class CFindData;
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

    void ProcessDirectory(const std::string& pattern, COpenArchive* archive);
    CDirEntry* CreateFileObject(const std::string& path, CFindData* findData);

private:
    void ProcessName(const std::string& name, COpenArchive* archive);
    void AddEntry(CDirEntry* entry, COpenArchive* archive, bool countUnhashed);
    void AddLinkEntry(const std::string& path, CFindData* fd, COpenArchive* archive);

    CApplication* m_app;
    void* m_dirStorage;
    void* m_fileStorage;
    void* m_linkStorage;
    ICompressStrategy* m_strategy;
    bool m_hashFiles;
    int m_unhashed;
};

// Extract (x) and test (d).
class CExtract : public CCommand {
public:
    CExtract();
    ~CExtract() override;
    void Execute() override;

    int m_oldFileCount;
};

// Hands an archive of the old format to the old-format driver (extract/test).
class CExtractOld : public CCommand {
public:
    explicit CExtractOld(CExtract* owner);
    ~CExtractOld() override;
    void Execute() override;

private:
    CExtract* m_owner;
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
    CTypeOld();
    ~CTypeOld() override;
    void Execute() override;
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
