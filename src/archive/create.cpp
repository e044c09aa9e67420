// create.cpp - the create, append and sign command.
#include "command.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Refuses to append to anything but an archive of the version written here.
// ownFile: FS_OWN_FILE for the archive the tool names itself, else 0.
void CheckAppendTarget(const std::string& name, int ownFile)
{
    CFileStream probe(name, FS_READ | ownFile);
    if (!probe.IsOpen())
        return;
    char head[ARCHIVE_HEADER_SIZE];
    uint64_t n = 0;
    // A header that can not be read is no reason to take the file for
    // anything: the run ends before it writes.
    if (!probe.Read(head, sizeof head, n))
        throw CReadExcept(name, probe.GetLastError());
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

// The archive was written without a lock, and another program wrote to it
// at the same time: "error writing to NAME (error 4). " and why. Without
// noLock the text is only what was found, with no word on another writer.
class CAnotherWriterExcept : public CWriteExcept {
public:
    CAnotherWriterExcept(const std::string& name, const std::string& why, bool noLock = true)
        : CWriteExcept(WithoutErrno(name))
    {
        m_message += why;
        if (noLock)
            m_message += " (the file system gives no lock)";
    }

private:
    static const std::string& WithoutErrno(const std::string& name)
    {
        errno = 0;   // no system text: no call failed
        return name;
    }
};

// Why a run without a lock fails when it met another writer.
std::string AnotherWriter(const std::string& name)
{
    return "another program wrote to " + name + " at the same time";
}

// Whether the archive open as fd is still `length` bytes long and still
// under its name: a writer without a lock that finds otherwise has met
// another writer.
bool StillAsFound(int fd, const std::string& name, uint64_t length)
{
    struct stat now;
    struct stat named;
    return fd >= 0 && fstat(fd, &now) == 0 && static_cast<uint64_t>(now.st_size) == length &&
           stat(name.c_str(), &named) == 0 && named.st_dev == now.st_dev && named.st_ino == now.st_ino;
}

} // namespace

// Reads the archive of `length` bytes that an append without a lock found,
// entry by entry, without reading the data: another program that is still
// appending to it has left its last entry incomplete, and entries behind
// that could not be read. Walks what it knows; anything it does not (an
// unknown entry or block type) ends the walk without a judgement.
void CheckLastEntryComplete(const std::string& name, const struct stat& found, uint64_t length)
{
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;   // the header check before has read it: nothing new to say
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != found.st_dev || st.st_ino != found.st_ino)
        return;
    std::vector<unsigned char> window(64 * 1024);
    uint64_t windowAt = 0;
    size_t windowLength = 0;
    // The `count` bytes at `at`, all below `length`; null when the file
    // ends before them.
    auto bytes = [&](uint64_t at, size_t count) -> const unsigned char* {
        if (at + count > length)
            return nullptr;
        if (at < windowAt || at + count > windowAt + windowLength) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(window.size(), length - at));
            size_t got = 0;
            while (got < want) {
                ssize_t n = pread(fd, window.data() + got, want - got, static_cast<off_t>(at + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw CReadExcept(name, errno);
                if (n == 0)
                    break;
                got += static_cast<size_t>(n);
            }
            windowAt = at;
            windowLength = got;
            if (count > got)
                return nullptr;
        }
        return window.data() + (at - windowAt);
    };
    auto le = [](const unsigned char* p, int width) {
        uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    };
    bool complete = true;
    uint64_t at = ARCHIVE_HEADER_SIZE;
    while (at < length) {
        const unsigned char* h = bytes(at, ENTRY_HEADER_SIZE);
        if (h == nullptr) {
            complete = false;
            break;
        }
        std::string type(reinterpret_cast<const char*>(h), 2);
        if (type != "RG" && type != "DR" && type != "LK" && type != "SC" && type != "SM")
            return;
        uint64_t size = le(h + 6, 8) + (le(h + 14, 4) << 32);
        at += ENTRY_HEADER_SIZE + le(h + 32, 2) + le(h + 30, 2);
        if (type == "RG" && size != 0) {
            for (;;) {
                const unsigned char* b = bytes(at, 6);
                if (b == nullptr) {
                    complete = false;
                    break;
                }
                std::string tag(reinterpret_cast<const char*>(b), 2);
                at += 6 + le(b + 2, 4);
                if (tag == "ED" || tag == "UE") {
                    at += 4;
                    break;
                }
                if (tag != "DA" && tag != "UD")
                    return;
            }
            if (!complete)
                break;
        }
    }
    if (complete && at == length)
        return;
    // A file that changed since it was found tells of another writer. One
    // that did not may end within its last entry because it is damaged, or
    // because another writer is pausing in the middle of that entry: both
    // are said.
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != length)
        throw CAnotherWriterExcept(name, AnotherWriter(name));
    throw CAnotherWriterExcept(name, "the last entry of " + name +
                                         " is incomplete: another program may be appending to it");
}

namespace {

// Another writer was met. This run's bytes go from the end of the file as
// far as they can without cutting the other's: the write that landed
// behind the other's bytes as soon as it is the end of the file, then the
// writes from the length found (`at` to runEnd) as soon as the file ends
// with them again, which it does once the other writer, failing as well,
// has taken back its own bytes behind them. That is waited for a short
// while (a run takes back its bytes the moment it meets the other);
// what is left then stays. placement follows, for the undo record.
void TakeBackOwnBytes(int fd, CWritePlacement& placement, bool misplaced, uint64_t at, uint64_t runEnd)
{
    struct Piece {
        uint64_t from;
        uint64_t end;
    } pieces[2] = {{placement.from.load(), placement.end.load()}, {at, runEnd}};
    constexpr int kPolls = 1000;            // 2 s in all
    constexpr useconds_t kPollWait = 2000;
    int polls = 0;
    for (int i = misplaced ? 0 : 1; i < 2; ++i) {
        const Piece& piece = pieces[i];
        if (piece.end == piece.from)
            continue;
        struct stat st;
        bool seen;
        while ((seen = fstat(fd, &st) == 0) && static_cast<uint64_t>(st.st_size) > piece.end &&
               ++polls <= kPolls)
            usleep(kPollWait);
        if (!seen || static_cast<uint64_t>(st.st_size) != piece.end ||
            ftruncate(fd, static_cast<off_t>(piece.from)) != 0)
            return;
        const Piece& left = i == 0 ? pieces[1] : Piece{at, at};
        placement.steady.store(false);
        placement.from.store(left.from);
        placement.end.store(left.end);
        placement.steady.store(true);
    }
}

} // namespace

// What an append without a lock does beside another writer, for the merge
// (command.h).
bool EndsWhereFound(int fd, const std::string& name, uint64_t length)
{
    return StillAsFound(fd, name, length);
}

void ThrowAnotherWriter(const std::string& name)
{
    throw CAnotherWriterExcept(name, AnotherWriter(name));
}

void GiveWayToAnotherWriter(CFileStream& s, CWritePlacement& placement, uint64_t at, const std::string& name)
{
    TakeBackOwnBytes(s.GetDescriptor(), placement, s.Misplaced(), at, s.RunEnd());
    ThrowAnotherWriter(name);
}


CCreate::CCreate(CApplication* app)
    : m_app(app), m_findData(new CFindData()), m_dirStorage(::operator new(sizeof(CDirectory))),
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

// The same test for a regular file that the search found: the search's
// own status of it tells its identity.
bool CCreate::IsFoundArchive(const std::string& path, const CFindData& fd,
                             const std::string& archiveName) const
{
    if (!m_haveIdentity)
        return path == archiveName;
    return fd.device == m_archiveDev && fd.inode == m_archiveIno;
}

bool CCreate::AddEntry(CDirEntry* entry, COpenArchive* archive, bool countUnhashed)
{
    CEntryHolder holder(entry);
    m_strategy->SetEntry(entry);
    uint64_t reported = m_app->InaccessibleCount();
    entry->AddToArchive(archive);
    // An object reported inaccessible, or not written after such a report,
    // is not in the archive: it has no digest to miss, and the run ends 44.
    bool added = m_app->InaccessibleCount() == reported && !g_stopWriting;
    if (countUnhashed && added && entry->IsHashed() && !entry->IsHashValid())
        ++m_unhashed;
    m_strategy->SetEntry(nullptr);
    return entry->m_sourceReplaced;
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
    // What the link leads to is named: a leftover errno is not the cause.
    const char* kind = nullptr;
    struct stat64 st;
    if (type == 6 && StatAnyPath(path, st, true)) {
        if (S_ISFIFO(st.st_mode))
            kind = "a FIFO (named pipe)";
        else if (S_ISSOCK(st.st_mode))
            kind = "a socket";
        else if (S_ISCHR(st.st_mode))
            kind = "a character device";
        else if (S_ISBLK(st.st_mode))
            kind = "a block device";
        else
            kind = "an object that is not a file or directory";
    }
    if (kind == nullptr)
        throw CExcept("ZORMUV: error creating file object for " + path);
    // The kind is the reason, in the place of a system text.
    struct CLinkKindExcept : CExcept {
        CLinkKindExcept(const std::string& path, const char* kind)
            : CExcept("ZORMUV: error creating file object for " + path, 100, false)
        {
            m_message += std::string("the link leads to ") + kind;
        }
    };
    errno = 0;
    throw CLinkKindExcept(path, kind);
}

void CCreate::AddLink(const std::string& path, CFindData* fd, COpenArchive* archive)
{
    if (Opts()->m_resolveLinks) {
        // A followed link may lead to the archive itself.
        if (IsArchiveItself(path, archive->GetName()))
            return;
        CDirEntry* entry = CreateFileObject(path, fd);
        bool directory = entry->IsDirectory();
        AddEntry(entry, archive, false);
        if (directory)
            ReportText("ZORMUV: warning: '" + path +
                       "' is a link to a directory; the directory's contents are not in the "
                       "archive (-r stores the link)");
    } else {
        AddEntry(new (m_linkStorage) CLink(path, fd), archive, false);
    }
}

// Finds the object that a name without wildcards in its last component
// stands for by looking it up by name (its status), as the directory search
// would find it but without listing its directory: where a folder may be
// searched, the names in it are found even when it may not be listed. The
// names "." and ".." are the directories they stand for, whatever their
// listings hold. False with errno set when the name can not be looked at;
// the system's answer then is the reason.
bool CCreate::LookUpName(const std::string& name, CFindData* fd)
{
    if (name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!FillFindData(name, fd))
        return false;
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t n = last.size() < FIND_NAME_SIZE - 1 ? last.size() : FIND_NAME_SIZE - 1;
    memcpy(fd->name, last.data(), n);
    fd->name[n] = '\0';
    return true;
}

namespace {
// Why a directory search found nothing: the system's text for the call of
// the search that failed, or, when the directory was listed and held no
// match, the text of a missing file. errno is cleared before the search.
std::string SearchFailureText()
{
    return strerror(errno != 0 ? errno : ENOENT);
}
} // namespace

void CCreate::ProcessName(const std::string& given, COpenArchive* archive)
{
    size_t slash = given.rfind('/');
    std::string last = slash == std::string::npos ? given : given.substr(slash + 1);
    if (last.find_first_of("*?") != std::string::npos) {
        ProcessDirectory(given, archive);
        return;
    }
    CFindData& fd = *m_findData;
    if (NamesClosedStandardStream(given) || !LookUpName(given, &fd)) {
        m_app->LogInaccessibleFile(given, strerror(errno != 0 ? errno : ENOENT));
        return;
    }
    // A name that still ends in "/" ("d//": the list takes one off) stands
    // for the directory it leads to, and is stored, walked or followed under
    // the name without the slashes, as "d/" is.
    std::string name = given;
    size_t end = given.find_last_not_of('/');
    if (end != std::string::npos && end + 1 < given.size()) {
        name.erase(end + 1);
        if (!LookUpName(name, &fd)) {
            m_app->LogInaccessibleFile(name, strerror(errno != 0 ? errno : ENOENT));
            return;
        }
    }
    switch (fd.GetType()) {
    case 0:
        if (name != "." && name != ".." &&
            AddEntry(new (m_dirStorage) CDirectory(name, &fd), archive, false))
            break;   // reported: something else is there now
        ProcessDirectory(name + "/*", archive, &fd);
        break;
    case 1:
        if (IsFoundArchive(name, fd, archive->GetName()))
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

// One directory of the walk: the objects that its search matched, read in
// one go so that no directory stays open while the walk goes deeper, and
// how far the walk has got through them.
struct CCreate::WalkFrame {
    struct Match {
        std::string name;
        uint32_t attributes;
        uint64_t device;
        uint64_t inode;
        int lookError;   // why the name could not be looked at; 0 when it was
    };
    std::vector<Match> matches;
    size_t next = 0;
    size_t prefixLength = 0;         // the path of the frame's objects up to the name
    bool slashBeforeName = false;    // a "/" goes between prefix and name
    bool listingFailed = false;      // reading the directory ended with an error
    std::exception_ptr searchError;  // the search threw after the matches above
};

// Reads every match of pattern into frame; false when the search yields no
// handle. A failure of the search after the first match is kept and raised
// when the walk reaches it, after the matches before it.
bool CCreate::ReadMatches(const std::string& pattern, WalkFrame& frame, CDirIdentity* expected)
{
    CFindData& fd = *m_findData;
    CDirectorySearch* h = OpenDirSearch(pattern, &fd, expected);
    if (h == nullptr)
        return false;
    try {
        do {
            const char* n = fd.name;
            if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
                continue;
            frame.matches.push_back(WalkFrame::Match{std::string(n), fd.attributes, fd.device,
                                                     fd.inode, fd.lookError});
        } while (ReadDirSearch(h, &fd));
        frame.listingFailed = GetSysErrorCode() != 18;
    } catch (...) {
        frame.searchError = std::current_exception();
    }
    CloseDirSearch(h);
    return true;
}

// The directory was found by its status (found); it is listed only while
// it is still that directory: one put in its place since, or a link (which
// is not followed here under -r), is reported, and the walk goes on.
bool CCreate::ListFoundDirectory(const std::string& pattern, const std::string& path,
                                 const CFindData* found, WalkFrame& frame)
{
    CDirIdentity expected;
    CDirIdentity* check = nullptr;
    if (found != nullptr) {
        expected.device = found->device;
        expected.inode = found->inode;
        expected.noFollow = !Opts()->m_resolveLinks;
        check = &expected;
    }
    errno = 0;
    if (ReadMatches(pattern, frame, check))
        return true;
    if (expected.replaced)
        m_app->LogInaccessibleFile(path, REPLACED_SINCE_FOUND);
    else
        m_app->LogInaccessibleFile(pattern, SearchFailureText());
    return false;
}

// Walks depth first, each directory's entry written before its contents,
// in the order the directory listings give. The walk keeps its state here,
// on the heap, and holds no directory open while it goes deeper, so the
// depth of a tree is limited neither by the stack nor by descriptors.
void CCreate::ProcessDirectory(const std::string& pattern, COpenArchive* archive,
                               const CFindData* found)
{
    std::vector<WalkFrame> stack;
    std::string path;
    {
        size_t slash = pattern.rfind('/');
        if (slash != std::string::npos)
            path = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        WalkFrame top;
        if (!ListFoundDirectory(pattern, path, found, top))
            return;
        top.prefixLength = path.size();
        top.slashBeforeName = !path.empty() && path.back() != '/';
        stack.push_back(std::move(top));
    }
    CFindData& fd = *m_findData;
    while (!stack.empty()) {
        WalkFrame& frame = stack.back();
        if (frame.next == frame.matches.size()) {
            std::exception_ptr error = frame.searchError;
            bool failed = frame.listingFailed;
            stack.pop_back();
            if (error)
                std::rethrow_exception(error);
            if (failed)
                throw CExcept("ZORMUV: error in CCreate::ProcessDirectory");
            continue;
        }
        const WalkFrame::Match& match = frame.matches[frame.next++];
        path.resize(frame.prefixLength);
        if (frame.slashBeforeName && match.name[0] != '/')
            path += '/';
        path += match.name;
        if (match.lookError != 0) {
            // Listed, but gone since or in a directory that may not be
            // searched: reported as a file that can not be opened is, and
            // the walk goes on.
            m_app->LogInaccessibleFile(path, strerror(match.lookError));
            continue;
        }
        fd.attributes = match.attributes;
        fd.device = match.device;
        fd.inode = match.inode;
        size_t n = match.name.size() < FIND_NAME_SIZE - 1 ? match.name.size() : FIND_NAME_SIZE - 1;
        memcpy(fd.name, match.name.data(), n);
        fd.name[n] = '\0';
        switch (fd.GetType()) {
        case 0: {
            if (AddEntry(new (m_dirStorage) CDirectory(path, &fd), archive, false))
                break;   // reported: something else is there now
            if (path.size() + 3 >= FIND_NAME_SIZE) {
                // The search of this directory would meet a name too long
                // to be searched for (its "..", at the latest), and hardly
                // a name below could be stored: the contents are reported,
                // not walked.
                m_app->LogInaccessibleFile(path + "/*", "name too long");
                break;
            }
            WalkFrame child;
            if (!ListFoundDirectory(path + "/*", path, &fd, child))
                break;
            child.prefixLength = path.size();
            child.slashBeforeName = path.back() != '/';
            stack.push_back(std::move(child));   // frame is not used after this
            break;
        }
        case 1:
            if (IsFoundArchive(path, fd, archive->GetName()))
                break;
            AddEntry(new (m_fileStorage) CFile(path, &fd, m_hashFiles), archive, false);
            break;
        case 3:
            AddLink(path, &fd, archive);
            break;
        case 6:
            ReportText("ZORMUV: warning: '" + path +
                       "' is not a file, directory or link; it is not in the archive");
            break;
        default:
            throw CExcept("ZORMUV: error in determining type of " + path);
        }
    }
}

void CCreate::Execute()
{
    {
        CInterruptBlock block;
        ForgetRecordedWrite();
    }
    COptions* o = Opts();
    uint32_t cmd = o->m_commandCode;
    bool signing = o->m_signatureHandling || o->m_signRequested || cmd == CMD_SIGN;
    m_hashFiles = signing;
    LoadSigningLibrary(m_app);
    int flags;
    if (cmd == CMD_CREATE)
        flags = FS_WRITE;
    else if (cmd == CMD_APPEND && !signing)
        flags = FS_WRITE | FS_APPEND;
    else
        flags = FS_UPDATE;
    std::string name = m_app->GetArchiveName() ? m_app->GetArchiveName() : "";
    // DEFAULT.LUM, named by the tool itself, is only ever this user's own
    // regular file; what the user names with -f is taken as it is.
    const int ownFile = ArchiveNameIsDefault() ? FS_OWN_FILE : 0;
    flags |= ownFile;

    // Locked before it is looked at or cut: another run writing it is done
    // first, and what this run finds is what it may change and undo. Until
    // the undo record knows the archive, a failure has written nothing that
    // is not taken back here.
    m_app->m_archiveUnopened = true;
    bool createdHere = false;
    const bool held = m_lock.Take(name, cmd == CMD_CREATE || (cmd == CMD_APPEND && !signing), createdHere,
                                  ownFile != 0);
    // Without a lock, every writer writes each piece at the end and checks
    // where it landed. A sign (and a signed append) reads the archive first
    // and checks that it is still as it found it before it writes; its new
    // manifest entry, which replaces the old one, is written at the end too
    // and moved over the old one once nothing follows it.
    const bool unlocked = held && !m_lock.Locked();
    const bool update = (flags & FS_UPDATE) != 0;

    struct stat found;
    bool present = held;
    CWritePlacement* placement = nullptr;   // appending without a lock
    std::unique_ptr<CInterruptBlock> opening;
    std::unique_ptr<COpenArchive> archiveGuard;
    bool needHeader = cmd == CMD_CREATE;
    uint64_t originalLength = 0;
    bool existed = false;
    try {
        // What is there, unless the lock already holds it. Only a name that is
        // absent is taken for absent: any other failed look refuses the run
        // with its reason before the archive is touched.
        if (!held) {
            if (stat(name.c_str(), &found) == 0)
                present = true;
            else if (errno != ENOENT && ownFile)
                ThrowOwnFileOpenExcept(name, errno);
            else if (errno != ENOENT)
                throw COpenExcept(name);
        } else {
            found = m_lock.Status();
        }
        // A sign reads the archive from its start and writes over its end,
        // which a FIFO or a pipe (/dev/stdin from one) can not give: refused
        // before it is opened, as a merge target is, so that the open
        // neither waits for a peer nor reads what it could not put back.
        // (DEFAULT.LUM has its own rule, which refuses any FIFO.)
        if (!held && present && !ownFile && (flags & FS_UPDATE) != 0 && S_ISFIFO(found.st_mode)) {
            errno = ESPIPE;
            throw CExcept("ZORMUV: can't move file pointer in " + name);
        }
        // From here until the undo record knows the archive, an interrupt
        // waits. Not so when the name is a FIFO or a device, whose open may
        // wait for a peer: there is nothing to undo for those, and the wait
        // must stay interruptible.
        if (held || !present || S_ISREG(found.st_mode))
            opening.reset(new CInterruptBlock());
        // A name that another writer made while this run looked is not this
        // run's to empty.
        if (unlocked && cmd == CMD_CREATE && m_lock.AppearedMeanwhile())
            throw CAnotherWriterExcept(name, AnotherWriter(name));

        // Appending: what is there decides whether a header is needed, and
        // anything but an archive of this version is refused. A file this run
        // made is its own only while it is still empty: another run that took
        // the lock first may have written an archive into it meanwhile.
        if (cmd == CMD_APPEND || cmd == CMD_SIGN) {
            if (present && !(createdHere && found.st_size == 0)) {
                existed = true;
                originalLength = static_cast<uint64_t>(found.st_size);
                if (cmd == CMD_APPEND && found.st_size == 0)
                    needHeader = true;
                else if (cmd == CMD_APPEND)
                    CheckAppendTarget(name, ownFile);
            } else if (cmd == CMD_APPEND && !signing) {
                needHeader = true;
            }
        }
        if (createdHere && !existed)
            RecordArchiveWrite(name, m_lock.Descriptor(), true, 0);
        archiveGuard.reset(new COpenArchive(name, flags));
        {
            int fd = archiveGuard->GetStream().GetDescriptor();
            struct stat st;
            if (fd >= 0) {
                if (fstat(fd, &st) != 0)
                    throw CReadExcept(name, errno);
                m_haveIdentity = true;
                m_archiveDev = static_cast<unsigned long>(st.st_dev);
                m_archiveIno = static_cast<unsigned long>(st.st_ino);
            }
            RecordArchiveWrite(name, fd, cmd == CMD_CREATE || !existed, originalLength);
        }
        m_app->m_archiveUnopened = false;
        // Without a lock another program may append at the same time: this
        // run checks that its bytes land one after the other behind what it
        // found, which must end with a complete entry, and its undo takes
        // back only its own bytes at the end.
        // A sign reads the archive through its stream before it writes: its
        // watch begins after that walk, unless it writes a header first.
        if (unlocked) {
            placement = RecordWritePlacement(originalLength);
            if ((!update || needHeader) && !archiveGuard->GetStream().WatchPlacement(originalLength, placement))
                throw CWriteExcept(name);
            if (existed && originalLength > ARCHIVE_HEADER_SIZE)
                CheckLastEntryComplete(name, found, originalLength);
        }
    } catch (...) {
        // Until the undo record knows the archive (its making takes memory),
        // nothing else takes back a file that this run made or emptied.
        if (!ArchiveWriteRecorded() && (createdHere || cmd == CMD_CREATE))
            RemoveEmptyArchive(name, m_lock.Descriptor());
        throw;
    }
    COpenArchive* archive = archiveGuard.get();
    opening.reset();

    if (o->m_changeDirectory != nullptr && chdir(o->m_changeDirectory) != 0)
        throw CChgDirExcept(o->m_changeDirectory);

    m_strategy = new CNormalCompress();
    g_currentStrategy = m_strategy;
    std::unique_ptr<CBlockBuffer> buffer(new CBlockBuffer());
    g_currentBlockBuffer = buffer.get();
    struct Reset {
        ~Reset() { g_currentBlockBuffer = nullptr; }
    } reset;

    bool metAnotherWriter = false;
    // Where a sign's new entries go: over the old manifest entry when it is
    // below the length found.
    uint64_t writeAt = originalLength;
    try {
        if (needHeader)
            archive->WriteHeader();
        if (signing) {
            // What this run's own bytes make the archive now (a header).
            auto ownEnd = [&]() { return archive->GetStream().Placement() ? placement->end.load() : originalLength; };
            try {
                VerifyArchiveSignature(SIGN_WRITING, archive, m_app);
            } catch (const CExcept&) {
                // What could not be read may be another writer's.
                if (unlocked && update && !StillAsFound(archive->GetStream().GetDescriptor(), name, ownEnd()))
                    throw CAnotherWriterExcept(name, AnotherWriter(name));
                throw;
            }
            if (existed)
                KeepOverwrittenTail(archive->GetStream(), name);
            // Nothing of the archive's is written over yet: one that changed
            // meanwhile is left to its other writer, untouched.
            if (unlocked && update && existed &&
                !StillAsFound(archive->GetStream().GetDescriptor(), name, ownEnd()))
                throw CAnotherWriterExcept(name, AnotherWriter(name));
            if (unlocked && update && !archive->GetStream().Placement()) {
                if (!archive->GetStream().Tell(writeAt))
                    throw CWriteExcept(name);
                if (!archive->GetStream().WatchPlacement(originalLength, placement))
                    throw CWriteExcept(name);
            }
        }

        if (o->m_fileArguments != nullptr)
            for (const std::string& arg : *o->m_fileArguments)
                ProcessName(arg, archive);

        if (signing) {
            CheckArchiveDigests(archive, nullptr, m_unhashed);
            // When every name given was inaccessible, no file went into the
            // manifest and there is nothing to sign: the run ends as it ends
            // without signing, with the names reported (44), and the archive is
            // removed unless -i keeps it.
            bool nothingToSign = m_app->InaccessibleSeen() && archive->GetManifestContext()->used_len == 0 &&
                                 o->m_externalManifest == nullptr;
            if (!nothingToSign)
                SignArchive(archive, m_app, m_strategy);
        }
        if (!archive->GetStream().Flush())
            throw CWriteExcept(name);
        // Everything this run wrote landed where it should: without a lock,
        // the archive must now also end where this run's bytes end.
        // And the name must still lead to it: a run that made the archive
        // removes it when it fails. (An append stays in its folder: -C is
        // for create only.)
        struct stat now;
        struct stat named;
        if (unlocked && fstat(archive->GetStream().GetDescriptor(), &now) != 0)
            throw CWriteExcept(name);
        // (A create that went elsewhere with -C finds the name from there
        // no more: only the size tells then.)
        const bool nameHere = o->m_changeDirectory == nullptr || name[0] == '/';
        if (unlocked && (static_cast<uint64_t>(now.st_size) != placement->end.load() ||
                         (nameHere && (stat(name.c_str(), &named) != 0 || named.st_dev != now.st_dev ||
                                       named.st_ino != now.st_ino))))
            metAnotherWriter = true;
        // A sign's new entries lie behind the old manifest entry they
        // replace: they take its place now that the archive ends with them.
        if (unlocked && !metAnotherWriter && writeAt < originalLength &&
            placement->end.load() != placement->from.load()) {
            TailPlacement placed = PlaceOverOverwrittenTail(archive->GetStream().GetDescriptor());
            if (placed == TailPlacement::Failed)
                throw CWriteExcept(name);
            metAnotherWriter = placed == TailPlacement::AnotherWriter;
        }
    } catch (const CExcept&) {
        if (!unlocked || !archive->GetStream().Misplaced())
            throw;
        metAnotherWriter = true;
    }
    if (metAnotherWriter) {
        CFileStream& s = archive->GetStream();
        TakeBackOwnBytes(s.GetDescriptor(), *placement, s.Misplaced(), originalLength, s.RunEnd());
        throw CAnotherWriterExcept(name, AnotherWriter(name));
    }
    // The archive is closed here, not by a destructor: a file system that
    // reports a delayed write error only at the close (NFS, a quota) has
    // not kept the archive, and the run fails and is undone as for any
    // other write error.
    if (!archive->GetStream().Close())
        throw CWriteExcept(name);
}
