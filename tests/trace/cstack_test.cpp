// Call-stack dump: frame names from the executable's own symbol table,
// checked against addr2line and nm, in a position-independent executable
// like the shipped tool (its addresses are the file's plus a load bias).
#include <gtest/gtest.h>

#include <elf.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "dptrc.h"
#include "teststream.h"

extern "C" __attribute__((noinline)) int zor_cstack_probe(FILE* f) {
    DpTrcCStack(f);
    fflush(f);
    return fileno(f) + 1;   // keeps the call from being a tail call
}

// Not exported: only the executable's own symbol table knows its name.
static __attribute__((noinline)) int hiddenStaticCaller(FILE* f) {
    int r = zor_cstack_probe(f);
    asm volatile("" ::: "memory");
    return r + 1;
}

namespace {

// Load bias of this executable, from the kernel's map: the start of the
// mapping of the file's offset 0 (its first segment has address 0).
unsigned long loadBias() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    exe[n] = '\0';
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode >> path;
        if (path == exe && std::stoul(offset, nullptr, 16) == 0) return std::stoul(range, nullptr, 16);
    }
    return 0;
}

// Function symbols of the executable file with their values, from nm.
std::map<std::string, unsigned long> nmFunctions() {
    std::map<std::string, unsigned long> out;
    char cmd[128];
    snprintf(cmd, sizeof cmd, "nm --defined-only /proc/%d/exe", static_cast<int>(getpid()));
    FILE* p = popen(cmd, "r");
    if (p == nullptr) return out;
    char line[2048];
    while (fgets(line, sizeof line, p) != nullptr) {
        unsigned long v;
        char type;
        char name[1024];
        if (sscanf(line, "%lx %c %1023s", &v, &type, name) == 3 && strchr("tTWw", type) != nullptr) out[name] = v;
    }
    pclose(p);
    return out;
}

std::string addr2lineFunction(unsigned long addr) {
    char cmd[256];
    snprintf(cmd, sizeof cmd, "addr2line -f -e /proc/%d/exe 0x%lx", static_cast<int>(getpid()), addr);
    FILE* p = popen(cmd, "r");
    if (p == nullptr) return "";
    char line[1024] = "";
    if (fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
    pclose(p);
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(CStack, FramesNameTheCallersWithOffsetsLikeAddr2line) {
    FILE* exe = fopen("/proc/self/exe", "r");
    ASSERT_NE(exe, nullptr);
    unsigned char eh[18] = {};
    ASSERT_EQ(fread(eh, 1, sizeof eh, exe), sizeof eh);
    fclose(exe);
    ASSERT_EQ(eh[16] | (eh[17] << 8), ET_DYN) << "the test must run position independent, as the tool does";
    const unsigned long bias = loadBias();
    ASSERT_NE(bias, 0ul);
    const std::map<std::string, unsigned long> syms = nmFunctions();

    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    ct_level = 2;
    ASSERT_GT(hiddenStaticCaller(f), 0);
    std::string text = ReadAll(f);
    fclose(f);
    ASSERT_EQ(text.rfind("------------------ C-STACK ----------------------\n", 0), 0u) << text;

    const std::regex own(R"(^\(([^)+]+)\+0x([0-9a-f]+)\)\[0x([0-9a-f]+)\]$)");
    int named = 0, checked = 0;
    bool sawProbe = false, sawDump = false, sawHidden = false;
    size_t pos = text.find('\n') + 1;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        std::smatch m;
        if (!std::regex_match(line, m, own)) continue;
        named++;
        const unsigned long addr = std::stoul(m[3], nullptr, 16);
        const unsigned long off = std::stoul(m[2], nullptr, 16);
        const std::string name = m[1].str();
        if (name == "zor_cstack_probe") sawProbe = true;
        if (name == "DpTrcCStack") sawDump = true;
        if (name.find("hiddenStaticCaller") != std::string::npos) sawHidden = true;
        ASSERT_GT(addr, bias) << line;
        const unsigned long fileAddr = addr - bias;
        EXPECT_EQ(addr2lineFunction(fileAddr), name) << line;
        auto it = syms.find(name);
        ASSERT_NE(it, syms.end()) << line;
        EXPECT_EQ(it->second + off, fileAddr) << line;
        checked++;
        if (checked > 12) break;   // enough frames, addr2line is slow
    }
    EXPECT_TRUE(sawDump) << text;   // the dump function's own frame comes first
    EXPECT_TRUE(sawProbe) << text;
    EXPECT_TRUE(sawHidden) << text;   // a static function, unknown to dladdr
    EXPECT_GE(named, 3);
    EXPECT_NE(text.find("\n-------------------------------------------------\n"), std::string::npos);
}

TEST(CStack, ElfReadAtReadsWholeRecordsOnly) {
    FILE* f = fopen("/proc/self/exe", "r");
    ASSERT_NE(f, nullptr);
    unsigned char b[4];
    EXPECT_EQ(ElfReadAt(f, b, 0, 4), 1);
    EXPECT_EQ(b[0], 0x7F);
    EXPECT_EQ(b[1], 'E');
    EXPECT_EQ(ElfReadAt(f, b, 1L << 40, 4), 0);
    fclose(f);
}

}  // namespace
