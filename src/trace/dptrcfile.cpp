// Trace administration: trace files, the default trace file, components
// with their levels, indentation, hooks and thread blocks, the parameter
// calls, the header block, the level banner and small text helpers.
#include "dptrc.h"
#include "dptrcint.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zorrel.h"
#include "zorstr.h"

// Keeps the state of the trace in one global structure: the default trace file, a table of
// components with level, indentation, hook and thread block, and a global block used as fallback.
// A handle is either a stream or the address of a table entry, and the resolving functions tell
// the two apart by address. Setup goes from opening or setting a default file to registering
// components; closing that file forgets the components, and setup can start again. Level changes
// through CTrcSetComps and CTrcSetParam end in hook calls that pass on the effective level.
// Further calls write the header block and parse or format short texts.
CTrcAdm ctrcadm = {};

namespace {

const char kDashes[] = "---------------------------------------------------\n";

// Entry 0 is never handed out, and negative values mark unusable table addresses, so both fail
// here.
bool isComponent(int idx) { return idx > 0; }

// Returns null for a plain stream as well as for a bad table address; a caller that must tell them
// apart needs CTrcICompIndex.
CTrcComp* compOf(CTrcHandle hdl) {
    int idx = CTrcICompIndex(hdl);
    return isComponent(idx) ? &ctrcadm.comps[idx] : nullptr;
}

// A thread block that belongs to the component alone (heap).
bool ownBlock(const CTrcComp* c) { return c->thr != nullptr && c->thr != &ctrcadm.global; }

// Frees the block's memory only and leaves its stream open, so a caller that wants to close the
// stream has to take the pointer out first. The global block is part of ctrcadm and must not reach
// free.
void releaseBlock(CTrcComp* c) {
    if (ownBlock(c)) free(c->thr);
    c->thr = nullptr;
}

// Writes a line on a handle with EntLev 1 inside the trace lock.
void levelOneLine(CTrcHandle hdl, const char* text) {
    DpTrcLockAcquire();
    EntLev = 1;
    DpTrcWrite(hdl, "%s", text);
    EntLev = 2;
    DpTrcLockRelease();
}

// Error line with location stamp on the default trace file. The text's own
// line end is left out, as the writer leaves out a format's: the location
// stamp closes the line.
void errorOnDefault(const char* file, unsigned line, const char* text) {
    if (ct_level < 1) return;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) n--;
    // The location is stored in the same locked section as the write, so another thread that takes
    // the lock cannot put its own location in between.
    DpTrcLockAcquire();
    DpTrcSaveLoc(file, line);
    EntLev = 1;
    DpTrcError(ctrcadm.defaultFile, "%.*s", static_cast<int>(n), text);
    EntLev = 2;
    DpTrcLockRelease();
}

void noteOnDefault(const char* text) {
    if (ct_level >= 1) levelOneLine(ctrcadm.defaultFile, text);
}

// No real time has the value -1, so none can equal the remembered one after this reset.
void resetTimeMemory() {
    dpTrcTimeMem.lastSec = -1;
    dpTrcTimeMem.lastSecFine = -1;
    dpTrcTimeMem.lastUsecFine = -1;
}

bool ensureInit() {
    if (!ctrcadm.initialized) CTrcIInit();
    return ctrcadm.initialized != 0;
}

}  // namespace

// Gives 0 for an address outside the table and for entry 0, the index for a registered component,
// and -1 for an address in the middle of an entry or an entry not yet handed out. With
// next_free_comp at 3, the address of comps[2] gives 2 and that of comps[3] gives -1.
int CTrcICompIndex(CTrcHandle hdl) {
    const char* p = static_cast<const char*>(hdl);
    const char* base = reinterpret_cast<const char*>(&ctrcadm.comps[0]);
    const char* end = reinterpret_cast<const char*>(&ctrcadm.comps[CTRC_MAX_COMPS]);
    if (p <= base || p >= end) return 0;
    size_t off = static_cast<size_t>(p - base);
    if (off % sizeof(CTrcComp) != 0) return -1;
    int idx = static_cast<int>(off / sizeof(CTrcComp));
    return idx < ctrcadm.next_free_comp ? idx : -1;
}

extern "C" {

// May be called repeatedly. Counting starts at 1 so that index 0 stays free to mean "no
// component".
int CTrcIInit(void) {
    if (!ctrcadm.initialized) {
        ctrcadm.initialized = 1;
        if (ctrcadm.next_free_comp < 1) ctrcadm.next_free_comp = 1;
    }
    return 1;
}

// ---------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------

int CTrcIResolveHdl(CTrcHandle hdl, FILE** stream, CTrcComp* entry, CTrcThrAdm** thr) {
    // Results are collected in locals and stored at the end, so a caller may pass null for any
    // output it does not need.
    FILE* s = nullptr;
    CTrcComp copy = {};
    CTrcThrAdm* block = nullptr;
    if (ctrcadm.next_free_comp < 1) ctrcadm.next_free_comp = 1;
    const char* p = static_cast<const char*>(hdl);
    const char* base = reinterpret_cast<const char*>(&ctrcadm.comps[0]);
    const char* end = reinterpret_cast<const char*>(&ctrcadm.comps[CTRC_MAX_COMPS]);
    if (hdl == nullptr) {
        s = stderr;
    } else if (p >= base && p < end) {
        // The range test above includes the table's first address, which CTrcICompIndex reports as
        // 0. Entry 0 therefore ends in the error branch instead of being taken for a stream.
        int idx = CTrcICompIndex(hdl);
        if (idx <= 0) {
            DpTrcIMsg(ctrcadm.defaultFile,
                      "ERROR => CTRC_IS_HANDLE2 != CTRC_IS_HANDLE\n"
                      "         hdl                      =%p\n"
                      "         ctrcadm                  =%p\n"
                      "         next_free_comp           =%d\n"
                      "         ctrcadm + next_free_comp =%p\n",
                      hdl, static_cast<void*>(&ctrcadm), ctrcadm.next_free_comp,
                      static_cast<void*>(&ctrcadm.comps[ctrcadm.next_free_comp]));
            if (stream) *stream = nullptr;
            if (entry) *entry = copy;
            if (thr) *thr = nullptr;
            return -1;
        }
        const CTrcComp& c = ctrcadm.comps[idx];
        // Two fallbacks follow each other: a component without a block uses the global one, and a
        // block without a stream uses the default trace file. The stream can still be null if no
        // default file is set; CTrcHdlToFile then turns it into stderr.
        block = c.thr != nullptr ? c.thr : &ctrcadm.global;
        s = block->stream != nullptr ? block->stream : ctrcadm.defaultFile;
        copy.letter = c.letter;
        copy.level = c.level;
        copy.indent = c.indent;
        copy.hook = c.hook;
        copy.thr = block;
    } else {
        // Nothing about such a pointer can be checked here, so the caller must pass a stream that
        // is still open.
        s = static_cast<FILE*>(hdl);
    }
    if (stream) *stream = s;
    if (entry) *entry = copy;
    if (thr) *thr = block;
    return 0;
}

FILE* CTrcHdlToFile(CTrcHandle hdl) {
    FILE* s = nullptr;
    if (CTrcIResolveHdl(hdl, &s, nullptr, nullptr) != 0) return nullptr;
    return s != nullptr ? s : stderr;
}

// The fixed 3 is returned for everything that is not a registered component, plain streams
// included.
int DpTrcGetLevel(CTrcHandle hdl) {
    CTrcComp* c = compOf(hdl);
    return c ? c->level : 3;
}

int DpTrcGetCompInfo(CTrcHandle hdl, FILE** stream, char* letter, int* level) {
    CTrcComp entry;
    FILE* s = nullptr;
    if (CTrcIResolveHdl(hdl, &s, &entry, nullptr) != 0) return -1;
    if (stream) *stream = s;
    if (letter) *letter = entry.letter;
    if (level) *level = DpTrcGetLevel(hdl);
    return 0;
}

// Mode 2 returns a heap copy that the caller owns. If malloc fails, the global block comes back
// instead, so failure shows only by comparing the address, as CTrcOpenComp does.
CTrcThrAdm* CTrcIGetThrAdm(int mode) {
    if (mode != 2) return &ctrcadm.global;
    CTrcThrAdm* b = static_cast<CTrcThrAdm*>(malloc(sizeof(CTrcThrAdm)));
    if (b == nullptr) {
        DpTrcIMsg(ctrcadm.defaultFile, "CTrcIGetThrAdm: malloc failed\n");
        return &ctrcadm.global;
    }
    *b = ctrcadm.global;
    // The copy must not inherit the stream, or closing one component would close a file that
    // belongs to the global block.
    b->stream = nullptr;
    b->level = ctrcadm.global.level;
    b->lastSec = b->lastSecFine = b->lastUsecFine = b->lastSizeCheck = -1;
    return b;
}

// ---------------------------------------------------------------------
// Trace files
// ---------------------------------------------------------------------

int DpTrcOpenOwnFd(const char* path, int flags, unsigned int perm, int* created) {
    // Cleared before any check, so that 1 means this very call made the file.
    if (created != nullptr) *created = 0;
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int access = flags & O_ACCMODE;
    // O_TRUNC is left out of the flags given to open. The file is emptied only after the checks on
    // the open descriptor, so a file that gets refused keeps its content.
    const int extra = flags & O_APPEND;
    const bool create = (flags & O_CREAT) != 0;
    const bool truncate = (flags & O_TRUNC) != 0;
    const int common = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    // Two rounds: the file may vanish between the exclusive try and the open.
    for (int round = 0; round < 2 && fd < 0; round++) {
        if (create) {
            // O_EXCL makes creation and the test for an existing file one step. Only EEXIST leads
            // on to the branch for existing files; other errors go back to the caller.
            fd = open(path, access | extra | O_CREAT | O_EXCL | common, perm);
            if (fd >= 0) {
                if (created != nullptr) *created = 1;
                return fd;
            }
            if (errno != EEXIST) return -1;
        }
        // What is there is looked at before it is opened: a link, a FIFO,
        // a device or another user's file is never opened at all.
        struct stat st;
        if (lstat(path, &st) != 0) {
            // The file was there for the exclusive try and is gone now, so the second round tries
            // to create it again.
            if (errno == ENOENT && create) continue;
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        // The owner must be the effective user, so even a process running as root gets EACCES for
        // another user's file.
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            errno = EACCES;
            return -1;
        }
        // The open never waits (a FIFO swapped in meanwhile), and what it
        // opened is checked once more.
        fd = open(path, access | extra | O_NONBLOCK | common);
        if (fd < 0) {
            if (errno == ENOENT && create) continue;
            return -1;
        }
        // fstat looks at the opened file and not at the name, which catches an exchange between
        // lstat and open.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            close(fd);
            errno = EACCES;
            return -1;
        }
        // O_NONBLOCK was wanted for the open alone, so it is taken off before the descriptor is
        // handed out.
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ||
            (truncate && ftruncate64(fd, 0) != 0)) {
            // errno is kept aside because close may overwrite it.
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
    }
    // A value of -1 at this point means that the file vanished in both rounds; errno is then still
    // ENOENT from the last call.
    return fd;
}

// Opens a trace file by the rule of DpTrcOpenOwnFd. Mode as for fopen: "w"
// truncates, "a" appends, "r" reads, '+' reads and writes.
static FILE* openTraceFile(const char* path, const char* mode) {
    // Only the first letter and a plus sign count. "a+" becomes O_RDWR with O_CREAT and O_APPEND,
    // while "w" becomes O_WRONLY with O_CREAT and O_TRUNC.
    bool plus = strchr(mode, '+') != nullptr;
    int flags = plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    else if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    else if (mode[0] != 'r') {
        errno = EINVAL;
        return nullptr;
    }
    int created = 0;
    int fd = DpTrcOpenOwnFd(path, flags, 0644, &created);
    if (fd < 0) return nullptr;
    // A new trace file is 0644 whatever the process's umask, set on the
    // file itself: the umask is never changed, not even for a moment, in a
    // library that other threads share.
    if (created) fchmod(fd, 0644);
    // fdopen does not truncate for "w"; that has already happened in DpTrcOpenOwnFd.
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

FILE* DpTrcOpenOwnFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return openTraceFile(path, mode);
}

// Falls back to stderr when the path is null or cannot be opened, so a stream as result does not
// prove that the file is open. With an output function set, the path is not opened at all and only
// serves the banner.
FILE* CTrcOpen(const char* path, const char* mode, int /*level*/) {
    resetTimeMemory();
    FILE* f;
    if (output_func != nullptr) {
        f = output_stream;
    } else if (path == nullptr) {
        f = stderr;
    } else {
        f = openTraceFile(path, mode != nullptr ? mode : "a");
        if (f == nullptr) {
            DpTrcIMsg(stderr, "*** ERROR => CTrcOpen: fopen %s\n", path);
            f = stderr;
        }
    }
    if (path != nullptr && (output_func == nullptr || ct_level >= 2)) {
        const char* base = path;
        for (const char* q = path; *q; q++)
            if (*q == '/' || *q == '\\') base = q + 1;
        DpTrcIMsg(f, "\n%s", kDashes);
        DpTrcIMsg(f, "trc file: \"%s\", trc level: %d, release: \"%s\"\n", base, ct_level, ZORREL_KERNEL_RELEASE);
        DpTrcIMsg(f, "%s", kDashes);
        DpTrcIFlush(f);
    }
    return f;
}

// The first successful call fixes the default file and the global level; later ones just open a
// further file. The level is set before CTrcOpen because the banner prints it.
FILE* DpTrcOpen(const char* path, int flag, int level) {
    if (!ensureInit()) return nullptr;
    if (ctrcadm.defaultFile == nullptr) ct_level = level;
    FILE* f = CTrcOpen(path, flag == 1 ? "w" : "a", level);
    if (ctrcadm.defaultFile == nullptr) ctrcadm.defaultFile = f;
    return f;
}

CTrcHandle CTrcOpenComp(const char* path, int flag, int level) {
    ensureInit();
    if (ctrcadm.next_free_comp >= CTRC_MAX_COMPS) {
        DpTrcIMsg(stderr, "*** ERROR => CTrcNewComp: too many comps\n");
        return nullptr;
    }
    FILE* f = CTrcOpen(path, flag == 1 ? "w" : "a", level);
    CTrcThrAdm* b = CTrcIGetThrAdm(2);
    // Getting the global block back means that malloc failed. The new file is closed again unless
    // it is one of the shared streams.
    if (b == &ctrcadm.global) {
        if (f != stderr && f != output_stream) fclose(f);
        return nullptr;
    }
    b->stream = f;
    // INT_MAX is also what CTrcThrGetLevel reports while thread levels are switched off.
    b->level = INT_MAX;
    b->lastSec = b->lastSecFine = b->lastUsecFine = b->lastSizeCheck = 0;
    CTrcComp& c = ctrcadm.comps[ctrcadm.next_free_comp++];
    // Letter 0 keeps this entry out of the component text and the letter matching in CTrcSetComps,
    // though "All" and "all" still set its level.
    c.letter = 0;
    c.level = level;
    c.indent = 0;
    c.hook = nullptr;
    c.thr = b;
    return &c;
}

// The level takes effect even if a default file exists already. In that case the stream is not
// adopted, yet it is still returned, so the result does not tell which file is in use.
FILE* CTrcSetDefaultFile(FILE* stream, int level) {
    ensureInit();
    ct_level = level;
    if (ctrcadm.defaultFile == nullptr) ctrcadm.defaultFile = stream;
    return stream;
}

int CTrcClose(CTrcHandle hdl) {
    FILE* s = nullptr;
    if (CTrcIResolveHdl(hdl, &s, nullptr, nullptr) != 0) return 0;
    CTrcComp* c = compOf(hdl);
    if (c != nullptr) {
        // A component closes only the file it opened itself: one without a
        // file of its own (a letter, a file already closed, a second close)
        // writes to the default trace file, which stays open for everyone
        // who holds it.
        s = ownBlock(c) ? c->thr->stream : nullptr;
        releaseBlock(c);
        if (s == nullptr) return 0;
    }
    if (s != nullptr && s == ctrcadm.defaultFile) {
        // Every component is forgotten with the default trace file; a
        // default handle that still names the closed stream, or one of the
        // forgotten components, is reset.
        if (CTrcICompIndex(tf) != 0) tf = nullptr;
        for (int i = 1; i < ctrcadm.next_free_comp; i++) {
            releaseBlock(&ctrcadm.comps[i]);
            ctrcadm.comps[i] = CTrcComp{};
        }
        // With the count back at 1 and lastComp cleared, a new default file and new components can
        // be registered.
        ctrcadm.defaultFile = nullptr;
        ctrcadm.next_free_comp = 1;
        ctrcadm.lastComp = 0;
        if (tf == static_cast<CTrcHandle>(s) || tf == hdl) tf = nullptr;
    }
    // stderr stays open, and with an output function set no stream is closed here.
    if (s != nullptr && s != stderr && output_func == nullptr) {
        // Cleared before fclose, so that the default handle does not keep pointing to a closed
        // stream.
        if (tf == static_cast<CTrcHandle>(s)) tf = nullptr;
        fclose(s);
    }
    return 0;
}

int DpTrcTruncate(CTrcHandle hdl) {
    FILE* s = CTrcHdlToFile(hdl);
    if (s == nullptr || s == stderr || output_func != nullptr) return 0;
    // rewind flushes buffered text and moves to the start. Without it, pending output would be
    // written after the cut, at the old position.
    rewind(s);
    return ftruncate64(fileno(s), 0) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------

int CTrcINewComp(char letter, CTrcHandle* hdl, CTrcHookFunc hook, int last) {
    // Lets the code below store a handle without testing for null each time.
    CTrcHandle dummy;
    if (hdl == nullptr) hdl = &dummy;
    if (ctrcadm.lastComp) {
        errorOnDefault(__FILE__, __LINE__, "CTrcNewComp called after CTrcLastComp");
        *hdl = nullptr;
        return -1;
    }
    ctrcadm.lastComp = last;
    if (!ctrcadm.initialized || ctrcadm.defaultFile == nullptr) {
        DpTrcIMsg(stderr, "*** ERROR => CTrcNewComp: not initialized\n");
        *hdl = stderr;
        return -1;
    }
    if (ctrcadm.next_free_comp >= CTRC_MAX_COMPS) {
        DpTrcIMsg(stderr, "*** ERROR => CTrcNewComp: too many comps\n");
        *hdl = stderr;
        return -1;
    }
    CTrcComp& c = ctrcadm.comps[ctrcadm.next_free_comp];
    // The letter is kept in upper case because case carries the level in component texts. The cast
    // is needed since toupper is undefined for negative char values.
    c.letter = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
    // If no memory is left, the component shares the global block. It can still trace to the
    // default file, but the per-thread calls refuse it.
    c.thr = CTrcIGetThrAdm(2);
    c.indent = 0;
    c.level = c.letter == 'M' ? 3 : 1;
    c.hook = hook;
    ctrcadm.next_free_comp++;
    *hdl = &c;
    // The hook runs last, when the entry is counted and the handle stored, so it may already trace
    // through that handle.
    CTrcCallHooks(&c);
    return 0;
}

int CTrcNewComp(char letter, CTrcHandle* hdl, CTrcHookFunc hook) { return CTrcINewComp(letter, hdl, hook, 0); }
int CTrcLastComp(char letter, CTrcHandle* hdl, CTrcHookFunc hook) { return CTrcINewComp(letter, hdl, hook, 1); }

// A hook receives the lower of the global level and its component's level: with ct_level 2 and a
// component level of 3 it gets 2. A null entry calls the hooks of all registered components.
void CTrcCallHooks(CTrcComp* entry) {
    auto call = [](CTrcComp* c) {
        if (c->hook == nullptr) return;
        if (ct_level >= 2) {
            DpTrcLockAcquire();
            DpTrcWrite(tf, "Calling hook function for component '%c'\n", c->letter);
            DpTrcLockRelease();
        }
        c->hook(ct_level < c->level ? ct_level : c->level);
    };
    if (entry != nullptr) {
        call(entry);
        return;
    }
    for (int i = 1; i < ctrcadm.next_free_comp; i++) call(&ctrcadm.comps[i]);
}

// Lower case stands for level 1 and upper case for a higher level. With C at 3 and D and E at 1
// the text is "all, C"; with D switched off it is "Ce".
const char* DpTrcCompText(char* buf, size_t size) {
    if (buf == nullptr || size < 2001) return "illegal parameter";
    size_t pos = 0;
    int n = 0, at1 = 0, above1 = 0, off = 0;
    for (int i = 1; i < ctrcadm.next_free_comp; i++) {
        const CTrcComp& c = ctrcadm.comps[i];
        if (c.letter == 0) continue;
        n++;
        if (c.level == 0) {
            off++;
            continue;
        }
        if (c.level == 1) at1++; else above1++;
        buf[pos++] = static_cast<char>(c.level == 1 ? tolower(static_cast<unsigned char>(c.letter)) : c.letter);
    }
    buf[pos] = '\0';
    // Once a component is off, a short form starting with "all" would be wrong, so the plain list
    // from the first pass stands.
    if (off > 0) return buf;
    // Also true when no component with a letter is registered, which yields "all".
    if (above1 == 0) {
        strcpy(buf, "all");
    } else if (at1 == 0) {
        strcpy(buf, "All");
    } else {
        // The shorter list of exceptions is chosen. A tie takes the other form: C at 3 and D at 1
        // gives "All, d".
        bool upperList = above1 < at1;
        pos = 0;
        const char* head = upperList ? "all, " : "All, ";
        memcpy(buf, head, 5);
        pos = 5;
        for (int i = 1; i < ctrcadm.next_free_comp; i++) {
            const CTrcComp& c = ctrcadm.comps[i];
            if (c.letter == 0) continue;
            if (upperList && c.level > 1) buf[pos++] = c.letter;
            if (!upperList && c.level == 1) buf[pos++] = static_cast<char>(tolower(static_cast<unsigned char>(c.letter)));
        }
        buf[pos] = '\0';
    }
    (void)n;
    return buf;
}

int DpTrcLevelBanner(void) {
    FILE* f = ctrcadm.defaultFile;
    if (f == nullptr) return -1;
    DpTrcIMsg(f, "*\n*  ACTIVE TRACE LEVEL           %d\n", ct_level);
    DpTrcIMsg(f, "*  ACTIVE TRACE COMPONENTS      %s\n*\n", DpTrcCompText(ctrcadm.compText, sizeof ctrcadm.compText));
    DpTrcIFlush(f);
    return 0;
}

// The low seven bits of mode select the operation and 0x80 says that level applies to the
// components. Mode 2 lowers: a lower case letter switches off, an upper case one sets 1. Otherwise
// a lower case letter sets 1 and an upper case one sets 3 or the given level. Mode 3 also switches
// off components that are not listed.
int CTrcSetComps(const char* text, int mode, int level, const char** outText, int* outLevel) {
    if (!ctrcadm.initialized || ctrcadm.defaultFile == nullptr) return -1;
    if (outText) *outText = DpTrcCompText(ctrcadm.compText, sizeof ctrcadm.compText);
    if (outLevel) *outLevel = ct_level;
    const bool levelGiven = (mode & 0x80) != 0;
    int m = mode & 0x7f;
    int largest = -1;
    if (text != nullptr) {
        const char* p = text;
        // Both prefixes are accepted in mode 3 only. After the base level is set, m becomes 1 so
        // that unlisted components keep it instead of being switched off: "all, C" sets every
        // component to 1 and then C to 3.
        if (strncmp(p, "All", 3) == 0) {
            if (m != 3) return -1;
            for (int i = 1; i < ctrcadm.next_free_comp; i++) ctrcadm.comps[i].level = levelGiven ? level : 3;
            p += 3;
            m = 1;
        }
        if (strncmp(p, "all", 3) == 0) {
            if (m != 3) return -1;
            for (int i = 1; i < ctrcadm.next_free_comp; i++) ctrcadm.comps[i].level = 1;
            p += 3;
            m = 1;
        }
        for (int i = 1; i < ctrcadm.next_free_comp; i++) {
            CTrcComp& c = ctrcadm.comps[i];
            if (c.letter != 0) {
                char lower = static_cast<char>(tolower(static_cast<unsigned char>(c.letter)));
                // The lower case letter is looked up first, so it wins if a text names a component
                // in both cases.
                if (strchr(p, lower) != nullptr)
                    c.level = m == 2 ? 0 : 1;
                else if (strchr(p, c.letter) != nullptr)
                    c.level = m == 2 ? 1 : (levelGiven ? level : 3);
                else if (m == 3)
                    c.level = 0;
            }
            // Letterless components count here too, since the highest level found may become the
            // global one.
            if (c.level > largest) largest = c.level;
        }
    }
    if (levelGiven) {
        if (text != nullptr) {
            // Hooks get the lower of both levels, so the global level has to reach the highest
            // component level or it would cap that component.
            if (largest >= 0) ct_level = largest;
        } else if (level >= 0) {
            ct_level = level;
        }
    } else if (level >= 0) {
        // Without the 0x80 bit, level is meant for the global level alone, and a negative value
        // leaves that unchanged.
        ct_level = level;
        DpTrcLevelBanner();
        CTrcCallHooks(nullptr);
        return 0;
    }
    if (text != nullptr || level >= 0) DpTrcLevelBanner();
    CTrcCallHooks(nullptr);
    return 0;
}

int CTrcSetIndent(CTrcHandle hdl, int n) {
    DpTrcLockAcquire();
    // A handle that is no component is ignored, and the call still returns 0.
    if (CTrcComp* c = compOf(hdl)) c->indent = n < 0 ? 0 : n;
    DpTrcLockRelease();
    return 0;
}

int CTrcShiftIndent(CTrcHandle hdl, int delta) {
    DpTrcLockAcquire();
    if (CTrcComp* c = compOf(hdl)) {
        // The sum is formed in long, which is wider than int on 64 bit Linux, and then cut to the
        // range 0 to INT_MAX. An indent of 2 shifted by -5 gives 0.
        long v = static_cast<long>(c->indent) + delta;
        c->indent = v < 0 ? 0 : (v > INT_MAX ? INT_MAX : static_cast<int>(v));
    }
    DpTrcLockRelease();
    return 0;
}

int CTrcSetIndentAll(int n) {
    DpTrcLockAcquire();
    for (int i = 1; i < ctrcadm.next_free_comp; i++) ctrcadm.comps[i].indent = n < 0 ? 0 : n;
    DpTrcLockRelease();
    return 0;
}

int CTrcShiftIndentAll(int delta) {
    DpTrcLockAcquire();
    for (int i = 1; i < ctrcadm.next_free_comp; i++) {
        long v = static_cast<long>(ctrcadm.comps[i].indent) + delta;
        ctrcadm.comps[i].indent = v < 0 ? 0 : (v > INT_MAX ? INT_MAX : static_cast<int>(v));
    }
    DpTrcLockRelease();
    return 0;
}

// Checks a handle of the per-thread calls; writes the message and returns
// nullptr when it is not usable.
static CTrcComp* thrComp(CTrcHandle hdl, bool needStream) {
    // needStream is set for closing only, as a level can be kept in a block without a file.
    // Components that share the global block are refused, since a change there would affect the
    // others.
    CTrcComp* c = compOf(hdl);
    if (c == nullptr) {
        noteOnDefault("CTrcThrClose: wrong handle\n");
        return nullptr;
    }
    if (!ownBlock(c) || (needStream && c->thr->stream == nullptr)) {
        noteOnDefault("CTrcThrClose: illegal handle\n");
        return nullptr;
    }
    return c;
}

int CTrcThrSetLevel(CTrcHandle hdl, int level) {
    CTrcComp* c = thrComp(hdl, false);
    if (c == nullptr) return -1;
    c->thr->level = level;
    // Setting one level turns on the check for the whole process; it stays on until
    // CTrcThrLevelsOff.
    dpTrcThrCheck = 1;
    return 0;
}

int CTrcThrGetLevel(CTrcHandle hdl) {
    // This answer comes before the handle is looked at, so a wrong handle also gets INT_MAX while
    // the check is off.
    if (!dpTrcThrCheck) return INT_MAX;
    CTrcComp* c = thrComp(hdl, false);
    if (c == nullptr) return -1;
    return c->thr->level;
}

// The levels stay stored in their blocks and count again after the next CTrcThrSetLevel.
void CTrcThrLevelsOff(void) { dpTrcThrCheck = 0; }

int CTrcThrClose(CTrcHandle hdl) {
    CTrcComp* c = thrComp(hdl, true);
    if (c == nullptr) return -1;
    FILE* s = c->thr->stream;
    if (s != stderr && output_func == nullptr) {
        if (tf == static_cast<CTrcHandle>(s)) tf = nullptr;
        fclose(s);
    }
    // The block itself stays, so the component goes on tracing to the default file. A second close
    // finds no stream and returns -1.
    c->thr->stream = nullptr;
    c->thr->lastSec = c->thr->lastSecFine = c->thr->lastUsecFine = c->thr->lastSizeCheck = -1;
    return 0;
}

int CTrcFindCompC(CTrcHookFunc* hook) {
    for (int i = 1; i < ctrcadm.next_free_comp; i++) {
        if (ctrcadm.comps[i].letter == 'C') {
            if (hook) *hook = ctrcadm.comps[i].hook;
            return 0;
        }
    }
    return -1;
}

int CTrcSetParam(CTrcHandle hdl, int code, void* value) {
    if (!ctrcadm.initialized) return -1;
    CTrcComp* c = compOf(hdl);
    // Of the plain streams only the default trace file is accepted, because its level is the
    // global one.
    const bool isDefault = c == nullptr && hdl != nullptr && static_cast<FILE*>(hdl) == ctrcadm.defaultFile;
    if (c == nullptr && !isDefault) return -1;
    switch (code) {
    case CTP_LEVEL: {
        if (value == nullptr) return -1;
        int lvl = *static_cast<int*>(value);
        if (ct_level >= 1) {
            // The switch is announced before the new level is stored, so these lines are written
            // under the old one.
            levelOneLine(hdl, "*\n");
            DpTrcLockAcquire();
            EntLev = 1;
            DpTrcWrite(hdl, "* SWITCH TRC-LEVEL to %d\n", lvl);
            EntLev = 2;
            DpTrcLockRelease();
            levelOneLine(hdl, "*\n");
        }
        if (c != nullptr) {
            c->level = lvl;
            CTrcCallHooks(c);
        } else {
            ct_level = lvl;
            // The global level limits what each hook is told, so a change here has to reach all
            // components.
            CTrcCallHooks(nullptr);
        }
        return 0;
    }
    case CTP_FILEPTR:
        noteOnDefault("CTrcSetParam: cannot set the filepointer.\n");
        return -1;
    case CTP_HOOKFUNC:
        if (c == nullptr) {
            errorOnDefault(__FILE__, __LINE__, "CTrcSetParam: Wrong handle\n");
            return -1;
        }
        // value points to a variable holding the function pointer, because standard C++ does not
        // guarantee that a function pointer fits into a void pointer. A null value removes the
        // hook.
        c->hook = value != nullptr ? *static_cast<CTrcHookFunc*>(value) : nullptr;
        CTrcCallHooks(c);
        return 0;
    default:
        return -1;
    }
}

int CTrcGetParam(CTrcHandle hdl, int code, void* out) {
    if (!ctrcadm.initialized || out == nullptr) return -1;
    CTrcComp* c = compOf(hdl);
    switch (code) {
    case CTP_LEVEL:
        if (ctrcadm.defaultFile == nullptr) return -1;
        *static_cast<int*>(out) = c != nullptr ? (ct_level < c->level ? ct_level : c->level) : ct_level;
        return 0;
    case CTP_FILEPTR: {
        if (ctrcadm.defaultFile == nullptr) return -1;
        // Follows the fallback order of CTrcIResolveHdl, down to the default trace file.
        const CTrcThrAdm* b = (c != nullptr && c->thr != nullptr) ? c->thr : &ctrcadm.global;
        *static_cast<FILE**>(out) = b->stream != nullptr ? b->stream : ctrcadm.defaultFile;
        return 0;
    }
    case CTP_HOOKFUNC:
        if (c == nullptr) {
            errorOnDefault(__FILE__, __LINE__, "CTrcGetParam: Wrong handle for CTP_HOOKFUNC\n");
            return -1;
        }
        *static_cast<CTrcHookFunc*>(out) = c->hook;
        return 0;
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------
// Header block and texts
// ---------------------------------------------------------------------

int DpTrcHeader(CTrcHandle hdl, int relno, int patchlevel, int patchno, int intno, const char* sysno,
                const char* sid, const char* profile) {
    CTrcComp entry;
    FILE* s = nullptr;
    if (CTrcIResolveHdl(hdl, &s, &entry, nullptr) != 0) return -1;
    if (s == nullptr) s = stderr;
    CTrcComp* c = compOf(hdl);
    // Only components are held against EntLev; a header on a plain stream is written at any level.
    if (c != nullptr && c->level < EntLev) return -1;
    char pre[3] = "";
    if (c != nullptr && c->letter != 0) {
        pre[0] = c->letter;
        pre[1] = ' ';
        pre[2] = '\0';
    }
    if (sysno) DpTrcIMsg(s, "%ssysno      %s\n", pre, sysno);
    if (sid) DpTrcIMsg(s, "%ssid        %s\n", pre, sid);
    DpTrcIMsg(s, "%ssystemid   %d (%s)\n", pre, 390, "AMD/Intel x86_64 with Linux");
    DpTrcIMsg(s, "%srelno      %d\n", pre, relno);
    DpTrcIMsg(s, "%spatchlevel %d\n", pre, patchlevel);
    DpTrcIMsg(s, "%spatchno    %d\n", pre, patchno);
    DpTrcIMsg(s, "%sintno      %d\n", pre, intno);
    DpTrcIMsg(s, "%smake       %s, %s%s, %s%s\n", pre, "single threaded", "ASCII", ", 64 bit", "optimized", "");
    if (profile) DpTrcIMsg(s, "%sprofile    %s\n", pre, profile);
    DpTrcIMsg(s, "%spid        %d\n", pre, static_cast<int>(getpid()));
    DpTrcIMsg(s, "%s\n", pre);
    DpTrcIFlush(s);
    return 0;
}

int DpTrcHeaderSid(CTrcHandle hdl, int relno, int patchlevel, int patchno, int intno, const char* sysno,
                   const char* sid) {
    return DpTrcHeader(hdl, relno, patchlevel, patchno, intno, sysno, sid, nullptr);
}

// The null arguments leave out the sysno, sid and profile lines.
int DpTrcHeaderShort(CTrcHandle hdl, int relno, int patchlevel, int patchno, int intno) {
    return DpTrcHeader(hdl, relno, patchlevel, patchno, intno, nullptr, nullptr, nullptr);
}

// Takes "OFF", or "ON" with a number, a unit K or M and optionally GLOBAL=ON, in upper or lower
// case. "on, 10m, global=on" gives size 10485760 and global 1. On failure out stays untouched.
int DpTrcParseMaxSize(const char* text, DpTrcMaxSize* out) {
    if (text == nullptr || out == nullptr) return -1;
    char buf[129];
    // The work is done on a copy because upper casing and splitting write into the text.
    strncpy_sR(buf, sizeof buf, text, 128);
    for (char* q = buf; *q; q++) *q = static_cast<char>(toupper(static_cast<unsigned char>(*q)));
    char* cursor = nullptr;
    const char* delims = ", ";
    char* word = strtok_rR(buf, delims, &cursor);
    if (word == nullptr) return -1;
    if (strcmp(word, "OFF") == 0) {
        out->on = 0;
        out->size = 0;
        out->global = 0;
        return 0;
    }
    if (strcmp(word, "ON") != 0) return -1;
    word = strtok_rR(nullptr, delims, &cursor);
    if (word == nullptr || !isdigit(static_cast<unsigned char>(word[0]))) return -1;
    long count = 0;
    char* q = word;
    while (isdigit(static_cast<unsigned char>(*q))) {
        // A number too large for long is refused instead of wrapping to a wrong size.
        if (__builtin_mul_overflow(count, 10L, &count) || __builtin_add_overflow(count, static_cast<long>(*q - '0'), &count))
            return -1;
        q++;
    }
    char unit;
    // The unit may follow the digits directly, as in "10M", or be the next word, as in "10 M".
    // Only its first letter counts.
    if (isalpha(static_cast<unsigned char>(*q))) {
        unit = *q;
    } else {
        word = strtok_rR(nullptr, delims, &cursor);
        if (word == nullptr) return -1;
        unit = word[0];
    }
    long factor;
    if (unit == 'K')
        factor = 1024;
    else if (unit == 'M')
        factor = 1048576;
    else
        return -1;
    long size;
    if (__builtin_mul_overflow(count, factor, &size)) return -1;
    int global = 0;
    // Words other than GLOBAL=ON are skipped without an error.
    while ((word = strtok_rR(nullptr, delims, &cursor)) != nullptr)
        if (strcmp(word, "GLOBAL=ON") == 0) global = 1;
    out->on = 1;
    out->size = size;
    out->global = global;
    return 0;
}

// Doubles percent signs so that the text can be used inside a printf format. A pair is never
// split: "50%" becomes "50%%" with size 5, but just "50" with size 4.
char* DpTrcEscapePercent(const char* src, char* dst, size_t size) {
    if (dst == nullptr || size == 0) return nullptr;
    size_t w = 0;
    if (src != nullptr) {
        for (const char* s = src; *s; s++) {
            size_t need = *s == '%' ? 2 : 1;
            if (w + need > size - 1) break;
            dst[w++] = *s;
            if (*s == '%') dst[w++] = '%';
        }
    }
    dst[w] = '\0';
    return dst;
}

const char* DpTrcPtrText(const void* ptr) {
    // One buffer serves all calls, so a caller has to use or copy the text before the next call
    // overwrites it.
    static char buf[32];
    snprintf(buf, sizeof buf, "%p", ptr);
    return buf;
}

}  // extern "C"
