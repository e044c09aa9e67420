// Call-stack dump: frame names from the executable's own symbol table,
// checked against addr2line.
#include <gtest/gtest.h>

#include <stdio.h>

#include <regex>
#include <string>

#include "dptrc.h"
#include "teststream.h"

extern "C" __attribute__((noinline)) int zor_cstack_probe(FILE* f) {
    DpTrcCStack(f);
    fflush(f);
    return fileno(f) + 1;   // keeps the call from being a tail call
}

namespace {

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
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    ct_level = 2;
    ASSERT_GT(zor_cstack_probe(f), 0);
    std::string text = ReadAll(f);
    fclose(f);
    ASSERT_EQ(text.rfind("------------------ C-STACK ----------------------\n", 0), 0u) << text;

    const std::regex own(R"(^\(([^)+]+)\+0x([0-9a-f]+)\)\[0x([0-9a-f]+)\]$)");
    int named = 0, checked = 0;
    bool sawProbe = false, sawDump = false;
    size_t pos = text.find('\n') + 1;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        std::smatch m;
        if (!std::regex_match(line, m, own)) continue;
        named++;
        unsigned long addr = std::stoul(m[3], nullptr, 16);
        if (m[1] == "zor_cstack_probe") sawProbe = true;
        if (m[1] == "DpTrcCStack") sawDump = true;
        EXPECT_EQ(addr2lineFunction(addr), m[1].str()) << line;
        checked++;
        if (checked > 12) break;   // enough frames, addr2line is slow
    }
    EXPECT_TRUE(sawDump) << text;   // the dump function's own frame comes first
    EXPECT_TRUE(sawProbe) << text;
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
