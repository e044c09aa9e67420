// The code-page library when operator new fails: the replacement operator
// new of tests/newfail.h fails at the Nth allocation of a representative
// call of each entry that allocates (a conversion set up on a packed byte
// map, the character-number lookups, the converter dump and its
// difference, the failure report of a set-up, the locale dump reader), for
// every N the call reaches. Each round runs in a child of its own (the
// library keeps its maps, index and caches for the process): the child
// never dies, and each call answers as without the failure or with the
// library's own failure code.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "newfail.h"
#include "krn-support/childrun.h"
#include "rscpc.h"
#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscphook.h"
#include "rscpint.h"
#include "rscplang.h"

namespace {

/* What the writers collected, in plain C memory (the writers run while
 * operator new fails). */
char g_text[65536];
size_t g_fill = 0;

void collect(const char* t, int n)
{
  for (int i = 0; i < n && g_fill < sizeof g_text - 2; ++i)
    g_text[g_fill++] = t[i];
  g_text[g_fill++] = '\n';
  g_text[g_fill] = '\0';
}
void writer(const char* t, int n) { collect(t, n); }
void ctxWriter(const char* t, int n, void*) { collect(t, n); }

/* A short digest of the collected text. */
unsigned long digest()
{
  unsigned long h = 5381;
  for (size_t i = 0; i < g_fill; ++i)
    h = h * 33 + (unsigned char)g_text[i];
  return h;
}

int topCode()
{
  const rscpErrorStack* s = rscpe__get_stack();
  return s->count > 0 ? s->entries[s->count - 1].code : 0;
}

struct Round {
  int status = -1;
  std::string out;
  bool hit = false;
};

/* Starts the library in a child, then runs body with the nth allocation
 * failing (0: none); body prints its answers on standard output. The
 * child's exit code is 0, or 2 when the failure was reached. */
template <class Body>
Round round(long n, const char* dir, Body body)
{
  ChildResult r = runChild([&] {
    if (dir != nullptr && chdir(dir) != 0)
      return 97;
    if (rscpi_init(-1) != 0)
      return 98;
    rscpe__clear_stack();
    g_fill = 0;
    g_text[0] = '\0';
    newfail::arm(n);
    try {
      body();
    } catch (...) {
      newfail::disarm();
      printf("an exception left the library\n");
      fflush(stdout);
      return 96;
    }
    bool hit = newfail::disarm();
    fflush(stdout);
    return hit ? 2 : 0;
  });
  Round x;
  x.status = r.status;
  x.out = r.out;
  x.hit = r.status == 2;
  if (r.status != 0 && r.status != 2)
    x.out += "\n[stderr] " + r.err;
  return x;
}

/* Every allocation of body in turn; check judges the output of a round
 * whose failure was reached (the plain round's output is given too); at
 * least minFailed rounds answer otherwise than the plain one. */
template <class Body, class Check>
void everyAllocation(const char* dir, long minFailed, Body body, Check check)
{
  long failed = 0;
  Round plain = round(0, dir, body);
  ASSERT_EQ(plain.status, 0) << plain.out;
  long n = 1;
  for (; n < 5000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Round r = round(n, dir, body);
    ASSERT_TRUE(r.status == 0 || r.status == 2) << "status " << r.status << ": " << r.out;
    if (!r.hit) {
      EXPECT_EQ(r.out, plain.out);
      break;
    }
    check(r.out, plain.out);
    if (r.out != plain.out)
      ++failed;
  }
  EXPECT_GE(failed, minFailed);
  EXPECT_LT(n, 5000);
  EXPECT_GT(n, 1) << "the call allocates nothing";
}

/* A code-page code answered under failure: 0, or one of the library's
 * codes for "cannot be done". */
bool failureCode(int rc) { return rc == 0 || rc == RSCPEINTERN || rc == RSCPENOCONV; }

}  // namespace

TEST(RscpNewFailure, ConversionOnAPackedMap)
{
  // Shift-JIS to UTF-8: the byte map is unpacked and the substitute's
  // number found through the reverse index at the first use.
  everyAllocation(
      nullptr, 1,
      [] {
        rscpCObj_t o;
        int init = rscpCInitAndSet(&o, "8000", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never,
                                   0x3F, 0, 1, 0, 0, 1, "set-up: ", ctxWriter, nullptr);
        int act = init == 0 ? rscpCActivate(&o) : -1;
        char in[] = "a\x82\xa0", out[16];
        char* ip = in;
        char* op = out;
        int conv = act == 0 ? rscpCConvert(&o, &op, out + sizeof out, &ip, in + 3) : -1;
        printf("init=%d act=%d conv=%d out=", init, act, conv);
        for (char* p = out; p < op; ++p)
          printf("%02x", (unsigned char)*p);
        printf("\n");
      },
      [](const std::string& out, const std::string& plain) {
        int init = -2, act = -2, conv = -2;
        ASSERT_EQ(sscanf(out.c_str(), "init=%d act=%d conv=%d", &init, &act, &conv), 3) << out;
        EXPECT_TRUE(failureCode(init)) << out;
        if (init == 0) {
          EXPECT_TRUE(failureCode(act)) << out;
        }
        if (act == 0) {
          EXPECT_TRUE(failureCode(conv)) << out;
        }
        if (conv == 0) {
          EXPECT_EQ(out, plain);
        }
      });
}

TEST(RscpNewFailure, CharacterNumberLookups)
{
  // The lookups build their index at the first use; without memory for it
  // they still answer, and answer the same.
  everyAllocation(
      nullptr, 0,
      [] {
        uint16_t a = 0, b = 0;
        int rc = rscpU4ToCharNo(&a, 0x3042);
        printf("of=%u to=%d/%u of=%u\n", (unsigned)rscpCharNoOfU4(0x41), rc, (unsigned)a,
               (unsigned)rscpCharNoOfU4(0x30A2));
        rc = rscpU4ToCharNo(&b, 0x10FFFD);
        printf("absent=%d/%u\n", rc, (unsigned)b);
      },
      [](const std::string& out, const std::string& plain) { EXPECT_EQ(out, plain); });
}

TEST(RscpNewFailure, ConverterDumps)
{
  // A dump is written whole, or (memory ran out) not at all with
  // RSCPEINTERN "not enough memory" on the error stack.
  everyAllocation(
      nullptr, 2,
      [] {
        rscpCObj_t o, p;
        {
          newfail::Paused paused; /* the converters are made without failure */
          rscpCInit(&o, "1100", "4110", rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
          rscpCInit(&p, "1100", "4110", rscpmiss_stop, rscpbroken_like_miss, rscpfill_spaces);
        }
        rscpe__clear_stack();
        g_fill = 0;
        rscpCDump(&o, writer, 3);
        printf("dump=%zu/%lu err=%d\n", g_fill, digest(), topCode());
        rscpe__clear_stack();
        g_fill = 0;
        rscpCDumpDiff(&o, writer, 3, &p);
        printf("diff=%zu/%lu err=%d\n", g_fill, digest(), topCode());
      },
      [](const std::string& out, const std::string& plain) {
        size_t at = 0;
        for (int line = 0; line < 2; ++line) {
          size_t end = out.find('\n', at), pend = plain.find('\n', at);
          std::string got = out.substr(at, end - at);
          std::string want = plain.substr(at, pend - at);
          std::string name = line == 0 ? "dump=" : "diff=";
          if (got != want) {
            EXPECT_EQ(got, name + "0/5381 err=" + std::to_string(RSCPEINTERN)) << out;
          }
          if (end == std::string::npos || got != want)
            break;
          at = end + 1;
        }
      });
}

TEST(RscpNewFailure, SetUpFailureReport)
{
  // An unknown code page fails at activation with its own code; the report
  // that follows is whole or ends in "not enough memory".
  everyAllocation(
      nullptr, 1,
      [] {
        rscpCObj_t o;
        int init = rscpCInitAndSet(&o, "9999", "4110", rscpmiss_stop, rscpbroken_stop_finally, rscpfill_never,
                                   0x3F, 0, 1, 0, 0, 1, "set-up: ", ctxWriter, nullptr);
        int rc = rscpCActivateWithReport(&o, "activation: ", ctxWriter, nullptr);
        printf("init=%d rc=%d\n%s", init, rc, g_text);
      },
      [](const std::string& out, const std::string& plain) {
        if (out != plain) {
          EXPECT_EQ(out, "init=0 rc=2048\nactivation: \nrscpCActivate.\nnot enough memory\n") << plain;
        }
      });
}

TEST(RscpNewFailure, LocaleDumpReader)
{
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/rscpnewfailXXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  FILE* f = fopen((dir + "/TCP0C.DAT").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(";TCP0C\n", f);
  for (int i = 0; i < 40; ++i)
    fprintf(f, "Linux;%c;C%02d;        ;1100;x;de_DE.ISO-8859-1-with-a-longer-name-%d\n", 'A' + i % 26, i, i);
  fputs("Linux;D;   ;        ;1401;x;de_DE.ISO-8859-2-with-a-longer-name\n", f);
  fclose(f);
  everyAllocation(
      dir.c_str(), 1,
      [] {
        RscpLocaleReq r;
        memset(&r, ' ', sizeof r);
        memcpy(r.platform, "Linux", 5);
        r.lang = 'D';
        r.locale[0] = '\0';
        int rc = read_TCP0C(&r, -1);
        printf("rc=%d cp=%.4s locale=%s\n", rc, r.cp, rc == 0 ? r.locale : "");
      },
      [](const std::string& out, const std::string& plain) {
        if (out != plain) {
          EXPECT_EQ(out, "rc=" + std::to_string(RSCPENOOBJ) + " cp=     locale=\n");
        }
      });
  (void)system(("rm -rf " + dir).c_str());
}
