/* Access-control list of listen handles: rules "permit"/"deny" with an
 * address and mask, read from a text or a file, tried in order; the first
 * match decides, no match takes the list's default. A reload that fails
 * over a good list keeps the good one in force.
 *
 * The list functions work on the holder of a list (the listen handle's
 * list pointer) and the handle number used in trace lines, so that the
 * handle layer only checks its record and hands over its list slot. */
#ifndef NIXXACL_H
#define NIXXACL_H

#include <stdint.h>

#include "nixx.h"

#define NI_ACL_MAX_RULES 256
#define NI_ACL_LINE_MAX 1022
/* Results without a name in the return-code table. */
#define NI_ACL_DENIED (-25)
#define NI_ACL_KEPT_LAST_GOOD (-26)

#define NI_ACL_PERMIT 1
#define NI_ACL_DENY 2

typedef struct NI_ACL_RULE {
    int32_t permission; /* 1 permit, 2 deny, 0 end of list */
    NI_NODEADDR addr;
    NI_NODEADDR mask;
    int32_t traceLevel;
    int32_t hitCount;
    int32_t lineNo;
} NI_ACL_RULE;

class NiAcl {
 public:
    explicit NiAcl(uint8_t defaultDeny);
    NIERR appendRule(int permission, const NI_NODEADDR* addr, const NI_NODEADDR* mask,
                     int traceLevel, int lineNo);
    /* 0 permit, NI_ACL_DENIED deny; NIEINVAL without an address. */
    NIERR checkAddress(const NI_NODEADDR* addr);
    void flush();
    NIERR dump(CTrcHandle* ppTF, char* buffer, int len);

    int32_t mRuleCount;
    int32_t mNoMatch;
    uint8_t mDefaultDeny;
    int32_t mStatus;
    NI_ACL_RULE mRules[NI_ACL_MAX_RULES];
};

/* Loads a new list into *ppAcl from a text or a file (exactly one), with
 * the fall-back to a good list already there. */
NIERR NiIAclCreateAt(NiAcl** ppAcl, int hdl, const char* pAclString, const char* pAclFile,
                     uint8_t defaultDeny);
NIERR NiIAclDeleteAt(NiAcl** ppAcl);
/* True for the shared list that denies everything, held by a handle whose
 * first list could not be allocated. */
bool NiIAclIsRefuseAll(const NiAcl* acl);
NIERR NiIAclParseStringAt(NiAcl* acl, int hdl, char* text);
NIERR NiIAclReadFileAt(NiAcl* acl, int hdl, const char* pFileName);
NIERR NiIAclAppendRuleAt(NiAcl* acl, const char* pLine, int lineNo);

extern "C" {
NIERR NiAclInit(void);
NIERR NiAclExit(void);
}

#endif
