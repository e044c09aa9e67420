// Kernel I/O wrappers (plain forwarders while the I/O trace is off) and
// small helpers: hex dump to a file, date stamps, ident module names.
#include "rstrio.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "contloct.h"

namespace {

unsigned char g_switches[8] = {0, 0, 0, 0, 0, 0, 0, 0};
char g_moduleName[9];

const char* categoryName(int category, char* buf, size_t size) {
    static const char* const kNames[] = {"LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE",
                                         "LC_MONETARY", "LC_MESSAGES", "LC_ALL"};
    if (category >= 0 && category <= 6) return kNames[category];
    snprintf(buf, size, "%d", category);
    return buf;
}

// The platform's category number for the layer's numbering (0 LC_CTYPE ... 6 LC_ALL).
int platformCategory(int category) {
    switch (category) {
        case 0: return LC_CTYPE;
        case 1: return LC_NUMERIC;
        case 2: return LC_TIME;
        case 3: return LC_COLLATE;
        case 4: return LC_MONETARY;
        case 5: return LC_MESSAGES;
        case 6: return LC_ALL;
        default: return category;
    }
}

// Why a settings file of this status is not read, or 0.
int notReadable(const struct stat& st, long maxSize) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    return st.st_size > maxSize ? EFBIG : 0;
}

}  // namespace

extern "C" {

unsigned char* rstrswbptr = g_switches;

int rstrPutText(const char* text, FILE* file) {
    if (text == nullptr || file == nullptr) return 0;
    size_t n = strlen(text);
    if (n == 0) return 0;
    // A count above the largest int is answered as the largest int.
    size_t put = fwrite(text, 1, n, file);
    return put > INT_MAX ? INT_MAX : static_cast<int>(put);
}

size_t rstrWrite(const void* data, size_t size, size_t count, FILE* file) { return fwrite(data, size, count, file); }
size_t rstrWrite2(const void* data, size_t size, size_t count, FILE* file) { return fwrite(data, size, count, file); }
size_t rstrRead(void* data, size_t size, size_t count, FILE* file) { return fread(data, size, count, file); }
size_t rstrRead2(void* data, size_t size, size_t count, FILE* file) { return fread(data, size, count, file); }
int rstrPutChar(int c, FILE* file) { return putc(c & 0xFF, file); }

int rstrLineEnd(FILE* file, int flush) {
    int r = putc('\n', file);
    if (flush) fflush(file);
    return r;
}

ssize_t rstrFdRead(int fd, void* buf, size_t len) { return read(fd, buf, len); }
ssize_t rstrFdRead2(int fd, void* buf, size_t len) { return read(fd, buf, len); }
ssize_t rstrFdWrite(int fd, const void* buf, size_t len) { return write(fd, buf, len); }
ssize_t rstrFdWrite2(int fd, const void* buf, size_t len) { return write(fd, buf, len); }

int rstrTraceOn(void) { return 0; }
void rstrTrace(const char*, long, ...) {}
void rstrTraceErr(int, const char*, long, ...) {}

unsigned int rstrSleep(unsigned long seconds) {
    if (rstrTraceOn()) {
        char text[32];
        snprintf(text, sizeof text, "%lu sec", seconds);
        rstrTrace(text, 0);
    }
    // sleep takes an unsigned int: a longer time is slept in parts. The
    // answer is what was left when a signal ended the sleep early, at most
    // the largest unsigned int.
    while (seconds > 0) {
        unsigned int part = seconds > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(seconds);
        unsigned int left = sleep(part);
        seconds -= part - left;
        if (left != 0) return seconds > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(seconds);
    }
    return 0;
}

char* rstrSetLocale(int category, const char* locale) {
    char num[16];
    if (rstrTraceOn() && rstrswbptr != nullptr && rstrswbptr[1]) {
        char text[512];
        snprintf(text, sizeof text, "%s,%s", categoryName(category, num, sizeof num),
                 locale == nullptr ? "<query>" : locale[0] == '\0' ? "<environment>" : locale);
        rstrTrace(text, 0);
    }
    char* got = setlocale(platformCategory(category), locale);
    if (got != nullptr && locale != nullptr && locale[0] != '\0' && strcmp(got, locale) != 0) {
        char text[512];
        snprintf(text, sizeof text, "Locale was set to \"%s\" instead of \"%s\".", got, locale);
        rstrTraceErr(0, text, 0);
    }
    return got;
}

void rstrHexDump(FILE* file, const void* data, size_t length, const char* prefix, char* text, size_t start, int mode) {
    if (file == nullptr || (data == nullptr && length > 0)) return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    char local[17];
    char* chars = text != nullptr ? text : local;
    size_t col = start % 16;
    size_t offset = start - col;
    size_t i = 0;
    while (i < length) {
        fprintf(file, "%s", prefix != nullptr ? prefix : "");
        if (mode == RSTR_HEXDUMP_OFFSETS) fprintf(file, "%08x", static_cast<unsigned>(offset));
        size_t n = 0;
        for (size_t k = 0; k < col; k++) {
            fputs("   ", file);
            chars[n++] = ' ';
        }
        for (; col < 16 && i < length; col++, i++) {
            fprintf(file, " %02x", p[i]);
            chars[n++] = isprint(p[i]) ? static_cast<char>(p[i]) : '.';
        }
        for (size_t k = col; k < 16; k++) fputs("   ", file);
        chars[n] = '\0';
        fprintf(file, " |%-16.16s|\n", chars);
        col = 0;
        offset += 16;
    }
}

void rstrDateStamp(char* buf) {
    if (buf == nullptr) return;
    time_t now = time(nullptr);
    struct tm tmv;
    if (localtime_cont_r(&now, &tmv) == nullptr) localtime_r(&now, &tmv);
    char tmp[32];
    int year = tmv.tm_year + 1900;
    snprintf(tmp, sizeof tmp, "%02d%02d%02d%02d%02d%02d%02d00", (year / 100) % 100, year % 100, tmv.tm_mon + 1,
             tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    memcpy(buf, tmp, RSTR_DATESTAMP_LEN);
}

int rstrDateStampCheck(const char* buf) {
    if (buf == nullptr) return 0;
    for (int i = 0; i < RSTR_DATESTAMP_LEN; i++)
        if (!isdigit(static_cast<unsigned char>(buf[i]))) return 0;
    if (buf[0] > '2') return 0;           // century
    if (buf[4] > '1') return 0;           // month tens
    if (buf[6] > '3') return 0;           // day tens
    if (buf[8] > '2') return 0;           // hour tens
    if (buf[10] > '5' || buf[12] > '5') return 0;   // minute and second tens
    return buf[14] == '0' && buf[15] == '0';
}

const char* rstrModuleName(const char* ident) {
    if (ident == nullptr) return nullptr;
    const char* p = ident;
    if (strncmp(p, "@(#)", 4) == 0) p += 4;
    if (*p == ' ') p++;
    if (strncmp(p, "$Id:", 4) == 0) p += 4;
    if (*p == ' ') p++;
    // The path runs to the next blank or tab; its directories may hold
    // dots ("v1.2/abc.c"), so the name starts after its last '/'.
    const char* end = p + strcspn(p, " \t");
    for (const char* s = p; s < end; s++)
        if (*s == '/') p = s + 1;
    end = p + strcspn(p, " \t#.");
    size_t len = static_cast<size_t>(end - p);
    if (len > 7) return p;
    memset(g_moduleName, ' ', 8);
    memcpy(g_moduleName, p, len);
    g_moduleName[8] = '\0';
    return g_moduleName;
}

FILE* rstrOpenRegular(const char* path, long maxSize) {
    // The name is looked at first, so that a device is not opened at all
    // (opening some has effects of its own); the file opened is judged
    // again, as the name may have been given to another file in between.
    // Opening without waiting keeps a fifo from blocking the open, and
    // without becoming the controlling terminal.
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    int why = notReadable(st, maxSize);
    if (why != 0) {
        errno = why;
        return nullptr;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    why = fstat(fd, &st) != 0 ? errno : notReadable(st, maxSize);
    int flags = why == 0 ? fcntl(fd, F_GETFL) : -1;
    if (why == 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) why = errno;
    FILE* f = why == 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (why == 0) why = errno;
        close(fd);
        errno = why;
    }
    return f;
}

void rstrNotReadText(char* out, size_t size, const char* name, int line, int error, long maxSize) {
    char why[100];
    if (error == EFBIG)
        snprintf(why, sizeof why, "larger than %ld bytes", maxSize);
    else if (line == 0 && (error == EINVAL || error == EISDIR))
        snprintf(why, sizeof why, "not a regular file");
    else
        snprintf(why, sizeof why, "%s", strerror(error));
    if (line > 0)
        snprintf(out, size, "%s line %d: %s; the rest is not read.", name, line, why);
    else
        snprintf(out, size, "%s: %s; not read.", name, why);
}

namespace {

// Takes up to want bytes of the line from the stream's read buffer (glibc:
// the bytes it holds between _IO_read_ptr and _IO_read_end, as gnulib's
// freadptr reads them), through its line feed when it is among them.
// Returns the bytes taken, 0 when the buffer is empty; *ended tells that
// the last one was the line feed. The caller holds the stream's lock.
size_t takeBuffered(FILE* file, char* buf, size_t room, size_t want, bool* ended, bool* cut) {
#if defined(__GLIBC__)
    const char* p = file->_IO_read_ptr;
    const char* e = file->_IO_read_end;
    if (p == nullptr || e <= p) return 0;
    size_t n = static_cast<size_t>(e - p);
    if (n > want) n = want;
    const char* nl = static_cast<const char*>(memchr(p, '\n', n));
    *ended = nl != nullptr;
    size_t take = nl != nullptr ? static_cast<size_t>(nl - p) + 1 : n;
    size_t text = *ended ? take - 1 : take;
    size_t keep = text < room ? text : room;
    memcpy(buf, p, keep);
    if (keep < text) *cut = true;
    file->_IO_read_ptr += take;
    return take;
#else
    (void)file; (void)buf; (void)room; (void)want; (void)ended; (void)cut;
    return 0;
#endif
}

}  // namespace

int rstrReadLine(FILE* file, char* buf, size_t size, size_t* length, long* budget) {
    // The line is taken from the stream's buffer under one lock: in runs up
    // to its line feed where the buffer shows them, else a byte at a time.
    size_t n = 0;
    bool any = false, cut = false, over = false, ended = false;
    int saved = errno;
    errno = 0;
    int ch = 0;
    long left = *budget;
    flockfile(file);
    while (!ended) {
        if (left > 0) {
            bool runCut = false;
            size_t took = takeBuffered(file, buf + n, size - 1 - n, static_cast<size_t>(left), &ended, &runCut);
            if (took > 0) {
                any = true;
                left -= static_cast<long>(took);
                size_t text = ended ? took - 1 : took;
                n += text < size - 1 - n ? text : size - 1 - n;
                cut = cut || runCut;
                continue;
            }
        }
        if ((ch = getc_unlocked(file)) == EOF) break;
        if (left <= 0) {
            over = true;
            break;
        }
        --left;
        any = true;
        if (ch == '\n') break;
        if (n + 1 < size)
            buf[n++] = static_cast<char>(ch);
        else
            cut = true;
    }
    const bool failed = ch == EOF && ferror_unlocked(file);
    funlockfile(file);
    *budget = left;
    buf[n] = '\0';
    if (over) {
        errno = EFBIG;
        return RSTR_LINE_ERROR;
    }
    if (failed) {
        if (errno == 0) errno = EIO;
        return RSTR_LINE_ERROR;
    }
    errno = saved;
    *length = n;
    if (!any) return RSTR_LINE_END;
    return cut ? RSTR_LINE_LONG : RSTR_LINE_OK;
}

// Placeholders of the I/O layer: what a full program traces or sets up
// there has no counterpart in this build.
void rstrNop(void) {}
int rstrNop0(void) { return 0; }
int rstrNopFile(FILE*) { return 0; }
int rstrNopText(const char*, ...) { return 0; }
int rstrNopFd(int) { return 0; }

void rstrZero12a(char* field) { if (field) memset(field, '0', 12); }
void rstrZero12b(char* field) { if (field) memset(field, '0', 12); }
void rstrZero12c(char* field) { if (field) memset(field, '0', 12); }
void rstrZero16(char* field) { if (field) memset(field, '0', 16); }

}  // extern "C"
