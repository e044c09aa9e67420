/* Keyed index: fixed-length binary keys in a crit-byte trie that lives in
 * one block of caller memory (the area). Inner nodes test one key byte and
 * keep 16 child slots chosen by its low four bits; every link is a 32-bit
 * offset from the area's start, so the area may sit anywhere, also in
 * shared memory. Keys and data are not copied: a key node stores where
 * they lie, relative to the data base given when the index is opened. */
#ifndef FI_H
#define FI_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FI_OK 0
#define FI_ENO_SPACE 2
#define FI_EEXISTS 3
#define FI_ENOT_FOUND 4
#define FI_EINCONSISTENT 5
#define FI_EINVAL 6
#define FI_ENOT_OFFERED 7
#define FI_EALREADY 8

#define FI_NAME_LEN 16
#define FI_MAX_HANDLES 256
#define FI_FLAG_ALL_INNER 2     /* one inner node per key */
#define FI_MODE_AREA_HANDLE 4   /* FiOpenIndex: handle record from the area */
#define FI_KEY_NODE_MARK 2147483647
#define FI_FIXED_PART 8272

struct FI_AREA;

typedef struct FI_HANDLE {
    int32_t indexNo;
    struct FI_AREA* area;
    char* dataBase;
    int32_t indexRecord;
    uint8_t inUse;
} FI_HANDLE;

typedef struct FI_AREA {
    char name[FI_NAME_LEN];
    uint8_t wildcard1;
    uint8_t wildcard2;
    int32_t maxIndexes;
    int32_t maxKeys;
    int32_t keyLength;
    int32_t innerNodes;
    int32_t indexCount;
    FI_HANDLE handles[FI_MAX_HANDLES];
    int32_t indexRecords;
    int32_t innerNodeBlock;
    int32_t keyNodeBlock;
    int32_t indexList;
    int32_t workStack;
    int32_t savedStack;
    int32_t freeIndexTop;
    int32_t freeInnerTop;
    int32_t freeKeyTop;
    int32_t reserved;
} FI_AREA;

typedef struct FI_INDEX {
    int32_t indexNo;
    int32_t keyLength;
    int32_t keyCount;
    int32_t root;
    int32_t prev;
    int32_t next;
    int32_t reserved[2];
} FI_INDEX;

/* Inner node: all fields; key node: the nine common fields, then
 * keyOffset and dataOffset in the place of the first two slots. */
typedef struct FI_NODE {
    int32_t position;
    int32_t childCount;
    int32_t flags;
    int32_t byte;
    int32_t parent;
    int32_t firstChild;
    int32_t nextSibling;
    int32_t prevSibling;
    int32_t nextInSlot;
    int32_t slots[16];
} FI_NODE;
#define FI_INNER_NODE_SIZE 100
#define FI_KEY_NODE_SIZE 48
#define FI_INDEX_SIZE 32
#define FI_NODE_KEYOFF(n) ((n)->slots[0])
#define FI_NODE_DATAOFF(n) ((n)->slots[1])

long FiGetSize(int maxIndexes, int maxKeys, int keyLength, int flags);
int FiInit(void* memory, const char* name, int flags, int maxIndexes, int maxKeys, int keyLength,
           unsigned char wildcard1, unsigned char wildcard2, FI_AREA** area);
int FiExit(FI_AREA* area);
int FiOpenIndex(FI_AREA* area, int indexNo, int mode, void* dataBase, int keyLength,
                FI_HANDLE** handle);
int FiOpenExisting(FI_AREA* area, int indexNo, void* dataBase, FI_HANDLE** handle);
int FiReleaseHandle(FI_HANDLE* handle);
int FiCloseIndex(FI_HANDLE* handle);
int FiInsert(FI_HANDLE* handle, const void* key, const void* data, int* position);
int FiSearch(FI_HANDLE* handle, const void* key, int* position);
int FiRemove(FI_HANDLE* handle, int position);
int FiDumpTree(FI_HANDLE* handle, FILE* out);

/* All keys matching pattern, where wildcard1 on either side matches any
 * byte. *continuation: -1 starts, 1 (set when capacity was reached)
 * resumes, 0 when the walk is done. 0 with matches or more to come,
 * else 4. */
int FiSearchPattern(FI_HANDLE* handle, const void* pattern, int capacity, int* positions,
                    int* count, int* continuation);

/* Prefix searches: a stored key may end early by holding wildcard2 from
 * some position on. A key matches when it equals the pattern, or when at
 * the first differing position it holds wildcard2 and the pattern holds
 * one of the end bytes a or b. The N form compares only the first n bytes
 * (the rest of the pattern counts as wildcard2); a full match of n bytes
 * counts when n is the key length or the key holds wildcard2 at n.
 * 0 and the first key node found, or 4. */
int FiSearchPrefix(FI_HANDLE* handle, const void* pattern, unsigned char a, unsigned char b,
                   int* position);
int FiSearchPrefixN(FI_HANDLE* handle, const void* pattern, int n, unsigned char a,
                    unsigned char b, int* position);

/* Statistics of one index and of its area (FiCheckIndex). */
typedef struct FI_STAT {
    char name[FI_NAME_LEN];
    int32_t maxKeys;
    int32_t innerNodes;
    int32_t maxIndexes;
    int32_t keysInArea;      /* sum of the key counts of all indexes */
    int32_t innerInUse;      /* inner nodes taken in the area */
    int32_t indexCount;
    int32_t freeKeyNodes;
    int32_t freeInnerNodes;
    int32_t freeIndexRecords;
    int32_t indexInnerNodes; /* inner nodes of this index */
    int32_t indexKeyNodes;   /* key nodes of this index */
    int32_t maxDepth;
    double meanKeyDepth;
    double meanChildren[16]; /* mean child count of inner nodes per depth */
} FI_STAT;
int FiCheckIndex(FI_HANDLE* handle, FI_STAT* stat);

/* Linear index: keys in a doubly linked list walked from its head, in its
 * own area (header, list-node block, key-node block). A byte matches when
 * equal or when either side is the wildcard byte. */
typedef struct FI_LIN_AREA {
    int32_t keyCount;
    int32_t keyLength;
    uint8_t wildcard;
    uint8_t byte2;        /* stored only */
    int32_t listHead;
    int32_t freeListTop;
    int32_t freeKeyTop;
    char* dataBase;
} FI_LIN_AREA;
typedef struct FI_LIN_NODE {
    int32_t keyNode;
    int32_t prev;
    int32_t next;
} FI_LIN_NODE;
#define FI_LIN_HEADER 160
long FiLinGetSize(int maxKeys);
int FiLinInit(void* memory, int maxKeys, int keyLength, unsigned char wildcard, unsigned char byte2,
              void* dataBase, FI_LIN_AREA** area);
int FiLinInsert(FI_LIN_AREA* area, const void* key, const void* data, int* position);
int FiLinRemove(FI_LIN_AREA* area, int position);
int FiLinSearch(FI_LIN_AREA* area, const void* key, int* position);
int FiLinClose(FI_LIN_AREA* area);
/* Pattern searches are not offered by the linear kind: 7, position -1. */
int FiLinSearchPattern(FI_LIN_AREA* area, const void* pattern, int* position);
int FiDumpList(FI_LIN_AREA* area, FILE* out);

/* The node at an offset of the area (key node: FI_NODE_KEYOFF/DATAOFF). */
FI_NODE* FiNodeAt(FI_AREA* area, int position);
/* Key and data addresses of a key node found by FiSearch/FiInsert. */
void* FiKeyOf(FI_HANDLE* handle, int position);
void* FiDataOf(FI_HANDLE* handle, int position);
/* Number of keys in the handle's index. */
int FiKeyCount(FI_HANDLE* handle);

#ifdef __cplusplus
}
#endif

#endif
