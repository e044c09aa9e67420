/* Hash and encoding module: MD5, SHA-1, SHA-256, SHA-384, SHA-512 and
 * CRC-32 over a caller-owned context, HMAC, PBKDF2, Base64 and hexadecimal
 * text. Allocates nothing and writes no trace. */
#ifndef ZORHA_H
#define ZORHA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HA_ALGID;

#define HA_ALG_MD5    42241u
#define HA_ALG_SHA1   42242u
#define HA_ALG_SHA256 42243u
#define HA_ALG_SHA512 42244u
#define HA_ALG_SHA384 42245u
#define HA_ALG_CRC32  49952u

/* Results of the hash functions. */
#define HA_OK            0
#define HA_ENULL         1   /* required pointer null, or SHA length overflow */
#define HA_EBLOCKS       2   /* too many derived-key blocks */
#define HA_ECOMPUTED     3   /* data after the digest was computed */
#define HA_EALG          4   /* unknown algorithm id */
#define HA_EKEYBLOCK     5   /* block size below digest size (HMAC key) */
#define HA_EBASE64       6   /* Base64 text of the digest could not be made */

/* Results of the text encoders and decoders. */
#define HA_TXT_OK        0
#define HA_TXT_EARG     (-1)
#define HA_TXT_ETYPE    (-2)
#define HA_TXT_ESPACE   (-3)
#define HA_TXT_ECHAR    (-4)
#define HA_TXT_EEND     (-5)

/* Decoder flags. */
#define HA_DEC_WHITESPACE 1u
#define HA_DEC_SKIPFOREIGN 2u   /* together with HA_DEC_WHITESPACE */
#define HA_DEC_LENIENT     4u   /* together with HA_DEC_WHITESPACE (Base64) */

#define HA_MAX_DIGEST 64
#define HA_MAX_BLOCK  128

typedef struct HA_MD5_STATE {
  uint32_t h[4];
  uint32_t bits[2];          /* low half first */
  uint8_t buffer[64];
  uint32_t computed;
  uint32_t corrupted;
} HA_MD5_STATE;

typedef struct HA_SHA32_STATE {  /* SHA-1 and SHA-256 */
  uint32_t h[8];
  uint32_t bits[2];          /* high half first */
  uint32_t count;            /* bytes in the block buffer */
  uint8_t buffer[64];
  uint32_t computed;
  uint32_t corrupted;
} HA_SHA32_STATE;

typedef struct HA_SHA64_STATE {  /* SHA-384 and SHA-512 */
  uint64_t h[8];
  uint64_t bits[2];          /* high half first */
  uint32_t count;
  uint8_t buffer[128];
  uint32_t computed;
  uint32_t corrupted;
} HA_SHA64_STATE;

typedef struct HA_CRC_STATE {
  uint32_t crc;
  uint32_t finished;
} HA_CRC_STATE;

typedef struct HA_CTX {
  uint32_t block_size;
  uint32_t digest_size;
  HA_ALGID alg;              /* 0 until haInit succeeded */
  union {
    HA_MD5_STATE md5;
    HA_SHA32_STATE sha32;
    HA_SHA64_STATE sha64;
    HA_CRC_STATE crc;
    uint8_t raw[224];
  } state;
  uint8_t digest[HA_MAX_DIGEST];
  char hex[132];
  uint32_t hex_len;
  uint8_t key_block[HA_MAX_BLOCK];
  char base64[89];
  uint32_t base64_len;
} HA_CTX;

int haInit(HA_CTX* ctx, HA_ALGID alg);
int haUpdate(HA_CTX* ctx, const void* data, size_t length);
int haFinal(HA_CTX* ctx);
int haDigestToHex(HA_CTX* ctx);
int haDigestToBase64(HA_CTX* ctx);
int haDigest(HA_CTX* ctx, const void* data, size_t length, HA_ALGID alg, int withHex,
             int withBase64);

const char* haAlgIdToName(HA_ALGID alg);
HA_ALGID haAlgNameToId(const char* text, size_t length);
size_t haHexEncode(const void* bytes, size_t count, char* out, size_t group);

int haHmacKey(HA_ALGID alg, const void* key, size_t keyLength, uint8_t* block);
int haHmacInit(HA_ALGID alg, const void* key, size_t keyLength, HA_CTX* ctx);
int haHmacUpdate(const void* data, size_t length, HA_CTX* ctx);
int haHmacFinal(int withHex, int withBase64, HA_CTX* ctx);
int haHmac(HA_ALGID alg, const void* data, size_t length, const void* key, size_t keyLength,
           int withHex, int withBase64, HA_CTX* ctx);
int haHmacSHA512(const void* data, size_t length, const void* key, size_t keyLength, uint8_t* out);
int haHmacSHA384(const void* data, size_t length, const void* key, size_t keyLength, uint8_t* out);
int haHmacSHA256(const void* data, size_t length, const void* key, size_t keyLength, uint8_t* out);
int haHmacSHA1(const void* data, size_t length, const void* key, size_t keyLength, uint8_t* out);
int haHmacMD5(const void* data, size_t length, const void* key, size_t keyLength, uint8_t* out);

int haPbkdf2(HA_ALGID alg, const void* password, size_t passwordLength, const void* salt,
             size_t saltLength, uint32_t iterations, size_t keyLength, uint8_t* out);

/* Encoders: (data, dataLength, type, lineLength, separator, out, outSize,
 * outLength). Types 1 to 4 for haEncBase64, 5 and 6 for haEncBase64UC;
 * odd types standard alphabet, even types URL-safe. */
int haEncBase64(const void* data, size_t dataLength, int type, size_t lineLength,
                const char* separator, char* out, size_t outSize, size_t* outLength);
int haEncBase64UC(const void* data, size_t dataLength, int type, size_t lineLength,
                  const char* separator, char* out, size_t outSize, size_t* outLength);

/* Decoders: (text, textLength, type, flags, out, outSize, outLength, stop). */
int haDecBase64(const char* text, size_t textLength, int type, unsigned flags, void* out,
                size_t outSize, size_t* outLength, const char** stop);
int haDecBase64UC(const char* text, size_t textLength, int type, unsigned flags, void* out,
                  size_t outSize, size_t* outLength, const char** stop);
int haDecHex(const char* text, size_t textLength, int type, unsigned flags, void* out,
             size_t outSize, size_t* outLength, const char** stop);
int haDecHexUC(const char* text, size_t textLength, int type, unsigned flags, void* out,
               size_t outSize, size_t* outLength, const char** stop);

void haInitDecodeTables(void);

#ifdef __cplusplus
}
#endif

#endif
