/* Converter diagnostics: fixed names of options, methods, kinds and rules,
 * the converter object dump (full or as a difference), the single-entry
 * inspector of the conversion tables, small formatters and the two
 * reporting wrappers around initialisation and activation. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "rscpcact.h"
#include "rscpccc.h"
#include "rscpcdiag.h"
#include "rscperr.h"
#include "rscpint.h"
#include "rscptab.h"
#include "zorstr.h"

// Turns converter state and conversion tables into readable text. Number-to-name lookups serve the
// object dump, which gathers its lines in memory as tagged strings before writing, so that the
// difference dump can compare two objects line by line. The table inspector checks a position
// against the table image, decodes single cells or whole tables, and can also list the activation
// cache. Two wrappers run initialisation or activation and on failure pass the error stack's
// report to the caller's writer. Texts for unknown values, the cache writer and the report sink
// live in static storage, so calls must not overlap.
static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpcdiag.cpp#1 $ NOT thread safe";

namespace {

// A code and its text. The codes may have gaps, so the tables are searched by value instead of
// being indexed.
struct Named {
  int value;
  const char* text;
};

const char* lookup(const Named* t, size_t n, int v, const char* other)
{
  for (size_t i = 0; i < n; ++i)
    if (t[i].value == v)
      return t[i].text;
  return other;
}

// Known values give the table's own text. For others the number is formatted into buf, which the
// callers here keep static, so such a result lasts until the same function formats its next
// unknown value.
const char* lookupFmt(const Named* t, size_t n, int v, const char* fmt, char* buf, size_t size)
{
  for (size_t i = 0; i < n; ++i)
    if (t[i].value == v)
      return t[i].text;
  snprintf_sR(buf, size, fmt, v);
  return buf;
}

// Expands to two arguments, the array and its element count. It needs a real array, since a
// pointer would give a wrong count.
#define N(t) t, sizeof t / sizeof t[0]

const Named kMiss[] = {{0, ".=stop"}, {1, "s=substitute"}, {2, "t=try"}, {3, "c=copy"}};
const Named kFill[] = {{0, ".=never"}, {1, "0=nulls"}, {2, "s=spaces"}, {3, "t=and_trunc_spaces"}};
const Named kBroken[] = {{0, ".=stop_finally"}, {1, "m=like_miss"}, {2, "r=stop_restartable"}};
const Named kCtrl[] = {{0, "i=illegal"}, {1, "t=try"}};
const Named kOwn[] = {{0, "i=ignore"}, {1, "t=try"}};
// Numbering starts at 1, so 0 falls through to the illegal-value text.
const Named kUseF1[] = {{1, "n=not"}, {2, "o=only"}, {3, "e=enforce"}, {4, "t=try"}, {5, "c=customizable"}};
// The letters r and s before the equals sign are the ones rscpDropOfLetter accepts for 2 and 3;
// keep the two in step.
const Named kDrop[] = {{0, ".=stop"}, {1, "m=like_miss"}, {2, "r=remove"}, {3, "s=space"}};
const Named kTabKind[] = {{0, "normal_tab"}, {1, "clustered_tab"}, {2, "velkosource_tab"}, {3, "tolvsource_tab"}};
const Named kDBCP[] = {{0, "Ask the migration tool first"}, {1, "Normal"}, {2, "Migrate"}};
const Named kFactor[] = {{0, "factor_unknown"}, {1, "factor_other"}, {2, "1_to_1"},
                         {3, "2_to_2"},         {4, "1_to_2"},       {5, "2_to_1"}};
const Named kContainer[] = {{0, "textlike"},         {1, "D(direct)"},          {2, "E(direct key)"},
                            {3, "I(indirect)"},      {4, "J(indirect key)"},    {5, "K(ind.short CD key)"},
                            {6, "L(ind.long CD key)"}, {7, "structref"},        {8, "R(replace)"},
                            {9, "binary"}};
// Indexed by position through rscpTableName, so the order is fixed and repeated names must stay:
// TCP0F fills places 7 to 9 and UMGCCTL 17 and 18.
const char* const kTables[] = {"TCP00",     "TCP00A",  "TCP01",      "TCP09",     "TCP0C",      "TCP0D",
                               "TCPDB",     "TCP0F",   "TCP0F",      "TCP0F",     "TCP0I",      "TCPSBUILD",
                               "TCPSEG",    "TCPSPTL", "TCPSPTS",    "TCPSRULE",  "CPS_RPT",    "UMGCCTL",
                               "UMGCCTL",   "UMGSTAT", "UMGPMIG",    "UMGPMDIC",  "UMGLANGCP",  "UMGLNOCP",
                               "UMGSEP",    "UMGSETTING", "UMGCOMCHAR", "UMGSEPCP", "RFCDES",    "UMGCONTAINER",
                               "UMGSETTINGS", "UMGNTCD6"};
const Named kCctl[] = {{0, "Row from UMGCCTL is fine"},
                       {1, "Row from UMGCCTL is not available"},
                       {2, "LangFldPos has illegal value"},
                       {3, "LangFldPos has illegal value; table category ignored"},
                       {4, "LangFldPos missing; table category ignored"},
                       {5, "TabCat has illegal value"},
                       {6, "Guess has illegal value"}};
const Named kLangBy[] = {{0, "lang_unknown"},      {1, "lang_via_defCp"},    {2, "lang_by_langFld"},
                         {3, "lang_via_inconsCp"}, {4, "lang_by_vocab"},     {5, "lang_by_commonFld"},
                         {6, "lang_by_plugin"},    {7, "lang_via_CP"},       {8, "lang_by_lateLangFld"}};
// Every text must begin with the nine characters out_rule_, because rscpInRuleName skips that many
// to build the matching input rule name.
const Named kOutRule[] = {{10, "out_rule_U2h"},    {11, "out_rule_U4h"},    {12, "out_rule_U8_1"},
                          {13, "out_rule_U22h"},   {14, "out_rule_U2l"},    {15, "out_rule_U4l"},
                          {16, "out_rule_U22l"},   {40, "out_rule_IconA"},  {41, "out_rule_IconE"},
                          {42, "out_rule_Icon2h"}, {43, "out_rule_Icon2l"}, {44, "out_rule_IconC"},
                          {50, "out_rule_U8_2"},   {51, "out_rule_U8_3"},   {52, "out_rule_U8_4"},
                          {53, "out_rule_UIconh"}, {54, "out_rule_UIconl"}, {55, "out_rule_UIcon8"},
                          {56, "out_rule_UIconH"}, {57, "out_rule_UIconL"}, {68, "out_rule_URange"},
                          {72, "out_rule_ZRange"}};
// The numbers have gaps; 9, for example, is shown as unknown(9).
const Named kNLS[] = {{0, "NLS_not"},          {1, "NLS_EUC"},
                      {2, "NLS_JIS"},          {3, "NLS_shiftJIS"},
                      {4, "NLS_tradiCh"},      {5, "NLS_GBK_Ch"},
                      {6, "NLS_corea"},        {7, "NLS_HK_PUA_Ch"},
                      {8, "NLS_HK_U31_Ch"},    {10, "NLS_UCS_2h"},
                      {11, "NLS_UCS_4h"},      {12, "NLS_UTF_8"},
                      {13, "NLS_UTF_16h"},     {14, "NLS_UCS_2l"},
                      {15, "NLS_UCS_4l"},      {16, "NLS_UTF_16l"},
                      {19, "NLS_Zor16"},       {20, "NLS_GOF_A"},
                      {21, "NLS_GOF_E"},       {25, "NLS_2312_80_Ch"},
                      {29, "NLS_18030_Ch"},    {30, "NLS_shiftJIS_L1"},
                      {34, "NLS_tradiCh+sJIS_L1"}, {35, "NLS_simplCh+sJIS_L1"},
                      {36, "NLS_corea+sJIS_L1"},   {39, "NLS_AsianUni"}};
// The position is the method number, so a new name belongs at the end; inserting one would rename
// the methods behind it.
const char* const kMethods[] = {
    "unknownMeth",    "deactivated",      "direct",        "static",        "tab",           "l_tab",
    "mbconv_tab",     "l_mbconv_tab",     "mbget_tab",     "l_mbget_tab",   "tab_mbtunnel",  "tab_mbcopy",
    "1B_to_1B",       "U2_to_U8",         "U2sw_to_U8",    "U8_to_U2",      "U8_to_U2sw",    "U4_to_U8",
    "U4sw_to_U8",     "U8_to_U4",         "U8_to_U4sw",    "U6_to_U8",      "U6sw_to_U8",    "U8_to_U6",
    "U8_to_U6sw",     "U2_swap",          "U4_swap",       "mbs16_tab",     "l_mbs16_tab",   "BRUTE_A_U2B",
    "BRUTE_A_U2L",    "BRUTE_U2B_A",      "BRUTE_U2L_A",   "nu16be_get_tab", "l_nu16be_get_tab", "nu16le_get_tab",
    "l_nu16le_get_tab", "ncu16get_tab",   "l_ncu16get_tab", "su16get_tab", "l_su16get_tab", "2022_tab",
    "mbconv_2022tab", "tab_i1b",          "tab_i1b_o1b",   "tab_i1b_o1s",   "tab_o1b",       "tab_o1s",
    "A7_to_U6",       "A7_to_U6sw"};

const char kFrame[] = "---------------------";

/* ---- object dump -------------------------------------------------------- */

/* Groups of the dump; lines of one group are written together. */
enum Group { G_HEAD, G_METHOD, G_LANG, G_IN, G_IN2022, G_OUT, G_OUT2022, G_SUBST, G_FRAME };

// One finished line and its group. Keeping text instead of field values lets the difference dump
// compare exactly what would be shown.
struct DumpLine {
  Group group;
  std::string text;
};

const char* flag(unsigned v) { return v ? "TRUE" : "false"; }

// The attribute makes the compiler check the arguments against the format, which is the third
// parameter here.
void add(std::vector<DumpLine>& v, Group g, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void add(std::vector<DumpLine>& v, Group g, const char* fmt, ...)
{
  char buf[100];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf_sR(buf, sizeof buf, fmt, ap);
  va_end(ap);
  v.push_back({g, buf});
}

void frame(std::vector<DumpLine>& v) { v.push_back({G_FRAME, kFrame}); }

/* The lines of the dump at a level; all = every conditional line (the
 * difference dump compares complete groups). */
std::vector<DumpLine> dumpLines(const rscpCObj_t* o, int level, bool all)
{
  std::vector<DumpLine> v;
  frame(v);
  // Below level 1 no field is shown, and the all flag has no effect; the same holds for level 21.
  if (level < 1) {
    v.push_back({G_HEAD, "| The contents of a rscpCObj_t is privat."});
    frame(v);
    return v;
  }
  // This test has to come before the level comparisons below, as 21 would otherwise pass them all
  // and give the full dump.
  if (level == 21) {
    add(v, G_METHOD, "|method         %02d   %s", o->method, rscpCMethodName(o->method));
    frame(v);
    return v;
  }
  if (level >= 2) {
    add(v, G_HEAD, "|timestamp           %lu", (unsigned long)o->timestamp);
    frame(v);
  }
  add(v, G_METHOD, "|method              %s", rscpCMethodName(o->method));
  // With all set, each line that depends on the object's contents is added anyway. Two objects
  // dumped at the same level then have the same number of lines at the same positions, which
  // rscpCDumpDiff relies on.
  bool l3 = level >= 3 || all;
  if (l3 || o->ccci_f1_in_7 != 0)
    add(v, G_LANG, "|ccci_f1_in_7        %ld", (long)o->ccci_f1_in_7);
  if (l3 || o->ccci_explicit_langu) {
    add(v, G_LANG, "|ccci_explicit_langu %s", flag(o->ccci_explicit_langu));
    // Width and precision 1 print the single character without needing a terminator; the
    // four-character code pages are bounded the same way.
    add(v, G_LANG, "|ccci_langu          %-*.*s", 1, 1, &o->ccci_langu);
  }
  if (l3 || o->ccci_ambig_langu) {
    add(v, G_LANG, "|ccci_ambig_langu    %s", flag(o->ccci_ambig_langu));
    add(v, G_LANG, "|ccci_explicit_3rdCP %s", flag(o->ccci_explicit_3rdCP));
    add(v, G_LANG, "|ccci_3rdCP          %-*.*s", 4, 4, o->ccci_3rdCP);
  }
  frame(v);
  add(v, G_IN, "|incode              %*.*s", 4, 4, o->incode);
  if (level >= 2) {
    add(v, G_IN, "|in_set              %s", flag(o->in_set));
    add(v, G_IN, "|in_no               %ld", (long)o->in_no);
    add(v, G_IN, "|in_major            %ld", (long)o->in_major);
    // The name may sit in the static buffer of rscpNLSKindName. add copies it into the line at
    // once, so the further calls below cannot change it.
    if (level >= 3)
      add(v, G_IN, "|                    %s", rscpNLSKindName(o->in_major));
    add(v, G_IN, "|in_minor            %ld", (long)o->in_minor);
    add(v, G_IN, "|in_ambiguous        %d", o->in_ambiguous);
    add(v, G_IN, "|in_maxln            %-hd", (short)o->in_maxln);
    add(v, G_IN, "|active_major        %ld", (long)o->active_major);
    if (level >= 3)
      add(v, G_IN, "|                    %s", rscpNLSKindName(o->active_major));
    add(v, G_IN, "|langu_dep_in_major  %ld", (long)o->langu_dep_in_major);
    if (level >= 3)
      add(v, G_IN, "|                    %s", rscpNLSKindName(o->langu_dep_in_major));
    add(v, G_IN, "|use_other_in        %s", flag(o->use_other_in));
    add(v, G_IN, "|used_incode         %*.*s", 4, 4, o->used_incode);
  }
  // Packed state of both sides: bits 0-9 are the input's used mask, 10-13 its last used number,
  // 14-23 the output's mask and 24-27 its last number. For 0x4805 this gives input mask 005 and
  // last 2, output mask 001 and last 0.
  uint32_t s = o->iso2022;
  // At level 1 the last number appears if the mask has a bit set, or if all lines are wanted; from
  // level 2 on, mask and number are both shown regardless.
  if (level == 1 && ((s & 0x3FF) != 0 || all))
    add(v, G_IN2022, "|in_last_2022_used   %d", (int)((s >> 10) & 0xF));
  if (level >= 4)
    add(v, G_IN2022, "|in_space            (%d) %02x %02x %02x %02x", (int)o->in_space.length, o->in_space.bytes[0],
        o->in_space.bytes[1], o->in_space.bytes[2], o->in_space.bytes[3]);
  if (level >= 2) {
    add(v, G_IN2022, "|all_2022_used       %02X", (unsigned)(s & 0x3FF));
    add(v, G_IN2022, "|last_2022_used      %d", (int)((s >> 10) & 0xF));
  }
  frame(v);
  add(v, G_OUT, "|outcode             %*.*s", 4, 4, o->outcode);
  if (level == 1 && (((s >> 14) & 0x3FF) != 0 || all))
    add(v, G_OUT2022, "|out_last_2022_used  %d", (int)((s >> 24) & 0xF));
  if (level >= 2) {
    add(v, G_OUT, "|out_set             %s", flag(o->out_set));
    add(v, G_OUT, "|out_no              %ld", (long)o->out_no);
    add(v, G_OUT, "|out_major           %ld", (long)o->out_major);
    if (level >= 3)
      add(v, G_OUT, "|                    %s", rscpNLSKindName(o->out_major));
    add(v, G_OUT, "|out_minor           %ld", (long)o->out_minor);
    add(v, G_OUT, "|out_ambiguous       %d", o->out_ambiguous);
    add(v, G_OUT, "|out_maxln           %-hd", (short)o->out_maxln);
    add(v, G_OUT, "|use_other_out       %s", flag(o->use_other_out));
    add(v, G_OUT, "|used_outcode        %*.*s", 4, 4, o->used_outcode);
    if (level >= 4)
      add(v, G_OUT2022, "|out_space           (%d) %02x %02x %02x %02x", (int)o->out_space.length,
          o->out_space.bytes[0], o->out_space.bytes[1], o->out_space.bytes[2], o->out_space.bytes[3]);
    add(v, G_OUT2022, "|all_2022_used       %02X", (unsigned)((s >> 14) & 0x3FF));
    add(v, G_OUT2022, "|last_2022_used      %d", (int)((s >> 24) & 0xF));
  }
  frame(v);
  add(v, G_SUBST, "|subst_code          %ld", (long)o->subst_code);
  add(v, G_SUBST, "|subst_code_U4       %lu", (unsigned long)(uint32_t)o->subst_code_U4);
  add(v, G_SUBST, "|use_c_subst         %s", flag(o->use_c_subst));
  if (level >= 3) {
    add(v, G_SUBST, "|use_1_subst         %s", flag(o->use_1_subst));
    add(v, G_SUBST, "|use_n_subst         %s", flag(o->use_n_subst));
  }
  add(v, G_SUBST, "|use_1_copy          %s", flag(o->use_1_copy));
  add(v, G_SUBST, "|allow_bytes         %s", flag(o->allow_bytes));
  add(v, G_SUBST, "|allow_columns       %s", flag(o->allow_columns));
  add(v, G_SUBST, "|noof_subst          %lu", (unsigned long)o->noof_subst);
  add(v, G_SUBST, "|broken              %s", rscpCBrokenName(o->broken));
  add(v, G_SUBST, "|fill_rest           %s", rscpCFillName(o->fill_rest));
  add(v, G_SUBST, "|do_filter           %s", flag(o->do_filter));
  add(v, G_SUBST, "|enforce_f1          %s", rscpCUseF1Name(o->enforce_f1));
  add(v, G_SUBST, "|on_drop             %s", rscpCDropName(o->on_drop));
  add(v, G_SUBST, "|ctrlcodes           %s", rscpCCtrlCodeCvName(o->ctrlcodes));
  add(v, G_SUBST, "|ownCh               %s", rscpCZorOwnChCvName(o->ownCh));
  frame(v);
  return v;
}

// Passes text and length without a line end, so separating the lines is up to the writer.
void emit(RscphWriter w, const std::string& s) { w(s.data(), (int)s.size()); }
void emit(RscphWriter w, const char* s) { w(s, (int)strlen(s)); }

/* ---- table inspector ----------------------------------------------------- */

uint32_t be(const unsigned char* p, int n)
{
  // Reads n bytes with the most significant first, whatever the machine's byte order: 01 02 gives
  // 258. n may be at most 4, or the leading bytes are shifted out.
  uint32_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 8) | p[i];
  return v;
}

void lineOut(RscphWriter w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void lineOut(RscphWriter w, const char* fmt, ...)
{
  char buf[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf_sR(buf, sizeof buf, fmt, ap);
  va_end(ap);
  w(buf, (int)strnlenR(buf, sizeof buf));
}

// A T1 number counts table-sized units from the start of the image, so number times size is the
// byte offset. The whole table has to lie between the first and end offsets in the header, and
// there must be an image.
bool t1Valid(long number)
{
  const unsigned char* c = rscpGetCCC();
  if (c == nullptr || number <= 0)
    return false;
  long off = number * RSCP_T1_SIZE;
  return off >= cccI32(c, CCC_FIRST_T1) && off + RSCP_T1_SIZE <= cccI32(c, CCC_END_T1);
}

// Indexes 0 to 255 are the cells for byte values, 256 is shown as tr and 257 in hex. Bad positions
// give a message line, so the caller needs no check of its own.
void t1Line(RscphWriter w, long number, int index)
{
  if (!t1Valid(number) || index < 0 || index > 257) {
    lineOut(w, "T1[%ld] ? no such table entry", number);
    return;
  }
  uint32_t cell = rscpT1((int)number)[index];
  char idx[16];
  if (index < 256)
    snprintf_sR(idx, sizeof idx, "[%02x]", index);
  else if (index == 256)
    snprintf_sR(idx, sizeof idx, "[tr]");
  else
    snprintf_sR(idx, sizeof idx, "[0x%x]", index);
  const char* kind = "ERROR";
  char attr[16] = "";
  long value = cell;
  char len[16] = "";
  // The top three bits select the cell's form. 0x22000041 has form 1: its low 24 bits are code 65
  // and bits 24-28 give len=2. Form 2 keeps a table number in the low 16 bits; form 3 a rule in
  // the low 13, an attribute in bits 13-18 and a length in bits 24-28. Other forms stay ERROR with
  // the whole cell as value.
  switch (cell >> 29) {
    case 0:
      // An entirely empty cell counts as code 0; with form 0, any other bit makes it an error.
      kind = cell == 0 ? "code" : "ERROR";
      value = cell;
      break;
    case 1:
      kind = "code";
      value = cell & 0xFFFFFF;
      if ((cell >> 24) & 0x1F)
        snprintf_sR(len, sizeof len, "len=%ld", (long)((cell >> 24) & 0x1F));
      break;
    case 2:
      kind = "next tab";
      value = cell & 0xFFFF;
      break;
    case 3:
      kind = "rule";
      value = cell & 0x1FFF;
      snprintf_sR(attr, sizeof attr, "attr=%2d", (int)((cell >> 13) & 0x3F));
      snprintf_sR(len, sizeof len, "len=%ld", (long)((cell >> 24) & 0x1F));
      break;
    default:
      break;
  }
  char hex[16];
  snprintf_sR(hex, sizeof hex, "=%8x", cell);
  lineOut(w, "T1[%d]%s= %-8.8s %7d %-9.9s  %-8.8s %-12.12s", (int)number, idx, kind, (int)value, attr, hex, len);
}

long t2Blocks()
{
  const unsigned char* c = rscpGetCCC();
  long range = c != nullptr ? cccI32(c, CCC_UCHAR_MAX) : 0;
  // Rounds up to blocks of 128 characters: a maximum of 65535 gives (65535 + 127) >> 7 = 512.
  // Without an image the range is 0, so there are no blocks.
  long blocks = (range + 127) >> 7;
  // A T2 cell has two bytes, so half the table size is the number of cells. The smaller of both
  // counts keeps readers inside the table.
  long room = rscpmlT2Size() / 2;
  return blocks < room ? blocks : room;
}

// Unlike the numbers of T1 and T3, a T2 table is named by its byte offset in the image, which is
// compared with the header's bounds directly. The block within the table is checked separately
// against t2Blocks.
bool t2Valid(long offset)
{
  const unsigned char* c = rscpGetCCC();
  return c != nullptr && offset > 0 && offset >= cccI32(c, CCC_FIRST_T2) && offset < cccI32(c, CCC_END_T2);
}

// Expects an offset and block that have already been checked. star selects the form used for
// whole-table listings, where the block is written as a multiple of 128.
void t2Line(RscphWriter w, long offset, long block, bool star)
{
  uint16_t cell = rscpT2((int)offset)[block];
  char idx[16];
  if (star)
    snprintf_sR(idx, sizeof idx, "%3ld*128", block);
  else
    snprintf_sR(idx, sizeof idx, "%ld", block);
  const char* range = rscpBlockRangeText(block);
  // Bit 15 marks a T3 number in the low 15 bits, so 0x8012 refers to T3 0x0012. Otherwise the
  // value 2 in the top three bits marks a rule: 0x400E is rule 14, out_rule_U2l. Anything else, an
  // empty cell included, is printed raw.
  if (cell & 0x8000)
    lineOut(w, "T2[%lu][%s]   /* %s */ = T3 index 0x%04x", (unsigned long)offset, idx, range, cell & 0x7FFF);
  else if ((cell >> 13) == 2)
    lineOut(w, "T2[%lu][%s]   /* %s */ = %s   (%3d)", (unsigned long)offset, idx, range,
            rscpOutRuleName(cell & 0x1FFF), cell & 0x1FFF);
  else
    lineOut(w, "T2[%lu][%s]   /* %s */ = *sorry:          (%04lx)", (unsigned long)offset, idx, range,
            (unsigned long)cell);
}

bool t3Valid(long number)
{
  const unsigned char* c = rscpGetCCC();
  if (c == nullptr || number <= 0)
    return false;
  // T3 tables are checked against the T1 bounds of the header, but with their own size as the
  // unit.
  long off = number * RSCP_T3_SIZE;
  return off >= cccI32(c, CCC_FIRST_T1) && off + RSCP_T3_SIZE <= cccI32(c, CCC_END_T1);
}

void t3Line(RscphWriter w, long number, int index)
{
  uint32_t cell = rscpT3((int)number)[index];
  const unsigned char* c = rscpGetCCC();
  // Bit 31 marks a rule, with its number in bits 8-23 and a further value in the low 7 bits. It
  // has to be tested first, because the code below takes the top byte as a length.
  if (cell & 0x80000000u) {
    lineOut(w, "T3[%lu][x+%3d]=           Rule %d  (0x%04x)", (unsigned long)number, index, (int)((cell >> 8) & 0xFFFF),
            (unsigned)(cell & 0x7F));
    return;
  }
  int top = (int)(cell >> 24);
  if (top == 0) {
    lineOut(w, "T3[%lu][x+%3d]=  (!)   %02x/%02x %02x %02x", (unsigned long)number, index, top,
            (unsigned)((cell >> 16) & 0xFF), (unsigned)((cell >> 8) & 0xFF), (unsigned)(cell & 0xFF));
    return;
  }
  // Up to three output bytes are held in the cell itself, starting at bit 16: 0x02c3a400 has
  // length 2 and prints c3 a4.
  if (top <= 3) {
    char buf[40] = "";
    for (int i = 0; i < top; ++i)
      snprintf_sR(buf + 3 * i, sizeof buf - (size_t)(3 * i), "%02x ", (unsigned)((cell >> (16 - 8 * i)) & 0xFF));
    lineOut(w, "T3[%lu][x+%3d]=           %s", (unsigned long)number, index, buf);
    return;
  }
  // Longer outputs lie elsewhere in the image, and the low 24 bits are their offset from its
  // start. The end is compared with the image length before a byte is read; cells that fail this,
  // or have length 127, are printed raw with the (!) mark.
  long off = cell & 0xFFFFFF;
  if (top > 126 || off + top > cccI32(c, CCC_LENGTH)) {
    lineOut(w, "T3[%lu][x+%3d]=  (!)   %02x/%02x %02x %02x", (unsigned long)number, index, top,
            (unsigned)((cell >> 16) & 0xFF), (unsigned)((cell >> 8) & 0xFF), (unsigned)(cell & 0xFF));
    return;
  }
  const unsigned char* b = c + off;
  // The fifth byte may be read only for lengths above 4, hence the separate case.
  if (top == 4)
    lineOut(w, "T3[%lu][x+%3d]=           %02x%02x%02x%02x", (unsigned long)number, index, b[0], b[1], b[2], b[3]);
  else
    lineOut(w, "T3[%lu][x+%3d]= (len=%3d) %02x %02x %02x %02x %02x...", (unsigned long)number, index, top, b[0], b[1],
            b[2], b[3], b[4]);
}

const char kNoMemory[] = "not enough memory";

/* The lines of a dump; false, after an error report naming the caller,
 * when memory ran out (nothing is written then). */
bool collect(const rscpCObj_t* obj, int level, bool all, std::vector<DumpLine>& out, const char* caller) noexcept
{
  // Building the lines allocates memory. Exceptions stop here and become an error report, since
  // the callers have C linkage and signal failure without exceptions.
  try {
    out = dumpLines(obj, level, all);
    return true;
  } catch (...) {
    out.clear();
    rscpe__error(RSCPEINTERN, 'C', -1, kIdent, 78, __LINE__, kNoMemory, "CP8", caller, -1, nullptr, 0);
    return false;
  }
}

// Target of cacheListWriter, which adapts a writer without context to the form the cache list
// expects. It must be set before the list is started.
RscphWriter g_cacheWriter = nullptr;
void cacheListWriter(const char* text, int len, void*) { g_cacheWriter(text, len); }

/* Writes the caller's text, the name of the step that failed and the
 * error report of the stack, line by line, through the caller's writer. */
void writeFailure(const char* callerText, const char* step, RscpCtxWriter writer, void* ctx)
{
  if (callerText != nullptr)
    writer(callerText, (int)strlen(callerText), ctx);
  writer(step, (int)strlen(step), ctx);
  std::string report;
  // The report callback is a plain function pointer and cannot capture the local string, so it
  // reaches it through this static pointer, set anew on every call.
  static std::string* sink;
  sink = &report;
  try {
    rscpe__format_report(
        rscpe__get_stack(), [](const char* t, int l, RscphWriter) { sink->append(t, (size_t)l).push_back('\n'); },
        nullptr);
  } catch (...) {
    /* The failure stays on the error stack; only its report is missing. */
    writer(kNoMemory, (int)strlen(kNoMemory), ctx);
    return;
  }
  size_t at = 0;
  // The callback ends each line with a newline, so the search finds one for as long as text
  // remains. The newline itself is not passed on.
  while (at < report.size()) {
    size_t nl = report.find('\n', at);
    writer(report.data() + at, (int)(nl - at), ctx);
    at = nl + 1;
  }
}

}  // namespace

extern "C" {

const char* rscpCMissName(int v) { return lookup(N(kMiss), v, "?illigal_rscpmiss"); }
const char* rscpCFillName(int v) { return lookup(N(kFill), v, "?illigal_rscpfill"); }
const char* rscpCBrokenName(int v) { return lookup(N(kBroken), v, "?illigal_rscpbroken"); }
const char* rscpCCtrlCodeCvName(int v) { return lookup(N(kCtrl), v, "?illegal_rscpCtrlCodeCv"); }
const char* rscpCZorOwnChCvName(int v) { return lookup(N(kOwn), v, "?illegal_rscpZorOwnChCv"); }
const char* rscpCUseF1Name(int v) { return lookup(N(kUseF1), v, "?illegal_useF1"); }
const char* rscpCDropName(int v) { return lookup(N(kDrop), v, "?illegal_drop"); }
const char* rscpTabKindName(int v) { return lookup(N(kTabKind), v, "?tab_kind"); }
const char* rscpDBCPStatusName(int v) { return lookup(N(kDBCP), v, "?DBCPStatus_t"); }
const char* rscpCharsizeFactorName(int v) { return lookup(N(kFactor), v, "?charsize_factor_t"); }
const char* rscpContainerKindName(int v) { return lookup(N(kContainer), v, "?container_kind"); }

const char* rscpTableName(unsigned v)
{
  // The unsigned parameter turns a negative number into a large one, so one comparison covers both
  // ends.
  return v < sizeof kTables / sizeof kTables[0] ? kTables[v] : "unknown table";
}

const char* rscpCctlErrName(int v)
{
  static char buf[40];
  return lookupFmt(N(kCctl), v, "unknown_cctlErrCode(%d)", buf, sizeof buf);
}

const char* rscpLangByName(int v)
{
  static char buf[30];
  return lookupFmt(N(kLangBy), v, "unknown_lang_by(%d)", buf, sizeof buf);
}

const char* rscpOutRuleName(int v)
{
  static char buf[30];
  return lookupFmt(N(kOutRule), v, "unknown_out_rule(%d)", buf, sizeof buf);
}

const char* rscpInRuleName(int v)
{
  static char buf[30];
  static char text[30];
  if (v == 71)
    return "in_rule_2022_SW";
  // Input rules share the numbers of the output rules: 14 becomes in_rule_U2l. Rule 71 has no
  // entry in that table and is answered before the search. The composed name is overwritten by the
  // next call that finds a rule.
  for (const Named& n : kOutRule)
    if (n.value == v) {
      snprintf_sR(text, sizeof text, "in_rule_%s", n.text + 9);
      return text;
    }
  snprintf_sR(buf, sizeof buf, "unknown_in_rule(%d)", v);
  return buf;
}

const char* rscpNLSKindName(int v)
{
  static char buf[30];
  return lookupFmt(N(kNLS), v, "unknown(%d)", buf, sizeof buf);
}

const char* rscpCMethodName(int v)
{
  static char buf[30];
  if (v >= 0 && v < (int)(sizeof kMethods / sizeof kMethods[0]))
    return kMethods[v];
  snprintf_sR(buf, sizeof buf, "unknown(%d)", v);
  return buf;
}

// The letters r and s work in both cases. All characters other than these and the dot, m among
// them, mean 1, like_miss.
int rscpDropOfLetter(char c)
{
  switch (c) {
    case '.': return 0;
    case 'r':
    case 'R': return 2;
    case 's':
    case 'S': return 3;
    default: return 1;
  }
}

void rscpCDump(const rscpCObj_t* obj, RscphWriter writer, int level)
{
  if (writer == nullptr || obj == nullptr)
    return;
  // The complete dump is gathered first, so running out of memory here leaves no half-written
  // output.
  std::vector<DumpLine> lines;
  if (!collect(obj, level, false, lines, "rscpCDump"))
    return;
  for (const DumpLine& l : lines)
    emit(writer, l.text);
}

void rscpCDumpDiff(const rscpCObj_t* obj, RscphWriter writer, int level, const rscpCObj_t* other)
{
  // With nothing to compare against, or with identical bytes, the ordinary dump is written.
  // Objects that differ just in fields the level does not show still take the way below and
  // produce a single frame line.
  if (other == nullptr || other == obj || memcmp(obj, other, sizeof *obj) == 0) {
    rscpCDump(obj, writer, level);
    return;
  }
  if (writer == nullptr)
    return;
  // a and b hold the lines with every conditional one forced in, for comparison by position.
  // normal is what an ordinary dump of obj shows.
  std::vector<DumpLine> a, b, normal;
  if (!collect(obj, level, true, a, "rscpCDumpDiff") || !collect(other, level, true, b, "rscpCDumpDiff"))
    return;
  if (a.size() != b.size()) {
    rscpCDump(obj, writer, level);
    return;
  }
  if (!collect(obj, level, false, normal, "rscpCDumpDiff"))
    return;
  emit(writer, kFrame);
  bool wrote = false;
  size_t i = 1;
  while (i < a.size()) {
    // A frame closes a section only if something was written in it, so sections without
    // differences leave no empty boxes.
    if (a[i].group == G_FRAME) {
      if (wrote)
        emit(writer, kFrame);
      wrote = false;
      ++i;
      continue;
    }
    Group g = a[i].group;
    size_t j = i;
    bool differs = false;
    while (j < a.size() && a[j].group == g) {
      if (a[j].text != b[j].text)
        differs = true;
      ++j;
    }
    // The lines of these groups belong together, so one difference writes the whole group, in the
    // form of obj's ordinary dump. If that form has no such lines, for example when just the other
    // object has an explicit language, the closing frame alone is written.
    if (g == G_LANG || g == G_IN2022 || g == G_OUT2022) {
      if (differs) {
        for (const DumpLine& l : normal)
          if (l.group == g)
            emit(writer, l.text);
        wrote = true;
      }
    } else {
      // In the remaining groups the lines stand alone, so just the differing ones appear, with the
      // values of obj and not those of the other object.
      for (size_t k = i; k < j; ++k)
        if (a[k].text != b[k].text) {
          emit(writer, a[k].text);
          wrote = true;
        }
    }
    i = j;
  }
}

// mode selects what is shown, and data holds the position with its numbers most significant byte
// first. A position outside the tables gives a message line and still returns 0; errors are
// returned for a bad mode, a missing writer or a missing image.
int rscpls__look_single(int mode, const unsigned char* data, RscphWriter writer)
{
  char ctx[64];
  ctx[0] = 0;
  bool trace = rscphTraceOn() != 0;
  if (trace)
    rscphHookTable.TraceEnter("rscpls__look_single", -1, nullptr, 0, ctx);
  int rc = 0;
  const unsigned char* c = rscpGetCCC();
  // Modes 8 and 9 may run without the image, as they can work on the caller's block and on the
  // cache.
  if (mode < 1 || mode > 9 || writer == nullptr) {
    rc = rscpe__error(RSCPEINTERN, 'C', -1, kIdent, 78, __LINE__, "illegal parameter", "F44", nullptr, 0, nullptr, 0);
  } else if (c == nullptr && mode != 8 && mode != 9) {
    rc = rscpe__error(RSCPEINTERN, 'C', -1, kIdent, 78, __LINE__, "Still no shm for CCC", "F44", nullptr, 0, nullptr,
                      0);
  } else {
    switch (mode) {
      case 1:
        t1Line(writer, (long)be(data, 2), (int)be(data + 2, 2));
        break;
      case 4:
        t1Line(writer, (long)be(data, 4), (int)be(data + 4, 2));
        break;
      case 2: {
        long off = (long)be(data, 4);
        // The three bytes behind the offset are a character number; dropping its low 7 bits gives
        // the block. 0020AC leads to block 65, which covers 002080 to 0020ff.
        long block = (long)(be(data + 4, 3) >> 7);
        if (!t2Valid(off) || block >= t2Blocks())
          lineOut(writer, "T2[%lu] ? no such table entry", (unsigned long)off);
        else
          t2Line(writer, off, block, false);
        break;
      }
      case 3:
        lineOut(writer, "max.ZOR char.no=%ld", (long)cccI32(c, CCC_ZORCODE_MAX));
        lineOut(writer, "max.  U char.no=%ld", (long)cccI32(c, CCC_UCHAR_MAX));
        break;
      case 5: {
        long n = (long)be(data, 4);
        if (!t3Valid(n))
          lineOut(writer, "T3[%lu] ? no such table entry", (unsigned long)n);
        else
          t3Line(writer, n, data[5] & 0x7F);
        break;
      }
      case 6: {
        long off = (long)be(data, 4);
        if (!t2Valid(off)) {
          lineOut(writer, "T2[%lu] ? no such table entry", (unsigned long)off);
          break;
        }
        const uint16_t* t2 = rscpT2((int)off);
        long blocks = t2Blocks();
        for (long b = 0; b < blocks; ++b) {
          // In a run of empty cells the first is printed and the following ones are skipped.
          if (t2[b] == 0 && b > 0 && t2[b - 1] == 0)
            continue;
          t2Line(writer, off, b, true);
        }
        break;
      }
      case 7: {
        long n = (long)be(data, 4);
        if (!t3Valid(n)) {
          lineOut(writer, "T3[%lu] ? no such table entry", (unsigned long)n);
          break;
        }
        for (int i = 0; i < 128; ++i)
          t3Line(writer, n, i);
        break;
      }
      case 8: {
        // A block given by the caller takes precedence over the current image. It must hold the
        // header and as many bytes as its own length field states, since the loop below runs by
        // that field.
        const unsigned char* img = data != nullptr ? data : c;
        if (img == nullptr)
          break;
        int32_t len;
        memcpy(&len, img + CCC_LENGTH, 4);
        bool repeating = false;
        // Works in full rows of 16 bytes; a shorter tail is not printed.
        for (long at = 0; at + 16 <= len; at += 16) {
          // Rows equal to the one before are replaced by a single line with dots, whose address is
          // that of the first repeated row.
          if (at > 0 && memcmp(img + at, img + at - 16, 16) == 0) {
            if (!repeating)
              lineOut(writer, "%08lx  ...", (unsigned long)at);
            repeating = true;
            continue;
          }
          repeating = false;
          char hex[50], chars[17];
          for (int i = 0; i < 16; ++i) {
            snprintf_sR(hex + 3 * i, sizeof hex - (size_t)(3 * i), "%02X ", img[at + i]);
            chars[i] = isprint(img[at + i]) ? (char)img[at + i] : '.';
          }
          chars[16] = '\0';
          lineOut(writer, "%08lx  %s |%s|", (unsigned long)at, hex, chars);
        }
        break;
      }
      case 9:
        // The list passes its lines back through cacheListWriter, so the writer has to be in place
        // before the call.
        g_cacheWriter = writer;
        rscpCActivateCacheList(cacheListWriter, nullptr);
        break;
    }
  }
  if (trace)
    rscphHookTable.TraceLeave(rc, nullptr, 0, ctx);
  return rc;
}

const char* rscpBlockRangeText(long block)
{
  // Shared by all calls, so the text must be used before the next one. Block 1 gives
  // [000080..0000ff].
  static char buf[30];
  snprintf_sR(buf, sizeof buf, "[%06lx..%06lx]", (unsigned long)block * 128, (unsigned long)block * 128 + 127);
  return buf;
}

void rscpHexLine16(const unsigned char* b, RscpCtxWriter writer, void* ctx)
{
  // Exactly large enough: 32 digits, 15 separators and the terminator make 48.
  char line[48];
  int at = 0;
  for (int i = 0; i < 16; ++i) {
    snprintf_sR(line + at, sizeof line - (size_t)at, "%02X", b[i]);
    at += 2;
    if (i == 15)
      break;
    // A semicolon divides the two 8-byte halves, which are also the words rscpCCompareCacheKey
    // compares, and commas divide each half in two. The loop ends before a separator could follow
    // the last byte.
    line[at++] = i == 7 ? ';' : (i == 3 || i == 11) ? ',' : ' ';
  }
  line[at] = '\0';
  writer(line, at, ctx);
}

// Shows the full length but at most ten bytes, so bytes 41 42 give len=2,data=4142. The buffer has
// no size parameter and needs up to 41 bytes. A length of 0 or less writes the head alone.
void rscpHexPreview(char* buffer, const unsigned char* bytes, int length)
{
  int at = sprintf(buffer, "len=%d,data=", length);
  for (int i = 0; i < length && i < 10; ++i)
    at += sprintf(buffer + at, "%02x", bytes[i]);
}

// Callback for rscpHexLine16 when the cache is listed: text is the key's hex line, and lineRecord
// must point to an RscpCacheLine, which supplies the entry number, hit count and next writer.
void rscpActivateCacheLine(const char* text, int len, void* lineRecord)
{
  RscpCacheLine* r = static_cast<RscpCacheLine*>(lineRecord);
  char buf[200];
  snprintf_sR(buf, sizeof buf, "|%3d cnt=%10u key=%.*s", r->number, r->count, len, text);
  if (r->writer != nullptr)
    r->writer(buf, (int)strnlenR(buf, sizeof buf));
}

// Initialises obj and applies the settings in a fixed order, stopping at the first failure. The
// result is that step's return code, and settings made before it stay in the object. The report is
// written if a writer is given.
int rscpCInitAndSet(rscpCObj_t* obj, const char* incode, const char* outcode, int miss, int broken, int fill,
                    int32_t substU4, unsigned char filter, int useF1, int ctrlCodes, int ownChars, int drop,
                    const char* callerText, RscpCtxWriter writer, void* ctx)
{
  const char* step = "rscpCInit.";
  int rc = rscpCInit(obj, incode, outcode, miss, broken, fill);
  // Each condition makes its call only while rc is 0. A success makes the condition false and
  // leads on to the next call; a failure sets the step name and ends the chain. If rscpCInit
  // failed, none of the setters runs and the first name stands.
  if (rc == 0 && (rc = rscpCPreSetSubstU4(obj, substU4)) != 0)
    step = "rscpCPreSetSubstU4.";
  else if (rc == 0 && (rc = rscpCSetFilter(obj, filter)) != 0)
    step = "rscpCSetFilter.";
  else if (rc == 0 && (rc = rscpCSetUseF1(obj, useF1)) != 0)
    step = "rscpCSetUseF1.";
  else if (rc == 0 && (rc = rscpCSetCtrlCodeCv(obj, ctrlCodes)) != 0)
    step = "rscpCSetCtrlCodeCv.";
  else if (rc == 0 && (rc = rscpCSetZorOwnChCv(obj, ownChars)) != 0)
    step = "rscpCSetZorOwnChCv.";
  else if (rc == 0 && (rc = rscpCSetDrop(obj, drop)) != 0)
    step = "rscpCSetDrop.";
  if (rc != 0 && writer != nullptr)
    writeFailure(callerText, step, writer, ctx);
  return rc;
}

int rscpCActivateWithReport(rscpCObj_t* obj, const char* callerText, RscpCtxWriter writer, void* ctx)
{
  int rc = rscpCActivate(obj);
  if (rc != 0 && writer != nullptr)
    writeFailure(callerText, "rscpCActivate.", writer, ctx);
  return rc;
}

// Returns 0 for the Thai vowel signs and tone marks that are drawn above or below another
// character, and 1 for all other bytes, including ASCII and 0.
int rscpThaiIsBase(unsigned char c)
{
  return (c == 0xD1 || (c >= 0xD4 && c <= 0xDA) || (c >= 0xE7 && c <= 0xEE)) ? 0 : 1;
}

// Counts the bytes that share one display cell: a base character and the marks behind it. A1 D4 E8
// A2 gives 3, since A2 starts the next cell. Bytes up to 9F, the terminator included, and a
// leading mark count as 1.
int rscpThaiCellLength(const unsigned char* text)
{
  if (text[0] <= 0x9F || !rscpThaiIsBase(text[0]))
    return 1;
  int n = 1;
  // The zero test ends the scan, because rscpThaiIsBase reports the terminator as a base too; the
  // text must therefore be terminated.
  while (text[n] != 0 && !rscpThaiIsBase(text[n]))
    ++n;
  return n;
}

}  /* extern "C" */
