// Table-driven character step on random input: a random pair of the
// single-byte pages built or a hand-built multi-byte input table with rule
// cells, random miss and drop policies, random output room. Each step must
// keep both cursors within their ranges, report one of its statuses and
// move the input only when it reports a character done; a rewritten copy
// of a page's input table must give the same bytes as the tables it came
// from.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rscpapi.h"
#include "rscpc.h"
#include "rscpint.h"
#include "rscptab.h"
#include "rscp_fuzz_common.h"

namespace {

using rscpfuzz::check;

const char* const kPages[] = {"1100", "1160", "1401", "1504", "1510", "1700", "4110", "4103"};

int multiByteTable()
{
  static int root = [] {
    uint32_t* t;
    int a, b;
    check(rscpa1__alloc_t1(&t, &a) == 0 && rscpa1__alloc_t1(&t, &b) == 0);
    uint32_t* r = rscpT1(a);
    for (int i = 0; i < 0x80; ++i)
      r[i] = 0x20000000u | (uint32_t)i;
    r[0xC2] = 0x40000000u | (uint32_t)b;
    for (int i = 0xC3; i <= 0xDF; ++i)
      r[i] = 0x60000000u | 50;
    for (int i = 0xE0; i <= 0xEF; ++i)
      r[i] = 0x60000000u | 51;
    for (int i = 0xF0; i <= 0xF4; ++i)
      r[i] = 0x60000000u | 52;
    r[0x80] = 0x60000000u | 13;
    r[0x81] = 0x60000000u | 16;
    r[0x82] = 0x60000000u | 11;
    r[0x83] = 0x60000000u | 71 | (3u << 13);
    r[0x84] = 0xA0000000u | 0x4142;
    r[0x85] = 0x23000000u | 0xE9; /* a character of three bytes */
    uint32_t* c = rscpT1(b);
    for (int i = 0x80; i <= 0xBF; ++i)
      c[i] = 0x20000000u | (uint32_t)i;
    c[0xC2] = 0x40000000u | (uint32_t)a;
    return a;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool started = rscpi_init(-1) == 0;
  check(started);
  if (size < 4)
    return 0;
  const int n = (int)(sizeof kPages / sizeof kPages[0]);
  const char* from = kPages[data[0] % (n - 2)];
  const char* to = kPages[data[1] % n];
  int miss = data[2] % 4;
  bool ownTable = data[3] & 1;
  int drop = (data[3] >> 1) % 5;
  rscpCObj_t o;
  rscpCInit(&o, from, to, miss, rscpbroken_like_miss, 0);
  rscpCSetDrop(&o, drop);
  /* A page into itself is a plain copy unless filtered through the tables. */
  if (strcmp(from, to) == 0)
    rscpCSetFilter(&o, 1);
  check(rscpCActivate(&o) == 0);
  int table = ownTable ? multiByteTable() : o.in_no;
  std::vector<char> in(data + 4, data + size);
  size_t room = (size_t)(data[3] >> 4);
  const char* ip = in.data();
  const char* end = in.data() + in.size();
  for (int steps = 0; steps < 4096 && ip < end; ++steps) {
    std::vector<char> out(room);
    char* op = out.data();
    const char* before = ip;
    int status = -1;
    int rc = rscpCTableStep(&o, &ip, end, out.data(), &op, out.data() + room, table, (int)(*ip & 3), o.out_no, &status);
    check(status >= 0 && status <= 4);
    check(ip >= before && ip <= end);
    check(op >= out.data() && op <= out.data() + room);
    check((rc != 0) == (status == 3));
    if (status == 1 || status == 4)
      check(ip == before && (status == 4 || op == out.data()));
    if (status != 0)
      break;
    if (ip == before)
      ++ip; /* a character that ends in its start table without bytes */
  }
  /* A rewritten copy of the page's input table gives what the tables give.
   * The copy is given back afterwards, so runs do not fill the image. */
  if (!ownTable && to[0] == '1' && !in.empty()) {
    rscpsw__save_watermarks();
    int copy = rscpc1__copy_t1(o.in_no);
    if (copy != 0) {
      int counter = 0;
      check(rscpCComposeT1(&o, copy, 1, &counter) == 0);
      char a[4], b[4];
      char *pa = a, *pb = b;
      const char *ia = in.data(), *ib = in.data();
      int sa = -1, sb = -1;
      rscpCTableStep(&o, &ia, end, a, &pa, a + 4, o.in_no, 1, o.out_no, &sa);
      rscpCTableStep(&o, &ib, end, b, &pb, b + 4, copy, 1, o.out_no, &sb);
      check(sa == sb && ia == ib && pa - a == pb - b && memcmp(a, b, (size_t)(pa - a)) == 0);
    }
    rscprw__rollback_to_watermark(from, "rewritten copy");
  }
  return 0;
}
