/* Conversion tables inside the table image: T1 input tables, T2 output
 * block tables with their T3 sub-tables, their hand-out from the table area
 * with watermarks and roll-back, copy-on-write marks, the routines that
 * enter mappings and rules while a code page is loaded, and the loader
 * that fills them from the segment library. */
#ifndef RSCPTAB_H
#define RSCPTAB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RSCP_T1_SIZE 1032
#define RSCP_T3_SIZE 516

/* Mark array of the code page being built. */
void rscpml(long tables);
void rscpmlf__free_marks(void);
int rscpmlt__unmarked(long table);
void rscpmls__mark(long table);

/* Hand-out, copies and the watermark. */
int rscpa1__alloc_t1(uint32_t** table, int* number);
int rscpa2__alloc_t2(uint16_t** table, int* offset);
int rscpa3__alloc_t3(void);
int rscpc1__copy_t1(int number);
int rscpc2__copy_t2(int offset);
int rscpc3__copy_t3(int number);
int rscpm1__move_t1(int number);
void rscpsw__save_watermarks(void);
int rscpgw__grown_since_watermark(uint16_t* t1, uint16_t* t2, uint16_t* t3);
void rscprw__rollback_to_watermark(const char* cp, const char* text);
int rscpck__check_cachesize(void);
/* Space of one T2 table in bytes. */
long rscpmlT2Size(void);

/* Navigation and entry. */
int rscpn1__next_t1(uint32_t* cell, int mode, int fillLength);
int rscpn3__next_t3(uint16_t* cell, int share);
int rscpeim__enter_in_map(int root, const char* cpName, uint32_t value, int mode, int codeLength,
                          const unsigned char* bytes, int overwrite, int group);
int rscpeir__enter_in_rule(int root, const char* cpName, int mode, int rule, int attribute, int codeLength,
                           const unsigned char* bytes, int overwrite, int wholePrefix, int group);
int rscpeiu__enter_in_value(int t2, const char* cpName, uint32_t value, uint32_t target, uint32_t high, int unused,
                            int share);
int rscpeo1__enter_out_1code(int t2, const char* cpName, uint32_t value, unsigned char byte, int entryType,
                             int share);
int rscpeo4__enter_out_4code(int t2, const char* cpName, uint32_t value, int codeLength, const unsigned char* bytes,
                             int overwrite, int share);
int rscpeol__enter_out_long(int t2, const char* cpName, uint32_t value, int codeLength, const unsigned char* bytes,
                            int overwrite, int share);
int fillCharInAllEmptySlots(uint32_t* cell, uint32_t value, int length, int mode);

/* Readers used by the conversion engine. */
uint32_t* rscpT1(int number);
uint32_t* rscpT3(int number);
uint16_t* rscpT2(int offset);
/* Output code of a character value through a T2: its length (1..126) with
 * the bytes at *bytes, 0 when the character has no code, or -1 when its
 * block or cell holds a rule (value in *rule). */
int rscpT2Lookup(int t2, uint32_t value, const unsigned char** bytes, unsigned char* small4, uint32_t* rule);

/* Loader: table slots of a code page entry (0-3 input, 4-7 output). */
typedef struct {
  int32_t table;      /* T1 number (input) or T2 offset (output), 0 none */
  uint32_t chars;     /* characters entered */
  uint8_t longest;    /* longest code entered, 127 for generated ranges */
  uint8_t allocated;  /* tables the load handed out */
} rscpTableSlot;
rscpTableSlot rscpdlSlot(const unsigned char* entry, int slot);
unsigned char* rscpdlFindEntry(const char* cp4);
int rscpdlLoadControlCodes(int kind, unsigned char* entry);
int rscpdlReadCodePage(int kind, unsigned char* entry, unsigned char* entry2, int t1, int t2, int selector,
                       int switch1, int switch2, int depth, int flag);
/* A generated range of a rule segment: kind 72 (a range of characters),
 * 40-43 (own characters behind the intro bytes of parameter 1, in the form
 * of the kind) and 53-57 (own characters behind the lead character in
 * UTF-16, UTF-8 or UTF-32); other kinds are refused. */
int rscpdlLoadRule(int ruleKind, int kind, unsigned char* entry, const char* id5, int t1, int t2, int selector,
                   int switch1, int switch2, int depth, int flag, const char* p1, int l1, const char* p2, int l2);
int rscpdlLoadSegment(int kind, unsigned char* entry, const char* id5, int t1, int t2, int selector, int rowMode,
                      int switch1, int switch2, int depth, int flag);

#ifdef __cplusplus
}
#endif

#endif
