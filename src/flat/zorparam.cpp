// Profile parameter store: building the sorted record array from the
// built-in defaults, the pair list, the profiles and the command line, the
// expansion of references, and the queries.
#include "zorparam.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lincheck.h"
#include "rstrio.h"
#include "zorparamint.h"

namespace {

// ---------------------------------------------------------------- state

ZorParamRec* g_recs = nullptr;   // working array, sorted by name
int g_count = 0;
// A record of the working array was handed out (zorparamGetRec,
// zorparamGetRecByIndex): the array is then never freed, only retired.
bool g_recsHandedOut = false;
// Which records of the working array were handed out, one bit a record
// (null when none, or when the bits could not be kept: then every record
// counts as handed out).
unsigned char* g_heldBits = nullptr;
int g_heldBitCount = 0;
int g_capacity = 0;
bool g_built = false;
bool g_building = false;

bool g_argvCalled = false;
bool g_envRead = false;
bool g_quiet = false;
char g_prefix[256] = "";   // program name and ": " for every message

// Command-line pairs and the arguments that were not taken.
ZorParamPair g_cmdPairs[ZORPARAM_MAX_CMDLINE_PAIRS];
char* g_cmdValues[ZORPARAM_MAX_CMDLINE_PAIRS];
int g_cmdCount = 0;
int g_argc = 0;
char** g_argv = nullptr;

// Program's pair list.
ZorParamPair* g_pairs = nullptr;
int g_pairCount = 0;
bool g_pairsOnlyNew = false;

// System number and name.
char g_sysnr[3] = "00";
bool g_sysnrFixed = false;   // by the command line
bool g_sysnrFromProfile = false;

// Profile to read instead of the command line's (merged start profile).
std::string g_profileOverride;

// Hooks.
ZorParamLookupHook g_lookupHook = nullptr;
ZorParamCountHook g_countHook = nullptr;
ZorParamIndexHook g_indexHook = nullptr;
ZorParamRec* g_iterArray = nullptr;

// Iteration.
int g_iterPos = 0;
char g_iterPrefix[4096] = "";

// String pool: 8 KiB blocks that are never freed.
struct PoolBlock {
    PoolBlock* next;
    size_t used;
    char data[ZORPARAM_POOL_BLOCK];
};
PoolBlock* g_pool = nullptr;
PoolBlock g_staticBlock;   // used when a block cannot be allocated
bool g_staticInUse = false;
long g_mallocs = 0;

// Run-time default buffers.
char b_sysname[200] = "";
char b_localhost[256] = "";
char b_localhostfull[256] = "";
char b_argc[16] = "0";
char b_argv[4089] = "";
char b_profileInEffect[1024] = "";
char b_profileDefault[1024] = "";
char b_nDefault[16] = "00000";
char b_nPfFile[16] = "00000";
char b_calls[24] = "00000";
char b_lastName[499] = "";
char b_mallocs[32] = "0";
char b_physMem[32] = "256";
char b_cpuCount[24] = "1";
char b_emMax[32] = "4096";
char b_emInitial[32] = "4096";
char b_rollShm[32] = "32768";
char b_rollMaxfs[32] = "131072";
char b_pgShm[32] = "32768";
char b_pgMaxfs[32] = "131072";
char b_rollFirst[32] = "1";
char b_rollArea[32] = "6500000";
char b_rollExtension[32] = "2000000000";
char b_emBlocksize[32] = "4096";   // not a table default, handed to the check only

// The properties file of the executable directory; an instance whose name
// begins with 'J' or 'j' (a Java instance) reads a file of its own there.
const char kPropertiesRow[] = "j2ee/instance_properties";
const char kPropertiesDefault[] = "$(DIR_EXECUTABLE)$(DIR_SEP)instance.properties";
const char kPropertiesJava[] = "$(DIR_EXECUTABLE)$(DIR_SEP)instance_java.properties";
char b_properties[sizeof kPropertiesJava] = "$(DIR_EXECUTABLE)$(DIR_SEP)instance.properties";

struct RuntimeRow {
    const char* name;
    char* buf;
};
const RuntimeRow kRuntimeRows[] = {
    {"ZORSYSTEMNAME", b_sysname},
    {"ZORLOCALHOST", b_localhost},
    {"ZORLOCALHOSTFULL", b_localhostfull},
    {"ZORARGC", b_argc},
    {"ZORARGV", b_argv},
    {"ZORPROFILE_IN_EFFECT", b_profileInEffect},
    {"__ZORPROFILE_DEFAULT", b_profileDefault},
    {"__ZORPROFILE_n_DEFAULT", b_nDefault},
    {"__ZORPROFILE_n_PF_FILE", b_nPfFile},
    {"__ZORPROFILE_CALLS", b_calls},
    {"__ZORPROFILE_CALL_LAST_NAME", b_lastName},
    {"__ZORPROFILE_MALLOCS", b_mallocs},
    {"j2ee/phys_memsize", b_physMem},
    {"j2ee/cpu_count", b_cpuCount},
    {"em/max_size_MB", b_emMax},
    {"em/initial_size_MB", b_emInitial},
    {"rdisp/ROLL_SHM", b_rollShm},
    {"rdisp/ROLL_MAXFS", b_rollMaxfs},
    {"rdisp/PG_SHM", b_pgShm},
    {"rdisp/PG_MAXFS", b_pgMaxfs},
    {"ztta/roll_first", b_rollFirst},
    {"ztta/roll_area", b_rollArea},
    {"ztta/roll_extension", b_rollExtension},
    {kPropertiesRow, b_properties},
};

// Replacement defaults, applied unless ZORPARAM700 is set.
const ZorParamDefault kReplacements[] = {
    {"DIR_EXECUTABLE", "$(DIR_EXE_ROOT)$(DIR_SEP)$(EXETYPE)"},
    {"DIR_GEN", "$(DIR_GEN_ROOT)$(DIR_SEP)dbg"},
};
bool g_replace = true;
bool g_runtimeRowsSet = false;

long long g_queryCount = 0;
char g_notInTable[] = ZORPARAM_NOT_IN_TABLE;

bool g_pathsSorted = false;

// ---------------------------------------------------------------- helpers

__attribute__((format(printf, 1, 2))) void msg(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

void countMalloc(size_t n) {
    g_mallocs += static_cast<long>(n);
    snprintf(b_mallocs, sizeof b_mallocs, "%ld", g_mallocs);
}

char* poolSave(const char* text, size_t len) {
    if (len + 1 > ZORPARAM_POOL_BLOCK) {
        msg("%szorparam(10): line or value too long\n", g_prefix);
        return nullptr;
    }
    if (g_pool == nullptr || g_pool->used + len + 1 > ZORPARAM_POOL_BLOCK) {
        PoolBlock* b = static_cast<PoolBlock*>(malloc(sizeof(PoolBlock)));
        if (b == nullptr) {
            perror("zorparam(11): malloc");
            if (g_staticInUse) return nullptr;
            b = &g_staticBlock;
            g_staticInUse = true;
        } else {
            countMalloc(sizeof(PoolBlock));
        }
        b->next = g_pool;
        b->used = 0;
        g_pool = b;
    }
    char* p = g_pool->data + g_pool->used;
    memcpy(p, text, len);
    p[len] = '\0';
    g_pool->used += len + 1;
    return p;
}

int cmpRec(const void* a, const void* b) {
    return strcmp(static_cast<const ZorParamRec*>(a)->name, static_cast<const ZorParamRec*>(b)->name);
}
int cmpKey(const void* key, const void* rec) {
    return strcmp(static_cast<const char*>(key), static_cast<const ZorParamRec*>(rec)->name);
}
int cmpPath(const void* a, const void* b) {
    return strcmp(static_cast<const ZorParamPath*>(a)->param, static_cast<const ZorParamPath*>(b)->param);
}

ZorParamRec* findRec(const char* name) {
    if (name == nullptr) return nullptr;
    if (g_lookupHook != nullptr) return g_lookupHook(name, g_recs);
    if (g_recs == nullptr || g_count == 0) return nullptr;
    return static_cast<ZorParamRec*>(bsearch(name, g_recs, static_cast<size_t>(g_count), sizeof(ZorParamRec), cmpKey));
}

int recCount() { return g_countHook != nullptr ? g_countHook() : g_count; }

ZorParamRec* recAt(int i) {
    if (g_indexHook != nullptr) return g_indexHook(i);
    ZorParamRec* base = g_iterArray != nullptr ? g_iterArray : g_recs;
    if (base == nullptr || i < 0 || i >= recCount()) return nullptr;
    return &base[i];
}

// Arrays whose records were handed out: kept readable for the life of the
// process, reachable from here, newest first. held marks the records that
// were handed out (null: every record counts as handed out).
struct RetiredRecs {
    RetiredRecs* next;
    ZorParamRec* recs;
    int count;
    int capacity;
    unsigned char* held;
    int heldBitCount;
};
RetiredRecs* g_retired = nullptr;
int g_retiredCount = 0;

bool bitSet(const unsigned char* bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// Notes that the record r was handed out.
void markHeld(const ZorParamRec* r) {
    if (r == nullptr) return;
    if (g_recs == nullptr || r < g_recs || r >= g_recs + g_count) return;   // a hook's own record
    const int i = static_cast<int>(r - g_recs);
    if (g_recsHandedOut && g_heldBits == nullptr) return;   // all count already
    if (g_heldBits == nullptr || i >= g_heldBitCount) {
        const int bits = g_capacity > g_count ? g_capacity : g_count;
        unsigned char* grown = static_cast<unsigned char*>(calloc(static_cast<size_t>(bits + 7) / 8, 1));
        if (grown == nullptr) {
            // Without the bits every record of the array counts as held.
            free(g_heldBits);
            g_heldBits = nullptr;
            g_heldBitCount = 0;
            g_recsHandedOut = true;
            return;
        }
        if (g_heldBits != nullptr) memcpy(grown, g_heldBits, static_cast<size_t>(g_heldBitCount + 7) / 8);
        free(g_heldBits);
        g_heldBits = grown;
        g_heldBitCount = bits;
    }
    g_heldBits[i >> 3] = static_cast<unsigned char>(g_heldBits[i >> 3] | (1u << (i & 7)));
    g_recsHandedOut = true;
}

void forgetHeld() {
    free(g_heldBits);
    g_heldBits = nullptr;
    g_heldBitCount = 0;
    g_recsHandedOut = false;
}

// Lets go of an array the store no longer uses: freed, unless one of its
// records was handed out. Takes the held bits of the working array with it
// when recs is the working array.
void dropRecs(ZorParamRec* recs, bool handedOut, int count) {
    if (recs == nullptr) return;
    const bool working = recs == g_recs;
    unsigned char* held = working ? g_heldBits : nullptr;
    const int heldBitCount = working ? g_heldBitCount : 0;
    const int capacity = working ? g_capacity : count;
    if (working) {
        g_heldBits = nullptr;
        g_heldBitCount = 0;
    }
    if (!handedOut) {
        free(held);
        free(recs);
        return;
    }
    RetiredRecs* node = static_cast<RetiredRecs*>(malloc(sizeof(RetiredRecs)));
    if (node == nullptr) {   // still never freed
        free(held);
        return;
    }
    node->next = g_retired;
    node->recs = recs;
    node->count = count;
    node->capacity = capacity;
    node->held = held;
    node->heldBitCount = heldBitCount;
    g_retired = node;
    g_retiredCount++;
}

// True when the new working array can be written over the retired one:
// it fits, and every record handed out of the retired array finds its own
// name at its place (with no bits, every record counts).
bool canReuse(const RetiredRecs* r) {
    if (r->capacity < g_count) return false;
    if (r->held == nullptr && r->count != g_count) return false;
    for (int i = 0; i < r->count; i++) {
        if (r->held != nullptr && (i >= r->heldBitCount || !bitSet(r->held, i))) continue;
        if (i >= g_count || strcmp(r->recs[i].name, g_recs[i].name) != 0) return false;
    }
    return true;
}

// After a build: a retired array whose handed-out records hold the same
// names at the same places as the new array takes the new records and
// becomes the working array again. A record a caller holds keeps its name
// and shows the current value, and a store that is built again and again
// keeps no more arrays than there are different places of held records,
// whatever the order of the profiles.
void reuseRetiredRecs() {
    if (g_recs == nullptr) return;
    RetiredRecs** link = &g_retired;
    while (*link != nullptr && !canReuse(*link)) link = &(*link)->next;
    RetiredRecs* found = *link;
    if (found == nullptr) return;
    memcpy(found->recs, g_recs, static_cast<size_t>(g_count) * sizeof(ZorParamRec));
    free(g_recs);
    free(g_heldBits);
    g_recs = found->recs;
    g_capacity = found->capacity;
    g_heldBits = found->held;
    g_heldBitCount = found->heldBitCount;
    g_recsHandedOut = true;
    *link = found->next;
    g_retiredCount--;
    free(found);
}

// Frees every retired array (only for a caller that holds no record).
void releaseRetiredRecs() {
    while (g_retired != nullptr) {
        RetiredRecs* next = g_retired->next;
        free(g_retired->recs);
        free(g_retired->held);
        free(g_retired);
        g_retired = next;
    }
    g_retiredCount = 0;
}

// The store's working array is let go of: queries answer NULL until it is
// built again.
void emptyStore() {
    dropRecs(g_recs, g_recsHandedOut, g_count);
    g_recs = nullptr;
    forgetHeld();
    g_count = g_capacity = 0;
}

void fillRec(ZorParamRec* r, const char* name, char* def) {
    r->name = const_cast<char*>(name);
    r->lev11 = r->lev12 = r->lev13 = r->lev21 = r->lev23 = r->lev24 = def;
    r->lev31 = r->lev32 = r->lev33 = r->lev34 = r->value = def;
    r->expanded24 = r->expanded34 = 0;
}

// Adds a record for a name not in the table; keeps the array sorted.
ZorParamRec* addRec(const char* name) {
    if (g_count >= g_capacity) {
        size_t n = static_cast<size_t>(g_capacity + 30);
        ZorParamRec* grown;
        if (g_recsHandedOut) {
            // Records of the array are in use: it moves by copy and stays.
            grown = static_cast<ZorParamRec*>(malloc(n * sizeof(ZorParamRec)));
            if (grown != nullptr) {
                memcpy(grown, g_recs, static_cast<size_t>(g_count) * sizeof(ZorParamRec));
                dropRecs(g_recs, true, g_count);
                forgetHeld();
            }
        } else {
            grown = static_cast<ZorParamRec*>(realloc(g_recs, n * sizeof(ZorParamRec)));
        }
        if (grown == nullptr) {
            perror("zorparam(5): realloc");
            emptyStore();
            return nullptr;
        }
        countMalloc(30 * sizeof(ZorParamRec));
        g_recs = grown;
        g_capacity = static_cast<int>(n);
    }
    char* saved = poolSave(name, strlen(name));
    if (saved == nullptr) return nullptr;
    fillRec(&g_recs[g_count], saved, g_notInTable);
    g_count++;
    qsort(g_recs, static_cast<size_t>(g_count), sizeof(ZorParamRec), cmpRec);
    return findRec(saved);
}

bool twoDigits(const char* s) {
    return s != nullptr && isdigit(static_cast<unsigned char>(s[0])) && isdigit(static_cast<unsigned char>(s[1])) &&
           s[2] == '\0';
}

void copyBounded(char* dst, size_t size, const char* src) {
    snprintf(dst, size, "%s", src != nullptr ? src : "");
}

void setSysName(const char* name) {
    if (b_sysname[0] == '\0' && name != nullptr) copyBounded(b_sysname, sizeof b_sysname, name);
}

void readEnvFlags() {
    if (g_envRead) return;
    g_envRead = true;
    g_replace = getenv("ZORPARAM700") == nullptr;
}

// Host name, processor count and physical memory for the run-time rows.
void readMachine() {
    char host[256];
    if (gethostname(host, sizeof host) != 0) {
        perror("zorparam: gethostname() failed");
        b_localhost[0] = b_localhostfull[0] = '\0';
    } else {
        host[sizeof host - 1] = '\0';
        copyBounded(b_localhostfull, sizeof b_localhostfull, host);
        copyBounded(b_localhost, sizeof b_localhost, host);
        char* dot = strchr(b_localhost, '.');
        if (dot != nullptr) *dot = '\0';
    }
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (f != nullptr) {
        char line[512];
        long last = -1;
        while (fgets(line, sizeof line, f) != nullptr) {
            if (strncmp(line, "processor", 9) == 0) {
                const char* c = strchr(line, ':');
                if (c != nullptr) last = strtol(c + 1, nullptr, 10);
            }
        }
        fclose(f);
        if (last >= 0) snprintf(b_cpuCount, sizeof b_cpuCount, "%ld", last + 1);
    }
    struct sysinfo si;
    if (sysinfo(&si) == 0)
        snprintf(b_physMem, sizeof b_physMem, "%lld",
                 static_cast<long long>((static_cast<unsigned long long>(si.totalram) * si.mem_unit) >> 20));
}

// ---------------------------------------------------------------- levels

// Pushes text from a level to the levels below it that still share the
// replaced pointer; a level set on its own keeps its text.
char** levelField(ZorParamRec* r, int level) {
    switch (level) {
        case 11: return &r->lev11;
        case 12: return &r->lev12;
        case 13: return &r->lev13;
        case 21: return &r->lev21;
        case 23: return &r->lev23;
        case 24: return &r->lev24;
        case 31: return &r->lev31;
        case 32: return &r->lev32;
        case 33: return &r->lev33;
        case 34: return &r->lev34;
        case 99: return &r->value;
        default: return nullptr;
    }
}

void pushDown(ZorParamRec* r, int level, char* text) {
    char** field = levelField(r, level);
    char* old = *field;
    *field = text;
    // A level that takes a new raw text is no longer final.
    if (level == 23 || level == 24) r->expanded24 = 0;
    if (level == 33 || level == 34) r->expanded34 = 0;
    static const int kLinks[][3] = {
        {11, 21, 13}, {12, 21, 0}, {21, 31, 23}, {23, 24, 0}, {31, 32, 0}, {32, 33, 0}, {33, 34, 0}, {34, 99, 0},
    };
    for (const auto& link : kLinks) {
        if (link[0] != level) continue;
        for (int k = 1; k < 3; k++) {
            if (link[k] == 0) continue;
            char** child = levelField(r, link[k]);
            if (*child == old) pushDown(r, link[k], text);
        }
    }
}

// ---------------------------------------------------------------- expansion

enum Pair { kPair13 = 13, kPair24 = 24, kPair34 = 34 };

char* expandedOf(ZorParamRec* r, Pair pair) {
    return pair == kPair34 ? r->lev34 : pair == kPair24 ? r->lev24 : r->lev13;
}

bool isFinal(ZorParamRec* r, Pair pair) {
    // Level 13 borrows the level-24 flag while it is expanded; the flag is
    // cleared again before level 24 is treated.
    return pair == kPair34 ? r->expanded34 != 0 : r->expanded24 != 0;
}
void setFinal(ZorParamRec* r, Pair pair) {
    if (pair == kPair34)
        r->expanded34 = 1;
    else
        r->expanded24 = 1;
}

void setExpanded(ZorParamRec* r, Pair pair, const std::string& text) {
    char* cur = expandedOf(r, pair);
    if (cur != nullptr && text == cur) return;
    char* saved = poolSave(text.data(), text.size());
    if (saved == nullptr) return;   // too long: the value stays as it was
    pushDown(r, pair, saved);
}

bool g_sysnrPass23Done = false;

// Records whose expansion is running (a reference to one of them is a
// cycle), and records whose value failed to expand in the current pass (a
// value that refers to one of them fails as well). Cleared per pass.
std::vector<ZorParamRec*> g_inProgress;
std::vector<ZorParamRec*> g_failed;

bool inList(const std::vector<ZorParamRec*>& list, ZorParamRec* r) {
    return std::find(list.begin(), list.end(), r) != list.end();
}

void startPass() {
    g_inProgress.clear();
    g_failed.clear();
}

bool expandRec(ZorParamRec* r, Pair pair, int depth);

// "$$" in the first level of the pair becomes the system number.
void replaceSysnr(ZorParamRec* r, Pair pair) {
    int first = pair == kPair34 ? 33 : pair == kPair24 ? 23 : 13;
    char** field = levelField(r, first);
    if (*field == nullptr || strstr(*field, "$$") == nullptr) return;
    std::string s = *field;
    for (size_t pos = s.find("$$"); pos != std::string::npos; pos = s.find("$$", pos + 2)) s.replace(pos, 2, g_sysnr);
    char* saved = poolSave(s.data(), s.size());
    if (saved != nullptr) pushDown(r, first, saved);
}

// The closing parenthesis of the reference opened at `at`; npos after
// reporting a missing one.
size_t refEnd(const ZorParamRec* r, const std::string& v, size_t at) {
    size_t close = v.find(')', at + 2);
    if (close == std::string::npos) msg("%szorparam(15): %s: '%c' missing.\n", g_prefix, r->name, ')');
    return close;
}

// Puts `with` in place of the reference from `at` to `close`; false after
// reporting a value that would not fit a pool block.
bool replaceRef(std::string& v, size_t at, size_t close, const char* with) {
    if (v.size() - (close + 1 - at) + strlen(with) >= ZORPARAM_POOL_BLOCK) {
        msg("%szorparam(10): line or value too long\n", g_prefix);
        return false;
    }
    v.replace(at, close + 1 - at, with);
    return true;
}

// Expands a record a value depends on; false when that fails (a cycle
// back to a record being expanded, too deep, or a value that failed).
bool expandTarget(ZorParamRec* r, ZorParamRec* target, Pair pair, const std::string& v, int depth,
                  const char* number) {
    if (inList(g_inProgress, target) || depth > ZORPARAM_MAX_DEPTH) {
        msg("%szorparam(%s): %s = %s recursive.\n", g_prefix, number, r->name, v.c_str());
        return false;
    }
    if (!isFinal(target, pair) && !expandRec(target, pair, depth)) return false;
    return !inList(g_failed, target);
}

// Parameter references, scanned from the end of the value; each replaced
// reference makes the whole value scanned again. false when the value
// cannot be expanded.
bool expandParamRefs(ZorParamRec* r, Pair pair, std::string& v, int& depth) {
    size_t from = v.size();
    while (from > 0) {
        size_t at = v.rfind("$(", from - 1);
        if (at == std::string::npos) return true;
        size_t close = refEnd(r, v, at);
        if (close == std::string::npos) return true;
        std::string ref = v.substr(at + 2, close - at - 2);
        if (ref == r->name) {
            msg("%szorparam(13): %s = %s recursive.\n", g_prefix, r->name, v.c_str());
            from = at;
            continue;
        }
        ZorParamRec* target = findRec(ref.c_str());
        if (target == nullptr) {
            msg("%szorparam(14): %s (ref.by %s) missing.\n", g_prefix, ref.c_str(), r->name);
            from = at;
            continue;
        }
        if (!expandTarget(r, target, pair, v, ++depth, "12")) return false;
        const char* with = expandedOf(target, pair);
        if (with == nullptr) with = "";
        if (!replaceRef(v, at, close, with)) return false;
        from = v.size();   // scan the whole value again
    }
    return true;
}

// Environment references, scanned from the start; the inserted text is not
// scanned again.
bool expandEnvRefs(ZorParamRec* r, std::string& v, int& depth) {
    size_t from = 0;
    for (;;) {
        size_t at = v.find("%(", from);
        if (at == std::string::npos) return true;
        size_t close = refEnd(r, v, at);
        if (close == std::string::npos) return true;
        std::string ref = v.substr(at + 2, close - at - 2);
        if (ref == r->name) {
            msg("%szorparam(13): %s = %s recursive.\n", g_prefix, r->name, v.c_str());
            from = close + 1;
            continue;
        }
        if (++depth > ZORPARAM_MAX_DEPTH) {
            msg("%szorparam(12): %s = %s recursive.\n", g_prefix, r->name, v.c_str());
            return false;
        }
        const char* env = getenv(ref.c_str());
        if (env == nullptr) env = "";
        if (!replaceRef(v, at, close, env)) return false;
        from = at + strlen(env);
    }
}

const ZorParamPath* pathRow(const char* name) {
    if (!g_pathsSorted) {
        qsort(zorparamPaths, static_cast<size_t>(zorparamPathCount), sizeof(ZorParamPath), cmpPath);
        g_pathsSorted = true;
    }
    ZorParamPath key = {name, nullptr, nullptr};
    return static_cast<const ZorParamPath*>(
        bsearch(&key, zorparamPaths, static_cast<size_t>(zorparamPathCount), sizeof(ZorParamPath), cmpPath));
}

const char* platformWord() {
    ZorParamRec* r = findRec("GetDsCtrl");
    const char* w = r != nullptr ? r->value : nullptr;
    return (w == nullptr || *w == '\0') ? "ZORonUNIX" : w;
}

int separatorOf(const char* platform) {
    if (strcmp(platform, "ZORonUNIX") == 0 || strcmp(platform, "ZORonOS400") == 0) return '/';
    if (strcmp(platform, "ZORonNT") == 0 || strcmp(platform, "ZORonOS2x") == 0) return '\\';
    return 0;
}

// "(Default)": the value becomes first part, separator, second part. false
// when a part cannot be expanded (the value then stays as it was).
bool expandDefaultPath(ZorParamRec* r, Pair pair, std::string& v, int depth) {
    if (v.find(ZORPARAM_DEFAULT_MARK) == std::string::npos) return true;
    const ZorParamPath* row = pathRow(r->name);
    if (row == nullptr) return true;
    std::string parts[2];
    const char* names[2] = {row->part1, row->part2};
    for (int i = 0; i < 2; i++) {
        ZorParamRec* p = findRec(names[i]);
        if (p == nullptr) {
            msg("%szorparam(14): %s (ref.by %s) missing.\n", g_prefix, names[i], r->name);
            return true;
        }
        if (p == r || inList(g_inProgress, p)) {
            msg("%szorparam(12): %s = %s recursive.\n", g_prefix, r->name, v.c_str());
            return false;
        }
        if (!expandTarget(r, p, pair, v, depth + 1, "?")) return false;
        const char* t = expandedOf(p, pair);
        parts[i].assign(t != nullptr ? t : "", 0, 800);
    }
    int sep = separatorOf(platformWord());
    if (sep == 0) {
        // The value stays unexpanded: an error text is no path.
        msg("%s%s\n", g_prefix, "zorparam: target not implemented in Function GetDsSpec");
        return true;
    }
    v = parts[0] + static_cast<char>(sep) + parts[1];
    if (r->lev13 != nullptr && strcmp(r->lev13, ZORPARAM_DEFAULT_MARK) == 0) {
        std::string d = std::string("$(") + row->part1 + ")/$(" + row->part2 + ")";
        char* saved = poolSave(d.data(), d.size());
        if (saved != nullptr) r->lev13 = saved;
    }
    return true;
}

// Expands one level pair of a record from its first level (so that a text
// changed after an earlier expansion is expanded anew). A value that cannot
// be expanded stays as its first level holds it; false then.
bool expandRec(ZorParamRec* r, Pair pair, int depth) {
    if (depth > ZORPARAM_MAX_DEPTH) {
        msg("%szorparam(12): %s = %s recursive.\n", g_prefix, r->name, expandedOf(r, pair));
        setFinal(r, pair);
        g_failed.push_back(r);
        return false;
    }
    if (pair == kPair24 && !g_sysnrPass23Done) {
        // ZORSYSTEM keeps its own "$$" in level 21.
        g_sysnrPass23Done = true;
        ZorParamRec* sys = findRec("ZORSYSTEM");
        if (sys != nullptr && sys->lev23 == sys->lev21 && sys->lev21 != nullptr) {
            char* copy = poolSave(sys->lev21, strlen(sys->lev21));
            if (copy != nullptr) pushDown(sys, 23, copy);
        }
    }
    replaceSysnr(r, pair);
    char* raw = pair == kPair34 ? r->lev33 : pair == kPair24 ? r->lev23 : r->lev13;
    if (raw == nullptr) {
        setFinal(r, pair);
        return true;
    }
    g_inProgress.push_back(r);
    std::string v = raw;
    int d = depth;
    bool ok = expandParamRefs(r, pair, v, d) && expandEnvRefs(r, v, d) &&
              (pair == kPair13 || expandDefaultPath(r, pair, v, d));
    g_inProgress.pop_back();
    if (ok) {
        setExpanded(r, pair, v);
    } else {
        g_failed.push_back(r);
        char* cur = expandedOf(r, pair);
        if (pair != kPair13 && cur != raw) pushDown(r, pair, raw);
    }
    setFinal(r, pair);
    return ok;
}

void expandAll(Pair pair) {
    startPass();
    for (int i = 0; i < g_count; i++)
        if (!isFinal(&g_recs[i], pair)) expandRec(&g_recs[i], pair, 0);
}

// A text that still holds a reference or a computed-path mark.
bool unexpanded(const char* text) {
    return text == nullptr || strstr(text, "$(") != nullptr || strstr(text, "%(") != nullptr ||
           strstr(text, ZORPARAM_DEFAULT_MARK) != nullptr;
}

// ---------------------------------------------------------------- profiles

// Characters of a profile through the system's multibyte conversion (the
// process's LC_CTYPE): each call yields the bytes of one valid character,
// or one byte the conversion rejects, or the end of the file. After a
// rejected byte the bytes read behind it are read again, so one bad lead
// byte costs one character.
class MbReader {
public:
    explicit MbReader(FILE* f) : f_(f) {}
    enum Kind { kChar, kIllegal, kEnd };
    // kChar: the character's bytes are appended to out.
    Kind next(std::string& out) {
        unsigned char seq[MB_LEN_MAX];
        int n = 0;
        mbstate_t st;
        memset(&st, 0, sizeof st);
        for (;;) {
            int c = get();
            if (c == EOF) {
                if (n == 0) return kEnd;
                unget(seq + 1, n - 1);   // cut by the end: the lead byte is bad
                return kIllegal;
            }
            seq[n++] = static_cast<unsigned char>(c);
            wchar_t wc;
            size_t r = mbrtowc(&wc, reinterpret_cast<const char*>(seq + n - 1), 1, &st);
            if (r == static_cast<size_t>(-2) && n < MB_LEN_MAX) continue;
            if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
                unget(seq + 1, n - 1);
                return kIllegal;
            }
            out.append(reinterpret_cast<const char*>(seq), static_cast<size_t>(n));
            return kChar;
        }
    }

private:
    int get() {
        if (!back_.empty()) {
            int c = back_.front();
            back_.erase(back_.begin());
            return c;
        }
        return getc(f_);
    }
    void unget(const unsigned char* bytes, int n) { back_.insert(back_.begin(), bytes, bytes + n); }

    FILE* f_;
    std::vector<unsigned char> back_;   // bytes to read again, at most MB_LEN_MAX - 1
};

// Instance profile: read character by character through the multibyte
// conversion; a byte it rejects becomes '#' and is reported with its line.
// Known names set level 31, new names add records. Returns the number of
// parameters read, -1 when the file cannot be opened.
int readInstanceProfile(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return -1;
    // Closed however the reading ends (its texts are standard strings).
    std::unique_ptr<FILE, int (*)(FILE*)> file(f, fclose);
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A directory opens but holds no lines: reported like a file that
        // cannot be opened.
        file.reset();
        errno = EISDIR;
        return -1;
    }
    MbReader in(f);
    int line = 0, params = 0, illegal = 0;
    bool eof = false, canceled = false;
    while (!eof) {
        line++;
        std::string text;
        bool tooLong = false;
        bool illegalInLine = false;
        size_t illegalAt = std::string::npos;
        // What the line is, known from its first characters after the
        // blanks: a comment ('#', "GR", or a rejected byte in front) holds
        // no parameter, so its rejected bytes are neither reported nor
        // counted towards the cancel.
        enum { kLead, kAfterG, kParam, kComment } head = kLead;
        for (;;) {
            std::string ch;
            MbReader::Kind k = in.next(ch);
            if (k == MbReader::kEnd) {
                eof = true;
                break;
            }
            if (k == MbReader::kIllegal) {
                if (head != kComment) {
                    if (++illegal > 100) {
                        msg("%szorparam(18): %s: reading canceld after %d illegal bytes\n", g_prefix, path, illegal);
                        eof = canceled = true;
                        break;
                    }
                    if (!illegalInLine) illegalAt = text.size();
                    illegalInLine = true;
                }
                // In front it makes the line a comment; after a 'G' the
                // line is no "GR" line.
                head = head == kLead ? kComment : head == kAfterG ? kParam : head;
                ch = "#";
            } else if (head == kLead) {
                if (ch == "#")
                    head = kComment;
                else if (ch == "G")
                    head = kAfterG;
                else if (ch != " " && ch != "\t" && ch != "\r" && ch != "\n")
                    head = kParam;
            } else if (head == kAfterG && ch != "\n") {
                head = ch == "R" ? kComment : kParam;
            }
            if (ch == "\n") break;
            if (tooLong || text.size() + ch.size() + 1 > ZORPARAM_POOL_BLOCK) {
                tooLong = true;   // keep reading to the end of the line
                continue;
            }
            text += ch;
        }
        if (canceled) break;   // the line under way is not taken
        if (eof && text.empty() && !tooLong) break;
        if (tooLong) {
            msg("%szorparam(7): %s: line %d is too long\n", g_prefix, path, line);
            continue;
        }
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) i++;
        if (i == text.size()) continue;
        if (illegalInLine) {
            size_t eq0 = text.find('=');
            if (illegalAt <= i)
                msg("%szorparam(18): %s: line %d starts with illegal byte sequence\n", g_prefix, path, line);
            else if (eq0 == std::string::npos || illegalAt < eq0)
                msg("%szorparam(17): %s: line %d illegal byte sequence in name\n", g_prefix, path, line);
            else
                msg("%szorparam(16): %s: line %d illegal byte sequence in value\n", g_prefix, path, line);
        }
        if (text[i] == '#') continue;
        if (text.compare(i, 2, "GR") == 0) continue;
        size_t eq = text.find('=', i);
        if (eq == std::string::npos) {
            msg("%szorparam(6): %s: missing '=' in line %d\n", g_prefix, path, line);
            continue;
        }
        size_t nameEnd = eq;
        while (nameEnd > i && (text[nameEnd - 1] == ' ' || text[nameEnd - 1] == '\t')) nameEnd--;
        std::string name = text.substr(i, nameEnd - i);
        size_t vs = eq + 1;
        while (vs < text.size() && (text[vs] == ' ' || text[vs] == '\t')) vs++;
        size_t ve = text.size();
        while (ve > vs && (text[ve - 1] == ' ' || text[ve - 1] == '\t')) ve--;
        std::string value = text.substr(vs, ve - vs);
        if (name.empty()) continue;
        char* saved = poolSave(value.data(), value.size());
        if (saved == nullptr) continue;
        ZorParamRec* r = findRec(name.c_str());
        if (r == nullptr) {
            r = addRec(name.c_str());
            if (r == nullptr) {
                if (g_recs == nullptr) break;   // the store was emptied
                continue;
            }
        }
        pushDown(r, 31, saved);
        params++;
        if (name == "ZORSYSTEM" && !g_sysnrFixed && twoDigits(saved)) {
            memcpy(g_sysnr, saved, 2);
            g_sysnrFromProfile = true;
        }
        if (name == "ZORSYSTEMNAME") setSysName(saved);
    }
    file.reset();
    return params;
}

// DEFAULT.PFL: lines of at most 4094 characters; known names set level 21.
int readDefaultProfile(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return 0;
    // Closed however the reading ends (its texts are standard strings).
    std::unique_ptr<FILE, int (*)(FILE*)> file(f, fclose);
    char line[4096];
    int params = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] != '\n' && !feof(f)) {
            // Longer than a line may be: drop the rest of it.
            int c;
            while ((c = getc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        if (line[0] == '#' || strchr(line, '=') == nullptr) continue;
        char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        char* ne = p;
        while (*ne && *ne != ' ' && *ne != '\t' && *ne != '=') ne++;
        std::string name(p, static_cast<size_t>(ne - p));
        char* eq = strchr(ne, '=');
        if (eq == nullptr || name.empty()) continue;
        char* vs = eq + 1;
        while (*vs == ' ' || *vs == '\t') vs++;
        char* ve = vs + strlen(vs);
        while (ve > vs && (ve[-1] == ' ' || ve[-1] == '\t')) ve--;
        char* saved = poolSave(vs, static_cast<size_t>(ve - vs));
        if (saved == nullptr) continue;
        ZorParamRec* r = findRec(name.c_str());
        if (r == nullptr) {
            r = addRec(name.c_str());
            if (r == nullptr) {
                if (g_recs == nullptr) break;
                continue;
            }
            r->lev13 = g_notInTable;
            pushDown(r, 21, saved);
        } else if (name == "ZORSYSTEM") {
            r->lev21 = saved;
        } else {
            pushDown(r, 21, saved);
        }
        params++;
    }
    file.reset();
    return params;
}

// ---------------------------------------------------------------- start profile

// A profile sets some of the 1,858 built-in parameters and a few names of
// its own, one a line that the string pool takes whole (8,192 bytes): even
// every built-in name with a value of the longest kind is less than 16 MiB,
// and real profiles are some kilobytes. The merge copies a profile only when
// it is a regular file of at most that size, and no more of it than that
// when it grows while copied, so that no planted file has it write without
// end into /tmp.
const long kMergeMaxSize = 16L << 20;

// A profile the merge does not copy, told in one line; nothing is told when
// it is simply not there or not readable (the normal road tells that of a
// start profile, and an instance profile is then not used).
void mergeRefused(const std::string& path, int error) {
    if (error == EFBIG)
        msg("%szorparam: %s: larger than %ld bytes; not merged\n", g_prefix, path.c_str(), kMergeMaxSize);
    else if (error == EINVAL || error == EISDIR)
        msg("%szorparam: %s: not a regular file; not merged\n", g_prefix, path.c_str());
    else if (error != ENOENT && error != EACCES)
        msg("%szorparam: %s: %s; not merged\n", g_prefix, path.c_str(), strerror(error));
}

// Merges the instance profile that belongs to a start profile with it into
// a new private file under /tmp; returns its path or "" when none is made.
std::string mergeStartProfile(const char* startPath) {
    std::string path = startPath;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.compare(0, 6, "START_") != 0) return "";
    const std::string tail = base.substr(5);   // from the underscore on
    std::string instance;
    // Closed however the search ends (its names are standard strings).
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
    DIR* d = listing.get();
    if (d == nullptr) return "";
    for (struct dirent* e; (e = readdir(d)) != nullptr;) {
        std::string n = e->d_name;
        if (n.size() < 3 || n.substr(3) != tail) continue;
        std::string full = dir + "/" + n;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && full != path) {
            instance = full;
            break;
        }
    }
    listing.reset();
    // A new private file: never one that exists already or a link planted
    // under the predictable name.
    // The name is held before the file is made: nothing that may fail
    // stands between making the file and owning it.
    int fd = -1;
    std::string tmp;
    tmp.reserve(128);
    for (int n = 0; n < 10 && fd < 0; n++) {
        char name[128];
        snprintf(name, sizeof name, "%s%d_%ld_%d.pfl", "/tmp/", static_cast<int>(getpid()),
                 static_cast<long>(time(nullptr)), n);
        tmp = name;
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return "";
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        mergeRefused(tmp, errno);
        close(fd);
        unlink(tmp.c_str());
        return "";
    }
    // Copies a profile of at most kMergeMaxSize bytes; false when it is
    // not copied (whole).
    auto copy = [&](const std::string& from) {
        FILE* in = rstrOpenRegular(from.c_str(), kMergeMaxSize);
        if (in == nullptr) {
            mergeRefused(from, errno);
            return false;
        }
        char buf[8192];
        long budget = kMergeMaxSize;
        size_t n;
        bool ok = true;
        while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) {
            if (static_cast<long>(n) > budget) {
                mergeRefused(from, EFBIG);
                ok = false;
            } else {
                budget -= static_cast<long>(n);
                ok = fwrite(buf, 1, n, out) == n;
                if (!ok) mergeRefused(tmp, errno != 0 ? errno : EIO);
            }
        }
        if (ok && ferror(in)) {
            mergeRefused(from, errno != 0 ? errno : EIO);
            ok = false;
        }
        fclose(in);
        return ok;
    };
    // An instance profile that is not copied is left out; one copied in
    // part leaves no merge.
    bool ok = true;
    if (!instance.empty()) {
        if (!copy(instance) && ftell(out) != 0) ok = false;
        if (ok && fputc('\n', out) == EOF) {
            mergeRefused(tmp, errno != 0 ? errno : EIO);
            ok = false;
        }
    }
    if (ok) ok = copy(path);
    if (fclose(out) != 0 && ok) {
        mergeRefused(tmp, errno != 0 ? errno : EIO);
        ok = false;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return "";
    }
    return tmp;
}

// ---------------------------------------------------------------- command line

// The program name of argument 0 begins every message of the store.
void setPrefix(int argc, char** argv) {
    if (argc > 0 && argv != nullptr && argv[0] != nullptr) snprintf(g_prefix, sizeof g_prefix, "%.252s: ", argv[0]);
}

void takeArgs(int argc, char** argv) {
    setPrefix(argc, argv);
    g_argv = static_cast<char**>(calloc(static_cast<size_t>(argc > 0 ? argc : 0) + 1, sizeof(char*)));
    if (g_argv == nullptr) {
        perror("zorparam: malloc for cmdline-parameters");
        return;
    }
    countMalloc((static_cast<size_t>(argc) + 1) * sizeof(char*));
    g_argc = 0;
    if (argc > 0) g_argv[g_argc++] = argv[0];
    int taken = 0;
    for (int i = 1; i < argc; i++) {
        // An allocation failure leaves the argument untaken.
        try {
            const char* a = argv[i];
            if (a == nullptr) continue;
            size_t len = strlen(a);
            if (len > 1997) {
                msg("%szorparam: commandline argument too large\n", g_prefix);
                g_argv[g_argc++] = argv[i];
                continue;
            }
            size_t cut = strcspn(a, " \t=");
            std::string name(a, cut);
            std::string value = cut < len ? std::string(a + cut + 1) : std::string();
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            const char* param = nullptr;
            for (int k = 0; k < zorparamAliasCount; k++)
                if (name == zorparamAliases[k].alias) {
                    param = zorparamAliases[k].param;
                    break;
                }
            if (param == nullptr) {
                g_argv[g_argc++] = argv[i];
                continue;
            }
            if (strcmp(param, "ZORPROFILE") == 0 && !value.empty() && value[0] != '/') {
                char cwd[400];
                if (getcwd(cwd, sizeof cwd) != nullptr && strlen(cwd) + 1 + value.size() <= 399)
                    value = std::string(cwd) + "/" + value;
            }
            // ZORARGV: the taken arguments, one holding a blank in quotes.
            bool quote = strchr(a, ' ') != nullptr;
            size_t need = strlen(b_argv) + (b_argv[0] ? 1 : 0) + len + (quote ? 2 : 0);
            if (need > 4088) {
                msg("%szorparam: too much commandline arguments.\n", g_prefix);
                g_argv[g_argc++] = argv[i];
                continue;
            }
            if (g_cmdCount >= ZORPARAM_MAX_CMDLINE_PAIRS) {
                msg("%szorparam: too many commandline arguments\n", g_prefix);
                g_argv[g_argc++] = argv[i];
                continue;
            }
            if (b_argv[0]) strcat(b_argv, " ");
            if (quote) strcat(b_argv, "\"");
            strcat(b_argv, a);
            if (quote) strcat(b_argv, "\"");
            taken++;
            snprintf(b_argc, sizeof b_argc, "%d", taken);
            char* v = strdup(value.c_str());
            if (v == nullptr) {
                perror("zorparam: malloc for cmdline-parameters");
                continue;
            }
            countMalloc(value.size() + 1);
            g_cmdValues[g_cmdCount] = v;
            g_cmdPairs[g_cmdCount].name = param;
            g_cmdPairs[g_cmdCount].value = v;
            g_cmdCount++;
            if (strcmp(param, "ZORSYSTEM") == 0 && value.size() >= 2) {
                g_sysnr[0] = value[0];
                g_sysnr[1] = value[1];
                g_sysnrFixed = true;
            }
            if (strcmp(param, "ZORSYSTEMNAME") == 0) setSysName(value.c_str());
        } catch (...) {
            errno = ENOMEM;
            perror("zorparam: malloc for cmdline-parameters");
            g_argv[g_argc++] = argv[i];
        }
    }
    g_argv[g_argc] = nullptr;
}

const char* cmdValue(const char* param) {
    const char* found = nullptr;
    for (int i = 0; i < g_cmdCount; i++)
        if (strcmp(g_cmdPairs[i].name, param) == 0) found = g_cmdPairs[i].value;
    return found;
}

// ---------------------------------------------------------------- building

void setRuntimeRows() {
    if (g_runtimeRowsSet) return;
    g_runtimeRowsSet = true;
    for (int i = 0; zorparamDefaults[i].name != nullptr; i++) {
        for (const RuntimeRow& rr : kRuntimeRows)
            if (strcmp(zorparamDefaults[i].name, rr.name) == 0) zorparamDefaults[i].def = rr.buf;
        if (g_replace)
            for (const ZorParamDefault& rd : kReplacements)
                if (strcmp(zorparamDefaults[i].name, rd.name) == 0) zorparamDefaults[i].def = rd.def;
    }
}

// The Linux settings check starts processes (sysctl): it runs here only
// when its findings are used, the memory defaults of a system set up with
// es/implementation "map" or the report LINCHECKOS asks for; otherwise it
// is noted and runs when its result or its texts are first asked for.
void runLinuxCheck() {
    LinCheckMemorySettingsLater();
    ZorParamRec* impl = findRec("es/implementation");
    if (b_sysname[0] != '\0') {
        if (impl != nullptr && impl->value != nullptr && strcmp(impl->value, "map") == 0) {
            LinCheckMemorySettingsResult();
            ZorParamRec* pm = findRec("PHYS_MEMSIZE");
            const char* d = pm != nullptr ? pm->lev11 : nullptr;
            const char* v = pm != nullptr ? pm->lev31 : nullptr;
            struct {
                const char* name;
                char* buf;
            } rows[] = {{"em/max_size_MB", b_emMax},         {"em/initial_size_MB", b_emInitial},
                        {"rdisp/ROLL_SHM", b_rollShm},       {"rdisp/ROLL_MAXFS", b_rollMaxfs},
                        {"rdisp/PG_SHM", b_pgShm},           {"rdisp/PG_MAXFS", b_pgMaxfs},
                        {"ztta/roll_first", b_rollFirst},    {"ztta/roll_area", b_rollArea},
                        {"ztta/roll_extension", b_rollExtension}, {"em/blocksize_KB", b_emBlocksize}};
            for (auto& row : rows) LinCheckMemoryDefaults(d, v, row.name, row.buf);
        }
        return;
    }
    const char* os = getenv("LINCHECKOS");
    if (os == nullptr || strtol(os, nullptr, 10) == 0) return;
    int rc = LinCheckMemorySettingsResult();
    fprintf(stderr, "\n%s\n", std::string(66, '-').c_str());
    fprintf(stderr, "LINCheckMemorySettings() --> %d\n", rc);
    char* texts[4] = {nullptr, nullptr, nullptr, nullptr};
    char* t = nullptr;
    for (int kind; (kind = LinCheckNextMessage(&t)) != 0;) {
        if (kind >= 1 && kind <= 3) {
            free(texts[kind]);
            texts[kind] = t;
        } else {
            fprintf(stderr, "**START: LINTRACE(%d)\n%s**END:   LINTRACE(%d)\n", kind, t, kind);
            free(t);
        }
    }
    if (texts[1] != nullptr) fputs(texts[1], stderr);
    if (texts[2] != nullptr) fprintf(stderr, "**START: LINTRACE(%d)\n%s**END:   LINTRACE(%d)\n", 2, texts[2], 2);
    if (texts[3] != nullptr)
        fprintf(stderr, "**START Linux Memory Parameter Check\n%s**END   Linux Memory Parameter Check\n", texts[3]);
    for (char* x : texts) free(x);
}

// Marks the store built; every way out of build() ends here.
void finishBuild() {
    g_building = false;
    g_built = true;
}

void buildStore();

// Builds the store; an allocation failure on the way (the expansions work
// with standard strings) is reported and leaves the store empty: a query
// never fails.
void build() {
    try {
        buildStore();
    } catch (...) {
        errno = ENOMEM;
        perror("zorparam(3): malloc");
        g_inProgress.clear();
        g_failed.clear();
        emptyStore();
        finishBuild();
    }
}

void buildStore() {
    g_building = true;
    if (!g_argvCalled && !g_quiet) msg("%szorparam: zorargv(argc, argv) has not been called!\n", g_prefix);
    readEnvFlags();
    setRuntimeRows();

    int n = zorparamDefaultCount;
    g_capacity = n + g_pairCount;
    g_recs = static_cast<ZorParamRec*>(malloc(static_cast<size_t>(g_capacity) * sizeof(ZorParamRec)));
    forgetHeld();
    if (g_recs == nullptr) {
        perror("zorparam(3): malloc");
        g_count = g_capacity = 0;
        finishBuild();
        return;
    }
    countMalloc(static_cast<size_t>(g_capacity) * sizeof(ZorParamRec));
    for (int i = 0; i < n; i++)
        fillRec(&g_recs[i], zorparamDefaults[i].name, const_cast<char*>(zorparamDefaults[i].def));
    g_count = n;
    qsort(g_recs, static_cast<size_t>(g_count), sizeof(ZorParamRec), cmpRec);

    // Level 13.
    g_sysnrPass23Done = false;
    expandAll(kPair13);
    for (int i = 0; i < g_count; i++) g_recs[i].expanded24 = 0;

    // Command-line values.
    for (int i = 0; i < g_cmdCount; i++) {
        ZorParamRec* r = findRec(g_cmdPairs[i].name);
        if (r != nullptr) pushDown(r, 32, g_cmdValues[i]);
    }

    // System number from the environment.
    if (!g_sysnrFixed) {
        const char* env = getenv("ZORSYSTEM");
        if (twoDigits(env)) {
            memcpy(g_sysnr, env, 2);
        } else {
            memcpy(g_sysnr, "00", 2);
            if (env != nullptr) msg("%szorparam(9): environment variable $%s format error.\n", g_prefix, "ZORSYSTEM");
        }
    }

    // Instance profile.
    const char* cmdProfile = cmdValue("ZORPROFILE");
    std::string profile = g_profileOverride;
    if (profile.empty() && cmdProfile != nullptr) profile = cmdProfile;
    if (profile.empty()) {
        if (!g_quiet) msg("%szorparam(1c): No Profile used.\n", g_prefix);
    } else {
        while (!profile.empty() && iscntrl(static_cast<unsigned char>(profile.back()))) profile.pop_back();
        int got = readInstanceProfile(profile.c_str());
        if (got < 0) {
            if (!g_quiet) {
                char what[1400];
                snprintf(what, sizeof what, "%szorparam(2): fopenU(\"%s\",\"r\")", g_prefix, profile.c_str());
                perror(what);
                msg("%sNo Profile used.\n", g_prefix);
            }
        } else {
            snprintf(b_nPfFile, sizeof b_nPfFile, "%5.5d", got);
        }
        // A merged start profile is shown by the path it was started with.
        const char* shown = cmdProfile != nullptr ? cmdProfile : profile.c_str();
        copyBounded(b_profileInEffect, sizeof b_profileInEffect, shown);
    }
    if (g_recs == nullptr) {
        finishBuild();
        return;
    }
    if (b_sysname[0] == '\0' && !g_quiet) msg("%szorparam: ZORSYSTEMNAME neither in Profile nor in Commandline\n", g_prefix);

    // DEFAULT.PFL in the profile directory.
    ZorParamRec* dp = findRec("DIR_PROFILE");
    if (dp != nullptr) {
        startPass();
        expandRec(dp, kPair34, 0);
    }
    // A directory that is not fully expanded names no real place: nothing
    // is read from it (the expansion has reported why).
    if (dp != nullptr && !unexpanded(dp->value)) {
        std::string path = std::string(dp->value) + "/DEFAULT.PFL";
        int cnt = readDefaultProfile(path.c_str());
        snprintf(b_nDefault, sizeof b_nDefault, "%5.5d", cnt);
        copyBounded(b_profileDefault, sizeof b_profileDefault, path.c_str());
    }
    if (g_recs == nullptr) {
        finishBuild();
        return;
    }

    runLinuxCheck();

    // A Java instance: the built-in default of the properties file names its
    // own file of the executable directory (every level still sharing the
    // default follows; the expanded default is made again).
    ZorParamRec* inst = findRec("INSTANCE_NAME");
    bool java = inst != nullptr && inst->value != nullptr && (inst->value[0] == 'J' || inst->value[0] == 'j');
    const char* props = java ? kPropertiesJava : kPropertiesDefault;
    if (strcmp(b_properties, props) != 0) {
        copyBounded(b_properties, sizeof b_properties, props);
        ZorParamRec* pr = findRec(kPropertiesRow);
        if (pr != nullptr && pr->lev11 == b_properties && pr->lev13 != b_properties) {
            pr->lev13 = b_properties;
            startPass();
            expandRec(pr, kPair13, 0);
            for (int i = 0; i < g_count; i++) g_recs[i].expanded24 = 0;
        }
    }

    // Pair list.
    for (int i = 0; i < g_pairCount; i++) {
        ZorParamRec* r = findRec(g_pairs[i].name);
        char* v = const_cast<char*>(g_pairs[i].value);
        if (r == nullptr) {
            r = addRec(g_pairs[i].name);
            if (r == nullptr) {
                if (g_recs == nullptr) break;
                continue;
            }
            pushDown(r, 21, v);
        } else if (!g_pairsOnlyNew) {
            pushDown(r, 12, v);
            pushDown(r, 31, v);
        }
    }

    // Levels 23/24, then 33/34; what was final before may have new texts.
    for (int i = 0; i < g_count; i++) g_recs[i].expanded34 = 0;
    g_sysnrPass23Done = false;
    expandAll(kPair24);
    expandAll(kPair34);

    for (int i = 1; i < g_count; i++)
        if (strcmp(g_recs[i - 1].name, g_recs[i].name) == 0) {
            msg("%szorparam: Duplicate Profile Parameter \"%s\"\n", g_prefix, g_recs[i].name);
            break;
        }

    ZorParamRec* sn = findRec("ZORSYSTEMNAME");
    if (sn == nullptr) {
        msg("%szorparam: parameter \"%s\" not found.\n", g_prefix, "ZORSYSTEMNAME");
    } else if (sn->value == nullptr || sn->value[0] == '\0') {
        msg("%szorparam: parameter \"%s\" empty.\n", g_prefix, "ZORSYSTEMNAME");
    } else {
        char* levels[] = {sn->lev33, sn->lev32, sn->lev31, sn->lev21, sn->lev11};
        for (char* l : levels)
            if (l != nullptr && l[0] != '\0' && strcmp(l, sn->value) != 0)
                msg("%szorparam: \"%s\": \"%s\" <--> \"%s\"\n", g_prefix, sn->name, l, sn->value);
    }
    // Records added since (DEFAULT.PFL, pairs) have moved the array: look again.
    dp = findRec("DIR_PROFILE");
    if (dp != nullptr && dp->lev21 != dp->lev11 && strcmp(dp->lev21, dp->lev11) != 0)
        msg("%szorparam: \"%s\": must not be in \"%s\"\n", g_prefix, dp->name, b_profileDefault);

    finishBuild();
}

void ensureBuilt() {
    if (!g_built && !g_building) build();
}

void countQuery(const char* name) {
    if (name == nullptr || name[0] == '$') return;
    g_queryCount++;
    snprintf(b_calls, sizeof b_calls, "%5.5lld", g_queryCount);
    snprintf(b_lastName, sizeof b_lastName, "%.498s", name);
}

int iterNext(char** name, char** newValue, char** def, int kind) {
    // kind 0 raw, 1 expanded, 2 effective
    int n = recCount();
    while (g_iterPos < n) {
        ZorParamRec* r = recAt(g_iterPos);
        if (r == nullptr) return 0;
        if (g_iterPrefix[0] != '\0' && strncmp(r->name, g_iterPrefix, strlen(g_iterPrefix)) != 0) return 0;
        g_iterPos++;
        if (name != nullptr) *name = r->name;
        bool notInTable = r->lev11 != nullptr && strcmp(r->lev11, ZORPARAM_NOT_IN_TABLE) == 0;
        if (kind == 2) {
            if (notInTable) {
                if (newValue != nullptr) *newValue = r->lev34;
                if (def != nullptr) *def = nullptr;
                return 1;
            }
            bool differs = (r->lev11 != r->lev32 && strcmp(r->lev11, r->lev32) != 0) ||
                           (r->lev24 != r->lev34 && strcmp(r->lev24, r->lev34) != 0);
            if (newValue != nullptr) *newValue = differs ? r->lev34 : nullptr;
            if (def != nullptr) *def = r->lev24;
            return differs ? 3 : 2;
        }
        if (notInTable) {
            if (newValue != nullptr) *newValue = r->lev32;
            if (def != nullptr) *def = nullptr;
            return 1;
        }
        bool differs = r->lev11 != r->lev32 && strcmp(r->lev11, r->lev32) != 0;
        if (newValue != nullptr) *newValue = differs ? r->lev32 : nullptr;
        if (def != nullptr)
            *def = (kind == 1 && r->lev21 != nullptr && strcmp(r->lev21, ZORPARAM_DEFAULT_MARK) == 0) ? r->lev13 : r->lev21;
        return differs ? 3 : 2;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- internal

namespace {

// State of the store right after its first build, to go back to.
ZorParamRec* g_snapRecs = nullptr;
int g_snapCount = 0;
PoolBlock* g_snapPool = nullptr;
size_t g_snapUsed = 0;
char g_snapSysnr[3];

}  // namespace

namespace {

int readProfileRound(const char* path, int defaultPfl) {
    if (g_snapRecs == nullptr) {
        ensureBuilt();
        if (g_recs == nullptr) return -1;
        g_snapRecs = static_cast<ZorParamRec*>(malloc(static_cast<size_t>(g_count) * sizeof(ZorParamRec)));
        if (g_snapRecs == nullptr) return -1;
        memcpy(g_snapRecs, g_recs, static_cast<size_t>(g_count) * sizeof(ZorParamRec));
        g_snapCount = g_count;
        g_snapPool = g_pool;
        g_snapUsed = g_pool != nullptr ? g_pool->used : 0;
        memcpy(g_snapSysnr, g_sysnr, sizeof g_sysnr);
    } else {
        while (g_pool != g_snapPool) {
            PoolBlock* next = g_pool->next;
            if (g_pool != &g_staticBlock) free(g_pool);
            else g_staticInUse = false;
            g_pool = next;
        }
        if (g_pool != nullptr) g_pool->used = g_snapUsed;
        // The caller holds nothing of an earlier round: its arrays go.
        releaseRetiredRecs();
        forgetHeld();
        free(g_recs);
        g_recs = static_cast<ZorParamRec*>(malloc(static_cast<size_t>(g_snapCount) * sizeof(ZorParamRec)));
        if (g_recs == nullptr) return -1;
        memcpy(g_recs, g_snapRecs, static_cast<size_t>(g_snapCount) * sizeof(ZorParamRec));
        g_count = g_capacity = g_snapCount;
        memcpy(g_sysnr, g_snapSysnr, sizeof g_sysnr);
    }
    int n = defaultPfl ? readDefaultProfile(path) : readInstanceProfile(path);
    if (g_recs == nullptr) return n;
    for (int i = 0; i < g_count; i++) g_recs[i].expanded24 = g_recs[i].expanded34 = 0;
    g_sysnrPass23Done = false;
    expandAll(kPair24);
    expandAll(kPair34);
    return n;
}

}  // namespace

int zorparamIRetiredArrays(void) { return g_retiredCount; }

void zorparamISetQueryCount(long long count) { g_queryCount = count; }

int zorparamIReadProfileRound(const char* path, int defaultPfl) {
    try {
        return readProfileRound(path, defaultPfl);
    } catch (...) {
        errno = ENOMEM;
        perror("zorparam(3): malloc");
        g_inProgress.clear();
        g_failed.clear();
        return -1;
    }
}


// ---------------------------------------------------------------- interface

extern "C" {

char* zorparamStrSave(const char* text) {
    if (text == nullptr) return nullptr;
    return poolSave(text, strlen(text));
}

void zorparamSetLevel(ZorParamRec* rec, char* text, int level) {
    if (rec == nullptr) return;
    switch (level) {
        case 11: case 12: case 13: case 21: case 23: case 24: case 31: case 32: case 33: case 34:
            pushDown(rec, level, text);
            return;
        default:
            fprintf(stderr, "zorparam: illegal level %d\n", level);
            abort();
    }
}

void zorargv(int argc, char** argv) {
    if (g_argvCalled || g_built) return;
    g_argvCalled = true;
    readEnvFlags();
    readMachine();
    takeArgs(argc, argv);
}

void zorargvStartProfile(int argc, char** argv) {
    std::string merged;
    if (!g_argvCalled && !g_built && argc > 1 && argv != nullptr && argv[1] != nullptr &&
        strncmp(argv[1], "pf=", 3) == 0) {
        // The merge's messages carry the program name as all others do.
        setPrefix(argc, argv);
        const char* p = argv[1] + 3;
        const char* base = strrchr(p, '/');
        base = base != nullptr ? base + 1 : p;
        if (strncmp(base, "START_", 6) == 0) {
            FILE* probe = fopen(p, "r");
            if (probe != nullptr) {
                fclose(probe);
                try {
                    merged = mergeStartProfile(p);
                } catch (...) {
                    // Without memory for the merge the normal road is taken.
                    errno = ENOMEM;
                    perror("zorparam(3): malloc");
                }
            }
        }
    }
    zorargv(argc, argv);
    if (!merged.empty()) {
        try {
            g_profileOverride = merged;
        } catch (...) {
            errno = ENOMEM;
            perror("zorparam(3): malloc");
        }
    }
    zorparamGetValue("ZORSYSTEM");
    if (!merged.empty()) {
        unlink(merged.c_str());
        g_profileOverride.clear();
    }
}

int zorparamSetPairs(const ZorParamPair* pairs, int onlyNew) {
    if (g_built) return -1;
    if (g_argvCalled) return -2;
    if (g_pairs != nullptr) return -3;
    if (pairs == nullptr) return 0;
    int n = 0;
    while (pairs[n].name != nullptr && pairs[n].value != nullptr) n++;
    ZorParamPair* copy = static_cast<ZorParamPair*>(calloc(static_cast<size_t>(n) + 1, sizeof(ZorParamPair)));
    if (copy == nullptr) return -2;
    for (int i = 0; i < n; i++) {
        copy[i].name = strdup(pairs[i].name);
        copy[i].value = strdup(pairs[i].value);
        if (copy[i].name == nullptr || copy[i].value == nullptr) {
            for (int k = 0; k <= i; k++) {
                free(const_cast<char*>(copy[k].name));
                free(const_cast<char*>(copy[k].value));
            }
            free(copy);
            return -4;
        }
    }
    g_pairs = copy;
    g_pairCount = n;
    g_pairsOnlyNew = onlyNew != 0;
    return 0;
}

void zorparamQuiet(void) { g_quiet = true; }
int zorparamArgvCalled(void) { return g_argvCalled ? 1 : 0; }
void zorparamSetLookupHook(ZorParamLookupHook hook) { g_lookupHook = hook; }
void zorparamSetCountHook(ZorParamCountHook hook) { g_countHook = hook; }
void zorparamSetIndexHook(ZorParamIndexHook hook) { g_indexHook = hook; }
void zorparamSetIterArray(ZorParamRec* records) { g_iterArray = records; }

void zorparamInit(void) { ensureBuilt(); }

void zorparamReinit(const char* profilePath) {
    if (profilePath != nullptr) {
        for (int i = 0; i < g_cmdCount; i++)
            if (strcmp(g_cmdPairs[i].name, "ZORPROFILE") == 0) {
                char* v = strdup(profilePath);
                if (v == nullptr) continue;
                free(g_cmdValues[i]);
                g_cmdValues[i] = v;
                g_cmdPairs[i].value = v;
            }
    }
    // The old array is not reused; values already handed out stay valid in
    // the pool, and records handed out stay readable where they are.
    emptyStore();
    g_built = false;
    ensureBuilt();
    reuseRetiredRecs();
}

// A value is a text of the pool or of the built-in table, which outlives
// every rebuild: handing it out holds no record.
char* zorparamGetValue(const char* name) {
    ensureBuilt();
    countQuery(name);
    ZorParamRec* r = findRec(name);
    return r != nullptr ? r->value : nullptr;
}

ZorParamRec* zorparamGetRec(const char* name) {
    ensureBuilt();
    countQuery(name);
    ZorParamRec* r = findRec(name);
    markHeld(r);
    return r;
}

void zorparamGetLevels(const char* name, char** lev11, char** lev13, char** lev21, char** lev23, char** lev24,
                       char* expanded24, char** lev31, char** lev32, char** lev33, char** lev34, char* expanded34,
                       char** value) {
    ensureBuilt();
    ZorParamRec* r = findRec(name);
    if (lev11) *lev11 = r ? r->lev11 : nullptr;
    if (lev13) *lev13 = r ? r->lev13 : nullptr;
    if (lev21) *lev21 = r ? r->lev21 : nullptr;
    if (lev23) *lev23 = r ? r->lev23 : nullptr;
    if (lev24) *lev24 = r ? r->lev24 : nullptr;
    if (expanded24) *expanded24 = r ? r->expanded24 : 0;
    if (lev31) *lev31 = r ? r->lev31 : nullptr;
    if (lev32) *lev32 = r ? r->lev32 : nullptr;
    if (lev33) *lev33 = r ? r->lev33 : nullptr;
    if (lev34) *lev34 = r ? r->lev34 : nullptr;
    if (expanded34) *expanded34 = r ? r->expanded34 : 0;
    if (value) *value = r ? r->value : nullptr;
}

char* zorparamGetDefault(const char* name) {
    ensureBuilt();
    ZorParamRec* r = findRec(name);
    return r != nullptr ? r->lev11 : nullptr;
}

char* zorparamGetDefaultPfl(const char* name) {
    ensureBuilt();
    ZorParamRec* r = findRec(name);
    return r != nullptr ? r->lev24 : nullptr;
}

int zorparamGetSize(const char* name, long long* bytes) {
    const char* v = zorparamGetValue(name);
    if (v == nullptr) return -1;
    char* end = nullptr;
    errno = 0;
    long long n = strtoll(v, &end, 10);
    // A negative size or one beyond the range of the result is no size.
    if (errno == ERANGE || n < 0) return -1;
    while (*end == ' ' || *end == '\t') end++;
    long long mult = 1;
    if (!strcmp(end, "KB") || !strcmp(end, "kb") || !strcmp(end, "K") || !strcmp(end, "k"))
        mult = 1024LL;
    else if (!strcmp(end, "MB") || !strcmp(end, "mb") || !strcmp(end, "M") || !strcmp(end, "m"))
        mult = 1048576LL;
    else if (!strcmp(end, "GB") || !strcmp(end, "gb") || !strcmp(end, "G") || !strcmp(end, "g"))
        mult = 1073741824LL;
    long long total;
    if (__builtin_mul_overflow(n, mult, &total)) return -1;
    if (bytes != nullptr) *bytes = total;
    return 0;
}

int zorparamParseBool(const char* text) {
    if (text == nullptr) return 2;
    char up[128];
    size_t i = 0;
    for (; text[i] != '\0' && i < sizeof up - 1; i++) up[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
    up[i] = '\0';
    if (text[i] != '\0') return 2;
    if (!strcmp(up, "ON") || !strcmp(up, "YES") || !strcmp(up, "TRUE") || !strcmp(up, "1")) return 1;
    if (!strcmp(up, "OFF") || !strcmp(up, "NO") || !strcmp(up, "FALSE") || !strcmp(up, "0")) return 0;
    return 2;
}

int zorparamIsBool(const char* text) { return zorparamParseBool(text) != 2 ? 1 : 0; }

int zorparamGetBool(const char* name) { return zorparamParseBool(zorparamGetValue(name)); }

int zorparamGetCount(void) {
    ensureBuilt();
    return recCount();
}

ZorParamRec* zorparamGetRecByIndex(int index) {
    ensureBuilt();
    ZorParamRec* r = recAt(index);
    markHeld(r);
    return r;
}

void zorparamGetArgs(int* argc, char*** argv) {
    if (argc != nullptr) *argc = g_argc;
    if (argv != nullptr) *argv = g_argv;
}

int zorparamBuildPath(const char* dir, const char* file, const char* platform, char* out, size_t size) {
    if (dir == nullptr || file == nullptr || out == nullptr || size == 0) return -1;
    if (platform == nullptr || *platform == '\0') {
        ensureBuilt();
        platform = platformWord();
    }
    int sep = separatorOf(platform);
    if (sep == 0) return -1;
    int n = snprintf(out, size, "%s%c%s", dir, sep, file);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

void zorparamIterStart(const char* prefix) {
    ensureBuilt();
    snprintf(g_iterPrefix, sizeof g_iterPrefix, "%.4095s", prefix != nullptr ? prefix : "");
    int n = recCount();
    g_iterPos = 0;
    while (g_iterPos < n) {
        ZorParamRec* r = recAt(g_iterPos);
        if (r == nullptr || strcmp(r->name, g_iterPrefix) >= 0) break;
        g_iterPos++;
    }
}

void zorparamIterStartAll(void) {
    ensureBuilt();
    g_iterPrefix[0] = '\0';
    g_iterPos = 0;
}

int zorparamIterNextExp(char** name, char** newValue, char** def) { return iterNext(name, newValue, def, 1); }
int zorparamIterNextRaw(char** name, char** newValue, char** def) { return iterNext(name, newValue, def, 0); }
int zorparamIterNextEff(char** name, char** newValue, char** def) { return iterNext(name, newValue, def, 2); }

}  // extern "C"
