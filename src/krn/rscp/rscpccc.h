/* Layout of the table image (the CCC): one block addressed by offsets from
 * its start, and small accessors on it. Integers are in the machine's byte
 * order; character fields are blank padded without terminator. */
#ifndef RSCPCCC_H
#define RSCPCCC_H

#include <stdint.h>
#include <string.h>

/* Header. */
#define CCC_HEADER_WORD 0
#define CCC_VERSION 4
#define CCC_EYECATCHER 8
#define CCC_CREATEDATE 20
#define CCC_LASTREORGDATE 36
#define CCC_REORG_VERSION 52
#define CCC_REORG_DONE 56
#define CCC_REORG_REASON 57
#define CCC_REORG_COUNTER 96
#define CCC_DD_CHANGES 100
#define CCC_GDI_DONE 104
#define CCC_OVERFLOW 112
#define CCC_LENGTH 116
#define CCC_CACHE07 120
#define CCC_FIRST_T1 124
#define CCC_END_T1 128
#define CCC_FIRST_T2 132
#define CCC_END_T2 136
#define CCC_FIRST_T7 140
#define CCC_END_T7 144
#define CCC_FRAG_T3 148
#define CCC_FREE_T3 152
#define CCC_CP_COUNT 156
#define CCC_NOOF_T1 158
#define CCC_NOOF_T2 160
#define CCC_NOOF_T3 162
#define CCC_STATS 164
#define CCC_STATS_END 416
/* Inside the statistics: the code-page look-ups (i32, behind the three
 * 64-bit conversion totals; the process count is added in by the flush)
 * and, behind the 18 per-kind counters, the fill and truncation counts of
 * the output (3 x i32). */
#define CCC_LOOKUPS (CCC_STATS + 24)
#define CCC_FILL_SPACE (CCC_STATS + 100)
#define CCC_FILL_BYTES (CCC_STATS + 104)
#define CCC_TRUNC_BYTES (CCC_STATS + 108)
#define CCC_ZORCODE_MAX 276
#define CCC_UCHAR_MAX 280
/* Read statistic of the 32 tables (32-bit each), in the order of their names. */
#define CCC_READ_STATS (CCC_UCHAR_MAX + 4)
#define CCC_MBC_IN_SBCS 416
#define CCC_MBC_COPY 420
#define CCC_OPT5 424
#define CCC_OPT6 428
#define CCC_OPT16 432
#define CCC_OPT17 436
#define CCC_DEFAULT_COUNTRY 440
#define CCC_DEFAULT_LANGU 443
#define CCC_TCPDB_ROWS 444
#define CCC_TCPDB_COUNT 446
#define CCC_DB_CP_COUNT 448
#define CCC_MB_CP_COUNT 450
#define CCC_LOADED_F1_COUNT 452
#define CCC_TCPDB_LIST 470
#define CCC_MAP_OFFSET 672
#define CCC_MAP_MAX 676
#define CCC_LANGLIST_OFFSET 680
#define CCC_LANGLIST_SIZE 684
#define CCC_LEGACY_OFFSET 688
#define CCC_LEGACY_LENGTH 692
#define CCC_SHIFT_COUNT 694
#define CCC_SHIFT_PAIRS 696
#define CCC_ATTACH 936
#define CCC_CHANGE_NOTICE 992
#define CCC_PROTECT 1000
/* Settings of the text environment and further counters. */
#define CCC_PLANG_STATE 1004
#define CCC_PLANG_OFFSET 1008
#define CCC_PLANG_LENGTH 1012
#define CCC_ILANG_STATE 1016
#define CCC_ILANG_OFFSET 1020
#define CCC_ILANG_LENGTH 1024
#define CCC_UTF8GUI 1028
#define CCC_RTLINLTR 1032
#define CCC_BIDI_CTRL_FILTER 1036
#define CCC_PRINT_INDIC_DIGITS 1040
#define CCC_NORMALIZE_INPUT 1044
#define CCC_CFONT_CACHE_VERSION 1048
#define CCC_LEGACY_CP 1052
#define CCC_OBJECT_ID 1056
#define CCC_ATTACH_COUNT 1064
#define CCC_MAP_ENTERED 1068
/* F1 translation tables loaded: 70 rows of a u64 name key and an i32
 * offset into the cache07 area (12 bytes each, 1072..1911); their count is
 * at 452. The language/code-page list fields follow at 1912 (rscplang.h). */
#define CCC_F1_LIST 1072
#define CCC_F1_LIST_MAX 70
#define CCC_F1_ROW_SIZE 12
#define CCC_F1_LIST_END (CCC_F1_LIST + CCC_F1_LIST_MAX * CCC_F1_ROW_SIZE)
/* Totals of the simple calls' clone counters (14 x i32, in the order of
 * the process block), behind the language/code-page list fields. */
#define CCC_CLONE_TOTALS 2868
#define CCC_CLONE_COUNT 14
#define CCC_RULE_COUNT 3024
#define CCC_RULES 3028
#define CCC_OPT24_CP 6280
#define CCC_PID 6332
#define CCC_PPID 6336
#define CCC_REORG_PID 6340
#define CCC_REORG_PPID 6344
#define CCC_INVAL_PID 6348
#define CCC_INVAL_PPID 6352
#define CCC_MEMKIND 6356
#define CCC_CP_TABLE 6368
#define CCC_HEADER_COPY 8088

#define CCC_CP_ENTRY_SIZE 172
#define CCC_VERSION_FINISHED 201311161
#define CCC_VERSION_STARTED 11311161
#define CCC_VERSION_READ 21311161

/* Fields of a code page entry (offsets inside the 172 bytes). */
#define CPE_CODEPAGE 0
#define CPE_TABLES 4
#define CPE_BITWIDTH 68
#define CPE_NLS_KIND 70
#define CPE_MINOR_KIND 72
#define CPE_CHAR_CLASS 74
#define CPE_STACKING 75
#define CPE_LAST_ATTR 76
#define CPE_BLENDED 77
#define CPE_BLANK 78
#define CPE_BLANK_LEN 84
#define CPE_CALLER_VALUE 88
#define CPE_SEGID 89
#define CPE_FLAGS 94
/* T1-shortcut node lists: counts (u8) and first node offsets (u32). */
#define CPE_SC_IN_COUNT 96
#define CPE_SC_OUT_COUNT 97
#define CPE_SC_IN_FIRST 100
#define CPE_SC_OUT_FIRST 104
/* Shift-sequence pairs the code page uses (10-bit mask, u16). */
#define CPE_SHIFT_MASK 108
/* High 16 bits of the character counts of the eight table slots (u16 each;
 * the low 16 bits are in the slots at CPE_TABLES). */
#define CPE_SLOT_CHARS_HIGH 112

static inline int32_t cccI32(const unsigned char* c, int off)
{
  int32_t v;
  memcpy(&v, c + off, 4);
  return v;
}
static inline void cccSetI32(unsigned char* c, int off, int32_t v) { memcpy(c + off, &v, 4); }
static inline uint16_t cccU16(const unsigned char* c, int off)
{
  uint16_t v;
  memcpy(&v, c + off, 2);
  return v;
}
static inline void cccSetU16(unsigned char* c, int off, uint16_t v) { memcpy(c + off, &v, 2); }
static inline int16_t cccI16(const unsigned char* c, int off) { return (int16_t)cccU16(c, off); }

#endif
