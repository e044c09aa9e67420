// Name lists, list-file reading and the wildcard matcher.
#pragma once

#include <cstddef>
#include <istream>
#include <list>
#include <string>
#include <vector>

// True when the name matches the pattern: "*" any run (also empty), "?" any
// one character, all else exact and case-sensitive; no escapes, "/" plain.
bool MatchNamePattern(const char* name, const char* pattern);

// Expands one archive name whose last component holds wildcards (or, with
// ignoreCase, looks it up case-insensitively) into the list; returns the
// number of names added. With error given, it is set to why the folder
// could not be listed (errno), or 0.
int ExpandArchivePattern(std::vector<std::string>& list, const std::string& name,
                         bool ignoreCase, int* error = nullptr);

// Yields the lines of a stream, without their "\n".
class ListLineReader {
public:
    explicit ListLineReader(std::istream& in) : m_in(in) {}
    bool Next(std::string& line);
    std::istream& Stream() { return m_in; }

private:
    std::istream& m_in;
};

// Appends every line that is not empty and does not begin with "#".
void ReadListLines(ListLineReader& reader, std::list<std::string>& list);
// First entry equal to the name, or the list's end.
std::list<std::string>::iterator FindInList(std::list<std::string>& list,
                                            const std::string& name);

// White space: blank, tab, newline, vertical tab, form feed, carriage return.
void Trim(std::string& s);
std::size_t TrimLeft(std::string& s);
// Replaces every "\" by "/".
void ToSlashPath(std::string& s);
