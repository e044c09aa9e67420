/* Fixed-record table: set-up of the offset-linked record lists in caller
 * memory, their rebuilds, and the pointer-linked hashed table. */
#include "ft.h"

#include <limits.h>
#include <string.h>

namespace {

/* Sizes are computed in 64 bits: a record size near INT_MAX rounded up and
 * given its link bytes no longer fits an int. */
int64_t roundUp8(int v) { return ((int64_t)v + 7) & ~(int64_t)7; }

// Offset 0 is the header itself, never a record, so the lists can use 0 as their end mark.
FT_LINK* linkAt(FT_TABLE* t, int32_t off) { return (FT_LINK*)((char*)t + off); }

// Names are blank-padded to 16 bytes without a terminator, so they compare with memcmp; longer
// ones are cut, and null gives all blanks.
void padName(char* dst, const char* name) {
    memset(dst, ' ', FT_NAME_LEN);
    if (name != nullptr) {
        size_t n = strnlen(name, FT_NAME_LEN);
        memcpy(dst, name, n);
    }
}

// Walks all records in address order and relinks them by verdict: above 0 used, 0 free, below 0 in
// neither list. Only records already visited are written to, so a verdict that reads the link
// words still sees their old values.
template <typename Pred>
void rebuild(FT_TABLE* t, Pred inUse) {
    t->usedHead = 0;
    t->freeHead = 0;
    int32_t freeTail = 0;
    for (int32_t i = 0; i < t->count; ++i) {
        int32_t off = FT_HEADER_LEN + i * t->stride;
        FT_LINK* l = linkAt(t, off);
        int verdict = inUse(l, (char*)t + off + 8);
        if (verdict < 0) continue;  /* left out of both lists */
        if (verdict > 0) {
            l->prev = 0;
            // Pushing at the head reverses the order: used records at 40, 64 and 88 are chained
            // 88, 64, 40. Free records are appended at the tail and stay ascending.
            l->next = t->usedHead;
            if (t->usedHead != 0) linkAt(t, t->usedHead)->prev = off;
            t->usedHead = off;
        } else {
            l->next = 0;
            if (freeTail == 0)
                t->freeHead = off;
            else
                linkAt(t, freeTail)->next = off;
            freeTail = off;
        }
    }
}

}  // namespace

extern "C" {

// Each record takes its size rounded up to 8 plus 8 link bytes: 3 records of 10 bytes need 3 * 24
// + 40 = 112.
long FtGetSize(void* unused, int count, int recordSize) {
    (void)unused;
    return (long)((roundUp8(recordSize) + 8) * (int64_t)count + FT_HEADER_LEN);
}

int FtInit(void* memory, const char* name, int flags, int count, int recordSize, FT_TABLE** table) {
    FT_TABLE* t = (FT_TABLE*)memory;
    if (count <= 0) return FT_EINVALID_COUNT;
    // Set before the name test, so the caller also gets the address with FT_EEXISTS and can go on
    // using the table found there.
    if (table != nullptr) *table = t;
    char padded[FT_NAME_LEN];
    padName(padded, name);
    // The block's present contents decide here, so its first 16 bytes must be readable before
    // set-up. A match leaves the existing table untouched.
    if (memcmp(padded, t->name, FT_NAME_LEN) == 0) return FT_EEXISTS;
    if (flags == FT_FLAG_OPEN_ONLY) return FT_ENOT_PRESENT;
    if (recordSize < 0) return FT_EINVALID_COUNT;
    /* A stride that the header's int cannot hold: refused before anything
     * is written. */
    int64_t stride = roundUp8(recordSize) + 8;
    if (stride > INT_MAX) return FT_ETOO_LARGE;
    memcpy(t->name, padded, FT_NAME_LEN);
    t->count = count;
    t->stride = (int32_t)stride;
    t->usedHead = 0;
    t->freeHead = FT_HEADER_LEN;
    t->reserved = 0;
    t->firstData = FT_HEADER_LEN + 8;
    if (stride * count + FT_HEADER_LEN > INT_MAX) return FT_ETOO_LARGE;
    // The total size was checked against INT_MAX above, so no offset computed here can overflow.
    for (int32_t i = 0; i < count; ++i) {
        int32_t off = FT_HEADER_LEN + i * t->stride;
        FT_LINK* l = linkAt(t, off);
        // A prev of -1 marks a record as free; a used one holds 0 or an offset. FtRebuildLists
        // relies on this.
        l->prev = -1;
        l->next = i + 1 < count ? off + t->stride : 0;
    }
    return FT_OK;
}

// Blanks only the name, so FtInit no longer finds the table under its former non-blank name; the
// records stay as they are.
int FtExit(FT_TABLE* table) {
    memset(table->name, ' ', FT_NAME_LEN);
    return 0;
}

// Recovers both lists from the link words alone: prev other than -1 means used, -1 in both words
// means left out, the rest is free.
int FtRebuildLists(FT_TABLE* table) {
    rebuild(table, [](FT_LINK* l, void*) { return l->prev != -1 ? 1 : (l->next == -1 ? -1 : 0); });
    return 0;
}

// The predicate gets the address behind the link words. Any non-zero answer, negative too, counts
// as used, so no record is left out.
int FtRebuildBy(FT_TABLE* table, FtPredicate pred) {
    rebuild(table, [pred](FT_LINK*, void* data) { return pred(data) != 0 ? 1 : 0; });
    return 0;
}

int FtRebuildByArg(FT_TABLE* table, FtPredicateArg pred, void* arg) {
    rebuild(table, [pred, arg](FT_LINK*, void* data) { return pred(data, arg) != 0 ? 1 : 0; });
    return 0;
}

long FtHashGetSize(int count, int recordSize) {
    int64_t stride = roundUp8(recordSize) + (int64_t)sizeof(FT_HREC);
    return (long)(((int64_t)count + 1) * (int64_t)sizeof(void*) + stride * count + (int64_t)sizeof(FT_HASH));
}

int FtHashInit(void* memory, int count, int keyLen, int recordSize, FT_HASH** table) {
    if (((uintptr_t)memory & 7u) != 0 || count < 2 || keyLen < 0 || recordSize < 0) return FT_EINVALID_COUNT;
    /* The bucket count (count + 1) and the stride must fit the header's
     * ints; nothing is written when they do not. */
    int64_t stride = roundUp8(recordSize) + (int64_t)sizeof(FT_HREC);
    if (count == INT_MAX || stride > INT_MAX) return FT_ETOO_LARGE;
    FT_HASH* h = (FT_HASH*)memory;
    h->count = count;
    h->keyLen = keyLen;
    h->buckets = count + 1;
    h->stride = (int32_t)stride;
    // Buckets and links are absolute addresses, so unlike the offset-linked table this block must
    // not be moved once set up.
    h->bucket = (FT_HREC**)(h + 1);
    for (int i = 0; i < h->buckets; ++i) h->bucket[i] = nullptr;
    char* recs = (char*)(h->bucket + h->buckets);
    h->usedHead = nullptr;
    h->freeHead = nullptr;
    h->reserved = nullptr;
    // Running backwards leaves the lowest record at the head of the free list, so a new table
    // hands out records in ascending order.
    for (int i = count - 1; i >= 0; --i) {
        FT_HREC* r = (FT_HREC*)(recs + (size_t)i * (size_t)h->stride);
        memset(r, 0, sizeof *r);
        r->nextUsed = h->freeHead;
        h->freeHead = r;
    }
    if (table != nullptr) *table = h;
    return 0;
}

// Unsigned arithmetic lets the shift wrap harmlessly. Key bytes 1, 2 give 1, then 1 ^ 32 ^ 2 = 35,
// which with 5 buckets is bucket 0.
static uint32_t hashKey(const FT_HASH* h, const void* key) {
    uint32_t v = 0;
    const unsigned char* k = (const unsigned char*)key;
    for (int i = 0; i < h->keyLen; ++i) v = v ^ (v << 5) ^ k[i];
    return v % (uint32_t)h->buckets;
}

void* FtHashFind(FT_HASH* table, const void* key) {
    for (FT_HREC* r = table->bucket[hashKey(table, key)]; r != nullptr; r = r->nextInBucket)
        if (memcmp(r->key, key, (size_t)table->keyLen) == 0) return r + 1;
    return nullptr;
}

// The duplicate test comes before the free list is looked at, so a known key yields FT_HASH_EXISTS
// even in a full table. *data is set only on insertion.
int FtHashInsert(FT_HASH* table, const void* key, void** data) {
    uint32_t b = hashKey(table, key);
    for (FT_HREC* r = table->bucket[b]; r != nullptr; r = r->nextInBucket)
        if (memcmp(r->key, key, (size_t)table->keyLen) == 0) return FT_HASH_EXISTS;
    FT_HREC* r = table->freeHead;
    if (r == nullptr) return FT_HASH_FULL;
    table->freeHead = r->nextUsed;
    // Only the pointer is kept: the key bytes must stay in place and unchanged while the record is
    // in the table.
    r->key = key;
    // Remembering the bucket lets FtHashRemove unlink the first record of a chain without hashing
    // the key again.
    r->slot = &table->bucket[b];
    r->prevInBucket = nullptr;
    r->nextInBucket = table->bucket[b];
    if (r->nextInBucket != nullptr) r->nextInBucket->prevInBucket = r;
    table->bucket[b] = r;
    r->prevUsed = nullptr;
    r->nextUsed = table->usedHead;
    if (r->nextUsed != nullptr) r->nextUsed->prevUsed = r;
    table->usedHead = r;
    if (data != nullptr) *data = r + 1;
    return FT_HASH_INSERTED;
}

// Takes the data address handed out by FtHashInsert, FtHashFind or FtHashFirst; the link part lies
// directly before it.
int FtHashRemove(FT_HASH* table, void* data) {
    if (table == nullptr || data == nullptr) return FT_ENOT_PRESENT;
    FT_HREC* r = (FT_HREC*)data - 1;
    /* A record on the free list has no bucket slot: removing it twice would
     * unlink through a cleared pointer. */
    if (r->slot == nullptr) return FT_ENOT_PRESENT;
    if (r->prevInBucket != nullptr)
        r->prevInBucket->nextInBucket = r->nextInBucket;
    else
        *r->slot = r->nextInBucket;
    if (r->nextInBucket != nullptr) r->nextInBucket->prevInBucket = r->prevInBucket;
    if (r->prevUsed != nullptr)
        r->prevUsed->nextUsed = r->nextUsed;
    else
        table->usedHead = r->nextUsed;
    if (r->nextUsed != nullptr) r->nextUsed->prevUsed = r->prevUsed;
    // Clearing the links also nulls slot, which marks the record as free. It goes to the head of
    // the free list, so the next insertion reuses it first.
    memset(r, 0, sizeof *r);
    r->nextUsed = table->freeHead;
    table->freeHead = r;
    return 0;
}

// Gives the most recently inserted record still present, since insertion pushes at the head, or
// null for an empty table.
void* FtHashFirst(FT_HASH* table) { return table->usedHead != nullptr ? table->usedHead + 1 : nullptr; }

int FtHashExit(FT_HASH* table) {
    (void)table;
    return 0;
}

}  // extern "C"
