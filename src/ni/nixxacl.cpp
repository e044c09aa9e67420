/* Access-control list: rule parsing from texts and files, the
 * first-match check with hit counters, flush, dump and the reload with
 * its last-known-good fall-back. */
#include "nixxacl.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "nixxi.h"
#include "zorstr.h"

namespace {

const char* const kFile = "nixxacl";

const char* permName(int p) { return p == NI_ACL_PERMIT ? "permit" : "deny"; }


}  // namespace

NiAcl::NiAcl(uint8_t defaultDeny)
    : mRuleCount(0), mNoMatch(0), mDefaultDeny(defaultDeny), mStatus(0) {
    memset(mRules, 0, sizeof mRules);
}

NIERR NiAcl::appendRule(int permission, const NI_NODEADDR* addr, const NI_NODEADDR* mask,
                        int traceLevel, int lineNo) {
    if (NiIAclIsRefuseAll(this))
        return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: no list of its own (out of memory), create one first",
                         "NiAcl::appendRule");
    if (mRuleCount >= NI_ACL_MAX_RULES)
        return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: ACL overflow, rule = %d, max size = %d",
                         "NiAcl::appendRule", mRuleCount, NI_ACL_MAX_RULES);
    NI_ACL_RULE& r = mRules[mRuleCount];
    r.permission = permission;
    r.addr = *addr;
    r.mask = *mask;
    r.traceLevel = traceLevel;
    r.hitCount = 0;
    r.lineNo = lineNo;
    mRuleCount += 1;
    return 0;
}

NIERR NiAcl::checkAddress(const NI_NODEADDR* addr) {
    static const char* const name = "NiAcl::checkAddress";
    if (addr == nullptr)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pNodeAddr == NULL)", name);
    char addrText[NI_NODEADDR_STR_LEN];
    if (NiIAclIsRefuseAll(this)) {
        /* Shared by every handle without a list of its own: nothing is
         * counted in it. */
        NiITrcWarn(tf, kFile, __LINE__, "%s: %s -> deny (no list of its own: out of memory)\n", name,
                   NiAddrToStr2(addr, addrText, sizeof addrText));
        return NI_ACL_DENIED;
    }
    for (int i = 0; i < NI_ACL_MAX_RULES && i < mRuleCount && mRules[i].permission != 0; ++i) {
        NI_ACL_RULE& r = mRules[i];
        if (!NiAddrMatch(addr, &r.addr, &r.mask)) continue;
        /* A long-running listener reaches the top: the count stays there. */
        if (r.hitCount < INT32_MAX) r.hitCount += 1;
        NIERR rc = r.permission == NI_ACL_PERMIT ? 0 : NI_ACL_DENIED;
        if (ct_level >= r.traceLevel) {
            char ruleText[NI_ADDRMASK_STR_LEN];
            if (NiAddrMaskToStr(&r.addr, &r.mask, ruleText, sizeof ruleText) != 0) ruleText[0] = 0;
            NiITrc(tf, 1, "%s: %s -> %s %s (count=%d,rule=%d,line=%d)\n", name,
                   NiAddrToStr2(addr, addrText, sizeof addrText), permName(r.permission), ruleText,
                   r.hitCount, i + 1, r.lineNo);
        }
        return rc;
    }
    if (mNoMatch < INT32_MAX) mNoMatch += 1;
    NiITrcWarn(tf, kFile, __LINE__, "%s: %s -> %s (%s, count=%d)\n", name,
               NiAddrToStr2(addr, addrText, sizeof addrText), mDefaultDeny ? "deny" : "permit",
               mRuleCount == 0 ? "empty ACL" : "no rule matched", mNoMatch);
    return mDefaultDeny ? NI_ACL_DENIED : 0;
}

void NiAcl::flush() {
    if (NiIAclIsRefuseAll(this)) return;  /* counts nothing, shared */
    for (int i = 0; i < mRuleCount && i < NI_ACL_MAX_RULES; ++i) mRules[i].hitCount = 0;
    mNoMatch = 0;
}

NIERR NiAcl::dump(CTrcHandle* ppTF, char* buffer, int len) {
    static const char* const name = "NiAcl::dump";
    CTrcHandle out = ppTF != nullptr ? *ppTF : nullptr;
    bool toTrace = ppTF != nullptr && *ppTF != nullptr;
    if (toTrace) NiITrc(out, 2, "%s\n", name);
    bool filling = buffer != nullptr && len > 0;
    if (filling) buffer[0] = 0;
    for (int i = 0; i < mRuleCount && i < NI_ACL_MAX_RULES && mRules[i].permission != 0; ++i) {
        const NI_ACL_RULE& r = mRules[i];
        char ruleText[NI_ADDRMASK_STR_LEN];
        if (NiAddrMaskToStr(&r.addr, &r.mask, ruleText, sizeof ruleText) != 0) ruleText[0] = 0;
        char line[256];
        snprintfR(line, sizeof line, "%d: %s %s (count=%d,line %d)\n", i + 1, permName(r.permission),
                  ruleText, r.hitCount, r.lineNo);
        if (toTrace) NiITrc(out, 2, "%s", line);
        if (!filling) continue;
        size_t used = strlen(buffer);
        size_t left = (size_t)len - used;
        if (strlen(line) < left) {
            memcpy(buffer + used, line, strlen(line) + 1);
            continue;
        }
        snprintfR(buffer + used, left, "%s", "< truncated >\n");
        NiITrc(out, 2, "%s: dump to buffer truncated at line %d\n", name, r.lineNo);
        filling = false;
    }
    return 0;
}

NIERR NiIAclAppendRuleAt(NiAcl* acl, const char* pLine, int lineNo) {
    static const char* const name = "NiIAclAppendRule";
    if (pLine == nullptr || acl == nullptr)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pLine == NULL)", name);
    NiITrc(tf, 2, "%s: parse ACL line '%s'\n", name, pLine);
    char copy[NI_ACL_LINE_MAX + 1];
    size_t n = strnlenR(pLine, NI_ACL_LINE_MAX);
    memcpy(copy, pLine, n);
    copy[n] = 0;
    if (copy[0] == '#') {
        NiITrc(tf, 2, "%s: skip comment line '%s'\n", name, pLine);
        return 0;
    }
    char* hash = strchr(copy, '#');
    if (hash != nullptr) {
        *hash = 0;
        NiITrc(tf, 2, "%s: remove comment '%s'\n", name, pLine);
    }
    const char* start = pLine;
    while (*start == ' ' || *start == '\r') ++start;
    if (*start == 0) {
        NiITrc(tf, 2, "%s: skip empty line '%s'\n", name, pLine);
        return 0;
    }
    char* save = nullptr;
    char* perm = strtok_r(copy, " \t", &save);
    if (perm == nullptr)
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: missing token '%s|%s' in '%s' line %d.", name,
                         "permit", "deny", start, lineNo);
    char* addrTok = strtok_r(nullptr, " \t", &save);
    if (addrTok == nullptr)
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: missing token 'addr/mask' in '%s' line %d.", name,
                         start, lineNo);
    NI_NODEADDR addr, mask;
    char flag = 0;
    if (NiStrToAddrMask(addrTok, &addr, &mask, &flag) != 0)
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: invalid address/mask  '%s' in line %d.", name,
                         addrTok, lineNo);
    int permission;
    if (strcasecmp(perm, "permit") == 0) {
        permission = NI_ACL_PERMIT;
    } else if (strcasecmp(perm, "deny") == 0) {
        permission = NI_ACL_DENY;
    } else {
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: unexpected permission '%s' in line %d.", name, perm,
                         lineNo);
    }
    NiITrc(tf, 2, "%s: read permission '%s', address '%s'\n", name, perm, addrTok);
    int level = 2;
    char* levelTok = strtok_r(nullptr, " \t", &save);
    if (levelTok != nullptr) {
        char* end = nullptr;
        errno = 0;
        long v = strtol(levelTok, &end, 10);
        if (end == levelTok || *end != 0 || errno != 0 || v < 1 || v > 3)
            return NiIErrTrc(kFile, __LINE__, NIEINVAL,
                             "%s: invald tracelevel '%s' (min=1, max=3) in '%s' line %d.", name,
                             levelTok, start, lineNo);
        level = (int)v;
        NiITrc(tf, 2, "%s: read tracelevel '%d'\n", name, level);
    }
    return acl->appendRule(permission, &addr, &mask, level, lineNo);
}

NIERR NiIAclParseStringAt(NiAcl* acl, int hdl, char* text) {
    static const char* const name = "NiIAclParseString";
    if (acl == nullptr || text == nullptr)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pAclString == NULL)", name);
    NIERR rc = 0;
    int lineNo = 0;
    char* p = text;
    while (*p != 0) {
        char* eol = strchr(p, '\n');
        char* next = eol != nullptr ? eol + 1 : p + strlen(p);
        if (eol != nullptr) {
            *eol = 0;
            if (eol > p && eol[-1] == '\r') eol[-1] = 0;
        }
        ++lineNo;
        rc = NiIAclAppendRuleAt(acl, p, lineNo);
        if (rc != 0) {
            NiITrcWarn(tf, kFile, __LINE__, "%s: incomplete ACL (rules=%d) applied to hdl %d\n", name,
                       acl->mRuleCount, hdl);
            return rc;
        }
        p = next;
    }
    if (acl->mRuleCount == 0) {
        NiITrcWarn(tf, kFile, __LINE__, "%s: empty ACL applied to hdl %d\n", name, hdl);
        return NIEINVAL;
    }
    return rc;
}

NIERR NiIAclReadFileAt(NiAcl* acl, int hdl, const char* pFileName) {
    static const char* const name = "NiIAclReadFile";
    if (pFileName == nullptr || acl == nullptr)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pAclFile == NULL)", name);
    /* Opened without waiting (a FIFO would block until a writer comes),
     * and read only when it is a regular file: a directory, FIFO or device
     * has no size to read. */
    int fd = open(pFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: could not open ACL file '%s'.", name, pFileName);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: ACL file '%s' is not a regular file", name, pFileName);
    }
    /* Read with the descriptor itself: no stream to allocate, so the only
     * allocation is the text's, and its failure is named as such. */
    long size = st.st_size > (off_t)LONG_MAX - 1 ? -1 : (long)st.st_size;
    if (size < 0) {
        close(fd);
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: error reading file '%s' errno=%d (%ld %ld)", name,
                         pFileName, EFBIG, size, 0L);
    }
    char* text = static_cast<char*>(malloc((size_t)size + 1));
    if (text == nullptr) {
        close(fd);
        return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: out of memory, malloc(%ld) failed", name, size + 1);
    }
    long got = 0;
    int err = 0;
    while (got < size) {
        ssize_t r = read(fd, text + got, (size_t)(size - got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) err = errno;
        if (r <= 0) break;
        got += (long)r;
    }
    close(fd);
    if (got != size) {
        free(text);
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: error reading file '%s' errno=%d (%ld %ld)", name,
                         pFileName, err, size, got);
    }
    text[size] = 0;
    /* The text is parsed up to its first zero: a file with a NUL byte would
     * load only the rules before it. */
    const char* nul = static_cast<const char*>(memchr(text, 0, (size_t)size));
    if (nul != nullptr) {
        long at = (long)(nul - text);
        free(text);
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: NUL byte in ACL file '%s' at offset %ld", name,
                         pFileName, at);
    }
    NIERR rc = NiIAclParseStringAt(acl, hdl, text);
    free(text);
    return rc;
}

namespace {
/* The list a handle holds when no list of its own could be allocated and
 * it had none before: no rules, everything denied, status "out of memory".
 * A listen handle whose caller asked for a list never admits every peer
 * for want of memory. It is shared, never freed and never takes rules;
 * the next create that gets its memory replaces it. */
NiAcl* refuseAllList() {
    /* Made once (thread-safe) and never written again: it keeps no
     * counts, so no handle's flush or check touches what another handle
     * (or thread) sees. */
    static NiAcl* const list = [] {
        static NiAcl l(1);
        l.mStatus = NIEINTERN;
        return &l;
    }();
    return list;
}
}  // namespace

bool NiIAclIsRefuseAll(const NiAcl* acl) { return acl != nullptr && acl == refuseAllList(); }

NIERR NiIAclCreateAt(NiAcl** ppAcl, int hdl, const char* pAclString, const char* pAclFile,
                     uint8_t defaultDeny) {
    static const char* const name = "NiIAclCreate";
    if (ppAcl == nullptr)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pHdl == NULL)", name);
    NiAcl* old = *ppAcl;
    bool oldGood = false;
    if (old != nullptr) {
        NiITrc(tf, 2, "%s: found active ACL\n", name);
        oldGood = old->mStatus == 0 && !NiIAclIsRefuseAll(old);
        if (oldGood)
            NiITrc(tf, 2, "%s: status=ok -> keep active ACL for fallback\n", name);
        else
            NiITrc(tf, 2, "%s: status!=ok -> we do not have a 'last known good'\n", name);
    }
    /* Falls back to the good list after a failed load. */
    auto keepLastGood = [&](NiAcl* failed) {
        NiITrcWarn(tf, kFile, __LINE__, "%s: can not load new ACL, keeping 'last known good'\n", name);
        if (failed != nullptr) delete failed;
        *ppAcl = old;
        return NI_ACL_KEPT_LAST_GOOD;
    };
    /* The new list is allocated before the old one is let go: a handle is
     * never left without a list. */
    NiAcl* acl = new (std::nothrow) NiAcl(defaultDeny);
    if (acl == nullptr) {
        NIERR rc = NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: out of memory: malloc(%ld) failed", name,
                             (long)sizeof(NiAcl));
        if (oldGood) return keepLastGood(nullptr);
        /* A list of a failed load stays in force as it was; a handle
         * without one denies every peer. */
        if (old == nullptr) *ppAcl = refuseAllList();
        return rc;
    }
    if (old != nullptr && !oldGood && !NiIAclIsRefuseAll(old)) delete old;
    *ppAcl = acl;
    NIERR rc = 0;
    if (pAclString != nullptr) {
        size_t n = strlen(pAclString) + 1;
        char* copy = static_cast<char*>(malloc(n));
        if (copy == nullptr) {
            /* The new, empty list (which denies by default) stays. */
            rc = NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: out of memory: malloc(%ld) failed", name, (long)n);
            acl->mStatus = rc;
            if (oldGood) return keepLastGood(acl);
            return rc;
        }
        memcpy(copy, pAclString, n);
        rc = NiIAclParseStringAt(acl, hdl, copy);
        free(copy);
    } else if (pAclFile != nullptr) {
        rc = NiIAclReadFileAt(acl, hdl, pAclFile);
    }
    acl->mStatus = rc;
    if (!oldGood) return rc;
    if (rc == 0) {
        delete old;
        return 0;
    }
    return keepLastGood(acl);
}

NIERR NiIAclDeleteAt(NiAcl** ppAcl) {
    if (ppAcl == nullptr) return NIEINVAL;
    if (!NiIAclIsRefuseAll(*ppAcl)) delete *ppAcl;
    *ppAcl = nullptr;
    return 0;
}

extern "C" {
NIERR NiAclInit(void) { return 0; }
NIERR NiAclExit(void) { return 0; }
}
