// Settings of the SSL layer: profile parameters with the source of their
// value, PSE and library file names from a given name, a parameter or a
// default, and ALPN protocol lists.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "ssslint.h"
#include "zorparam.h"

namespace {

// Looks up SSL settings and turns their text into values, paths and wire lists. getParam resolves
// one parameter, trims it and converts it into whichever outputs the caller asked for;
// composeFilename uses it, through the exported ZorISSLGetParam, when no name was given. The two
// exported wrappers turn exceptions into SSSLERR_OUT_OF_MEMORY, so none leaves an extern "C" call.
// Copies belong to the caller and must be freed, while a value pointer stays with the store. The
// ALPN parser stands apart and fills a list that ZorISSLFreeAlpnList releases.
bool same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }
bool set(const char* a) { return a != nullptr; }

// A value cut from the stored text, saved once into the store's pool (which
// is never freed), so that every caller may hold it.
const char* savedValue(const std::string& val) {
    // The mutex guards both the lookup and the insert, so two threads asking for the same text get
    // the same pointer. A failed save is not entered in the map, which lets the next call try
    // again.
    static std::mutex lock;
    static std::map<std::string, const char*> saved;
    std::lock_guard<std::mutex> hold(lock);
    auto it = saved.find(val);
    if (it != saved.end()) return it->second;
    const char* p = zorparamStrSave(val.c_str());
    if (p != nullptr) saved.emplace(val, p);
    return p;
}

}  // namespace

// Maps '0'-'9' to 0-9 and either case of 'a'-'f' to 10-15, and answers -1 for anything else, so a
// caller has to test the sign before using the digit in arithmetic.
extern "C" int ZorISSLHexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

int getParam(const char* group, const char* name, int required, int quiet, const char** value, char** copy,
             char** copy2, long* number, int* boolean, int* explicitSet) {
    // Outputs are reset before the first check, so each early return leaves defined values. A
    // number of -1 and a null pointer are what the caller sees when an optional parameter has no
    // value.
    if (value) *value = nullptr;
    if (copy) *copy = nullptr;
    if (copy2) *copy2 = nullptr;
    if (number) *number = -1;
    if (boolean) *boolean = 0;
    if (explicitSet) *explicitSet = 0;
    if (name == nullptr) return SSSLERR_FUNC_ARGS;
    char full[200];
    // The precisions cut the group to 32 and the name to 128 characters, so the longest key takes
    // 32 + 1 + 128 = 161 characters and fits the 200-byte buffer with its end.
    if (group)
        snprintf(full, sizeof full, "%.32s/%.128s", group, name);
    else
        snprintf(full, sizeof full, "%.128s", name);
    bool dirValue = group == nullptr && strncmp(name, "DIR_", 4) == 0;
    char *l11 = nullptr, *l13 = nullptr, *l21 = nullptr, *l23 = nullptr, *l24 = nullptr, *l31 = nullptr,
         *l32 = nullptr, *l33 = nullptr, *l34 = nullptr, *eff = nullptr;
    char e24 = 0, e34 = 0;
    zorparamGetLevels(full, &l11, &l13, &l21, &l23, &l24, &e24, &l31, &l32, &l33, &l34, &e34, &eff);
    const char* v = eff ? eff : l34;
    const char* tag = "[---]";
    bool expl = false;
    if (v != nullptr) {
        if (set(l11)) tag = (!set(l13) || same(l13, l11)) ? "[ctc]" : "[ctv]";
        // The tag tells which level supplied the value. With l11 "1" and both l21 and l31 "2", the
        // first test fails because l31 equals l21, and the second gives [dpf]. If l31 repeats l11,
        // the tag chosen from l11 stays and the value does not count as explicitly set.
        if (set(l31)) {
            if ((!set(l21) || !same(l31, l21)) && (!set(l11) || !same(l31, l11))) {
                tag = "[ipf]";
                expl = true;
            } else if (same(l31, l21) && (!set(l11) || !same(l21, l11))) {
                tag = "[dpf]";
                expl = true;
            }
        }
    }
    const char* prefix = sssl_is_initialized ? "  " : "= ";
    std::string val;
    if (v != nullptr) {
        const char* p = v;
        while (*p == ' ' || *p == '\t') ++p;
        bool defaultNonEmpty = set(l11) && l11[strspn(l11, " \t")] != 0;
        if (*p != 0 || !defaultNonEmpty) val = p;
        while (!val.empty() && (val.back() == ' ' || val.back() == '\t')) val.pop_back();
    }
    // A value of blanks alone counts as empty here, since trimming has already run. A required
    // parameter then fails, while an optional one returns 0 with the outputs still at their reset
    // values.
    if (v == nullptr || val.empty()) {
        if (required) {
            ssslErr(1, " REQUIRED Parameter %.128s %.16s!\n", full, v ? "EMPTY" : "MISSING");
            return SSSLERR_ZORPARAM_MISSING;
        }
        if (!quiet) ssslTrc(3, "%.16s Optional Parameter %.128s %.16s\n", prefix, full, v ? "empty" : "undefined");
        return 0;
    }
    if (val.size() > SSSL_MAX_PARAM_LEN) {
        val.resize(SSSL_MAX_PARAM_LEN);
        ssslTrc(1, "*** WARNING => Parameter \"%.128s\" exceeds %d chars, truncating it\n", full, SSSL_MAX_PARAM_LEN);
        ssslTrc(1, "%.16s%.8s %.128s=%.*s\n", prefix, tag, full, static_cast<int>(val.size()), val.c_str());
    } else {
        // With quiet equal to 1 the line drops to trace level 3, unless the value was explicitly
        // set and is not a DIR_ parameter; other quiet values trace at level 1.
        int level = (quiet == 1 && !(expl && !dirValue)) ? 3 : 1;
        ssslTrc(level, "%s%s %.128s=%.*s\n", prefix, tag, full, static_cast<int>(val.size()), val.c_str());
    }
    // The value pointer is into the store and stays valid: the stored text
    // itself when it is the value as it stands, else the value saved once
    // into the store's pool. The copies are the caller's.
    const char* inStore = v + strspn(v, " \t");
    // Leading blanks are skipped by moving the pointer, but trailing ones cannot be cut inside the
    // store. For a stored " abc" the pointer moves by one; for "abc " the lengths 4 and 3 differ,
    // and "abc" is saved separately.
    if (value && (strlen(inStore) != val.size() || strncmp(inStore, val.c_str(), val.size()) != 0)) {
        inStore = savedValue(val);
        if (inStore == nullptr) return SSSLERR_OUT_OF_MEMORY;
    }
    if (copy) {
        *copy = ZorISSLStrDup(val.c_str(), val.size());
        if (*copy == nullptr) return SSSLERR_OUT_OF_MEMORY;
    }
    if (copy2) {
        *copy2 = ZorISSLStrDup(val.c_str(), val.size());
        if (*copy2 == nullptr) {
            // The first copy is released when the second fails, so the caller gets both or neither
            // and has nothing to free after an error.
            if (copy) {
                free(*copy);
                *copy = nullptr;
            }
            return SSSLERR_OUT_OF_MEMORY;
        }
    }
    if (value) *value = inStore;
    // Parsing stops at the first character that is no decimal digit: "12k" gives 12, and text
    // without leading digits gives 0, which differs from the -1 kept for a missing value.
    if (number) *number = strtol(val.c_str(), nullptr, 10);
    // The first character decides, except for the letter o, where the second must be n: "on" is
    // true and "off" is false. val is not empty here, so strchr cannot match the end of its own
    // string.
    if (boolean) {
        char c = val[0];
        *boolean = strchr("1TXYty", c) != nullptr ||
                   ((c == 'O' || c == 'o') && val.size() > 1 && (val[1] == 'n' || val[1] == 'N'));
    }
    if (explicitSet) *explicitSet = expl;
    return 0;
}

int composeFilename(const char* given, const char* param, const char* defaultName, const char* dir, char** copy,
                    char** copy2) {
    if (copy) *copy = nullptr;
    if (copy2) *copy2 = nullptr;
    std::string name;
    int from = 0;  // 1 given, 2 parameter, 3 default
    // A given name wins over the parameter, and the parameter over the default. The parameter is
    // marked required just when there is no default, so its absence is then reported by the lookup
    // itself.
    if (given && *given) {
        name = given;
        from = 1;
    } else {
        if (param && sssl_use_profile) {
            char* v = nullptr;
            int rc = ZorISSLGetParam("ssl", param, defaultName == nullptr, 1, nullptr, &v, nullptr, nullptr, nullptr,
                                     nullptr);
            if (rc != 0) return rc;
            if (v && *v) {
                name = v;
                from = 2;
            }
            free(v);
        }
        if (from == 0) {
            if (defaultName == nullptr) return SSSLERR_ZORPARAM_MISSING;
            name = defaultName;
            from = 3;
        }
    }
    std::string path;
    // A name with the memory prefix, a slash, or a colon from the third character on is taken as
    // it stands. In "C:x" the colon has index 1, so that name is still joined to dir.
    bool asIs = name.rfind(ZOR_MEMPSE_PREFIX, 0) == 0 || name.find('/') != std::string::npos ||
                (name.size() > 2 && name.find(':', 2) != std::string::npos);
    if (asIs || dir == nullptr || *dir == 0) {
        path = name;
    } else {
        size_t dl = strlen(dir);
        // The 2 stands for the slash and the ending zero: a directory of 10 and a name of 5
        // characters count as 17 against the limit.
        if (dl + name.size() + 2 > SSSL_MAX_PATH_LEN) {
            ssslErr(1, "%.64s(): len(path)=%d + len(filename)=%d  max=%d\n", "ZorISSLComposeFilename",
                    static_cast<int>(dl), static_cast<int>(name.size()), SSSL_MAX_PATH_LEN);
            return SSSLERR_FILENAME_TRUNCATED;
        }
        path = std::string(dir) + "/" + name;
    }
    if (path.size() > SSSL_MAX_PATH_LEN) return SSSLERR_FILENAME_TRUNCATED;  // never cut
    if (copy && (*copy = ZorISSLStrDup(path.c_str(), path.size())) == nullptr) return SSSLERR_OUT_OF_MEMORY;
    if (copy2 && (*copy2 = ZorISSLStrDup(path.c_str(), path.size())) == nullptr) {
        if (copy) {
            free(*copy);
            *copy = nullptr;
        }
        return SSSLERR_OUT_OF_MEMORY;
    }
    const char* pfx = sssl_is_initialized ? "  " : "= ";
    if (from == 2)
        ssslTrc(1, "%s      resulting Filename = \"%.256s\"\n", pfx, path.c_str());
    else if (from == 3)
        ssslTrc(2, "  %.64s(%.64s): using default \"%.256s\"\n", "ZorISSLComposeFilename", param ? param : "",
             path.c_str());
    else
        ssslTrc(2, "  %.64s(%.64s): Filename = \"%.256s\"\n", "ZorISSLComposeFilename", param ? param : "", path.c_str());
    return 0;
}

}  // namespace

extern "C" int ZorISSLGetParam(const char* group, const char* name, int required, int quiet, const char** value,
                               char** copy, char** copy2, long* number, int* boolean, int* explicitSet) {
    try {
        return getParam(group, name, required, quiet, value, copy, copy2, number, boolean, explicitSet);
    } catch (...) {
        // (the copies are made last, after everything that can throw)
        if (value) *value = nullptr;
        if (number) *number = -1;
        if (boolean) *boolean = 0;
        if (explicitSet) *explicitSet = 0;
        return SSSLERR_OUT_OF_MEMORY;
    }
}

extern "C" int ZorISSLComposeFilename(const char* given, const char* param, const char* defaultName, const char* dir,
                                      char** copy, char** copy2) {
    try {
        return composeFilename(given, param, defaultName, dir, copy, copy2);
    } catch (...) {
        // (the copies are made last, after everything that can throw)
        return SSSLERR_OUT_OF_MEMORY;
    }
}

// Releases the buffer but not the list structure, which belongs to the caller. Clearing the
// pointer makes a second call harmless, and ZorISSLParseAlpnList relies on that when it replaces a
// list.
extern "C" void ZorISSLFreeAlpnList(SSSL_ALPN_LIST* list) {
    if (list == nullptr) return;
    free(list->buffer);
    list->buffer = nullptr;
    list->length = list->count = 0;
}

extern "C" int ZorISSLParseAlpnList(const char* text, SSSL_ALPN_LIST* list) {
    if (list == nullptr) return SSSLERR_INTERNAL_BUG;
    if (text == nullptr) {
        ZorISSLFreeAlpnList(list);
        return 0;
    }
    // The new list is made in full beside the old one, which it replaces
    // only when complete: a failure leaves the caller's list as it was.
    // Escapes only shorten the text, and every name gets the zero byte of
    // one separator or of the end.
    size_t textLen = strlen(text);
    if (textLen >= static_cast<size_t>(INT_MAX)) return SSSLERR_BAD_ALPN_LIST;
    // For "h2:http/1.1" the text has 11 characters, and the result is two zero-ended names of 3 +
    // 9 = 12 bytes, exactly textLen + 1.
    char* out = static_cast<char*>(malloc(textLen + 1));
    if (out == nullptr) return SSSLERR_OUT_OF_MEMORY;
    size_t used = 0, cur = 0;
    int count = 0;
    int rc = 0;
    for (const char* p = text; rc == 0; ++p) {
        char c = *p;
        if (c == 0 || c == ':') {
            // Names of no length are dropped, so "a::b" or a trailing colon yields no empty entry
            // and does not raise the count.
            if (cur > 0) {
                out[used + cur] = 0;
                used += cur + 1;
                cur = 0;
                ++count;
            }
            if (c == 0) break;
            continue;
        }
        if (c == '\\') {
            char n = p[1];
            if (n == 0) {
                rc = SSSLERR_BAD_ALPN_LIST;
                break;
            }
            if (n == 'x') {
                // Each digit is read only after the one before it proved valid, so a text ending
                // inside the escape is not read past its zero byte.
                int h = p[2] ? ZorISSLHexDigit(p[2]) : -1;
                int l = (h >= 0 && p[3]) ? ZorISSLHexDigit(p[3]) : -1;
                // A zero byte would split the name inside the zero-ended list.
                if (h < 0 || l < 0 || (h == 0 && l == 0)) {
                    rc = SSSLERR_BAD_ALPN_LIST;
                    break;
                }
                c = static_cast<char>(h * 16 + l);
                // This leaves p on the second hex digit, and the loop's own increment steps past
                // it. "\x2f" becomes 2 * 16 + 15 = 47, a slash.
                p += 3;
            } else {
                c = n;
                p += 1;
            }
        }
        out[used + cur++] = c;
        if (cur > SSSL_MAX_ALPN_NAME) rc = SSSLERR_NAME_TOO_LONG;
    }
    // A text without names, such as "" or "::", is no error: the caller's list is emptied and 0 is
    // returned.
    if (rc != 0 || count == 0 || used == 0) {
        free(out);
        if (rc == 0) ZorISSLFreeAlpnList(list);
        return rc;
    }
    ZorISSLFreeAlpnList(list);
    list->buffer = out;
    list->length = static_cast<int>(used);
    list->count = count;
    return 0;
}
