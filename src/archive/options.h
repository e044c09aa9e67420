// The options object: everything the command line says.
//
// Text values are pointers into the argument vector (never copies); null
// means "not given".
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

// Command codes.
enum : uint32_t {
    CMD_NONE = 0,
    CMD_CREATE = 1,        // c
    CMD_TEST = 2,          // d
    CMD_EXTRACT = 3,       // x
    CMD_LIST = 4,          // t
    CMD_APPEND = 5,        // a
    CMD_MERGE = 6,         // m
    CMD_SCAN = 7,          // l  availability check
    CMD_SIGN = 8,          // S as the command
    CMD_VERIFY_MANIFEST = 9 // M as the command
};

// Orders strings bytewise as unsigned characters (a prefix sorts first).
struct ByteLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class COptions {
public:
    static COptions* Instance();

    COptions();
    ~COptions();
    COptions(const COptions&) = delete;
    COptions& operator=(const COptions&) = delete;

    // Reads the words from index 1 on; raises CExcept on errors.
    void Parse(int argc, char** argv);
    // Stores one value option; name is the option word without "-".
    void SetOptionValue(const char*& field, const char* value, const char* name);

    // List files, rename file, names (filelist.cpp).
    void ReadNameListFile();
    void ReadNameMapFile();
    void AddMapNamesToFiles();
    void GetMappedName(const std::string& name, std::string& output) const;
    void ExpandFileNames();
    std::vector<std::string>& GetArchiveList();
    void BuildArchiveList();

    // Fields in order (defaults as the constructor sets them).
    unsigned char m_verbose = 0;            // -v, v
    unsigned char m_freeSpaceCheck = 0;     // s
    unsigned char m_absolutePaths = 0;      // -P
    unsigned char m_ignoreInaccessible = 0; // i
    unsigned char m_resolveLinks = 1;       // r clears
    unsigned char m_archiveListBuilt = 0;
    unsigned char m_statistics = 0;         // -n, n
    unsigned char m_changeDirPermissions = 1; // -h, h, -j, j clear
    unsigned char m_forceExtraction = 0;    // -j, j
    unsigned char m_ignoreCase = 0;         // -g, g
    unsigned char m_redirectOutput = 0;     // -e
    unsigned char m_lowerCase = 0;          // -lower
    unsigned char m_flat = 0;               // -flat
    unsigned char m_keepPrivileges = 0;     // no option on this platform
    unsigned char m_backupMode = 0;         // no option on this platform
    unsigned char m_signRequested = 0;      // S
    unsigned char m_signatureHandling = 0;  // -V, V, M, S
    unsigned char m_noPathValidation = 0;   // -xnopvalid
    const char* m_targetDirectory = nullptr;   // -R
    const char* m_changeDirectory = nullptr;   // -C
    const char* m_permissionText = nullptr;    // -p
    const char* m_includeListFile = nullptr;   // -A
    const char* m_excludeListFile = nullptr;   // -X
    const char* m_renameFile = nullptr;        // -T
    char** m_argv = nullptr;
    int32_t m_argc = 0;
    uint32_t m_permissionMode = 0;             // -p, octal
    const char* m_fileHashAlgorithm = nullptr; // -H
    const char* m_keyFile = nullptr;           // -key
    const char* m_keyPassword = nullptr;       // -pwd
    const char* m_securityLibrary = nullptr;   // -L
    const char* m_signatureFormat = nullptr;   // -F
    const char* m_signatureHashAlgorithm = nullptr; // -y
    const char* m_externalManifest = nullptr;  // -manifest
    const char* m_revocationList = nullptr;    // -crl
    const char* m_tsaUrl = nullptr;            // -tsaurl
    const char* m_proxy = nullptr;             // -proxy
    const char* m_archive = nullptr;           // -f, f
    uint32_t m_commandCode = CMD_NONE;
    std::vector<std::string>* m_archiveList;           // owned
    std::list<std::string>* m_fileArguments;            // owned
    std::list<std::string>* m_exclusionList;            // owned
    std::map<std::string, std::string, ByteLess>* m_renameMap; // owned

    // True when name is on the exclusion list (byte for byte); a sorted
    // copy of the list answers in logarithmic time.
    bool IsExcludedName(const std::string& name);

    // Why an archive pattern yielded no name (its folder could not be
    // listed: errno), 0 when nothing failed.
    int m_archiveListError = 0;

private:
    std::vector<std::string> m_exclusionIndex;   // sorted copy of m_exclusionList

    void ParseLetters(const char* word, int& index, int argc, char** argv);
    void ParsePermission(int& index, int argc, char** argv);
};

// Checks the parsed command line against the command; raises CExcept with
// the rule's text and code. May build the archive list and, for create, add
// the rename map's old names to the file arguments (optcheck.cpp).
void CheckOptions();
