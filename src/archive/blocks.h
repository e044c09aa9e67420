// blocks.h - data blocks of an archive entry: block buffer, checksum and the
// compression strategies that write an entry's data chain.
#ifndef ZOR_ARCHIVE_BLOCKS_H
#define ZOR_ARCHIVE_BLOCKS_H

#include <cstddef>
#include <cstdint>

class COpenArchive;
class CDirEntry;

constexpr uint32_t BLOCK_SIZE = 65536;                 // piece size of "2.01" archives
constexpr uint32_t BLOCK_HEADER_SIZE = 6;              // tag + u32 length
constexpr uint32_t WORK_AREA_SIZE = 2 * BLOCK_SIZE;    // largest payload a reader accepts

// CRC-32 with the reflected polynomial 0xEDB88320: the register starts at 0
// and is not inverted at the end ("abc" gives 0xCA6598D0).
uint32_t ArchiveCrc32(uint32_t crc, const void* data, size_t length);

// The two buffers of a command that moves data.
class CBlockBuffer {
public:
    CBlockBuffer();
    ~CBlockBuffer();
    CBlockBuffer(const CBlockBuffer&) = delete;
    CBlockBuffer& operator=(const CBlockBuffer&) = delete;

    int blockSize;              // 65,536
    unsigned char* block;       // block header + 65,536 bytes
    unsigned char* work;        // 131,072 bytes
};

class ICompressStrategy {
public:
    virtual ~ICompressStrategy() {}
    // Writes the current entry's data chain and checksum.
    virtual bool WriteData(COpenArchive* archive) = 0;
    virtual void SetEntry(CDirEntry* entry) = 0;
};

// Pieces of 65,536 bytes, each compressed (LZH level 2) or stored.
class CNormalCompress : public ICompressStrategy {
public:
    CNormalCompress() : m_entry(nullptr) {}
    bool WriteData(COpenArchive* archive) override;
    void SetEntry(CDirEntry* entry) override { m_entry = entry; }

    // Writes one block for the piece of n bytes in the work area and reads
    // the next piece; returns true after the last block.
    bool WriteBlock(COpenArchive* archive, uint32_t& crc, size_t& n);

protected:
    // Reads the next piece of the entry's data into the work area: at most
    // one block, never beyond the size recorded in the entry's header. A
    // file that ended early is padded with zeros.
    size_t ReadNextPiece();

    CDirEntry* m_entry;
    uint64_t m_remaining = 0;   // recorded bytes not yet read
    bool m_shrank = false;
};

// Strategy of the backup mode of other platforms; never chosen here: its
// source stream delivers nothing.
class CBackupCompress : public ICompressStrategy {
public:
    CBackupCompress() : m_entry(nullptr) {}
    bool WriteData(COpenArchive* archive) override;
    void SetEntry(CDirEntry* entry) override { m_entry = entry; }

private:
    CDirEntry* m_entry;
};

// Process-wide current buffer and strategy, set by the running command.
extern CBlockBuffer* g_currentBlockBuffer;
extern ICompressStrategy* g_currentStrategy;

// Piece of a "2.00" archive.
constexpr uint32_t LEGACY_PIECE_SIZE = 0x40000000u;

#endif
