// archive.cpp - archive header, entry records and the entry factory.
#include "archive.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "application.h"
#include "archglue.h"
#include "blocks.h"
#include "entry.h"
#include "except.h"
#include "filesys.h"
#include "options.h"
#include "rscpapi.h"

void DecodeEntryHeader(const unsigned char* raw, EntryHeader& h)
{
    h.type[0] = static_cast<char>(raw[0]);
    h.type[1] = static_cast<char>(raw[1]);
    h.mode = GetLE32(raw + 2);
    h.size = GetLE64(raw + 6);
    h.sizeHigh = GetLE32(raw + 14);
    h.mtime = GetLE64(raw + 18);
    h.reserved = GetLE32(raw + 26);
    h.varLength = GetLE16(raw + 30);
    h.nameLength = GetLE16(raw + 32);
}

void EncodeEntryHeader(const EntryHeader& h, unsigned char* raw)
{
    raw[0] = static_cast<unsigned char>(h.type[0]);
    raw[1] = static_cast<unsigned char>(h.type[1]);
    PutLE32(raw + 2, h.mode);
    PutLE64(raw + 6, h.size);
    PutLE32(raw + 14, h.sizeHigh);
    PutLE64(raw + 18, h.mtime);
    PutLE32(raw + 26, h.reserved);
    PutLE16(raw + 30, h.varLength);
    PutLE16(raw + 32, h.nameLength);
}

uint64_t EntryDataLength(const EntryHeader& h)
{
    uint64_t high = static_cast<uint64_t>(h.sizeHigh) << 32;
    uint64_t sum = h.size + high;
    return sum < h.size ? UINT64_MAX : sum;
}

static void* NewStorage(size_t size)
{
    return ::operator new(size);
}

COpenArchive::COpenArchive(const std::string& name, int flags)
    : m_raw(nullptr), m_nameBuf(new char[ENTRY_NAME_SIZE]), m_varPart(nullptr), m_name(name),
      m_headerChecked(false), m_headerValid(false), m_manifestName("SIGNATURE.SMF"),
      m_manifestSeen(false), m_dirStorage(nullptr), m_fileStorage(nullptr),
      m_linkStorage(nullptr), m_manifestStorage(nullptr)
{
    memset(m_nameBuf, 0, ENTRY_NAME_SIZE);
    memset(&m_header, 0, sizeof m_header);
    memset(&m_entry, 0, sizeof m_entry);
    memset(&m_manifest, 0, sizeof m_manifest);
    m_stream.Open(name, flags);
    m_stream.SetBuffer(kArchiveStreamBuffer);
    if ((flags & ~FS_OWN_FILE) == FS_WRITE) {
        memcpy(m_header.magic, "MUV ", 4);
        memcpy(m_header.version, "2.01", 4);
        m_headerChecked = m_headerValid = true;
    } else {
        m_raw = new unsigned char[ENTRY_HEADER_SIZE];
        m_dirStorage = NewStorage(sizeof(CDirectory));
        m_fileStorage = NewStorage(sizeof(CFile));
        m_linkStorage = NewStorage(sizeof(CLink));
        m_manifestStorage = NewStorage(sizeof(CSignedManifest));
    }
    if (!m_stream.IsOpen()) {
        int err = m_stream.GetLastError();
        DestroyStorage();
        if (flags & FS_OWN_FILE)
            ThrowOwnFileOpenExcept(name, err);
        errno = err;
        throw COpenExcept(name);
    }
}

void COpenArchive::DestroyStorage()
{
    delete[] m_raw;
    m_raw = nullptr;
    delete[] m_nameBuf;
    m_nameBuf = nullptr;
    delete[] m_varPart;
    m_varPart = nullptr;
    ::operator delete(m_dirStorage);
    ::operator delete(m_fileStorage);
    ::operator delete(m_linkStorage);
    ::operator delete(m_manifestStorage);
    m_dirStorage = m_fileStorage = m_linkStorage = m_manifestStorage = nullptr;
}

COpenArchive::~COpenArchive()
{
    // The manifest context goes with the archive: its text, results and
    // the list of parsed entries are heap parts.
    ManifestFreeContext(&m_manifest);
    DestroyStorage();
}

void COpenArchive::Open(const std::string& name, int flags)
{
    m_stream.Open(name, flags);
    m_identity = 0;
    m_seekable = 0;
    if (!m_stream.IsOpen()) {
        if (flags & FS_OWN_FILE)
            ThrowOwnFileOpenExcept(name, m_stream.GetLastError());
        errno = m_stream.GetLastError();
        throw COpenExcept(name);
    }
    m_stream.SetBuffer(kArchiveStreamBuffer);
}

void COpenArchive::WriteHeader()
{
    // Only the current version is ever written (also when appending to an
    // empty or missing file).
    memcpy(m_header.magic, "MUV ", 4);
    memcpy(m_header.version, "2.01", 4);
    uint64_t n = 0;
    if (!m_stream.Write(&m_header, ARCHIVE_HEADER_SIZE, n) || n != ARCHIVE_HEADER_SIZE)
        throw CWriteExcept(m_name);
}

void COpenArchive::Rewind()
{
    m_stream.SeekTo(0);
    m_headerChecked = false;
    m_headerValid = false;
}

bool COpenArchive::GetIdentity(dev_t& dev, ino_t& ino)
{
    // The file stays the same while it is open: asked once.
    if (m_identity == 0) {
        int fd = m_stream.GetDescriptor();
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0) {
            m_dev = st.st_dev;
            m_ino = st.st_ino;
            m_identity = 1;
        } else {
            m_identity = -1;
        }
    }
    dev = m_dev;
    ino = m_ino;
    return m_identity > 0;
}

// Reads exactly length bytes. With allowEmpty a clean end of file before the
// first byte sets empty instead of raising.
void COpenArchive::ReadExact(void* buffer, uint64_t length, bool allowEmpty, bool& empty)
{
    empty = false;
    uint64_t n = 0;
    bool ok = m_stream.Read(buffer, length, n);
    if (ok && n == length)
        return;
    if (ok && n == 0 && allowEmpty) {
        empty = true;
        return;
    }
    throw CReadExcept(m_name, ok ? CReadExcept::kEndOfFile : m_stream.GetLastError());
}

bool COpenArchive::CheckHeader()
{
    if (m_headerChecked)
        return m_headerValid;
    m_headerChecked = true;
    m_headerValid = false;
    uint64_t n = 0;
    bool ok = m_stream.Read(&m_header, ARCHIVE_HEADER_SIZE, n);
    if (!ok || n != ARCHIVE_HEADER_SIZE) {
        m_headerChecked = false;
        throw CReadExcept(m_name, ok ? CReadExcept::kEndOfFile : m_stream.GetLastError());
    }
    bool normal = memcmp(m_header.magic, "MUV ", 4) == 0;
    bool backup = memcmp(m_header.magic, "MUV\0", 4) == 0;
    if (!normal && !backup)
        return false;
    if (memcmp(m_header.version, "2.00", 4) != 0 && memcmp(m_header.version, "2.01", 4) != 0)
        throw CUnsupportedArchiveException(
            "archive version " + std::string(m_header.version, 4) +
            " is not supported by this release; to extract this archive you need to use a "
            "newer ZORMUV release");
    m_headerValid = true;
    if (normal)
        return true;
    throw CUnsupportedArchiveException("archive is a windows backup archive that can be "
                                       "extracted with a unicode-enabled ZORMUV on windows only");
}

std::string COpenArchive::GetVersion() const
{
    return std::string(m_header.version, 4);
}

void OpenArchiveToRead(std::unique_ptr<COpenArchive>& archive, const std::string& name)
{
    archive.reset(new COpenArchive(name, FS_READ | (ArchiveNameIsDefault() ? FS_OWN_FILE : 0)));
    if (!archive->CheckHeader())
        throw CInvalExcept(name);
    ReportText("ZORMUV: processing archive " + name + " (version " + archive->GetVersion() + ")");
}

CDirEntry* COpenArchive::FirstEntry()
{
    if (!CheckHeader())
        return nullptr;
    if (m_raw == nullptr)
        return nullptr;
    bool empty = false;
    ReadExact(m_raw, ENTRY_HEADER_SIZE, true, empty);
    if (empty)
        return nullptr;
    // An unknown record type is an integrity error here as it is for every
    // later record (the factory raises it).
    ReadEntryName();
    ReadVariablePart();
    return CreateEntry(m_raw);
}

// The file ended where the next record would begin. That is the end of
// the archive only when the entry before has all its blocks and passing
// over them did not go beyond the end of the file; otherwise the file was
// cut inside that entry, which is a read error as it is for a reader of the
// entry's data.
void COpenArchive::CheckEndOfEntries()
{
    bool cut = m_dataPending;
    uint64_t position = 0;
    struct stat st;
    int fd = m_stream.GetDescriptor();
    if (!cut && fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && m_stream.Tell(position))
        cut = position > static_cast<uint64_t>(st.st_size);
    if (cut) {
        errno = 0;
        throw CReadExcept(m_name, CReadExcept::kEndOfFile);
    }
}

bool COpenArchive::IsSeekable()
{
    if (m_seekable == 0) {
        struct stat st;
        int fd = m_stream.GetDescriptor();
        m_seekable = fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) &&
                             !S_ISBLK(st.st_mode)
                         ? -1
                         : 1;
    }
    return m_seekable > 0;
}

namespace {

// The archive from its first byte: the header bytes already read, then the
// rest of the archive object's stream.
struct RestOfArchive {
    unsigned char head[ARCHIVE_HEADER_SIZE];
    size_t headUsed;
    CFileStream* rest;
};

ssize_t ReadRestOfArchive(void* cookie, char* buffer, size_t size)
{
    RestOfArchive* r = static_cast<RestOfArchive*>(cookie);
    if (r->headUsed < ARCHIVE_HEADER_SIZE) {
        size_t n = ARCHIVE_HEADER_SIZE - r->headUsed;
        if (n > size)
            n = size;
        memcpy(buffer, r->head + r->headUsed, n);
        r->headUsed += n;
        return static_cast<ssize_t>(n);
    }
    uint64_t count = 0;
    if (!r->rest->Read(buffer, size, count)) {
        errno = r->rest->GetLastError() != 0 ? r->rest->GetLastError() : EIO;
        return -1;
    }
    return static_cast<ssize_t>(count);
}

int CloseRestOfArchive(void* cookie)
{
    delete static_cast<RestOfArchive*>(cookie);
    return 0;
}

} // namespace

FILE* COpenArchive::ReadAgainFromStart()
{
    // Only right after a header check that read the header and refused it.
    if (!m_headerChecked || m_headerValid || m_raw == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    RestOfArchive* r = new (std::nothrow) RestOfArchive;
    if (r == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(r->head, &m_header, ARCHIVE_HEADER_SIZE);
    r->headUsed = 0;
    r->rest = &m_stream;
    cookie_io_functions_t io = {ReadRestOfArchive, nullptr, nullptr, CloseRestOfArchive};
    FILE* f = fopencookie(r, "r", io);
    if (f == nullptr) {
        int e = errno != 0 ? errno : ENOMEM;
        delete r;
        errno = e;
    }
    return f;
}

void COpenArchive::SkipBytes(uint64_t length)
{
    if (IsSeekable()) {
        if (!m_stream.MoveFlPtr(static_cast<int64_t>(length)))
            throw CExcept("ZORMUV: error in second MoveFlPtr()");
        return;
    }
    unsigned char chunk[16384];
    while (length > 0) {
        uint64_t want = length < sizeof chunk ? length : sizeof chunk;
        uint64_t n = 0;
        bool ok = m_stream.Read(chunk, want, n);
        if (!ok || n != want)   // cut off, or the read failed
            throw CReadExcept(m_name, ok ? CReadExcept::kEndOfFile : m_stream.GetLastError());
        length -= want;
    }
}

CDirEntry* COpenArchive::NextEntry()
{
    if (m_raw == nullptr)
        return nullptr;
    unsigned char tag[2];
    bool empty = false;
    ReadExact(tag, 2, true, empty);
    if (empty) {
        CheckEndOfEntries();
        return nullptr;
    }
    for (;;) {
        bool da = tag[0] == 'D' && tag[1] == 'A', ed = tag[0] == 'E' && tag[1] == 'D';
        bool ud = tag[0] == 'U' && tag[1] == 'D', ue = tag[0] == 'U' && tag[1] == 'E';
        if (!(da || ed || ud || ue))
            break;
        m_dataPending = !(ed || ue);
        unsigned char len[4];
        ReadExact(len, 4, false, empty);
        SkipBytes(static_cast<uint64_t>(GetLE32(len)) + ((ed || ue) ? 4 : 0));
        ReadExact(tag, 2, true, empty);
        if (empty) {
            CheckEndOfEntries();
            return nullptr;
        }
    }
    m_dataPending = false;
    m_raw[0] = tag[0];
    m_raw[1] = tag[1];
    ReadExact(m_raw + 2, ENTRY_HEADER_SIZE - 2, false, empty);
    ReadEntryName();
    ReadVariablePart();
    return CreateEntry(m_raw);
}

void COpenArchive::ReadEntryName()
{
    memset(m_nameBuf, 0, ENTRY_NAME_SIZE);
    uint16_t len = GetLE16(m_raw + 32);
    if (len > ENTRY_NAME_SIZE) {
        errno = 0;   // damaged data: no call failed
        throw CExcept("ZORMUV: violation of data integrity - value of entry-name-length exceeds "
                      "allocated buffer size!");
    }
    uint64_t n = 0;
    bool ok = m_stream.Read(m_nameBuf, len, n);
    if (!ok || n != len)
        throw CReadExcept(m_name, ok ? CReadExcept::kEndOfFile : m_stream.GetLastError());
    // The stored name ends at its zero byte; the buffer is zero-filled.
    m_nameBuf[ENTRY_NAME_SIZE - 1] = '\0';
    int outLength = 0;
    int substituted = 0;
    m_storedName = m_nameBuf;
    errno = 0;
    unsigned long noMemory = rscpNoMemoryCount();
    if (Utf8StrToUcStrInPlaceSubst(m_nameBuf, ENTRY_NAME_SIZE, &outLength, m_nameBuf,
                                   &substituted) != 0) {
        // The conversion's scratch buffer (or its tables) could not be had:
        // that is no fault of the name.
        if (errno == ENOMEM || rscpNoMemoryCount() != noMemory)
            throw std::bad_alloc();
        throw CConversionExcept("");
    }
    m_nameSubstituted = substituted > 0;
    if (outLength < 0)
        outLength = 0;
    if (outLength > ENTRY_NAME_SIZE - 1)
        outLength = ENTRY_NAME_SIZE - 1;
    m_nameBuf[outLength] = '\0';
    m_decodedName = m_nameBuf;
    // -lower and -flat change the target path only; the manifest entry and
    // the names digested against the manifest are the stored ones. A link's target (after its "|")
    // is data and stays as stored.
    COptions* o = Opts();
    size_t pathEnd = strlen(m_nameBuf);
    bool link = (m_raw[0] == 'L' && m_raw[1] == 'K') || (m_raw[0] == 'S' && m_raw[1] == 'C');
    if (link) {
        const char* bar = strchr(m_nameBuf, '|');
        if (bar != nullptr)
            pathEnd = static_cast<size_t>(bar - m_nameBuf);
    }
    if (o->m_lowerCase)
        for (size_t i = 0; i < pathEnd; ++i)
            m_nameBuf[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_nameBuf[i])));
    if (o->m_flat) {
        const char* slash = static_cast<const char*>(memrchr(m_nameBuf, '/', pathEnd));
        if (slash != nullptr)
            memmove(m_nameBuf, slash + 1, strlen(slash + 1) + 1);
    }
}

void COpenArchive::ReadVariablePart()
{
    m_varPart = nullptr;
    uint16_t len = GetLE16(m_raw + 30);
    if (len == 0)
        return;
    unsigned char* part = new unsigned char[len];
    uint64_t n = 0;
    bool ok = m_stream.Read(part, len, n);
    if (!ok || n != len) {
        delete[] part;
        throw CReadExcept(m_name, ok ? CReadExcept::kEndOfFile : m_stream.GetLastError());
    }
    m_varPart = part;
}

CDirEntry* COpenArchive::CreateEntry(const unsigned char* raw)
{
    DecodeEntryHeader(raw, m_entry);
    // A file record with a size is followed by its blocks (a directory or
    // link record carries none, whatever its size says).
    const uint32_t format = m_entry.mode & 0xF000;
    m_dataPending = ((m_entry.type[0] == 'R' && m_entry.type[1] == 'G') ||
                     (m_entry.type[0] == 'S' && m_entry.type[1] == 'M')) &&
                    EntryDataLength(m_entry) != 0 && format != 0x4000 && format != 0xA000;
    std::string name(m_nameBuf);
    unsigned char* var = m_varPart;
    m_varPart = nullptr;   // the entry owns it from here
    const char* t = m_entry.type;
    CDirEntry* e = nullptr;
    if (t[0] == 'R' && t[1] == 'G') {
        if (IsManifestEntry(&m_entry, m_decodedName.c_str())) {
            m_manifestSeen = true;
            e = new (m_manifestStorage) CSignedManifest(name, m_entry, var, &m_manifest);
        } else {
            CFile* f = new (m_fileStorage) CFile(name, var);
            f->m_header = m_entry;
            COptions* o = Opts();
            f->m_hashThisFile = o->m_signatureHandling || o->m_signRequested || o->m_commandCode == CMD_SIGN;
            e = f;
        }
    } else if (t[0] == 'D' && t[1] == 'R') {
        e = new (m_dirStorage) CDirectory(name, var);
        e->m_header = m_entry;
    } else if ((t[0] == 'S' && t[1] == 'C') || (t[0] == 'L' && t[1] == 'K')) {
        CLink* l = new (m_linkStorage) CLink(name, var);
        l->m_header = m_entry;
        size_t bar = name.find('|');
        if (!name.empty() && bar != std::string::npos) {
            l->m_path = name.substr(0, bar);
            l->m_linkTarget = name.substr(bar + 1);
        }
        e = l;
    } else if (t[0] == 'S' && t[1] == 'M') {
        e = new (m_manifestStorage) CSignedManifest(name, m_entry, var, &m_manifest);
    } else {
        delete[] var;
        errno = 0;   // damaged data: no call failed
        throw CExcept("ZORMUV: unknown entry type encountered");
    }
    e->m_archiveName = m_decodedName;
    return e;
}

int COpenArchive::GetEntryData(unsigned char* buffer, uint32_t& length, uint32_t& checksum,
                               bool& compressed)
{
    unsigned char head[BLOCK_HEADER_SIZE];
    bool empty = false;
    ReadExact(head, BLOCK_HEADER_SIZE, false, empty);
    length = GetLE32(head + 2);
    // Refused before a single payload byte is stored.
    if (length > WORK_AREA_SIZE) {
        errno = 0;   // damaged data: no call failed
        throw CExcept("ZORMUV: violation of data integrity - block length exceeds allocated "
                      "buffer size!");
    }
    ReadExact(buffer, length, false, empty);
    if (head[0] == 'D' && head[1] == 'A') {
        compressed = true;
        return 1;
    }
    if (head[0] == 'U' && head[1] == 'D') {
        compressed = false;
        return 1;
    }
    bool ed = head[0] == 'E' && head[1] == 'D';
    bool ue = head[0] == 'U' && head[1] == 'E';
    if (!ed && !ue) {
        errno = 0;   // damaged data: no call failed
        throw CExcept("ZORMUV: error in GetEntryData(); unknown block type");
    }
    unsigned char sum[4];
    ReadExact(sum, 4, false, empty);
    checksum = GetLE32(sum);
    m_dataPending = false;
    compressed = ed;
    return 0;
}
