// entry.cpp - entry objects: record writing and the create-side behaviour.
#include "entry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "application.h"
#include "archglue.h"
#include "blocks.h"
#include "except.h"
#include "logman.h"
#include "options.h"
#include "rscpapi.h"
#include "userinfo.h"

// The directory excluded last (-X); its contents are skipped as well.
static std::string g_excludedDirectory;

// --- construction ----------------------------------------------------------

CDirEntry::CDirEntry(const std::string& name, unsigned char* varPart)
    : m_legacyPieceSize(LEGACY_PIECE_SIZE), m_path(name), m_archiveName(name),
      m_dataStream(nullptr), m_varPart(varPart), m_findData(nullptr), m_recordPosition(0),
      m_dataLength(0), m_digestOk(false), m_sizeFieldOffset(6)
{
    memset(&m_header, 0, sizeof m_header);
    m_dataStream = &m_stream;
}

CDirEntry::CDirEntry(const std::string& path, CFindData* findData)
    : CDirEntry(path, static_cast<unsigned char*>(nullptr))
{
    m_findData = findData;
}

CDirEntry::~CDirEntry()
{
    delete[] m_varPart;
    m_varPart = nullptr;
}

CFile::CFile(const std::string& name, unsigned char* varPart)
    : CDirEntry(name, varPart), m_hashThisFile(false)
{
    memset(&m_hashContext, 0, sizeof m_hashContext);
    COptions* o = Opts();
    m_hashThisFile = o->m_signatureHandling || o->m_signRequested || o->m_commandCode == CMD_SIGN;
}

CFile::CFile(const std::string& path, CFindData* findData, bool hash)
    : CDirEntry(path, findData), m_hashThisFile(hash)
{
    memset(&m_hashContext, 0, sizeof m_hashContext);
}

// A run that fails between the open and the close of the file's digest
// (a read or write error thrown from inside its data) leaves the name the
// manifest library took for it; the digest itself holds no memory.
CFile::~CFile()
{
    free(m_hashContext.name);
}

CDirectory::CDirectory(const std::string& name, unsigned char* varPart) : CDirEntry(name, varPart) {}
CDirectory::CDirectory(const std::string& path, CFindData* findData) : CDirEntry(path, findData) {}
CDirectory::~CDirectory() {}

CLink::CLink(const std::string& name, unsigned char* varPart) : CDirEntry(name, varPart) {}
CLink::CLink(const std::string& path, CFindData* findData) : CDirEntry(path, findData) {}
CLink::~CLink() {}

CSignedManifest::CSignedManifest(const std::string& name, const EntryHeader& header,
                                 unsigned char* varPart, SMF_CTX* manifest)
    : CDirEntry(name, varPart), m_recordOffset(0), m_manifest(manifest)
{
    COptions* o = Opts();
    if (o->m_externalManifest != nullptr && *o->m_externalManifest)
        m_path = o->m_externalManifest;
    m_header = header;
    m_header.mode = 0600;
}

CSignedManifest::CSignedManifest(SMF_CTX* manifest, bool copy)
    : CDirEntry(std::string("SIGNATURE.SMF"), static_cast<unsigned char*>(nullptr)),
      m_recordOffset(0), m_manifest(manifest)
{
    if (copy && manifest != nullptr && manifest->content != nullptr)
        m_bufferedStream.SetData(manifest->content, manifest->used_len);
    m_dataStream = &m_bufferedStream;
}

CSignedManifest::~CSignedManifest() {}

bool CSignedManifest::FillHeader(EntryHeader& h)
{
    h.type[0] = 'R';
    h.type[1] = 'G';
    h.mode = 0x4180;
    h.size = m_manifest != nullptr ? m_manifest->used_len : 0;
    h.sizeHigh = 0;
    h.mtime = static_cast<uint64_t>(time(nullptr));
    h.reserved = 0;
    h.varLength = 0;
    h.nameLength = static_cast<uint16_t>(m_archiveName.size());
    return true;
}

void CSignedManifest::ExtractData(COpenArchive* archive, bool quiet)
{
    if (quiet) {
        uint64_t pos = 0;
        archive->GetStream().Tell(pos);
        uint64_t back = m_header.nameLength + m_header.varLength + ENTRY_HEADER_SIZE;
        m_recordOffset = pos >= back ? pos - back : 0;
    }
    CDirEntry::ExtractData(archive, quiet);
}

bool IsManifestEntry(const EntryHeader* h, const char* name)
{
    if (h == nullptr || EntryDataLength(*h) == 0)
        return false;
    if (h->type[0] == 'R' && h->type[1] == 'G')
        return h->mode == 0x4180 && name != nullptr && memcmp(name, "SIGNATURE.SMF", 14) == 0;
    return h->type[0] == 'S' && h->type[1] == 'M';
}

bool SelectByName(const std::list<std::string>& names, const std::string& name, bool isDirectory,
                  std::string& prefix)
{
    if (names.empty())
        return true;
    for (const std::string& n : names)
        if (n == name) {
            if (isDirectory)
                prefix = name;
            return true;
        }
    if (prefix.empty() || name.empty())
        return false;
    std::string p = prefix;
    if (p.back() != '/')
        p += '/';
    return name.compare(0, p.size(), p) == 0;
}

// --- simple slots ----------------------------------------------------------

void CDirEntry::Extract(COpenArchive* archive)
{
    ExtractData(archive, false);
}

const std::string& CDirEntry::GetName()
{
    return m_path;
}

bool CDirEntry::IsManifest() { return false; }
bool CDirEntry::IsHashValid() { return false; }
bool CDirEntry::IsHashed() { return false; }
bool CDirEntry::ReadLinkTarget() { return true; }
bool CDirEntry::IsDirectory() { return false; }
SMF_FILE* CDirEntry::GetHashContext() { return nullptr; }

void CDirEntry::PrintInfo()
{
    CEntryInfo info(m_header.type, m_header.mode, m_header.size, m_header.sizeHigh,
                    m_header.mtime, m_header.reserved, m_header.varLength, m_header.nameLength,
                    m_path, m_digestOk);
    CLogMan* log = App()->GetLogMan();
    if (log != nullptr)
        log->WriteInfo(info);
}

bool CDirEntry::IsSymLinkPath()
{
    try {
        return IsSymLink(m_path);
    } catch (CAccessExcept&) {
        return false;
    }
}

// --- header ----------------------------------------------------------------

bool CDirEntry::SetStatFields(EntryHeader& h)
{
    COptions* o = Opts();
    uint32_t mode = 0, z1 = 0, z2 = 0;
    uint64_t size = 0, mtime = 0;
    if (!GetFileStat(m_path, mode, size, mtime, z1, z2, o->m_resolveLinks != 0))
        return false;
    SetHeaderFields(h, mode, size, mtime, z1, z2);
    return true;
}

void CDirEntry::SetHeaderFields(EntryHeader& h, uint32_t mode, uint64_t size, uint64_t mtime,
                                uint32_t z1, uint32_t z2)
{
    COptions* o = Opts();
    h.mode = mode;
    h.size = size;
    h.sizeHigh = 0;
    h.mtime = mtime;
    h.reserved = z1;
    h.varLength = static_cast<uint16_t>(z2);
    h.nameLength = static_cast<uint16_t>(m_archiveName.size());
    if (o->m_permissionText != nullptr && o->m_permissionMode != 0)
        h.mode = (o->m_permissionMode & 0xFFF) | (mode & 0xF000);
}

bool CFile::FillHeader(EntryHeader& h)
{
    // The file is opened first and its status taken from the open file: the
    // record then describes exactly the file whose data follow, and the path
    // is looked up once. Whatever can not be opened gets its status by name,
    // as the failure is told apart later on.
    OpenSourceStream();
    if (m_stream.IsOpen()) {
        SetHeaderFields(h, m_sourceMode, m_sourceSize, m_sourceMtime, 0, 0);
    } else if (!SetStatFields(h)) {
        return false;
    }
    h.type[0] = 'R';
    h.type[1] = 'G';
    return true;
}

bool CDirectory::FillHeader(EntryHeader& h)
{
    // A directory the walk found must still be that directory: the status
    // of what took its place is not stored.
    struct stat64 st;
    if (!StatAnyPath(m_path, st, Opts()->m_resolveLinks != 0))
        return false;
    if (m_findData != nullptr && m_findData->lookError == 0 && m_findData->GetType() == 0 &&
        (static_cast<uint64_t>(st.st_dev) != m_findData->device ||
         static_cast<uint64_t>(st.st_ino) != m_findData->inode)) {
        m_sourceReplaced = true;
        return false;
    }
    SetHeaderFields(h, st.st_mode, static_cast<uint64_t>(st.st_size),
                    static_cast<uint64_t>(st.st_mtime), 0, 0);
    // A directory record carries no data: its size is 0 whatever the file
    // system reports for the directory itself.
    h.type[0] = 'D';
    h.type[1] = 'R';
    h.size = 0;
    h.sizeHigh = 0;
    return true;
}

bool CLink::FillHeader(EntryHeader& h)
{
    if (!SetStatFields(h))
        return false;
    h.type[0] = 'L';
    h.type[1] = 'K';
    h.size = 0;
    h.sizeHigh = 0;
    return true;
}

bool CLink::ReadLinkTarget()
{
    if (Opts()->m_resolveLinks)
        return true;
    char target[4351];
    long n = ReadLinkAnyPath(m_path, target, sizeof target - 1);
    if (n < 0)
        throw CReadLinkExcept(m_path);
    target[n] = '\0';
    m_linkTarget = target;
    m_archiveName += "|";
    m_archiveName += target;
    return true;
}

// The archive name in UTF-8; false when it cannot be stored so that a
// reader takes it back (the record holds at most ENTRY_NAME_SIZE bytes).
static bool ToArchiveUtf8(const std::string& name, std::string& utf8, int& rc)
{
    size_t size = 6 * name.size() + 1;
    std::unique_ptr<char[]> buf(new char[size]);
    int length = 0;
    unsigned long noMemory = rscpNoMemoryCount();
    rc = UcStrToUtf8Str(buf.get(), static_cast<long>(size), &length, name.c_str());
    if (rc != 0 && rscpNoMemoryCount() != noMemory)
        throw std::bad_alloc();   // memory ran out, not the name
    if (rc != 0)
        return false;
    utf8.assign(buf.get(), static_cast<size_t>(length));
    return true;
}

void CDirEntry::WriteEntry(COpenArchive* archive, EntryHeader& h)
{
    std::string utf8;
    int rc = 0;
    if (!ToArchiveUtf8(m_archiveName, utf8, rc))
        throw CConversionExcept(m_archiveName);
    h.nameLength = static_cast<uint16_t>(utf8.size() + 1);
    size_t length = ENTRY_HEADER_SIZE + utf8.size() + 1 + h.varLength;
    std::unique_ptr<unsigned char[]> rec(new unsigned char[length]);
    EncodeEntryHeader(h, rec.get());
    memcpy(rec.get() + ENTRY_HEADER_SIZE, utf8.c_str(), utf8.size() + 1);
    if (h.varLength)
        memcpy(rec.get() + ENTRY_HEADER_SIZE + utf8.size() + 1, m_varPart, h.varLength);
    archive->GetStream().Tell(m_recordPosition);
    uint64_t n = 0;
    if (!archive->GetStream().Write(rec.get(), length, n) || n != length)
        throw CWriteExcept(archive->GetName());
}

void CDirEntry::PatchDataSize(COpenArchive* archive)
{
    CFileStream& s = archive->GetStream();
    uint64_t here = 0;
    s.Tell(here);
    s.SeekTo(m_recordPosition + m_sizeFieldOffset);
    unsigned char b[8];
    PutLE64(b, m_dataLength);
    uint64_t n = 0;
    if (!s.Write(b, 8, n) || n != 8)
        throw CWriteExcept(archive->GetName());
    s.SeekTo(here);
}

// --- adding ----------------------------------------------------------------

bool CDirEntry::PrepareArchiveName()
{
    CApplication* app = App();
    COptions* o = Opts();
    // The manifest entry keeps its own name whatever -X, -P and -T say:
    // readers find it only by that name.
    bool manifest = IsManifest();
    if (!manifest && o->m_excludeListFile != nullptr) {
        if (app->IsNameListed(m_path)) {
            if (IsDirectory())
                g_excludedDirectory = m_path;
            return true;
        }
        if (!g_excludedDirectory.empty() && !m_path.empty()) {
            std::string prefix = g_excludedDirectory;
            if (prefix.back() != '/')
                prefix += '/';
            if (m_path.compare(0, prefix.size(), prefix) == 0)
                return true;
        }
    }
    if (!manifest && o->m_absolutePaths && !m_path.empty() && m_path[0] != '/') {
        char cwd[4352];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            throw CGetCwdExcept();
        std::string p = m_path;
        PrefixPath(p, cwd);
        m_path = p;
        m_archiveName = p;
    }
    if (!manifest && o->m_renameFile != nullptr) {
        std::string mapped;
        o->GetMappedName(m_path, mapped);
        if (!mapped.empty())
            m_archiveName = mapped;
    }
    if (o->m_statistics)
        app->GetStatistics()->AddFile();
    if (o->m_verbose && !IsManifest())
        ReportText((g_stopWriting ? "t " : "a ") + m_path);
    return false;
}

void CDirEntry::OpenSourceStream()
{
    m_dataStream = &m_stream;
    m_sourceError = 0;
    m_sourceReplaced = false;
    // The open never waits (a FIFO put in the file's place) and, under -r,
    // does not follow a link put there. What was opened must be a regular
    // file and, when the walk found it as one, that very file: anything
    // else is not read.
    bool follow = Opts()->m_resolveLinks != 0;
    int fd = OpenAnyPath(m_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        m_sourceError = errno;
        m_sourceReplaced = !follow && errno == ELOOP;
        return;
    }
    struct stat64 st;
    if (fstat64(fd, &st) != 0) {
        m_sourceError = errno;
        close(fd);
        return;
    }
    bool found = m_findData != nullptr && m_findData->lookError == 0 &&
                 m_findData->GetType() == 1;
    if (!S_ISREG(st.st_mode) ||
        (found && (static_cast<uint64_t>(st.st_dev) != m_findData->device ||
                   static_cast<uint64_t>(st.st_ino) != m_findData->inode))) {
        m_sourceReplaced = true;
        close(fd);
        return;
    }
    // The status of the open file is what the record describes.
    m_sourceMode = static_cast<uint32_t>(st.st_mode);
    m_sourceSize = static_cast<uint64_t>(st.st_size);
    m_sourceMtime = static_cast<uint64_t>(st.st_mtime);
    // O_NONBLOCK stays: reads of a regular file do not look at it.
    if (!m_stream.Attach(fd, "r")) {
        m_sourceError = m_stream.GetLastError();
        return;
    }
    // Data are read in whole pieces of the block size: no stdio buffer in
    // between to cut them into other sizes.
    m_stream.SetUnbuffered();
}

void CDirEntry::ReportIfSourceGrew()
{
    unsigned char probe;
    uint64_t extra = 0;
    if (m_dataStream != nullptr && m_dataStream->Read(&probe, 1, extra) && extra > 0)
        App()->LogInaccessibleFile(m_path, "file grew while it was read");
}

void CDirEntry::DigestEmptyFile(COpenArchive* archive)
{
    int a = ManifestOpenFile(archive->GetManifestContext(), GetHashContext(),
                             m_archiveName.c_str(), m_archiveName.size(), 0);
    int b = ManifestUpdateFile(GetHashContext(), nullptr, 0);
    int c = ManifestCloseFile(GetHashContext());
    m_digestOk = a == 0 && b == 0 && c == 0;
    // An entry left out of the manifest for want of memory is memory.
    if (!m_digestOk && ManifestGetSmfRc(archive->GetManifestContext()) == SMF_ENOMEM)
        throw std::bad_alloc();
}

void CDirEntry::AddToArchive(COpenArchive* archive)
{
    CApplication* app = App();
    COptions* o = Opts();
    bool hashed = IsHashed();
    if (PrepareArchiveName())
        return;

    // Names that a reader could not take back are refused here.
    bool isLink = dynamic_cast<CLink*>(this) != nullptr;
    if (isLink && m_archiveName.find('|') != std::string::npos) {
        app->LogInaccessibleFile(m_path, "name contains '|'");
        return;
    }
    ReadLinkTarget();
    {
        std::string utf8;
        int rc = 0;
        if (ToArchiveUtf8(m_archiveName, utf8, rc) && utf8.size() + 1 > ENTRY_NAME_SIZE) {
            app->LogInaccessibleFile(m_path, "name too long");
            return;
        }
    }
    bool ok = FillHeader(m_header);
    int headerError = ok ? 0 : errno;   // why the status could not be taken
    if (m_sourceReplaced) {
        // Not the file the walk found (a link, a FIFO or another file in
        // its place): nothing of it is stored.
        app->LogInaccessibleFile(m_path, REPLACED_SINCE_FOUND);
        return;
    }
    if (ok && (m_header.mode & 0xF000) == 0x4000) {
        if (!g_stopWriting) {
            WriteEntry(archive, m_header);
            if (IsManifest() && g_currentStrategy != nullptr)
                g_currentStrategy->WriteData(archive);
        }
        return;
    }
    if (ok && isLink && (m_header.mode & 0xF000) == 0xA000) {
        // A link stored as such has no data: what it points to is not
        // opened (it may be a pipe that never answers).
        if (!g_stopWriting)
            WriteEntry(archive, m_header);
        return;
    }
    if (ok) {
        if (!IsManifest() && !m_stream.IsOpen())
            OpenSourceStream();
        if (!m_dataStream->IsOpen()) {
            if (m_sourceReplaced) {
                app->LogInaccessibleFile(m_path, REPLACED_SINCE_FOUND);
            } else {
                int e = m_sourceError != 0 ? m_sourceError : m_stream.GetLastError();
                if (IsSymLinkPath() && !o->m_resolveLinks)
                    WriteEntry(archive, m_header);
                else
                    LogUnreadable(e);
            }
            return;
        }
        if (g_stopWriting)
            return;
        WriteEntry(archive, m_header);
        if (EntryDataLength(m_header) != 0) {
            if (hashed) {
                int r = ManifestOpenFile(archive->GetManifestContext(), GetHashContext(),
                                         m_archiveName.c_str(), m_archiveName.size(), 0);
                // Memory that ran out is no fault of the file.
                if (r == SMF_ENOMEM || (r != 0 && ManifestGetSmfRc(archive->GetManifestContext()) == SMF_ENOMEM))
                    throw std::bad_alloc();
                if (r != 0)
                    throw CInvalManifestExcept("ZORMUV: Cannot hash file " + m_path, 0, 0);
            }
            if (g_currentStrategy != nullptr)
                g_currentStrategy->WriteData(archive);
            if (hashed) {
                int r = ManifestCloseFile(GetHashContext());
                if (r == SMF_ENOMEM || (r != 0 && ManifestGetSmfRc(archive->GetManifestContext()) == SMF_ENOMEM))
                    throw std::bad_alloc();
                if (r != 0) {
                    std::string text = "ZORMUV: Manifest file hash creation invalid for " + m_path;
                    if (o->m_verbose)
                        text += std::string(" Error \n") +
                                ManifestGetErrorText(archive->GetManifestContext());
                    throw CInvalManifestExcept(text, 0, 0);
                }
                m_digestOk = true;
            }
        } else if (m_header.type[0] == 'R' && m_header.type[1] == 'G') {
            if (hashed)
                DigestEmptyFile(archive);
            // Recorded as empty: whatever can be read now came later.
            if (!IsManifest())
                ReportIfSourceGrew();
        }
        return;
    }
    LogUnreadable(headerError);
}

/* Reports an object that could not be looked at or opened (error e, 0 when
 * unknown).  A link is broken when what it leads to is not there; a link
 * whose target is there but cannot be read is reported with that cause,
 * as any other object. */
void CDirEntry::LogUnreadable(int e)
{
    CApplication* app = App();
    bool dangling = e == 0 || e == ENOENT || e == ENOTDIR || e == ELOOP;
    if (IsSymLinkPath() && dangling) {
        app->SetExitCode(45);
        app->LogInaccessibleFile(m_path, "broken link");
    } else {
        app->LogInaccessibleFile(m_path, e != 0 ? strerror(e) : "");
    }
}
