/* Keyed index: area set-up, index records and handles, and the crit-byte
 * trie operations (insert, search, remove, close, dump). Nothing here
 * allocates; every record comes from a free stack inside the area. */
#include "fi.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>

// Indexes fixed-length keys that stay in the caller's memory: nodes store 32-bit offsets from a
// data base, so key bytes must not change while indexed. FiInit divides an area into index
// records, inner nodes, key nodes and a work stack; FiOpenIndex or FiOpenExisting then yields the
// handle through which keys are inserted, searched and removed. An inner node tests one byte
// position and has a child for each value found there; a key node is a leaf, and its offset is the
// position callers receive. The FiLin functions keep a plain list instead. No lock guards an area.
static_assert(sizeof(FI_HANDLE) == 32, "handle record layout");
// FiInit starts the first block at FI_FIXED_PART and spaces records by the size constants, while
// the code reads them through these structs. A struct that grew without its constant would overlap
// its neighbour.
static_assert(sizeof(FI_AREA) == FI_FIXED_PART, "area fixed part layout");
static_assert(sizeof(FI_INDEX) == FI_INDEX_SIZE, "index record layout");
static_assert(sizeof(FI_NODE) == FI_INNER_NODE_SIZE, "inner node layout");
static_assert(sizeof(FI_LIN_AREA) == 32, "linear index header layout");
static_assert(sizeof(FI_LIN_NODE) == 12, "list node layout");

namespace {

// Process-wide handles, used by FiOpenExisting and by FiOpenIndex unless the mode asks for one
// kept in the area. FiInit frees the area's own handles but not these, so one taken here stays in
// use until FiReleaseHandle or FiCloseIndex gives it back.
FI_HANDLE g_handles[FI_MAX_HANDLES];

// Keeps each block and its first record on an 8-byte boundary: 12 gives 16, and 16 stays 16.
long roundUp8(long v) { return (v + 7) & ~7L; }

/* Size of a block of n records of s bytes (free stack, then records). */
long blockSize(long n, long s) { return roundUp8(roundUp8(4 * n + 4) + s * n); }

// With at least two children per inner node, a trie has fewer inner nodes than keys, so maxKeys of
// them cannot run out before the key nodes do. From 1000 keys on, without FI_FLAG_ALL_INNER, 60
// percent are provided (1000 keys give 600), and FiInsert can then answer FI_ENO_SPACE while key
// nodes are still free.
int innerNodeCount(int maxKeys, int flags) {
    if ((flags & FI_FLAG_ALL_INNER) != 0 || maxKeys < 1000) return maxKeys;
    return (int)((double)maxKeys * 0.6);
}

// Links are offsets from the start of the area, so they hold at whatever address the memory lies.
// Offset 0 is the header and never a record, which lets 0 stand for "no link" throughout.
template <typename T, typename A>
T* at(A* a, int32_t off) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(a) + off);
}

template <typename A>
int32_t& stackWord(A* a, int32_t off) {
    return *at<int32_t>(a, off);
}

/* Builds a block at off: bottom marker, n record offsets, records. Returns
 * the offset behind the block and sets the stack top. */
template <typename A>
int32_t buildBlock(A* a, int32_t off, int n, int s, int32_t* top) {
    // The zero word is the floor of the stack, which take recognises as empty. With n = 3 the
    // words after it hold the third, second and first record and the top ends at off + 16, so the
    // first record is popped first.
    stackWord(a, off) = 0;
    int32_t recs = off + (int32_t)roundUp8(4L * n + 4);
    /* Lowest record last, so that records are handed out in address order. */
    for (int i = 0; i < n; ++i) stackWord(a, off + 4 + 4 * i) = recs + (n - 1 - i) * s;
    memset(at<char>(a, recs), 0, (size_t)s * (size_t)n);
    *top = off + 4 + 4 * n;
    return off + (int32_t)blockSize(n, s);
}

// Pops a record offset, or puts the top back and returns 0 on meeting the floor. The popped word
// is not erased, so a take undone at once by giveBack restores the stack byte for byte; FiInsert
// relies on this when it refuses a key.
template <typename A>
int32_t take(A* a, int32_t* top) {
    *top -= 4;
    int32_t off = stackWord(a, *top);
    if (off == 0) {
        *top += 4;
        return 0;
    }
    return off;
}

// A record must be given back once per take: a second push would later hand it to two owners, and
// on a full stack would write into what lies behind the stack.
template <typename A>
void giveBack(A* a, int32_t* top, int32_t off) {
    stackWord(a, *top) = off;
    *top += 4;
}

/* Blank-padded name: the bytes up to the first zero byte (at most 16);
 * nothing is read behind a zero byte, so a short text may be given. */
void padName(char* dst, const char* name) {
    size_t i = 0;
    for (; i < FI_NAME_LEN && name[i] != '\0'; ++i) dst[i] = name[i];
    // No terminator is written, so names are compared and copied by length.
    for (; i < FI_NAME_LEN; ++i) dst[i] = ' ';
}

FI_NODE* node(FI_AREA* a, int32_t off) { return at<FI_NODE>(a, off); }
bool isKey(const FI_NODE* n) { return n->position == FI_KEY_NODE_MARK; }
FI_INDEX* indexOf(FI_HANDLE* h) { return at<FI_INDEX>(h->area, h->indexRecord); }

// The key is reached through the handle's own base, so handles on one index need bases from which
// the same offsets lead to the same keys.
const unsigned char* keyBytes(FI_HANDLE* h, const FI_NODE* n) {
    return reinterpret_cast<const unsigned char*>(h->dataBase + FI_NODE_KEYOFF(n));
}

// The slots are buckets on the low four bits of the byte: 0x41 and 0x51 both hang in slot 1 and
// are told apart by the stored byte. Returns 0 when no child has the byte.
int32_t findChild(FI_AREA* a, const FI_NODE* parent, int byte) {
    for (int32_t c = parent->slots[byte & 15]; c != 0; c = node(a, c)->nextInSlot)
        if (node(a, c)->byte == byte) return c;
    return 0;
}

// Links the child at the head of its slot chain and of the children list, overwriting its byte,
// parent and links, so it must already be out of any other place. The caller adjusts childCount
// and makes sure that no child has this byte yet.
void pushChild(FI_AREA* a, int32_t parentOff, int32_t childOff, int byte) {
    FI_NODE* p = node(a, parentOff);
    FI_NODE* c = node(a, childOff);
    c->parent = parentOff;
    c->byte = byte;
    c->nextInSlot = p->slots[byte & 15];
    p->slots[byte & 15] = childOff;
    c->prevSibling = 0;
    c->nextSibling = p->firstChild;
    if (p->firstChild != 0) node(a, p->firstChild)->prevSibling = childOff;
    p->firstChild = childOff;
}

// Touches the children list only; the slot chain, the parent link and childCount stay as they
// were. FiRemove therefore calls unlinkSlot as well.
void unlinkSibling(FI_AREA* a, int32_t parentOff, int32_t childOff) {
    FI_NODE* p = node(a, parentOff);
    FI_NODE* c = node(a, childOff);
    if (c->prevSibling != 0)
        node(a, c->prevSibling)->nextSibling = c->nextSibling;
    else
        p->firstChild = c->nextSibling;
    if (c->nextSibling != 0) node(a, c->nextSibling)->prevSibling = c->prevSibling;
    c->nextSibling = c->prevSibling = 0;
}

/* Unlinks child from the parent's slot chain; false when not there. */
bool unlinkSlot(FI_AREA* a, int32_t parentOff, int32_t childOff) {
    FI_NODE* p = node(a, parentOff);
    int byte = node(a, childOff)->byte;
    // link points at whichever word leads to the child, the slot itself or a nextInSlot, so the
    // head of the chain needs no case of its own.
    int32_t* link = &p->slots[byte & 15];
    while (*link != 0 && *link != childOff) link = &node(a, *link)->nextInSlot;
    if (*link == 0) return false;
    *link = node(a, childOff)->nextInSlot;
    node(a, childOff)->nextInSlot = 0;
    return true;
}

/* Puts newOff in oldOff's place under parentOff: same byte, same place in
 * the slot chain; the new node goes to the head of the children list. */
void replaceChild(FI_AREA* a, int32_t parentOff, int32_t oldOff, int32_t newOff) {
    FI_NODE* p = node(a, parentOff);
    FI_NODE* o = node(a, oldOff);
    FI_NODE* n = node(a, newOff);
    n->byte = o->byte;
    n->parent = parentOff;
    // The search stops only at oldOff, which must be a child of parentOff and still have the byte
    // it was linked under.
    int32_t* link = &p->slots[o->byte & 15];
    while (*link != oldOff) link = &node(a, *link)->nextInSlot;
    *link = newOff;
    n->nextInSlot = o->nextInSlot;
    o->nextInSlot = 0;
    unlinkSibling(a, parentOff, oldOff);
    n->prevSibling = 0;
    n->nextSibling = p->firstChild;
    if (p->firstChild != 0) node(a, p->firstChild)->prevSibling = newOff;
    p->firstChild = newOff;
}

// size must be that of the record's own block; a larger one would clear the start of the next
// record.
void clearNode(FI_NODE* n, int size) { memset(n, 0, (size_t)size); }

/* The in-use byte is taken with an atomic exchange: the process-wide
 * records are shared by every index of the process (each select set holds
 * one), and sets may be set up and torn down in different threads. */
FI_HANDLE* takeHandle(FI_HANDLE* records) {
    // The plain load passes over used records without writing to them. The exchange decides: two
    // threads may both have read 0, but just one gets 0 back.
    for (int i = 0; i < FI_MAX_HANDLES; ++i)
        if (__atomic_load_n(&records[i].inUse, __ATOMIC_RELAXED) == 0 &&
            __atomic_exchange_n(&records[i].inUse, (uint8_t)1, __ATOMIC_ACQ_REL) == 0)
            return &records[i];
    return nullptr;
}

// The release store pairs with the acquire in takeHandle, so the next owner sees the writes of the
// previous one as done. The other fields keep their old values.
void releaseHandle(FI_HANDLE* h) { __atomic_store_n(&h->inUse, (uint8_t)0, __ATOMIC_RELEASE); }

bool handleInUse(FI_HANDLE* h) { return __atomic_load_n(&h->inUse, __ATOMIC_ACQUIRE) != 0; }

// Walks the list of open indexes. liveIndex repeats this for each operation on a handle, so the
// cost grows with the number of open indexes.
int32_t findIndex(FI_AREA* a, int indexNo) {
    for (int32_t r = a->indexList; r != 0; r = at<FI_INDEX>(a, r)->next)
        if (at<FI_INDEX>(a, r)->indexNo == indexNo) return r;
    return 0;
}

/* The index record a handle works on, or null when the handle's index was
 * closed since (through another handle): its record is then back on the free
 * stack or serves another index, and the handle must touch neither. */
FI_INDEX* liveIndex(FI_HANDLE* h) {
    if (h->area == nullptr || h->indexRecord == 0) return nullptr;
    int32_t rec = findIndex(h->area, h->indexNo);
    return rec != 0 && rec == h->indexRecord ? at<FI_INDEX>(h->area, rec) : nullptr;
}

/* Keys and data are stored as 32-bit offsets from the data base: true when
 * p lies within reach of one. */
bool fitsOffset(const void* p, const char* base) {
    // Unsigned wrapping lets one comparison cover both directions: a distance of -1 becomes
    // 0x7FFFFFFF and passes, 0x7FFFFFFF becomes 0xFFFFFFFF and still passes, 0x80000000 becomes
    // 0x100000000 and fails. The limits are those of int32_t.
    uint64_t d = (uint64_t)(uintptr_t)p - (uint64_t)(uintptr_t)base;
    return d + 0x80000000ULL <= 0xFFFFFFFFULL;
}

/* An index of keys only passes no data: its keys carry the data offset 0. */
bool dataFits(const void* data, const char* base) { return data == nullptr || fitsOffset(data, base); }

// Null and a pointer equal to the base both give 0, so FiDataOf returns the base for a key stored
// without data.
int32_t dataOffset(const void* data, const char* base) {
    return data == nullptr ? 0 : (int32_t)(static_cast<const char*>(data) - base);
}

// Recurses once per level. Tested positions rise on the way down, so the depth cannot exceed the
// key length. Children appear in list order, the most recently linked first.
void dumpNode(FI_HANDLE* h, int32_t off, int depth, bool root, FILE* out) {
    FI_AREA* a = h->area;
    FI_NODE* n = node(a, off);
    for (int i = 0; i < depth; ++i) fputs("    ", out);
    if (root)
        fprintf(out, " %c> ", '-');
    else
        fprintf(out, " %c> ", isprint(n->byte) ? n->byte : '.');
    if (!isKey(n)) {
        fprintf(out, "[%d]\n", n->position);
        for (int32_t c = n->firstChild; c != 0; c = node(a, c)->nextSibling)
            dumpNode(h, c, depth + 1, false, out);
        return;
    }
    const unsigned char* k = keyBytes(h, n);
    for (int i = 0; i < indexOf(h)->keyLength; ++i) fputc(isprint(k[i]) ? k[i] : '.', out);
    fputc('\n', out);
}

// The floor word is not counted: a block at 100 with three free records has its top at 116, giving
// (116 - 100 - 4) / 4 = 3, and an empty stack has its top at 104, giving 0.
int freeCount(int32_t blockStart, int32_t top) { return (top - blockStart - 4) / 4; }

// Running state of one FiCheckIndex call. The arrays cover levels 0 to 15; deeper nodes are still
// checked and counted in maxDepth, but not in the mean number of children.
struct Walk {
    FI_HANDLE* h;
    FI_STAT* st;
    long keyDepthSum = 0;
    long children[16] = {};
    long innerAt[16] = {};
    bool broken = false;
};

/* Counts the subtree under off and checks its links: every child lies in
 * the slot of its byte, points back to its parent, and the children list
 * and childCount agree; keys agree with the tested bytes. */
void walkCheck(Walk& w, int32_t off, int32_t parent, int depth, int lastPos) {
    FI_AREA* a = w.h->area;
    FI_NODE* n = node(a, off);
    if (n->parent != parent) w.broken = true;
    if (depth > w.st->maxDepth) w.st->maxDepth = depth;
    if (isKey(n)) {
        w.st->indexKeyNodes += 1;
        w.keyDepthSum += depth;
        if (parent != 0) {
            FI_NODE* p = node(a, parent);
            // A key must have, at the position its parent tests, the byte it hangs under. Key
            // bytes changed after the insert can show up here.
            if (keyBytes(w.h, n)[p->position] != n->byte) w.broken = true;
        }
        return;
    }
    w.st->indexInnerNodes += 1;
    // Positions must rise from level to level and lie inside the key; the root is entered with
    // lastPos -1, so position 0 is valid there.
    if (n->position <= lastPos || n->position >= indexOf(w.h)->keyLength) w.broken = true;
    if (depth < 16) {
        w.innerAt[depth] += 1;
        w.children[depth] += n->childCount;
    }
    int count = 0;
    // A byte has 256 values, so a longer list is damaged or runs in a circle; the bound ends the
    // loop at 257.
    for (int32_t c = n->firstChild; c != 0 && count <= 256; c = node(a, c)->nextSibling) {
        ++count;
        // findChild returns the first child with a given byte, so this catches a second child
        // under the same byte as well as one missing from its slot.
        if (findChild(a, n, node(a, c)->byte) != c) w.broken = true;
        walkCheck(w, c, off, depth + 1, n->position);
    }
    if (count != n->childCount || count < 2) w.broken = true;
}

}  // namespace

extern "C" {

long FiGetSize(int maxIndexes, int maxKeys, int keyLength, int flags) {
    (void)keyLength;
    if (maxIndexes < 0 || maxKeys < 0) return 0;
    // keyLength plays no part because keys stay outside the area. The last term is for the work
    // stack: innerNodes is at most maxKeys, so its maxKeys + innerNodes entries of 4 bytes need at
    // most 8 bytes a key, within the 16 counted.
    return 8400 + blockSize(innerNodeCount(maxKeys, flags), FI_INNER_NODE_SIZE) +
           blockSize(maxIndexes, FI_INDEX_SIZE) + blockSize(maxKeys, FI_KEY_NODE_SIZE) +
           16L * maxKeys;
}

// Builds an empty area in the caller's memory, which must be 8-aligned and hold the bytes
// FiGetSize gives for the same arguments. Memory that already carries the name is only attached
// to: the answer is FI_EALREADY with *area set, and the existing sizes, wildcards and indexes stay
// in force whatever was passed.
int FiInit(void* memory, const char* name, int flags, int maxIndexes, int maxKeys, int keyLength,
           unsigned char wildcard1, unsigned char wildcard2, FI_AREA** area) {
    if (memory == nullptr || ((uintptr_t)memory & 7) != 0 || maxKeys < 2 || maxIndexes < 0 ||
        keyLength < 1 || name == nullptr || (flags != 0 && (flags & FI_FLAG_ALL_INNER) == 0))
        return FI_EINVAL;
    /* Every link inside the area is a 32-bit offset: an area whose records
     * would lie beyond INT_MAX cannot be built (nothing is written). */
    if (FiGetSize(maxIndexes, maxKeys, keyLength, flags) > INT_MAX) return FI_EINVAL;
    FI_AREA* a = static_cast<FI_AREA*>(memory);
    if (area != nullptr) *area = a;
    char padded[FI_NAME_LEN];
    padName(padded, name);
    // A padded name contains no zero byte, so it cannot equal the zeroed name left by FiExit.
    if (memcmp(padded, a->name, FI_NAME_LEN) == 0) return FI_EALREADY;
    memcpy(a->name, padded, FI_NAME_LEN);
    a->wildcard1 = wildcard1;
    a->wildcard2 = wildcard2;
    a->maxIndexes = maxIndexes;
    a->maxKeys = maxKeys;
    a->keyLength = keyLength;
    a->innerNodes = innerNodeCount(maxKeys, flags);
    a->indexCount = 0;
    a->indexList = 0;
    a->savedStack = 0;
    a->reserved = 0;
    for (FI_HANDLE& h : a->handles) releaseHandle(&h);
    int32_t off = FI_FIXED_PART;
    a->indexRecords = off;
    off = buildBlock(a, off, maxIndexes, FI_INDEX_SIZE, &a->freeIndexTop);
    a->innerNodeBlock = off;
    off = buildBlock(a, off, a->innerNodes, FI_INNER_NODE_SIZE, &a->freeInnerTop);
    a->keyNodeBlock = off;
    off = buildBlock(a, off, maxKeys, FI_KEY_NODE_SIZE, &a->freeKeyTop);
    // Searches keep pending node offsets here, which spares them both allocation and recursion.
    a->workStack = off;
    return FI_OK;
}

// Wipes only the name, which makes the next FiInit rebuild the area instead of attaching to it.
// Indexes and handles are not closed.
int FiExit(FI_AREA* area) {
    if (area == nullptr) return FI_EINVAL;
    memset(area->name, 0, FI_NAME_LEN);
    return FI_OK;
}

// Opens or creates an index. FI_EALREADY is a success of its own kind: *handle is set and has to
// be given back like any other, but the index keeps the key length it was created with and
// keyLength is ignored.
int FiOpenIndex(FI_AREA* area, int indexNo, int mode, void* dataBase, int keyLength,
                FI_HANDLE** handle) {
    if (area == nullptr || handle == nullptr || keyLength < 1) return FI_EINVAL;
    FI_HANDLE* h = takeHandle(mode == FI_MODE_AREA_HANDLE ? area->handles : g_handles);
    if (h == nullptr) return FI_ENO_SPACE;
    h->indexNo = indexNo;
    h->area = area;
    h->dataBase = static_cast<char*>(dataBase);
    int32_t rec = findIndex(area, indexNo);
    if (rec != 0) {
        h->indexRecord = rec;
        *handle = h;
        return FI_EALREADY;
    }
    rec = take(area, &area->freeIndexTop);
    if (rec == 0) {
        // The handle was taken before the record, so without this each failure would cost the
        // table one place.
        releaseHandle(h);
        return FI_ENO_SPACE;
    }
    FI_INDEX* x = at<FI_INDEX>(area, rec);
    memset(x, 0, sizeof *x);
    x->indexNo = indexNo;
    x->keyLength = keyLength;
    x->next = area->indexList;
    if (area->indexList != 0) at<FI_INDEX>(area, area->indexList)->prev = rec;
    area->indexList = rec;
    area->indexCount += 1;
    h->indexRecord = rec;
    *handle = h;
    return FI_OK;
}

// Looks for the index before taking a handle, so FI_ENOT_FOUND uses none up.
int FiOpenExisting(FI_AREA* area, int indexNo, void* dataBase, FI_HANDLE** handle) {
    if (area == nullptr || handle == nullptr) return FI_EINVAL;
    int32_t rec = findIndex(area, indexNo);
    if (rec == 0) return FI_ENOT_FOUND;
    FI_HANDLE* h = takeHandle(g_handles);
    if (h == nullptr) return FI_ENO_SPACE;
    h->indexNo = indexNo;
    h->area = area;
    h->dataBase = static_cast<char*>(dataBase);
    h->indexRecord = rec;
    *handle = h;
    return FI_OK;
}

// Gives back the handle only; the index and its keys stay and can be reached again through
// FiOpenExisting or FiOpenIndex.
int FiReleaseHandle(FI_HANDLE* handle) {
    if (handle == nullptr || !handleInUse(handle)) return FI_EINVAL;
    releaseHandle(handle);
    return FI_OK;
}

// Closes the index, not just the handle: its nodes and record go back to the free stacks, and
// other handles on it fail in liveIndex while the number stays closed. When the index is already
// closed the answer is FI_ENOT_FOUND and this handle stays in use, so FiReleaseHandle is still
// needed.
int FiCloseIndex(FI_HANDLE* handle) {
    if (handle == nullptr || !handleInUse(handle)) return FI_EINVAL;
    FI_AREA* a = handle->area;
    if (a->indexCount == 0) return FI_ENOT_FOUND;
    FI_INDEX* x = liveIndex(handle);
    if (x == nullptr) return FI_ENOT_FOUND;
    int32_t rec = handle->indexRecord;
    /* Depth first: descend through first children, give back leaves. */
    int32_t cur = x->root;
    // Needs no stack: once a child is unlinked, the parent's firstChild is the next to visit, and
    // a parent left without children is given back itself. A root with leaves A and B goes A,
    // root, B, root and ends because the root's parent is 0. Slot chains are not repaired, as the
    // whole tree goes.
    while (cur != 0) {
        FI_NODE* n = node(a, cur);
        if (!isKey(n) && n->firstChild != 0) {
            cur = n->firstChild;
            continue;
        }
        // Read now, because clearNode wipes the link before it is followed.
        int32_t parent = n->parent;
        if (parent != 0) unlinkSibling(a, parent, cur);
        if (isKey(n)) {
            clearNode(n, FI_KEY_NODE_SIZE);
            giveBack(a, &a->freeKeyTop, cur);
        } else {
            clearNode(n, FI_INNER_NODE_SIZE);
            giveBack(a, &a->freeInnerTop, cur);
        }
        cur = parent;
    }
    x->root = 0;
    x->keyCount = 0;
    if (x->prev != 0)
        at<FI_INDEX>(a, x->prev)->next = x->next;
    else
        a->indexList = x->next;
    if (x->next != 0) at<FI_INDEX>(a, x->next)->prev = x->prev;
    memset(x, 0, sizeof *x);
    giveBack(a, &a->freeIndexTop, rec);
    a->indexCount -= 1;
    releaseHandle(handle);
    return FI_OK;
}

// Walks to a stored key, compares it in full and branches at the first difference. With abcd
// stored, abxd differs at 2 and creates an inner node for position 2 with children c and x. abyd
// then joins that node as a third child. aacd differs at 1, so a new root for position 1 goes
// above it, with children b and a. On FI_EEXISTS position receives the node of the key already
// stored.
int FiInsert(FI_HANDLE* handle, const void* key, const void* data, int* position) {
    if (handle == nullptr || !handleInUse(handle) || key == nullptr) return FI_EINVAL;
    FI_AREA* a = handle->area;
    FI_INDEX* x = liveIndex(handle);
    if (x == nullptr || !fitsOffset(key, handle->dataBase) || !dataFits(data, handle->dataBase))
        return FI_EINVAL;
    const unsigned char* k = static_cast<const unsigned char*>(key);
    // Taken before the walk, so with no key node left even a key already stored is answered with
    // FI_ENO_SPACE.
    int32_t kn = take(a, &a->freeKeyTop);
    if (kn == 0) return FI_ENO_SPACE;
    /* The new node is written only once the insert cannot fail any more:
     * a refused insert leaves every byte of the area as it was. */
    auto fill = [&]() {
        FI_NODE* n = node(a, kn);
        clearNode(n, FI_KEY_NODE_SIZE);
        n->position = FI_KEY_NODE_MARK;
        FI_NODE_KEYOFF(n) = (int32_t)(static_cast<const char*>(key) - handle->dataBase);
        FI_NODE_DATAOFF(n) = dataOffset(data, handle->dataBase);
    };
    if (x->root == 0) {
        fill();
        x->root = kn;
        x->keyCount += 1;
        if (position != nullptr) *position = kn;
        return FI_OK;
    }
    int32_t cur = x->root;
    while (!isKey(node(a, cur))) {
        FI_NODE* in = node(a, cur);
        int32_t c = findChild(a, in, k[in->position]);
        // Without a matching child any leaf will do: the keys below a node agree on all bytes
        // before its position, so each of them shows the same first difference from the new key.
        cur = c != 0 ? c : in->firstChild;
    }
    const unsigned char* stored = keyBytes(handle, node(a, cur));
    int off = 0;
    while (off < x->keyLength && stored[off] == k[off]) ++off;
    if (off == x->keyLength) {
        giveBack(a, &a->freeKeyTop, kn);
        if (position != nullptr) *position = cur;
        return FI_EEXISTS;
    }
    int l = k[off], hb = stored[off];
    // Climbs to the deepest inner node that does not test a byte behind the difference. 0 means
    // that the new inner node becomes the root.
    int32_t anc = node(a, cur)->parent;
    while (anc != 0 && node(a, anc)->position > off) anc = node(a, anc)->parent;
    if (anc != 0 && node(a, anc)->position == off) {
        fill();
        FI_NODE* p = node(a, anc);
        pushChild(a, anc, kn, l);
        p->childCount += 1;
        // Bit 2 marks a node that has a child under wildcard1, so that FiSearchPattern looks for
        // one only where it exists.
        if (l == a->wildcard1) p->flags |= 2;
    } else {
        int32_t inner = take(a, &a->freeInnerTop);
        if (inner == 0) {
            giveBack(a, &a->freeKeyTop, kn);
            return FI_ENO_SPACE;
        }
        fill();
        FI_NODE* in = node(a, inner);
        clearNode(in, FI_INNER_NODE_SIZE);
        in->position = off;
        in->childCount = 2;
        int32_t old;
        if (anc != 0) {
            // Both keys agree on every byte before off, and anc tests one of those, so the child
            // on the path is found.
            old = findChild(a, node(a, anc), k[node(a, anc)->position]);
            // Has to precede the pushChild calls: it needs the byte and links that old has under
            // anc, and pushChild overwrites them.
            replaceChild(a, anc, old, inner);
        } else {
            old = x->root;
            x->root = inner;
            in->parent = 0;
            in->byte = 0;
        }
        pushChild(a, inner, old, hb);
        pushChild(a, inner, kn, l);
        if (l == a->wildcard1 || hb == a->wildcard1) in->flags |= 2;
    }
    x->keyCount += 1;
    if (position != nullptr) *position = kn;
    return FI_OK;
}

// Exact search, in which both wildcards are ordinary bytes. position is left unchanged when
// nothing is found.
int FiSearch(FI_HANDLE* handle, const void* key, int* position) {
    if (handle == nullptr || !handleInUse(handle) || key == nullptr) return FI_EINVAL;
    FI_AREA* a = handle->area;
    FI_INDEX* x = liveIndex(handle);
    if (x == nullptr) return FI_EINVAL;
    const unsigned char* k = static_cast<const unsigned char*>(key);
    int32_t cur = x->root;
    if (cur == 0) return FI_ENOT_FOUND;
    while (!isKey(node(a, cur))) {
        FI_NODE* in = node(a, cur);
        cur = findChild(a, in, k[in->position]);
        if (cur == 0) return FI_ENOT_FOUND;
    }
    // The walk has looked only at the tested positions; a key differing elsewhere also ends at
    // this leaf, so the full compare decides.
    if (memcmp(keyBytes(handle, node(a, cur)), k, (size_t)x->keyLength) != 0) return FI_ENOT_FOUND;
    if (position != nullptr) *position = cur;
    return FI_OK;
}

// position is the key node's offset, as given by an insert or search on the same index. If the
// parent is left with one child, that child moves into the parent's place and the inner node is
// given back, which keeps the rule that an inner node has at least two children.
int FiRemove(FI_HANDLE* handle, int position) {
    if (handle == nullptr || !handleInUse(handle) || position <= 0) return FI_EINVAL;
    FI_AREA* a = handle->area;
    FI_INDEX* x = liveIndex(handle);
    if (x == nullptr) return FI_EINVAL;
    FI_NODE* n = node(a, position);
    if (!isKey(n)) return FI_EINVAL;
    int32_t parent = n->parent;
    if (parent != 0) {
        if (!unlinkSlot(a, parent, position)) return FI_ENOT_FOUND;
        unlinkSibling(a, parent, position);
        FI_NODE* p = node(a, parent);
        p->childCount -= 1;
        if (p->childCount == 1) {
            int32_t rest = p->firstChild;
            int32_t grand = p->parent;
            // rest must leave its slot while it still has the byte it is linked under here;
            // replaceChild then gives it the byte its parent had under grand.
            unlinkSlot(a, parent, rest);
            unlinkSibling(a, parent, rest);
            if (grand != 0) {
                replaceChild(a, grand, parent, rest);
            } else {
                x->root = rest;
                FI_NODE* r = node(a, rest);
                r->parent = 0;
                r->byte = 0;
                r->nextInSlot = r->nextSibling = r->prevSibling = 0;
            }
            clearNode(p, FI_INNER_NODE_SIZE);
            giveBack(a, &a->freeInnerTop, parent);
        } else if (n->byte == a->wildcard1) {
            // Bytes are unique among the children of a node, so with this one gone no wildcard1
            // child is left.
            p->flags &= ~2;
        }
    } else if (x->root == position) {
        x->root = 0;
    } else {
        return FI_ENOT_FOUND;
    }
    clearNode(n, FI_KEY_NODE_SIZE);
    giveBack(a, &a->freeKeyTop, position);
    x->keyCount -= 1;
    return FI_OK;
}

int FiDumpTree(FI_HANDLE* handle, FILE* out) {
    if (handle == nullptr || !handleInUse(handle) || out == nullptr) return FI_EINVAL;
    FI_INDEX* x = liveIndex(handle);
    if (x == nullptr) return FI_EINVAL;
    fprintf(out, " PT : %d keys\n", x->keyCount);
    if (x->root != 0) dumpNode(handle, x->root, 0, true, out);
    return FI_OK;
}

/* Walk of both prefix searches: n < 0 for the full pattern. */
static int prefixSearch(FI_HANDLE* handle, const unsigned char* pat, int n, int a, int b,
                        int* position) {
    FI_AREA* ar = handle->area;
    FI_INDEX* x = liveIndex(handle);
    if (x == nullptr) return FI_EINVAL;
    const int wc2 = ar->wildcard2;
    const int len = x->keyLength;
    // From n on the pattern counts as filled with wildcard2, so the caller needs to supply only n
    // bytes.
    auto patByte = [&](int i) { return (n >= 0 && i >= n) ? wc2 : (int)pat[i]; };
    // All searches of the area share this stack. A FiSearchPattern that is to be continued must
    // not be followed by a prefix search in the same area first, which would overwrite its saved
    // entries.
    int32_t* stack = at<int32_t>(ar, ar->workStack);
    const int32_t limit = ar->maxKeys + ar->innerNodes;
    int32_t top = 0;
    int32_t cur = x->root;
    while (cur != 0 || top > 0) {
        // A dead end resumes with the wildcard2 child stacked last, which is the deepest one;
        // exact children are thus tried before wildcard ones.
        if (cur == 0) cur = stack[--top];
        FI_NODE* nd = node(ar, cur);
        if (!isKey(nd)) {
            int pb = patByte(nd->position);
            if (pb != wc2) {
                int32_t w = findChild(ar, nd, wc2);
                if (w != 0 && top < limit) stack[top++] = w;  // kept for backtracking
            }
            cur = findChild(ar, nd, pb);
            continue;
        }
        const unsigned char* k = keyBytes(handle, nd);
        int end = n >= 0 && n < len ? n : len;
        int i = 0;
        while (i < end && k[i] == pat[i]) ++i;
        // A stored key may end early in wildcard2. Let that be %, a be / and the key length 5: the
        // pattern lib/x matches the stored lib%%, as they first differ at 3, where the key has %
        // and the pattern has a. With n = 3 the pattern lib matches it too, because the key's byte
        // 3 is %.
        bool match;
        if (i == end)
            match = n < 0 || n >= len || k[n] == wc2;
        else
            match = k[i] == wc2 && (pat[i] == a || pat[i] == b);
        if (match) {
            if (position != nullptr) *position = cur;
            return FI_OK;
        }
        cur = 0;
    }
    return FI_ENOT_FOUND;
}

int FiSearchPrefix(FI_HANDLE* handle, const void* pattern, unsigned char a, unsigned char b,
                   int* position) {
    if (handle == nullptr || !handleInUse(handle) || pattern == nullptr) return FI_EINVAL;
    return prefixSearch(handle, static_cast<const unsigned char*>(pattern), -1, a, b, position);
}

int FiSearchPrefixN(FI_HANDLE* handle, const void* pattern, int n, unsigned char a,
                    unsigned char b, int* position) {
    // A negative n is refused because prefixSearch takes it to mean the full pattern.
    if (handle == nullptr || !handleInUse(handle) || pattern == nullptr || n < 0) return FI_EINVAL;
    return prefixSearch(handle, static_cast<const unsigned char*>(pattern), n, a, b, position);
}

// Fills stat and then compares counts obtained in independent ways. After FI_EINCONSISTENT stat
// still holds the figures; for a closed index the area's figures are filled in although the answer
// is FI_EINVAL.
int FiCheckIndex(FI_HANDLE* handle, FI_STAT* stat) {
    if (handle == nullptr || !handleInUse(handle) || stat == nullptr) return FI_EINVAL;
    FI_AREA* a = handle->area;
    memset(stat, 0, sizeof *stat);
    memcpy(stat->name, a->name, FI_NAME_LEN);
    stat->maxKeys = a->maxKeys;
    stat->innerNodes = a->innerNodes;
    stat->maxIndexes = a->maxIndexes;
    stat->indexCount = a->indexCount;
    stat->freeIndexRecords = freeCount(a->indexRecords, a->freeIndexTop);
    stat->freeInnerNodes = freeCount(a->innerNodeBlock, a->freeInnerTop);
    stat->freeKeyNodes = freeCount(a->keyNodeBlock, a->freeKeyTop);
    stat->innerInUse = a->innerNodes - stat->freeInnerNodes;
    int counted = 0;
    for (int32_t r = a->indexList; r != 0 && counted <= a->maxIndexes; r = at<FI_INDEX>(a, r)->next) {
        ++counted;
        stat->keysInArea += at<FI_INDEX>(a, r)->keyCount;
    }
    FI_INDEX* x = liveIndex(handle);
    if (x == nullptr) return FI_EINVAL;
    Walk w;
    w.h = handle;
    w.st = stat;
    if (x->root != 0) walkCheck(w, x->root, 0, 0, -1);
    if (stat->indexKeyNodes > 0) stat->meanKeyDepth = (double)w.keyDepthSum / stat->indexKeyNodes;
    for (int d = 0; d < 16; ++d)
        if (w.innerAt[d] > 0) stat->meanChildren[d] = (double)w.children[d] / (double)w.innerAt[d];
    // Key counts of the open indexes must equal the key nodes missing from the free stack, the
    // index list must agree with indexCount and the records in use, and the walk must meet as many
    // keys as keyCount says.
    bool ok = !w.broken && counted == a->indexCount &&
              stat->keysInArea == a->maxKeys - stat->freeKeyNodes &&
              a->indexCount == a->maxIndexes - stat->freeIndexRecords &&
              stat->indexKeyNodes == x->keyCount;
    return ok ? FI_OK : FI_EINCONSISTENT;
}

// Delivers up to capacity positions a call. Start with *continuation at 0; 1 resumes from the
// stack saved in the area, so between the calls no other search using that stack may run and no
// key of the index may be removed. With capacity 2 and three matches, the first call gives two and
// sets 1, the second gives one and sets 0.
int FiSearchPattern(FI_HANDLE* handle, const void* pattern, int capacity, int* positions,
                    int* count, int* continuation) {
    if (handle == nullptr || !handleInUse(handle) || pattern == nullptr || positions == nullptr ||
        count == nullptr || continuation == nullptr || capacity < 1)
        return FI_EINVAL;
    FI_AREA* a = handle->area;
    FI_INDEX* x = liveIndex(handle);
    if (x == nullptr) return FI_EINVAL;
    const unsigned char* pat = static_cast<const unsigned char*>(pattern);
    const int wc = a->wildcard1;
    /* The work stack lies behind the three blocks: room for every node. */
    int32_t* stack = at<int32_t>(a, a->workStack);
    const int32_t limit = a->maxKeys + a->innerNodes;
    int32_t top;
    if (*continuation == 1) {
        top = a->savedStack;
    } else {
        top = 0;
        if (x->root != 0) stack[top++] = x->root;
    }
    // The saved stack serves one continuation, so asking for another after the last result ends in
    // FI_ENOT_FOUND.
    a->savedStack = 0;
    *count = 0;
    while (top > 0) {
        int32_t off = stack[--top];
        FI_NODE* n = node(a, off);
        if (!isKey(n)) {
            int b = pat[n->position];
            // A wildcard1 in the pattern admits every child. Otherwise up to two fit, the exact
            // one and the one under wildcard1, and since b is not wc below, they are never the
            // same node.
            if (b == wc) {
                for (int32_t c = n->firstChild; c != 0 && top < limit; c = node(a, c)->nextSibling)
                    stack[top++] = c;
                continue;
            }
            int32_t c = findChild(a, n, b);
            if (c != 0 && top < limit) stack[top++] = c;
            if ((n->flags & 2) != 0) {
                int32_t w = findChild(a, n, wc);
                if (w != 0 && top < limit) stack[top++] = w;
            }
            continue;
        }
        const unsigned char* k = keyBytes(handle, n);
        bool match = true;
        // Only some positions were tested on the way down, so the whole key is compared; wildcard1
        // matches on either side.
        for (int i = 0; i < x->keyLength && match; ++i)
            match = k[i] == pat[i] || k[i] == wc || pat[i] == wc;
        if (!match) continue;
        positions[(*count)++] = off;
        // Nodes still stacked need not lead to a match, so a call may set continuation to 1 and
        // the next one still answer FI_ENOT_FOUND with a count of 0.
        if (*count == capacity) {
            a->savedStack = top;
            *continuation = top > 0 ? 1 : 0;
            return FI_OK;
        }
    }
    *continuation = 0;
    return *count > 0 ? FI_OK : FI_ENOT_FOUND;
}

// Each key needs one list node and one key node. There is no work stack, since a search just
// follows the list.
long FiLinGetSize(int maxKeys) {
    if (maxKeys < 0) return 0;
    return FI_LIN_HEADER + blockSize(maxKeys, 12) + blockSize(maxKeys, FI_KEY_NODE_SIZE);
}

// There is no name by which earlier contents could be recognised, so a call on memory already in
// use empties the list.
int FiLinInit(void* memory, int maxKeys, int keyLength, unsigned char wildcard, unsigned char byte2,
              void* dataBase, FI_LIN_AREA** area) {
    if (memory == nullptr || ((uintptr_t)memory & 7) != 0 || maxKeys < 0 || keyLength < 1)
        return FI_EINVAL;
    /* Its links are 32-bit offsets too. */
    if (FiLinGetSize(maxKeys) > INT_MAX) return FI_EINVAL;
    FI_LIN_AREA* a = static_cast<FI_LIN_AREA*>(memory);
    memset(a, 0, FI_LIN_HEADER);
    a->keyLength = keyLength;
    a->wildcard = wildcard;
    a->byte2 = byte2;
    a->dataBase = static_cast<char*>(dataBase);
    int32_t off = buildBlock(a, FI_LIN_HEADER, maxKeys, 12, &a->freeListTop);
    buildBlock(a, off, maxKeys, FI_KEY_NODE_SIZE, &a->freeKeyTop);
    if (area != nullptr) *area = a;
    return FI_OK;
}

// Puts the key at the head without looking for an equal one: duplicates are accepted, and the
// newest is found first.
int FiLinInsert(FI_LIN_AREA* a, const void* key, const void* data, int* position) {
    if (a == nullptr || key == nullptr || !fitsOffset(key, a->dataBase) ||
        !dataFits(data, a->dataBase))
        return FI_EINVAL;
    int32_t ln = take(a, &a->freeListTop);
    if (ln == 0) return FI_ENO_SPACE;
    int32_t kn = take(a, &a->freeKeyTop);
    if (kn == 0) {
        // The list node is already taken, so it goes back and the refused insert loses no record.
        giveBack(a, &a->freeListTop, ln);
        return FI_ENO_SPACE;
    }
    FI_NODE* k = at<FI_NODE>(a, kn);
    memset(k, 0, FI_KEY_NODE_SIZE);
    k->position = FI_KEY_NODE_MARK;
    k->parent = ln;  // back link to the list node
    FI_NODE_KEYOFF(k) = (int32_t)(static_cast<const char*>(key) - a->dataBase);
    FI_NODE_DATAOFF(k) = dataOffset(data, a->dataBase);
    FI_LIN_NODE* l = at<FI_LIN_NODE>(a, ln);
    l->keyNode = kn;
    l->prev = 0;
    l->next = a->listHead;
    if (a->listHead != 0) at<FI_LIN_NODE>(a, a->listHead)->prev = ln;
    a->listHead = ln;
    a->keyCount += 1;
    if (position != nullptr) *position = kn;
    return FI_OK;
}

// position must be the key node of an entry still in the list; its parent link leads straight to
// the list node, which saves a search. An empty list is answered with 1.
int FiLinRemove(FI_LIN_AREA* a, int position) {
    if (a == nullptr) return FI_EINVAL;
    if (a->listHead == 0) return 1;
    FI_NODE* k = at<FI_NODE>(a, position);
    int32_t ln = k->parent;
    FI_LIN_NODE* l = at<FI_LIN_NODE>(a, ln);
    if (l->prev != 0)
        at<FI_LIN_NODE>(a, l->prev)->next = l->next;
    else
        a->listHead = l->next;
    if (l->next != 0) at<FI_LIN_NODE>(a, l->next)->prev = l->prev;
    memset(l, 0, sizeof *l);
    memset(k, 0, FI_KEY_NODE_SIZE);
    giveBack(a, &a->freeListTop, ln);
    giveBack(a, &a->freeKeyTop, position);
    a->keyCount -= 1;
    return FI_OK;
}

// Compares from the newest entry to the oldest, the wildcard matching on either side, and stops at
// the first hit. A miss sets position to 0, whereas FiSearch leaves it unchanged.
int FiLinSearch(FI_LIN_AREA* a, const void* key, int* position) {
    if (a == nullptr || key == nullptr) return FI_EINVAL;
    const unsigned char* want = static_cast<const unsigned char*>(key);
    for (int32_t ln = a->listHead; ln != 0; ln = at<FI_LIN_NODE>(a, ln)->next) {
        int32_t kn = at<FI_LIN_NODE>(a, ln)->keyNode;
        const unsigned char* k =
            reinterpret_cast<const unsigned char*>(a->dataBase + FI_NODE_KEYOFF(at<FI_NODE>(a, kn)));
        bool match = true;
        for (int i = 0; i < a->keyLength && match; ++i)
            match = k[i] == want[i] || k[i] == a->wildcard || want[i] == a->wildcard;
        if (match) {
            if (position != nullptr) *position = kn;
            return FI_OK;
        }
    }
    if (position != nullptr) *position = 0;
    return FI_ENOT_FOUND;
}

// The list holds nothing outside the caller's memory, so there is nothing to give back and the
// entries stay as they are.
int FiLinClose(FI_LIN_AREA* a) {
    (void)a;
    return FI_OK;
}

int FiLinSearchPattern(FI_LIN_AREA* a, const void* pattern, int* position) {
    (void)a;
    (void)pattern;
    if (position != nullptr) *position = -1;
    return FI_ENOT_OFFERED;
}

int FiDumpList(FI_LIN_AREA* a, FILE* out) {
    if (a == nullptr || out == nullptr) return FI_EINVAL;
    printf("PTL: %d keys.\n", a->keyCount);
    int i = 0;
    for (int32_t ln = a->listHead; ln != 0; ln = at<FI_LIN_NODE>(a, ln)->next) {
        const unsigned char* k = reinterpret_cast<const unsigned char*>(
            a->dataBase + FI_NODE_KEYOFF(at<FI_NODE>(a, at<FI_LIN_NODE>(a, ln)->keyNode)));
        // Numbers count from the newest entry, so they shift with each insert and are not
        // positions.
        fprintf(out, "#%3d  ", i++);
        for (int j = 0; j < a->keyLength; ++j) fputc(isprint(k[j]) ? k[j] : '.', out);
        fputc('\n', out);
    }
    return FI_OK;
}

// position is used as it stands: it must come from an insert or search in this area, and its key
// must not have been removed since.
FI_NODE* FiNodeAt(FI_AREA* area, int position) { return node(area, position); }

// Leads to the caller's own key bytes, not a copy; changing them would put the key out of step
// with the branches chosen for it.
void* FiKeyOf(FI_HANDLE* handle, int position) {
    return handle->dataBase + FI_NODE_KEYOFF(node(handle->area, position));
}

void* FiDataOf(FI_HANDLE* handle, int position) {
    return handle->dataBase + FI_NODE_DATAOFF(node(handle->area, position));
}

// A null handle and one whose index has been closed both count as 0 keys.
int FiKeyCount(FI_HANDLE* handle) {
    FI_INDEX* x = handle != nullptr ? liveIndex(handle) : nullptr;
    return x != nullptr ? x->keyCount : 0;
}

}  // extern "C"
