// blocks.cpp - the data chain of an entry: CRC-32, block buffer, the writing
// strategies and the entry-side reader.
#include "blocks.h"

#include <cerrno>
#include <new>
#include <cstring>
#include <string>

#include "application.h"
#include "archglue.h"
#include "archive.h"
#include "cscrc.h"
#include "cslib.h"
#include "entry.h"
#include "except.h"
#include "exttarget.h"
#include "options.h"

CBlockBuffer* g_currentBlockBuffer = nullptr;
ICompressStrategy* g_currentStrategy = nullptr;

// --- CRC-32 ----------------------------------------------------------------

uint32_t ArchiveCrc32(uint32_t crc, const void* data, size_t length)
{
    // The archive's register is the library's raw register started at 0.
    return CsCrc32(crc, static_cast<const uint8_t*>(data), length);
}

// --- CBlockBuffer ----------------------------------------------------------

CBlockBuffer::CBlockBuffer()
    : blockSize(BLOCK_SIZE),
      block(new unsigned char[BLOCK_HEADER_SIZE + BLOCK_SIZE]),
      work(new unsigned char[WORK_AREA_SIZE])
{
}

CBlockBuffer::~CBlockBuffer()
{
    delete[] block;
    delete[] work;
}

// --- writing ---------------------------------------------------------------

static const char kSourceName[] = "iaxxcmpmn";

size_t CNormalCompress::ReadNextPiece()
{
    if (m_remaining == 0)
        return 0;
    size_t want = m_remaining < BLOCK_SIZE ? static_cast<size_t>(m_remaining) : BLOCK_SIZE;
    unsigned char* work = g_currentBlockBuffer->work;
    size_t got = 0;
    if (!m_shrank) {
        uint64_t n = 0;
        if (!m_entry->DataStream()->Read(work, want, n))
            throw CReadExcept(m_entry->m_path);
        got = static_cast<size_t>(n);
        if (got < want)
            m_shrank = true;
    }
    if (got < want)
        memset(work + got, 0, want - got);
    m_remaining -= want;
    return want;
}

bool CNormalCompress::WriteData(COpenArchive* archive)
{
    if (g_currentBlockBuffer == nullptr || m_entry == nullptr)
        throw CDecompExcept(std::string(m_entry ? m_entry->m_path : "") + " (cslib error -1)");
    m_remaining = EntryDataLength(m_entry->Header());
    m_shrank = false;
    uint32_t crc = 0;
    size_t n = ReadNextPiece();
    while (!WriteBlock(archive, crc, n)) {
    }
    unsigned char sum[4];
    PutLE32(sum, crc);
    uint64_t written = 0;
    if (!archive->GetStream().Write(sum, 4, written) || written != 4)
        throw CWriteExcept(archive->GetName());

    // The recorded size is what the archive holds; a file that changed its
    // length meanwhile is reported.
    if (m_shrank)
        App()->LogInaccessibleFile(m_entry->m_path, "file shrank while it was read");
    else
        m_entry->ReportIfSourceGrew();
    return true;
}

bool CNormalCompress::WriteBlock(COpenArchive* archive, uint32_t& crc, size_t& n)
{
    CBlockBuffer* bb = g_currentBlockBuffer;
    unsigned char* piece = bb->work;
    crc = ArchiveCrc32(crc, piece, n);
    if (m_entry->IsHashed())
        ManifestUpdateFile(m_entry->GetHashContext(), piece, n);

    int bytesRead = 0, bytesWritten = 0;
    CsReturnCode rc = CsCompr(static_cast<int>(n), piece, static_cast<int>(n),
                              bb->block + BLOCK_HEADER_SIZE, BLOCK_SIZE, 0x23, &bytesRead,
                              &bytesWritten, kSourceName, 153);
    if (rc == CS_E_NO_MEMORY)
        throw std::bad_alloc();
    if (rc < 0)
        throw CDecompExcept(m_entry->m_path + " (cslib error " + std::to_string(rc) + ")");
    bool compressed = rc == 1;
    uint32_t length;
    if (compressed) {
        length = static_cast<uint32_t>(bytesWritten);
    } else {
        memcpy(bb->block + BLOCK_HEADER_SIZE, piece, n);
        length = static_cast<uint32_t>(n);
    }
    n = ReadNextPiece();
    bool last = n == 0;
    const char* tag = compressed ? (last ? "ED" : "DA") : (last ? "UE" : "UD");
    bb->block[0] = static_cast<unsigned char>(tag[0]);
    bb->block[1] = static_cast<unsigned char>(tag[1]);
    PutLE32(bb->block + 2, length);
    uint64_t written = 0;
    if (!archive->GetStream().Write(bb->block, BLOCK_HEADER_SIZE + length, written) ||
        written != BLOCK_HEADER_SIZE + length)
        throw CWriteExcept(archive->GetName());
    return last;
}

// The backup-stream interface of other platforms: nothing can be read here.
static bool BackupRead(void*, size_t, size_t& count)
{
    count = 0;
    return false;
}

bool CBackupCompress::WriteData(COpenArchive*)
{
    unsigned char* work = g_currentBlockBuffer ? g_currentBlockBuffer->work : nullptr;
    size_t count = 0;
    if (work == nullptr || !BackupRead(work, BLOCK_SIZE, count))
        throw CReadExcept(m_entry ? m_entry->m_path : std::string());
    return false;
}

// --- reading ---------------------------------------------------------------

static void IntegrityError(const std::string& path)
{
    errno = 0;
    throw CExcept("ZORMUV: violation of data integrity - data blocks of " + path +
                  " do not match the recorded size");
}

void CDirEntry::BeginChain(uint64_t total)
{
    m_chainTotal = total;
    m_chainDone = 0;
    m_chainEnded = false;
    m_chainPassedOver = false;
}

void CDirEntry::CountAndShow(bool write)
{
    COptions* o = Opts();
    if (o->m_statistics)
        App()->GetStatistics()->AddFile();
    if (o->m_verbose)
        ReportText((o->m_commandCode == CMD_EXTRACT ? "x " : "d ") + m_path);
    (void)write;
}

void CDirEntry::ExtractData(COpenArchive* archive, bool quiet)
{
    COptions* o = Opts();
    bool write = (IsManifest() && quiet) || o->m_commandCode == CMD_EXTRACT;
    bool hashed = IsHashed();
    if (!quiet)
        CountAndShow(write);
    // Quiet reads (signature handling) go to the stream the caller set up:
    // the manifest's memory or a null stream; only a real extraction
    // creates a target on disk.
    if (write && !quiet) {
        dev_t dev = 0;
        ino_t ino = 0;
        bool known = archive->GetIdentity(dev, ino);
        SetExtractionSource(known, dev, ino);
        CreateTarget();
    }

    if (m_header.size == 0 && m_header.sizeHigh == 0) {
        if (m_header.type[0] == 'R' && m_header.type[1] == 'G' && hashed) {
            DigestEmptyFile(archive);
        }
        return;
    }
    if ((m_header.mode & 0xF000) == 0x4000)
        return;

    uint64_t total = EntryDataLength(m_header);
    bool legacy = memcmp(archive->GetVersionField(), "2.01", 4) != 0;
    uint64_t piece = legacy ? m_legacyPieceSize : BLOCK_SIZE;
    uint64_t count = total / piece + (total % piece ? 1 : 0);
    uint32_t crc = 0, stored = 0;
    if (hashed)
        ManifestOpenFile(archive->GetManifestContext(), GetHashContext(),
                         m_archiveName.c_str(), m_archiveName.size(), 0);
    BeginChain(total);
    for (uint64_t i = 0; i < count; ++i)
        ReadPiece(archive, crc, stored, write);
    // Blocks behind the recorded pieces are read up to the chain's last
    // one, for the checksum that follows it, as long as they carry no data:
    // empty blocks, and in a "2.00" chain the compressed blocks behind the
    // end of the stream (the decoder stops once it has delivered the length
    // its header gives; the blocks still to come hold only the stream's
    // last bits). A block with data of its own ends this: its data and
    // the blocks behind it are passed over, and the checksum, which covers
    // them, is not compared.
    while (!m_chainPassedOver && !m_chainEnded) {
        uint32_t length = 0;
        bool compressed = false;
        int more = archive->GetEntryData(g_currentBlockBuffer->work, length, stored, compressed);
        if (more == 0)
            m_chainEnded = true;
        if (length > 0 && !(legacy && compressed))
            m_chainPassedOver = true;   // data that was not read
    }
    // A chain that ends before the recorded size is damaged. One that goes
    // on past it holds a file that grew while it was archived (a writer
    // that reads a file until it ends). The last piece was read whole, so
    // the entry may have got more than its recorded size; when that piece
    // was the chain's last block the checksum, which covers the whole
    // chain, is compared. Blocks behind the last piece are passed over with
    // the next entry, and then there is nothing to compare the checksum
    // with.
    if (m_chainDone < total)
        IntegrityError(m_path);
    if (!m_chainEnded)
        m_chainPassedOver = true;
    if (m_chainPassedOver)
        stored = 0;
    if (m_chainPassedOver || m_chainDone > total) {
        std::string how = m_chainDone == total
                              ? "only those are read"
                              : std::to_string(m_chainDone) + " bytes are read";
        if (m_chainPassedOver)
            how += ", the rest is passed over";
        ReportText("ZORMUV: warning: the archive holds more data for " + m_path +
                   " than its recorded size of " + std::to_string(total) + " bytes; " + how);
    }
    if (hashed)
        m_digestOk = ManifestCloseFile(GetHashContext()) == 0;
    if (stored != 0 && stored != crc) {
        errno = 0;
        throw CExcept("ZORMUV: checksum error in " + m_path, 12, true);
    }
}

// Hands decoded bytes to the checksum, the digest and the target.
static void Deliver(CDirEntry* e, const unsigned char* data, size_t n, uint32_t& crc,
                    bool hashed, bool write)
{
    crc = ArchiveCrc32(crc, data, n);
    if (hashed)
        ManifestUpdateFile(e->GetHashContext(), data, n);
    if (write && n > 0) {
        CFileStream* s = e->DataStream();
        if (s == nullptr || !s->IsOpen())
            throw CWriteExcept(e->m_path);
        uint64_t w = 0;
        if (!s->Write(data, n, w) || w != n)
            throw CWriteExcept(e->m_path);
    }
}

void CDirEntry::ReadPiece(COpenArchive* archive, uint32_t& crc, uint32_t& stored, bool write)
{
    CBlockBuffer* bb = g_currentBlockBuffer;
    bool hashed = IsHashed();
    uint64_t piece = memcmp(archive->GetVersionField(), "2.01", 4) == 0 ? BLOCK_SIZE
                                                                         : m_legacyPieceSize;
    uint64_t left = m_chainTotal - m_chainDone;
    uint64_t pieceBytes = left < piece ? left : piece;
    // Only the last piece may hold more than the recorded size (the file
    // grew while it was read): the stored block or the compressed stream
    // that reaches the recorded size is read whole, as it was digested when
    // it was written. In front of it every piece is whole.
    bool lastPiece = left <= piece;
    uint64_t pieceDone = 0;

    int option = 0x01;
    int last = -1;
    unsigned char* input = nullptr;
    uint32_t inputLength = 0;
    bool compressed = false;
    for (;;) {
        if (last != 2) {
            if (m_chainEnded)
                IntegrityError(m_path);
            uint32_t length = 0;
            int more = archive->GetEntryData(bb->work, length, stored, compressed);
            if (more == 0)
                m_chainEnded = true;
            input = bb->work;
            inputLength = length;
        }
        if (!compressed) {
            if (pieceDone + inputLength > pieceBytes && !lastPiece)
                IntegrityError(m_path);
            Deliver(this, input, inputLength, crc, hashed, write);
            pieceDone += inputLength;
            m_chainDone += inputLength;
            if (pieceDone >= pieceBytes)
                return;
            last = -1;
            continue;
        }
        int bytesRead = 0, bytesWritten = 0;
        CsReturnCode rc = CsDecompr(input, static_cast<int>(inputLength), bb->block, BLOCK_SIZE,
                                    option, &bytesRead, &bytesWritten, kSourceName, 102);
        if (rc == CS_E_NO_MEMORY)
            throw std::bad_alloc();
        if (rc < 0)
            throw CDecompExcept(m_path + " (cslib error " + std::to_string(rc) + ")");
        if (bytesWritten < 0 || bytesRead < 0 || static_cast<uint32_t>(bytesRead) > inputLength)
            IntegrityError(m_path);
        uint64_t use = static_cast<uint64_t>(bytesWritten);
        // A stream that decodes to more than its piece.
        if (pieceDone + use > pieceBytes && !lastPiece)
            IntegrityError(m_path);
        Deliver(this, bb->block, static_cast<size_t>(use), crc, hashed, write);
        pieceDone += use;
        m_chainDone += use;
        option = 0;
        last = rc;
        if (rc == 1) {
            if (pieceDone >= pieceBytes)
                return;
            // The stream ended early: a further stream continues the piece.
            option = 0x01;
            last = -1;
        } else if (rc == 2) {
            // Output full: the rest of the payload follows; a stream that
            // neither reads nor writes would never end.
            if (bytesRead == 0 && bytesWritten == 0)
                IntegrityError(m_path);
            input += bytesRead;
            inputLength -= static_cast<uint32_t>(bytesRead);
        }
    }
}
