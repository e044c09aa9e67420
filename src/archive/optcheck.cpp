// Consistency checks between the command and its options.
#include <cerrno>

#include "except.h"
#include "options.h"

namespace {

// A check that failed: no system call did, so an errno left by an earlier
// call gives no system text; cause is the failure that led to it, if one
// did (its system text is written).
void Fail(const char* text, int code, bool withSystemText = true, int cause = 0)
{
    errno = cause;
    throw CExcept(text, code, withSystemText);
}

// Takes the options by non-const reference because checking can change them: GetArchiveList may
// build the archive list, and create may add file arguments.
void CheckCommand(COptions& o)
{
    switch (o.m_commandCode) {
    case CMD_CREATE:
        if (o.m_fileArguments->empty() && o.m_includeListFile == nullptr && o.m_renameFile == nullptr)
            Fail("ZORMUV: no files given for archiving", 29);
        // Without -A, the old names in the rename map become the files to archive, which is why -T
        // alone passes the test above.
        if (o.m_renameFile != nullptr && o.m_includeListFile == nullptr)
            o.AddMapNamesToFiles();
        break;
    case CMD_EXTRACT:
        // The list has to be asked for first: building it is what can set m_archiveListError,
        // which is then passed on as the cause.
        if (o.GetArchiveList().empty())
            Fail("ZORMUV: no archives specified for extracting", 29, true, o.m_archiveListError);
        break;
    case CMD_SIGN:
        if (o.GetArchiveList().empty())
            Fail("ZORMUV: no archives specified for extracting", 29, true, o.m_archiveListError);
        if (!o.m_fileArguments->empty() || o.m_includeListFile != nullptr)
            Fail("ZORMUV: additionally files are not allowed for signing an archive", 20, false);
        break;
    case CMD_APPEND:
        // Unlike create, a rename file alone is not enough here, since append takes no names from
        // the map.
        if (o.m_fileArguments->empty() && o.m_includeListFile == nullptr)
            Fail("ZORMUV: no files specified for appending", 29);
        break;
    case CMD_SCAN:
        if (o.m_fileArguments->empty() && o.m_includeListFile == nullptr)
            Fail("ZORMUV: no files specified for scanning", 29);
        break;
    case CMD_VERIFY_MANIFEST:
        if (o.GetArchiveList().empty() && o.m_externalManifest == nullptr)
            Fail("ZORMUV: no manifest specified", 20, false);
        break;
    case CMD_MERGE:
        // Both fields are needed: "-mS" sets only m_signRequested, while "-mV" sets only
        // m_signatureHandling.
        if (o.m_signatureHandling || o.m_signRequested)
            Fail("ZORMUV: no signatures supported for merging", 53, false);
        break;
    case CMD_NONE:
        // Reached when no command letter was given, as with "-v" alone. A lone S or M does not end
        // here, because the parser turns it into a command.
        Fail("ZORMUV: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M)", 21);
        break;
    default:   // test and list: nothing to check here
        break;
    }
}

// The first broken rule decides the message: -x with both -C and -P ends with code 22, not 23.
void CheckOptionUse(const COptions& o)
{
    const uint32_t cmd = o.m_commandCode;
    if (o.m_changeDirectory != nullptr && o.m_absolutePaths)
        Fail("ZORMUV: don't use both P-option and C-option", 22);
    if (o.m_changeDirectory != nullptr && cmd != CMD_CREATE)
        Fail("ZORMUV: use C-option only with create (-c)", 23);
    if (o.m_renameFile != nullptr && cmd != CMD_CREATE && cmd != CMD_APPEND)
        Fail("ZORMUV: use T-option only with create (-c) or append (-a)", 24);
    if (o.m_excludeListFile != nullptr && cmd != CMD_CREATE && cmd != CMD_APPEND && cmd != CMD_SCAN)
        Fail("ZORMUV: use X-option only with create (-c), append (-a) or scan (-l)", 25);
    if (o.m_targetDirectory != nullptr && cmd != CMD_EXTRACT && cmd != CMD_LIST)
        Fail("ZORMUV: use R-option only with extract (-x) or list content (-t)", 26);
    if (o.m_freeSpaceCheck && cmd != CMD_LIST)
        Fail("ZORMUV: use s-option only with list content (-t)", 31);
    if (o.m_lowerCase && cmd != CMD_EXTRACT)
        Fail("ZORMUV: use -lower only with extract (-x)", 46);
}

} // namespace

void CheckOptions()
{
    COptions& options = *COptions::Instance();
    // Runs before the option rules, so -C without any command is reported as a missing command
    // (21), not as a misused option (23).
    CheckCommand(options);
    CheckOptionUse(options);
}
