// create.cpp - the create, append and sign command.
#include "command.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "application.h"
#include "archglue.h"
#include "archive.h"
#include "blocks.h"
#include "entry.h"
#include "except.h"
#include "filesys.h"
#include "options.h"
#include "signing.h"

namespace {

// What UndoArchiveWrite needs to know about the archive being written.
struct ArchiveUndo {
    bool active = false;
    bool created = false;        // the file was created (or truncated) by this run
    std::string absolutePath;    // recorded when the archive was opened
    uint64_t originalLength = 0; // length before an append
};
ArchiveUndo g_undo;

std::string AbsolutePath(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    char cwd[4352];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return name;
    std::string dir = cwd;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + name;
}

// Refuses to append to anything but an archive of the version written here.
void CheckAppendTarget(const std::string& name)
{
    CFileStream probe(name, FS_READ);
    if (!probe.IsOpen())
        return;
    char head[ARCHIVE_HEADER_SIZE];
    uint64_t n = 0;
    probe.Read(head, sizeof head, n);
    std::string why;
    if (n < ARCHIVE_HEADER_SIZE && n > 0)
        why = "not an archive of this format";
    else if (n == ARCHIVE_HEADER_SIZE) {
        if (memcmp(head, "MUV\0", 4) == 0)
            why = "it is a windows backup archive";
        else if (memcmp(head, "MUV ", 4) != 0)
            why = "not an archive of this format";
        else if (memcmp(head + 4, "2.01", 4) != 0)
            why = "archive version " + std::string(head + 4, 4) + " can not be appended to";
    }
    if (!why.empty())
        throw CUnsupportedArchiveException("can not append to " + name + ": " + why);
}

} // namespace

bool UndoArchiveWrite()
{
    if (!g_undo.active)
        return false;
    g_undo.active = false;
    if (g_undo.created) {
        unlink(g_undo.absolutePath.c_str());
        return true;
    }
    if (truncate(g_undo.absolutePath.c_str(), static_cast<off_t>(g_undo.originalLength)) != 0) {
        // Nothing better can be done; the archive keeps the appended bytes.
    }
    return true;
}

CCreate::CCreate(CApplication* app)
    : m_app(app), m_dirStorage(::operator new(sizeof(CDirectory))),
      m_fileStorage(::operator new(sizeof(CFile))), m_linkStorage(::operator new(sizeof(CLink))),
      m_strategy(nullptr), m_hashFiles(false), m_unhashed(0), m_haveIdentity(false),
      m_archiveDev(0), m_archiveIno(0)
{
}

CCreate::~CCreate()
{
    ::operator delete(m_dirStorage);
    ::operator delete(m_fileStorage);
    ::operator delete(m_linkStorage);
    if (g_currentStrategy == m_strategy)
        g_currentStrategy = nullptr;
    delete m_strategy;
}

// The archive is recognised by its device and inode: a file of the same
// name elsewhere (after -C, for example) is somebody else's file, and a
// different spelling of the archive's own path is still the archive. Only
// when the archive's identity is unknown does the name decide.
bool CCreate::IsArchiveItself(const std::string& path, const std::string& archiveName) const
{
    if (!m_haveIdentity)
        return path == archiveName;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    return static_cast<unsigned long>(st.st_dev) == m_archiveDev &&
           static_cast<unsigned long>(st.st_ino) == m_archiveIno;
}

void CCreate::AddEntry(CDirEntry* entry, COpenArchive* archive, bool countUnhashed)
{
    CEntryHolder holder(entry);
    m_strategy->SetEntry(entry);
    entry->AddToArchive(archive);
    if (countUnhashed && entry->IsHashed() && !entry->IsHashValid())
        ++m_unhashed;
    m_strategy->SetEntry(nullptr);
}

CDirEntry* CCreate::CreateFileObject(const std::string& path, CFindData* fd)
{
    int type = GetFileType(path);
    if (type == 0)
        return new (m_dirStorage) CDirectory(path, fd);
    if (type == 1)
        return new (m_fileStorage) CFile(path, fd, m_hashFiles);
    if (type == 4) {
        if (errno == ELOOP)
            throw CStatExcept(path);
        return new (m_fileStorage) CFile(path, fd, m_hashFiles);
    }
    throw CExcept("ZORMUV: error creating file object for " + path);
}

void CCreate::AddLink(const std::string& path, CFindData* fd, COpenArchive* archive)
{
    if (Opts()->m_resolveLinks) {
        // A followed link may lead to the archive itself.
        if (IsArchiveItself(path, archive->GetName()))
            return;
        AddEntry(CreateFileObject(path, fd), archive, false);
    } else {
        AddEntry(new (m_linkStorage) CLink(path, fd), archive, false);
    }
}

void CCreate::ProcessName(const std::string& name, COpenArchive* archive)
{
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.find_first_of("*?") != std::string::npos) {
        ProcessDirectory(name, archive);
        return;
    }
    CFindData fd;
    CDirectorySearch* h = OpenDirSearch(name, &fd);
    if (h == nullptr) {
        m_app->LogInaccessibleFile(name, "");
        return;
    }
    struct Close {
        CDirectorySearch* h;
        ~Close() { CloseDirSearch(h); }
    } guard{h};
    switch (fd.GetType()) {
    case 0:
        if (name != "." && name != "..")
            AddEntry(new (m_dirStorage) CDirectory(name, &fd), archive, false);
        ProcessDirectory(name + "/*", archive);
        break;
    case 1:
        if (IsArchiveItself(name, archive->GetName()))
            break;
        AddEntry(new (m_fileStorage) CFile(name, &fd, m_hashFiles), archive, true);
        break;
    case 3:
        AddLink(name, &fd, archive);
        break;
    default:
        m_app->LogInaccessibleFile(name, "");
        break;
    }
}

void CCreate::ProcessDirectory(const std::string& pattern, COpenArchive* archive)
{
    std::string prefix;
    size_t slash = pattern.rfind('/');
    if (slash != std::string::npos)
        prefix = slash == 0 ? std::string("/") : pattern.substr(0, slash);
    CFindData fd;
    CDirectorySearch* h = OpenDirSearch(pattern, &fd);
    if (h == nullptr) {
        m_app->LogInaccessibleFile(pattern, "");
        return;
    }
    struct Close {
        CDirectorySearch* h;
        ~Close() { CloseDirSearch(h); }
    } guard{h};
    do {
        std::string name = fd.name;
        if (name == "." || name == "..")
            continue;
        std::string path;
        if (prefix.empty())
            path = name;
        else
            path = prefix + ((prefix.back() == '/' || name[0] == '/') ? "" : "/") + name;
        switch (fd.GetType()) {
        case 0:
            AddEntry(new (m_dirStorage) CDirectory(path, &fd), archive, false);
            ProcessDirectory(path + "/*", archive);
            break;
        case 1:
            if (IsArchiveItself(path, archive->GetName()))
                break;
            AddEntry(new (m_fileStorage) CFile(path, &fd, m_hashFiles), archive, false);
            break;
        case 3:
            AddLink(path, &fd, archive);
            break;
        case 6:
            break;
        default:
            throw CExcept("ZORMUV: error in determining type of " + path);
        }
    } while (ReadDirSearch(h, &fd));
    int code = GetSysErrorCode();
    if (code != 18)
        throw CExcept("ZORMUV: error in CCreate::ProcessDirectory");
}

void CCreate::Execute()
{
    g_undo.active = false;
    COptions* o = Opts();
    uint32_t cmd = o->m_commandCode;
    bool signing = o->m_signatureHandling || o->m_signRequested || cmd == CMD_SIGN;
    m_hashFiles = o->m_signatureHandling || cmd == CMD_SIGN;
    int flags;
    if (cmd == CMD_CREATE)
        flags = FS_WRITE;
    else if (cmd == CMD_APPEND && !signing)
        flags = FS_WRITE | FS_APPEND;
    else
        flags = FS_UPDATE;
    std::string name = m_app->GetArchiveName() ? m_app->GetArchiveName() : "";

    // Appending: what is there decides whether a header is needed, and
    // anything but an archive of this version is refused.
    bool needHeader = cmd == CMD_CREATE;
    uint64_t originalLength = 0;
    bool existed = false;
    if (cmd == CMD_APPEND || cmd == CMD_SIGN) {
        struct stat st;
        if (stat(name.c_str(), &st) == 0) {
            existed = true;
            originalLength = static_cast<uint64_t>(st.st_size);
            if (cmd == CMD_APPEND && st.st_size == 0)
                needHeader = true;
            else if (cmd == CMD_APPEND)
                CheckAppendTarget(name);
        } else if (cmd == CMD_APPEND && !signing) {
            needHeader = true;
        }
    }

    COpenArchive* archive = new COpenArchive(name, flags);
    std::unique_ptr<COpenArchive> archiveGuard(archive);
    g_undo.active = true;
    g_undo.created = cmd == CMD_CREATE || !existed;
    g_undo.absolutePath = AbsolutePath(name);
    g_undo.originalLength = originalLength;
    dev_t dev;
    ino_t ino;
    if (archive->GetIdentity(dev, ino)) {
        m_haveIdentity = true;
        m_archiveDev = static_cast<unsigned long>(dev);
        m_archiveIno = static_cast<unsigned long>(ino);
    }

    if (o->m_changeDirectory != nullptr && chdir(o->m_changeDirectory) != 0)
        throw CChgDirExcept(o->m_changeDirectory);

    m_strategy = new CNormalCompress();
    g_currentStrategy = m_strategy;
    std::unique_ptr<CBlockBuffer> buffer(new CBlockBuffer());
    g_currentBlockBuffer = buffer.get();
    struct Reset {
        ~Reset() { g_currentBlockBuffer = nullptr; }
    } reset;

    if (needHeader)
        archive->WriteHeader();
    if (signing)
        VerifyArchiveSignature(SIGN_WRITING, archive, m_app);

    if (o->m_fileArguments != nullptr)
        for (const std::string& arg : *o->m_fileArguments)
            ProcessName(arg, archive);

    if (signing) {
        CheckArchiveDigests(archive, nullptr, m_unhashed);
        SignArchive(archive, m_app, m_strategy);
    }
    if (!archive->GetStream().Flush())
        throw CWriteExcept(name);
}
