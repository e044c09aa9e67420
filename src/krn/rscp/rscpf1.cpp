/* F1 code-page classifier: the table of known code pages with their
 * character set and manufacturer, the per-character-set matrices of
 * manufacturer pairs, the explicit pair records, and the pair decision. */
#include "rscpf1.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rscpint.h"

// The ident's warning matches the shared state below: each lookup writes the search key row,
// g_walk holds one position for the whole process, and the name functions return static buffers.
// Callers on several threads must serialize their calls.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpf1.cpp#1 $ NOT thread safe";

namespace {

#include "rscpf1data.inc"

const int kSets = 28;
const int kManus = 15;
// Counts the real code pages only. g_rows has one more element, the key row at index 85, so loops
// over pages must stop at kRows.
const int kRows = 85;

// A cell's code is either one of these small constants or the address of a 256-byte table;
// cellResult tells them apart by treating every value it doesn't know as an address.
rscpf1Cell kNoOp = {RSCPF1_NO_OP, "no_op"};
rscpf1Cell kSorry = {RSCPF1_SORRY, "sorry"};
rscpf1Cell kMulti = {RSCPF1_MULTIBYTES, "Multibytes"};
rscpf1Cell kSubset = {RSCPF1_IS_SUBSET, "is_subset"};

/* Rows in table order, then the search key row. */
rscpf1CpInfo g_rows[kRows + 1] = {
    {{'0', '1', '0', '0'}, 0, 3, 1, nullptr},  {{'0', '1', '2', '0'}, 0, 1, 1, nullptr},
    {{'0', '1', '6', '0'}, 0, 4, 1, nullptr},  {{'0', '4', '1', '0'}, 1, 3, 1, nullptr},
    {{'0', '5', '0', '0'}, 5, 3, 1, nullptr},  {{'0', '6', '1', '0'}, 2, 3, 1, nullptr},
    {{'0', '7', '0', '0'}, 4, 3, 1, nullptr},  {{'0', '8', '0', '0'}, 3, 3, 1, nullptr},
    {{'0', '8', '6', '0'}, 3, 4, 1, nullptr},  {{'1', '1', '0', '0'}, 0, 2, 1, nullptr},
    {{'1', '1', '0', '3'}, 0, 7, 1, nullptr},  {{'1', '1', '0', '1'}, 24, 0, 1, nullptr},
    {{'1', '1', '2', '7'}, 0, 6, 1, nullptr},  {{'1', '1', '5', '0'}, 0, 13, 1, nullptr},
    {{'1', '1', '5', '1'}, 0, 14, 1, nullptr}, {{'1', '1', '6', '0'}, 0, 5, 1, nullptr},
    {{'1', '1', '8', '0'}, 26, 2, 1, nullptr}, {{'1', '4', '0', '1'}, 1, 2, 1, nullptr},
    {{'1', '4', '0', '4'}, 1, 5, 1, nullptr},  {{'1', '5', '0', '0'}, 5, 2, 1, nullptr},
    {{'1', '5', '0', '4'}, 5, 5, 1, nullptr},  {{'1', '6', '1', '0'}, 2, 2, 1, nullptr},
    {{'1', '6', '1', '4'}, 2, 5, 1, nullptr},  {{'1', '7', '0', '0'}, 4, 2, 1, nullptr},
    {{'1', '7', '0', '4'}, 4, 5, 1, nullptr},  {{'1', '8', '0', '0'}, 3, 2, 1, nullptr},
    {{'1', '8', '0', '4'}, 3, 5, 1, nullptr},  {{'1', '8', '1', '0'}, 3, 13, 1, nullptr},
    {{'1', '8', '2', '4'}, 3, 14, 1, nullptr}, {{'1', '9', '0', '0'}, 22, 2, 1, nullptr},
    {{'1', '9', '0', '4'}, 22, 5, 1, nullptr}, {{'4', '1', '1', '0'}, 24, 0, 1, nullptr},
    {{'8', '0', '0', '0'}, 6, 2, 1, nullptr},  {{'8', '0', '0', '4'}, 6, 5, 1, nullptr},
    {{'8', '3', '0', '0'}, 8, 2, 1, nullptr},  {{'8', '3', '0', '4'}, 8, 5, 1, nullptr},
    {{'8', '3', '4', '0'}, 8, 2, 1, nullptr},  {{'8', '3', '4', '1'}, 8, 5, 1, nullptr},
    {{'8', '3', '4', '4'}, 8, 13, 1, nullptr}, {{'8', '3', '4', '5'}, 8, 14, 1, nullptr},
    {{'8', '4', '0', '0'}, 7, 2, 1, nullptr},  {{'8', '4', '0', '4'}, 7, 5, 1, nullptr},
    {{'8', '4', '5', '0'}, 27, 2, 1, nullptr}, {{'8', '4', '5', '4'}, 27, 5, 1, nullptr},
    {{'8', '5', '0', '0'}, 9, 2, 1, nullptr},  {{'8', '5', '0', '4'}, 9, 5, 1, nullptr},
    {{'8', '6', '0', '0'}, 10, 2, 1, nullptr}, {{'8', '6', '0', '4'}, 10, 5, 1, nullptr},
    {{'8', '7', '0', '0'}, 23, 2, 1, nullptr}, {{'8', '7', '0', '4'}, 23, 5, 1, nullptr},
    {{'6', '1', '0', '0'}, 12, 2, 1, nullptr}, {{'6', '1', '1', '0'}, 12, 2, 1, nullptr},
    {{'6', '1', '1', '2'}, 12, 2, 1, nullptr}, {{'6', '1', '1', '3'}, 12, 7, 1, nullptr},
    {{'6', '1', '1', '4'}, 12, 5, 1, nullptr}, {{'6', '1', '1', '5'}, 12, 5, 1, nullptr},
    {{'6', '1', '2', '0'}, 12, 2, 1, nullptr}, {{'6', '1', '2', '2'}, 12, 2, 1, nullptr},
    {{'6', '1', '2', '3'}, 12, 7, 1, nullptr}, {{'6', '1', '2', '4'}, 12, 5, 1, nullptr},
    {{'6', '1', '2', '5'}, 12, 5, 1, nullptr}, {{'6', '1', '7', '0'}, 13, 2, 1, nullptr},
    {{'6', '1', '7', '2'}, 13, 2, 1, nullptr}, {{'6', '1', '7', '3'}, 13, 7, 1, nullptr},
    {{'6', '1', '7', '4'}, 13, 5, 1, nullptr}, {{'6', '1', '7', '5'}, 13, 5, 1, nullptr},
    {{'6', '1', '8', '0'}, 13, 2, 1, nullptr}, {{'6', '2', '0', '0'}, 17, 2, 1, nullptr},
    {{'6', '2', '3', '0'}, 14, 2, 1, nullptr}, {{'6', '2', '4', '0'}, 15, 2, 1, nullptr},
    {{'6', '2', '5', '0'}, 16, 2, 1, nullptr}, {{'6', '2', '8', '0'}, 17, 2, 1, nullptr},
    {{'6', '3', '0', '0'}, 19, 2, 1, nullptr}, {{'6', '4', '0', '0'}, 20, 2, 1, nullptr},
    {{'6', '5', '0', '0'}, 18, 2, 1, nullptr}, {{'6', '5', '1', '0'}, 18, 2, 1, nullptr},
    {{'6', '5', '1', '2'}, 18, 2, 1, nullptr}, {{'6', '5', '1', '3'}, 18, 7, 1, nullptr},
    {{'6', '5', '1', '4'}, 18, 5, 1, nullptr}, {{'6', '5', '7', '0'}, 18, 2, 1, nullptr},
    {{'6', '5', '7', '2'}, 18, 2, 1, nullptr}, {{'6', '5', '7', '3'}, 18, 7, 1, nullptr},
    {{'6', '5', '7', '4'}, 18, 5, 1, nullptr}, {{'6', '6', '0', '0'}, 21, 2, 1, nullptr},
    {{'6', '7', '0', '0'}, 26, 2, 1, nullptr}, {{'i', 'n', 'i', 't'}, 28, 15, 0, nullptr},
};
// Sentinel of the linear search: a lookup copies the wanted code in here, so the scan ends even
// for an unknown page. Its set 28 and manufacturer 15 lie one past the matrix bounds, so this row
// must not be used to index a matrix.
rscpf1CpInfo* const kKey = &g_rows[kRows];

/* Pair records of 0410, 1401 and 1404 to 1180. */
rscpf1PairRec g_pairs[3] = {
    {{'1', '1', '8', '0'}, nullptr, {RSCPF1_SORRY, "sorry"}, nullptr},
    {{'1', '1', '8', '0'}, nullptr, {RSCPF1_SORRY, "sorry"}, nullptr},
    {{'1', '1', '8', '0'}, nullptr, {RSCPF1_SORRY, "sorry"}, nullptr},
};

/* Matrices by character set (sets 12-21 and 26 have none). */
rscpf1Cell g_cells[kSets][kManus][kManus];
// Null marks a set without a matrix; rscpf1CheckPair turns that into "not sure".
rscpf1Cell (*g_matrix[kSets])[kManus];

/* Character set 0: rows of source manufacturers, '.' no_op, '?' sorry,
 * 'M' multibytes, 's' is_subset, 'T' translation table. */
const char* const kSet0[kManus] = {
    ".TsTTsssMsMMsss", "T.TssTTTMTMMMTT", "??.TT.TTMMMMM..", "??T.TT?TMMMMMTT", "??TT.TTTMMMMMTT",
    "??.TT.TTMMMMM..", "??T?TT.?MMMMMTT", "??TTTT?.MMMMMTT", "MMMMMMMM.MMMMMM", "MMMMMMMMM.MMMMM",
    "MMMMMMMMMM.MMMM", "MMMMMMMMMMM.MMM", "MMMMMMMMMMMM.MM", "??.TT.TTMMMMM..", "??.TT.TTMMMMM.."};
/* Page whose tables stand for a manufacturer of character set 0. */
const char* const kSet0Page[kManus] = {"1100", "0120", "1100", "0100", "0120", "1160", "1127", "1103",
                                       nullptr, nullptr, nullptr, nullptr, nullptr, "1100", "1160"};

/* Other single-byte sets: their ISO page (manufacturers 2 and 13) and
 * Microsoft page (5 and 14); multibyte sets have one encoding for both. */
const struct {
  int set;
  const char* iso;
  const char* ms;
} kSetPages[] = {{1, "1401", "1404"}, {2, "1610", "1614"}, {3, "1800", "1804"}, {4, "1700", "1704"},
                 {5, "1500", "1504"}, {10, "8600", "8604"}, {22, "1900", "1904"}, {23, "8700", "8704"},
                 {6, "8000", "8000"}, {7, "8400", "8400"}, {8, "8300", "8300"}, {9, "8500", "8500"},
                 {27, "8450", "8450"}};

// Indexed by character set: the basic sets that each one covers. rscpf1CheckPair looks here for a
// set shared by two different ones, taking later entries first, so the order within a row matters.
const struct {
  int count;
  int sets[5];
} kFamilies[kSets] = {
    {1, {0}},  {1, {1}},  {1, {2}},  {1, {3}},  {1, {4}},        {1, {5}},         {1, {6}},
    {1, {7}},  {1, {8}},  {1, {9}},  {1, {10}}, {1, {11}},       {4, {0, 1, 2, 4}}, {2, {6, 0}},
    {2, {6, 27}}, {2, {6, 8}}, {2, {6, 9}}, {4, {6, 27, 8, 9}}, {2, {0, 4}}, {2, {6, 10}},
    {2, {6, 4}}, {2, {6, 5}}, {1, {22}}, {1, {23}}, {1, {24}}, {1, {25}}, {2, {0, 25}}, {1, {27}}};

bool g_prepared = false;
// -1 means the environment has not been read yet; afterwards 0 or 1 is kept for the life of the
// process.
int g_filter = -1;
// Row index of the walk made by rscpf1FirstCodePage and rscpf1NextCodePage. There is just one, so
// two walks cannot be interleaved.
int g_walk = 0;

unsigned char* tableNamed(const char* name)
{
  for (const auto& t : kF1Tables)
    if (strcmp(t.name, name) == 0)
      return t.table;
  return nullptr;
}

/* The cell of a table between two pages: no_op for the same page, the
 * table when one was generated, else sorry. */
rscpf1Cell tableCell(const char* src, const char* dst)
{
  // Sets that list one page for both sides, such as 6 with "8000" twice, get no_op between
  // manufacturers 2 and 5 from this test.
  if (strcmp(src, dst) == 0)
    return kNoOp;
  // The name must match the spelling in kF1Tables exactly, as in t_1401_to_1404.
  char name[32];
  snprintf(name, sizeof name, "t_%s_to_%s", src, dst);
  // The cell keeps t.name, not the local buffer, because the cell outlives this call.
  for (const auto& t : kF1Tables)
    if (strcmp(t.name, name) == 0)
      return rscpf1Cell{(uintptr_t)t.table, t.name};
  return kSorry;
}

bool isUnicodeManu(int m) { return m >= 8 && m <= 12; }

// Fills every cell once from kSet0, kSetPages and the generated tables. Cells store table
// addresses, so a later change to a table's bytes is seen through them.
void buildMatrices()
{
  // Must come before the loop over the other sets, which skips those whose pointer is null.
  for (int s = 0; s < kSets; ++s)
    g_matrix[s] = (s >= 12 && s <= 21) || s == 26 ? nullptr : g_cells[s];
  for (int a = 0; a < kManus; ++a)
    for (int b = 0; b < kManus; ++b) {
      rscpf1Cell c;
      switch (kSet0[a][b]) {
      case '.': c = kNoOp; break;
      case '?': c = kSorry; break;
      case 'M': c = kMulti; break;
      case 's': c = kSubset; break;
      default: c = kSet0Page[a] && kSet0Page[b] ? tableCell(kSet0Page[a], kSet0Page[b]) : kSorry; break;
      }
      g_cells[0][a][b] = c;
      // Set 11 needs no pages: the same manufacturer means no work, any other pair means multibyte
      // conversion.
      g_cells[11][a][b] = a == b ? kNoOp : kMulti;
    }
  for (int s = 1; s < kSets; ++s) {
    if (g_matrix[s] == nullptr || s == 11)
      continue;
    // Sets 24 and 25 have a matrix but no entry in kSetPages, so both pages stay null and their
    // pairs without a Unicode side remain sorry.
    const char* iso = nullptr;
    const char* ms = nullptr;
    for (const auto& p : kSetPages)
      if (p.set == s) {
        iso = p.iso;
        ms = p.ms;
      }
    auto pageOf = [&](int m) -> const char* {
      return m == 2 || m == 13 ? iso : m == 5 || m == 14 ? ms : nullptr;
    };
    for (int a = 0; a < kManus; ++a)
      for (int b = 0; b < kManus; ++b) {
        // The order of the tests counts: equal manufacturers are no_op even when both are Unicode,
        // and a Unicode side wins over a table lookup.
        rscpf1Cell c = kSorry;
        if (a == b)
          c = kNoOp;
        else if (isUnicodeManu(a) || isUnicodeManu(b))
          c = kMulti;
        else if (pageOf(a) && pageOf(b))
          c = tableCell(pageOf(a), pageOf(b));
        g_cells[s][a][b] = c;
      }
  }
}

// Turns unset entries into the identity in place: a zero at index 0x41 becomes 0x41. Index 0 is
// left out because zero already maps to itself there. A second run changes nothing.
void fillTable(unsigned char* t)
{
  for (int i = 1; i < 256; ++i)
    if (t[i] == 0)
      t[i] = (unsigned char)i;
}

// One-time set-up, called at the start of the entry points that use the tables, so no caller has
// to call rscpf1Init first.
void prepare()
{
  if (g_prepared)
    return;
  buildMatrices();
  for (const auto& t : kF1Tables)
    fillTable(t.table);
  /* Pair records: 0410, 1401 and 1404 each have a table to 1180. */
  static const char* const kOwners[3] = {"0410", "1401", "1404"};
  static const char* const kNames[3] = {"t_0410_to_1180", "t_1401_to_1180", "t_1404_to_1180"};
  for (int i = 0; i < 3; ++i) {
    // Without a generated table the record keeps its initial sorry cell, and the pair then reports
    // "not sure".
    if (unsigned char* t = tableNamed(kNames[i]))
      g_pairs[i].cell = rscpf1Cell{(uintptr_t)t, kNames[i]};
    for (int r = 0; r < kRows; ++r)
      if (memcmp(g_rows[r].cp, kOwners[i], 4) == 0)
        g_rows[r].pairs = &g_pairs[i];
  }
  // Set before the work is finished because rscpf1LookupCodePage and rscpf1DisableCodePage call
  // prepare() themselves; setting it later would recurse without end.
  g_prepared = true;
  // Resolves each destination to its row, since rscpf1CheckPair compares row pointers and not code
  // digits.
  for (auto& rec : g_pairs) {
    rscpf1CpInfo* row = nullptr;
    if (rec.row == nullptr && rscpf1LookupCodePage(rec.dest, &row) == 0)
      rec.row = row;
  }
  const char* stop = getenv("NLS_F1_STOP_UTF8");
  if (stop != nullptr && stop[0] != '0')
    rscpf1DisableCodePage("4110");
}

/* The code page in ASCII digits (a copy). */
void asciiCopy(char* out4, const char* cp)
{
  // Exactly four bytes and no terminator. The conversion works in place, so the copy keeps the
  // caller's string unchanged.
  memcpy(out4, cp, 4);
  rscpf1CpToAscii(out4);
}

// Turns a cell into a result code. table and text are written only for a real table, and either
// may be null; in the other cases the caller's variables keep their old values. The similarity
// flag is added for no_op and for tables, and dropped for the rest.
int cellResult(const rscpf1Cell& c, int similar, unsigned char** table, const char** text)
{
  switch (c.code) {
  case RSCPF1_NO_OP: return similar;
  case RSCPF1_SORRY: return RSCPF1_NOT_SURE;
  case RSCPF1_MULTIBYTES: return RSCPF1_MULTIBYTE;
  case RSCPF1_IS_SUBSET: return 0;
  default:
    if (table)
      *table = (unsigned char*)c.code;
    if (text)
      *text = c.text;
    return RSCPF1_TABLE + similar;
  }
}

// buf must hold at least 50 bytes, and fmt must take exactly one int.
const char* formatted(char* buf, const char* fmt, int v)
{
  snprintf(buf, 50, fmt, v);
  return buf;
}

}  // namespace

extern "C" {

void rscpf1Init(void) { prepare(); }

void rscpf1CpToAscii(char* cp)
{
  // Only the first byte decides, then all four are shifted. EBCDIC 0xF4 plus 0x40 is 0x134, whose
  // low byte 0x34 is ASCII '4'.
  if ((unsigned char)cp[0] >= 0xF0 && (unsigned char)cp[0] <= 0xF9)
    for (int i = 0; i < 4; ++i)
      cp[i] = (char)((unsigned char)cp[i] + 0x40);
}

// Returns 0 for a usable page, 1 for an unknown one and 2 for a disabled one. row is set in all
// three cases; for an unknown page it points to the key row, which the next lookup overwrites. cp
// must already be in ASCII digits, as nothing is converted here.
int rscpf1LookupCodePage(const char* cp, rscpf1CpInfo** row)
{
  prepare();
  memcpy(kKey->cp, cp, 4);
  if (g_filter < 0) {
    // Unset, empty and "0" all leave the filter off.
    const char* v = getenv("NLS_F1_FILTER_OFF");
    g_filter = v != nullptr && v[0] != '\0' && strcmp(v, "0") != 0 ? 1 : 0;
  }
  rscpf1CpInfo* r = g_rows;
  while (memcmp(r->cp, cp, 4) != 0)
    ++r;
  if (row)
    *row = r;
  if (r == kKey)
    return 1;
  // The change goes into the table row itself, so it lasts, and later pair checks and walks see it
  // for each page that has been looked up.
  if (g_filter == 1) {
    if (r->manufacturer == 13)
      r->manufacturer = 2;
    else if (r->manufacturer == 14)
      r->manufacturer = 5;
  }
  return r->status == 1 ? 0 : 2;
}

// Unlike the lookup, this folds manufacturers 13 and 14 into 2 and 5 whatever the filter says, but
// only in the caller's copy. For an unknown page the copy holds the key row's values, so check the
// return code first.
int rscpf1GetCpInfo(const char* cp, rscpf1CpInfo* copy)
{
  prepare();
  rscpf1CpInfo* row = nullptr;
  int rc = rscpf1LookupCodePage(cp, &row);
  if (copy != nullptr) {
    *copy = *row;
    if (copy->manufacturer == 13)
      copy->manufacturer = 2;
    else if (copy->manufacturer == 14)
      copy->manufacturer = 5;
  }
  return rc;
}

int rscpf1CheckPair(const char* src, const char* dst, unsigned char** table, const char** text, int similar)
{
  prepare();
  char s4[4], d4[4];
  asciiCopy(s4, src);
  asciiCopy(d4, dst);
  rscpf1CpInfo *rs = nullptr, *rd = nullptr;
  // The destination's code is weighted by 4 so that the sum tells both sides apart: destination
  // unknown (1) and source disallowed (2) give 4 + 2 = 6, which rscpf1ResultText spells out.
  const int result = rscpf1LookupCodePage(d4, &rd) * 4;
  const int sourceResult = rscpf1LookupCodePage(s4, &rs);
  if (result + sourceResult != 0)
    return result + sourceResult;
  // Explicit records win over the matrices. They let 0410 reach 1180 although their sets, 1 and
  // 26, differ and would otherwise count as not compatible or merely similar.
  for (const rscpf1PairRec* p = rs->pairs; p != nullptr; p = p->next)
    if (p->row == rd)
      return cellResult(p->cell, 0, table, text);
  const int cs = rs->charset, cd = rd->charset, ms = rs->manufacturer, md = rd->manufacturer;
  rscpf1Cell (*m)[kManus] = nullptr;
  int sim = 0;
  if (cs == 11 || cd == 11) {
    m = g_matrix[11];
  } else if (cs == cd) {
    // Different pages may share both values: 8300 and 8340 are each set 8, manufacturer 2, and
    // need no translation.
    if (ms == md)
      return 0;
    m = g_matrix[cs];
  } else {
    // These relations hold in one direction only. 8450 to 8400 goes from set 27 to 7 and gives 0,
    // while 8400 to 8450 falls through to the similarity rules.
    bool compatible = cs == 24 ? cd != 11 : (cs == 25 && cd == 1) || (cs == 27 && cd == 7);
    if (compatible) {
      if (ms == md)
        return 0;
      m = g_matrix[cd];
    } else if (!similar) {
      return RSCPF1_NOT_COMPATIBLE;
    } else {
      rscpf1Cell (*cand)[kManus] = nullptr;
      int shared = -1;
      // Sets differ here, so two single-member families cannot match and the search is skipped.
      // Searching from the end prefers the later entry: set 17 {6, 27, 8, 9} against 15 {6, 8}
      // yields 8, not 6.
      if (kFamilies[cs].count > 1 || kFamilies[cd].count > 1)
        for (int i = kFamilies[cs].count - 1; i >= 0 && shared < 0; --i)
          for (int j = kFamilies[cd].count - 1; j >= 0 && shared < 0; --j)
            if (kFamilies[cs].sets[i] == kFamilies[cd].sets[j])
              shared = kFamilies[cs].sets[i];
      if (shared >= 0) {
        sim = RSCPF1_SIMILAR_BY_UNIFICATION;
        cand = g_matrix[shared];
      } else {
        sim = RSCPF1_SOMEWHAT_SIMILAR;
        // With no shared set, the side with the lower manufacturer number supplies the first
        // candidate. For 1401 to 1614 (manufacturers 2 and 5) that is set 1, the source's.
        cand = ms < md ? g_matrix[cs] : g_matrix[cd];
      }
      if (ms == md)
        return sim;
      // A sorry candidate gives way to a second matrix. In the 1401 to 1614 case this is set 2,
      // the destination's, so a table between 1610 and 1614 can still serve.
      if (cand != nullptr && cand[ms][md].code != RSCPF1_SORRY)
        m = cand;
      else
        m = md < ms ? g_matrix[cs] : g_matrix[cd];
    }
  }
  // Reached for sets 12 to 21 and 26, for example 6112 to 6114, which share set 12 but differ in
  // manufacturer.
  if (m == nullptr)
    return RSCPF1_NOT_SURE;
  return cellResult(m[ms][md], sim, table, text);
}

// Allows similar sets but strips the flags that say so: "table translation will be half-hearted"
// comes back as a plain table result, and the "do nothing" results become 0.
int rscpf1CheckPairPlain(const char* src, const char* dst, unsigned char** table, const char** text)
{
  return rscpf1CheckPair(src, dst, table, text, 1) & ~(RSCPF1_SOMEWHAT_SIMILAR | RSCPF1_SIMILAR_BY_UNIFICATION);
}

// Returns the bare lookup code, destination checked first, so 1 or 2 does not tell which page
// failed. Pairs from different sets, without set 11, change nothing and return 0.
int rscpfsp_stop_codepage_pair(const char* src, const char* dst)
{
  prepare();
  char s4[4], d4[4];
  asciiCopy(s4, src);
  asciiCopy(d4, dst);
  rscpf1CpInfo *rs = nullptr, *rd = nullptr;
  int rc = rscpf1LookupCodePage(d4, &rd);
  if (rc != 0)
    return rc;
  if ((rc = rscpf1LookupCodePage(s4, &rs)) != 0)
    return rc;
  rscpf1Cell (*m)[kManus] = nullptr;
  if (rs->charset == 11 || rd->charset == 11)
    m = g_matrix[11];
  else if (rs->charset == rd->charset && rs->manufacturer != rd->manufacturer)
    m = g_matrix[rs->charset];
  if (m == nullptr)
    return 0;
  // The cell belongs to a set and two manufacturers, not to two pages: stopping 8300 to 8304 also
  // stops 8340 to 8341. The opposite direction has its own cell and stays as it was.
  rscpf1Cell& c = m[rs->manufacturer][rd->manufacturer];
  if (c.code != RSCPF1_SORRY)
    c = rscpf1Cell{RSCPF1_SORRY, "Removed by rscpfsp_stop_codepage_pair()"};
  return 0;
}

void rscpf1DisableCodePage(const char* cp)
{
  prepare();
  rscpf1CpInfo* row = nullptr;
  // Result 1 means the row is the key row, which must not be changed. A disabled page stays in the
  // table, but lookups then return 2 and walks skip it.
  if (rscpf1LookupCodePage(cp, &row) != 1)
    row->status = 0;
}

const rscpf1CpInfo* rscpf1FirstCodePage(void)
{
  prepare();
  for (g_walk = 0; g_walk < kRows; ++g_walk)
    if (g_rows[g_walk].status != 0)
      return &g_rows[g_walk];
  return nullptr;
}

// Continues from the shared position, so rscpf1FirstCodePage must come first.
const rscpf1CpInfo* rscpf1NextCodePage(void)
{
  prepare();
  ++g_walk;
  while (g_walk < kRows && g_rows[g_walk].status == 0)
    ++g_walk;
  if (g_walk >= kRows) {
    // Pins the position at the end, so further calls keep returning null and never reach the key
    // row.
    g_walk = kRows;
    return nullptr;
  }
  return g_rows[g_walk].status == 1 ? &g_rows[g_walk] : nullptr;
}

const char* rscpf1ManufacturerName(int m)
{
  static const char* const kNames[] = {"7 Bit ASCII", "english EBCDIC", "ISO 8859-x", "EBCDIC like Orlo on IBM",
                                       "AS/400", "Microsoft", "Apple", "IBM (PC)", "UCS-2", "UTF-8", "UCS-4",
                                       "UTF-16", "UTF-7", "slightly modified ISO 8859-x",
                                       "slightly modified Microsoft"};
  // Used for numbers out of range; the text is valid until the next such call.
  static char buf[50];
  return m >= 0 && m < kManus ? kNames[m] : formatted(buf, "rscpf1: manufacturer %d", m);
}

const char* rscpf1CharsetName(int s)
{
  static const char* const kNames[] = {
      "Western Europe & America", "Eastern Europe", "Turkish", "Hebrew", "Greece", "Cyrillic", "Japnese",
      "Chinese (GBK)", "Chinese(Taiwan,Big5)", "Korean", "Thailand", "Unicode", "zorunif", "orvalen", "tamrik_c",
      "tamrik_t", "tamrik_k", "tamrik", "belvane", "corsito", "dunmere", "falquen", "Northern Europe", "Arabic",
      nullptr, "Eastern Europe in L1", "Western Europe& East", "Chinese (GB)"};
  static char buf[50];
  // Set 24 has a null name and therefore gets the numbered text, like a number out of range.
  return s >= 0 && s < kSets && kNames[s] != nullptr ? kNames[s] : formatted(buf, "rscpf1: character set %d", s);
}

// The codes are sums. 4 to 10 combine four times the destination's lookup code with the source's;
// 49 is 17 + 32 and 81 is 17 + 64, a table result plus a similarity flag.
const char* rscpf1ResultText(int r)
{
  static char buf[50];
  switch (r) {
  case 0: return "no codepage translation needed";
  case 1: return "source codepage unknown";
  case 2: return "source codepage disallowed";
  case 4: return "destination codepage unknown";
  case 5: return "both codepages unknown";
  case 6: return "source codepage disallowed and destination unknown";
  case 8: return "destination codepage disallowed";
  case 9: return "source codepage unknown and destination disallowed";
  case 10: return "both codepages disallowed";
  case 11: return "rscpf1 is not sure";
  case 16: return "codepages are not compatible";
  case 17: return "codepages need table translation";
  case 19: return "codepages need multibyte translation";
  case 32: return "somewhat simmilar; do nothing";
  case 49: return "table translation will be half-hearted";
  case 64: return "simmilar by unification; do nothing";
  case 81: return "table translation and than simmilar by unification";
  default: return formatted(buf, "rscpf1: error code %d", r);
  }
}

// Fills the buffer to its full length without a terminator: length 10 gives "no info" and three
// blanks, and a length below 7 gives only 'n' characters. The result is 2 on every path.
int rscpf1NoInfo(const void* a, const void* b, char* buffer, int length)
{
  (void)a;
  (void)b;
  if (buffer == nullptr || length <= 0)
    return 2;
  if (length < 7) {
    memset(buffer, 'n', (size_t)length);
    return 2;
  }
  memcpy(buffer, "no info", 7);
  memset(buffer + 7, ' ', (size_t)(length - 7));
  return 2;
}

int rscpf1NoDatabase(void)
{
  rscpso_set_option(7, 0, nullptr);
  return 1;
}

const char* rscpf1Ident(void) { return kIdent; }

}  // extern "C"
