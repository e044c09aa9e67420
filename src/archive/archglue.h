// archglue.h - small helpers shared by the archive format and command code.
#ifndef ZOR_ARCHIVE_ARCHGLUE_H
#define ZOR_ARCHIVE_ARCHGLUE_H

#include <cstdint>
#include <string>

class CApplication;
class COptions;

CApplication* App();
COptions* Opts();
// True when the run's archive is the one the tool names itself (no -f):
// it is then opened only by the rule of OpenOwnFile.
bool ArchiveNameIsDefault();

// Writes one line of text through the run's log manager.
void ReportText(const std::string& text);
// The same for a line said before the file open as fd is recorded as the
// run's archive, never into that file: the console notes fd as the archive
// first (CConsoleLogMan::NoteArchiveFile), so the line goes to standard
// error where standard output is that file, and nowhere when that is the
// file too.
void ReportTextBeside(int fd, const std::string& text);

// Little-endian integers, byte by byte.
inline void PutLE16(unsigned char* p, uint16_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
inline void PutLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
inline void PutLE64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
inline uint16_t GetLE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const unsigned char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline uint64_t GetLE64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

#endif
