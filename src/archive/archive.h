// archive.h - the archive format and the archive object.
//
// An archive is an 8-byte header ("MUV " and the version "2.01" or "2.00")
// followed by entries: a 34-byte record, the UTF-8 name with its zero byte,
// an optional variable part and, for files with data, a chain of blocks
// ending in a CRC-32. All integers are little-endian.
#ifndef ZOR_ARCHIVE_ARCHIVE_H
#define ZOR_ARCHIVE_ARCHIVE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

#include "filestream.h"
#include "zormft.h"

class CDirEntry;

enum {
    ARCHIVE_HEADER_SIZE = 8,
    ENTRY_HEADER_SIZE = 34,
    ENTRY_NAME_SIZE = 4352      // name buffer, terminator included
};

// The 8 bytes at offset 0.
struct ArchiveHeader {
    char magic[4];     // "MUV " (or "MUV\0": backup archive of another platform)
    char version[4];   // "2.01" or "2.00"
};

// Decoded entry record.
struct EntryHeader {
    char type[2];
    uint32_t mode;
    uint64_t size;
    uint32_t sizeHigh;
    uint64_t mtime;
    uint32_t reserved;
    uint16_t varLength;
    uint16_t nameLength;
};

// Block record header: tag and payload length.
struct BlockHeader {
    char tag[2];
    uint32_t length;
};

// Decodes / encodes the 34-byte record.
void DecodeEntryHeader(const unsigned char* raw, EntryHeader& h);
void EncodeEntryHeader(const EntryHeader& h, unsigned char* raw);
// The data length of an entry: size plus sizeHigh * 2^32 (saturating).
uint64_t EntryDataLength(const EntryHeader& h);

class COpenArchive {
public:
    COpenArchive(const std::string& name, int flags);
    ~COpenArchive();
    COpenArchive(const COpenArchive&) = delete;
    COpenArchive& operator=(const COpenArchive&) = delete;

    void Open(const std::string& name, int flags);
    void WriteHeader();
    void Rewind();
    bool CheckHeader();
    std::string GetVersion() const;
    const char* GetVersionField() const { return m_header.version; }

    CDirEntry* FirstEntry();
    CDirEntry* NextEntry();
    // Reads one block of the current entry into buffer (capacity
    // WORK_AREA_SIZE); returns 1 when more blocks follow, 0 after the last.
    int GetEntryData(unsigned char* buffer, uint32_t& length, uint32_t& checksum,
                     bool& compressed);
    CDirEntry* CreateEntry(const unsigned char* raw);
    void ReadEntryName();
    void ReadVariablePart();

    CFileStream& GetStream() { return m_stream; }
    const std::string& GetName() const { return m_name; }
    SMF_CTX* GetManifestContext() { return &m_manifest; }
    const EntryHeader& GetEntryHeader() const { return m_entry; }
    bool ManifestSeen() const { return m_manifestSeen; }
    const std::string& GetManifestName() const { return m_manifestName; }
    // The warning that the verification of the manifest passed with (a key
    // of a validation or external profile, no revocation list), kept for
    // the signature report once it is out of the manifest context.
    const std::string& GetAcceptedWarning() const { return m_acceptedWarning; }
    void SetAcceptedWarning(const std::string& text) { m_acceptedWarning = text; }

    // The name of the entry read last as stored (UTF-8, before conversion),
    // and whether its conversion needed a substitute character.
    const std::string& GetStoredName() const { return m_storedName; }
    bool NameSubstituted() const { return m_nameSubstituted; }

    // Device and inode of the open archive file (false when unknown).
    bool GetIdentity(dev_t& dev, ino_t& ino);

    // Whether the archive can be opened again and positioned: a regular
    // file or a block device, not a pipe, a socket or a terminal.
    bool IsSeekable();
    // For an archive whose header check failed: a stdio stream that gives
    // the archive from its first byte, the header bytes the check took
    // included, reading on from this object's stream (so that an archive
    // that can be read only once reaches another reader whole). Null with
    // errno set when it cannot be made. The caller closes it before this
    // object goes; this object's stream stays open.
    FILE* ReadAgainFromStart();

private:
    void ReadExact(void* buffer, uint64_t length, bool allowEmpty, bool& empty);
    void DestroyStorage();
    void CheckEndOfEntries();
    // Passes over length bytes of the stream: by a seek where the archive
    // is a file or a block device, by reading them where it can not seek
    // (a pipe, a socket, a terminal).
    void SkipBytes(uint64_t length);

    unsigned char* m_raw;           // 34-byte record buffer (reading only)
    char* m_nameBuf;                // ENTRY_NAME_SIZE bytes
    unsigned char* m_varPart;       // handed to the entry object
    std::string m_name;
    std::string m_storedName;
    std::string m_decodedName;   // the stored name decoded, before -lower and -flat
    bool m_nameSubstituted = false;
    CFileStream m_stream;
    // Buffer of the archive stream: whole pieces pass in few system calls.
    static constexpr size_t kArchiveStreamBuffer = 256 * 1024;
    int m_identity = 0;   // GetIdentity: 0 not asked yet, 1 known, -1 failed
    int m_seekable = 0;   // SkipBytes: 0 not asked yet, 1 seeks, -1 reads
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    ArchiveHeader m_header;
    EntryHeader m_entry;
    bool m_headerChecked;
    bool m_headerValid;
    std::string m_manifestName;
    SMF_CTX m_manifest;
    std::string m_acceptedWarning;
    bool m_manifestSeen;
    // The current entry's blocks are not all read or passed over yet.
    bool m_dataPending = false;
    void* m_dirStorage;
    void* m_fileStorage;
    void* m_linkStorage;
    void* m_manifestStorage;
};

// Opens the archive `name` for reading into `archive` and checks its header:
// CInvalExcept when it is not an archive of this format, otherwise the
// "processing archive" line is reported.
void OpenArchiveToRead(std::unique_ptr<COpenArchive>& archive, const std::string& name);

#endif
