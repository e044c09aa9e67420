// Kernel runtime layer without the TOLV runtime: globals, checked storage
// blocks, runtime errors, the message-code printer and the start-up check.
#include "abstor.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include <map>
#include <utility>

#include "zorthr.h"

extern "C" {
void* zttaptr = nullptr;
void* spaptr = nullptr;
void* spauptr = nullptr;
char xusr[AB_XUSR_SIZE];
// The code page field (offset 128) carries "1100" from the start, before
// the start-up check fills the record.
#define AB_ZERO8 "\0\0\0\0\0\0\0\0"
#define AB_ZERO64 AB_ZERO8 AB_ZERO8 AB_ZERO8 AB_ZERO8 AB_ZERO8 AB_ZERO8 AB_ZERO8 AB_ZERO8
char ab_sysinfo[AB_SYSINFO_SIZE] = AB_ZERO64 AB_ZERO64 "1100";
#undef AB_ZERO64
#undef AB_ZERO8
void* ab_relinfo = nullptr;
int ab_version = 0;
AlRslgCallback AlRslgCallbackFunction = nullptr;
}

namespace {

const char kIdent[] = "@(#)abcglob 2.1 kernel runtime globals";

// The fixed global whose address a placeholder returns.
long g_nopGlobal = 0;

// ---------------------------------------------------------------- storage

constexpr uint32_t kLiveMagic = 0x544F4C56;    // "VLOT" in memory
constexpr uint32_t kFreedMagic = 0x544F4F56;   // "VOOT" in memory
constexpr unsigned char kTrailer = 0xFF;
constexpr size_t kHeader = 40;

struct BlockHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t tag;
    uint32_t pad;
    unsigned char* trailer;
    BlockHeader* next;
    BlockHeader* prev;
};
static_assert(sizeof(BlockHeader) == kHeader, "storage header is 40 bytes");

BlockHeader* g_head = nullptr;
long g_blocks = 0, g_bytes = 0, g_maxBlocks = 0, g_maxBytes = 0;
RstgAllocHook g_alloc = nullptr;
RstgFreeHook g_release = nullptr;

// What every live block's header must hold, kept apart from the blocks: a
// header is compared with it before any of its pointers is followed, so a
// damaged header is reported instead of read or written through.
struct Shadow {
    unsigned long length;
    BlockHeader* next;
    BlockHeader* prev;
};
std::map<BlockHeader*, Shadow>& shadows() {
    static std::map<BlockHeader*, Shadow> m;
    return m;
}

unsigned char* dataOf(BlockHeader* h) { return reinterpret_cast<unsigned char*>(h) + kHeader; }
BlockHeader* headerOf(void* data) { return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(data) - kHeader); }

void account(long blocks, long bytes) {
    g_blocks += blocks;
    g_bytes += bytes;
    if (g_blocks > g_maxBlocks) g_maxBlocks = g_blocks;
    if (g_bytes > g_maxBytes) g_maxBytes = g_bytes;
}

const Shadow* shadowOf(BlockHeader* h) {
    auto it = shadows().find(h);
    return it == shadows().end() ? nullptr : &it->second;
}

// The shadow of a block of the list (it has one: every caller checked the
// block or reached it through the list). A look-up, never an insertion, so
// it cannot run out of memory.
Shadow& known(BlockHeader* h) {
    return shadows().find(h)->second;
}

// A block of the list whose header and trailer are as they were written.
bool intact(BlockHeader* h) {
    const Shadow* s = shadowOf(h);
    return s != nullptr && h->magic == kLiveMagic && h->trailer == dataOf(h) + s->length &&
           dataOf(h)[s->length] == kTrailer && h->next == s->next && h->prev == s->prev;
}

[[noreturn]] void illegalAddress(const char* module, const char* id, BlockHeader* h);

// Unlinking writes into both neighbours: they must be intact as well.
void checkNeighbours(BlockHeader* h, const char* module) {
    const Shadow s = known(h);
    for (BlockHeader* n : {s.prev, s.next})
        if (n != nullptr && !intact(n)) illegalAddress(module, "RSTG_FREE_DESTROYED", n);
}

void setNext(BlockHeader* h, BlockHeader* next) {
    if (h == nullptr) {
        g_head = next;
        return;
    }
    h->next = next;
    known(h).next = next;
}

void setPrev(BlockHeader* h, BlockHeader* prev) {
    if (h == nullptr) return;
    h->prev = prev;
    known(h).prev = prev;
}

// Only called for an intact block, whose neighbours are blocks of the list.
void unlinkBlock(BlockHeader* h) {
    const Shadow s = known(h);
    setNext(s.prev, s.next);
    setPrev(s.next, s.prev);
}

void release(BlockHeader* h) {
    long len = static_cast<long>(known(h).length);
    unlinkBlock(h);
    shadows().erase(h);
    h->magic = kFreedMagic;
    if (g_release != nullptr)
        g_release(h);
    else
        free(h);
    account(-1, -len);
}

// Reports a block that is not one of the list or whose header or trailer
// was damaged: header address, magic, trailer byte (65535 when the magic is
// wrong). Nothing is read from an address that is not a block of the list.
[[noreturn]] void illegalAddress(const char* module, const char* id, BlockHeader* h) {
    const Shadow* s = shadowOf(h);
    uint32_t magic = s != nullptr ? h->magic : 0;
    ab_rabax_param(1, "%p", static_cast<void*>(h));
    ab_rabax_param(2, "%ul", magic);
    ab_rabax_param(3, "%u", s != nullptr && magic == kLiveMagic ? static_cast<unsigned>(dataOf(h)[s->length]) : 65535u);
    ab_rabax_raise(module, id, __LINE__, kIdent);
}

// ---------------------------------------------------------------- runtime error

struct RabaxContext {
    struct {
        char text[AB_RABAX_TEXTLEN + 1];
        int len;
        char pad[208 - AB_RABAX_TEXTLEN - 1 - sizeof(int)];
    } slot[AB_RABAX_PARAMS];
};

ThrKey g_rabaxKey = THR_KEY_INIT;
bool g_rabaxKeyMade = false;
AbRabaxCallback g_rabaxCallback = nullptr;

RabaxContext* rabaxContext(bool create) {
    if (!g_rabaxKeyMade) {
        if (!create || ThrKeyCreate(&g_rabaxKey, nullptr) != 0) return nullptr;
        g_rabaxKeyMade = true;
    }
    RabaxContext* c = static_cast<RabaxContext*>(ThrKeyGet(&g_rabaxKey));
    if (c == nullptr && create) {
        c = static_cast<RabaxContext*>(calloc(1, sizeof(RabaxContext)));
        if (c != nullptr && ThrKeySet(&g_rabaxKey, c) != 0) {
            free(c);
            c = nullptr;
        }
    }
    return c;
}

// ---------------------------------------------------------------- system text

char g_systext[AB_SYSTEXT_SIZE + 1];
bool g_systextFilled = false;

void fillSystext(const struct utsname& u) {
    if (!g_systextFilled) {
        memset(g_systext, ' ', AB_SYSTEXT_SIZE);
        g_systext[AB_SYSTEXT_SIZE] = '\0';
        char buf[64];
        snprintf(buf, sizeof buf, "%02X%1X", 1, 1);
        memcpy(g_systext, buf, 3);
        snprintf(buf, sizeof buf, "%-4.4s", u.sysname);
        memcpy(g_systext + 3, buf, 4);
        snprintf(buf, sizeof buf, "%5d", 390);
        memcpy(g_systext + 7, buf, 5);
        snprintf(buf, sizeof buf, "%-4.4s", u.release);
        memcpy(g_systext + 12, buf, 4);
        g_systextFilled = true;
    } else {
        char buf[8];
        snprintf(buf, sizeof buf, "%-4.4s", u.sysname);
        memcpy(g_systext + 3, buf, 4);
    }
}

}  // namespace

extern "C" {

const char* ab_relinfo_field(int n) {
    const AbRelRecord* r = static_cast<const AbRelRecord*>(ab_relinfo);
    if (r == nullptr || n < 0) return nullptr;
    // Records end with one whose text is null: never read past it.
    for (int i = 0; i <= n; i++)
        if (r[i].text == nullptr) return nullptr;
    return r[n + 1].text;
}

void ab_nop(void) {}
int ab_nop0(void) { return 0; }
int ab_nop1(void) { return 1; }
void* ab_nopglobal(void) { return &g_nopGlobal; }
int ab_nop0out(int* out) {
    if (out != nullptr) *out = 0;
    return 0;
}
int ab_nop0outl(long* out) {
    if (out != nullptr) *out = 0;
    return 0;
}

void AlRslgSetCallback(AlRslgCallback cb) { AlRslgCallbackFunction = cb; }

int AlRslgCall(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6) {
    if (AlRslgCallbackFunction != nullptr) AlRslgCallbackFunction(a1, a2, a3, a4, a5, a6);
    return 0;
}

void* rstg_get(unsigned kind, unsigned tag, const char* /*name*/, unsigned long length, int fill) {
    if (length > RSTG_MAX_LENGTH) {
        ab_rabax_param(1, "%ld", static_cast<long>(length));
        ab_rabax_raise("rstg_get", "RSTG_GET_TOO_MUCH", __LINE__, kIdent);
    }
    if (length == 0) return nullptr;
    size_t total = length + kHeader + 1;
    BlockHeader* h = static_cast<BlockHeader*>(g_alloc != nullptr ? g_alloc(total) : malloc(total));
    if (h == nullptr) return nullptr;
    h->magic = kLiveMagic;
    h->kind = kind;
    h->tag = tag;
    h->pad = 0;
    h->trailer = dataOf(h) + length;
    *h->trailer = kTrailer;
    h->prev = nullptr;
    h->next = g_head;
    // The shadow entry is the one step that can fail after the block was
    // allocated: then the block goes back and the caller gets no memory.
    try {
        shadows().emplace(h, Shadow{length, g_head, nullptr});
    } catch (...) {
        h->magic = kFreedMagic;
        if (g_release != nullptr)
            g_release(h);
        else
            free(h);
        return nullptr;
    }
    setPrev(g_head, h);
    g_head = h;
    account(1, static_cast<long>(length));
    if (fill != RSTG_NO_FILL) memset(dataOf(h), fill, length);
    return dataOf(h);
}

void rstg_free(unsigned mask, void* data, int mode) {
    if (mode == RSTG_FREE_ONE) {
        if (data == nullptr) return;
        BlockHeader* h = headerOf(data);
        if (!intact(h)) illegalAddress("rstg_free", "RSTG_FREE_ILLEGAL_ADDRESS", h);
        checkNeighbours(h, "rstg_free");
        release(h);
        return;
    }
    for (BlockHeader* h = g_head; h != nullptr;) {
        if (!intact(h)) illegalAddress("delst", "RSTG_FREE_DESTROYED", h);
        BlockHeader* next = known(h).next;
        if ((mode == RSTG_FREE_ANYTAG || h->tag == static_cast<unsigned>(mode)) && (h->kind & mask) != 0) {
            checkNeighbours(h, "delst");
            release(h);
        }
        h = next;
    }
}

void* rstg_realloc(void* data, unsigned long length, int fill) {
    if (length > RSTG_MAX_LENGTH) {
        ab_rabax_param(1, "%ld", static_cast<long>(length));
        ab_rabax_raise("rstg_realloc", "RSTG_GET_TOO_MUCH", __LINE__, kIdent);
    }
    if (data == nullptr) return nullptr;
    BlockHeader* h = headerOf(data);
    if (!intact(h)) illegalAddress("rstg_realloc", "RSTG_REALLOC_ILLEGAL_ADDRESS", h);
    checkNeighbours(h, "rstg_realloc");
    const Shadow was = known(h);
    long old = static_cast<long>(was.length);
    size_t total = length + kHeader + 1;
    // The block's shadow entry is taken out of the map and put back under
    // the new address: moving an entry allocates nothing, so nothing can
    // fail once the block has moved.
    auto entry = shadows().extract(h);
    BlockHeader* n;
    if (g_alloc != nullptr) {
        // A hooked allocator has no resize: move by hand.
        n = static_cast<BlockHeader*>(g_alloc(total));
        if (n == nullptr) {
            shadows().insert(std::move(entry));
            return nullptr;
        }
        memcpy(n, h, kHeader + (static_cast<unsigned long>(old) < length ? static_cast<size_t>(old) : length));
        if (g_release != nullptr)
            g_release(h);
        else
            free(h);
    } else {
        n = static_cast<BlockHeader*>(realloc(h, total));
        if (n == nullptr) {
            shadows().insert(std::move(entry));
            return nullptr;
        }
    }
    entry.key() = n;
    entry.mapped() = Shadow{length, was.next, was.prev};
    shadows().insert(std::move(entry));
    if (n != h) {
        setNext(was.prev, n);
        setPrev(was.next, n);
    }
    n->trailer = dataOf(n) + length;
    *n->trailer = kTrailer;
    if (static_cast<long>(length) > old && fill != RSTG_NO_FILL)
        memset(dataOf(n) + old, fill, length - static_cast<unsigned long>(old));
    account(0, static_cast<long>(length) - old);
    return dataOf(n);
}

void* rstg_getre(void* data, unsigned kind, unsigned tag, const char* name, unsigned long length, int fill) {
    return data == nullptr ? rstg_get(kind, tag, name, length, fill) : rstg_realloc(data, length, fill);
}

void* rstg_refill(void* data, unsigned long length, unsigned long from, unsigned long count, int fill) {
    unsigned char* p = static_cast<unsigned char*>(rstg_realloc(data, length, RSTG_NO_FILL));
    if (p != nullptr && from < length) memset(p + from, fill, count < length - from ? count : length - from);
    return p;
}

void rstg_stat(long* blocks, long* bytes, long* maxBlocks, long* maxBytes) {
    if (blocks) *blocks = g_blocks;
    if (bytes) *bytes = g_bytes;
    if (maxBlocks) *maxBlocks = g_maxBlocks;
    if (maxBytes) *maxBytes = g_maxBytes;
}

int rstg_check(void) {
    size_t seen = 0;
    for (BlockHeader* h = g_head; h != nullptr; h = known(h).next, ++seen)
        if (!intact(h)) return -1;
    return seen == shadows().size() ? 0 : -1;
}

void rstg_set_hooks(RstgAllocHook alloc, RstgFreeHook rel) {
    g_alloc = alloc;
    g_release = rel;
}

void rstg_get_hooks(RstgAllocHook* alloc, RstgFreeHook* rel) {
    if (alloc) *alloc = g_alloc;
    if (rel) *rel = g_release;
}

void ab_rabax_param(int n, const char* format, ...) {
    if (n < 1 || n > AB_RABAX_PARAMS || format == nullptr) return;
    RabaxContext* c = rabaxContext(true);
    if (c == nullptr) return;
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(c->slot[n - 1].text, sizeof c->slot[n - 1].text, format, ap);
    va_end(ap);
    c->slot[n - 1].len = len < 0 ? 0 : len > AB_RABAX_TEXTLEN ? AB_RABAX_TEXTLEN : len;
}

void ab_rabax_raise(const char* module, const char* errorId, int line, const char* ident) {
    RabaxContext* c = rabaxContext(false);
    const char* texts[AB_RABAX_PARAMS];
    int count = AB_RABAX_PARAMS;
    if (c != nullptr) {
        for (int i = 0; i < AB_RABAX_PARAMS; i++) texts[i] = c->slot[i].text;
    } else {
        texts[0] = "";
        count = 1;
    }
    if (g_rabaxCallback != nullptr) g_rabaxCallback(module, errorId, line, ident, texts, count);
    ab_rabax_free();
    exit(-1);
}

void ab_rabax_assert(const char* module, int line, const char* ident) {
    ab_rabax_raise(module, "TOLV_ASSERT", line, ident);
}

AbRabaxCallback ab_rabax_set_callback(AbRabaxCallback cb) {
    AbRabaxCallback old = g_rabaxCallback;
    g_rabaxCallback = cb;
    return old;
}

void ab_rabax_free(void) {
    if (!g_rabaxKeyMade) return;
    RabaxContext* c = static_cast<RabaxContext*>(ThrKeyGet(&g_rabaxKey));
    free(c);
    ThrKeySet(&g_rabaxKey, nullptr);
}

void ab_msgcode(int kind, const char* area, int number, int count, const char* p1, int l1, const char* p2, int l2,
                const char* p3, int l3) {
    const char* a = area != nullptr ? area : "  ";
    if (strncmp(a, "SY", 2) != 0 && strncmp(a, "$Y", 2) != 0) {
        const char letters[] = "EWIADecmSX";
        char letter = kind >= 0 && kind <= 9 ? letters[kind] : '?';
        fprintf(stderr, "Message code %c %2.2s%03d.\n", letter, a, number);
        fprintf(stderr, "%d parameters :\n", count);
        const char* ps[3] = {p1, p2, p3};
        int ls[3] = {l1, l2, l3};
        for (int i = 0; i < count && i < 3; i++)
            fprintf(stderr, "  %d:  %.*s\n", i + 1, ps[i] != nullptr ? ls[i] : 0, ps[i] != nullptr ? ps[i] : "");
    }
    if (kind == 9) return;
    fflush(nullptr);
    // The number is the exit status; one that the shell would read as
    // success (0 after the cut to eight bits) ends with 255 instead.
    int status = number & 0xFF;
    exit(status != 0 ? status : 255);
}

void ab_startup_check(int noCodepage) {
    unsigned major = 0, minor = 0;
    if (sscanf(kIdent, "@(#)abcglob %u.%u ", &major, &minor) == 2) ab_version = static_cast<int>((major << 16) | minor);
    const uint32_t probe = 0x01020304;
    unsigned char bytes[4];
    memcpy(bytes, &probe, 4);
    if (bytes[0] != 0x04) {
        fprintf(stderr, " *\n * Wrong int format in zortype\n *\n");
        abort();
    }
    static const unsigned char kFloat[8] = {0x6E, 0x86, 0x1B, 0xF0, 0xF9, 0x21, 0x09, 0x40};   // 3.14159
    volatile double d = 3.14159;
    double dv = d;
    if (memcmp(&dv, kFloat, 8) != 0) {
        fprintf(stderr, " *\n * Wrong float format in zortype\n *\n");
        abort();
    }
    struct utsname u;
    if (uname(&u) != 0) memset(&u, 0, sizeof u);
    memset(ab_sysinfo, 0, sizeof ab_sysinfo);
    // Layout: system name, node, release, machine (32 each), code page (4),
    // byte order (3), character set flag (1).
    snprintf(ab_sysinfo, 32, "%.31s", u.sysname);
    snprintf(ab_sysinfo + 32, 32, "%.31s", u.nodename);
    snprintf(ab_sysinfo + 64, 32, "%.31s", u.release);
    snprintf(ab_sysinfo + 96, 32, "%.31s", u.machine);
    memcpy(ab_sysinfo + 128, "1100", 4);
    memcpy(ab_sysinfo + 132, "LIT", 3);
    ab_sysinfo[135] = 'A';   // ASCII
    fillSystext(u);
    memcpy(g_systext + 16, "LIT", 3);
    g_systext[19] = 'A';
    if (!noCodepage) {
        const char* cp = getenv("ZOR_CODEPAGE");
        if (cp != nullptr && strlen(cp) >= 4) {
            memcpy(ab_sysinfo + 128, cp, 4);
            ab_sysinfo[136] = 1;   // code page taken from the environment
        }
    }
}

const char* ab_systext(void) { return g_systextFilled ? g_systext : nullptr; }

int ab_currency_decimals(const char* code, int flag) {
    static const struct {
        const char* code;
        int decimals;
    } kTable[] = {{"LIT  ", 0}, {"ITL  ", 0}, {"BFR  ", 0}, {"BEF  ", 0}, {"PTAS ", 0},
                  {"PTS  ", 0}, {"ESB  ", 0}, {"YEN  ", 0}, {"KUD  ", 3}, {"#0   ", 0},
                  {"#1   ", 1}, {"#2   ", 2}, {"#3   ", 3}, {"#4   ", 4}, {"#5   ", 5}};
    if (flag == 1 || code == nullptr) return 2;
    for (const auto& row : kTable)
        if (strncmp(code, row.code, 5) == 0) return row.decimals;
    return 2;
}

const char* ab_type_text(int type) {
    static const char kClient[] = "000";
    switch (type) {
        case 1: return kClient;
        case 2: return "***batch***     ";
        case 6: return "1";
        case 7: return " ";
        default: return nullptr;
    }
}

void ab_copy_pad(char* dst, const char* text, int length) {
    if (dst == nullptr || length <= 0) return;
    int n = 0;
    if (text != nullptr)
        while (n < length && text[n] != '\0') n++;
    if (n > 0) memcpy(dst, text, static_cast<size_t>(n));   // a null text copies nothing
    memset(dst + n, ' ', static_cast<size_t>(length - n));
}

void ab_ztta_setup(void* spa, void* spau) {
    // The task area: the two work areas, the size twice, the block twice.
    struct TaskArea {
        void* spa;
        void* spau;
        long size1;
        long size2;
        void* block1;
        void* block2;
    };
    static TaskArea area;
    area.spa = spa;
    area.spau = spau;
    area.size1 = area.size2 = AB_ZTTA_SIZE;
    spaptr = spa;
    spauptr = spau;
    if (area.block1 == nullptr) area.block1 = rstg_get(2, 0, "*ZTTA*", AB_ZTTA_SIZE, 0);
    area.block2 = area.block1;
    zttaptr = &area;
    memset(xusr, ' ', sizeof xusr);
    memcpy(xusr, "000", 3);
    memcpy(xusr + 3, "TOLVUSER", 8);
    if (spau != nullptr) static_cast<char*>(spau)[21] = 'D';
}

}  // extern "C"
