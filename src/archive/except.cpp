// Exception family of the archive tool.
#include "except.h"

#include <cerrno>
#include <cstdio>

#include "application.h"
#include "filesys.h"
#include "zormft.h"

// Builds the tool's exceptions: each constructor settles a numeric code and a message text, and
// nearly all of them do so through Build. Build stores the code, passes it to the application at
// once, joins prefix and text, and may append the code and the system's error text. Because that
// last part comes from errno, the helpers save and restore errno around their own work. The
// manifest and signature exceptions first choose a code and format a longer prefix, then hand both
// to Build.
CExcept::CExcept() : m_exitCode(0) {}

// The whole message goes in as the prefix, with no separate text. Both suffix choices print the
// code; withSystemText adds the errno text after it.
CExcept::CExcept(const std::string& message, int code, bool withSystemText)
    : m_exitCode(0)
{
    Build(code, message, std::string_view(), withSystemText ? SUFFIX_SYSTEM : SUFFIX_CODE);
}

CExcept::CExcept(const std::string& message) : CExcept(message, 100, true) {}

CExcept::~CExcept() = default;

// Returns a fresh heap copy on each call, which the caller must delete.
std::string* CExcept::GetText() const
{
    return new std::string(m_message);
}

// Acts on the application object, not on m_exitCode. Since Build calls it, the code is passed on
// when the exception is constructed, even if a handler later swallows it.
void CExcept::SetExitCode(int code)
{
    CApplication::Instance()->SetExitCode(code);
}

void CExcept::Build(int code, std::string_view prefix, std::string_view text, Suffix suffix)
{
    // errno must survive the bookkeeping below for the system text.
    int savedErrno = errno;
    // Must be set before a suffix is appended, as AppendErrorCode prints m_exitCode.
    m_exitCode = code;
    SetExitCode(code);
    m_message.assign(prefix);
    m_message.append(text);
    errno = savedErrno;
    if (suffix == SUFFIX_CODE)
        AppendErrorCode();
    else if (suffix == SUFFIX_SYSTEM)
        AppendSystemError();
}

// For code 4 this appends " (error 4). ". Even the longest int gives 22 characters, so the buffer
// of 32 is enough.
void CExcept::AppendErrorCode()
{
    int savedErrno = errno;
    char buf[32];
    std::snprintf(buf, sizeof buf, " (error %d). ", m_exitCode);
    m_message.append(buf);
    errno = savedErrno;
}

// Puts the code first and the text for errno after it, so a message ends like " (error 4). "
// followed by the system's wording. The caller's errno is put back at the end.
void CExcept::AppendSystemError()
{
    int savedErrno = errno;
    AppendErrorCode();
    std::string text;
    errno = savedErrno;
    GetErrnoText(text);
    m_message.append(text);
    errno = savedErrno;
}

// The code argument is pasted into the constructor body, so an expression such as 100 + errno is
// evaluated each time an exception is built: errno 2 gives code 102. It is evaluated before Build
// runs, so errno must still hold the failure's value at the throw.
#define ZOR_DEFINE_EXCEPT_TEXT(name, code, prefix, suffix)  \
    name::name(std::string_view text) { Build(code, prefix, text, suffix); }

#define ZOR_DEFINE_EXCEPT_NOARG(name, code, prefix, suffix) \
    name::name() { Build(code, prefix, std::string_view(), suffix); }

ZOR_DEFINE_EXCEPT_TEXT(CUnsupportedArchiveException, 1, "ZORMUV: unsupported archive: ", SUFFIX_NONE)
ZOR_DEFINE_EXCEPT_TEXT(CCreateDirExcept, 3, "ZORMUV: can not create directory ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CWriteExcept, 4, "ZORMUV: error writing to ", SUFFIX_SYSTEM)
CReadExcept::CReadExcept(std::string_view text, int error)
{
    // These two cases have no errno value to explain them, so only the code is printed. At end of
    // file the message finishes " (error 5). unexpected end of file".
    if (error == 0 || error == kEndOfFile) {
        Build(5, "ZORMUV: error reading from ", text, SUFFIX_CODE);
        if (error == kEndOfFile)
            m_message.append("unexpected end of file");
        return;
    }
    int savedErrno = errno;
    // Build takes its system text from errno, so the error passed in is placed there for the call
    // and the previous value restored afterwards.
    errno = error;
    Build(5, "ZORMUV: error reading from ", text, SUFFIX_SYSTEM);
    errno = savedErrno;
}
ZOR_DEFINE_EXCEPT_TEXT(COpenExcept, 6, "ZORMUV: error opening ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CCompExcept, 9, "ZORMUV: error compressing ", SUFFIX_NONE)
ZOR_DEFINE_EXCEPT_TEXT(CDecompExcept, 11, "ZORMUV: error decompressing ", SUFFIX_NONE)
ZOR_DEFINE_EXCEPT_TEXT(CChgModExcept, 13, "ZORMUV: can not set permissions for ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CChgDateExcept, 14, "ZORMUV: can not change date for ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_NOARG(CGetCwdExcept, 17, "ZORMUV: can not get working directory ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CDiskSpaceExcept, 30, "ZORMUV: error determining disk space for ", SUFFIX_NONE)
ZOR_DEFINE_EXCEPT_TEXT(CReadLinkExcept, 35, "ZORMUV: can not read link ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CCreateLnkExcept, 36, "ZORMUV: can not create softlink ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CSetFileAttrExcept, 48, "ZORMUV: setting file attributes failed for", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CAddPrivilegeExcept, 49, "ZORMUV: adding privileges failed.", SUFFIX_NONE)
ZOR_DEFINE_EXCEPT_NOARG(CInvalidHandle, 50, "ZORMUV: invalid file handle specified", SUFFIX_NONE)
ZOR_DEFINE_EXCEPT_NOARG(CGetFilePosExcept, 51, "ZORMUV: could not get position of file pointer.", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_NOARG(CSetFilePointerExcept, 52, "ZORMUV: could not set position of file pointer.", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CChgDirExcept, 100 + errno, "ZORMUV: can not change to dir ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CAccessExcept, 100 + errno, "ZORMUV: access() failed for ", SUFFIX_SYSTEM)
ZOR_DEFINE_EXCEPT_TEXT(CStatExcept, 100 + errno, "ZORMUV: stat() failed for ", SUFFIX_SYSTEM)

#undef ZOR_DEFINE_EXCEPT_TEXT
#undef ZOR_DEFINE_EXCEPT_NOARG

CConversionExcept::CConversionExcept(std::string_view text)
{
    // An empty text selects the message for the opposite direction, from UTF8, where there is no
    // name to show.
    if (text.empty()) {
        Build(47, "ZORMUV: could not convert from UTF8 string", std::string_view(), SUFFIX_NONE);
    } else {
        std::string msg("ZORMUV: could not convert ");
        msg.append(text);
        Build(47, msg, " to UTF8.", SUFFIX_NONE);
    }
}

// An internal signal: code 0, the run's exit code is left alone.
CInvalExcept::CInvalExcept(std::string_view text)
{
    // The members are set directly because Build would pass the code on to the application.
    m_exitCode = 0;
    m_message.assign("ZORMUV: invalid archive ");
    m_message.append(text);
}

namespace {
// Formats a manifest prefix into a 512-byte buffer (at most 511 characters).
template <typename... Args>
std::string FormatPrefix(const char* format, Args... args)
{
    // Longer output is cut off by snprintf. Only the prefix is subject to this, as the detail text
    // is appended later by Build.
    char buf[512] = {0};
    std::snprintf(buf, sizeof buf, format, args...);
    return std::string(buf);
}

// The "SSF-RC: <name> " part of a manifest prefix. A failure the crypto
// library did not report (an entry the manifest does not cover, a time
// stamp that could not be fetched, a certificate found on a revocation
// list, an unknown hash algorithm) has no code worth naming: SSF_API_OK
// there would read as if the crypto library had found nothing wrong.
std::string SsfPart(int ssfCode)
{
    if (ssfCode == 0)
        return std::string();
    return std::string("SSF-RC: ") + ManifestSsfErrorName(ssfCode) + " ";
}

// Prefix of a failed signature verification (code 60) with the SSF code's name.
std::string SignatureErrorPrefix(int ssfCode)
{
    return FormatPrefix("ZORMUV: error in signature verification (error %d). %s\nDetail: ", 60,
                        SsfPart(ssfCode).c_str());
}
} // namespace

CInvalManifestExcept::CInvalManifestExcept(std::string_view detail, int smfCode, int ssfCode)
{
    int code;
    std::string prefix;
    // Widened to long long so that adding two ints can not overflow. AddToArchive passes 0 and 0,
    // which takes this branch; 0 and 5 sum to 5 and go on to the switch.
    if (static_cast<long long>(smfCode) + ssfCode <= 0) {
        code = 54;
        prefix = "ZORMUV: error in processing the signed manifest file. \nDetail: ";
    } else {
        switch (smfCode) {
        case SMF_EDIGEST:
            code = 57;
            prefix = FormatPrefix("ZORMUV: invalid digest of archive file(s) (error %d). \nDetail: ", code);
            break;
        case SMF_ELIBRARY:
            code = 56;
            prefix = FormatPrefix("ZORMUV: error in loading the cryptographic library (error %d). \nDetail: ", code);
            break;
        case SMF_EFILENOTFOUND:
            code = 58;
            prefix = FormatPrefix("ZORMUV: at least one file was not signed (error %d). \nDetail: ", code);
            break;
        case SMF_EBODY_NOT_EQUAL:
            code = 55;
            prefix = FormatPrefix("ZORMUV: external manifest differs to internal content (error %d). \nDetail: ", code);
            break;
        // All revocation list failures share code 61; the SSF part is added only when ssfCode is
        // not 0.
        case SMF_ECRL:
        case SMF_ECRL_REVOKED:
        case SMF_ECRL_MISSING:
        case SMF_ECRL_OUTDATED:
            code = 61;
            prefix = FormatPrefix("ZORMUV: error during certificate revocation check (error %d). %s\nDetail: ",
                                  code, SsfPart(ssfCode).c_str());
            break;
        // Shares code 60 with the unknown signature case below, but is worded as a warning and
        // leaves out the SSF name.
        case SMF_ESIGNATURE_EXTERNAL:
        case SMF_ESIGNATURE_VALIDATION:
            code = 60;
            prefix = FormatPrefix("ZORMUV: warning in signature verification (error %d). \nDetail: ", code);
            break;
        case SMF_ESIGNATURE_UNKNOWN:
            code = 60;
            prefix = SignatureErrorPrefix(ssfCode);
            break;
        default:
            code = 54;
            prefix = FormatPrefix("ZORMUV: error in processing the signed manifest file (error %d). SMF-RC: %s %s\nDetail: ",
                                  code, ManifestSmfRcName(smfCode), SsfPart(ssfCode).c_str());
            break;
        }
    }
    // No suffix is asked for: the prefixes formatted in the switch already contain the code, and
    // the detail has to follow "Detail: " directly.
    Build(code, prefix, detail, SUFFIX_NONE);
}

// Gives the same code and prefix as CInvalManifestExcept does for SMF_ESIGNATURE_UNKNOWN, so a
// change to SignatureErrorPrefix alters both messages.
CInvalSignatureExcept::CInvalSignatureExcept(std::string_view detail, int ssfCode)
{
    Build(60, SignatureErrorPrefix(ssfCode), detail, SUFFIX_NONE);
}
