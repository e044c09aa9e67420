/* Network interface, buffered layer: message buffers (own, duplicated and
 * wrapped), their recycling, and the library-wide heap account with its
 * optional limit. */
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nibuf.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nibufmem";
/* Bytes of own buffers allocated and not yet released. 64 bits wide: the
 * sum of many buffers of up to 8 MiB each must never wrap. */
uint64_t g_heapUsed = 0;
// Zero means no limit.
uint32_t g_heapLimit = 0;
/* References the 16-bit count of a buffer can hold. */
const unsigned kMaxRefs = 0xFFFF;

// Hands on what NiIErrWarn returns, so a check can report and leave in one statement; callers that
// need another result drop it.
NIERR invalAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

// Gets a bare header by asking for 0 bytes of space, so nothing is charged to the heap account. It
// arrives marked as an own buffer with one reference; NiBufWrap and NiBufDup then overwrite the
// type and the pointers.
NIBUF* header(const char* fn) {
    NIBUF* b = nullptr;
    if (NiBufIAlloc(&b, 0, "NiBufadm", nullptr) != 0) {
        NiITrc(tf, 1, "%s: no header\n", fn);
        return nullptr;
    }
    return b;
}

// Takes back exactly what NiBufIAlloc charged, so spaceLen of an own buffer must not change during
// its life. The subtraction stops at zero, because an unsigned account would otherwise wrap to a
// huge value. Header and space are one block, hence the single free.
void releaseOwn(NIBUF* b) {
    uint64_t n = (uint64_t)(b->spaceLen > 0 ? b->spaceLen : 0);
    g_heapUsed = g_heapUsed >= n ? g_heapUsed - n : 0;
    free(b);
}
}  // namespace

extern "C" {

uint64_t NiBufIHeapUsed(void) { return g_heapUsed; }
uint32_t NiBufIHeapLimit(void) { return g_heapLimit; }

NIERR NiBufISetParam(NI_PARAM_DATA* p) {
    static const char* const fn = "NiBufISetParam";
    if (p->datatype != NI_DT_UINT) return inval(fn, "pParamData->datatype != NI_DT_UINT");
    g_heapLimit = p->value.uint_val;
    NiITrc(tf, 2, "%s: set max heap to %d\n", fn, (int)g_heapLimit);
    return 0;
}

NIERR NiBufIGetParam(NI_PARAM_DATA* p) {
    p->datatype = NI_DT_UINT;
    p->value.uint_val = g_heapLimit;
    return 0;
}

// Places header and space in one malloc block. A negative length counts as 0, and *pp is written
// only on success.
NIERR NiBufIAlloc(NIBUF** pp, int length, const char* name, CTrcHandle* traceFile) {
    static const char* const fn = "NiBufIAlloc";
    CTrcHandle t = traceFile != nullptr ? *traceFile : tf;
    if (length > NIBUF_MAXALLOC) {
        NiISetErr(kFile, __LINE__, NIETOO_BIG, nullptr, "%s: required size too big (%d>%d)", fn, length, NIBUF_MAXALLOC);
        NiITrc(t, 1, "%s: called with len %d > NIBUF_MAXALLOC (%d)\n", fn, length, NIBUF_MAXALLOC);
        return NIETOO_BIG;
    }
    if (length < 0) length = 0;
    // The limit does not refuse anything, it is only traced, and the test runs before the new
    // length is added. With a limit of 1000 and 900 in use, a request for 500 passes silently; the
    // next call reports 400 bytes over.
    if (g_heapLimit != 0 && g_heapUsed > g_heapLimit)
        NiITrc(t, 2, "%s: Heap-space %u exhausted by %u bytes\n", fn, g_heapLimit,
               (unsigned)(g_heapUsed - g_heapLimit));
    // Only the space is charged, not the header. The charge comes before malloc and has to be
    // undone if that fails.
    g_heapUsed += (uint64_t)length;
    NIBUF* b = (NIBUF*)malloc(sizeof(NIBUF) + (size_t)length);
    if (b == nullptr) {
        g_heapUsed -= (uint64_t)length;
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %d bytes", fn,
                  (int)(sizeof(NIBUF) + (size_t)length));
        NiITrc(t, 1, "%s: malloc failed for %d bytes\n", fn, (int)(sizeof(NIBUF) + (size_t)length));
        return NIEINTERN;
    }
    NiITrc(t, 3, "%s: malloc %s, to %d bytes\n", fn, name != nullptr ? name : "(unspecified)", length);
    // Clears the header only; the space behind it stays uninitialized. A null freeFunc makes
    // NiBufFree release the buffer instead of recycling it.
    memset(b, 0, sizeof *b);
    b->data = b->space = (unsigned char*)(b + 1);
    b->len = 0;
    b->spaceLen = length;
    b->type = NIBUF_TYPE_OWN;
    b->refCount = 1;
    *pp = b;
    return 0;
}

NIERR NiBufAlloc2(NIBUF** pp, int length, const char* name, NIBUF_FREE_FUNC recycle) {
    static const char* const fn = "NiBufAlloc2";
    if (pp == nullptr) return inval(fn, "ppBuffer == NULL");
    if (length < 0) return inval(fn, "length < 0");
    NIERR rc = NiBufIAlloc(pp, length, name, nullptr);
    // The meaning of freeFunc depends on the type: recycle function of an own buffer, free
    // function of a wrapped one, pointer to the owner in a duplicate. Check the type before using
    // it.
    if (rc == 0) (*pp)->freeFunc = (void*)recycle;
    return rc;
}

NIERR NiBufAlloc(NIBUF** pp, int length, const char* name) { return NiBufAlloc2(pp, length, name, nullptr); }

// Wraps the caller's memory without copying it, so that memory must live as long as the buffer and
// its duplicates. A free function is mandatory because NiBufFree calls it without a null test.
NIERR NiBufWrap(NIBUF** pp, unsigned char* pData, int length, int spaceLen, NIBUF_FREE_FUNC pFreeFunc, uintptr_t uptr) {
    static const char* const fn = "NiBufWrap";
    if (pp == nullptr) return inval(fn, "ppBuffer == NULL");
    if (pData == nullptr) return inval(fn, "pData == NULL");
    if (pFreeFunc == nullptr) return inval(fn, "pFreeFunc == NULL");
    if (length < 0) return inval(fn, "length < 0");
    if (spaceLen < 0) return inval(fn, "spaceLen < 0");
    if (length > spaceLen) {
        // Called for its report only; the caller gets the more specific code below.
        inval(fn, "length > spaceLen");
        return NIETOO_BIG;
    }
    NIBUF* b = header(fn);
    if (b == nullptr) return NIEINTERN;
    b->space = b->data = pData;
    b->len = length;
    b->spaceLen = spaceLen;
    b->type = NIBUF_TYPE_WRAP;
    b->freeFunc = (void*)pFreeFunc;
    b->uptr = uptr;
    *pp = b;
    return 0;
}

// Gives the memory back without running the free function. The result is the start of the space,
// even if data has been moved forward. On a null return *pp is unchanged.
unsigned char* NiBufUnWrap(NIBUF** pp) {
    if (pp == nullptr || *pp == nullptr || (*pp)->type != NIBUF_TYPE_WRAP) return nullptr;
    NIBUF* b = *pp;
    if (b->refCount > 1) {
        /* Duplicates still read the caller's memory through this header. */
        inval("NiBufUnWrap", "pBuffer->refCount > 1");
        return nullptr;
    }
    unsigned char* space = b->space;
    free(b); /* the header holds no space of its own */
    *pp = nullptr;
    return space;
}

NIERR NiBufDup(NIBUF** ppTo, NIBUF* from) {
    static const char* const fn = "NiBufDup";
    if (ppTo == nullptr) return inval(fn, "ppBufferTo == NULL");
    if (from == nullptr) return inval(fn, "pBufferFrom == NULL");
    /* Duplicates refer to the buffer that owns the space; the walk is
     * bounded so that a corrupted chain cannot spin. */
    for (int i = 0; from->type == NIBUF_TYPE_DUP && from->freeFunc != nullptr && i < 64; ++i)
        from = (NIBUF*)from->freeFunc;
    // Also catches a walk that ended on a duplicate, through a missing owner or the bound of 64
    // steps.
    if (from->type != NIBUF_TYPE_OWN && from->type != NIBUF_TYPE_WRAP)
        return NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: invalid type %d", fn, from->type);
    /* The 16-bit count must never wrap: a wrapped count would release the
     * buffer while duplicates still use it. */
    if (from->refCount >= kMaxRefs)
        return NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: too many references (%d) for buf %p", fn,
                          (int)from->refCount, (void*)from);
    // The header comes before the count is raised: a failure here would otherwise leave a
    // reference that nobody gives back.
    NIBUF* b = header(fn);
    if (b == nullptr) return NIEINTERN;
    NiITrc(tf, 2, "%s: ref %d for buf %p\n", fn, from->refCount, (void*)from);
    from->refCount++;
    *b = *from;
    // The structure copy also took over the owner's queue links, but the duplicate is in no queue
    // yet.
    b->next = b->prev = nullptr;
    b->type = NIBUF_TYPE_DUP;
    b->freeFunc = from;
    *ppTo = b;
    return 0;
}

NIERR NiBufFree(NIBUF** pp) {
    static const char* const fn = "NiBufFree";
    if (pp == nullptr) return inval(fn, "ppBuffer == NULL");
    NIBUF* b = *pp;
    // niBufNotice is a shared marker, not an allocated buffer, so it is only forgotten.
    if (b == nullptr || b == &niBufNotice) {
        *pp = nullptr;
        return 0;
    }
    switch (b->type) {
    case NIBUF_TYPE_OWN:
        // The space outlives its first holder. With two duplicates the count is 3: freeing the
        // owner leaves 2, the first duplicate 1, and the second one gets past this test and
        // releases the buffer.
        if (b->refCount > 1) {
            b->refCount--;
            NiITrc(tf, 2, "%s: ref %d for buf %p\n", fn, b->refCount, (void*)b);
            *pp = nullptr;
            return 0;
        }
        *pp = nullptr;
        if (b->freeFunc != nullptr) {
            // The recycle function receives an empty buffer with one reference. Its bytes stay in
            // the heap account, since it is still allocated.
            b->refCount = 1;
            b->len = 0;
            b->data = b->space;
            b->next = b->prev = nullptr;
            NIBUF* q = b;
            ((NIBUF_FREE_FUNC)b->freeFunc)(&q);
            return 0;
        }
        releaseOwn(b);
        return 0;
    case NIBUF_TYPE_DUP: {
        // Drops the reference held on the owner, which may release it. The duplicate itself goes
        // by plain free: its spaceLen is a copy of the owner's, and releaseOwn would subtract
        // those bytes a second time.
        NIBUF* src = (NIBUF*)b->freeFunc;
        if (src != nullptr) NiBufFree(&src);
        free(b);
        *pp = nullptr;
        return 0;
    }
    // At the last reference the header is not freed here. The free function gets pp with the
    // buffer still in it and has to dispose of both header and memory, for instance through
    // NiBufUnWrap.
    case NIBUF_TYPE_WRAP:
        /* The caller's free function runs once, at the last reference. */
        if (b->refCount > 1) {
            b->refCount--;
            NiITrc(tf, 2, "%s: ref %d for buf %p\n", fn, b->refCount, (void*)b);
            *pp = nullptr;
            return 0;
        }
        ((NIBUF_FREE_FUNC)b->freeFunc)(pp);
        return 0;
    default:
        free(b);
        *pp = nullptr;
        return 0;
    }
}

NIERR NiBufFree2(NIBUF** pp) {
    static const char* const fn = "NiBufFree2";
    if (pp == nullptr) return inval(fn, "ppBuffer == NULL");
    if (*pp == nullptr) return inval(fn, "*ppBuffer == NULL");
    // Without its recycle function an own buffer is really released, even if a duplicate turns out
    // to hold the last reference. In the other types freeFunc is still needed by NiBufFree.
    if ((*pp)->type == NIBUF_TYPE_OWN) (*pp)->freeFunc = nullptr;
    return NiBufFree(pp);
}

uintptr_t NiBufGetPtr(const NIBUF* b) {
    if (b == nullptr) {
        inval("NiBufGetPtr", "pBuffer == NULL");
        return 0;
    }
    return b->uptr;
}

NIERR NiBufICallAlloc(NITAB* h, NIBUF_HDL* x, NIBUF** pp, int length, const char* name) {
    static const char* const fn = "NiBufICallAlloc";
    NIBUF_ALLOC_FUNC f = x->allocFunc != nullptr ? x->allocFunc : NiBufAlloc;
    NIBUF* b = nullptr;
    NIERR rc = f(&b, length, name);
    if (rc != 0) return rc;
    // An allocation function may report success and still deliver too little: 64 bytes for a
    // request of 100 is given back and refused.
    if (b == nullptr || b->spaceLen < length) {
        char at[NI_NODEADDR_STR_LEN] = "";
        NiAddrToStr(&h->con.mPeerAddr, at, sizeof at);
        NiISetErr(kFile, __LINE__, NIETOO_BIG, nullptr, "%s: retured buffer too small (%d<%d)", fn,
                  b != nullptr ? b->spaceLen : 0, length);
        if (ct_level >= 1)
            NiITrc(NiIHdlTrc(h), 1, "%s: allocfunc returned small buffer (%d<%d;hdl %d;peer=%s;local=%d)\n", fn,
                   b != nullptr ? b->spaceLen : 0, length, h->mHdl, at, NiIOwnPort(h));
        if (b != nullptr) NiBufFree(&b);
        return NIETOO_BIG;
    }
    // The allocation function may hand out a used buffer, so position and length are reset.
    b->data = b->space;
    b->len = 0;
    *pp = b;
    return 0;
}

NIERR NiBufICopyTo(NITAB* h, NIBUF_HDL* x, NIBUF** pp, const unsigned char* data, int length) {
    static const char* const fn = "NiBufICopyTo";
    NIBUF* b = *pp;
    // Data already inside the buffer needs no copy. In a space of 1000 bytes, 100 bytes at offset
    // 8 end at 108, so only data and len move. This suits shared space too, as no byte is written.
    if (b != nullptr && data >= b->space && length >= 0 &&
        data + length <= b->space + b->spaceLen) {
        NiITrc(NiIHdlTrc(h), 3, "%s: Adjusting data in NIBUF len=%d\n", fn, length);
        b->data = (unsigned char*)data;
        b->len = length;
        return 0;
    }
    /* Only space that no duplicate shares is written over. */
    if (b != nullptr && (b->type == NIBUF_TYPE_OWN || b->type == NIBUF_TYPE_WRAP) && b->refCount == 1 &&
        b->spaceLen >= length) {
        NiITrc(NiIHdlTrc(h), 3, "%s: save data in NIBUF len=%d\n", fn, length);
        // memmove, because the source may overlap the space.
        memmove(b->space, data, (size_t)length);
        b->data = b->space;
        b->len = length;
        return 0;
    }
    /* The new buffer is filled before the old one goes: the data may lie in
     * space that the old buffer shares. */
    NIBUF* n = nullptr;
    NIERR rc = NiBufICallAlloc(h, x, &n, length, "NIBUF");
    if (rc != 0) return rc;
    memcpy(n->space, data, (size_t)length);
    n->len = length;
    if (b != nullptr) NiBufFree(&b);
    *pp = n;
    return 0;
}

}  // extern "C"
