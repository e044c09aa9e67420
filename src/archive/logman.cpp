// Log managers: console output, collected output and the log-file table.
#include "logman.h"

#include <cstdio>
#include <cstring>

#include "userinfo.h"

CLogMan::~CLogMan()
{
    for (int32_t i = 0; i < m_rowCount; ++i)
        delete m_rows[i].stream;
}

int32_t CLogMan::OpenLogFile(const std::string& fileName)
{
    auto* stream = new std::ofstream(fileName, std::ios::out | std::ios::trunc);
    if (!stream->good()) {
        delete stream;
        return -1;
    }
    m_rows.push_back(Row{stream, fileName});
    return m_rowCount++;
}

bool CLogMan::WriteToLogFile(int32_t index, const std::string& text)
{
    if (index < 0 || index >= m_rowCount)
        return false;
    std::ofstream& out = *m_rows[index].stream;
    out << text << '\n';
    out.flush();
    return true;
}

bool CLogMan::RemoveLogFile(int32_t index)
{
    if (index < 0 || index >= m_rowCount)
        return false;
    m_rows[index].stream->close();
    return std::remove(m_rows[index].name.c_str()) == 0;
}

void CLogMan::WriteInfoAsText(const CUserInfo& info)
{
    std::string* text = info.GetText();
    try {
        WriteText(*text);
    } catch (...) {
        delete text;
        throw;
    }
    delete text;
}

void CConsoleLogMan::WriteText(const std::string& text)
{
    // Standard output may have been reopened onto "zormuv_output" (-e).
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CConsoleLogMan::WriteInfo(const CUserInfo& info)
{
    WriteInfoAsText(info);
}

void CAPILogMan::WriteText(const std::string& text)
{
    m_output.append(text);
    m_output.push_back('\n');
}

void CAPILogMan::WriteInfo(const CUserInfo& info)
{
    WriteInfoAsText(info);
}
