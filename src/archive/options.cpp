// The options object and the command-line parser.
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "application.h"
#include "except.h"
#include "logman.h"

// Highest value that -p can hold: the permission mode is 32 bits wide.
// Only its permission bits (set-uid, set-gid, sticky and rwx) are ever
// used; the file-type bits of a stored mode come from the file itself.
static constexpr unsigned long kMaxPermissionValue = 037777777777;

bool ByteLess::operator()(const std::string& a, const std::string& b) const
{
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0)
        return c < 0;
    return a.size() < b.size();
}

namespace {
COptions* g_options = nullptr;
}

COptions* COptions::Instance()
{
    if (g_options == nullptr)
        g_options = new COptions();
    return g_options;
}

COptions::COptions()
    : m_archiveList(new std::vector<std::string>()),
      m_fileArguments(new std::list<std::string>()),
      m_exclusionList(new std::list<std::string>()),
      m_renameMap(new std::map<std::string, std::string, ByteLess>())
{
}

COptions::~COptions()
{
    if (g_options == this)
        g_options = nullptr;
    delete m_archiveList;
    delete m_fileArguments;
    delete m_exclusionList;
    delete m_renameMap;
}

namespace {
// An option error: no system call failed, so the message carries no system
// text (an errno left by an earlier call does not belong to it).
[[noreturn]] void Refuse(const std::string& text, int code)
{
    errno = 0;
    throw CExcept(text, code, true);
}
} // namespace

void COptions::SetOptionValue(const char*& field, const char* value, const char* name)
{
    if (field != nullptr)
        Refuse(std::string("ZORMUV: ") + name + ": use option only once", 18);
    if (value != nullptr && value[0] != '-') {
        field = value;
        return;
    }
    Refuse(std::string("ZORMUV: ") + name + "-option specified without filename", 19);
}

void COptions::ParsePermission(int& index, int argc, char** argv)
{
    if (m_permissionText != nullptr)
        Refuse("ZORMUV: use p-option only once", 18);
    ++index;
    m_permissionText = index < argc ? argv[index] : nullptr;
    if (m_permissionText == nullptr)
        return;
    // Octal as "%o" reads it: leading white space, an optional sign, octal
    // digits; whatever follows the digits is ignored.
    const char* text = m_permissionText;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 8);
    bool converted = end != text;
    bool negative = false;
    if (converted) {
        // strtoul accepts a lone sign followed by nothing numeric as no
        // conversion; make sure at least one octal digit was read.
        const char* p = text;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        converted = *p >= '0' && *p <= '7';
    }
    if (!converted)
        Refuse("ZORMUV: no octal value specified for p-option", 27);
    // A negative value or one beyond 32 bits would stand for a mode that
    // was never written.
    if (errno == ERANGE || (negative && value != 0) || value > kMaxPermissionValue)
        throw CExcept(std::string("ZORMUV: octal value for p-option out of range: ") + text, 27,
                      true);
    m_permissionMode = static_cast<uint32_t>(value);
}

void COptions::ParseLetters(const char* word, int& index, int argc, char** argv)
{
    for (const char* p = word + 1; *p != '\0'; ++p) {
        switch (*p) {
        case 'c': m_commandCode = CMD_CREATE; break;
        case 'd': m_commandCode = CMD_TEST; break;
        case 'x': m_commandCode = CMD_EXTRACT; break;
        case 't': m_commandCode = CMD_LIST; break;
        case 'a': m_commandCode = CMD_APPEND; break;
        case 'm': m_commandCode = CMD_MERGE; break;
        case 'l': m_commandCode = CMD_SCAN; break;
        case 'S':
            m_signRequested = 1;
            if (m_commandCode == CMD_NONE) {
                m_commandCode = CMD_SIGN;
                m_signatureHandling = 0;
            } else if (m_commandCode == CMD_CREATE || m_commandCode == CMD_EXTRACT ||
                       m_commandCode == CMD_APPEND) {
                m_signatureHandling = 1;
            }
            break;
        case 'M':
            m_signatureHandling = 1;
            if (m_commandCode == CMD_NONE)
                m_commandCode = CMD_VERIFY_MANIFEST;
            break;
        case 'V': m_signatureHandling = 1; break;
        case 'f': {
            ++index;
            SetOptionValue(m_archive, index < argc ? argv[index] : nullptr, "f");
            return;   // the rest of the word is not looked at
        }
        case 'v': m_verbose = 1; break;
        case 's': m_freeSpaceCheck = 1; break;
        case 'i': m_ignoreInaccessible = 1; break;
        case 'r': m_resolveLinks = 0; break;
        case 'n': m_statistics = 1; break;
        case 'g': m_ignoreCase = 1; break;
        case 'h': m_changeDirPermissions = 0; break;
        case 'j':
            m_forceExtraction = 1;
            m_changeDirPermissions = 0;
            break;
        default:
            Refuse(std::string("ZORMUV: unknown command option ") + p, 20);
        }
    }
}

void COptions::Parse(int argc, char** argv)
{
    // Word options: the word, and the text value it sets (null for flags).
    struct ValueWord {
        const char* word;
        const char* COptions::*field;
    };
    static const ValueWord valueWords[] = {
        {"-X", &COptions::m_excludeListFile},
        {"-T", &COptions::m_renameFile},
        {"-C", &COptions::m_changeDirectory},
        {"-f", &COptions::m_archive},
        {"-A", &COptions::m_includeListFile},
        {"-R", &COptions::m_targetDirectory},
        {"-H", &COptions::m_fileHashAlgorithm},
        {"-key", &COptions::m_keyFile},
        {"-L", &COptions::m_securityLibrary},
        {"-pwd", &COptions::m_keyPassword},
        {"-y", &COptions::m_signatureHashAlgorithm},
        {"-manifest", &COptions::m_externalManifest},
        {"-crl", &COptions::m_revocationList},
        {"-F", &COptions::m_signatureFormat},
        {"-tsaurl", &COptions::m_tsaUrl},
        {"-proxy", &COptions::m_proxy},
    };

    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word == nullptr)
            continue;

        const ValueWord* value = nullptr;
        for (const auto& v : valueWords)
            if (std::strcmp(word, v.word) == 0)
                value = &v;
        if (value != nullptr) {
            ++i;
            SetOptionValue(this->*(value->field), i < argc ? argv[i] : nullptr, word + 1);
            continue;
        }

        if (std::strcmp(word, "-backup") == 0) {
            CApplication::Instance()->NoteWrittenArchive(false);
            CApplication::Instance()->GetLogMan()->WriteText(
                "ZORMUV: option -backup not supported on non-Windows platforms (option ignored)");
        } else if (std::strcmp(word, "-lower") == 0) {
            m_lowerCase = 1;
        } else if (std::strcmp(word, "-flat") == 0) {
            m_flat = 1;
        } else if (std::strcmp(word, "-xnopvalid") == 0) {
            m_noPathValidation = 1;
        } else if (std::strcmp(word, "-V") == 0) {
            m_signatureHandling = 1;
        } else if (std::strcmp(word, "-v") == 0) {
            m_verbose = 1;
        } else if (std::strcmp(word, "-e") == 0) {
            m_redirectOutput = 1;
        } else if (std::strcmp(word, "-g") == 0) {
            m_ignoreCase = 1;
        } else if (std::strcmp(word, "-h") == 0) {
            m_changeDirPermissions = 0;
        } else if (std::strcmp(word, "-j") == 0) {
            m_forceExtraction = 1;
            m_changeDirPermissions = 0;
        } else if (std::strcmp(word, "-n") == 0) {
            m_statistics = 1;
        } else if (std::strcmp(word, "-P") == 0) {
            m_absolutePaths = 1;
        } else if (std::strcmp(word, "-p") == 0) {
            ParsePermission(i, argc, argv);
        } else if (word[0] == '-') {
            ParseLetters(word, i, argc, argv);
        } else {
            m_fileArguments->push_back(std::string(word));
        }
    }
}
