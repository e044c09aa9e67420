// Exception family of the archive tool.
//
// Every failure that ends a command is a CExcept: it carries the complete
// text the user sees and the process exit code. The constructor stores the
// code as the run's exit code at once (CInvalExcept excepted), so the last
// exception built decides the exit status unless something later writes it.
#pragma once

#include <string>
#include <string_view>

#include "userinfo.h"

class CExcept : public CUserInfo {
public:
    // Empty message, code 0; nothing stored.
    CExcept();
    // Message as given, then " (error <code>). " and, with the flag set, the
    // system text for errno.
    CExcept(const std::string& message, int code, bool withSystemText);
    // Same with code 100 and the system text.
    explicit CExcept(const std::string& message);
    ~CExcept() override;

    std::string* GetText() const override;

    int GetExitCode() const { return m_exitCode; }
    const std::string& GetMessage() const { return m_message; }

    // Stores the code as the run's exit code (in the application object).
    static void SetExitCode(int code);

protected:
    enum Suffix { SUFFIX_NONE, SUFFIX_CODE, SUFFIX_SYSTEM };
    // Shared construction: code, store it, prefix + text, suffix.
    void Build(int code, std::string_view prefix, std::string_view text, Suffix suffix);
    // Appends " (error <code>). ".
    void AppendErrorCode();
    // AppendErrorCode, then the system text for the current errno (nothing
    // when errno is 0).
    void AppendSystemError();

    std::string m_message;
    int m_exitCode;
};

#define ZOR_DECLARE_EXCEPT_TEXT(name)                  \
    class name : public CExcept {                      \
    public:                                            \
        explicit name(std::string_view text);          \
        explicit name(const std::string& text)         \
            : name(std::string_view(text)) {}          \
        explicit name(const char* text)                \
            : name(std::string_view(text ? text : "")) {} \
    };

#define ZOR_DECLARE_EXCEPT_NOARG(name)                 \
    class name : public CExcept {                      \
    public:                                            \
        name();                                        \
    };

ZOR_DECLARE_EXCEPT_TEXT(CUnsupportedArchiveException) // 1
ZOR_DECLARE_EXCEPT_TEXT(CCreateDirExcept)             // 3
ZOR_DECLARE_EXCEPT_TEXT(CWriteExcept)                 // 4
// 5: "error reading from NAME (error 5). ", followed by the system text of
// error when the read itself failed (error above 0), or by "unexpected end
// of file" for kEndOfFile: the file ended before the bytes a reader needed
// (an archive cut inside an entry, a pipe whose writer stopped). With error
// 0 nothing follows.
class CReadExcept : public CExcept {
public:
    static constexpr int kEndOfFile = -1;
    explicit CReadExcept(std::string_view text, int error = 0);
    explicit CReadExcept(const std::string& text, int error = 0)
        : CReadExcept(std::string_view(text), error) {}
    explicit CReadExcept(const char* text, int error = 0)
        : CReadExcept(std::string_view(text ? text : ""), error) {}
};
ZOR_DECLARE_EXCEPT_TEXT(COpenExcept)                  // 6
ZOR_DECLARE_EXCEPT_TEXT(CCompExcept)                  // 9
ZOR_DECLARE_EXCEPT_TEXT(CDecompExcept)                // 11
ZOR_DECLARE_EXCEPT_TEXT(CChgModExcept)                // 13
ZOR_DECLARE_EXCEPT_TEXT(CChgDateExcept)               // 14
ZOR_DECLARE_EXCEPT_NOARG(CGetCwdExcept)               // 17
ZOR_DECLARE_EXCEPT_TEXT(CDiskSpaceExcept)             // 30
ZOR_DECLARE_EXCEPT_TEXT(CReadLinkExcept)              // 35
ZOR_DECLARE_EXCEPT_TEXT(CCreateLnkExcept)             // 36
ZOR_DECLARE_EXCEPT_TEXT(CConversionExcept)            // 47
ZOR_DECLARE_EXCEPT_TEXT(CSetFileAttrExcept)           // 48
ZOR_DECLARE_EXCEPT_TEXT(CAddPrivilegeExcept)          // 49
ZOR_DECLARE_EXCEPT_NOARG(CInvalidHandle)              // 50
ZOR_DECLARE_EXCEPT_NOARG(CGetFilePosExcept)           // 51
ZOR_DECLARE_EXCEPT_NOARG(CSetFilePointerExcept)       // 52
ZOR_DECLARE_EXCEPT_TEXT(CChgDirExcept)                // 100 + errno
ZOR_DECLARE_EXCEPT_TEXT(CAccessExcept)                // 100 + errno
ZOR_DECLARE_EXCEPT_TEXT(CStatExcept)                  // 100 + errno
ZOR_DECLARE_EXCEPT_TEXT(CInvalExcept)                 // 0, not stored

#undef ZOR_DECLARE_EXCEPT_TEXT
#undef ZOR_DECLARE_EXCEPT_NOARG

// Manifest failure: the code (54-58, 60, 61) and prefix are chosen by the
// manifest result code; the detail text follows the prefix.
class CInvalManifestExcept : public CExcept {
public:
    CInvalManifestExcept(std::string_view detail, int smfCode, int ssfCode);
    CInvalManifestExcept(const std::string& detail, int smfCode, int ssfCode)
        : CInvalManifestExcept(std::string_view(detail), smfCode, ssfCode) {}
    CInvalManifestExcept(const char* detail, int smfCode, int ssfCode)
        : CInvalManifestExcept(std::string_view(detail ? detail : ""), smfCode, ssfCode) {}
};

// Signature verification failure: code 60, the crypto code's name and the detail.
class CInvalSignatureExcept : public CExcept {
public:
    CInvalSignatureExcept(std::string_view detail, int ssfCode);
    CInvalSignatureExcept(const std::string& detail, int ssfCode)
        : CInvalSignatureExcept(std::string_view(detail), ssfCode) {}
    CInvalSignatureExcept(const char* detail, int ssfCode)
        : CInvalSignatureExcept(std::string_view(detail ? detail : ""), ssfCode) {}
};
