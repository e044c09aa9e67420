/* Japanese multibyte helpers: table-free conversions of JIS X 0208
 * characters between Shift-JIS, EUC-JP and 7-bit JIS (ISO-2022-JP), the
 * printer forms of JIS (FS-shifted, GS-shifted, two bytes per character)
 * and the character length tests of EUC-JP and ISO-2022-JP.
 *
 * Buffer converters: output, output length (capacity on entry, bytes
 * written on return), input, input length. Results 0, RSCPETOOLONG (32)
 * when the output is too small, RSCPENOCONV (2048). None of them reads a
 * byte beyond the input length: a lead byte that ends the input is taken
 * as a single byte, except by rscpSjisToEucBuf, which leaves it unconsumed
 * and tells the bytes it consumed through the input length. */
#ifndef RSCPJP_H
#define RSCPJP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Pair steps: rewrite a lead and a trail byte in place (modulo 256). The
 * L1 forms know only the lead bytes 0x81-0x9F (JIS rows 0x21-0x5E). */
void rscpSjisToJis(unsigned char* lead, unsigned char* trail);
void rscpSjisToJisL1(unsigned char* lead, unsigned char* trail);
void rscpSjisToEuc(unsigned char* lead, unsigned char* trail);
void rscpSjisToEucL1(unsigned char* lead, unsigned char* trail);
void rscpJisToSjis(unsigned char* row, unsigned char* cell);
void rscpJisToSjisL1(unsigned char* row, unsigned char* cell);
void rscpEucToSjis(unsigned char* lead, unsigned char* trail);
void rscpEucToSjisL1(unsigned char* lead, unsigned char* trail);
void rscpEucToJis(unsigned char* lead, unsigned char* trail);
void rscpJisToEuc(unsigned char* row, unsigned char* cell);

/* Byte classes of Shift-JIS. */
int rscpSjisIsLead(unsigned char b);
int rscpSjisIsLeadL1(unsigned char b);
int rscpSjisIsTrail(unsigned char b);

/* Buffer converters. */
int rscpSjisDbcsRunToEuc(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
/* In and out may be the same buffer (then at most 256 input bytes). The
 * input length becomes the bytes consumed (whole characters); the output
 * length is written on every return, also with RSCPETOOLONG. */
int rscpSjisToEucBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpEucToSjisBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpEucToSjisBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpJisToSjisBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpJisToSjisBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpJisToEucBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpEucToJisBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToJisBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToJisBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToFsShiftBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToFsShiftBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToGsShiftBuf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToGsShiftBufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToDbcs16Buf(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToDbcs16BufL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen);

/* Printer dispatch by the target code page (four digits): 8210 FS form,
 * 8211 GS form, 8200 ESC form, any other the two-byte form. */
int rscpSjisToPrinterBuf(const char* targetCp, unsigned char* out, int* outLen, const unsigned char* in, int* inLen);
int rscpSjisToPrinterBufL1(const char* targetCp, unsigned char* out, int* outLen, const unsigned char* in,
                           int* inLen);

/* The same for the leading run of whole double-byte characters of the
 * input (lead 81-9F, E0-FF, L1 81-9F; trail 40-7E, 80-FF, L1 80-FC): the
 * input length handed on is that run's; the converter's lengths come back. */
int rscpSjisPrinterOut(unsigned char* out, int* outLen, const unsigned char* in, int* inLen, const char* targetCp);
int rscpSjisPrinterOutL1(unsigned char* out, int* outLen, const unsigned char* in, int* inLen, const char* targetCp);

/* Length of the first character: EUC-JP (0 when nothing or only a lead
 * byte is available) and ISO-2022-JP (a control byte or character, ESC ( J
 * or ESC ( B, or a whole double-byte stretch up to and including the
 * ESC ( J or ESC ( B that closes it; an escape or a pair cut by the end
 * answers the length it wants, beyond the length given; a length no int
 * holds answers 0). */
int rscpEucCharLen(const unsigned char* bytes, int count);
int rscpJisCharLen(const unsigned char* bytes, int length);

const char* rscpjpIdent(void);

#ifdef __cplusplus
}
#endif

#endif
