/* Kernel runtime layer for programs without the TOLV language runtime:
 * exported globals of the runtime, a storage manager whose blocks carry a
 * checked header and trailer, the runtime-error mechanism, the message-code
 * printer, the start-up check of the data formats and small helpers. */
#ifndef ABSTOR_H
#define ABSTOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RSTG_NO_FILL     222   /* fill byte that means: leave the data as it is */
#define RSTG_FREE_ONE    254   /* rstg_free mode: free the one block given */
#define RSTG_FREE_ANYTAG 255   /* rstg_free mode: every tag */
#define RSTG_MAX_LENGTH  0xFFFFFFD6UL
#define AB_ZTTA_SIZE     34448
#define AB_XUSR_SIZE     111
#define AB_SYSINFO_SIZE  256
#define AB_SYSTEXT_SIZE  245
#define AB_RABAX_PARAMS  9
#define AB_RABAX_TEXTLEN 200

/* Exported globals. */
extern void* zttaptr;
extern void* spaptr;
extern void* spauptr;
extern char xusr[AB_XUSR_SIZE];
extern char ab_sysinfo[AB_SYSINFO_SIZE];
/* Release records of a full program: an array ended by a record whose text
 * is null. */
typedef struct AbRelRecord {
    const char* text;
} AbRelRecord;
extern void* ab_relinfo;
extern int ab_version;

typedef int (*AlRslgCallback)(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);
extern AlRslgCallback AlRslgCallbackFunction;
void AlRslgSetCallback(AlRslgCallback cb);
int AlRslgCall(void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);

/* Storage manager. */
typedef void* (*RstgAllocHook)(size_t size);
typedef void (*RstgFreeHook)(void* ptr);
void* rstg_get(unsigned kind, unsigned tag, const char* name, unsigned long length, int fill);
void rstg_free(unsigned mask, void* data, int mode);
void* rstg_realloc(void* data, unsigned long length, int fill);
void* rstg_getre(void* data, unsigned kind, unsigned tag, const char* name, unsigned long length, int fill);
void* rstg_refill(void* data, unsigned long length, unsigned long from, unsigned long count, int fill);
void rstg_stat(long* blocks, long* bytes, long* maxBlocks, long* maxBytes);
int rstg_check(void);
void rstg_set_hooks(RstgAllocHook alloc, RstgFreeHook release);
void rstg_get_hooks(RstgAllocHook* alloc, RstgFreeHook* release);

/* Runtime error. The callback gets the nine parameter texts (count 9), or
 * one empty text (count 1) when none was ever set. */
typedef void (*AbRabaxCallback)(const char* module, const char* errorId, int line, const char* ident,
                                const char* const* params, int count);
void ab_rabax_param(int n, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ab_rabax_raise(const char* module, const char* errorId, int line, const char* ident) __attribute__((noreturn));
void ab_rabax_assert(const char* module, int line, const char* ident) __attribute__((noreturn));
AbRabaxCallback ab_rabax_set_callback(AbRabaxCallback cb);
void ab_rabax_free(void);

/* Message code printer: kind 0..9, two-character area, number, up to three
 * parameters as text and length. Every kind but 9 ends the process. */
void ab_msgcode(int kind, const char* area, int number, int count, const char* p1, int l1, const char* p2, int l2,
                const char* p3, int l3);

/* Start-up check of int and float formats; fills ab_sysinfo and the system
 * text record. noCodepage: leave the code page alone. */
void ab_startup_check(int noCodepage);
const char* ab_systext(void);

/* Text of release record n + 1; null without records, for n < 0 and past
 * the last record. */
const char* ab_relinfo_field(int n);

/* Placeholders: no effect; ab_nopglobal returns the address of a fixed
 * global, the two out forms store 0 first. */
void ab_nop(void);
int ab_nop0(void);
int ab_nop1(void);
void* ab_nopglobal(void);
int ab_nop0out(int* out);
int ab_nop0outl(long* out);

/* Helpers. */
int ab_currency_decimals(const char* code, int flag);
const char* ab_type_text(int type);
void ab_copy_pad(char* dst, const char* text, int length);
void ab_ztta_setup(void* spa, void* spau);

#ifdef __cplusplus
}
#endif

#endif
