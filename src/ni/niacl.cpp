/* Network interface, access-control lists of listen handles: handle
 * checks in front of the list functions, and the release on close. */
#include "niacl.h"

#include "dptrc.h"
#include "errrec.h"
#include "nixxacl.h"

namespace {
const char* const kFile = "niacl";

// Takes the line as an argument because __LINE__ in its own body would name this helper; the inval
// macro supplies the line of the failed check.
NIERR invalAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

// Gives the address of the handle's mAcl field as a typed pointer, so that the create and delete
// functions work on the field itself and not on a copy.
NiAcl** slot(NITAB* h) { return reinterpret_cast<NiAcl**>(&h->mAcl); }

/* The record checks of every internal form; needList: the list must exist. */
bool refusedAt(int line, NITAB* h, const char* fn, bool needList, NIERR* rc) {
    // The order matters: the null test protects the accesses below, and the type test comes before
    // the list test so that a handle of another type is reported as such. *rc is written only when
    // the result is true.
    if (h == nullptr) {
        *rc = invalAt(line, fn, "pHdl == NULL");
        return true;
    }
    if (h->mType != NI_LISTEN) {
        *rc = invalAt(line, fn, "pHdl->mType != NI_LISTEN");
        return true;
    }
    if (needList && h->mAcl == nullptr) {
        *rc = invalAt(line, fn, "pHdl->lis.mAcl == NULL");
        return true;
    }
    return false;
}
/* Stamped with the caller's line. */
#define refused(...) refusedAt(__LINE__, __VA_ARGS__)

NITAB* checkHdlAt(int line, NI_HDL hdl, const char* fn) {
    return NiICheckHdl(hdl, fn, kFile, line, false);
}
/* Stamped with the caller's line. */
#define checkHdl(hdl, fn) checkHdlAt(__LINE__, hdl, fn)
}  // namespace

extern "C" {

// needList is false because the list need not exist yet. str and file are passed on unchecked; the
// rule that exactly one is given is enforced by NiAclCreate, not here.
NIERR NiIAclCreate(NITAB* h, const char* str, const char* file, uint8_t defaultDeny) {
    NIERR rc = 0;
    if (refused(h, "NiIAclCreate", false, &rc)) return rc;
    return NiIAclCreateAt(slot(h), h->mHdl, str, file, defaultDeny);
}

NIERR NiIAclDelete(NITAB* h) {
    NIERR rc = 0;
    if (refused(h, "NiIAclDelete", true, &rc)) return rc;
    return NiIAclDeleteAt(slot(h));
}

NIERR NiIAclFlush(NITAB* h) {
    NIERR rc = 0;
    if (refused(h, "NiIAclFlush", true, &rc)) return rc;
    (*slot(h))->flush();
    return 0;
}

// The caller gets either the list's stored status or the NIEINVAL of a failed handle check through
// the same return value.
NIERR NiIAclGetStatus(NITAB* h) {
    NIERR rc = 0;
    if (refused(h, "NiIAclGetStatus", true, &rc)) return rc;
    return (*slot(h))->mStatus;
}

NIERR NiIAclCheckAddr(NITAB* h, const NI_NODEADDR* a) {
    static const char* const fn = "NiIAclCheckAddr";
    NIERR rc = 0;
    if (refused(h, fn, true, &rc)) return rc;
    if (a == nullptr) return inval(fn, "pNodeAddr == NULL");
    return (*slot(h))->checkAddress(a);
}

NIERR NiIAclDump(NITAB* h, CTrcHandle* ppTF, char* buf, int len) {
    static const char* const fn = "NiIAclDump";
    NIERR rc = 0;
    if (refused(h, fn, true, &rc)) return rc;
    // At least one target is required: an open trace handle, or a buffer with a positive length. A
    // negative len is refused like 0.
    if ((ppTF == nullptr || *ppTF == nullptr) && (buf == nullptr || len <= 0))
        return inval(fn, "(*ppTF == NULL && (pBuffer == NULL || len == 0))");
    return (*slot(h))->dump(ppTF, buf, len);
}

// The text is handed on as non-const, so pass a writable buffer and not a string literal.
NIERR NiIAclParseString(NITAB* h, char* text) {
    NIERR rc = 0;
    if (refused(h, "NiIAclParseString", true, &rc)) return rc;
    return NiIAclParseStringAt(*slot(h), h->mHdl, text);
}

NIERR NiIAclReadFile(NITAB* h, const char* file) {
    NIERR rc = 0;
    if (refused(h, "NiIAclReadFile", true, &rc)) return rc;
    return NiIAclReadFileAt(*slot(h), h->mHdl, file);
}

// Unlike NiIAclDelete this reports no error for a null handle, another handle type or an absent
// list, so a close can call it for any handle. The field is cleared afterwards in any case, which
// makes a second call do nothing.
void NiIAclRelease(NITAB* h) {
    if (h != nullptr && h->mAcl != nullptr) NiIAclDeleteAt(slot(h));
    if (h != nullptr) h->mAcl = nullptr;
}

// Exactly one source must be given, either the string or the file. Lists made this way are created
// with defaultDeny 1.
NIERR NiAclCreate(NI_HDL hdl, const char* str, const char* file) {
    static const char* const fn = "NiAclCreate";
    NITAB* h = checkHdl(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (str != nullptr && file != nullptr) return inval(fn, "pAclString != NULL && pAclFile != NULL");
    if (str == nullptr && file == nullptr) return inval(fn, "pAclString == NULL && pAclFile == NULL");
    return NiIAclCreate(h, str, file, 1);
}

// Like the other public forms, turns the handle number into its record and leaves the checks of
// type and list to the internal form. A handle that is not found gives NIEINVAL.
NIERR NiAclDelete(NI_HDL hdl) {
    NITAB* h = checkHdl(hdl, "NiAclDelete");
    return h == nullptr ? NIEINVAL : NiIAclDelete(h);
}

NIERR NiAclFlush(NI_HDL hdl) {
    NITAB* h = checkHdl(hdl, "NiAclFlush");
    return h == nullptr ? NIEINVAL : NiIAclFlush(h);
}

NIERR NiAclGetStatus(NI_HDL hdl) {
    NITAB* h = checkHdl(hdl, "NiAclGetStatus");
    return h == nullptr ? NIEINVAL : NiIAclGetStatus(h);
}

NIERR NiAclCheckAddr(NI_HDL hdl, const NI_NODEADDR* a) {
    NITAB* h = checkHdl(hdl, "NiAclCheckAddr");
    return h == nullptr ? NIEINVAL : NiIAclCheckAddr(h, a);
}

NIERR NiAclDump(NI_HDL hdl, CTrcHandle* ppTF, char* buf, int len) {
    NITAB* h = checkHdl(hdl, "NiAclDump");
    return h == nullptr ? NIEINVAL : NiIAclDump(h, ppTF, buf, len);
}

}  // extern "C"
