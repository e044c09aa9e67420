// SSF support layer texts: the SSF code table with names and descriptions,
// signer/recipient list texts and traces, hex dumps, the settings reader.
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ssfsup.h"
#include "zorstr.h"

// Turns SSF codes, signer/recipient entries and raw bytes into readable text, and splits settings
// lines into names and values. A code is looked up in this table by findCode, on which
// SsfErrorName and SsfErrorDescription rest. An entry is formatted by infoText into a string,
// which giveText copies to the heap for the caller; the trace functions take that same path and
// free the copy after writing it. Unknown codes and settings lines are handed out in static
// buffers, so those results last only until a later call reuses the buffer. The table may be in
// any order but must keep its closing row with the null name.
extern "C" const SsfErrorDesc ssf_error_desc[] = {
    {0, "SSF_API_OK", "Success"},
    {1, "SSF_API_NOSECTK", "No Security Toolkit found"},
    {2, "SSF_API_INVALID_FORMAT", "Invalid or unsupported format"},
    {3, "SSF_API_NODATA", "No data supplied or no data available"},
    {4, "SSF_API_NOMEMORY", "Memory or resource allocation failed (out of memory?)"},
    {5, "SSF_API_SIGNER_ERRORS", "At least one signer could not be processed successfully; see the signer list"},
    {6, "SSF_API_NORESULTLISTMEMORY", "No memory for the signer/recipient result list"},
    {7, "SSF_API_UNKNOWN_PAB", "Unknown private address book"},
    {8, "SSF_API_INVALID_PAB_PASSWORD", "Invalid password for the private address book"},
    {9, "SSF_API_RECIPIENT_ERRORS", "At least one recipient could not be processed successfully"},
    {10, "SSF_API_INVALID_MDALG", "Invalid or unsupported hash algorithm"},
    {11, "SSF_API_ENCODE_FAILED", "Encoding failed"},
    {12, "SSF_API_DECODE_FAILED", "Decoding failed"},
    {13, "SSF_API_UNKNOWN_SECTK_ERROR", "Unknown error of the security toolkit"},
    {16, "SSF_API_SECTK_FUNCTION_NOT_AVAIL", "Security toolkit does not contain or provide requested API-function"},
    {17, "SSF_API_INVALID_FUNCARGS", "Invalid function arguments supplied to SSF API call"},
    {18, "SSF_API_INTERNAL_BUG", "Software error -- internal consistency check failed"},
    {19, "SSF_API_INSECURE_MDALG", "Hash algorithm is not secure enough"},
    {20, "SSF_API_CERT_EXPIRED", "Certificate expired or not yet valid"},
    {21, "SSF_API_PROFILE_LOCKED", "Profile (PSE) is locked"},
    {22, "SSF_API_UNKNOWN_SIGNER", "Signer is not known: no trusted path to the signer's certificate"},
    {23, "SSF_API_UNKNOWN_PROFILE", "Profile (PSE) not found"},
    {24, "SSF_API_INVALID_PROFILE", "Profile (PSE) is invalid or damaged"},
    {25, "SSF_API_INVALID_PASSWORD", "Invalid password for the profile (PSE)"},
    {26, "SSF_API_NOCERTIFICATE", "No certificate available"},
    {27, "SSF_API_SIGNER_NOT_OK", "Signature verification failed (for signer) or Envelope failed (for recipient)"},
    {28, "SSF_API_UNDEFINED_RESULT", "This signer or recipient entry was not processed"},
    {29, "SSF_API_BAD_NAME", "Invalid name"},
    {30, "SSF_API_ALG_MISMATCH", "Algorithm mismatch"},
    {31, "SSF_API_REVOCATION_CERT_REVOKED", "A certificate in the path has been revoked"},
    {32, "SSF_API_REVOCATION_CHECK_FAILED", "Revocation check failed"},
    {33, "SSF_API_REVOCATION_CHECK_ERROR", "Error during the revocation check"},
    {34, "SSF_API_REVOCATION_CERT_UNKNOWN", "Revocation status of the certificate is unknown"},
    {35, "SSF_API_REVOCATION_CERT_ON_HOLD", "Certificate is on hold"},
    {40, "SSF_API_BAD_CERT", "Bad certificate"},
    {41, "SSF_API_BAD_CRLSIGNER_CERT", "Certificate of the CRL issuer missing or bad"},
    {42, "SSF_API_BAD_CRL", "Bad CRL"},
    {43, "SSF_API_NO_CRL_FOR_CERT", "No suitable CRL supplied for Certificate"},
    {44, "SSF_API_CRL_OUTDATED", "CRL is outdated"},
    {49, "SSF_API_CRL_SIGNATURE_NOT_VERIFIED", "Signature of the CRL could not be verified"},
    {51, "SSF_AUX_NOMEMORY", "Memory allocation failed for ssfaux function"},
    {52, "SSF_AUX_NOSIGRCPID", "Signer/Recipient Id is empty or missing"},
    {53, "SSF_AUX_NOSIGRCPINFO", "Signer/Recipient Info is empty or missing"},
    {54, "SSF_AUX_NOSIGRCPINFOLIST", "Signer/Recipient Info List is empty or missing"},
    {81, "SSF_API_CHAINBUILD_ERROR", "Certificate chain could not be built"},
    {82, "SSF_API_CHAINPARSE_ERROR", "Certificate chain could not be parsed"},
    {201, "SSF_KRN_NOOP", "No operation"},
    {202, "SSF_KRN_NOMEMORY", "Memory or resource allocation failed (out of memory?)"},
    {203, "SSF_KRN_OPINV", "Invalid operation"},
    {204, "SSF_KRN_NOSSFLIB", "SSF Toolkit not available"},
    {205, "SSF_KRN_SIGNER_LIST_ERROR", "Error in the signer list"},
    {206, "SSF_KRN_RECIPIENT_ERROR", "Error in the recipient list"},
    {208, "SSF_KRN_INPUT_DATA_ERROR", "Error in the input data"},
    {209, "SSF_KRN_INVALID_PAR", "Invalid parameter"},
    {210, "SSF_KRN_INVALID_PARLEN", "Invalid parameter length"},
    {256, "SSF_API_ERROR_DECODING_PKCS7", "Error decoding the PKCS#7 data"},
    {257, "SSF_API_ERROR_WRONG_PK", "Wrong public key"},
    {258, "SSF_API_ERROR_UPDATE_CERT", "Error updating the certificate"},
    {259, "SSF_API_ERROR_UPDATE_PKROOT", "Error updating the root key"},
    {260, "SSF_API_ERROR_UPDATE_FCPATH", "Error updating the certification path"},
    {261, "SSF_API_ERROR_DECODING_X509", "Error decoding the X.509 certificate"},
    {262, "SSF_API_ERROR_DECODING_BASE64", "Error decoding Base64 data"},
    {263, "SSF_API_ERROR_DECODING_PEM", "Error decoding PEM data"},
    {264, "SSF_API_ERROR_VERIFY_CERT", "Error verifying the certificate"},
    {265, "SSF_API_ERROR_DECODING_INPUT", "Error decoding the input"},
    {272, "SSF_API_ERROR_READING_INPUT", "Error reading the input"},
    {273, "SSF_API_ERROR_NO_RESOURCES", "No resources available"},
    {274, "SSF_API_ERROR_INCOMPLETE_CERT_PATH", "Certification path is incomplete"},
    {288, "SSF_API_ERROR_CREATE_KEYVALUE", "Error creating the key value"},
    {289, "SSF_API_ERROR_UNSUPPORTED_KEYVALUE", "Unsupported key value"},
    {290, "SSF_API_ERROR_PARSE_KEYVALUE", "Error parsing the key value"},
    {320, "SSF_API_ERROR_DECODING_TSTAMP_REQ", "Error decoding the RFC3161 TimeStampRequest"},
    {321, "SSF_API_ERROR_DECODING_TSTAMP_RESP", "Error decoding the RFC3161 TimeStampResponse"},
    {322, "SSF_API_ERROR_DECODING_TSTOKEN", "Error decoding the RFC3161 TimeStampToken"},
    {323, "SSF_API_ERROR_DECODING_TSTINFO", "Error decoding the RFC3161 TSTInfo"},
    {324, "SSF_API_MISSING_TSTOKEN", "No TimeStampToken contained in TimeStampResponse (or input data)"},
    {325, "SSF_API_BAD_TSTOKEN", "RFC3161 TimeStampToken is bad or does not match the data"},
    {326, "SSF_API_BAD_TSTINFO", "RFC3161 TSTInfo is bad"},
    {327, "SSF_API_WRONG_TSTAMP_RESP", "RFC3161 TimeStampResponse does not match the TimeStampRequest"},
    {328, "SSF_API_PKCS7_NO_SIGNEDDATA", "PKCS#7 data is not SignedData"},
    {329, "SSF_API_PKCS7_BAD_SIGNEDDATA", "PKCS#7 SignedData is bad"},
    {330, "SSF_API_BAD_TSA_CERT", "Certificate of the TimeStamp authority is bad or not trusted"},
    {331, "SSF_API_SIGNER_CERT_EXPIRED_BEFORE_TSTAMP", "Signer certificate expired before the TimeStamp"},
    {332, "SSF_API_PKCS7_SD_BAD_SIGNERINFO", "PKCS#7 SignedData has a bad SignerInfo"},
    {333, "SSF_API_TSTAMP_FROM_THE_FUTURE", "RFC3161 TimeStamp genTime is from the future -- clock skew?"},
    {334, "SSF_API_TSTAMP_ONLY_WITH_SINGLE_SIGNER", "RFC3161 TimeStamp only possible with a single signer"},
    {335, "SSF_API_PKCS7_WITHOUT_TSTAMP", "PKCS#7 SignedData without RFC3161 TimeStamp"},
    {336, "SSF_API_TSTAMP_NOT_FRESH", "RFC3161 TimeStamp is not fresh"},
    {337, "SSF_API_TSTAMP_OUTSIDE_TSA_CERT_VALIDITY", "RFC3161 TimeStamp lies outside the validity of the TSA certificate"},
    {0, nullptr, nullptr},
};

namespace {

// Searches from the top, so the first row would win if a code stood in the table twice. Null means
// the code is unknown, and both callers then build a substitute text.
const SsfErrorDesc* findCode(int code) {
    // The loop ends on the null name and not on code 0, because the first row, success, has code 0
    // as well.
    for (const SsfErrorDesc* d = ssf_error_desc; d->name; ++d)
        if (d->code == code) return d;
    return nullptr;
}

// The attribute lets the compiler check the arguments against the format: parameter 2 is the
// format and the values start at parameter 3.
void appendf(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: the first pass only measures, the second writes straight into the string once it
// has grown. The text can thus have any length that fits an int, with no fixed buffer to cut it.
void appendf(std::string& s, const char* fmt, ...) {
    // The measuring pass uses up ap, so the writing pass needs its own copy, made before the first
    // one runs.
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // A negative n is a formatting error and 0 is an empty text; the string stays as it was in
    // both cases.
    if (n > 0) {
        size_t old = s.size();
        // vsnprintf also writes a closing zero, so one more character is reserved and then cut off
        // again. Adding "cd" to "ab" gives old = 2 and n = 2: the size goes to 5, then back to 4.
        s.resize(old + static_cast<size_t>(n) + 1);
        vsnprintf(&s[old], static_cast<size_t>(n) + 1, fmt, ap2);
        s.resize(old + static_cast<size_t>(n));
    }
    va_end(ap2);
}

// The last step of the text functions: copies the string into malloc memory, so that C callers can
// release it with free(). The outputs are set only after all checks have passed.
int giveText(const std::string& s, char** text, unsigned int* textLen) {
    if (text == nullptr) return SSF_API_INVALID_FUNCARGS;
    if (s.size() > UINT_MAX) return SSF_AUX_NOMEMORY;  // its length could not be told
    char* t = static_cast<char*>(malloc(s.size() + 1));
    if (t == nullptr) return SSF_AUX_NOMEMORY;
    // The extra byte is the closing zero, which textLen doesn't count: "abc" takes 4 bytes and
    // reports 3.
    memcpy(t, s.c_str(), s.size() + 1);
    *text = t;
    if (textLen) *textLen = static_cast<unsigned int>(s.size());
    return 0;
}

// Appends the block for one entry. The caller must pass a non-null info; both callers check that
// first. Running out of memory leaves here as an exception, which they turn into a code.
void infoText(const SsfSigRcpSsfInfo* info, std::string& s) {
    s += "Signer/Recipient Security Information :\n";
    // The length is tested as an int because "%.*s" takes its precision as one. An empty field
    // prints no line, and neither does a length that turns negative in the cast. The field needs
    // no closing zero, but the text stops at a zero byte inside it, while the number in brackets
    // still shows the full length.
    if (static_cast<int>(info->sigRcpIdLen) > 0)
        appendf(s, "Id     : %.*s (%d)\n", static_cast<int>(info->sigRcpIdLen), reinterpret_cast<const char*>(info->sigRcpId),
                static_cast<int>(info->sigRcpIdLen));
    if (static_cast<int>(info->reservedLen) > 0)
        appendf(s, "Reserved: %.*s (%d)\n", static_cast<int>(info->reservedLen), reinterpret_cast<const char*>(info->reserved),
                static_cast<int>(info->reservedLen));
    if (static_cast<int>(info->profileLen) > 0)
        appendf(s, "Profile: %.*s (%d)\n", static_cast<int>(info->profileLen), reinterpret_cast<const char*>(info->profile),
                static_cast<int>(info->profileLen));
    const char* name = "OK";
    if (info->result != 0) {
        name = SsfErrorName(info->result);
        // Drops the common prefix to keep the line short: 27 prints as SIGNER_NOT_OK, while 202
        // stays SSF_KRN_NOMEMORY. The length test makes sure that something is left after the cut.
        if (strlen(name) > 8 && strncmp(name, "SSF_API_", 8) == 0) name += 8;
    }
    appendf(s, "Result : %s\n", name);
}

}  // namespace

extern "C" const char* SsfErrorName(int code) {
    // Shared by all calls, so a second unknown code replaces the text that an earlier call
    // returned.
    static char unknown[64];
    if (const SsfErrorDesc* d = findCode(code)) return d->name;
    // The code is shown as unsigned hexadecimal: 1000 gives 0x000003e8 and -1 gives 0xffffffff.
    // That is 25 characters, well within the buffer.
    snprintfR(unknown, sizeof unknown, "Unknown SSF-RC 0x%08x", static_cast<unsigned int>(code));
    return unknown;
}

extern "C" const char* SsfErrorDescription(int code) {
    static char unknown[64];
    if (const SsfErrorDesc* d = findCode(code)) return d->text;
    snprintfR(unknown, sizeof unknown, "Unknown SSF-RC 0x%08x", static_cast<unsigned int>(code));
    return unknown;
}

// Returns string literals only, so the result stays valid and there is no buffer to share, unlike
// in SsfErrorName.
extern "C" const char* SsfSupRcName(int code) {
    switch (code) {
        case SSF_SUP_OK: return "SSF_SUP_OK";
        case SSF_SUP_ALREADYLOADED: return "SSF_SUP_ALREADYLOADED";
        case SSF_SUP_NOTALLFUNCTIONS: return "SSF_SUP_NOTALLFUNCTIONS";
        case SSF_SUP_NOLIB: return "SSF_SUP_NOLIB";
        case SSF_SUP_NOMEMORY: return "SSF_SUP_NOMEMORY";
        default: return "<unknown SUP RC>";
    }
}

// The texts are built in memory that runs out like any other: the caller
// gets the code for that, never an exception.
extern "C" int SsfSupSigRcpInfoText(const SsfSigRcpSsfInfo* info, char** text, unsigned int* textLen) {
    if (info == nullptr) return SSF_AUX_NOSIGRCPINFO;
    try {
        std::string s;
        infoText(info, s);
        // A null text isn't tested before this point; giveText answers it with
        // SSF_API_INVALID_FUNCARGS.
        return giveText(s, text, textLen);
    } catch (...) {
        return SSF_AUX_NOMEMORY;
    }
}

extern "C" int SsfSupSigRcpListText(const SsfSigRcpSsfInfoList* list, char** text, unsigned int* textLen) {
    if (list == nullptr) return SSF_AUX_NOSIGRCPINFOLIST;
    try {
        std::string s = "SIGNER/RECIPIENT SECURITY INFORMATION LIST :\n";
        int i = 1;
        // Entries are numbered from 1 in list order, and each number stands before the heading
        // that infoText writes. The walk ends at a null next, so the list must not be circular.
        for (const SsfSigRcpSsfInfoList* n = list; n; n = n->next, ++i) {
            appendf(s, "\n%d. ", i);
            // Leaves in the middle of the list: what was built so far is dropped and the caller's
            // outputs stay untouched.
            if (n->info == nullptr) return SSF_AUX_NOSIGRCPINFO;
            infoText(n->info, s);
        }
        return giveText(s, text, textLen);
    } catch (...) {
        return SSF_AUX_NOMEMORY;
    }
}

namespace {
// Writes one finished text under the trace lock. The level is tested before the lock is taken, so
// a low trace level costs no locking.
void traceText(const char* text, unsigned int len, CTrcHandle trc) {
    if (ct_level <= 1) return;
    DpTrcLockAcquire();
    // EntLev is shared trace state, so in this code it is changed only while the lock is held, and
    // it is left at 2 before the release.
    EntLev = 2;
    DpTrcWriteR(trc, "%.*s\n", static_cast<int>(len), text);
    EntLev = 2;
    DpTrcLockRelease();
}
}  // namespace

extern "C" void SsfSupTraceSigRcpList(void*, const SsfSigRcpSsfInfoList* list, CTrcHandle trc) {
    // Must start as null: when the text can't be built, t isn't set and the free() below has to do
    // nothing.
    char* t = nullptr;
    unsigned int n = 0;
    if (SsfSupSigRcpListText(list, &t, &n) == 0) traceText(t, n, trc);
    free(t);
}

extern "C" void SsfSupTraceSigRcpInfo(void*, const SsfSigRcpSsfInfo* info, CTrcHandle trc) {
    char* t = nullptr;
    unsigned int n = 0;
    if (SsfSupSigRcpInfoText(info, &t, &n) == 0) traceText(t, n, trc);
    free(t);
}

// Prints 16 bytes a line as position, hex and characters. The trace lock is taken for each line
// and not for the whole dump, so it is never held for long.
extern "C" void SsfSupHexDumpAt(const void* data, size_t length, size_t offset, CTrcHandle trc) {
    if (data == nullptr || ct_level <= 1) return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t line = 0; line < length; line += 16) {
        // A full line needs 50 characters of hex: 32 digits, 15 single blanks and 3 more between
        // the groups of four. With the padding to 51 it still fits the 64 bytes of h and hex.
        char off[16], hex[64] = "", chars[20] = "";
        // Only the low 32 bits of the position are shown, so the label starts again from zero
        // after 4 GiB.
        snprintfR(off, sizeof off, "%08X", static_cast<unsigned int>(offset + line));
        char h[64];
        size_t hn = 0;
        // The last line takes what is left: a length of 20 gives one line of 16 bytes and one of
        // 4.
        size_t n = length - line < 16 ? length - line : 16;
        for (size_t i = 0; i < n; ++i) {
            static const char kHex[] = "0123456789ABCDEF";
            h[hn++] = kHex[p[line + i] >> 4];
            h[hn++] = kHex[p[line + i] & 15];
            // No blank follows the 16th byte. After bytes 4, 8 and 12 a second blank separates the
            // groups.
            if (i < 15) {
                h[hn++] = ' ';
                if (i % 4 == 3) h[hn++] = ' ';
            }
            // p is unsigned, which keeps bytes from 0x80 up in the range that isprint accepts.
            // What can't be printed appears as a dot, so control characters never reach the trace.
            chars[i] = isprint(p[line + i]) ? static_cast<char>(p[line + i]) : '.';
        }
        h[hn] = 0;
        chars[n] = 0;
        // Padding to a fixed width keeps the character column in place on a short last line: 5
        // bytes give 16 characters of hex, filled up to 51.
        snprintfR(hex, sizeof hex, "%-51s", h);
        DpTrcLockAcquire();
        EntLev = 2;
        DpTrcWriteNoStampR(trc, "%s  %s  %s\n", off, hex, chars);
        EntLev = 2;
        DpTrcLockRelease();
    }
}

extern "C" void SsfSupHexDump(const void* data, size_t elemSize, size_t count, CTrcHandle trc) {
    // Tests by division because the product itself could wrap. With a 64-bit size_t, 2^31 elements
    // of 2^33 bytes would multiply to 0, while SIZE_MAX / 2^31 is 2^33 - 1 and shows the excess.
    // The test for 0 comes first to avoid dividing by it.
    if (count != 0 && elemSize > SIZE_MAX / count) {
        // No such object can exist: say so instead of dumping a wrapped size.
        if (ct_level > 0) {
            DpTrcLockAcquire();
            DpTrcSaveLoc("ssftext", __LINE__);
            // This message is written as level 1, so it already appears at a ct_level at which the
            // dump itself stays silent. EntLev goes back to 2 before the lock is released.
            EntLev = 1;
            DpTrcErrorR(trc, "SsfSupHexDump: %zu elements of %zu bytes exceed the address space -- not dumped\n",
                        count, elemSize);
            EntLev = 2;
            DpTrcLockRelease();
        }
        return;
    }
    SsfSupHexDumpAt(data, elemSize * count, 0, trc);
}

// ------------------------------------------------------------ settings

namespace {
constexpr size_t kCfgLine = 254;
// Holds the current line for SsfSupCfgReadLine, which returns pointers into it. There is one
// buffer for all files, so reading from a second file also overwrites the last pair of the first.
char g_cfgLine[kCfgLine + 2];
}  // namespace

// Gives null for a null path as well as for a failed open. The other two functions accept a null
// file, so a missing settings file simply reads as an empty one.
extern "C" FILE* SsfSupCfgOpen(const char* path) { return path ? fopen(path, "rt") : nullptr; }

extern "C" void SsfSupCfgClose(FILE* file) {
    if (file != nullptr) fclose(file);
}

// Reads on until a line yields a pair, and cuts that line in place by writing zeros into the
// buffer. Empty lines, lines that start with a star and lines without an equals sign are passed
// over without notice.
extern "C" int SsfSupCfgReadLine(FILE* file, char** name, char** value) {
    if (file == nullptr || name == nullptr || value == nullptr) return 1;
    for (;;) {
        // At most 254 characters and the line feed; the rest of a longer
        // line is skipped, so that it never reads as a line of its own.
        if (fgets(g_cfgLine, kCfgLine + 1, file) == nullptr) return 1;
        size_t len = strlen(g_cfgLine);
        // No line feed at the end means the line was longer than the buffer takes or the file
        // ended. Of a 300-character line the first 254 are used, and the other 46 are read away
        // here with the line feed.
        if (len > 0 && g_cfgLine[len - 1] != '\n' && !feof(file)) {
            // An int and not a char, so that EOF stays distinct from a byte of value 0xFF.
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
        }
        // Removing the carriage return as well lets files with CR LF line ends read the same. The
        // value needs no trimming at its end later, since it ends where the line does.
        while (len > 0 && (g_cfgLine[len - 1] == '\n' || g_cfgLine[len - 1] == '\r' || g_cfgLine[len - 1] == ' ' ||
                           g_cfgLine[len - 1] == '\t'))
            g_cfgLine[--len] = 0;
        // Runs after the trimming, so a line of blanks counts as empty. The star marks a comment
        // in the first column only.
        if (len == 0 || g_cfgLine[0] == '*') continue;
        // Splits at the first equals sign, so a value may contain more of them: "path = a=b" gives
        // PATH and "a=b".
        char* eq = strchr(g_cfgLine, '=');
        if (eq == nullptr) continue;
        *eq = 0;
        // Cuts the blanks between the name and the equals sign. The bound stops the loop at the
        // start of the buffer when the line begins with the equals sign, which gives an empty
        // name.
        char* end = eq;
        while (end > g_cfgLine && (end[-1] == ' ' || end[-1] == '\t')) *--end = 0;
        // Only the name is put in capitals, since the zero written over the equals sign ends the
        // loop; the value keeps its case. Callers have to compare with names in capitals.
        for (char* c = g_cfgLine; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        // With nothing after the equals sign, v stands on the closing zero and the value is an
        // empty string, not null.
        char* v = eq + 1;
        while (*v == ' ' || *v == '\t') ++v;
        *name = g_cfgLine;
        *value = v;
        return 0;
    }
}
