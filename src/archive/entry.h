// entry.h - entry objects: files, directories, symbolic links and the
// signed manifest, on the writing and on the reading side.
#ifndef ZOR_ARCHIVE_ENTRY_H
#define ZOR_ARCHIVE_ENTRY_H

#include <cstdint>
#include <list>
#include <string>

#include "archive.h"
#include "exttarget.h"
#include "filestream.h"
#include "filesys.h"
#include "zormft.h"

class CDirEntry {
public:
    // Reading side: name as stored (converted), variable part (owned).
    CDirEntry(const std::string& name, unsigned char* varPart);
    // Writing side: the path found and its directory-search result.
    CDirEntry(const std::string& path, CFindData* findData);
    virtual ~CDirEntry();
    CDirEntry(const CDirEntry&) = delete;
    CDirEntry& operator=(const CDirEntry&) = delete;

    virtual void Extract(COpenArchive* archive);
    virtual void ExtractData(COpenArchive* archive, bool quiet);
    virtual const std::string& GetName();
    virtual int GetExtraAttributes() = 0;
    virtual void SetExtraAttributes() = 0;
    virtual void CreateTarget();
    virtual void PrintInfo();
    virtual bool IsManifest();
    virtual bool IsHashValid();
    virtual bool IsHashed();
    virtual bool FillHeader(EntryHeader& header) = 0;
    virtual void WriteEntry(COpenArchive* archive, EntryHeader& header);
    virtual bool ReadLinkTarget();
    virtual bool IsDirectory();
    virtual SMF_FILE* GetHashContext();

    void AddToArchive(COpenArchive* archive);
    bool PrepareArchiveName();
    bool SetStatFields(EntryHeader& header);
    // Fills the status fields of the header (and applies -p).
    void SetHeaderFields(EntryHeader& header, uint32_t mode, uint64_t size, uint64_t mtime,
                         uint32_t zero1, uint32_t zero2);
    void PatchDataSize(COpenArchive* archive);
    void ReadPiece(COpenArchive* archive, uint32_t& crc, uint32_t& stored, bool write);
    bool IsSymLinkPath();
    // Reports the object as inaccessible (a broken link, or the cause e).
    void LogUnreadable(int e);

    // After extraction: permission bits and times of the object written,
    // applied through its open descriptor (never through a name).
    void ApplyTargetMode(uint32_t mode);
    void ApplyTargetDate(int64_t time);
    // Closes the file written; a failed close is a write error
    // (CWriteExcept).
    void CloseTarget();
    // True when the directory target existed before extraction.
    bool TargetExisted() const { return m_targetExisted; }

    EntryHeader& Header() { return m_header; }
    const std::string& GetArchiveName() const { return m_archiveName; }
    unsigned char* GetVariablePart() const { return m_varPart; }
    CFileStream*& DataStream() { return m_dataStream; }

    // Reports the source as inaccessible when it still has data beyond
    // what was recorded and stored (it grew while it was read).
    void ReportIfSourceGrew();

    // Clears the chain bookkeeping before a data chain is read.
    void BeginChain(uint64_t total);

protected:
    void CountAndShow(bool write);
    void OpenSourceStream();
    // Digest of a regular file without data: open, feed nothing, close;
    // m_digestOk tells whether all three steps succeeded.
    void DigestEmptyFile(COpenArchive* archive);

public:
    uint32_t m_legacyPieceSize;
    std::string m_path;
    std::string m_archiveName;
    EntryHeader m_header;
    CFileStream* m_dataStream;
    unsigned char* m_varPart;
    CFindData* m_findData;
    uint64_t m_recordPosition;
    uint64_t m_dataLength;
    bool m_digestOk;
    CFileStream m_stream;
    uint16_t m_sizeFieldOffset;
    // Why the source could not be opened (errno; 0 when it was), and
    // whether what the name leads to now is not the file that was found.
    int m_sourceError = 0;
    bool m_sourceReplaced = false;
    // The status of the source taken when it was opened (valid while the
    // stream is open).
    uint32_t m_sourceMode = 0;
    uint64_t m_sourceSize = 0;
    uint64_t m_sourceMtime = 0;

protected:
    // Bookkeeping of one data chain being read.
    uint64_t m_chainTotal = 0;     // bytes the record announces
    uint64_t m_chainDone = 0;      // bytes delivered so far
    bool m_chainEnded = false;     // the last block ("ED"/"UE") was read
    bool m_chainPassedOver = false;   // blocks of the chain were left unread
    bool m_targetExisted = false;
    // The file target was made new by this run and its creation already gave
    // it this mode (kNoCreatedMode when not known); set by CreateTarget.
    static constexpr uint32_t kNoCreatedMode = 0xFFFFFFFFu;
    uint32_t m_createdMode = kNoCreatedMode;

public:
    // Where the extracted object lives: a directory and a path below it.
    CTargetPath m_target;
};

class CFile : public CDirEntry {
public:
    CFile(const std::string& name, unsigned char* varPart);
    CFile(const std::string& path, CFindData* findData, bool hash);
    ~CFile() override;
    int GetExtraAttributes() override { return 0; }
    void SetExtraAttributes() override {}
    bool IsHashValid() override { return m_digestOk; }
    bool IsHashed() override { return m_hashThisFile; }
    bool FillHeader(EntryHeader& header) override;
    SMF_FILE* GetHashContext() override { return &m_hashContext; }

    SMF_FILE m_hashContext;
    bool m_hashThisFile;
};

class CDirectory : public CDirEntry {
public:
    CDirectory(const std::string& name, unsigned char* varPart);
    CDirectory(const std::string& path, CFindData* findData);
    ~CDirectory() override;
    int GetExtraAttributes() override { return 0; }
    void SetExtraAttributes() override {}
    void CreateTarget() override;
    bool FillHeader(EntryHeader& header) override;
    bool IsDirectory() override { return true; }
};

class CLink : public CDirEntry {
public:
    CLink(const std::string& name, unsigned char* varPart);
    CLink(const std::string& path, CFindData* findData);
    ~CLink() override;
    void Extract(COpenArchive* archive) override;
    int GetExtraAttributes() override { return 0; }
    void SetExtraAttributes() override {}
    bool FillHeader(EntryHeader& header) override;
    bool ReadLinkTarget() override;

    std::string m_linkTarget;
};

class CSignedManifest : public CDirEntry {
public:
    // Reading side.
    CSignedManifest(const std::string& name, const EntryHeader& header,
                    unsigned char* varPart, SMF_CTX* manifest);
    // Writing side: the context's manifest text becomes the entry's data
    // when copy is set.
    CSignedManifest(SMF_CTX* manifest, bool copy);
    ~CSignedManifest() override;
    void ExtractData(COpenArchive* archive, bool quiet) override;
    int GetExtraAttributes() override { return 0; }
    void SetExtraAttributes() override {}
    bool IsManifest() override { return true; }
    bool FillHeader(EntryHeader& header) override;

    CNullStream m_nullStream;
    CBufferedStream m_bufferedStream;
    uint64_t m_recordOffset;
    std::string m_text1, m_text2, m_text3;
    SMF_CTX* m_manifest;
};

// Ends the life of an entry object built in place (its destructor, not
// delete) when the holder goes out of scope.
class CEntryHolder {
public:
    explicit CEntryHolder(CDirEntry* e) : m_entry(e) {}
    ~CEntryHolder() { Destroy(); }
    CEntryHolder(const CEntryHolder&) = delete;
    CEntryHolder& operator=(const CEntryHolder&) = delete;
    void Destroy()
    {
        if (m_entry != nullptr)
            m_entry->~CDirEntry();
        m_entry = nullptr;
    }

private:
    CDirEntry* m_entry;
};

// Selection of archive members by the names given: no names select all; a
// name equal to the member's selects it (a directory's name becomes the
// prefix); members below the last directory named are selected with it.
bool SelectByName(const std::list<std::string>& names, const std::string& name, bool isDirectory,
                  std::string& prefix);

// True for the record of the signed manifest.
bool IsManifestEntry(const EntryHeader* header, const char* name);

#endif
