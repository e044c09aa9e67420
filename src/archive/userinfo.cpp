// User-visible messages: usage text, listing line, statistics.
#include "userinfo.h"

#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "options.h"

namespace {
// Builds the texts the archive tool shows: usage, one listing line per entry, and run statistics.
// Each GetText assembles its text from stored values and returns a new string that the caller
// deletes. A listing line also depends on the shared options object, whose backup mode decides
// whether the date column gets filled.
const char kUsageText[] =
#include "usage.inc"
    ;
}

const char* CUsage::Text()
{
    return kUsageText;
}

std::string* CUsage::GetText() const
{
    // The array size counts the terminating NUL, so one is taken off to keep it out of the string.
    return new std::string(kUsageText, sizeof kUsageText - 1);
}

CEntryInfo::CEntryInfo(const char type[2], uint32_t mode, uint64_t size, uint32_t sizeHigh,
                       uint64_t mtime, uint32_t reserved, uint16_t varLength,
                       uint16_t nameLength, const std::string& name, bool signatureOk)
    : m_name(name),
      m_permissions("----------"),
      m_signature(signatureOk),
      m_mode(mode),
      m_size(size),
      m_sizeHigh(sizeHigh),
      m_mtime(mtime),
      m_reserved(reserved),
      m_varLength(varLength),
      m_nameLength(nameLength)
{
    m_type[0] = type ? type[0] : ' ';
    m_type[1] = type ? type[1] : ' ';
}

void CEntryInfo::FormatDate(int64_t time) const
{
    m_date.clear();
    time_t t = static_cast<time_t>(time);
    struct tm tmBuf;
    if (localtime_r(&t, &tmBuf) == nullptr)
        return;
    // Room for exactly 17 characters plus the NUL, as in "05 Jan 2024 09:30". A longer result
    // makes strftime return 0 and the date stays empty.
    char buf[18];
    size_t n = std::strftime(buf, sizeof buf, "%d %b %Y %H:%M", &tmBuf);
    if (n == 0)
        return;
    m_date.assign(buf, n);
}

std::string* CEntryInfo::GetText() const
{
    std::string perm = m_permissions;
    if (m_signature)
        perm[0] = 's';
    // The file type comes after the signature mark, so a directory or link shows 'd' or 'l' even
    // when m_signature is set.
    if ((m_mode & 0xF000) == 0x4000)
        perm[0] = 'd';
    else if ((m_mode & 0xF000) == 0xA000)
        perm[0] = 'l';
    static const struct { uint32_t bit; int pos; char c; } bits[] = {
        {0x100, 1, 'r'}, {0x80, 2, 'w'}, {0x40, 3, 'x'}, {0x800, 3, 's'},
        {0x20, 4, 'r'},  {0x10, 5, 'w'}, {0x08, 6, 'x'}, {0x400, 6, 's'},
        {0x04, 7, 'r'},  {0x02, 8, 'w'}, {0x01, 9, 'x'}, {0x200, 9, 's'},
    };
    // Table order matters: 0x800 follows 0x40, so 's' replaces 'x'. Mode 0x81ED gives
    // "-rwxr-xr-x".
    for (const auto& b : bits)
        if (m_mode & b.bit)
            perm[b.pos] = b.c;

    if (!COptions::Instance()->m_backupMode)
        FormatDate(static_cast<int64_t>(m_mtime));

    std::ostringstream out;
    out.exceptions(std::ios::badbit);   // no memory: not a line cut short
    // High part 1 and low part 5 give 4294967301.
    double size = static_cast<double>(m_sizeHigh) * 4294967296.0 + static_cast<double>(m_size);
    out << perm << std::fixed << std::setprecision(0) << std::setw(12) << size << ' '
        << std::setw(20) << m_date << ' ' << m_name;
    return new std::string(out.str());
}

std::string* CStatistics::GetText() const
{
    // 3725 seconds become 01:02:05.
    int64_t e = m_elapsedSeconds;
    long long hours = e / 3600;
    long long minutes = (e % 3600) / 60;
    long long seconds = e % 3600 % 60;
    std::ostringstream out;
    out.exceptions(std::ios::badbit);   // no memory: not a line cut short
    out << "Printing program statistics for ZORMUV...\n"
        << "time elapsed: " << std::setfill('0') << std::setw(2) << hours << ':'
        << std::setw(2) << minutes << ':' << std::setw(2) << seconds << " (hh:mm:ss)\n"
        << "Files processed: " << m_filesProcessed;
    return new std::string(out.str());
}
