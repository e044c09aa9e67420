// User-visible messages of the archive tool.
//
// Every block of text the tool shows (usage, listing lines, statistics,
// free-space report, errors) is a CUserInfo that only produces its text;
// a log manager (logman.h) prints it.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

class CUserInfo {
public:
    virtual ~CUserInfo() = default;
    // Returns a newly allocated string with the complete text; the caller
    // owns it and deletes it after use.
    virtual std::string* GetText() const = 0;
};

// The fixed usage text shown when the tool is started without arguments.
class CUsage : public CUserInfo {
public:
    std::string* GetText() const override;
    // The text itself, for tests and for the text operation above.
    static const char* Text();
};

// One listing line of an archive entry.
class CEntryInfo : public CUserInfo {
public:
    // The decoded entry-header values, the entry's name as stored in the
    // archive and the entry's digest-ok flag.
    CEntryInfo(const char type[2], uint32_t mode, uint64_t size, uint32_t sizeHigh,
               uint64_t mtime, uint32_t reserved, uint16_t varLength,
               uint16_t nameLength, const std::string& name, bool signatureOk);
    std::string* GetText() const override;
    // Fills the date text from a time in seconds ("%d %b %Y %H:%M", local time);
    // leaves it empty when the time cannot be converted.
    void FormatDate(int64_t time) const;

    const std::string& GetDateText() const { return m_date; }
    // The entry-header values the line was built from.
    const char* GetType() const { return m_type; }
    uint32_t GetMode() const { return m_mode; }
    uint64_t GetSize() const { return m_size; }
    uint32_t GetSizeHigh() const { return m_sizeHigh; }
    uint64_t GetMtime() const { return m_mtime; }
    uint32_t GetReserved() const { return m_reserved; }
    uint16_t GetVarLength() const { return m_varLength; }
    uint16_t GetNameLength() const { return m_nameLength; }

private:
    std::string m_name;
    std::string m_permissions;   // 10 characters, "----------" at start
    mutable std::string m_date;
    bool m_signature;
    char m_type[2];
    uint32_t m_mode;
    uint64_t m_size;
    uint32_t m_sizeHigh;
    uint64_t m_mtime;
    uint32_t m_reserved;
    uint16_t m_varLength;
    uint16_t m_nameLength;
};

// Run statistics, owned by the application object for the whole run.
class CStatistics : public CUserInfo {
public:
    CStatistics() = default;
    std::string* GetText() const override;

    void AddFile(uint64_t n = 1) { m_filesProcessed += n; }
    uint64_t GetFilesProcessed() const { return m_filesProcessed; }
    void SetElapsed(int64_t seconds) { m_elapsedSeconds = seconds; }
    int64_t GetElapsed() const { return m_elapsedSeconds; }

    uint64_t m_filesProcessed = 0;   // incremented per entry or file handled
    int64_t m_elapsedSeconds = 0;    // set just before the statistics are shown
};

// Free-space report of the list command with option s. Its members are
// defined with the scan command (scan.cpp); declared here with the other
// messages so that every message class has one home.
class CSpaceInfo : public CUserInfo {
public:
    struct Row {
        std::string directory;   // nearest existing directory of its targets
        double needed;           // bytes; negative after a failed check
    };
    CSpaceInfo() = default;
    ~CSpaceInfo() override = default;
    bool AddFile(const std::string& name, double size);
    std::string* GetText() const override;

    // True when every row finds its need free. The rows stay as they are;
    // with shortRows, a copy of each row that lacks space, holding the free
    // space minus the need (a negative number of bytes), goes there.
    bool CheckFreeSpace(std::list<Row>* shortRows = nullptr) const;
    void WriteRow(std::ostream& out, const Row& row) const;
    static std::string FindExistingParent(const std::string& path);
    Row* FindRow(const std::string& dir);

    std::list<Row> m_rows;   // insertion order
};
