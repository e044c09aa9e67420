/* Fixed-record table: n records of one size in one block of caller memory,
 * a list of records in use and a list of free records, linked by 32-bit
 * offsets from the block's start; and a pointer-linked table with hashed
 * keys. */
#ifndef FT_H
#define FT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FT_OK 0
#define FT_ETOO_LARGE 2
#define FT_ENOT_PRESENT 4
#define FT_EINVALID_COUNT 6
#define FT_EEXISTS 8
#define FT_FLAG_OPEN_ONLY 8
#define FT_NAME_LEN 16
#define FT_HEADER_LEN 40

typedef struct FT_TABLE {
    char name[FT_NAME_LEN];
    int32_t count;
    int32_t stride;
    int32_t usedHead;
    int32_t freeHead;
    int32_t reserved;
    int32_t firstData;
} FT_TABLE;

/* Link words of a record (its first 8 bytes). */
typedef struct FT_LINK {
    int32_t prev;
    int32_t next;
} FT_LINK;

long FtGetSize(void* unused, int count, int recordSize);
int FtInit(void* memory, const char* name, int flags, int count, int recordSize, FT_TABLE** table);
int FtExit(FT_TABLE* table);
int FtRebuildLists(FT_TABLE* table);
typedef int (*FtPredicate)(void* data);
typedef int (*FtPredicateArg)(void* data, void* arg);
int FtRebuildBy(FT_TABLE* table, FtPredicate pred);
int FtRebuildByArg(FT_TABLE* table, FtPredicateArg pred, void* arg);

/* ---- hashed table ---- */
#define FT_HASH_EXISTS 3
#define FT_HASH_FULL 2
#define FT_HASH_INSERTED 7
/* Link part of a hashed record (48 bytes), followed by its data. */
typedef struct FT_HREC {
    struct FT_HREC* nextUsed;
    struct FT_HREC* prevUsed;
    struct FT_HREC* nextInBucket;
    struct FT_HREC* prevInBucket;
    struct FT_HREC** slot;
    const void* key;
} FT_HREC;
/* Header (48 bytes), then count + 1 bucket pointers, then the records. */
typedef struct FT_HASH {
    int32_t count;
    int32_t keyLen;
    int32_t buckets;
    int32_t stride;
    FT_HREC** bucket;
    FT_HREC* freeHead;
    FT_HREC* usedHead;
    void* reserved;
} FT_HASH;
long FtHashGetSize(int count, int recordSize);
int FtHashInit(void* memory, int count, int keyLen, int recordSize, FT_HASH** table);
int FtHashInsert(FT_HASH* table, const void* key, void** data);
void* FtHashFind(FT_HASH* table, const void* key);
int FtHashRemove(FT_HASH* table, void* data);
void* FtHashFirst(FT_HASH* table);
int FtHashExit(FT_HASH* table);

#ifdef __cplusplus
}
#endif

#endif
