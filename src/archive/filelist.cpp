// File-argument, exclusion and archive lists, the rename map, and the
// wildcard matcher.
#include "filelist.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>

#include "except.h"
#include "filesys.h"
#include "options.h"

namespace {

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToUpperAscii(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = UpperAscii(c);
    return out;
}

// The last path component: the text after the last "/", or the whole name.
std::string LastComponent(const std::string& name)
{
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool HasWildcard(const std::string& s)
{
    return s.find_first_of("*?") != std::string::npos;
}

void TrimSlashSort(std::list<std::string>& list)
{
    for (std::string& s : list) {
        Trim(s);
        ToSlashPath(s);
    }
    list.sort(ByteLess());
}

// Opens a list file; the file name is the one given on the command line.
// Memory that runs out while the stream opens the file (the C library's
// stream record) is a lack of memory, not a file that cannot be opened.
void OpenListFile(std::ifstream& in, const char* fileName)
{
    if (NamesClosedStandardStream(fileName))
        throw COpenExcept(fileName);
    errno = 0;
    in.open(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        if (errno == ENOMEM)
            throw std::bad_alloc();
        throw COpenExcept(fileName);
    }
}

// A list file that could be opened but not read (a directory, a failing
// device): the system's reason is kept with the message of a read error.
[[noreturn]] void ThrowListReadError(const char* fileName, int error)
{
    if (error == 0)
        throw CReadExcept(fileName);
    errno = error;
    throw CExcept(std::string("ZORMUV: error reading from ") + fileName, 5, true);
}

} // namespace

// "*" any run of characters (also none), "?" exactly one character, all
// other characters literal. Equivalent to trying every split point after a
// "*" recursively, but in linear passes: on a mismatch only the most recent
// "*" needs to absorb one more character.
bool MatchNamePattern(const char* name, const char* pattern)
{
    const char* n = name;
    const char* p = pattern;
    const char* starP = nullptr;   // pattern position after the last "*"
    const char* starN = nullptr;   // name position that "*" is matched up to
    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            if (*p == '\0')
                return true;
            starP = p;
            starN = n;
            continue;
        }
        if (*n == '\0') {
            if (*p == '\0')
                return true;
        } else if (*p != '\0' && (*p == '?' || *p == *n)) {
            ++n;
            ++p;
            continue;
        }
        // Mismatch: let the last "*" take one more character.
        if (starP == nullptr || *starN == '\0')
            return false;
        ++starN;
        n = starN;
        p = starP;
    }
}

void Trim(std::string& s)
{
    TrimLeft(s);
    std::size_t end = s.size();
    while (end > 0 && IsWhite(s[end - 1]))
        --end;
    s.erase(end);
}

std::size_t TrimLeft(std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && IsWhite(s[i]))
        ++i;
    s.erase(0, i);
    return i;
}

void ToSlashPath(std::string& s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
}

bool ListLineReader::Next(std::string& line)
{
    return static_cast<bool>(std::getline(m_in, line));
}

void ReadListLines(ListLineReader& reader, std::list<std::string>& list)
{
    std::string line;
    while (reader.Next(line)) {
        if (line.empty() || line[0] == '#')
            continue;
        list.push_back(line);
    }
}

std::list<std::string>::iterator FindInList(std::list<std::string>& list,
                                            const std::string& name)
{
    return std::find(list.begin(), list.end(), name);
}

void COptions::ReadNameListFile()
{
    if (m_includeListFile == nullptr && m_excludeListFile == nullptr)
        return;
    if (m_includeListFile != nullptr) {
        std::ifstream in;
        OpenListFile(in, m_includeListFile);
        ListLineReader reader(in);
        errno = 0;
        ReadListLines(reader, *m_fileArguments);
        if (in.bad())
            ThrowListReadError(m_includeListFile, errno);
        TrimSlashSort(*m_fileArguments);
    }
    if (m_excludeListFile != nullptr) {
        std::ifstream in;
        OpenListFile(in, m_excludeListFile);
        ListLineReader reader(in);
        errno = 0;
        ReadListLines(reader, *m_exclusionList);
        if (in.bad())
            ThrowListReadError(m_excludeListFile, errno);
        TrimSlashSort(*m_exclusionList);
        m_exclusionIndex.assign(m_exclusionList->begin(), m_exclusionList->end());
        std::list<std::string>& files = *m_fileArguments;
        if (m_includeListFile != nullptr) {
            // Both lists are sorted: one pass over the two.
            auto ex = m_exclusionList->begin();
            const ByteLess less;
            for (auto it = files.begin(); it != files.end();) {
                while (ex != m_exclusionList->end() && less(*ex, *it))
                    ++ex;
                if (ex != m_exclusionList->end() && !less(*it, *ex))
                    it = files.erase(it);
                else
                    ++it;
            }
        } else {
            files.remove_if([this](const std::string& s) { return IsExcludedName(s); });
        }
    }
}

bool COptions::IsExcludedName(const std::string& name)
{
    if (m_exclusionIndex.size() != m_exclusionList->size()) {
        m_exclusionIndex.assign(m_exclusionList->begin(), m_exclusionList->end());
        std::sort(m_exclusionIndex.begin(), m_exclusionIndex.end(), ByteLess());
    }
    return std::binary_search(m_exclusionIndex.begin(), m_exclusionIndex.end(), name, ByteLess());
}

void COptions::ReadNameMapFile()
{
    if (m_renameFile == nullptr)
        return;
    std::ifstream in;
    OpenListFile(in, m_renameFile);
    ListLineReader reader(in);
    std::string line;
    errno = 0;
    while (reader.Next(line)) {
        TrimLeft(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t sep = line.find('|');
        if (sep == std::string::npos) {
            sep = 0;
            while (sep < line.size() && !IsWhite(line[sep]))
                ++sep;
            if (sep == line.size())
                sep = std::string::npos;
        }
        if (sep == std::string::npos || sep + 1 == line.size()) {
            errno = 0;   // the line is wrong, no call failed
            throw CExcept(std::string("ZORMUV: wrong format in file ") + m_renameFile, 43, true);
        }
        std::string oldName = line.substr(0, sep);
        std::string newName = line.substr(sep + 1);
        Trim(oldName);
        Trim(newName);
        ToSlashPath(oldName);
        ToSlashPath(newName);
        (*m_renameMap)[oldName] = newName;
    }
    if (in.bad())
        ThrowListReadError(m_renameFile, errno);
}

void COptions::AddMapNamesToFiles()
{
    for (const auto& entry : *m_renameMap)
        m_fileArguments->push_back(entry.first);
}

void COptions::GetMappedName(const std::string& name, std::string& output) const
{
    auto it = m_renameMap->find(name);
    if (it != m_renameMap->end())
        output = it->second;
}

void COptions::ExpandFileNames()
{
    std::list<std::string>& list = *m_fileArguments;
    for (std::string& s : list) {
        if (s.empty())
            continue;
        ToSlashPath(s);
        if (s.back() == '/')
            s.pop_back();
    }
    list.sort(ByteLess());
    if (FindInList(list, ".") != list.end()) {
        list.remove(".");
        list.push_back("*");
    }
    list.unique();
}

std::vector<std::string>& COptions::GetArchiveList()
{
    if (!m_archiveListBuilt) {
        BuildArchiveList();
        m_archiveListBuilt = 1;
    }
    return *m_archiveList;
}

void COptions::BuildArchiveList()
{
    if (m_archive == nullptr) {
        m_archiveList->push_back("DEFAULT.LUM");
        return;
    }
    const std::string value(m_archive);
    const bool commaMode = value.find(',') != std::string::npos;
    auto isSeparator = [commaMode](char c) { return commaMode ? c == ',' : IsWhite(c); };

    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < value.size() && !isSeparator(value[end]))
            ++end;
        std::string name = value.substr(start, end - start);
        if (HasWildcard(LastComponent(name)) || m_ignoreCase) {
            int error = 0;
            ExpandArchivePattern(*m_archiveList, name, m_ignoreCase != 0, &error);
            if (error != 0)
                m_archiveListError = error;
        } else
            m_archiveList->push_back(name);
        if (end == value.size())
            break;
        start = end;
        if (commaMode) {
            while (start < value.size() && value[start] == ',')
                ++start;
            // Commas that end the value close the list: a single name with
            // blanks is written with a trailing comma, and that comma must
            // not add an empty archive name.
            if (start == value.size())
                break;
            while (start < value.size() && IsWhite(value[start]))
                ++start;
        } else {
            while (start < value.size() && IsWhite(value[start]))
                ++start;
        }
    }
}

int ExpandArchivePattern(std::vector<std::string>& list, const std::string& name,
                         bool ignoreCase, int* error)
{
    if (error != nullptr)
        *error = 0;
    std::string pattern(name);
    ToSlashPath(pattern);
    std::string prefix;
    std::size_t slash = pattern.rfind('/');
    if (slash != std::string::npos && slash + 1 != pattern.size())
        prefix = pattern.substr(0, slash + 1);

    const std::string search = ignoreCase ? prefix + "*" : pattern;
    CFindData fd;
    errno = 0;
    CDirectorySearch* handle = OpenDirSearch(search, &fd);
    if (handle == nullptr) {
        // Nothing matched (errno 0), or the folder could not be listed.
        if (error != nullptr)
            *error = errno;
        return 0;
    }

    const std::string upperPrefix = ToUpperAscii(prefix);
    const std::string upperPattern = ToUpperAscii(pattern);
    int added = 0;
    try {
        do {
            const char* entry = fd.name;
            if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0)
                continue;
            if (ignoreCase) {
                std::string upperName = upperPrefix + ToUpperAscii(entry);
                if (!MatchNamePattern(upperName.c_str(), upperPattern.c_str()))
                    continue;
            }
            list.push_back(prefix + entry);
            ++added;
        } while (ReadDirSearch(handle, &fd));
    } catch (...) {
        CloseDirSearch(handle);
        throw;
    }
    CloseDirSearch(handle);
    return added;
}
