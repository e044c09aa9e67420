// exttarget.cpp - path validation and the confined creation of extracted
// objects.
//
// Every object is created relative to a descriptor of the target directory,
// walking the path one component at a time with O_NOFOLLOW, so that neither
// a symbolic link stored earlier in the same archive nor one that was there
// before can lead a later entry outside the target directory. The walk keeps
// the directories it went through (see CWalkCache) for the next entry in the
// same chain. Files get their mode and time through their own descriptor,
// directories through their parent, never following a link.
#include "exttarget.h"

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "application.h"
#include "archglue.h"
#include "command.h"
#include "entry.h"
#include "except.h"
#include "filesys.h"
#include "options.h"
#include "runguard.h"

namespace {
// True when the path is already in the form NormalizePath gives: no drive
// prefix and no empty, "." or ".." segment (most stored names are).
bool IsNormalPath(const std::string& p)
{
    if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0])))
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos)
            slash = p.size();
        size_t len = slash - start;
        if (len == 0)
            return false;
        if (p[start] == '.' && (len == 1 || (len == 2 && p[start + 1] == '.')))
            return false;
        if (slash == p.size())
            return true;
        start = slash + 1;
    }
}
} // namespace

void NormalizePath(std::string& path)
{
    if (path.empty() || IsNormalPath(path))
        return;
    std::string p = path;
    if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0])))
        p.erase(0, 2);
    std::vector<std::string> kept;
    size_t start = 0;
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos)
            slash = p.size();
        std::string seg = p.substr(start, slash - start);
        if (seg == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i)
            out += '/';
        out += kept[i];
    }
    path = out;
}

void PrefixPath(std::string& path, const std::string& base)
{
    if (base.empty() || path.empty())
        return;
    std::string p = path;
    if (p[0] == '/')
        p.erase(0, 1);
    std::string b = base;
    for (char& c : b)
        if (c == '\\')
            c = '/';
    if (b.back() != '/')
        b += '/';
    path = b + p;
}

std::string ResolveTarget(const std::string& name, bool validate, CTargetPath& target)
{
    std::string path = name;
    if (validate)
        NormalizePath(path);
    const char* r = Opts()->m_targetDirectory;
    if (r != nullptr && *r && !path.empty() && path[0] != '/') {
        // The directory as PrefixPath writes it: backslashes are "/".
        target.root = r;
        for (char& c : target.root)
            if (c == '\\')
                c = '/';
        target.rel = path;
        PrefixPath(path, r);
    } else if (!path.empty() && path[0] == '/') {
        target.root = "/";
        target.rel = path.substr(path.find_first_not_of('/') == std::string::npos
                                     ? path.size()
                                     : path.find_first_not_of('/'));
    } else {
        target.root = ".";
        target.rel = path;
    }
    return path;
}

static std::vector<std::string> Components(const std::string& rel)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos)
            slash = rel.size();
        if (slash > start)
            parts.push_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

namespace {

// An object found where a directory was needed on the way to a target:
// a symbolic link (never walked through, wherever it points), or any other
// object that is no directory (a regular file, a FIFO, a device, a socket).
enum class CBlocker { None, Link, Other };

// The directories of the chain walked last, as O_PATH descriptors: the next
// object in the same chain starts from the deepest level it shares instead
// of walking again from the target directory. O_PATH needs no read
// permission, so directories that may be entered but not listed are walked
// too. The levels nearest the end of the last walk are kept, and checkpoint
// levels at a fixed step (the step doubles when a deep tree needs more of
// them), all within a budget taken from the descriptors the process may
// still open. When an open fails for want of descriptors all levels but the
// target directory are given back and the walk starts again from there,
// with the same steps.
class CWalkCache {
public:
    ~CWalkCache() { Reset(); }

    // The directory at `depth` below root along parts (depth 0 is root
    // itself); missing levels are created with mode 0755 when create is set.
    // The descriptor stays owned by the cache; -1 with errno set.
    int Walk(const std::string& root, bool create, const std::vector<std::string>& parts,
             size_t depth)
    {
        if (m_fds.empty() || root != m_root) {
            Reset();
            int fd = OpenRoot(root, create);
            if (fd < 0)
                return -1;
            m_root = root;
            m_fds.push_back(fd);
            m_umask = ReadUmask();
            SetBudget(DescriptorBudget());
        }
        size_t common = 0;
        size_t limit = std::min(depth, m_names.size());
        while (common < limit && m_names[common] == parts[common])
            ++common;
        Forget(common);
        for (;;) {
            while (depth > m_step * m_maxCheckpoints)
                WidenCheckpoints();
            size_t from = common;
            while (m_fds[from] < 0)
                --from;
            int dir = m_fds[from];
            bool again = false;
            for (size_t d = from + 1; d <= depth; ++d) {
                const char* name = parts[d - 1].c_str();
                int next = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                if (next < 0 && errno == ENOENT && create) {
                    if (mkdirat(dir, name, 0755) == 0 || errno == EEXIST)
                        next = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                }
                int e = errno;
                CBlocker blocker = next < 0 && (e == ENOTDIR || e == ELOOP)
                                       ? BlockerAt(dir, name)
                                       : CBlocker::None;
                if (m_fds[d - 1] != dir)
                    CloseLevel(dir);
                if (next < 0 && (e == EMFILE || e == ENFILE) && GiveBack()) {
                    // Start again from the target directory; the levels
                    // walked so far are known to be there.
                    common = std::min(d - 1, m_names.size());
                    again = true;
                    break;
                }
                if (next < 0) {
                    e = e == ELOOP ? ENOTDIR : e;
                    std::string failed = root;
                    for (size_t k = 0; k < d; ++k)
                        failed += (failed.empty() || failed.back() == '/' ? "" : "/") + parts[k];
                    NoteFailure(failed, e);
                    m_blocker = blocker;
                    m_blockerAtParent = d == depth;
                    errno = e;
                    return -1;
                }
                if (d > m_names.size()) {
                    m_names.push_back(parts[d - 1]);
                    m_fds.push_back(-1);
                }
                if (IsCheckpoint(d) || d + m_recentLevels > depth) {
                    m_fds[d] = next;
                    if (!IsCheckpoint(d))
                        m_recent.push_back(d);
                }
                dir = next;
            }
            if (again)
                continue;
            // Recent levels that lie too far above this walk's end are let go.
            for (size_t i = 0; i < m_recent.size();) {
                size_t d = m_recent[i];
                if (d + m_recentLevels <= depth) {
                    CloseLevel(m_fds[d]);
                    m_fds[d] = -1;
                    m_recent[i] = m_recent.back();
                    m_recent.pop_back();
                } else {
                    ++i;
                }
            }
            return dir;
        }
    }

    // Drops every level below depth (after an object there was removed).
    void Forget(size_t depth)
    {
        while (m_fds.size() > depth + 1) {
            if (m_fds.back() >= 0)
                CloseLevel(m_fds.back());
            m_fds.pop_back();
        }
        if (m_names.size() > depth)
            m_names.resize(depth);
        for (size_t i = 0; i < m_recent.size();) {
            if (m_recent[i] > depth) {
                m_recent[i] = m_recent.back();
                m_recent.pop_back();
            } else {
                ++i;
            }
        }
    }

    void ClearFailure()
    {
        m_failed.clear();
        m_failedErrno = 0;
        m_blocker = CBlocker::None;
        m_blockerAtParent = false;
    }

    void Reset()
    {
        for (int fd : m_fds)
            if (fd >= 0)
                CloseLevel(fd);
        m_fds.clear();
        m_names.clear();
        m_recent.clear();
        m_root.clear();
    }

    // Whether name in dir is the target directory itself.
    bool IsRoot(int dir, const std::string& name) const
    {
        struct stat a, b;
        return !m_fds.empty() && fstat(m_fds[0], &a) == 0 &&
               fstatat(dir, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino;
    }

    // The file mode creation mask read when this walk began (an embedding
    // program may change it between runs); valid when CreatesWithUmask
    // answered true.
    mode_t Umask() const { return static_cast<mode_t>(m_umask); }

    // Whether a file created in dir (a descriptor the walk holds) gets
    // exactly the mode given at creation less the umask (known): true on the
    // common local file systems when dir carries no default ACL (which
    // would replace the umask). The answer for the last directory asked
    // is kept while its descriptor stays open.
    bool CreatesWithUmask(int dir)
    {
        if (m_umask < 0)
            return false;
        if (dir == m_plainFd)
            return m_plain;
        m_plainFd = dir;
        m_plain = false;
        struct statfs fs;
        if (fstatfs(dir, &fs) != 0)
            return false;
        switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            break;
        default:
            return false;
        }
        std::string self = "/proc/self/fd/" + std::to_string(dir);
        errno = 0;
        m_plain = getxattr(self.c_str(), "system.posix_acl_default", nullptr, 0) < 0 &&
                  (errno == ENODATA || errno == EOPNOTSUPP);
        return m_plain;
    }

private:
    // Levels held below the target directory when descriptors are plenty:
    // the 16 nearest the end of the last walk and 80 checkpoints.
    static constexpr size_t kRecent = 16;
    static constexpr size_t kCheckpointStep = 32;
    static constexpr size_t kMaxCheckpoints = 80;
    // Descriptors left to the rest of the run (the archive, the file being
    // written, log files, standard streams of a library's caller).
    static constexpr long kReserve = 8;

    bool IsCheckpoint(size_t d) const
    {
        return d % m_step == 0 && d / m_step <= m_maxCheckpoints;
    }

    // How many levels below the target directory may be held: the
    // descriptors the process may still open less a reserve.
    static size_t DescriptorBudget()
    {
        const size_t plenty = kRecent + kMaxCheckpoints;
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
            rl.rlim_cur > 65536)
            return plenty;
        DIR* d = opendir("/proc/self/fd");
        if (d == nullptr)
            return plenty;
        long used = -1;   // the listing's own descriptor
        while (readdir(d) != nullptr)
            ++used;
        closedir(d);
        used -= 2;        // "." and ".."
        long left = static_cast<long>(rl.rlim_cur) - used - kReserve;
        return static_cast<size_t>(std::clamp<long>(left, 2, static_cast<long>(plenty)));
    }

    // Shares the budget between recent levels and checkpoints.
    void SetBudget(size_t budget)
    {
        m_recentLevels = std::min(kRecent, std::max<size_t>(1, budget / 2));
        m_maxCheckpoints = std::min(kMaxCheckpoints, std::max<size_t>(1, budget - m_recentLevels));
        m_step = kCheckpointStep;
    }

    // Doubles the checkpoint step; levels that are no checkpoint any more
    // are let go unless they are recent ones.
    void WidenCheckpoints()
    {
        m_step *= 2;
        for (size_t d = 1; d < m_fds.size(); ++d) {
            if (m_fds[d] < 0 || IsCheckpoint(d) ||
                std::find(m_recent.begin(), m_recent.end(), d) != m_recent.end())
                continue;
            CloseLevel(m_fds[d]);
            m_fds[d] = -1;
        }
    }

    // Gives back every level but the target directory, and holds at most
    // half as many from now on; false when there was nothing to give.
    bool GiveBack()
    {
        size_t held = 0;
        for (size_t d = 1; d < m_fds.size(); ++d) {
            if (m_fds[d] >= 0) {
                CloseLevel(m_fds[d]);
                m_fds[d] = -1;
                ++held;
            }
        }
        m_recent.clear();
        if (held == 0)
            return false;
        SetBudget(std::max<size_t>(2, held / 2));
        return true;
    }

    // The target directory itself: given by the user, created when missing.
    // A failure notes the first directory on the way that could not be made
    // or opened (below a regular file, in a folder without the right to
    // write or search), with the reason of the call that failed first.
    int OpenRoot(const std::string& root, bool create)
    {
        int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        bool onTheWay = errno == ENOENT || errno == ENOTDIR || errno == EACCES;
        if (fd >= 0 || !onTheWay || !create || root == "." || root == "/") {
            if (fd < 0)
                NoteFailure(root, errno);
            return fd;
        }
        std::string failed;
        int failedErrno = 0;
        auto make = [&](const std::string& dir) {
            if (!MakeDirectory(dir) && failed.empty()) {
                failed = dir;
                failedErrno = errno;
            }
        };
        for (size_t i = 1; i < root.size(); ++i)
            if (root[i] == '/')
                make(root.substr(0, i));
        make(root);
        fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (failed.empty()) {
                failed = root;
                failedErrno = errno;
            }
            NoteFailure(failed, failedErrno);
            errno = failedErrno;
        }
        return fd;
    }

    void NoteFailure(const std::string& path, int error)
    {
        ClearFailure();
        m_failed = path;
        m_failedErrno = error;
    }

    // What stands at name in dir where the walk needed a directory.
    static CBlocker BlockerAt(int dir, const char* name)
    {
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            return CBlocker::None;
        return S_ISLNK(st.st_mode) ? CBlocker::Link : CBlocker::Other;
    }

    // The process's umask as the kernel reports it, or -1 when it cannot be
    // read. Never umask(2): setting it to read it would change it for a
    // moment for every thread of a program that embeds the tool.
    static int ReadUmask()
    {
        int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        char buf[4096];
        std::string text;
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(fd);
        size_t at = text.find("\nUmask:");
        if (at == std::string::npos)
            return -1;
        at += 7;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        int mask = 0, digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '7' && digits < 6; ++at, ++digits)
            mask = mask * 8 + (text[at] - '0');
        if (digits == 0 || (at < text.size() && text[at] != '\n'))
            return -1;
        return mask & 0777;
    }

    void CloseLevel(int fd)
    {
        if (fd == m_plainFd)
            m_plainFd = -1;
        close(fd);
    }

public:
    // The directory whose creation or opening made the last walk fail, and
    // why; when an object that is no directory stood in the way, what it
    // is and whether it stands at the place of the target's parent.
    std::string m_failed;
    int m_failedErrno = 0;
    CBlocker m_blocker = CBlocker::None;
    bool m_blockerAtParent = false;

private:
    std::string m_root;
    size_t m_recentLevels = kRecent;
    size_t m_maxCheckpoints = kMaxCheckpoints;
    size_t m_step = kCheckpointStep;
    int m_umask = -1;     // umask when the root was opened, -1 unknown
    int m_plainFd = -1;   // directory CreatesWithUmask answered last
    bool m_plain = false;
    std::vector<std::string> m_names;   // m_names[d - 1]: the level at depth d
    std::vector<int> m_fds;             // m_fds[d]: its descriptor or -1
    std::vector<size_t> m_recent;       // depths held that are no checkpoint
} g_walk;

// Opens the parent of target (borrowed from the walk cache); last gets the
// final component and depth the parent's depth below the root.
int WalkToParent(const CTargetPath& target, bool create, std::string& last, size_t& depth)
{
    std::vector<std::string> parts = Components(target.rel);
    if (parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    depth = parts.size() - 1;
    int dir = g_walk.Walk(target.root, create, parts, depth);
    if (dir >= 0)
        last = parts.back();
    return dir;
}

} // namespace

int OpenTargetParent(const CTargetPath& target, bool create, std::string& last)
{
    size_t depth = 0;
    return WalkToParent(target, create, last, depth);
}

void ReleaseTargetWalk()
{
    g_walk.Reset();
}

CTargetDirectoryResult FinishTargetDirectory(const CTargetPath& target, int64_t mtime,
                                             bool setMode, uint32_t mode, bool modeAfterTime)
{
    CTargetDirectoryResult result;
    std::string last;
    int dir = OpenTargetParent(target, false, last);
    struct stat st;
    if (dir < 0 || fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result.timeError = errno;
        return result;
    }
    if (!S_ISDIR(st.st_mode)) {
        result.timeError = ENOTDIR;
        return result;
    }
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(mtime);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    if (utimensat(dir, last.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
        result.timeError = errno;
        if (!modeAfterTime)
            return result;
    }
    if (setMode && fchmodat(dir, last.c_str(), mode & 0xFFF, AT_SYMLINK_NOFOLLOW) != 0)
        result.modeError = errno;
    return result;
}

bool RemoveTarget(const CTargetPath& target)
{
    std::string last;
    size_t depth = 0;
    int dir = WalkToParent(target, false, last, depth);
    if (dir < 0)
        return false;
    bool ok = unlinkat(dir, last.c_str(), 0) == 0;
    g_walk.Forget(depth);
    return ok;
}

static bool ValidateNames()
{
    COptions* o = Opts();
    return o->m_commandCode == CMD_EXTRACT && !o->m_noPathValidation;
}

// The failure of the last walk for the target at path: the directory that
// failed is named, with the reason of its call.
[[noreturn]] static void ThrowWalkFailure(const std::string& path)
{
    if (g_walk.m_failed.empty())
        throw CCreateDirExcept(path);
    errno = g_walk.m_failedErrno;
    throw CCreateDirExcept(g_walk.m_failed);
}

// Resolves `path` (replaced by its resolved form) into `target` and opens
// the target's parent directory (borrowed from the walk), creating missing
// levels; `last` gets the final name part and depth the parent's depth.
// Throws CCreateDirExcept when the path is empty, and when the walk fails
// unless blocker is given: an object that is no directory in the way is
// then left to the caller (-1, errno ENOTDIR, *blocker and *atParent say
// what and where it is).
static int OpenNewTargetParent(std::string& path, bool validate, CTargetPath& target,
                               std::string& last, size_t& depth, CBlocker* blocker = nullptr,
                               bool* atParent = nullptr)
{
    path = ResolveTarget(path, validate, target);
    if (path.empty())
        throw CCreateDirExcept(path);
    g_walk.ClearFailure();
    int dir = WalkToParent(target, true, last, depth);
    if (dir >= 0)
        return dir;
    if (blocker == nullptr || g_walk.m_blocker == CBlocker::None)
        ThrowWalkFailure(path);
    *blocker = g_walk.m_blocker;
    *atParent = g_walk.m_blockerAtParent;
    errno = ENOTDIR;
    return -1;
}

// --- files -----------------------------------------------------------------

namespace {
struct ExtractionSource {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
} g_source;
} // namespace

void SetExtractionSource(bool valid, dev_t dev, ino_t ino)
{
    g_source.valid = valid;
    g_source.dev = dev;
    g_source.ino = ino;
}

namespace {

[[noreturn]] void ThrowNotOpened(const std::string& path)
{
    throw CExcept("ZORMUV: could not open for writing " + path, 28, true);
}

// Another program holds a lock on the file (another extraction writing
// it, a database, a daemon): it is left as it is and not waited for. The
// message says so, with the holder's pid when its lock names one.
[[noreturn]] void ThrowLockedTarget(const std::string& path, pid_t holder)
{
    errno = EAGAIN;
    throw CTargetLockedExcept("ZORMUV: could not open for writing " + path, holder);
}

// The lock on the file failed otherwise than by a holder (EIO from a lock
// service, EPERM): the open succeeded, the lock is the step named.
[[noreturn]] void ThrowNotLocked(const std::string& path)
{
    throw CExcept("ZORMUV: could not lock for writing " + path, 28, true);
}

int OpenAt(int dir, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    int rounds = 0;
    while ((fd = openat(dir, name, flags, mode)) < 0 && errno == EINTR && ++rounds < 100) {
    }
    return fd;
}

} // namespace

CTargetLockedExcept::CTargetLockedExcept(const std::string& text, pid_t holder)
    : CExcept(text, 28, true)
{
    if (holder > 0 && holder == getpid())
        m_message += ": the file is locked by this process itself";
    else if (holder > 0 && IsThisRunOrAbove(holder))
        m_message += ": the file is locked by process " + std::to_string(holder) + ", which this run was started from";
    else
        m_message += ": the file is locked by another program" +
                     (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string());
}

void CDirEntry::CreateTarget()
{
    std::string last;
    size_t depth = 0;
    CBlocker blocker = CBlocker::None;
    bool atParent = false;
    int dir = OpenNewTargetParent(m_path, ValidateNames(), m_target, last, depth, &blocker,
                                  &atParent);
    if (dir < 0) {
        // A file or another object that is no directory where the parent
        // should be: the file cannot be opened below it. A link there
        // (never walked through), or any such object further up where a
        // directory would have to be made, is a directory not created.
        if (blocker == CBlocker::Other && atParent)
            ThrowNotOpened(m_path);
        ThrowWalkFailure(m_path);
    }
    const char* name = last.c_str();
    // A new file gets its stored permission bits (less the umask) from
    // its first byte: a private file is never open to others, and most
    // files need no change of mode afterwards. The special bits and what
    // the umask took are set after the data (ApplyTargetMode).
    const mode_t bits = static_cast<mode_t>(m_header.mode & 0777);
    m_createdMode = kNoCreatedMode;
    for (int round = 0;; ++round) {
        // Nothing there yet, the usual case: a new file is made in one
        // step, and it can be neither the archive nor anything to delete
        // first. It is recorded in the same section, so that an interrupt
        // never leaves it behind unnamed.
        int fd;
        {
            CInterruptHold hold;
            fd = OpenAt(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
            if (fd >= 0)
                RecordExtractedFile(dir, last, fd, m_path);
        }
        if (fd >= 0) {
            // Another extraction that found the new file before this run
            // locked it writes it now: this run leaves it to that one.
            WriteLock lock = LockForWriting(fd, m_path, false);
            if (lock == WriteLock::Busy || lock == WriteLock::Failed) {
                int e = errno;
                const pid_t holder = lock == WriteLock::Busy ? LockHolder(fd) : 0;
                if (lock == WriteLock::Failed)
                    UndoArchiveWrite();   // this run's file, given up: removed
                ForgetRecordedFile();
                close(fd);
                errno = e;
                if (lock == WriteLock::Busy)
                    ThrowLockedTarget(m_path, holder);
                ThrowNotLocked(m_path);
            }
            if (g_walk.CreatesWithUmask(dir))
                m_createdMode = bits & ~g_walk.Umask();
            m_stream.Attach(fd, "w");
            m_dataStream = &m_stream;
            return;
        }
        if (errno != EEXIST)
            ThrowNotOpened(m_path);
        // What is there is looked at before anything opens it: a FIFO is
        // never opened (its reader would see an end of file), nor is the
        // archive being read (it would be cut).
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && round < 3)
                continue;   // removed meanwhile: made afresh
            ThrowNotOpened(m_path);
        }
        if (g_source.valid && st.st_dev == g_source.dev && st.st_ino == g_source.ino) {
            errno = EBUSY;
            ThrowNotOpened(m_path);
        }
        if (Opts()->m_forceExtraction && round < 3) {
            int rc = unlinkat(dir, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
            int e = errno;
            g_walk.Forget(depth);
            if (rc != 0 && e != ENOENT) {
                errno = e;
                throw CExcept("ZORMUV: force mode (option -j): could not delete " + m_path, 28,
                              true);
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
            ThrowNotOpened(m_path);
        }
        break;
    }
    // A regular file there before: opened without waiting (a FIFO put in
    // its place meanwhile is not waited for), and cut and written only when
    // no other extraction is writing it. A lock another program holds on it
    // is not waited for either: that file is left as it is.
    int fd = OpenAt(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        ThrowNotOpened(m_path);
    struct stat st;
    WriteLock lock = WriteLock::Failed;
    bool lockFailed = false;
    int e = 0;
    if (fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = EEXIST;
    else if ((lock = LockForWriting(fd, m_path, false)) == WriteLock::Failed) {
        e = errno;
        lockFailed = true;
    } else if (lock == WriteLock::Busy)
        e = EAGAIN;
    else if (fcntl(fd, F_SETFL, O_WRONLY) != 0)
        e = errno;
    if (e == 0) {
        CInterruptHold hold;
        // From the cut on the file is this run's.
        if (ftruncate(fd, 0) != 0)
            e = errno;
        else
            RecordExtractedFile(dir, last, fd, m_path);
    }
    if (e != 0) {
        const pid_t holder = lock == WriteLock::Busy ? LockHolder(fd) : 0;
        close(fd);
        errno = e;
        if (lock == WriteLock::Busy)
            ThrowLockedTarget(m_path, holder);
        if (lockFailed)
            ThrowNotLocked(m_path);
        ThrowNotOpened(m_path);
    }
    m_stream.Attach(fd, "w");
    m_dataStream = &m_stream;
}

void CDirEntry::ApplyTargetMode(uint32_t mode)
{
    int fd = m_stream.GetDescriptor();
    if (fd < 0)
        return;
    // The data go out before the mode is set: a write after it would
    // clear set-user-ID and set-group-ID bits again.
    if (!m_stream.Flush())
        throw CWriteExcept(m_path);
    if ((mode & 0xFFF) == m_createdMode)
        return;
    if (fchmod(fd, mode & 0xFFF) != 0)
        throw CChgModExcept(m_path);
}

void CDirEntry::ApplyTargetDate(int64_t time)
{
    int fd = m_stream.GetDescriptor();
    if (fd < 0)
        return;
    // Written data must reach the file before its time is set.
    if (!m_stream.Flush())
        throw CWriteExcept(m_path);
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(time);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    if (futimens(fd, ts) != 0)
        throw CChgDateExcept(m_path);
}

void CDirEntry::CloseTarget()
{
    if (m_stream.GetDescriptor() < 0)
        return;
    // A close may be where the file system reports a write that failed
    // (NFS, quotas): the file is then not whole.
    RecordedFileClosing();
    if (!m_stream.Close())
        throw CWriteExcept(m_path);
}

// --- directories -----------------------------------------------------------

void CDirectory::CreateTarget()
{
    std::string last;
    size_t depth = 0;
    CBlocker blocker = CBlocker::None;
    bool atParent = false;
    int dir = OpenNewTargetParent(m_path, ValidateNames(), m_target, last, depth, &blocker,
                                  &atParent);
    if (dir < 0) {
        // An object that is no directory on the way: the path cannot be
        // examined (ENOTDIR). A link on the way is never walked through
        // and counts as a directory that cannot be created.
        if (blocker == CBlocker::Other)
            throw CAccessExcept(m_path);
        ThrowWalkFailure(m_path);
    }
    m_targetExisted = false;
    m_target.isRoot = false;
    // Entered by this user alone until the stored mode is set after the
    // archive.
    if (mkdirat(dir, last.c_str(), 0700) == 0)
        return;
    if (errno != EEXIST)
        throw CCreateDirExcept(m_path);
    // Something of that name exists: only a real directory will do, never
    // a symbolic link to one.
    struct stat st;
    if (fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw CCreateDirExcept(m_path);
    if (!S_ISDIR(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? EEXIST : ENOTDIR;
        throw CCreateDirExcept(m_path);
    }
    m_targetExisted = true;
    // The target directory itself (a name such as "." kept by -xnopvalid)
    // keeps its mode and time.
    if (g_walk.IsRoot(dir, last)) {
        m_target.isRoot = true;
        return;
    }
    // A directory of another user (a drop box that may be written into) is
    // left as it is: its mode cannot be changed, which the step that sets
    // the stored mode after the archive reports.
    if (Opts()->m_changeDirPermissions &&
        fchmodat(dir, last.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
        throw CChgModExcept(m_path);
}

// --- links -----------------------------------------------------------------

// Whether the object at name in dir is a symbolic link to target.
static bool IsLinkTo(int dir, const std::string& name, const std::string& target)
{
    std::vector<char> buf(target.size() + 2);
    ssize_t n = readlinkat(dir, name.c_str(), buf.data(), buf.size());
    return n >= 0 && static_cast<size_t>(n) == target.size() &&
           memcmp(buf.data(), target.data(), target.size()) == 0;
}

void CLink::Extract(COpenArchive*)
{
    COptions* o = Opts();
    bool write = o->m_commandCode == CMD_EXTRACT;
    CountAndShow(write);
    if (!write)
        return;
    std::string last;
    size_t depth = 0;
    CBlocker blocker = CBlocker::None;
    bool atParent = false;
    int dir = OpenNewTargetParent(m_path, !o->m_noPathValidation, m_target, last, depth,
                                  &blocker, &atParent);
    // Where the parent should be stands an object that is no directory (a
    // link, even one to a directory, is not walked through): the link
    // cannot be made there, which is reported like any failed link. An
    // object further up stops the creation of the missing directories.
    if (dir < 0 && !atParent)
        ThrowWalkFailure(m_path);
    int rc = dir < 0 ? -1 : symlinkat(m_linkTarget.c_str(), dir, last.c_str());
    if (rc != 0 && errno == EEXIST) {
        struct stat st;
        // The link the entry asks for is there already (an earlier
        // extraction of the same tree).
        if (IsLinkTo(dir, last, m_linkTarget)) {
            rc = 0;
        } else if (o->m_forceExtraction && fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EISDIR;
            if (!S_ISDIR(st.st_mode) && unlinkat(dir, last.c_str(), 0) == 0)
                rc = symlinkat(m_linkTarget.c_str(), dir, last.c_str());
            int e = errno;
            g_walk.Forget(depth);
            errno = e;
        } else {
            errno = EEXIST;
        }
    }
    if (rc != 0) {
        std::string text;
        GetErrnoText(text);
        ReportText("ZORMUV: could not create symbolic link (error 36). " + text);
        App()->SetExitCode(36);
    }
}
