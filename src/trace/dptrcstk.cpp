// Call-stack dump: one line per return address, named from the symbol
// table of the executable itself, else through dladdr, else the bare
// address. Frame lines go straight to the descriptor with writev; all
// working storage is on the stack.
#include "dptrc.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int kMaxFrames = 1024;
constexpr size_t kNameSize = 1024;

// Little-endian field readers over raw ELF64 records.
uint16_t rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t rd64(const unsigned char* p) { return static_cast<uint64_t>(rd32(p)) | (static_cast<uint64_t>(rd32(p + 4)) << 32); }

struct SectionHeader {
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint64_t entsize;
};

bool readSection(FILE* f, uint64_t shoff, uint16_t shentsize, unsigned i, SectionHeader* sh) {
    unsigned char raw[64];
    if (!ElfReadAt(f, raw, static_cast<long>(shoff + static_cast<uint64_t>(i) * shentsize), sizeof raw)) return false;
    sh->type = rd32(raw + 4);
    sh->offset = rd64(raw + 24);
    sh->size = rd64(raw + 32);
    sh->link = rd32(raw + 40);
    sh->entsize = rd64(raw + 56);
    return true;
}

// Where the main program was loaded: the amount added to every address of
// its file (0 unless it is position independent) and the run-time range its
// loadable segments cover. Symbol values of the file are compared with
// return addresses only inside that range and after taking the bias off.
struct MainImage {
    uintptr_t bias = 0;
    uintptr_t lo = 0;
    uintptr_t hi = 0;   // empty range: the image is unknown
};

int mainImageCallback(struct dl_phdr_info* info, size_t, void* data) {
    // The first object reported is the main program.
    MainImage* img = static_cast<MainImage*>(data);
    img->bias = info->dlpi_addr;
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        uintptr_t end = start + ph.p_memsz;
        if (start < lo) lo = start;
        if (end > hi) hi = end;
    }
    if (lo < hi) {
        img->lo = lo;
        img->hi = hi;
    }
    return 1;
}

MainImage findMainImage() {
    MainImage img;
    dl_iterate_phdr(mainImageCallback, &img);
    return img;
}

// Looks the address up in the executable's own symbol table. addr is the
// file address (the run-time address less the load bias). On success name
// holds the function name (may be empty) and *value its start in the file.
bool ownSymbol(uintptr_t addr, char* name, uint64_t* value) {
    name[0] = '\0';
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(getpid()));
    FILE* f = fopen64(path, "r");
    if (f == nullptr) return false;
    bool found = false;
    unsigned char eh[64];
    if (ElfReadAt(f, eh, 0, sizeof eh) && eh[0] == 0x7F && eh[1] == 'E' && eh[2] == 'L' && eh[3] == 'F') {
        uint64_t shoff = rd64(eh + 40);
        uint16_t shentsize = rd16(eh + 58);
        uint16_t shnum = rd16(eh + 60);
        bool stop = false;
        for (unsigned i = 0; i < shnum && !stop; i++) {
            SectionHeader sh;
            if (!readSection(f, shoff, shentsize, i, &sh)) break;
            if (sh.type != 2 || sh.entsize == 0 || sh.size / sh.entsize == 0) continue;
            if (sh.link >= shnum) continue;
            SectionHeader str;
            if (!readSection(f, shoff, shentsize, sh.link, &str) || str.type != 3) break;
            uint64_t count = sh.size / sh.entsize;
            for (uint64_t k = 0; k < count; k++) {
                unsigned char sym[24];
                if (!ElfReadAt(f, sym, static_cast<long>(sh.offset + k * sh.entsize), sizeof sym)) {
                    stop = true;
                    break;
                }
                if ((sym[4] & 0xF) != 2) continue;
                uint64_t v = rd64(sym + 8);
                uint64_t sz = rd64(sym + 16);
                if (!(v <= addr && addr <= v + sz)) continue;
                if (found && v <= *value) continue;
                found = true;
                *value = v;
                name[0] = '\0';
                uint32_t nameOff = rd32(sym);
                if (fseek(f, static_cast<long>(str.offset + nameOff), SEEK_SET) != 0) continue;
                size_t n = 0;
                for (;;) {
                    int c = fgetc(f);
                    if (c == EOF) {
                        n = 0;
                        break;
                    }
                    if (c == '\0' || n + 1 >= kNameSize) break;
                    name[n++] = static_cast<char>(c);
                }
                name[n] = '\0';
            }
        }
    }
    fclose(f);
    return found;
}

void writeFrame(int fd, void* frame, const MainImage& img) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(frame);
    char name[kNameSize];
    char offText[40];
    char addrText[40];
    struct iovec iov[6];
    int n = 0;
    auto piece = [&](const char* s) {
        iov[n].iov_base = const_cast<char*>(s);
        iov[n].iov_len = strlen(s);
        n++;
    };
    snprintf(addrText, sizeof addrText, "[0x%lx]\n", static_cast<unsigned long>(addr));
    uint64_t value = 0;
    const bool inMain = addr >= img.lo && addr < img.hi;
    const uintptr_t fileAddr = addr - img.bias;
    if (inMain && ownSymbol(fileAddr, name, &value) && name[0] != '\0') {
        piece("(");
        piece(name);
        piece("+0x");
        snprintf(offText, sizeof offText, "%lx)", static_cast<unsigned long>(fileAddr - value));
        piece(offText);
        piece(addrText);
    } else {
        Dl_info info;
        if (dladdr(frame, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
            piece(info.dli_fname);
            if (info.dli_sname != nullptr) {
                const uintptr_t sa = reinterpret_cast<uintptr_t>(info.dli_saddr);
                piece("(");
                piece(info.dli_sname);
                if (addr >= sa) {
                    piece("+0x");
                    snprintf(offText, sizeof offText, "%lx)", static_cast<unsigned long>(addr - sa));
                } else {
                    piece("-0x");
                    snprintf(offText, sizeof offText, "%lx)", static_cast<unsigned long>(sa - addr));
                }
                piece(offText);
            }
        }
        piece(addrText);
    }
    ssize_t rc = writev(fd, iov, n);
    (void)rc;
}

}  // namespace

extern "C" {

int ElfReadAt(FILE* stream, void* buf, long offset, size_t count) {
    if (stream == nullptr || buf == nullptr) return 0;
    if (fseek(stream, offset, SEEK_SET) != 0) return 0;
    return fread(buf, 1, count, stream) == count ? 1 : 0;
}

void DpTrcCStack(CTrcHandle hdl) {
    DpTrcLockAcquire();
    int saved = EntLev;
    EntLev = 2;
    DpTrcWriteNoStamp(hdl, "------------------ C-STACK ----------------------\n");
    EntLev = saved;
    DpTrcLockRelease();

    FILE* f = CTrcHdlToFile(hdl);
    if (f == nullptr) f = stderr;
    // The framing line is buffered; let it reach the file first.
    fflush(f);
    int fd = fileno(f);
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    const MainImage img = findMainImage();
    if (n >= 2 && fd >= 0)
        for (int i = 0; i < n - 1; i++) writeFrame(fd, frames[i], img);

    DpTrcLockAcquire();
    saved = EntLev;
    EntLev = 2;
    DpTrcWriteNoStamp(hdl, "-------------------------------------------------\n");
    EntLev = saved;
    DpTrcLockRelease();
}

void DpTrcCStackI(CTrcHandle hdl, int /*value*/) { DpTrcCStack(hdl); }

}  // extern "C"
