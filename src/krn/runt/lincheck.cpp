// Linux settings check: limits and kernel settings as report lines and
// warnings, memory figures, and memory parameter defaults derived from them.
#include "lincheck.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// Texts gather here until LinCheckNextMessage hands them out. The index is the message kind minus
// 1, null stands for an empty list, and a non-null entry is one heap string that grows with each
// addTo. Handing a text out passes its ownership to the caller and empties the entry, so later
// messages of that kind start a new string.
char* g_lists[3] = {nullptr, nullptr, nullptr};   // warnings, computed values, report lines

// Set only after sysinfo and statfs have both succeeded, so the three figures below are valid
// together. From then on LinGetMemoryInfo answers from them and neither queries the system nor
// adds its warnings again.
bool g_memKnown = false;
// The query failed once: its message and warnings were given; later calls
// answer 0 without repeating them.
bool g_memFailed = false;
int g_physMB = 0, g_swapMB = 0, g_tmpfsMB = 0;

// The first LinCheckMemoryDefaults call that gets a memory size fixes g_calcMB for the process;
// the value texts of later calls no longer change it.
bool g_calcKnown = false;
long g_calcMB = 0;
// Kept from the last em/max_size_MB request, because em/initial_size_MB and em/blocksize_KB are
// computed from it. Those two names have to be asked for after em/max_size_MB; before that the
// value here is 0.
long g_maxEmMB = 0;

constexpr long kTmpfsMagic = 0x01021994;

// The start-up check: noted but not yet run, and its kept result.
bool g_checkPending = false;
// True while g_checkResult belongs to the latest requested check. LinCheckMemorySettingsLater
// clears it, so the next request for the result runs the check anew.
bool g_checkKept = false;
int g_checkResult = 0;

// Returns the number of characters appended, or -1. After a failure the old text is still valid
// and still belongs to *text, because *text is replaced only when realloc has succeeded and the
// new part is formatted.
int appendv(char** text, const char* format, va_list ap) {
    // Measure first by printing into /dev/null (a temporary file when that
    // cannot be opened), then grow the text and format into the new part.
    FILE* sink = fopen("/dev/null", "rb+");
    if (sink == nullptr) sink = tmpfile();
    if (sink == nullptr) return -1;
    va_list measure;
    // vfprintf uses up the argument list it is given, so the measuring pass works on a copy and ap
    // stays usable for the real formatting.
    va_copy(measure, ap);
    int len = vfprintf(sink, format, measure);
    va_end(measure);
    fclose(sink);
    if (len < 0) return -1;
    // A text of 10 characters and a new part of 5 need 16 bytes: the new part starts at offset 10,
    // over the old terminator, and the last byte ends the string.
    size_t old = *text != nullptr ? strlen(*text) : 0;
    char* grown = static_cast<char*>(realloc(*text, old + static_cast<size_t>(len) + 1));
    if (grown == nullptr) return -1;
    memset(grown + old, 0, static_cast<size_t>(len) + 1);
    vsnprintf(grown + old, static_cast<size_t>(len) + 1, format, ap);
    *text = grown;
    return len;
}

// kind has to be one of the LINCHECK_MSG values 1 to 3, since kind - 1 indexes g_lists without a
// check. A failed append is ignored: that message is missing, but the check goes on.
__attribute__((format(printf, 2, 3))) void addTo(int kind, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    appendv(&g_lists[kind - 1], format, ap);
    va_end(ap);
}

// Reports one resource limit. required: 0 none, ULONG_MAX-like "unlimited"
// via wantUnlimited, else the least soft value. inMB: values shown in MB.
int checkLimit(int resource, const char* name, bool inMB, bool wantUnlimited, unsigned long required) {
    struct rlimit rl;
    // Only an unreadable limit gives -1, and then no line is added. A limit that is too low still
    // returns 0 and shows as a warning text alone.
    if (getrlimit(resource, &rl) != 0) return -1;
    const char* which[2] = {"hard-limit", "soft-limit"};
    rlim_t vals[2] = {rl.rlim_max, rl.rlim_cur};
    for (int i = 0; i < 2; i++) {
        if (vals[i] == RLIM_INFINITY)
            addTo(LINCHECK_MSG_REPORT, "%s: %s = %s\n", name, which[i], "UNLIMITED");
        else if (inMB)
            addTo(LINCHECK_MSG_REPORT, "%s: %s = %lu MB\n", name, which[i], static_cast<unsigned long>(vals[i] >> 20));
        else
            addTo(LINCHECK_MSG_REPORT, "%s: %s = %lu\n", name, which[i], static_cast<unsigned long>(vals[i]));
    }
    // Only the soft limit is judged, as it is the one in force. A soft stack limit of 1048576
    // against the required 4194304 gives a warning with these raw figures, although the report
    // line shows the same limit as 1 MB.
    if (rl.rlim_cur != RLIM_INFINITY) {
        if (wantUnlimited)
            addTo(LINCHECK_MSG_WARNING, "*** WARNING: resource limit value for '%s' (%lu) should be 'unlimited'.\n", name,
                  static_cast<unsigned long>(rl.rlim_cur));
        else if (required > 0 && rl.rlim_cur < required)
            addTo(LINCHECK_MSG_WARNING, "*** WARNING: resource limit value for '%s' too low (%lu < %lu)\n", name,
                  static_cast<unsigned long>(rl.rlim_cur), required);
    }
    return 0;
}

// The accepted characters leave out quotes, blanks, dollar signs and backquotes, which could end
// the quoted name or be expanded in the shell line of LinSysctlRead. The bound of 200 characters
// keeps the whole command inside its 512-byte buffer.
bool validSysctlName(const char* name) {
    if (name == nullptr || *name == '\0' || strlen(name) > 200) return false;
    for (const char* p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '/' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// *text must be null or a malloc string owned by the caller, because it goes to realloc and may
// move. A null *text starts a new string.
int LinCheckAppendf(char** text, const char* format, ...) {
    if (text == nullptr || format == nullptr) return -1;
    va_list ap;
    va_start(ap, format);
    int r = appendv(text, format, ap);
    va_end(ap);
    return r;
}

// One call delivers one list, in the order of the kinds, and returns that kind; 0 means all three
// are empty. With text given, the caller gets the string and has to free it; with a null text the
// string is dropped. Calling until 0 comes back drains everything.
int LinCheckNextMessage(char** text) {
    // The texts of a noted check are handed out as if it had run at once.
    if (g_checkPending) LinCheckMemorySettingsResult();
    for (int k = 0; k < 3; k++) {
        if (g_lists[k] != nullptr && g_lists[k][0] != '\0') {
            if (text != nullptr) {
                *text = g_lists[k];
            } else {
                free(g_lists[k]);
            }
            g_lists[k] = nullptr;
            return k + 1;
        }
        free(g_lists[k]);
        g_lists[k] = nullptr;
    }
    if (text != nullptr) *text = nullptr;
    return 0;
}

// popen succeeds even when the shell cannot run sysctl or the setting is unknown, so such a
// failure shows only as output without a number and gives -2. A result of -1 means the command was
// not started. *value is written only on success.
int LinSysctlRead(const char* name, unsigned long* value) {
    // The name goes into a shell command: only plain setting names pass.
    if (!validSysctlName(name) || value == nullptr) return -1;
    char cmd[512];
    snprintf(cmd, sizeof cmd, "/bin/sh -c 'PATH=\"/bin:/sbin:/usr/bin:/usr/sbin:/etc\" sysctl -n \"%s\"'", name);
    FILE* p = popen(cmd, "r");
    if (p == nullptr) return -1;
    unsigned long v = 0;
    int n = fscanf(p, "%lu", &v);
    // Read the rest so the command never blocks on a full pipe.
    char sink[256];
    while (fread(sink, 1, sizeof sink, p) > 0) {
    }
    pclose(p);
    if (n != 1) return -2;
    *value = v;
    return 0;
}

// The result is the bitwise OR of the single results, so 0 means that every value could be read. A
// failed limit query contributes -1, which sets all bits; a kernel setting without a number, taken
// alone, gives -2. Each direct call adds the report lines and warnings once more.
int LINCheckMemorySettings(void) {
    int rc = 0;
    int vm = checkLimit(RLIMIT_AS, "virtual memory", true, true, 0);
    int core = checkLimit(RLIMIT_CORE, "core size", true, false, 0);
    int data = checkLimit(RLIMIT_DATA, "data segment size", true, false, 0);
    int stack = checkLimit(RLIMIT_STACK, "stack size", true, false, 4194304UL);
    int files = checkLimit(RLIMIT_NOFILE, "max open files", false, false, 32800UL);
    long page = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which the casts to unsigned long below would turn into a huge
    // page size.
    if (page <= 0) page = 4096;
    addTo(LINCHECK_MSG_REPORT, "Page Size: %lu KB\n", static_cast<unsigned long>(page) / 1024);
    unsigned long shmmax = 0, shmall = 0;
    int rmax = LinSysctlRead("kernel.shmmax", &shmmax);
    if (rmax == 0)
        addTo(LINCHECK_MSG_REPORT, "kernel.shmmax = %lu MB\n", shmmax >> 20);
    else
        addTo(LINCHECK_MSG_REPORT, "kernel.shmmax = (not readable, rc=%d)\n", rmax);
    int rall = LinSysctlRead("kernel.shmall", &shmall);
    // With 4096-byte pages a setting of 2097152 pages is 2097152 * 4 = 8388608 KB, and the shift
    // by 10 makes that 8192 MB.
    if (rall == 0)
        // Pages times KB per page can pass 64 bits when the setting means "no limit".
        addTo(LINCHECK_MSG_REPORT, "kernel.shmall = %lu MB\n",
              static_cast<unsigned long>((static_cast<unsigned __int128>(shmall) * (static_cast<unsigned long>(page) / 1024)) >> 10));
    else
        addTo(LINCHECK_MSG_REPORT, "kernel.shmall = (not readable, rc=%d)\n", rall);
    rc = data | stack | rmax | rall;
    if (files == 0)
        rc |= vm | core;
    else
        rc |= -1;
    return rc;
}

void LinCheckMemorySettingsLater(void) {
    g_checkPending = true;
    g_checkKept = false;
}

// One noted check runs once: the flag is cleared, the result is kept, and further calls return it
// without starting processes. A direct call of LINCheckMemorySettings does not touch the kept
// result.
int LinCheckMemorySettingsResult(void) {
    if (g_checkPending || !g_checkKept) {
        g_checkPending = false;
        g_checkResult = LINCheckMemorySettings();
        g_checkKept = true;
    }
    return g_checkResult;
}

// Returns the physical memory in MB, or 0 after a failure, in which case the output arguments stay
// as they were. Either argument may be null.
int LinGetMemoryInfo(int* swapMB, int* tmpfsMB) {
    if (g_memFailed) return 0;
    if (!g_memKnown) {
        struct sysinfo si;
        if (sysinfo(&si) != 0 || si.mem_unit == 0) {
            fprintf(stderr, "ERROR: not a Linux 2.4 kernel\n\n");
            g_memFailed = true;
            return 0;
        }
        // totalswap counts units of mem_unit bytes. 5242880 units of 4096 bytes give 20480 MB,
        // which passes without the warning.
        long long swap = static_cast<long long>(si.totalswap) * si.mem_unit / (1LL << 20);
        if (swap < 20479)
            addTo(LINCHECK_MSG_WARNING,
                  "Warning: Swap space is configured quite small with %d MB.\n"
                  " It should be configured with at least 20 GB on 64 bit systems.\n"
                  " See the installation notes of the kernel settings for the sizing of swap space.\n\n",
                  static_cast<int>(swap));
        struct statfs fs;
        // statfs also succeeds on an ordinary directory at this path, so the file system type has
        // to be compared too. A swap warning added above stays in the list even if this test
        // fails.
        if (statfs("/dev/shm/", &fs) != 0 || static_cast<long>(fs.f_type) != kTmpfsMagic) {
            fprintf(stderr, "ERROR: TMPFS not mounted on /dev/shm\n\n");
            g_memFailed = true;
            return 0;
        }
        // Dividing each factor by 1024 makes the product come out in MB. 4194304 blocks of 4096
        // bytes give 4 * 4096 = 16384 MB.
        long long tmpfs = (static_cast<long long>(fs.f_bsize) / 1024) * (static_cast<long long>(fs.f_blocks) / 1024);
        if (tmpfs < 8192)
            addTo(LINCHECK_MSG_WARNING,
                  "Warning: tmpfs at /dev/shm is configured quite small with %d MB!\n Minimum value is %d MB.\n"
                  " Recommended size is 75 %% of RAM + swap.\n\n",
                  static_cast<int>(tmpfs), 8192);
        long long phys = static_cast<long long>(si.totalram) * si.mem_unit / (1LL << 20);
        addTo(LINCHECK_MSG_VALUES, "LinPhysMemMB = %d MB\nLinSwapMB = %d MB\nLinTmpfsMB = %d MB\n", static_cast<int>(phys),
              static_cast<int>(swap), static_cast<int>(tmpfs));
        g_physMB = static_cast<int>(phys);
        g_swapMB = static_cast<int>(swap);
        g_tmpfsMB = static_cast<int>(tmpfs);
        g_memKnown = true;
    }
    if (swapMB != nullptr) *swapMB = g_swapMB;
    if (tmpfsMB != nullptr) *tmpfsMB = g_tmpfsMB;
    return g_physMB;
}

// Writes the default of one parameter as decimal text and returns 1. It returns 0 with out
// untouched when the memory size or the name is unknown or a needed pointer is null. The largest
// values have 10 digits, so out needs at least 11 bytes.
int LinCheckMemoryDefaults(const char* defText, const char* valueText, const char* name, char* out) {
    if (name == nullptr || out == nullptr) return 0;
    int tmpfs = 0;
    const long phys = LinGetMemoryInfo(nullptr, &tmpfs);
    if (phys <= 0) return 0;
    long percent = 100;
    if (!g_calcKnown) {
        long s = phys;
        // The value text counts only if it differs from the default text. If they are equal or one
        // is missing, the physical memory itself is the base.
        if (defText != nullptr && valueText != nullptr && strcmp(defText, valueText) != 0) {
            const char* pc = strrchr(valueText, '%');
            if (pc != nullptr) {
                // The number right before the last '%'.
                const char* b = pc;
                while (b > valueText && b[-1] >= '0' && b[-1] <= '9') b--;
                // With 16000 MB of memory, a text ending in 50% gives 8000 MB. When no digit
                // stands before the sign, strtol yields 0 and the lower bound makes it 5 percent.
                percent = strtol(b, nullptr, 10);
                if (percent < 5) percent = 5;
                if (percent > 200) percent = 200;
                s = phys * percent / 100;
            } else {
                // A text without a percent sign is an amount in MB: 8000 with 16000 MB of memory
                // corresponds to 50 percent.
                s = strtol(valueText, nullptr, 10);
                // The share of the physical memory, without overflow: from
                // twice the memory on it is clamped to 200 anyway.
                if (s <= 0)
                    percent = 0;
                else if (s / phys >= 2)
                    percent = 200;
                else
                    percent = s * 100 / phys;
                if (percent < 5) percent = 5;
                if (percent > 200) percent = 200;
            }
        }
        if (s < 128) s = 128;
        if (s > 2 * phys) s = 2 * phys;
        g_calcMB = s;
        g_calcKnown = true;
        addTo(LINCHECK_MSG_VALUES, "calculatedMB = %ld MB\n", s);
    }
    const long s = g_calcMB;
    // A base of 2048 MB gives (51200 - 3200) / 128 = 375, hence 37500 for rdisp/ROLL_SHM, while
    // rdisp/PG_SHM comes to 16000 and is raised to 32768.
    const unsigned long d = static_cast<unsigned long>(25 * s - 3200) / 128;
    const unsigned long d5 = d > 5 ? d : 5;
    unsigned long long v = 0;
    if (strcmp(name, "em/max_size_MB") == 0) {
        long m = percent * tmpfs / 100;
        // On a tmpfs of 20000 MB the result cannot pass 19990. The floor of 128 is applied last
        // and so wins on a very small tmpfs.
        if (tmpfs - 10 < m) m = tmpfs - 10;
        if (m < 128) m = 128;
        g_maxEmMB = m;
        v = static_cast<unsigned long long>(m);
    } else if (strcmp(name, "em/initial_size_MB") == 0) {
        long m = g_maxEmMB - 10;
        if (s - 10 < m) m = s - 10;
        // Goes to the next multiple of 8 above m, so 800 becomes 808. This adds at most 8, and the
        // 10 subtracted before keep the result below the maximum size, unless the floor of 128
        // applies.
        m = (m / 8 + 1) * 8;
        if (m < 128) m = 128;
        v = static_cast<unsigned long long>(m);
    } else if (strcmp(name, "rdisp/ROLL_SHM") == 0) {
        v = 100ULL * d5;
        if (v < 32768) v = 32768;
        if (v > 131075) v = 131072;
    } else if (strcmp(name, "rdisp/PG_SHM") == 0) {
        v = 40ULL * d5 + 1000;
        if (v <= 32766) v = 32768;
        if (v > 65536) v = 65536;
    } else if (strcmp(name, "rdisp/PG_MAXFS") == 0 || strcmp(name, "rdisp/ROLL_MAXFS") == 0) {
        v = 131072;
    } else if (strcmp(name, "ztta/roll_first") == 0) {
        v = 1;
    } else if (strcmp(name, "ztta/roll_area") == 0) {
        v = 6500000;
    } else if (strcmp(name, "ztta/roll_extension") == 0) {
        v = 4000000000ULL;
    } else if (strcmp(name, "em/blocksize_KB") == 0) {
        if (g_maxEmMB <= 65536) {
            v = 1024;
        } else {
            // Doubles the block size until the pool has at most 65536 blocks' worth of MB: for
            // 200000 MB, 200000 / 2 is too many, 200000 / 4 = 50000 fits, so l is 2 and the value
            // 4096.
            unsigned long long l = 1;
            while (static_cast<unsigned long long>(g_maxEmMB) / (2 * l) > 65536) l *= 2;
            v = 2048 * l;
        }
    } else {
        addTo(LINCHECK_MSG_VALUES, "unknown parameter: %s *\n", name);
        return 0;
    }
    sprintf(out, "%llu", v);
    addTo(LINCHECK_MSG_VALUES, "%s = %s\n", name, out);
    return 1;
}

}  // extern "C"
