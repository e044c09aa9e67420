// Developer trace: globals, lock hooks, location stamps and the line
// writers. A line is assembled in a static buffer and written with one
// output call per physical line; nothing is allocated per line.
#include "dptrc.h"
#include "dptrcint.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include "contloct.h"
#include "zora7.h"
#include "zorstr.h"

extern "C" {
// The value 1 makes DpTrcTimeStamp put an empty line in front of the stamp; the line writers
// themselves do not consult it.
int ct_level = 0;
// Threshold for plain lines: DpTrc drops a line when the level of a lettered component is below
// this, so with the default 2 a component at level 1 gets errors and stamps but no plain text.
int EntLev = 2;
int ct_log_level = 3;
// Stamp resolution: below 1 turns stamps off, 1 allows one per second, and a larger value n allows
// one per 1/n second.
int ct_time_res = 1;
// Handle used by those ***LOG writers that take no handle argument.
CTrcHandle tf = nullptr;
// Location stamp in two columns: 12 bytes of file name, blank-padded, then the line number from
// offset 12. Readers rely on that fixed offset, so a change to the widths has to be made in
// DpTrcSaveLoc and at each place that prints or copies savloc + 12.
char savloc[32];
// While this is set it receives the output in place of the stream, and both flushing and the file
// size check are skipped.
DpTrcOutputFunc output_func = nullptr;
void* output_info = nullptr;
FILE* output_stream = nullptr;
DpTrcContextInfoFunc contextinfo_hook_func = nullptr;
void* contextinfo_hook_ctx = nullptr;
char dpTrcHidingActive = 1;
}

// Fallback record of the last stamp and last size check, used when a handle has no thread record
// or when the matching field there is still -1.
DpTrcTimeMem dpTrcTimeMem = {-1, -1, -1, 0};
// Nonzero makes DpTrc and the error and warning lines also compare the thread's own level with
// EntLev; system-error lines are exempt.
int dpTrcThrCheck = 0;

namespace {

// Size of the line buffers with the terminator, so a line holds at most 8191 characters.
constexpr size_t kLineSize = 8192;
constexpr size_t kFmtCopy = 1024;
// Caps the indent of plain lines only, because DpTrc keeps it in a small array; the error lines
// write their blanks straight into the line buffer and are bounded by its end.
constexpr int kMaxIndent = 31;
const char kErrPrefix[] = "*** ERROR => ";
const char kWarnPrefix[] = "*** WARNING => ";
const char kLockName[] = "DpTrcLock";
const char kModule[] = "dptrace";

// The one line under assembly, shared by DpTrc and errorLine. Whatever calls back into the trace
// while a line is being built or read would overwrite it, which is why hooks and stamps run before
// assembly and pattern callbacks after output.
char g_line[kLineSize];
char g_a7[kLineSize];
// Kept apart from g_line so that a message about a problem can be formatted for the output hook
// while a line is still half built.
char g_hookBuf[kLineSize];

// Tells whether the last output of DpTrc's line-by-line branch ended its line. Together with
// g_lastLetter it decides whether the next text opens a new prefixed line or continues the open
// one.
bool g_atLineStart = true;
char g_lastLetter = 0;

DpTrcLockFunc g_lockAcquire = nullptr;
DpTrcLockFunc g_lockRelease = nullptr;
// A flag rather than a counter: acquiring sets it to 1 and releasing sets it to 0, however the
// calls are nested.
int g_inTrace = 0;

struct Pattern {
    char* text;
    DpTrcPatternFunc callback;
};
// Kept packed from index 0: the first null text ends the table for the loops that read it, so
// removing an entry must close the gap. The texts are heap copies owned by the table.
Pattern g_patterns[DPTRC_MAX_PATTERNS];

// Values below 1 switch the size check off; -1 is the state without a limit and 0 is what a
// negative limit is stored as.
long g_maxSize = -1;
DpTrcMaxSizeFunc g_maxSizeCallback = nullptr;

DpTrcSysLogGenFunc g_sysLogGeneral = nullptr;
DpTrcSysLogWriteFunc g_sysLogWriter = nullptr;
DpTrcSysLogCopyFunc g_sysLogCopier = nullptr;

// Set around the local time conversion, so that a stamp requested from inside that conversion
// returns at once instead of recursing.
bool g_stampBusy = false;

// Resolved trace handle.
struct Target {
    FILE* stream;
    CTrcComp entry;
    CTrcThrAdm* thr;
};

// Turns a handle into stream, component entry and thread record. On success the stream is
// non-null, because stderr stands in for a missing one; on false the writers give up quietly and
// return 0.
bool resolve(CTrcHandle hdl, Target* t) {
    if (CTrcIResolveHdl(hdl, &t->stream, &t->entry, &t->thr) != 0) return false;
    if (t->stream == nullptr) t->stream = stderr;
    return true;
}

// Appends n copies of c at *pos, bounded by the line buffer.
void putBlanks(char* buf, size_t* pos, size_t limit, size_t n) {
    while (n-- > 0 && *pos < limit) buf[(*pos)++] = ' ';
}

// Copies what fits and silently drops the rest; the caller is not told, so this suits prefixes and
// short texts rather than the message itself.
void putText(char* buf, size_t* pos, size_t limit, const char* s, size_t n) {
    if (*pos >= limit) return;
    if (n > limit - *pos) n = limit - *pos;
    memcpy(buf + *pos, s, n);
    *pos += n;
}

// Advances by the count that DpTrcContextPrefix returns, so that function must return the bytes it
// really wrote and stay within the size it was given.
void putContextPrefix(char* buf, size_t* pos, size_t limit) {
    if (*pos < limit) *pos += static_cast<size_t>(DpTrcContextPrefix(buf + *pos, limit - *pos));
}

// Formats or copies the text of a line at *pos. Returns false after writing
// the failure message when the text could not be produced.
bool appendText(FILE* stream, int encoding, const char* fmt, va_list args, size_t* pos, bool* truncated) {
    // The position must not exceed kLineSize - 1 here, or this unsigned subtraction wraps. The
    // formatters get room + 1, since their size includes the terminator.
    const size_t room = kLineSize - 1 - *pos;   // text room without the terminator
    char* dst = g_line + *pos;
    if (encoding != DPTRC_ENC_A7 && encoding != DPTRC_ENC_U) {
        DpTrcIMsg(stream, "*** ERROR => Illegal encoding(%d) for Trace [%s %d]\n", encoding, kModule, __LINE__);
        return false;
    }
    // Text without a percent sign is copied as it stands and the argument list is not touched,
    // which saves the formatting pass for constant messages.
    if (strchr(fmt, '%') == nullptr) {
        size_t n = strlen(fmt);
        if (n > room) {
            n = room;
            *truncated = true;
        }
        memcpy(dst, fmt, n);
        *pos += n;
        g_line[*pos] = '\0';
        return true;
    }
    size_t len = 0;
    int rc;
    if (encoding == DPTRC_ENC_A7) {
        // The A7 form is produced in its own buffer first and then converted into the line; on
        // failure nothing is converted and the line keeps only its prefix.
        rc = DpTrcVsnprintfA7(g_a7, room + 1, fmt, args, &len);
        if (rc != -1) memcpyA7toU(dst, g_a7, static_cast<int>(len));
    } else {
        rc = DpTrcVsnprintfU(dst, room + 1, fmt, args, &len);
    }
    if (rc == -1) {
        // Saved before the message is written, since the output call may change errno.
        int e = errno;
        DpTrcIMsg(stream, encoding == DPTRC_ENC_A7 ? "*** ERROR => vsnprintf err, errno=%d [%s %d]\n"
                                                   : "*** ERROR => vsnprintfU err, errno=%d [%s %d]\n",
                  e, kModule, __LINE__);
        return false;
    }
    // A cut text is still a usable line: it is kept, and the caller writes the truncation warning
    // after it.
    if (rc == -2) *truncated = true;
    *pos += len;
    g_line[*pos] = '\0';
    return true;
}

// Begins with a newline because a line cut at the buffer's end has lost its own; without it the
// warning would run on in the same physical line.
void truncationWarning(FILE* stream) {
    char w[64];
    int n = snprintf(w, sizeof w, "\n%sdata was truncated\n", kWarnPrefix);
    DpTrcIEmit(stream, w, static_cast<size_t>(n));
}

// The same warning after a cut line that still ends in its newline (the
// ***LOG lines keep their location and newline when their text is cut): the
// warning's own line follows, without an empty line between.
void endedLineWarning(FILE* stream) {
    char w[64];
    int n = snprintf(w, sizeof w, "%sdata was truncated\n", kWarnPrefix);
    DpTrcIEmit(stream, w, static_cast<size_t>(n));
}

// Set while a pattern callback runs on this thread.
thread_local bool t_inPatternCallback = false;

void patternCheck(CTrcHandle hdl, FILE* stream, const char* shared) {
    // Leaves before the 8 KB copy below, so tracing without patterns does not pay for it.
    if (g_patterns[0].text == nullptr) return;
    // The lines a callback writes are not checked: a callback that logs its
    // hit (a line holding its own pattern) would otherwise call itself
    // again for every line it writes, until the stack is gone.
    if (t_inPatternCallback) return;
    // A callback may write trace lines of its own into the shared line
    // buffer: every pattern is checked against the line as it was written.
    char line[kLineSize];
    size_t len = strnlen(shared, sizeof line - 1);
    memcpy(line, shared, len);
    line[len] = '\0';
    // The table is read afresh on each round, so the loop ends at the first empty slot even if a
    // callback has removed patterns meanwhile.
    for (int i = 0; i < DPTRC_MAX_PATTERNS && g_patterns[i].text != nullptr; i++) {
        if (DpTrcFindPattern(line, g_patterns[i].text)) {
            // Goes out through DpTrcIMsg rather than DpTrc, so the report, which contains the
            // pattern text, is not itself searched.
            DpTrcIMsg(stream, "\nDpTrc: found match for pattern >%s< in output\n", g_patterns[i].text);
            if (g_patterns[i].callback) {
                t_inPatternCallback = true;
                g_patterns[i].callback(hdl, g_patterns[i].text);
                t_inPatternCallback = false;
            }
        }
    }
}

// Compares the size of the trace file with the limit and reports an excess through the callback.
// It does not shorten or switch the file itself; that is left to the callback.
void sizeCheck(CTrcHandle hdl, FILE* stream, CTrcThrAdm* thr) {
    if (g_maxSize < 1 || output_func != nullptr || stream == nullptr) return;
    long now = static_cast<long>(time(nullptr));
    // A thread record whose field is still -1 counts as not in use, and the common record takes
    // its place.
    long* last = (thr != nullptr && thr->lastSizeCheck != -1) ? &thr->lastSizeCheck : &dpTrcTimeMem.lastSizeCheck;
    // Limits fstat to one call in more than ten seconds: after a check at second 100, a line at
    // 110 is skipped and one at 111 checks again. A zero means no check has been made yet, so the
    // first line checks at once.
    if (*last != 0 && now - *last <= 10) return;
    *last = now;
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return;
    if (st.st_size > g_maxSize) {
        DpTrcIMsg(stream, "\nDpTrc: maximum file size reached: %lld\n", static_cast<long long>(st.st_size));
        // Flushed before the callback runs, so the message has left the stdio buffer if the
        // callback goes on to work with the file.
        DpTrcIFlush(stream);
        if (g_maxSizeCallback) g_maxSizeCallback(hdl, static_cast<long>(st.st_size));
    }
}

}  // namespace

// Returns the longest length up to len that does not end inside a conversion. For "ab%5d" with len
// 4, the scan from the percent sign at 2 passes the 5 and reaches the limit before the letter, so
// the result is 2 and only "ab" is kept.
size_t DpTrcICutFormat(const char* fmt, size_t len, const char* mid) {
    for (size_t i = 0; i < len; i++) {
        if (fmt[i] != '%') continue;
        // Skips flags, width, precision and length modifiers listed in mid. The test for a zero
        // byte is needed because strchr also finds the terminator of mid and would let the scan
        // run past the end of fmt.
        size_t j = i + 1;
        while (j < len && fmt[j] != '\0' && strchr(mid, fmt[j]) != nullptr) j++;
        if (j >= len) return i;   // conversion letter (or second '%') not kept
        // For "%%" the second sign is not in mid, so j stops on it at once and the loop steps over
        // the pair; otherwise that second sign would be taken for the start of a conversion.
        i = j;                    // past the conversion letter (or the second '%')
    }
    return len;
}

namespace {

// Copies a format for an error line into buf (kFmtCopy characters at most).
// A format that has to be cut is cut before an unfinished conversion, so
// that no conversion is ever left half there.
void copyErrorFormat(FILE* stream, const char* fmt, char* buf) {
    size_t n = strlen(fmt);
    if (n > kFmtCopy) {
        DpTrcIMsg(stream, "*** ERROR => Dptrc fmt string truncated\n");
        static const char kFlagsWidth[] = "-+ #0123456789.*'$hlLqjzt";
        n = DpTrcICutFormat(fmt, kFmtCopy, kFlagsWidth);
    }
    // At most 1024 bytes are copied, and the caller's buffer has one more for the terminator.
    memcpy(buf, fmt, n);
    buf[n] = '\0';
    // One trailing newline is removed, because the location and a newline of its own are appended
    // after the text.
    if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
}

// Closes the line with the location stamp. If the stamp does not fit, snprintf leaves as much as
// there is room for, the position moves to the last usable byte and the caller is told of the cut.
void appendLocation(size_t* pos, bool* truncated) {
    if (*pos >= kLineSize - 1) return;
    size_t room = kLineSize - *pos;
    int n = snprintf(g_line + *pos, room, " [%-12.12s %.5s]\n", savloc, savloc + 12);
    if (n < 0) return;
    if (static_cast<size_t>(n) >= room) {
        *pos = kLineSize - 1;
        *truncated = true;
    } else {
        *pos += static_cast<size_t>(n);
    }
}

// Shared part of the error, warning and system-error lines.
int errorLine(CTrcHandle hdl, int encoding, int flags, const char* fmt, va_list args, bool sysErr) {
    // Taken before the first call that could change errno; it supplies the number printed in a
    // system-error line and is put back at the end of the normal path.
    int savedErrno = errno;
    Target t;
    if (!resolve(hdl, &t)) return 0;
    // Errors need only level 1, while plain lines need EntLev. Components without a letter are not
    // filtered by level.
    if (t.entry.letter != 0 && t.entry.level < 1) return 0;
    if (!sysErr && dpTrcThrCheck && t.thr != nullptr && t.thr->level < EntLev) return 0;

    char ctx[512];
    size_t ctxLen = 0;
    if (!sysErr && contextinfo_hook_func != nullptr) {
        // Passed in as the capacity and read back as the length used; one byte is held back for
        // the terminator set below.
        size_t len = sizeof ctx - 1;
        int rc = contextinfo_hook_func(1, ctx, &len);
        if (rc != 0) {
            DpTrcIMsg(t.stream, "\n%s contextinfo_hook_func failed %d\n", kWarnPrefix, rc);
        } else {
            // The hook's length is clamped, so a hook that reports more than it was offered cannot
            // move the terminator outside ctx.
            ctxLen = len < sizeof ctx - 1 ? len : sizeof ctx - 1;
            ctx[ctxLen] = '\0';
            ctxLen = strnlenR(ctx, ctxLen);
        }
    }
    // The stamp is a line of its own and has to be out before this one is started.
    if (flags & DPTRC_F_STAMP) DpTrcTimeStamp(hdl, flags & DPTRC_F_CTX);

    const size_t limit = kLineSize - 1;
    size_t pos = 0;
    bool truncated = false;
    if (t.entry.letter != 0) {
        g_line[pos++] = t.entry.letter;
        putBlanks(g_line, &pos, limit, 2);
    }
    putBlanks(g_line, &pos, limit, 2 * static_cast<size_t>(t.entry.indent > 0 ? t.entry.indent : 0));
    if (flags & DPTRC_F_CTX) putContextPrefix(g_line, &pos, limit);
    const char* prefix = (!sysErr && (flags & DPTRC_F_WARN)) ? kWarnPrefix : kErrPrefix;
    putText(g_line, &pos, limit, prefix, strlen(prefix));
    g_line[pos] = '\0';

    char fmtCopy[kFmtCopy + 1];
    // May write its own message about a cut format; that message goes to the output ahead of the
    // error line, which is still only in memory.
    copyErrorFormat(t.stream, fmt, fmtCopy);
    // The copy always goes through formatting, even without a '%'.
    {
        size_t len = 0;
        // The room left behind the prefix; the formatters again get one more for the terminator.
        size_t room = kLineSize - 1 - pos;
        int rc;
        if (encoding != DPTRC_ENC_A7 && encoding != DPTRC_ENC_U) {
            DpTrcIMsg(t.stream, "*** ERROR => Illegal encoding(%d) for Trace [%s %d]\n", encoding, kModule,
                      __LINE__);
            return 0;
        }
        if (encoding == DPTRC_ENC_A7) {
            rc = DpTrcVsnprintfA7(g_a7, room + 1, fmtCopy, args, &len);
            if (rc != -1) memcpyA7toU(g_line + pos, g_a7, static_cast<int>(len));
        } else {
            rc = DpTrcVsnprintfU(g_line + pos, room + 1, fmtCopy, args, &len);
        }
        if (rc == -1) {
            int e = errno;
            DpTrcIMsg(t.stream, encoding == DPTRC_ENC_A7 ? "*** ERROR => vsnprintf err, errno=%d [%s %d]\n"
                                                         : "*** ERROR => vsnprintfU err, errno=%d [%s %d]\n",
                      e, kModule, __LINE__);
            return 0;
        }
        if (rc == -2) truncated = true;
        pos += len;
    }
    if (sysErr) {
        char etext[300];
        // Uses the saved number, since errno may have changed during the formatting. The result
        // may point to a constant text instead of etext, so the returned pointer is the one to
        // print.
        const char* et = DpTrcIErrnoText(savedErrno, etext, sizeof etext);
        if (pos < limit) {
            size_t room = kLineSize - pos;
            // Number, text and location are formatted in one piece; if they do not fit, the line
            // is cut at the buffer's end and the warning follows.
            int n = snprintf(g_line + pos, room, " (%d: %s) [%-12.12s %.5s]\n", savedErrno, et, savloc,
                             savloc + 12);
            if (n >= 0 && static_cast<size_t>(n) >= room) {
                pos = limit;
                truncated = true;
            } else if (n >= 0) {
                pos += static_cast<size_t>(n);
            }
        }
    } else {
        appendLocation(&pos, &truncated);
        // The context goes out as a second physical line in the same buffer, with letter and
        // indent repeated. It is left out entirely when fewer than 81 bytes remain, rather than
        // squeezed in behind a nearly full message.
        if (ctxLen > 0 && kLineSize - 1 - pos >= 81) {
            if (t.entry.letter != 0) {
                g_line[pos++] = t.entry.letter;
                putBlanks(g_line, &pos, limit, 2);
            }
            putBlanks(g_line, &pos, limit, 2 * static_cast<size_t>(t.entry.indent > 0 ? t.entry.indent : 0));
            if (flags & DPTRC_F_CTX) putContextPrefix(g_line, &pos, limit);
            // The context text is written whole or not at all, with room kept for the newline.
            if (ctxLen + 1 < limit - pos) putText(g_line, &pos, limit, ctx, ctxLen);
            if (pos < limit) g_line[pos++] = '\n';
        }
    }
    g_line[pos] = '\0';
    DpTrcIEmit(t.stream, g_line, pos);
    if (truncated) truncationWarning(t.stream);
    DpTrcIFlush(t.stream);
    // Comes after the output because a callback may trace on its own and overwrite g_line.
    if (!sysErr) patternCheck(hdl, t.stream, g_line);
    errno = savedErrno;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------
// Internal helpers shared with the other modules
// ---------------------------------------------------------------------

void DpTrcIEmit(FILE* stream, const char* buf, size_t len) {
    if (len == 0) return;
    if (output_func != nullptr) {
        output_func(buf, len, output_info);
        return;
    }
    if (stream == nullptr) stream = stderr;
    (void)fwrite(buf, 1, len, stream);
}

// Does nothing while an output hook is set, since the stream has then received nothing from
// DpTrcIEmit.
void DpTrcIFlush(FILE* stream) {
    if (output_func != nullptr) return;
    (void)fflush(stream != nullptr ? stream : stderr);
}

// Writes the trace's own messages without prefix, level check or pattern search. With a hook set
// the text is limited to the size of g_hookBuf; on a stream it is not limited.
void DpTrcIMsg(FILE* stream, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (output_func != nullptr) {
        size_t len = 0;
        DpTrcVsnprintfU(g_hookBuf, sizeof g_hookBuf, fmt, ap, &len);
        output_func(g_hookBuf, len, output_info);
    } else {
        (void)vfprintf(stream != nullptr ? stream : stderr, fmt, ap);
    }
    va_end(ap);
}

// Returns either buf or a constant text, so callers must use the result and not read buf directly.
// Texts of 256 bytes or more are replaced by a fixed message.
const char* DpTrcIErrnoText(int err, char* buf, size_t size) {
    // strerrordesc_np tells whether the system has a text for the number at
    // all (strerror would make one up: "Unknown error n").
    const char* s = strerrordesc_np(err) != nullptr ? strerror(err) : nullptr;
    if (s == nullptr || *s == '\0') return "illegal errno";
    if (strlen(s) >= 256) return "error text too long";
    strcpy_sR(buf, size, s);
    return buf;
}

extern "C" {

// ---------------------------------------------------------------------
// Lock hooks, globals, location stamp
// ---------------------------------------------------------------------

void DpTrcLockAcquire(void) {
    if (g_lockAcquire) g_lockAcquire(kLockName);
    g_inTrace = 1;
}

void DpTrcLockRelease(void) {
    if (g_lockRelease) g_lockRelease(nullptr);
    g_inTrace = 0;
}

void DpTrcSetLockHooks(DpTrcLockFunc acquire, DpTrcLockFunc release) {
    g_lockAcquire = acquire;
    g_lockRelease = release;
}

// Yields 1 between acquire and release and 0 otherwise; nested calls are not counted.
int DpTrcLockDepth(void) { return g_inTrace; }

void DpTrcSetOutputFunc(DpTrcOutputFunc func, void* info) {
    output_func = func;
    output_info = info;
    output_stream = stderr;
}

DpTrcOutputFunc DpTrcGetOutputFunc(void) { return output_func; }

// Only option 0 is accepted. Another value leaves the present hook in place and returns 1.
int CTrcSetInfoOutputFunc(DpTrcContextInfoFunc hook, void* ctx, int option) {
    if (option != 0) {
        DpTrcIMsg(ctrcadm.defaultFile, "CTrcSetInfoOutputFunc: option %d not supported.\n", option);
        return 1;
    }
    contextinfo_hook_func = hook;
    contextinfo_hook_ctx = ctx;
    return 0;
}

// Writes formatted text as it is, without prefix, filter or flush. The result is the number of
// bytes kept, so a longer text reports 8191 and not the full length that printf would give.
int CTrcIOutputPrintf(CTrcHandle hdl, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t len = 0;
    DpTrcVsnprintfU(g_hookBuf, sizeof g_hookBuf, fmt, ap, &len);
    va_end(ap);
    if (output_func != nullptr) {
        output_func(g_hookBuf, len, output_info);
    } else {
        DpTrcIEmit(CTrcHdlToFile(hdl), g_hookBuf, len);
    }
    return static_cast<int>(len);
}

void DpTrcSetGlobalLevel(int level) { ct_level = level; }
int DpTrcGetGlobalLevel(void) { return ct_level; }
CTrcHandle DpTrcGetFile(void) { return tf; }

void DpTrcSetFile(CTrcHandle hdl) {
    DpTrcLockAcquire();
    tf = hdl;
    DpTrcLockRelease();
}

void DpTrcSaveLoc(const char* file, unsigned int line) {
    // A null file gives an empty name column of 12 blanks, and the line number is still stored.
    if (file == nullptr) file = "";
    const char* base = strrchr(file, '/');
    base = base ? base + 1 : file;
    snprintf_sR(savloc, sizeof savloc, "%-12.12s%u", base, line);
}

// ---------------------------------------------------------------------
// Size limit, patterns, system-log hooks
// ---------------------------------------------------------------------

int DpTrcSetMaxSize(long limit, DpTrcMaxSizeFunc callback) {
    DpTrcLockAcquire();
    // A negative limit becomes 0, which sizeCheck treats as no limit.
    g_maxSize = limit < 0 ? 0 : limit;
    g_maxSizeCallback = callback;
    DpTrcLockRelease();
    return 0;
}

void DpTrcResetMaxSize(void) {
    DpTrcLockAcquire();
    g_maxSize = -1;
    g_maxSizeCallback = nullptr;
    DpTrcLockRelease();
}

long DpTrcGetMaxSize(void) { return g_maxSize; }

// Stores a private copy of the text in the first free slot. Returns -1 for a null text, a full
// table or failed memory; duplicates are not looked for, so adding a text twice takes two slots
// and reports each hit twice.
int DpTrcAddPattern(const char* text, DpTrcPatternFunc callback) {
    if (text == nullptr) return -1;
    int rc = -1;
    DpTrcLockAcquire();
    for (int i = 0; i < DPTRC_MAX_PATTERNS; i++) {
        if (g_patterns[i].text == nullptr) {
            g_patterns[i].text = strdup(text);
            // When the copy fails the slot's text stays null, so the table still ends there and
            // the callback is not set.
            if (g_patterns[i].text != nullptr) {
                g_patterns[i].callback = callback;
                rc = 0;
            }
            break;
        }
    }
    DpTrcLockRelease();
    return rc;
}

// Removes the first entry with exactly this text; the comparison is literal and does not apply
// wildcards. Returns -1 if there is none.
int DpTrcDelPattern(const char* text) {
    int rc = -1;
    if (text == nullptr) return rc;
    DpTrcLockAcquire();
    for (int i = 0; i < DPTRC_MAX_PATTERNS && g_patterns[i].text != nullptr; i++) {
        if (strcmp(g_patterns[i].text, text) == 0) {
            free(g_patterns[i].text);
            // Moves the later entries down one place, text pointers included, because readers stop
            // at the first null. The last slot is then cleared, as it would otherwise hold a
            // second pointer to the text now in the slot before it.
            for (int j = i; j + 1 < DPTRC_MAX_PATTERNS; j++) g_patterns[j] = g_patterns[j + 1];
            g_patterns[DPTRC_MAX_PATTERNS - 1] = Pattern{nullptr, nullptr};
            rc = 0;
            break;
        }
    }
    DpTrcLockRelease();
    return rc;
}

void DpTrcDelPatterns(void) {
    DpTrcLockAcquire();
    for (auto& p : g_patterns) {
        free(p.text);
        p = Pattern{nullptr, nullptr};
    }
    DpTrcLockRelease();
}

// Returns how many patterns there are, which can exceed capacity; a null array merely counts. The
// pointers handed out still belong to the table and become invalid when their pattern is deleted.
int DpTrcGetPatterns(const char** array, int capacity) {
    int n = 0;
    DpTrcLockAcquire();
    for (int i = 0; i < DPTRC_MAX_PATTERNS && g_patterns[i].text != nullptr; i++) {
        if (array != nullptr && i < capacity) array[i] = g_patterns[i].text;
        n++;
    }
    DpTrcLockRelease();
    return n;
}

namespace {

// One pass over text and pattern with a single backtrack point: the last
// '*' seen and the text position it has reached so far. Each pattern token
// other than '*' takes exactly one character, so moving only the last star
// forward finds every match the full search would find, in time linear in
// the text for a given pattern. leadingStar acts as if the pattern began
// with one more '*' (the "anywhere in the line" search).
int wildMatchLinear(const char* text, const char* pattern, int prefix, int fold, bool leadingStar) {
    const char* t = text;
    const char* p = pattern;
    const char* starP = nullptr;   // pattern position just after the last star run
    const char* starT = nullptr;   // text position where that star's run ends now
    // Plants a backtrack point at the start of the text without needing a star in the pattern. A
    // pattern made only of stars matches at once.
    if (leadingStar) {
        while (*p == '*') p++;
        if (*p == '\0') return 1;
        starP = p;
        starT = t;
    }
    for (;;) {
        if (*p == '*') {
            while (*p == '*') p++;
            if (*p == '\0') return 1;   // a trailing star takes the rest at once
            starP = p;
            starT = t;
            continue;
        }
        if (*p == '\0') {
            // The pattern is used up. With text left over and no prefix search, control falls
            // through to the mismatch step, where the last star may still absorb more.
            if (prefix || *t == '\0') return 1;
        } else {
            if (*t == '\0') return 0;   // a later star position leaves even less text
            char pc = *p;
            const char* next = p + 1;
            bool any = false;
            if (pc == '\\') {
                if (p[1] == '\0') return 0;   // a dangling escape never matches
                // The escaped character is compared literally, so an escaped star or question mark
                // stands for itself.
                pc = p[1];
                next = p + 2;
            } else if (pc == '?') {
                any = true;
            }
            if (!any) {
                char c = *t;
                // Case is folded on both sides; the casts to unsigned char are needed because
                // toupper is undefined for negative values other than EOF.
                if (fold) {
                    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                    pc = static_cast<char>(toupper(static_cast<unsigned char>(pc)));
                }
                any = c == pc;
            }
            if (any) {
                t++;
                p = next;
                continue;
            }
        }
        // Mismatch: let the last star take one more character.
        if (starP == nullptr || *starT == '\0') return 0;
        // The star takes one more character and both positions restart from it. The star position
        // only moves forward, so the loop must end.
        starT++;
        t = starT;
        p = starP;
    }
}

}  // namespace

// Anchored at the start of text. With prefix set, the pattern need only cover the beginning;
// without it, the whole text must be used up. Returns 1 or 0.
int DpTrcWildMatch(const char* text, const char* pattern, int prefix, int fold) {
    return wildMatchLinear(text, pattern, prefix, fold, false);
}

int DpTrcFindPattern(const char* line, const char* pattern) {
    // An empty pattern finds nothing here, although wildMatchLinear would accept it.
    if (line == nullptr || pattern == nullptr || *pattern == '\0') return 0;
    // A leading star already lets the match begin anywhere. A leading question mark ties it to the
    // line's first character: "?bc" finds "abcd" but not "xabc".
    if (pattern[0] == '*' || pattern[0] == '?') return DpTrcWildMatch(line, pattern, 1, 0);
    size_t plain = 0;
    for (const char* q = pattern; *q; q++)
        if (*q != '*') plain++;
    size_t len = strlen(line);
    if (len < plain) return 0;
    // Only positions holding the pattern's first character are tried. For a
    // leading escape that character is the backslash itself, which the
    // escaped character must then equal as well.
    if (pattern[0] == '\\' && pattern[1] != '\\') return 0;
    // Trying every position that holds the first character and keeping the
    // first match is the same as a search with a leading star.
    return wildMatchLinear(line, pattern, 1, 0, true);
}

// The hooks can be set separately. DpTrcSysLogMsg needs only the writer, while the field-based
// entries need writer and copier and do nothing if either is missing.
void DpTrcSetSysLogHooks(DpTrcSysLogGenFunc general, DpTrcSysLogWriteFunc writer, DpTrcSysLogCopyFunc copier) {
    g_sysLogGeneral = general;
    g_sysLogWriter = writer;
    g_sysLogCopier = copier;
}

int DpTrcSysLogCall(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6) {
    return g_sysLogGeneral ? g_sysLogGeneral(a1, a2, a3, a4, a5, a6) : 0;
}

// Adds no prefix: it writes nothing and returns 0. Callers move their position by the result, so a
// version that writes must return its byte count and keep within size; the smallest buffer offered
// is the 64 bytes in DpTrc.
int DpTrcContextPrefix(char* /*buf*/, size_t /*size*/) { return 0; }

// ---------------------------------------------------------------------
// Formatting helpers
// ---------------------------------------------------------------------

int DpTrcVsnprintfA7(char* buf, size_t size, const char* fmt, va_list args, size_t* outLen) {
    return DpTrcVsnprintfU(buf, size, fmt, args, outLen);
}

// Returns 0 when the text fits, -2 when it was cut and -1 when it failed, with outLen set to the
// bytes kept in each case. A text of 8 characters in a buffer of 8 gives -2 and a length of 7.
// Callers treat -2 as usable text and only -1 as an error.
int DpTrcVsnprintfU(ZOR_UC* buf, size_t size, const ZOR_UC* fmt, va_list args, size_t* outLen) {
    size_t dummy;
    if (outLen == nullptr) outLen = &dummy;
    if (buf == nullptr || size == 0) {
        *outLen = 0;
        return -1;
    }
    va_list ap;
    // Works on a copy, so the caller's argument list is not advanced and the caller still ends it
    // itself.
    va_copy(ap, args);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = '\0';
        *outLen = 0;
        return -1;
    }
    if (static_cast<size_t>(n) >= size) {
        buf[size - 1] = '\0';
        *outLen = size - 1;
        return -2;
    }
    *outLen = static_cast<size_t>(n);
    return 0;
}

// The text is formatted into a scratch buffer and dropped; only the status comes back, with -2 for
// a text of 512 bytes or more.
int DpTrcFormatA7(CTrcHandle /*hdl*/, const char* fmt, ...) {
    char scratch[512];
    size_t len;
    va_list ap;
    va_start(ap, fmt);
    int rc = DpTrcVsnprintfA7(scratch, sizeof scratch, fmt, ap, &len);
    va_end(ap);
    return rc;
}

int DpTrcFormatU(CTrcHandle /*hdl*/, const ZOR_UC* fmt, ...) {
    char scratch[512];
    size_t len;
    va_list ap;
    va_start(ap, fmt);
    int rc = DpTrcVsnprintfU(scratch, sizeof scratch, fmt, ap, &len);
    va_end(ap);
    return rc;
}

// Works in place over all n bytes and does not stop at a zero byte. "a", three blanks and "b" with
// n = 5 become "a b" followed by two zero bytes; if nothing is squeezed out, no zero is added.
void DpTrcSqueezeBlanks(char* buf, size_t n) {
    if (buf == nullptr) return;
    size_t w = 0;
    for (size_t r = 0; r < n; r++) {
        if (buf[r] == ' ' && w > 0 && buf[w - 1] == ' ') continue;
        buf[w++] = buf[r];
    }
    memset(buf + w, 0, n - w);
}

// Formats one entry and returns its length without the terminator. It consumes args directly, so
// the caller cannot reuse the list without a copy. Sizes 0 and 1 and a failed format give length
// 0.
size_t DpTrcFormatEntry(char* buf, size_t size, int stamped, const char* fmt, va_list args) {
    if (buf == nullptr || size == 0) return 0;
    if (size < 2) {
        buf[0] = 0;
        return 0;
    }
    int n = vsnprintf(buf, size, fmt, args);
    if (n < 0) {
        buf[0] = 0;
        return 0;
    }
    size_t len = (size_t)n < size ? (size_t)n : size - 1;
    size_t fl = strlen(fmt);
    if ((size_t)n >= size && fl > 0 && fmt[fl - 1] == '\n') {
        // A cut entry keeps its line end if the format had one. With size 8 and "%s\n" for
        // "abcdefgh", vsnprintf leaves "abcdefg"; the last character is replaced and the result is
        // "abcdef" plus newline, length 7.
        buf[size - 2] = '\n';
        len = size - 1;
    }
    // The stamp closes the entry's last line: every line end at the end of
    // the text goes, a "\r\n" and a run of them included.
    if (stamped)
        while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = 0;
    return len;
}

// Lets each message id through; a nonzero result would make the ***LOG writers return without
// output.
int DpTrcLogFiltered(const char* /*id*/) { return 0; }

// ---------------------------------------------------------------------
// Plain lines
// ---------------------------------------------------------------------

int DpTrc(CTrcHandle hdl, int encoding, int flags, const char* fmt, va_list args) {
    Target t;
    if (fmt == nullptr || !resolve(hdl, &t)) return 0;
    if (t.entry.letter != 0 && t.entry.level < EntLev) return 0;
    if (dpTrcThrCheck && t.thr != nullptr && t.thr->level < EntLev) return 0;
    if (flags & DPTRC_F_STAMP) DpTrcTimeStamp(hdl, flags & DPTRC_F_CTX);

    const size_t limit = kLineSize - 1;
    const char letter = t.entry.letter;
    char indent[kMaxIndent + 1];
    size_t nIndent = 2 * static_cast<size_t>(t.entry.indent > 0 ? t.entry.indent : 0);
    // An indent of 20 asks for 40 blanks and gets 31, which keeps the fixed arrays below large
    // enough.
    if (nIndent > kMaxIndent) nIndent = kMaxIndent;
    memset(indent, ' ', nIndent);

    size_t pos = 0;
    if (letter != 0) {
        bool prefix = true;
        if (letter != g_lastLetter) {
            if (!g_atLineStart) {
                // Another component left its line open. It is closed first, so that one physical
                // line does not mix the text of two letters.
                g_line[pos++] = '\n';
                g_atLineStart = true;
            }
        } else if (!g_atLineStart) {
            prefix = false;   // continues the open line
        }
        if (prefix) {
            g_line[pos++] = letter;
            putBlanks(g_line, &pos, limit, 2);
            putText(g_line, &pos, limit, indent, nIndent);
        }
    }
    if (flags & DPTRC_F_CTX) putContextPrefix(g_line, &pos, limit);
    // The scan for line breaks starts here, so the newline that closed another component's line is
    // not mistaken for one in the text.
    const size_t textStart = pos;
    bool truncated = false;
    if (!appendText(t.stream, encoding, fmt, args, &pos, &truncated)) return 0;

    if (letter != 0 || (flags & DPTRC_F_CTX)) {
        // Line by line, each further physical line with the prefix again.
        char again[3 + kMaxIndent + 1];
        size_t nAgain = 0;
        if (letter != 0) {
            again[nAgain++] = letter;
            again[nAgain++] = ' ';
            again[nAgain++] = ' ';
        }
        memcpy(again + nAgain, indent, nIndent);
        nAgain += nIndent;
        // Assumed open until the end of the text has been seen; the test after the last piece sets
        // it again.
        g_atLineStart = false;
        size_t start = 0;
        for (size_t i = textStart; i < pos; i++) {
            if (g_line[i] != '\n') continue;
            // A newline that ends the text, also one followed by a single carriage return, starts
            // no further line. "a\nb\n" for letter M gives "M  a", then "M  b", and no empty
            // prefixed line after them.
            bool last = i + 1 == pos || (i + 2 == pos && g_line[i + 1] == '\r');
            if (last) break;
            DpTrcIEmit(t.stream, g_line + start, i + 1 - start);
            char ctxp[64];
            size_t nctx = (flags & DPTRC_F_CTX) ? static_cast<size_t>(DpTrcContextPrefix(ctxp, sizeof ctxp)) : 0;
            DpTrcIEmit(t.stream, again, nAgain);
            DpTrcIEmit(t.stream, ctxp, nctx);
            start = i + 1;
        }
        DpTrcIEmit(t.stream, g_line + start, pos - start);
        // Records how the text ended, so that the next call with the same letter knows whether to
        // write a prefix or carry on in this line.
        if ((pos > textStart && g_line[pos - 1] == '\n') ||
            (pos >= textStart + 2 && g_line[pos - 2] == '\n' && g_line[pos - 1] == '\r'))
            g_atLineStart = true;
        g_lastLetter = letter;
    } else {
        // With neither letter nor context there is nothing to repeat, so the text goes out in one
        // call however many lines it holds, and the line state is left alone.
        DpTrcIEmit(t.stream, g_line, pos);
    }
    if (truncated) truncationWarning(t.stream);
    DpTrcIFlush(t.stream);
    // Must follow the output, since a callback may reuse g_line. The search sees the assembled
    // text as a whole, with its line breaks but without the prefixes repeated for further lines.
    patternCheck(hdl, t.stream, g_line);
    sizeCheck(hdl, t.stream, t.thr);
    return 0;
}

// Generates a variadic entry point that only wraps its arguments in a va_list and hands them to
// the core with fixed encoding and flags; DPTRC_LIST does the same for callers that already hold a
// va_list.
#define DPTRC_VARARGS(name, core, enc, flg)                 \
    int name(CTrcHandle hdl, const char* fmt, ...) {        \
        va_list ap;                                         \
        va_start(ap, fmt);                                  \
        int rc = core(hdl, enc, flg, fmt, ap);              \
        va_end(ap);                                         \
        return rc;                                          \
    }
#define DPTRC_LIST(name, core, enc, flg) \
    int name(CTrcHandle hdl, const char* fmt, va_list args) { return core(hdl, enc, flg, fmt, args); }

// The variants share one core and differ only in encoding and flag bits; names ending in R pass
// DPTRC_ENC_A7. A change in behaviour therefore belongs in DpTrc and not in a wrapper.
DPTRC_VARARGS(DpTrcWrite, DpTrc, DPTRC_ENC_U, 3)
DPTRC_VARARGS(DpTrcWriteStamp, DpTrc, DPTRC_ENC_U, 1)
DPTRC_VARARGS(DpTrcWriteNoStamp, DpTrc, DPTRC_ENC_U, 2)
DPTRC_VARARGS(DpTrcWritePlain, DpTrc, DPTRC_ENC_U, 0)
DPTRC_LIST(DpTrcList, DpTrc, DPTRC_ENC_U, 3)
DPTRC_LIST(DpTrcListStamp, DpTrc, DPTRC_ENC_U, 1)
DPTRC_LIST(DpTrcListNoStamp, DpTrc, DPTRC_ENC_U, 2)
DPTRC_LIST(DpTrcListPlain, DpTrc, DPTRC_ENC_U, 0)
DPTRC_VARARGS(DpTrcWriteR, DpTrc, DPTRC_ENC_A7, 3)
DPTRC_VARARGS(DpTrcWriteStampR, DpTrc, DPTRC_ENC_A7, 1)
DPTRC_VARARGS(DpTrcWriteNoStampR, DpTrc, DPTRC_ENC_A7, 2)
DPTRC_VARARGS(DpTrcWritePlainR, DpTrc, DPTRC_ENC_A7, 0)
DPTRC_LIST(DpTrcListR, DpTrc, DPTRC_ENC_A7, 3)
DPTRC_LIST(DpTrcListStampR, DpTrc, DPTRC_ENC_A7, 1)
DPTRC_LIST(DpTrcListNoStampR, DpTrc, DPTRC_ENC_A7, 2)
DPTRC_LIST(DpTrcListPlainR, DpTrc, DPTRC_ENC_A7, 0)

// ---------------------------------------------------------------------
// Error, warning and system-error lines
// ---------------------------------------------------------------------

int DpTrcErrorV(CTrcHandle hdl, int encoding, int flags, const char* fmt, va_list args) {
    if (fmt == nullptr) return 0;
    return errorLine(hdl, encoding, flags, fmt, args, false);
}

int DpTrcSysErrorV(CTrcHandle hdl, int encoding, int flags, const char* fmt, va_list args) {
    if (fmt == nullptr) return 0;
    // The warning bit is removed because a system-error line carries the error prefix in each
    // case.
    return errorLine(hdl, encoding, flags & ~DPTRC_F_WARN, fmt, args, true);
}

DPTRC_VARARGS(DpTrcError, DpTrcErrorV, DPTRC_ENC_U, 3)
DPTRC_VARARGS(DpTrcErrorNoCtx, DpTrcErrorV, DPTRC_ENC_U, 1)
DPTRC_LIST(DpTrcErrorList, DpTrcErrorV, DPTRC_ENC_U, 3)
DPTRC_VARARGS(DpTrcErrorR, DpTrcErrorV, DPTRC_ENC_A7, 3)
DPTRC_VARARGS(DpTrcErrorNoCtxR, DpTrcErrorV, DPTRC_ENC_A7, 1)
DPTRC_VARARGS(DpTrcWarning, DpTrcErrorV, DPTRC_ENC_U, 7)
DPTRC_VARARGS(DpTrcWarningNoCtx, DpTrcErrorV, DPTRC_ENC_U, 5)
DPTRC_LIST(DpTrcWarningV, DpTrcErrorV, DPTRC_ENC_U, 7)
DPTRC_LIST(DpTrcWarningNoCtxV, DpTrcErrorV, DPTRC_ENC_U, 5)
DPTRC_VARARGS(DpTrcWarningR, DpTrcErrorV, DPTRC_ENC_A7, 7)
DPTRC_VARARGS(DpTrcWarningNoCtxR, DpTrcErrorV, DPTRC_ENC_A7, 5)
DPTRC_VARARGS(DpTrcSysError, DpTrcSysErrorV, DPTRC_ENC_U, 3)
DPTRC_VARARGS(DpTrcSysErrorStamp, DpTrcSysErrorV, DPTRC_ENC_U, 1)
DPTRC_VARARGS(DpTrcSysErrorR, DpTrcSysErrorV, DPTRC_ENC_A7, 3)
DPTRC_VARARGS(DpTrcSysErrorStampR, DpTrcSysErrorV, DPTRC_ENC_A7, 1)

int DpTrcErrnoText(CTrcHandle hdl) {
    int e = errno;
    Target t;
    if (!resolve(hdl, &t)) return 0;
    if (t.entry.letter != 0 && t.entry.level <= 0) return 0;
    // Large enough for the longest form: a text of 255 bytes, a number of up to 11 characters and
    // 5 of punctuation make 271, so n is the true length.
    char buf[320];
    const char* s = strerrordesc_np(e) != nullptr ? strerror(e) : nullptr;
    int n;
    if (s == nullptr || *s == '\0')
        n = snprintf(buf, sizeof buf, " (%d) - illegal errno", e);
    else if (strlen(s) >= 256)
        n = snprintf(buf, sizeof buf, " (%d) - error text too long", e);
    else
        n = snprintf(buf, sizeof buf, " (%d: %s)", e, s);
    DpTrcIEmit(t.stream, buf, static_cast<size_t>(n));
    DpTrcIFlush(t.stream);
    errno = e;
    return 0;
}

// ---------------------------------------------------------------------
// Time-stamp lines
// ---------------------------------------------------------------------

int DpTrcTimeStamp(CTrcHandle hdl, int flags) {
    Target t;
    if (!resolve(hdl, &t)) return 0;
    if (t.entry.letter != 0 && t.entry.level < 1) return 0;
    int savedErrno = errno;
    if (ct_time_res < 1 || g_stampBusy) {
        errno = savedErrno;
        return 0;
    }
    char text[80];
    struct tm tmv;
    if (ct_time_res == 1) {
        time_t now = time(nullptr);
        // The thread's own record counts only once its field differs from -1; until then the
        // common one is read and updated.
        long* last = (t.thr != nullptr && t.thr->lastSec != -1) ? &t.thr->lastSec : &dpTrcTimeMem.lastSec;
        // One stamp per second: further lines within the same second find it recorded and add
        // none.
        if (*last == static_cast<long>(now)) {
            errno = savedErrno;
            return 0;
        }
        *last = static_cast<long>(now);
        g_stampBusy = true;
        struct tm* lt = localtime_cont(&now);
        // Copied while the busy flag is still set, so that later work does not depend on the
        // structure behind the returned pointer.
        if (lt != nullptr) tmv = *lt;
        g_stampBusy = false;
        char asc[64];
        if (lt == nullptr || asctime_r(&tmv, asc) == nullptr) {
            errno = savedErrno;
            return 0;
        }
        // asctime_r ends its 24 characters with a newline of its own; the precision cuts that off
        // and the format supplies the only one.
        snprintf(text, sizeof text, "%.24s\n", asc);
    } else {
        struct timeval tv;
        if (gettimeofday(&tv, nullptr) != 0) {
            errno = savedErrno;
            return 0;
        }
        // Shortest distance between stamps in microseconds: a resolution of 10 gives 100000, a
        // tenth of a second.
        long interval = 1000000L / ct_time_res;
        bool own = t.thr != nullptr && t.thr->lastSecFine != -1;
        long* lastSec = own ? &t.thr->lastSecFine : &dpTrcTimeMem.lastSecFine;
        long* lastUsec = own ? &t.thr->lastUsecFine : &dpTrcTimeMem.lastUsecFine;
        // The distance is tested only within one second. A stamp at 5.990 is followed by another
        // at 6.001 although only 11 ms have passed, because the second has changed.
        if (*lastSec == static_cast<long>(tv.tv_sec) && tv.tv_usec - *lastUsec < interval) {
            errno = savedErrno;
            return 0;
        }
        *lastSec = static_cast<long>(tv.tv_sec);
        *lastUsec = static_cast<long>(tv.tv_usec);
        time_t now = tv.tv_sec;
        g_stampBusy = true;
        struct tm* lt = localtime_cont(&now);
        if (lt != nullptr) tmv = *lt;
        g_stampBusy = false;
        if (lt == nullptr) {
            errno = savedErrno;
            return 0;
        }
        char day[64];
        strftime(day, sizeof day, "%a %b %e %H:%M:%S", &tmv);
        // Milliseconds come from whole-number division, so 123456 microseconds print as 123. The
        // year is moved behind them, which is why it is not in the strftime format.
        snprintf(text, sizeof text, "%.24s:%03ld %4.4d\n", day, static_cast<long>(tv.tv_usec / 1000),
                 tmv.tm_year + 1900);
    }
    char line[160];
    size_t pos = 0;
    const size_t limit = sizeof line - 1;
    if (ct_level == 1) {
        // Here the separating line also carries the letter, so that each physical line still shows
        // its component.
        if (t.entry.letter != 0) {
            line[pos++] = t.entry.letter;
            line[pos++] = ' ';
            line[pos++] = ' ';
            line[pos++] = '\n';
            line[pos++] = t.entry.letter;
            line[pos++] = ' ';
        } else {
            line[pos++] = '\n';
        }
    } else if (t.entry.letter != 0) {
        // One blank follows the letter here, against two in ordinary lines.
        line[pos++] = t.entry.letter;
        line[pos++] = ' ';
    }
    if (flags & DPTRC_F_CTX) putContextPrefix(line, &pos, limit);
    putText(line, &pos, limit, text, strlen(text));
    DpTrcIEmit(t.stream, line, pos);
    DpTrcIFlush(t.stream);
    errno = savedErrno;
    return 0;
}

int DpTrcTimeStampLine(CTrcHandle hdl) { return DpTrcTimeStamp(hdl, 0); }
int DpTrcTimeStampCtx(CTrcHandle hdl) { return DpTrcTimeStamp(hdl, DPTRC_F_CTX); }

// ---------------------------------------------------------------------
// ***LOG lines
// ---------------------------------------------------------------------

namespace {

void logPrefix(const Target& t, FILE* stream) {
    char pre[128];
    size_t pos = 0;
    // The context comes before the letter in ***LOG lines; the other line writers put the letter
    // first.
    putContextPrefix(pre, &pos, sizeof pre - 1);
    if (t.entry.letter != 0) {
        pre[pos++] = t.entry.letter;
        pre[pos++] = ' ';
        pre[pos++] = ' ';
    }
    putBlanks(pre, &pos, sizeof pre - 1, 2 * static_cast<size_t>(t.entry.indent > 0 ? t.entry.indent : 0));
    DpTrcIEmit(stream, pre, pos);
}

// Formats into a 100-byte field of blanks, at most 99 characters kept,
// with runs of blanks squeezed to one.
void fieldText(char* field, const char* fmt, va_list args) {
    memset(field, ' ', 100);
    size_t len;
    if (DpTrcVsnprintfU(field, 100, fmt, args, &len) == -1) field[0] = '\0';
    // Also clears what lies behind the squeezed text, so the field ends in zero bytes where blanks
    // were removed.
    DpTrcSqueezeBlanks(field, 100);
    field[99] = '\0';
}

// Writes to the global handle tf. A null t1 selects the short form without the two texts and
// without brackets around the field, so a caller that wants the long form must pass an empty
// string instead of null.
int logMsgTf(const char* id, const char* t1, const char* t2, const char* fmt, va_list args) {
    Target t;
    if (!resolve(tf, &t)) return 0;
    if (t.entry.letter != 0 && t.entry.level <= 0) return 0;
    if (DpTrcLogFiltered(id)) return 0;
    DpTrcTimeStamp(tf, DPTRC_F_CTX);
    logPrefix(t, t.stream);
    char field[100];
    fieldText(field, fmt, args);
    // The line holds up to 8191 bytes. Its end (the text field, the
    // location and the newline) is formatted first, so that a line cut for
    // long texts still carries them and ends; the truncation warning
    // follows it on a line of its own.
    char tail[160];
    // The longest tail is the bracketed form with a 99-character field: 124 bytes with location
    // and newline, which fits the buffer.
    int nt = t1 != nullptr ? snprintf(tail, sizeof tail, " (%s) [%-12.12s %.5s]\n", field, savloc, savloc + 12)
                           : snprintf(tail, sizeof tail, "%s [%-12.12s %.5s]\n", field, savloc, savloc + 12);
    if (nt < 0) return 0;
    size_t tailLen = static_cast<size_t>(nt) < sizeof tail ? static_cast<size_t>(nt) : sizeof tail - 1;
    char line[kLineSize];
    // With a tail of 124 bytes the head gets 8068, that is 8067 characters and its zero; together
    // they fill at most 8191 bytes.
    const size_t room = sizeof line - tailLen;   // the head and its zero
    int n = t1 != nullptr ? snprintf(line, room, "***LOG %3.3s=> %s, %s", id ? id : "", t1, t2 ? t2 : "")
                          : snprintf(line, room, "***LOG %3.3s=> ", id ? id : "");
    if (n < 0) return 0;
    const bool cut = static_cast<size_t>(n) >= room;
    size_t pos = cut ? room - 1 : static_cast<size_t>(n);
    // The tail overwrites the head's terminator and brings none of its own, so the line is written
    // by length and not as a string.
    memcpy(line + pos, tail, tailLen);
    pos += tailLen;
    DpTrcIEmit(t.stream, line, pos);
    if (cut) endedLineWarning(t.stream);
    DpTrcIFlush(t.stream);
    return 0;
}

}  // namespace

// Writes its line in pieces: prefix, id, text and location each go out separately, so an output
// hook sees several calls for one line.
int DpTrcLogMsg(CTrcHandle hdl, const char* id, const ZOR_UC* fmt, ...) {
    Target t;
    if (fmt == nullptr || !resolve(hdl, &t)) return 0;
    if (t.entry.letter != 0 && t.entry.level <= 0) return 0;
    if (DpTrcLogFiltered(id)) return 0;
    DpTrcTimeStamp(hdl, DPTRC_F_CTX);
    logPrefix(t, t.stream);
    char head[32];
    // The id takes exactly three columns: a shorter one is padded on the left, a longer one cut,
    // and a null one printed as blanks.
    int n = snprintf(head, sizeof head, "***LOG %3.3s=> ", id ? id : "");
    DpTrcIEmit(t.stream, head, static_cast<size_t>(n));
    va_list ap;
    va_start(ap, fmt);
    bool cut = false;
    if (output_func != nullptr) {
        size_t len = 0;
        const int rc = DpTrcVsnprintfU(g_hookBuf, sizeof g_hookBuf, fmt, ap, &len);
        // A failed format leaves out the text only; head and location are still written, so the
        // line stays complete.
        if (rc != -1) output_func(g_hookBuf, len, output_info);
        cut = rc == -2;
    } else {
        (void)vfprintf(t.stream, fmt, ap);
    }
    va_end(ap);
    char loc[48];
    n = snprintf(loc, sizeof loc, " [%-12.12s %.5s]\n", savloc, savloc + 12);
    DpTrcIEmit(t.stream, loc, static_cast<size_t>(n));
    if (cut) endedLineWarning(t.stream);
    DpTrcIFlush(t.stream);
    return 0;
}

int DpTrcLogMsg3(const char* id, const char* text1, const char* text2, const ZOR_UC* fmt, ...) {
    if (fmt == nullptr) return 0;
    va_list ap;
    va_start(ap, fmt);
    // A null text1 is turned into an empty string, because null would select the short form in
    // logMsgTf.
    int rc = logMsgTf(id, text1 ? text1 : "", text2, fmt, ap);
    va_end(ap);
    return rc;
}

int DpTrcLogMsg1(const char* id, const ZOR_UC* fmt, ...) {
    if (fmt == nullptr) return 0;
    va_list ap;
    va_start(ap, fmt);
    int rc = logMsgTf(id, nullptr, nullptr, fmt, ap);
    va_end(ap);
    return rc;
}

// ---------------------------------------------------------------------
// System-log entries
// ---------------------------------------------------------------------

namespace {

// Entry layout: fixed-width fields one after the other, then a zero.
// The location: the first 8 bytes of the stamp's file column and the first
// 4 of its line number, each copied up to the stamp's terminator and filled
// with blanks (bytes past the terminator belong to an earlier, longer stamp).
void sysLogLocation(char* entry, size_t* pos) {
    const size_t name = strnlen(savloc, 8);
    memcpy(entry + *pos, savloc, name);
    memset(entry + *pos + name, ' ', 8 - name);
    // The number is read only if the name column is complete; with a shorter or empty stamp,
    // offset 12 may hold remains of an earlier one and the column is left blank.
    const size_t line = name < 8 || strnlen(savloc, 12) < 12 ? 0 : strnlen(savloc + 12, 4);
    memcpy(entry + *pos + 8, savloc + 12, line);
    memset(entry + *pos + 8 + line, ' ', 4 - line);
    *pos += 12;
}

// The text field of a system-log entry: blanks, then the formatted text
// (the empty text when it cannot be formatted).
constexpr size_t kSysLogField = 100;
// Takes the array by reference so that sizeof gives the 100 bytes of the field and not the size of
// a pointer.
void sysLogField(char (&field)[kSysLogField], const ZOR_UC* fmt, va_list ap) {
    memset(field, ' ', sizeof field);
    size_t len;
    if (DpTrcVsnprintfU(field, sizeof field, fmt, ap, &len) == -1) field[0] = '\0';
}

// Chooses between two layouts of 64 bytes: a text above 52 characters gets the whole entry and no
// location, a shorter one gets 52 bytes plus the 12 of the location. The first argument of the
// writer differs with the layout, so the two must be changed together.
int sysLogText(const char* id, const char* text) {
    char entry[128];
    size_t pos = 0;
    size_t len = strnlenR(text, 100);
    if (len > 52) {
        g_sysLogCopier(entry, text, 64);
        pos = 64;
        entry[pos] = '\0';
        g_sysLogWriter(32, id, entry);
    } else {
        // The position moves by the full width whatever the text length, and entry is not cleared
        // before, so the copier has to fill the whole field.
        g_sysLogCopier(entry, text, 52);
        pos = 52;
        sysLogLocation(entry, &pos);
        entry[pos] = '\0';
        g_sysLogWriter(108, id, entry);
    }
    return 0;
}

}  // namespace

// Appends the location directly to the text instead of using fixed columns, and so needs no copier
// hook.
int DpTrcSysLogMsg(CTrcHandle hdl, const char* id, const ZOR_UC* fmt, ...) {
    if (g_sysLogWriter == nullptr || fmt == nullptr) return 0;
    Target t;
    if (!resolve(hdl, &t)) return 0;
    if (t.entry.letter != 0 && t.entry.level <= 0) return 0;
    char entry[100];
    size_t len = 0;
    va_list ap;
    va_start(ap, fmt);
    if (DpTrcVsnprintfU(entry, sizeof entry, fmt, ap, &len) == -1) entry[0] = '\0';
    va_end(ap);
    size_t used = strnlenR(entry, sizeof entry - 1);
    size_t add = strnlenR(savloc, sizeof savloc);
    // The text has priority: one that uses 95 of the 99 bytes leaves room for only 4 of the
    // location, and a full one for none.
    if (add > sizeof entry - 1 - used) add = sizeof entry - 1 - used;
    memcpy(entry + used, savloc, add);
    entry[used + add] = '\0';
    g_sysLogWriter(32, id, entry);
    return 0;
}

int DpTrcSysLogText(const char* id, const ZOR_UC* fmt, ...) {
    if (g_sysLogWriter == nullptr || g_sysLogCopier == nullptr || fmt == nullptr) return 0;
    // Saved because formatting and the hooks may change errno, and restored so that logging leaves
    // the caller's value intact.
    int e = errno;
    char field[kSysLogField];
    va_list ap;
    va_start(ap, fmt);
    sysLogField(field, fmt, ap);
    va_end(ap);
    sysLogText(id, field);
    errno = e;
    return 0;
}

int DpTrcSysLogErr(const char* id, const char* param1, const char* param2, const ZOR_UC* fmt, ...) {
    if (g_sysLogWriter == nullptr || g_sysLogCopier == nullptr || fmt == nullptr) return 0;
    int e = errno;
    char field[kSysLogField];
    va_list ap;
    va_start(ap, fmt);
    sysLogField(field, fmt, ap);
    va_end(ap);
    // A text that does not fit its 38-byte column is written by sysLogText instead, and the two
    // parameters are then left out of the entry.
    if (strnlenR(field, sizeof field) > 38) {
        sysLogText(id, field);
    } else {
        char entry[128];
        size_t pos = 0;
        g_sysLogCopier(entry, field, 38);
        pos = 38;
        // The columns are 38, 7, 7 and 12 bytes, again 64 in all. A null parameter is passed as an
        // empty string so that its column is still produced and the following ones keep their
        // offsets.
        g_sysLogCopier(entry + pos, param1 ? param1 : "", 7);
        pos += 7;
        g_sysLogCopier(entry + pos, param2 ? param2 : "", 7);
        pos += 7;
        sysLogLocation(entry, &pos);
        entry[pos] = '\0';
        g_sysLogWriter(109, id, entry);
    }
    errno = e;
    return 0;
}

}  // extern "C"
