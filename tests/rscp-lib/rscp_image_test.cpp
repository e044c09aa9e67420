// Start-up, options, cache sizes, the table image and its rows, the
// TCPDB.DAT and settings readers, reorganisation after invalidation, image
// services, the quality check and language keys. Every case that needs a
// fresh library runs in a forked child.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "krn-support/childrun.h"
#include "rscpc.h"
#include "rscpccc.h"
#include "rscperr.h"
#include "rscpf5.h"
#include "rscpint.h"
#include "rscplang.h"
#include "rscptab.h"
#include "u16converr.h"

namespace {

std::map<std::string, std::string> g_params;
const char* lookup(const char* name)
{
  auto it = g_params.find(name);
  return it == g_params.end() ? nullptr : it->second.c_str();
}

std::string lastText()
{
  char text[80] = {0};
  rscpe__last_text(text, 79);
  return text;
}

// Runs fn in a child with the given profile parameters answered by hook 17
// and without the pause before a reorganisation; fn returns 0 when all its
// checks hold, else the number of the failed check.
template <class F>
ChildResult fresh(std::map<std::string, std::string> params, F fn)
{
  return runChild([&] {
    g_params = params;
    rscph_SetGetParameter(lookup);
    rscph_SetSleep([](unsigned) { return 0u; });
    return fn();
  });
}

const unsigned char* entry(const char* cp)
{
  unsigned char* c = rscpGetCCC();
  for (int i = 0; i < cccU16(c, CCC_CP_COUNT); ++i) {
    unsigned char* e = c + CCC_CP_TABLE + i * CCC_CP_ENTRY_SIZE;
    if (memcmp(e, cp, 4) == 0)
      return e;
  }
  return nullptr;
}

std::string tcpdbList()
{
  unsigned char* c = rscpGetCCC();
  return std::string(reinterpret_cast<char*>(c + CCC_TCPDB_LIST), 4 * cccU16(c, CCC_TCPDB_COUNT));
}

struct TempDir {
  std::string path;
  std::string old;
  TempDir()
  {
    char tmpl[] = "/tmp/rscpimgXXXXXX";
    path = mkdtemp(tmpl);
    char buf[4096];
    old = getcwd(buf, sizeof buf);
  }
  ~TempDir()
  {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  void write(const char* name, const std::string& text)
  {
    FILE* f = fopen((path + "/" + name).c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
};

TEST(RscpStart, InitOnceQualityCleanAndImageLayout)
{
  ChildResult r = fresh({}, [] {
    static int allocs = 0;
    rscph_SetAllocateCCCC([](void** m, char* u, char* a, const char** k, long s, int site) {
      ++allocs;
      return rscph_AllocateCCCC(m, u, a, k, s, site);
    });
    if (u16ConvErrorFunc != u16ConvErrorDefault)
      return 1;
    if (rscpi_init(-1) != 0 || rscpCCCState != RSCP_STATE_INITIALIZED)
      return 1;
    if (rscpi_init(-1) != 0 || allocs != 1)
      return 2;
    // The UTF converters now report through the library's error entry.
    if (u16ConvErrorFunc != rscpe__error)
      return 2;
    int errors = -1, warnings = -1;
    std::vector<std::string> found;
    RscpLineWriter keep = [](const char* t, int n, void* a) {
      static_cast<std::vector<std::string>*>(a)->emplace_back(t, (size_t)n);
    };
    if (rscpqc_quality_check(keep, &found, keep, &found, 3, &errors, &warnings) != 0 || errors != 0 ||
        warnings != 0 || !found.empty())
      return 3;
    unsigned char* c = rscpGetCCC();
    if (memcmp(c + CCC_EYECATCHER, ">>RSCPCCC<< ", 12) != 0 || cccI32(c, CCC_VERSION) != 201311161 ||
        cccI32(c, CCC_HEADER_WORD) != 77 || cccI32(c, CCC_LENGTH) != 6000000 || cccI32(c, CCC_CACHE07) != 600000 ||
        cccI32(c, CCC_END_T2) != 5400000 || cccI32(c, CCC_FIRST_T1) % 1032 != 0 || cccI32(c, CCC_REORG_VERSION) < 1 ||
        memcmp(c + CCC_MEMKIND, "malloc      ", 12) != 0 || cccI32(c, CCC_ZORCODE_MAX) != 2442)
      return 4;
    // Code page table: sorted, 56 rows, the fields the row rules set.
    if (cccU16(c, CCC_CP_COUNT) != 56 || memcmp(c + CCC_CP_TABLE, "0120", 4) != 0)
      return 5;
    struct Want {
      const char* cp;
      int width, kind, cls;
      const char* blank;
      int blankLen, flags, blended;
    } wants[] = {
        {"1100", 8, 0, 4, " ", 1, 4, 0},        {"1101", 7, 0, 4, " ", 1, 4 | 16, 0},
        {"1160", 8, 0, 4, " ", 1, 4 | 8, 0},    {"4000", 16, 19, 0, "\0 ", 2, 4, 1},
        {"4100", 16, 10, 0, "\0 ", 2, 4, 0},    {"4101", 16, 14, 0, " \0", 2, 4, 0},
        {"4102", 16, 13, 0, "\0 ", 2, 4, 0},    {"4103", 16, 16, 0, " \0", 2, 4, 0},
        {"4104", 32, 11, 0, "\0\0\0 ", 4, 4, 0}, {"4105", 32, 15, 0, " \0\0\0", 4, 4, 0},
        {"4110", 8, 12, 0, " ", 1, 4, 0},
    };
    for (const auto& w : wants) {
      const unsigned char* e = entry(w.cp);
      if (e == nullptr || cccU16(e, CPE_BITWIDTH) != w.width || cccU16(e, CPE_NLS_KIND) != w.kind ||
          e[CPE_CHAR_CLASS] != w.cls || memcmp(e + CPE_BLANK, w.blank, (size_t)w.blankLen) != 0 ||
          cccI32(e, CPE_BLANK_LEN) != w.blankLen || e[CPE_FLAGS] != w.flags || e[CPE_BLENDED] != w.blended)
        return 6;
    }
    if (memcmp(entry("4110") + CPE_SEGID, "4110T", 5) != 0 || memcmp(entry("4000") + CPE_SEGID, "     ", 5) != 0)
      return 7;
    // Unicode map: our numbers 1..255 are their scalars; the euro sign has one.
    const unsigned char* map = c + cccI32(c, CCC_MAP_OFFSET);
    if (memcmp(map + 3 * 65, "\x00\x00\x41", 3) != 0 || cccU16(c, CCC_MAP_MAX) != 65278)
      return 8;
    bool euro = false;
    for (int n = 256; n <= 65278; ++n)
      euro = euro || memcmp(map + 3 * n, "\x00\x20\xAC", 3) == 0;
    if (!euro)
      return 9;
    // No TCPDB.DAT here: the list is the guessed system code page.
    if (tcpdbList() != "1100")
      return 10;
    if (memcmp(rscpProcessCodePage(), "1100", 4) != 0)
      return 11;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The semaphore and the write permission are given back by every way out
// of start-up (a second start after finish included), of a reorganisation
// that finds the image at an address not yet registered, and of an option
// change; an option change the write permission is refused for changes
// nothing and answers the refusal.
TEST(RscpStart, LocksGivenBackAndRefusalHonoured)
{
  ChildResult r = fresh({}, [] {
    static int sema = 0, perm = 0, refuse = 0;
    static std::string taken;
    rscph_SetGetSema([](int site, int) {
      ++sema;
      taken += " s" + std::to_string(site);
      return 0;
    });
    rscph_SetReleaseSema([](int, int) {
      --sema;
      return 0;
    });
    rscph_SetGetWritePermission([](int site, int) {
      if (refuse != 0)
        return refuse;
      ++perm;
      taken += " p" + std::to_string(site);
      return 0;
    });
    rscph_SetReleaseWritePermission([](int, int) {
      --perm;
      return 0;
    });
    auto held = [](const char* when) {
      if (sema == 0 && perm == 0)
        return true;
      printf("%s: %d semaphores and %d permissions held, taken:%s\n", when, sema, perm, taken.c_str());
      return false;
    };
    if (rscpi_init(-1) != 0 || !held("start-up"))
      return 1;
    if (rscpf_finish() != 0 || rscpi_init(-1) != 0 || !held("second start-up"))
      return 2;
    unsigned char* c = rscpGetCCC();
    memset(c + CCC_ATTACH, 0, 40);
    c[CCC_REORG_DONE] = 0;
    if (rscpnr__need_reorg(1, -1) != 0 || !held("reorganisation at a new address"))
      return 3;
    c = rscpGetCCC();
    memset(c + CCC_ATTACH, 0, 40);
    if (rscpnr__need_reorg(0, -1) != 0 || !held("reorganisation in mode 0"))
      return 4;
    c = rscpGetCCC();
    const int32_t copy = cccI32(c, CCC_MBC_COPY);
    if (rscpso_set_option(2, copy + 1, nullptr) != 0 || cccI32(c, CCC_MBC_COPY) != copy + 1 || !held("option"))
      return 5;
    refuse = 79;
    if (rscpso_set_option(2, copy, nullptr) != 79 || cccI32(c, CCC_MBC_COPY) != copy + 1 || !held("refused option"))
      return 6;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The syslog entries of start-up and reorganisation: kind 'i' for the
// private-use parameter, the reorganisation and the rebuilt image; the
// switch back from the reinitialize state in the layout of start-up (53
// characters of text, the module in 8 and the line), from a
// reorganisation with line 135 and from a reconnection with line 132.
TEST(RscpStart, SyslogEntriesOfReorganisationAndReconnection)
{
  ChildResult r = fresh({{"rscp/pua/icon2intro", "12"}}, [] {
    static std::vector<std::string> lines;
    rscph_SetSyslog([](char kind, const char* id, const char* record) {
      lines.push_back(std::string(1, kind) + " " + id + " " + std::string(record, 64));
    });
    if (rscpi_init(-1) != 0)
      return 1;
    auto has = [](const std::string& line) {
      for (const auto& l : lines)
        if (l == line)
          return true;
      for (const auto& l : lines)
        printf("[%s]\n", l.c_str());
      printf("missing [%s]\n", line.c_str());
      return false;
    };
    auto pad = [](std::string t) { return t + std::string(64 - t.size(), ' '); };
    if (!has("i E16 " + pad("rscpmc  105rscp/pua/icon2intro&length != 4&")))
      return 2;
    lines.clear();
    // A reorganisation with fresh sizes (the saved header is not taken),
    // in the reinitialize state.
    if (rscpict3_invalidate_convert_tables(nullptr, nullptr, "because", -1, -1) != 0)
      return 3;
    memset(rscpGetCCC() + CCC_EYECATCHER, 0, 12);
    rscpSetState(RSCP_STATE_REINITIALIZE);
    if (rscpnr__need_reorg(1, -1) != 0 || rscpCCCState != RSCP_STATE_INITIALIZED)
      return 4;
    char size[32];
    snprintf(size, sizeof size, "%9ld", (long)cccI32(rscpGetCCC(), CCC_LENGTH));
    if (!has("i E14 " + pad("rscpmc  105RSCPCCC " + std::string(size) + "because")) ||
        !has("i E10 " + pad("rscpmc  105RSCPCCC " + std::string(size))))
      return 5;
    char initialized[80];
    snprintf(initialized, sizeof initialized, "%-53s%-8s", "CCC in initialized state.", "rscpmc");
    if (!has("  CQE " + pad(initialized + std::string("135"))))
      return 6;
    lines.clear();
    // A reconnection to an image that was reorganised since.
    rscpSetState(RSCP_STATE_REINITIALIZE);
    if (rscpr__reconnect(-1) != 0 || rscpCCCState != RSCP_STATE_INITIALIZED)
      return 7;
    return has("  CQE " + pad(initialized + std::string("132"))) ? 0 : 8;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(RscpStart, CacheSizeParameters)
{
  struct Case {
    const char* size;
    const char* c07;
    int rc;
    long wantSize, want07;
  } cases[] = {
      {"169999", nullptr, RSCPEINTERN, 0, 0}, {"170000", nullptr, 0, 170000, 17008},
      {"170001", nullptr, 0, 170016, 17008},  {"20000000", nullptr, 0, 16776192, 1677632},
      {nullptr, nullptr, 0, 6000000, 600000}, {nullptr, "", 0, 6000000, 600000},
      {nullptr, "199", RSCPEINTERN, 0, 0},    {nullptr, "200", 0, 6000000, 208},
      // Over-long values are refused, not wrapped into the 32-bit field.
      {nullptr, "99999999999", RSCPEINTERN, 0, 0}, {nullptr, "99999999999999999999999", RSCPEINTERN, 0, 0},
      {nullptr, "6000000", RSCPEINTERN, 0, 0},      {nullptr, "5999999", RSCPEINTERN, 0, 0},
      {nullptr, "3000000", 0, 6000000, 3000000},
  };
  for (const auto& k : cases) {
    std::map<std::string, std::string> p;
    if (k.size)
      p["rsts/ccc/cachesize"] = k.size;
    if (k.c07)
      p["rsts/ccc/cache07"] = k.c07;
    ChildResult r = fresh(p, [&] {
      long s = 0, c = 0;
      int rc = find_cachesizes(&s, &c);
      if (rc != k.rc)
        return 1;
      if (rc == 0 && (s != k.wantSize || c != k.want07))
        return 2;
      return 0;
    });
    EXPECT_EQ(r.status, 0) << (k.size ? k.size : "-") << " " << (k.c07 ? k.c07 : "-");
  }
  // 20,000,000 is cut with its report, which stays on the stack.
  ChildResult big = fresh({{"rsts/ccc/cachesize", "20000000"}}, [] {
    long s, c;
    find_cachesizes(&s, &c);
    return lastText() == "ZORPARAM(rsts/ccc/cachesize) too large" ? 0 : 1;
  });
  EXPECT_EQ(big.status, 0);
  ChildResult big07 = fresh({{"rsts/ccc/cache07", "99999999999"}}, [] {
    if (rscpi_init(-1) == 0)
      return 1;
    return lastText() == "ZORPARAM(rsts/ccc/cache07) too large" ? 0 : 2;
  });
  EXPECT_EQ(big07.status, 0) << big07.err;
}

TEST(RscpStart, SmallImagePassesWithOneWarning)
{
  ChildResult r = fresh({{"rsts/ccc/cachesize", "300000"}}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    int e = -1, w = -1;
    static std::vector<std::string> lines;
    RscpLineWriter keep = [](const char* t, int n, void*) { lines.emplace_back(t, (size_t)n); };
    rscpqc_quality_check(keep, nullptr, keep, nullptr, 3, &e, &w);
    return e == 0 && w == 1 && lines.size() == 1 && lines[0] == "CCC length small: 300000" ? 0 : 2;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpStart, CacheSizeBelowMinimumFailsStartUpAndLeavesTheStateAlone)
{
  ChildResult r = fresh({{"rsts/ccc/cachesize", "169999"}}, [] {
    if (rscpi_init(-1) != RSCPEINTERN || rscpCCCState != RSCP_STATE_FRESH || rscpGetCCC() != nullptr)
      return 1;
    if (lastText() != "ZORPARAM(rsts/ccc/cachesize) too small")
      return 2;
    // The caller name was put back: later reports still name compile_time.
    if (memcmp(rscpe__caller_field(), "compile_time", 12) != 0)
      return 3;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // A build that does not fit ends the process with its boxed report when
  // the caller's mask does not cover it.
  ChildResult fatal = fresh({{"rsts/ccc/cachesize", "170000"}}, [] { return rscpi_init(0) == 0 ? 0 : 1; });
  EXPECT_EQ(fatal.status, 128 + SIGABRT);
  EXPECT_NE(fatal.err.find("| ZORPARAM(rsts/ccc/cachesize) too small"), std::string::npos);
  EXPECT_NE(fatal.err.find("| TSL01: F24  p3: cachesize&170000&?&"), std::string::npos);
}

TEST(RscpStart, ImageTooSmallForTheMapIsDamagedNotOverrun)
{
  // 170,000 bytes pass the parameter check but cannot hold the Unicode map;
  // the build must stop before writing past the block.
  ChildResult r = fresh({{"rsts/ccc/cachesize", "170000"}}, [] {
    if (rscpi_init(-1) != RSCPEINTERN || rscpCCCState != RSCP_STATE_DAMAGED)
      return 1;
    // Damaged is reported under the caller's mask, not as an abort.
    if (rscpi_init(-1) != RSCPEINTERN)
      return 2;
    if (lastText() != "char code converter damaged")
      return 3;
    // Invalidation is refused in this state.
    if (rscpict3_invalidate_convert_tables(nullptr, nullptr, "x", 1, -1) != RSCPEINTERN)
      return 4;
    return lastText() == "CCC in illegal state" ? 0 : 5;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpStart, OptionsBeforeAndAfterStartUp)
{
  ChildResult r = fresh({}, [] {
    int v = 4711;
    if (rscpgo_get_option(5, &v) != 0 || v != 4711)
      return 1;
    if (rscpgo_get_option(16, &v) != 0 || v != 0)
      return 2;
    if (rscpso_set_option(26, 1, nullptr) != 0 || rscpgo_get_option(26, &v) != 0 || v != 1)
      return 3;
    if (rscpgo_get_option(99, &v) != 1)
      return 4;
    if (rscpi_init(-1) != 0)
      return 5;
    if (rscpso_set_option(25, 0, nullptr) != RSCPECALL)
      return 6;
    if (lastText() != "rscpso: set option ignored after startup, CCC: initialized")
      return 7;
    if (rscpso_set_option(4, 1, nullptr) != RSCPEINTERN || rscpgo_get_option(4, &v) != 0 || v != 2)
      return 8;
    if (rscpso_set_option(15, 1, nullptr) != RSCPECALL)
      return 9;
    if (rscpso_set_option(2, 3, nullptr) != 0 || rscpgo_get_option(2, &v) != 0 || v != 3)
      return 10;
    if (rscpso_set_option(24, 1100, nullptr) != 0 || memcmp(rscpGetCCC() + CCC_OPT24_CP, "1100", 4) != 0)
      return 11;
    // Option 10 only warns and stays off after start-up.
    if (rscpso_set_option(10, 1, nullptr) != 0 || rscpgo_get_option(10, &v) != 0 || v != 0)
      return 12;
    // A new cache07 size invalidates the tables; the next check rebuilds them.
    int gen = cccI32(rscpGetCCC(), CCC_REORG_VERSION);
    if (rscpso_set_option(3, 300000, nullptr) != 0 || rscpGetCCC()[CCC_REORG_DONE] != 0)
      return 13;
    int seen = gen;
    unsigned char* img = nullptr;
    if (rscpcr_check_reorg(&img, &seen) != 0 || cccI32(img, CCC_CACHE07) != 300000 ||
        cccI32(img, CCC_END_T2) != 5700000 || seen <= gen)
      return 14;
    // The next activation itself rebuilds the image before loading into it.
    if (rscpso_set_option(3, 400000, nullptr) != 0 || rscpGetCCC()[CCC_REORG_DONE] != 0)
      return 15;
    rscpCObj_t obj;
    rscpCInit(&obj, "1160", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    if (rscpCActivate(&obj) != 0)
      return 16;
    img = rscpGetCCC();
    if (img[CCC_REORG_DONE] == 0 || cccI32(img, CCC_END_T2) != 5600000 || obj.timestamp != (uint32_t)cccI32(img, CCC_REORG_VERSION))
      return 17;
    char in[] = "\x80", out[8];
    char *ip = in, *op = out;
    if (rscpCConvert(&obj, &op, out + sizeof out, &ip, in + 1) != 0 || std::string(out, (size_t)(op - out)) != "\xe2\x82\xac")
      return 18;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpStart, InvalidatedImageIsRebuiltFromTheBuiltInData)
{
  ChildResult r = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    unsigned char* c = rscpGetCCC();
    int gen = cccI32(c, CCC_REORG_VERSION);
    int cached = gen;
    // Spoil a row so that the rebuild has something to mend.
    memset(c + CCC_CP_TABLE, 'Z', 4);
    if (rscpict3_invalidate_convert_tables(nullptr, nullptr, "test reason", -1, -1) != 0)
      return 2;
    if (c[CCC_REORG_DONE] != 0 || cccI32(c, CCC_REORG_VERSION) != gen + 1 ||
        memcmp(c + CCC_REORG_REASON, "test reason", 11) != 0)
      return 3;
    unsigned char* img = nullptr;
    if (rscpcr_check_reorg(&img, &cached) != 0 || rscpCCCState != RSCP_STATE_INITIALIZED)
      return 4;
    if (img[CCC_REORG_DONE] != 1 || memcmp(img + CCC_CP_TABLE, "0120", 4) != 0 || cached != gen + 1 ||
        cccI32(img, CCC_REORG_COUNTER) != 1 || cccI32(img, CCC_VERSION) != 201311161)
      return 5;
    int errors = -1, warnings = -1;
    rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &errors, &warnings);
    if (errors != 0 || warnings != 0)
      return 6;
    // A name-table change only counts; nothing is flushed.
    if (rscpict4_invalidate_convert_tables("DD*", -1, nullptr, nullptr, nullptr, 0, -1) != 0 ||
        cccI32(img, CCC_DD_CHANGES) != 1 || cccI32(img, CCC_REORG_VERSION) != gen + 2)
      return 7;
    if (rscpnr__need_reorg(0, -1) != 0 || img[CCC_REORG_DONE] != 1)
      return 8;
    // Finish and start again.
    if (rscpf_finish() != 0 || rscpCCCState != RSCP_STATE_FRESH || rscpi_init(-1) != 0)
      return 9;
    return cccI32(rscpGetCCC(), CCC_REORG_VERSION) > gen + 2 ? 0 : 10;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> g_traced;

TEST(RscpStart, TraceHooksEnvironmentAndVerboseNotes)
{
  // API trace on: the public start-up and its inner steps enter and leave.
  ChildResult r = fresh({}, [] {
    static unsigned char flags[8] = {0, 1};
    rscph_SetTraceFlags(flags);
    rscph_SetTraceEnter([](const char* name, int, const char*, int, char*) { g_traced.emplace_back(name); });
    if (rscpi_init(-1) != 0)
      return 1;
    std::vector<std::string> want = {"rscpi_init", "rscpi__init", "rscpli__load_init", "find_cachesizes",
                                     "rscph_AllocateCCCC", "find_zorcode_max", "find_uchar_max",
                                     "rscpbc__build_ccc", "rscpqc_quality_check"};
    return g_traced == want ? 0 : 2;
  });
  EXPECT_EQ(r.status, 0) << r.err;

  // RSCP_ON_ERROR prints every error, masked or not; RSCPTRACE sets option 5.
  ChildResult env = fresh({}, [] {
    setenv("RSCP_ON_ERROR", "1", 1);
    setenv("RSCPTRACE", "2", 1);
    if (rscpi_init(-1) != 0)
      return 1;
    int v = 0;
    if (rscpgo_get_option(5, &v) != 0 || v != 2 || rscpgo_get_option(6, &v) != 0 || v != 1)
      return 2;
    rscpso_set_option(15, 0, nullptr);
    return 0;
  });
  EXPECT_EQ(env.status, 0) << env.err;
  EXPECT_NE(env.err.find("| rscpso: illegal option"), std::string::npos) << env.err;

  // The verbose option notes the readers that do nothing and a missing list.
  TempDir dir;
  ChildResult verbose = fresh({}, [&] {
    if (chdir(dir.path.c_str()) != 0)
      return 1;
    rscpso_set_option(18, 1, nullptr);
    return rscpi_init(-1);
  });
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.err,
            "TCPDB.DAT: No such file or directory\n"
            "read_TCP0I was called and returned OK without doing anything.\n"
            "read_RFCDES was called and returned OK without doing anything.\n");
}

TEST(RscpStart, ReorganisationWaitsThroughItsHook)
{
  ChildResult r = runChild([] {
    static unsigned slept = 99;
    rscph_SetSleep([](unsigned s) {
      slept = s;
      return 0u;
    });
    rscph_SetTimeStamp([](char* out) { memcpy(out, "2014093012000000", 16); });
    static std::vector<std::string> lines;
    rscpe__set_output([](const char* t, int n) { lines.emplace_back(t, (size_t)n); }, 1);
    if (rscpi_init(-1) != 0)
      return 1;
    lines.clear();
    rscpict3_invalidate_convert_tables(nullptr, nullptr, nullptr, 0, -1);
    if (memcmp(rscpGetCCC() + CCC_REORG_REASON, "rscpict3_invalidate_convert_tables  ", 36) != 0)
      return 2;
    if (rscpnr__need_reorg(1, -1) != 0 || slept != 2)
      return 3;
    // The syslog line of the reorganisation goes first, then the two waits.
    if (lines.size() != 3 || lines[0].rfind("Syslog: i E14 : rscpmc  105RSCPCCC   6000000rscpict3_", 0) != 0)
      return 4;
    return lines[1] == "2014093012000000 WaitBeforeClearing..." &&
                   lines[2] == "2014093012000000 ...Clearing CCCC now."
               ? 0
               : 5;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpStart, RebuildWithFreshSizesStaysInsideTheBlock)
{
  // A damaged header makes the rebuild read the sizes afresh; a larger
  // cache size than the block was allocated with must not be used.
  ChildResult r = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    g_params["rsts/ccc/cachesize"] = "9000000";
    unsigned char* c = rscpGetCCC();
    int gen = cccI32(c, CCC_REORG_VERSION);
    memset(c + CCC_EYECATCHER, 'x', 12);
    rscpict3_invalidate_convert_tables(nullptr, nullptr, "damaged", -1, -1);
    if (rscpnr__need_reorg(1, -1) != 0 || rscpCCCState != RSCP_STATE_INITIALIZED)
      return 2;
    if (cccI32(c, CCC_LENGTH) != 6000000 || memcmp(c + CCC_EYECATCHER, ">>RSCPCCC<< ", 12) != 0 ||
        cccI32(c, CCC_REORG_VERSION) <= gen + 1)
      return 3;
    int e = -1, w = -1;
    rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &e, &w);
    return e == 0 && w == 0 ? 0 : 4;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpStart, CatchInitFileIsDeletedThenAborts)
{
  TempDir dir;
  dir.write("RSCP_CATCH_INIT", "once\n");
  ChildResult r = fresh({}, [&] {
    if (chdir(dir.path.c_str()) != 0)
      return 1;
    unsetenv("RSCP_CATCH_INIT");
    rscpi_init_just_in_case("rscptest");
    return 0;
  });
  EXPECT_EQ(r.status, 128 + SIGABRT);
  EXPECT_NE(r.err.find("Impromptu CCC initialization by 'rscptest'."), std::string::npos);
  EXPECT_NE(r.err.find("Abort in rscpi_init_just_in_case."), std::string::npos);
  // The file asks for one abort: it is gone, and the next run starts.
  struct stat st;
  EXPECT_NE(stat((dir.path + "/RSCP_CATCH_INIT").c_str(), &st), 0);
  ChildResult again = fresh({}, [&] {
    if (chdir(dir.path.c_str()) != 0)
      return 1;
    unsetenv("RSCP_CATCH_INIT");
    return rscpi_init_just_in_case("rscptest") == 0 ? 0 : 2;
  });
  EXPECT_EQ(again.status, 0) << again.err;

  // Without the file the impromptu start-up names its caller in reports.
  ChildResult ok = fresh({}, [] {
    setenv("RSCP_CATCH_INIT", "0", 1);
    if (chdir("/") != 0 || rscpi_init_just_in_case("rscptest") != 0)
      return 1;
    return memcmp(rscpe__caller_field(), "rscptest ", 9) == 0 ? 0 : 2;
  });
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err.find("Impromptu"), std::string::npos);
}

TEST(RscpTables, EmptyTcpdbGuessesTheSystemCodePage)
{
  // The guess is the process's system code page (here from ZOR_CODEPAGE,
  // read at start-up), not the host hook's page.
  TempDir dir;
  ChildResult r = fresh({}, [&] {
    if (chdir(dir.path.c_str()) != 0)
      return 1;
    setenv("ZOR_CODEPAGE", "1401", 1);
    if (rscpi_init(-1) != 0)
      return 2;
    return tcpdbList() == "1401" ? 0 : 3;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpTables, TcpdbFileRows)
{
  struct Case {
    std::string file;
    std::string list;
    std::string err;
  } cases[] = {
      {"TCPDB\n1100\n4103\r\n", "11004103", ""},
      {"TCPDB\n1100\n11000\n4110", "11004110", "TCPDB.DAT line 3: format error: \"11000\".\n"},
      {"1100\nTCPDB\n", "1100", "TCPDB.DAT line 2: format error: \"TCPDB\".\n"},
      {"\n" + std::string(30, 'x') + "\n1160\n", "1160",
       "TCPDB.DAT line 1: format error: \"\".\nTCPDB.DAT line 2: format error: \"" + std::string(20, 'x') + "\".\n"},
      {"6100\n", "6100", "Syslog: k CP6 : rscpmc"},
  };
  for (const auto& k : cases) {
    TempDir dir;
    dir.write("TCPDB.DAT", k.file);
    ChildResult r = fresh({}, [&] {
      if (chdir(dir.path.c_str()) != 0 || rscpi_init(-1) != 0)
        return 1;
      return tcpdbList() == k.list ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0) << k.file;
    EXPECT_EQ(r.err.substr(0, k.err.size()), k.err) << k.file;
    if (k.list == "6100")
      EXPECT_NE(r.err.find("TCPDB&"), std::string::npos);
    else
      EXPECT_EQ(r.err, k.err) << k.file;
  }
  // 51 rows: 50 kept, the count says 51, and the check reports it.
  std::string rows;
  for (int i = 0; i < 51; ++i)
    rows += "1100\n";
  TempDir dir;
  dir.write("TCPDB.DAT", rows);
  ChildResult r = fresh({}, [&] {
    if (chdir(dir.path.c_str()) != 0 || rscpi_init(-1) != 0)
      return 1;
    unsigned char* c = rscpGetCCC();
    if (cccU16(c, CCC_TCPDB_ROWS) != 51 || cccU16(c, CCC_TCPDB_COUNT) != 50)
      return 2;
    rscpErrorStack* s = rscpe__get_stack();
    for (int i = 0; i < 5 && i < s->count; ++i)
      if (memcmp(s->entries[i].text, "TCPDB too many entries", 22) == 0)
        return 0;
    return 3;
  });
  EXPECT_EQ(r.status, 0);
  // 65,536 rows: the count stops at 65,535 and is still too many.
  std::string many;
  for (int i = 0; i < 65536; ++i)
    many += "1100";
  ChildResult m = fresh({{"rscp/operride/TCPDB", many}}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    unsigned char* c = rscpGetCCC();
    if (cccU16(c, CCC_TCPDB_ROWS) != 65535 || cccU16(c, CCC_TCPDB_COUNT) != 50)
      return 2;
    rscpErrorStack* s = rscpe__get_stack();
    for (int i = 0; i < 5 && i < s->count; ++i)
      if (memcmp(s->entries[i].text, "TCPDB too many entries", 22) == 0)
        return 0;
    return 3;
  });
  EXPECT_EQ(m.status, 0) << m.err;
  // The override parameter: each 4 characters are one page, a short rest is dropped.
  ChildResult o = fresh({{"rscp/operride/TCPDB", "11004103411"}}, [] {
    return rscpi_init(-1) == 0 && tcpdbList() == "11004103" ? 0 : 1;
  });
  EXPECT_EQ(o.status, 0);
}

TEST(RscpTables, TcpdbThatIsNoSmallRegularFileIsNotRead)
{
  // Told in one line on standard error and in the trace; the list is then
  // the guess, as without the file. Each child is bounded in time and in
  // what it may write.
  struct Case {
    const char* name;
    std::string make;
    std::string told;
  } cases[] = {
      {"fifo", "mkfifo TCPDB.DAT", "TCPDB.DAT: not a regular file; not read."},
      {"device", "ln -s /dev/urandom TCPDB.DAT", "TCPDB.DAT: not a regular file; not read."},
      {"large", "truncate -s 4097 TCPDB.DAT", "TCPDB.DAT: larger than 4096 bytes; not read."},
      {"read error", "ln -s /proc/self/mem TCPDB.DAT", "TCPDB.DAT line 1: Input/output error; the rest is not read."},
  };
  for (const auto& k : cases) {
    TempDir dir;
    std::string cmd = "cd '" + dir.path + "' && " + k.make;
    ASSERT_EQ(system(cmd.c_str()), 0) << k.make;
    ChildResult r = fresh({}, [&] {
      alarm(20);
      struct rlimit lim = {1 << 20, 1 << 20};
      setrlimit(RLIMIT_FSIZE, &lim);
      static std::vector<std::string> traced;
      rscph_SetTraceText([](int, const char*, int, const char* text, int) { traced.emplace_back(text); });
      setenv("ZOR_CODEPAGE", "1401", 1);
      if (chdir(dir.path.c_str()) != 0 || rscpi_init(-1) != 0)
        return 1;
      if (tcpdbList() != "1401")
        return 2;
      return traced == std::vector<std::string>{k.told} ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0) << k.name << ": " << r.err.substr(0, 200);
    EXPECT_EQ(r.err.substr(0, 300), k.told + "\n") << k.name;
  }
  // A file that grows past the bound while read: the rows before are kept.
  ChildResult g = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    FILE* f = tmpfile();
    for (int i = 0; i < 1000; ++i)
      fputs("1100\n", f);
    rewind(f);
    rscpllResetTCPDB();
    rscpmcReadTCPDBFile(f, "TCPDB.DAT");
    fclose(f);
    return cccU16(rscpGetCCC(), CCC_TCPDB_ROWS) == 819 ? 0 : 2;
  });
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.err, "TCPDB.DAT line 820: larger than 4096 bytes; the rest is not read.\n");
}

TEST(RscpTables, SettingsCountryAndMapRows)
{
  ChildResult r = fresh({{"rscp/override/TCP0D", "DE"}}, [] {
    setenv("VTL_LEGACY_ZOR_CP", "1160", 1);
    if (rscpi_init(-1) != 0)
      return 1;
    unsigned char* c = rscpGetCCC();
    if (memcmp(c + CCC_LEGACY_CP, "1160", 4) != 0 || memcmp(c + CCC_DEFAULT_COUNTRY, "DE ", 3) != 0)
      return 2;
    auto row = [](const char* key, char flag, const char* value) {
      static char r[276];
      memset(r, ' ', 35);
      memset(r + 35, 0, sizeof r - 35);
      memcpy(r, key, strlen(key));
      r[20] = flag;
      memcpy(r + 35, value, strlen(value));
      return r;
    };
    rscpllEnterTCP0I(row("utf8gui", ' ', "a"));
    if (cccI32(c, CCC_UTF8GUI) != 0)
      return 3;
    rscpllEnterTCP0I(row("utf8gui", 'X', "a"));
    if (cccI32(c, CCC_UTF8GUI) != 4)
      return 4;
    rscpllEnterTCP0I(row("utf8gui", 'X', "x"));
    if (cccI32(c, CCC_UTF8GUI) != 4 || lastText() != "TCP0I(utf8gui) not valid")
      return 5;
    rscpllEnterTCP0I(row("normalize_input", 'X', "E"));
    rscpllEnterTCP0I(row("processed_languages", 'X', "DEF"));
    if (cccI32(c, CCC_NORMALIZE_INPUT) != 1 || cccI32(c, CCC_PLANG_STATE) != 2 ||
        memcmp(c + cccI32(c, CCC_PLANG_OFFSET), "DEF", 3) != 0 || cccI32(c, CCC_PLANG_OFFSET) % 4 != 0)
      return 6;
    // 3CN is repaired to CN.
    rscpllResetTCP0D();
    rscpllAddTCP0D("3CNE", 1);
    rscpllCheckTCP0D();
    // (the override is read again and wins)
    if (memcmp(c + CCC_DEFAULT_COUNTRY, "DE ", 3) != 0 || c[CCC_DEFAULT_LANGU] != 'E')
      return 7;
    // A closing row above the built-in numbers only raises the maximum.
    char tcp01[41];
    memset(tcp01, ' ', sizeof tcp01);
    memcpy(tcp01, "65201", 5);
    memcpy(tcp01 + 5, "_last_", 6);
    memcpy(tcp01 + 35, "00FFFF", 6);
    int before = cccI32(c, CCC_MAP_ENTERED);
    if (rscpllEnterTCP01(tcp01) != 0 || cccI32(c, CCC_MAP_ENTERED) != before ||
        memcmp(c + cccI32(c, CCC_MAP_OFFSET) + 3 * 65201, "\0\0\0", 3) != 0)
      return 8;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  ChildResult cn = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    rscpllResetTCP0D();
    rscpllAddTCP0D("3CNE", 1);
    rscpllCheckTCP0D();
    return memcmp(rscpGetCCC() + CCC_DEFAULT_COUNTRY, "CN ", 3) == 0 ? 0 : 2;
  });
  EXPECT_EQ(cn.status, 0);
}

TEST(RscpTables, CodePageRowCorrections)
{
  ChildResult r = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    static std::vector<std::string> lines;
    rscpe__set_output([](const char* t, int n) { lines.emplace_back(t, (size_t)n); }, 1);
    auto enter = [](const char* cp, const char* kind, const char* major, int level) {
      char row[113];
      memset(row, ' ', sizeof row);
      memcpy(row, cp, 4);
      memcpy(row + 7, kind, 4);
      memset(row + 68, '0', 18);
      memcpy(row + 81, major, 2);
      row[102] = 'X';
      memcpy(row + 108, "SEGID", 5);
      rscpllEnterTCP00(row, level, 50);
      unsigned char* c = rscpGetCCC();
      return c + CCC_CP_TABLE + (cccU16(c, CCC_CP_COUNT) - 1) * CCC_CP_ENTRY_SIZE;
    };
    const unsigned char* e = enter("4000", "0000", "00", 24);
    if (cccU16(e, CPE_NLS_KIND) != 19 || memcmp(e + CPE_BLANK, "\0 ", 2) != 0 || cccI32(e, CPE_BLANK_LEN) != 2 ||
        e[CPE_BLENDED] != 1 || lines.size() != 1 ||
        lines[0].rfind("Syslog:   E16 : rscpll  081code page 4000&set major to 19&", 0) != 0)
      return 2;
    e = enter("6200", "0000", "34", 24);
    if (cccU16(e, CPE_NLS_KIND) != 39 || e[CPE_BLENDED] != 1)
      return 3;
    // Low row levels: no kind, no flag, no segment id.
    e = enter("8341", "0100", "12", 10);
    if (cccU16(e, CPE_NLS_KIND) != 0 || e[CPE_FLAGS] != 8 || memcmp(e + CPE_SEGID, "     ", 5) != 0 ||
        e[CPE_CHAR_CLASS] != 1 || e[CPE_BLANK] != 0x40)
      return 4;
    e = enter("4110", "0000", "12", 20);
    return e[CPE_STACKING] == 1 && e[CPE_FLAGS] == 4 && memcmp(e + CPE_SEGID, "     ", 5) == 0 ? 0 : 5;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpTables, ShiftSequencesAndCache07)
{
  ChildResult r = fresh({{"rsts/ccc/cache07", "1000"}}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    unsigned char so[11] = {0x1B, 0x24, 0x42}, si[3] = {0x1B, 0x28, 0x42};
    for (int i = 0; i < 10; ++i) {
      so[3] = (unsigned char)i;
      if (rscpess__enter_shift_sequence(4, so, 3, si) != 0)
        return 2;
    }
    if (rscpess__enter_shift_sequence(4, so, 3, si) != RSCPETOOLONG)
      return 3;
    if (rscpess__enter_shift_sequence(11, so, 3, si) != RSCPEINTERN)
      return 4;
    int sl = 0, il = 0;
    const unsigned char *s = nullptr, *b = nullptr;
    if (rscpgss_get_shift_sequence(9, &sl, &s, &il, &b) != 1 || sl != 4 || s[3] != 9 ||
        rscpgss_get_shift_sequence(10, &sl, &s, &il, &b) != 0)
      return 5;
    so[3] = 5;
    if (rscpfss_find_shift_sequence(4, so, 3, si) != 5 || rscpfbs_find_back_sequence(3, si) != 0)
      return 6;
    // cache07 of 1008 bytes: a store that does not fit fails alone.
    char block[600] = {1};
    long off = 0;
    void* at = nullptr;
    if (rscpsc7__store_in_cache07(block, 600, &off, &at) != 0 || off % 8 != 0 || at == nullptr)
      return 7;
    if (rscpsc7__store_in_cache07(block, 600, &off, &at) != RSCPETOOLONG || off != 0 || at != nullptr)
      return 8;
    if (rscpsc7__store_in_cache07(block, 100, &off, &at) != 0)
      return 9;
    // Lengths no room holds are refused before the mark moves; so are
    // stretches of the image that run past its end.
    unsigned char* c = rscpGetCCC();
    const int mark = cccI32(c, CCC_FIRST_T7), length = cccI32(c, CCC_LENGTH);
    for (long n : {-1L, LONG_MIN, LONG_MAX, LONG_MIN + 8})
      if (rscpsc7__store_in_cache07(block, n, &off, &at) != RSCPETOOLONG || off != 0 || at != nullptr ||
          cccI32(c, CCC_FIRST_T7) != mark)
        return 10;
    const unsigned char last = c[length - 1];
    rscpmcFillImage(LONG_MAX, 2, 0x55);
    rscpmcFillImage(length - 1, LONG_MAX, 0x55);
    rscpmcFillImage(1, LONG_MAX - 1, 0x55);
    if (c[length - 1] != last || c[1] == 0x55)
      return 11;
    rscpmcFillImage(length - 1, 1, 0x55);
    return c[length - 1] == 0x55 ? 0 : 12;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A cache07 size that is no multiple of 16 (option 3 takes any): the
// rebuilt image rounds it as start-up does, so the tables below it keep
// their alignment, and conversions read them as before.
TEST(RscpTables, ReorganisationRoundsTheCache07Size)
{
  ChildResult r = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    int gen = cccI32(rscpGetCCC(), CCC_REORG_VERSION), seen = gen;
    unsigned char* img = nullptr;
    if (rscpso_set_option(3, 300001, nullptr) != 0 || rscpcr_check_reorg(&img, &seen) != 0 || seen <= gen)
      return 2;
    if (cccI32(img, CCC_CACHE07) != 300016 || cccI32(img, CCC_FIRST_T2) % 16 != 0 ||
        cccI32(img, CCC_END_T2) % 16 != 0)
      return 3;
    rscpCObj_t obj;
    rscpCInit(&obj, "4110", "1160", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never);
    if (rscpCActivate(&obj) != 0 || obj.out_no % 2 != 0)
      return 4;
    char in[] = "\xe2\x82\xac", out[8];
    char *ip = in, *op = out;
    if (rscpCConvert(&obj, &op, out + sizeof out, &ip, in + 3) != 0 || std::string(out, (size_t)(op - out)) != "\x80")
      return 5;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The characters entered into a table slot are counted past 65,535: the
// UTF-8 page takes every scalar value.
TEST(RscpTables, SlotCountsEveryCharacterOfALargePage)
{
  ChildResult r = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    unsigned char* utf8 = rscpdlFindEntry("4110");
    if (utf8 == nullptr || rscpdlLoadControlCodes(5, utf8) != 0 || rscpdlLoadControlCodes(21, utf8) != 0)
      return 2;
    const rscpTableSlot in = rscpdlSlot(utf8, 0), out = rscpdlSlot(utf8, 4);
    if (in.table == 0 || out.table == 0 || in.chars < 1000000 || out.chars < 1000000 || in.chars > 0x110000 ||
        out.chars > 0x110000) {
      fprintf(stderr, "4110: %u characters in, %u out\n", in.chars, out.chars);
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpServices, StateHistoryLocksAndQualityFindings)
{
  ChildResult r = fresh({}, [] {
    for (int i = 0; i < 8; ++i)
      rscpSetState(i % 6);
    const rscpStateRecord* h = rscpStateHistory();
    if (h[0].state != 1 || h[6].state != 1 || h[5].state != 2)
      return 1;
    rscpSetState(0);
    // Write permission fails to release, the semaphore does: the first result counts.
    static int semaInfoCalls = 0;
    rscph_SetReleaseWritePermission([](int, int) { return 7; });
    rscph_SetSemaInfo([](const char*, int, RscphPrinter, RscphWriter, int, int*) {
      ++semaInfoCalls;
      return 0;
    });
    if (rscpReleaseWritePermissionAndSema(1) != 7 || semaInfoCalls != 0)
      return 2;
    rscph_SetReleaseSema([](int, int) { return 9; });
    if (rscpReleaseWritePermissionAndSema(1) != 9 || semaInfoCalls != 1)
      return 3;
    rscph_SetReleaseSema(nullptr);
    rscph_SetReleaseWritePermission(nullptr);
    rscph_SetSemaInfo(nullptr);
    // Notice is passed on only when it changes.
    static int notices = 0;
    rscph_SetNotifyChange([](int) { ++notices; });
    rscpNotifyChange(0);
    rscpNotifyChange(3);
    rscpNotifyChange(3);
    if (notices != 1)
      return 4;
    if (rscpi_init(-1) != 0)
      return 5;
    // A small image and a damaged reason give their findings.
    unsigned char* c = rscpGetCCC();
    cccSetI32(c, CCC_LENGTH, 300000);
    int e = -1, w = -1;
    std::vector<std::string> lines;
    RscpLineWriter keep = [](const char* t, int n, void* a) {
      static_cast<std::vector<std::string>*>(a)->emplace_back(t, (size_t)n);
    };
    // The bounds now lie beyond the length: errors, but no crash and no stop.
    rscpqc_quality_check(keep, &lines, keep, &lines, 3, &e, &w);
    if (w != 2 || lines.empty())  // "length small" and "cache07 too large"
      return 6;
    cccSetI32(c, CCC_LENGTH, 6000000);
    c[CCC_REORG_REASON] = 3;
    lines.clear();
    rscpqc_quality_check(keep, &lines, keep, &lines, 3, &e, &w);
    if (e != 1 || w != 0 || lines.size() != 1 || lines[0].rfind("CCC reorg_reason damaged: \"", 0) != 0)
      return 7;
    c[CCC_REORG_REASON] = ' ';
    rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &e, &w);
    if (e != 0 || w != 1)
      return 8;
    int problems = -1;
    lines.clear();
    rscpmli_memory_and_lock_info(keep, &lines, 3, &problems);
    if (problems != 0 || lines.size() != 4 || lines[0] != "Size of CCCC is 6000000 bytes." ||
        lines[1] != "Kind of memory is malloc      ." || lines[3] != "Neither semaphores nor mutexes are used.")
      return 9;
    int64_t id1 = 0, id2 = 0;
    if (rscpGetNewICUObjectID(&id1) != 0 || rscpGetNewICUObjectID(&id2) != 0 || id2 != id1 + 1)
      return 10;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  ChildResult none = fresh({}, [] {
    int e = -1, w = -1;
    return rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &e, &w) == 1 && e == 1 && w == 0 ? 0 : 1;
  });
  EXPECT_EQ(none.status, 0);
}

TEST(RscpServices, QualityCheckOfADamagedHeaderReadsNothingOutside)
{
  // Bounds below zero or beyond the memory are findings; the free areas
  // between them are not read.
  struct Case {
    int32_t field, value;
    long length;
    const char* finding;
  } cases[] = {
      {CCC_END_T1, -1032 * 4000, 0, "CCC: end_t1 < 0: "},
      {CCC_FIRST_T1, -1032 * 4000, 0, "CCC: first_t1 < 0: "},
      {CCC_END_T2, -4000000, 0, "CCC: end_t2 < 0: "},
      {CCC_FIRST_T2, 16000000, 16000000, "CCC length larger than its memory: 16000000 > 6000000"},
  };
  for (const auto& k : cases) {
    ChildResult r = fresh({}, [&] {
      if (rscpi_init(-1) != 0)
        return 1;
      unsigned char* c = rscpGetCCC();
      cccSetI32(c, k.field, k.value);
      if (k.length != 0) {
        cccSetI32(c, CCC_LENGTH, (int32_t)k.length);
        cccSetI32(c, CCC_END_T2, (int32_t)k.length);
        cccSetI32(c, CCC_FIRST_T7, (int32_t)k.length);
        cccSetI32(c, CCC_END_T7, (int32_t)k.length);
      }
      std::vector<std::string> lines;
      RscpLineWriter keep = [](const char* t, int n, void* a) {
        static_cast<std::vector<std::string>*>(a)->emplace_back(t, (size_t)n);
      };
      int e = -1, w = -1;
      if (rscpqc_quality_check(keep, &lines, nullptr, nullptr, 3, &e, &w) != 0 || e < 1)
        return 2;
      for (const auto& l : lines)
        if (l.rfind(k.finding, 0) == 0)
          return 0;
      return 3;
    });
    EXPECT_EQ(r.status, 0) << k.finding << r.err;
  }
}

// The check's "TCPDB_count" and "db_cp_count" are the fields the status
// dump shows under those names.
TEST(RscpServices, QualityCheckCountsAreTheDumpedFields)
{
  ChildResult r = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    unsigned char* c = rscpGetCCC();
    static std::vector<std::string> lines;
    RscphWriter dump = [](const char* t, int n) { lines.emplace_back(t, (size_t)n); };
    RscpLineWriter keep = [](const char* t, int n, void*) { lines.emplace_back(t, (size_t)n); };
    const struct {
      int field, value;
      const char *dumped, *warning;
    } cases[] = {
        {CCC_TCPDB_ROWS, 31, "| TCPDB_count            31", "CCC: TCPDB_count strange value:        31 (0x1F)"},
        {CCC_TCPDB_COUNT, 40, "| db_cp_count            40", "CCC: db_cp_count strange value:        40 (0x28)"},
    };
    int i = 0;
    for (const auto& k : cases) {
      i += 10;
      const uint16_t saved = cccU16(c, k.field);
      cccSetU16(c, k.field, (uint16_t)k.value);
      lines.clear();
      rscpcs_cache_status(64, dump);
      bool shown = false;
      for (const auto& l : lines)
        shown = shown || l == k.dumped;
      if (!shown)
        return i + 1;
      lines.clear();
      int e = -1, w = -1;
      rscpqc_quality_check(keep, nullptr, keep, nullptr, 3, &e, &w);
      if (e != 0 || w != 1 || lines.size() != 1 || lines[0] != k.warning)
        return i + 2;
      cccSetU16(c, k.field, saved);
    }
    int e = -1, w = -1;
    rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 3, &e, &w);
    return e == 0 && w == 0 ? 0 : 3;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RscpServices, RangeBarTimeStampsFlagsAndNames)
{
  struct Bar {
    int width;
    long from, to, total;
    const char* want;
  } bars[] = {
      {10, 0, 0, 100, "\\_________"}, {10, 0, 100, 100, "XXXXXXXXXX"}, {10, 5, 5, 100, "/_________"},
      {0, 0, 0, 100, "?"},            {4, 3, 1, 100, "????"},          {10, 20, 60, 100, "__XXXX____"},
      {10, 100, 100, 100, "_________/"},
  };
  for (const auto& b : bars) {
    char buf[16];
    memset(buf, 0, sizeof buf);
    rscpDrawRangeBar(buf, b.width, b.from, b.to, b.total);
    EXPECT_STREQ(buf, b.want) << b.width << " " << b.from << " " << b.to;
  }
  EXPECT_TRUE(rscpTimeStampValid("2014093012000000"));
  EXPECT_FALSE(rscpTimeStampValid("2014093012000001"));
  EXPECT_FALSE(rscpTimeStampValid("2014233012000000"));
  EXPECT_FALSE(rscpTimeStampValid("2014093012600000"));
  char flags[40];
  rscpCPFlagsText(flags, sizeof flags, 1 | 4 | 32);
  EXPECT_STREQ(flags, "LOGI      ALOW           UNOP");
  EXPECT_STREQ(rscpCCCStateName(3), "not good");
  EXPECT_STREQ(rscpCCCStateName(5), "reinitialize");
  EXPECT_STREQ(rscpmc5Ident(3), "0");
  const std::string ident = rscpmc5Ident(0);
  const std::string tail = ", NOT thread safe: empty";
  EXPECT_EQ(ident.substr(ident.size() - tail.size()), tail) << ident;
  EXPECT_STREQ(rscpmc5Ident(2), "1");
  EXPECT_EQ(rscpmiHexByte("4A"), 0x4A);
  EXPECT_EQ(rscpmiHexByte("0G"), 0);
}

TEST(RscpServices, CharacterLengthsByKind)
{
  struct Case {
    const char* bytes;
    int len, kind, want;
  } cases[] = {
      {"\xF5", 1, 12, 4},         {"\x80", 1, 12, 0},          {"", 0, 12, 0},
      {"a", 1, 12, 1},            {"\xE2\x82\xAC", 3, 12, 3},  {"\xD8\x00\xDC\x00", 4, 13, 4},
      {"\xDC\x00", 2, 13, 0},     {"\x00\x41", 2, 13, 2},       {"\x00\xD8\x00\xDC", 4, 16, 4},
      {"\xF8\xFD\x00\x01\x00\x02", 6, 13, 6},                 {"\xF8\xFC\x25\x00", 4, 13, 4},
      {"\xFD\xF8\x01\x00\x02\x00", 6, 16, 6},                 {"\x81\x40", 2, 3, 2},
      {"\x81", 1, 3, 2},          {"\x41\x40", 2, 3, 1},        {"\x81\x30\x81\x30", 4, 29, 4},
      {"\x81\x40", 2, 29, 2},     {"\xA1\xA1", 2, 25, 2},       {"\x23", 1, 20, 4},
      {"x", 1, 99, 0},            {"ab", 2, 10, 2},             {"abcd", 4, 11, 4},
      // EUC-JP: a lead byte makes a pair only with a trail byte A1-FE.
      {"\xB0\x41", 2, 1, 1},      {"\xA4\xA2", 2, 1, 2},       {"\x8E\xB1", 2, 1, 2},
      {"\xB0", 1, 1, 0},          {"\x41", 1, 1, 1},           {"\x8F\xA1\xA1", 3, 1, 3},
      {"\x8F\xA1\x41", 3, 1, 1},  {"\x8F\x41", 2, 1, 1},       {"\x8F\xA1", 2, 1, 0},
      // ISO-2022-JP: a character, ESC ( J, or an ESC $ B stretch up to ESC ( J.
      {"\x1B$B0!\x1B(J", 8, 2, 8}, {"A\x1B$B", 4, 2, 1},       {"\x1B(J", 3, 2, 3},
      {"\x1B$B", 3, 2, 3},        {"\x1B(B", 3, 2, 3},
  };
  for (const auto& k : cases)
    EXPECT_EQ(rscpNLSCharLen(reinterpret_cast<const unsigned char*>(k.bytes), k.len, k.kind), k.want)
        << k.kind << " " << k.len;
  EXPECT_EQ(rscpNLSMaxCharLen(12), 6);
  EXPECT_EQ(rscpNLSMaxCharLen(2), 8);
  EXPECT_EQ(rscpNLSMaxCharLen(77), 0);
  rscpMBInfo info;
  rscpMBInfoClear(&info);
  EXPECT_EQ(std::string(info.cp, 4), "0000");
  EXPECT_EQ(rscpMBInfoInit(&info, "4110"), 0);
  EXPECT_EQ(info.nlsKind, 12);
  EXPECT_EQ(rscpMBInfoMaxCharLen(&info), 6);
  EXPECT_EQ(rscpMBInfoInit(&info, "4000"), RSCPENOCONV);  // no segment of its own
  EXPECT_EQ(rscpMBInfoInit(&info, "9999"), RSCPENOCONV);
}

// Control bytes and escape sequences in the length functions of every
// ISO-2022 page: a control byte is one character of one byte, ESC ( B and
// ESC ( J are units of three and each ends an ESC $ B stretch (as the
// reader takes them). 8200 gave these before the EUC/JIS length change;
// 8599 (ISO-2022-KR, no multibyte kind) walks byte by byte. The converter's
// length runs with error mask 0: a code it reports ends the child.
TEST(RscpServices, Iso2022LengthsOfControlBytesAndEscapes)
{
  ChildResult r = fresh({}, [] {
    if (rscpi_init(-1) != 0)
      return 1;
    struct Case {
      std::string bytes;
      int jp, kr; /* length of the first unit in 8200 and in 8599 */
    } cases[] = {
        {"\n", 1, 1},
        {"\r\n", 1, 1},
        {"\t", 1, 1},
        {"\x0E", 1, 1},
        {"\x0F", 1, 1},
        {"\x1B(B", 3, 1},
        {"\x1B(BA", 3, 1},
        {"\x1B(J", 3, 1},
        {"\x1B(JA", 3, 1},
        {"A\x1B(B", 1, 1},
        {"\x1B$B0!\x1B(BA", 8, 1},
        {"\x1B$B0!\n0!\x1B(J", 11, 1},
        {"\x1B$B0!\x1B$B0\"\x1B(B\n", 13, 1},
    };
    rscpCObj_t jp;
    if (rscpCInit(&jp, "8200", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never) != 0)
      return 2;
    rscpMBInfo jpInfo, krInfo;
    if (rscpMBInfoInit(&jpInfo, "8200") != 0 || rscpMBInfoInit(&krInfo, "8599") != 0)
      return 3;
    int bad = 0;
    for (const Case& c : cases) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(c.bytes.data());
      const int n = (int)c.bytes.size();
      int length = -1;
      const int rc = rscpCCharLength(c.bytes.data(), n, &jp, &length, 0);
      const int nls = rscpNLSCharLen(b, n, jpInfo.nlsKind);
      const int mb = rscpMBInfoCharLen(&jpInfo, b, n);
      const int kr = rscpMBInfoCharLen(&krInfo, b, n);
      if (rc != 0 || length != c.jp || nls != c.jp || mb != c.jp || kr != c.kr) {
        fprintf(stderr, "case %02x.. (%d bytes): rc %d length %d nls %d mbinfo %d 8599 %d\n", b[0], n, rc, length,
                nls, mb, kr);
        ++bad;
      }
    }
    /* An escape or a pair cut by the end of the bytes wants more: the
     * converter calls it broken, as a Shift-JIS lead byte at the end. */
    int length = -1;
    if (rscpCCharLength("\x1B(", 2, &jp, &length, -1) != RSCPEUNIQ ||
        rscpCCharLength("\x1B$B0!0", 6, &jp, &length, -1) != RSCPEUNIQ)
      ++bad;
    return bad == 0 ? 0 : 10 + bad;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

namespace {

// One partial-character cut expected of rscpCutPartialMBChar in a text
// environment of code page cp: the text after the call and the count cut.
struct CutCase {
  const char* cp;
  std::string in, out;
  int cut;
};

// Runs the cases in the text environment of language lang; 0 when every
// case gives its text and count, else 10 plus the number that do not.
int badCuts(char lang, const std::vector<CutCase>& cases)
{
  int bad = 0;
  for (const CutCase& c : cases) {
    if (zorlcpSetTextEnv(lang, c.cp, c.cp, "C") != 0)
      return 2;
    std::string text = c.in;
    int cut = -1;
    const int rc = rscpCutPartialMBChar(text.data(), (int)text.size(), '_', &cut);
    if (rc != 0 || cut != c.cut || text != c.out) {
      fprintf(stderr, "%s case of %zu bytes: rc %d cut %d\n", c.cp, c.in.size(), rc, cut);
      ++bad;
    }
  }
  return bad == 0 ? 0 : 10 + bad;
}

// Runs a table of cuts in a fresh library whose catalogue holds the pages
// of db, in the text environment of language lang.
void expectCuts(const char* db, char lang, const std::vector<CutCase>& cases)
{
  ChildResult r = fresh({{"rscp/operride/TCPDB", db}}, [&] {
    rscph_SetSetLocale([](int, const char* name) { return name; });
    if (rscpi_init(-1) != 0)
      return 1;
    return badCuts(lang, cases);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

// A text that ends inside a character: the partial bytes are overwritten
// and counted, judged in the text environment's page. EUC-JP answers 0
// for a lead byte whose trail bytes are missing; ISO-2022-JP is 7-bit, so
// a pair or an escape cut at the end is found whatever the last byte.
TEST(RscpServices, CutPartialCharacterInEveryJapaneseAndChinesePage)
{
  expectCuts("4110800081008200840085998300", 'J', {
      {"8100", "A\xB0", "A_", 1},
      {"8100", "A\x8F\xA2", "A__", 2},
      {"8100", "A\x8F", "A_", 1},
      {"8100", "A\x8E", "A_", 1},
      {"8100", "A\xB0\xA1", "A\xB0\xA1", 0},
      {"8100", "A\x8F\xA2\xA1", "A\x8F\xA2\xA1", 0},
      {"8100", "\xB0\xA1\xB0", "\xB0\xA1_", 1},
      {"8000", "A\x88", "A_", 1},
      {"8000", "A\x88\x9F", "A\x88\x9F", 0},
      {"8000", "\x88\x9F\x88", "\x88\x9F_", 1},
      {"8400", "A\xB0", "A_", 1},
      {"8400", "A\xB0\xA1", "A\xB0\xA1", 0},
      {"8300", "A\xA4", "A_", 1},
      {"8200", "A\x1B$B0!0", "A\x1B$B0!_", 1},
      {"8200", "A\x1B$B0!", "A\x1B$B0!", 0},
      {"8200", "A\x1B$B0!\x1B(B", "A\x1B$B0!\x1B(B", 0},
      {"8200", "A\x1B$B0!\x1B(BB", "A\x1B$B0!\x1B(BB", 0},
      {"8200", "A\x1B", "A_", 1},
      {"8200", "A\x1B$", "A__", 2},
      {"8200", "A\x1B$B0!\x1B(", "A\x1B$B0!__", 2},
      {"8200", "A\x1B(JB", "A\x1B(JB", 0},
      {"8200", "A\x1B$B0!\n0", "A\x1B$B0!\n_", 1},
      // A byte of 0x80 or above in a double-byte run is a unit alone.
      {"8200", "\x1B$B0!\x80" "0!", "\x1B$B0!\x80" "0!", 0},
      {"8200", "\x1B$B0!\x80" "0", "\x1B$B0!\x80_", 1},
      {"8200", "\x1B$B0!\x80", "\x1B$B0!\x80", 0},
      {"8200", "\x1B$B\xFF\xFE" "0!", "\x1B$B\xFF\xFE" "0!", 0},
  });
}

// The 2-byte Unicode pages in both byte orders: the partial character at
// the end is the missing half of a unit cut by an odd length, and in
// UTF-16 a high surrogate without its low one (with that half, when the
// low one is cut); a whole pair, a lone low surrogate and, in UCS-2, a
// high surrogate are whole characters.
TEST(RscpServices, CutPartialCharacterInTheTwoBytePages)
{
  using namespace std::string_literals;
  expectCuts("41104100410141024103", 'E', {
      {"4102", "\0A"s, "\0A"s, 0},
      {"4102", "\0A\0"s, "\0A_"s, 1},
      {"4102", "\0"s, "_", 1},
      {"4102", "\xD8", "_", 1},
      {"4102", "\0A\xD8\0"s, "\0A__"s, 2},
      {"4102", "\0A\xD8\0\xDC"s, "\0A___"s, 3},
      {"4102", "\xD8\0\xD8\0"s, "\xD8\0__"s, 2},
      {"4102", "\xD8\x3D\xDE\0"s, "\xD8\x3D\xDE\0"s, 0},
      {"4102", "\0A\xDC\0"s, "\0A\xDC\0"s, 0},
      {"4102", "\0\xE9"s, "\0\xE9"s, 0},
      {"4103", "A\0"s, "A\0"s, 0},
      {"4103", "A\0\xE9"s, "A\0_"s, 1},
      {"4103", "A\0\0"s, "A\0_"s, 1},
      {"4103", "A\0\0\xD8"s, "A\0__"s, 2},
      {"4103", "A\0\0\xD8\0"s, "A\0___"s, 3},
      {"4103", "\x3D\xD8\0\xDE"s, "\x3D\xD8\0\xDE"s, 0},
      {"4103", "\0\xDC"s, "\0\xDC"s, 0},
      {"4100", "\0A\xD8\0"s, "\0A\xD8\0"s, 0},
      {"4100", "\0A\0"s, "\0A_"s, 1},
      {"4101", "A\0\0"s, "A\0_"s, 1},
      {"4101", "A\0\0\xD8"s, "A\0\0\xD8"s, 0},
  });
}

// The UCS-4 pages in both byte orders: the bytes of a last unit that the
// length leaves incomplete are cut, whatever their value; whole units stay.
TEST(RscpServices, CutPartialCharacterInTheFourBytePages)
{
  using namespace std::string_literals;
  expectCuts("411041044105", 'E', {
      {"4104", "\0\0\0A"s, "\0\0\0A"s, 0},
      {"4104", "\0\0\0A\0\0"s, "\0\0\0A__"s, 2},
      {"4104", "\0\0\0A\0"s, "\0\0\0A_"s, 1},
      {"4104", "\0\0\0A\0\x01\xF6"s, "\0\0\0A___"s, 3},
      {"4104", "\0\x01\xF6\0"s, "\0\x01\xF6\0"s, 0},
      {"4104", "\0\0\xD8\0"s, "\0\0\xD8\0"s, 0},
      {"4104", "\xE9"s, "_"s, 1},
      {"4105", "A\0\0\0"s, "A\0\0\0"s, 0},
      {"4105", "A\0\0\0\0"s, "A\0\0\0_"s, 1},
      {"4105", "A\0\0\0\0\xF6\x01"s, "A\0\0\0___"s, 3},
      {"4105", "\0\xF6\x01\0"s, "\0\xF6\x01\0"s, 0},
      {"4105", "\xE9\0"s, "__"s, 2},
  });
}

TEST(RscpServices, LanguageKeys)
{
  char key = 0;
  EXPECT_EQ(rscpLangKeyOfIso(&key, "de"), 0);
  EXPECT_EQ(key, 'D');
  EXPECT_EQ(rscpLangKeyOfIso(&key, "ZF"), 0);
  EXPECT_EQ(key, 'M');
  EXPECT_EQ(rscpLangKeyOfIso(&key, "XX"), 1);
  EXPECT_EQ(rscpLangKeyOfIso(&key, "\xC4" "E"), 1);
  uint16_t k16 = 0;
  EXPECT_EQ(rscpLangKeyOfIsoU(&k16, "XX"), 0);
  EXPECT_EQ(k16, 0xAC00 + 56 * 96 + 56);
  EXPECT_EQ(rscpLangKeyOfIsoU(&k16, "\xC4" "E"), 1);
  char iso[2];
  EXPECT_EQ(rscpIsoOfLangKeyU(iso, 0xAC00 + 56 * 96 + 56), 0);
  EXPECT_EQ(std::string(iso, 2), "XX");
  EXPECT_EQ(rscpIsoOfLangKeyU(iso, 0xAC00 + 36 * 96 + 37), 1);
  EXPECT_EQ(rscpIsoOfLangKey(iso, 'E'), 0);
  EXPECT_EQ(std::string(iso, 2), "EN");
  EXPECT_EQ(rscpIsoOfLangKey(iso, 'e'), 1);
  EXPECT_EQ(rscpIsoOfLangKey(iso, '\0'), 1);
  EXPECT_STREQ(rscpLangKeyList(), "&(),./:;0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdi");
  EXPECT_TRUE(langKeyValid('i'));
  EXPECT_FALSE(langKeyValid('e'));
}

TEST(RscpServices, LanguageHelpersAndPartialCharacters)
{
  ChildResult r = fresh({}, [] {
    int v = 5;
    if (rscpmiGetBidiCtrlFilter(&v) != RSCPETOOLONG || v != 0)
      return 1;  // no image yet
    rscph_SetHostCodePage([](char* out) {
      memcpy(out, "4110", 4);
      return 0;
    });
    if (rscpi_init(-1) != 0)
      return 2;
    char row[276];
    memset(row, ' ', 35);
    memset(row + 35, 0, sizeof row - 35);
    memcpy(row, "cfont_cache_version", 19);
    row[20] = 'X';
    memcpy(row + 35, "17", 2);
    rscpllEnterTCP0I(row);
    if (rscpmiGetCfontCacheVersion(&v) != 0 || v != 17)
      return 3;
    char list[4];
    if (rscpmiLanguageList(list, 4) != 0 || memcmp(list, "E   ", 4) != 0 || !rscpmiLanguageInList('E') ||
        rscpmiLanguageInList('D'))
      return 4;
    char key = 0;
    if (rscpmiDefaultLanguage(&key) != 128 || key != 'E')
      return 5;
    // UTF-8 text ending inside a character: the partial bytes are filled.
    char text[] = "a\xC3";
    int cut = -1;
    if (rscpCutPartialMBChar(text, 2, ' ', &cut) != 0 || cut != 1 || strcmp(text, "a ") != 0)
      return 6;
    char euro[] = "\xE2\x82\xAC\xE2\x82";
    if (rscpCutPartialMBChar(euro, 5, '#', &cut) != 0 || cut != 2 || strcmp(euro, "\xE2\x82\xAC##") != 0)
      return 7;
    char whole[] = "ab";
    return rscpCutPartialMBChar(whole, 2, '#', &cut) == 0 && cut == 0 ? 0 : 8;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Without a default language in the image the system language of the
  // profile answers, not the host's current language.
  ChildResult sys = fresh({{"zcsa/system_language", "D"}}, [] {
    rscph_SetHostLanguage([](char* out) {
      *out = 'F';
      return 0;
    });
    if (rscpi_init(-1) != 0)
      return 1;
    char key = 0;
    int rc = rscpmiDefaultLanguage(&key);
    if (key != 'D')
      return 2;
    rscpGetCCC()[CCC_DEFAULT_LANGU] = ' ';
    key = 0;
    if (rscpmiDefaultLanguage(&key) != 128 || key != 'D')
      return 3;
    return rc == 0 ? 0 : 4;
  });
  EXPECT_EQ(sys.status, 0) << sys.err;
  // The partial character is judged in the text environment's page, here
  // Shift-JIS, not in the page the library started with (UTF-8).
  ChildResult env = fresh({{"rscp/operride/TCPDB", "41108000"}}, [] {
    rscph_SetHostCodePage([](char* out) {
      memcpy(out, "4110", 4);
      return 0;
    });
    rscph_SetSetLocale([](int, const char* name) { return name; });
    if (rscpi_init(-1) != 0)
      return 1;
    if (zorlcpSetTextEnv('J', "8000", "8000", "C") != 0)
      return 2;
    char text[] = "a\x82";
    int cut = -1;
    if (rscpCutPartialMBChar(text, 2, ' ', &cut) != 0 || cut != 1 || strcmp(text, "a ") != 0)
      return 3;
    char whole[] = "a\x82\xA0";
    return rscpCutPartialMBChar(whole, 3, ' ', &cut) == 0 && cut == 0 ? 0 : 4;
  });
  EXPECT_EQ(env.status, 0) << env.err;
  unsigned char a[8] = {'A', 0, 0, 0, 0, 0x83, 0, 0}, b[8] = {'B', 0, 0, 0, 0, 0x02, 0, 0};
  EXPECT_GT(rscpCompareBuildEntries(a, b), 0);
  EXPECT_STREQ(rscpFmtLangCP("E1100"), "(E,1100)");
  EXPECT_STREQ(rscpFmtLocaleKey("Linux           DDE modifier"), "(Linux     ,D,DE ,modifier)");
}

TEST(RscpServices, CatalogueAccess)
{
  char row[41];
  const unsigned char* cur = rscpF5UnicodeMap();
  while (rscpTCP01RowText(row, &cur) && memcmp(row, "00065", 5) != 0) {
  }
  EXPECT_EQ(std::string(row, 41), "00065" + std::string(30, ' ') + "000041");
  const unsigned char built[] = {0x00, 0x41, 0x00, 0x00, 0x41, 0, 0, 0, 0, 0};
  cur = built;
  EXPECT_EQ(rscpTCP01RowText(row, &cur), 1);
  EXPECT_EQ(rscpTCP01RowText(row, &cur), 0);
  EXPECT_EQ(std::string(row, 41), std::string(41, ' '));
  ASSERT_NE(rscpTCP00Find("1160"), nullptr);
  EXPECT_EQ(rscpTCP00Find("4000"), nullptr);
  const char* img = rscpTCP00Image("1100");
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(std::string(img + 86, 16), std::string(16, '0'));
  EXPECT_EQ(std::string(img + 108, 5), "1100T");
  std::vector<std::string> cps;
  rscpTCP00First();
  for (const char* p; (p = rscpTCP00Next()) != nullptr;)
    cps.emplace_back(p, 4);
  EXPECT_EQ(cps.size(), 56u);
  EXPECT_EQ(cps.front(), "0120");
  EXPECT_EQ(std::string(rscpSegInfo("UC8  "), 6), "UC8  R");
  EXPECT_EQ(std::string(rscpSegInfo("1100T"), 6), "1100TS");
  EXPECT_EQ(rscpSegInfo("NOPE "), nullptr);
}

}  // namespace
