#include "system/streams/tabseparatedfile.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/streams/encfilestream.h"
#include "system/streams/filestream.h"
#include "util/unicodeconv.h"

namespace {

constexpr unsigned kTabFileOpenFlags = CQvBinaryFileStream::OPEN_WRITE;
const unsigned char kTabFileByteOrderMark[2] = {0xFF, 0xFE};

// A number's text, whole: a double such as 1e300 takes more than 300
// characters in six-decimal form.
template <typename T>
std::string FormatTabNumber(const char* pszFormat, T value)
{
    char szText[256];
    const int nLength = std::snprintf(szText, sizeof(szText), pszFormat, value);
    if (nLength < 0)
        return std::string();
    if (static_cast<size_t>(nLength) < sizeof(szText))
        return std::string(szText, static_cast<size_t>(nLength));
    std::string sText(static_cast<size_t>(nLength) + 1, '\0');
    std::snprintf(sText.data(), sText.size(), pszFormat, value);
    sText.resize(static_cast<size_t>(nLength));
    return sText;
}

// A whole number's text, as "%d" and its kin write it.
template <typename T>
std::string FormatTabInteger(T value)
{
    char szText[24];
    const std::to_chars_result written = std::to_chars(szText, szText + sizeof(szText), value);
    return std::string(szText, written.ptr);
}

std::string JoinWithFormFeed(const std::vector<std::string>& values)
{
    std::string sJoined;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            sJoined += '\x0C';
        sJoined += values[i];
    }
    return sJoined;
}

}  // namespace

CTabSeparatedFile::CTabSeparatedFile(bool bUtf16) : m_bUtf16(bUtf16) {}

CTabSeparatedFile::~CTabSeparatedFile()
{
    Close();
}

bool CTabSeparatedFile::Open(CApiErrorHolder* pHolder, const std::string& sPath,
                             const unsigned char* pKey, uint32_t nKeyLength)
{
    m_pHolder = pHolder;
    Close();

    CApiError error;
    if (!m_LineBuffer.Reserve(LINE_BUFFER_SIZE, &error)) {
        SetKeyError(error, ERROR_TYPE, "QVERR_NOT_ENOUGH_MEMORY", LINE_BUFFER_SIZE);
        Report(error, "TabFile");
        return false;
    }
    m_LineBuffer.m_nUsedLength = 0;

    m_pStream = new CQvEncFileStream(pKey, pKey != nullptr ? nKeyLength : 0);
    if (!m_pStream->Open(sPath.c_str(), kTabFileOpenFlags, error)) {
        delete m_pStream;
        m_pStream = nullptr;
        Report(error, "TabFile");
        return false;
    }
    if (m_bUtf16 && !m_pStream->Write(kTabFileByteOrderMark, sizeof(kTabFileByteOrderMark), error)) {
        error.AddErrorText(sPath.c_str());
        Report(error, "TabFile");
        Close();
        return false;
    }
    m_bAtLineStart = true;
    return true;
}

CTabSeparatedFile& CTabSeparatedFile::AddField(const char* pszText)
{
    if (m_bAtLineStart)
        m_bAtLineStart = false;
    else
        AppendText("\t", 1);

    std::string sField = pszText != nullptr ? pszText : "";
    for (char& c : sField) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    AppendText(sField.data(), sField.size());
    return *this;
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(int nValue)
{
    return AddField(FormatTabInteger(nValue));
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(unsigned int nValue)
{
    // Unsigned: a value of 2^31 or more is written as itself, not negative.
    return AddField(FormatTabInteger(nValue));
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(long nValue)
{
    return AddField(FormatTabInteger(nValue));
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(long long nValue)
{
    return AddField(FormatTabInteger(nValue));
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(double dValue)
{
    return AddField(FormatTabNumber("%lf", dValue));
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(const char* pszText)
{
    return AddField(pszText);
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(const std::string& sText)
{
    return AddField(sText);
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(const std::wstring& sText)
{
    std::string sUtf8;
    unicode2str(sText, sUtf8);
    return AddField(sUtf8);
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(const std::vector<std::string>& values)
{
    return AddField(JoinWithFormFeed(values));
}

CTabSeparatedFile& CTabSeparatedFile::operator<<(const std::vector<std::wstring>& values)
{
    std::vector<std::string> utf8(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        unicode2str(values[i], utf8[i]);
    return AddField(JoinWithFormFeed(utf8));
}

void CTabSeparatedFile::AddRaw(const char* pszText)
{
    if (pszText != nullptr)
        AppendText(pszText, std::strlen(pszText));
}

void CTabSeparatedFile::EndLine(bool bSuppress)
{
    if (!bSuppress)
        AppendText("\r\n", 2);
    Flush();
}

void CTabSeparatedFile::EndLineBuffered(uint32_t nFlushAt)
{
    AppendText("\r\n", 2);
    m_bAtLineStart = true;
    if (m_LineBuffer.m_nUsedLength >= nFlushAt)
        Flush();
}

void CTabSeparatedFile::Flush()
{
    if (m_pStream != nullptr && m_pStream->IsOpen() && m_LineBuffer.m_nUsedLength != 0) {
        CApiError error;
        if (!m_pStream->Write(m_LineBuffer.m_pData, m_LineBuffer.m_nUsedLength, error))
            Report(error, "FlushBuffer");
    }
    m_LineBuffer.m_nUsedLength = 0;
    m_bAtLineStart = true;
}

void CTabSeparatedFile::Close()
{
    if (m_pStream == nullptr)
        return;
    if (m_pStream->IsOpen()) {
        CApiError error;
        if (!m_pStream->Close(error) && m_pHolder != nullptr)
            m_pHolder->AddError(error);
    }
    delete m_pStream;
    m_pStream = nullptr;
}

void CTabSeparatedFile::Append(const void* pBytes, uint64_t nCount)
{
    if (nCount == 0)
        return;
    const uint64_t nNeeded = m_LineBuffer.m_nUsedLength + nCount;
    CApiError error;
    // The used count is 32 bits wide, and so is one write of the stream.
    if (nNeeded > std::numeric_limits<uint32_t>::max() || !m_LineBuffer.Reserve(nNeeded, &error)) {
        SetKeyError(error, ERROR_TYPE, "QVERR_NOT_ENOUGH_MEMORY", nNeeded);
        Report(error, "TabFile");
        return;
    }
    std::memcpy(m_LineBuffer.m_pData + m_LineBuffer.m_nUsedLength, pBytes, nCount);
    m_LineBuffer.m_nUsedLength = static_cast<uint32_t>(nNeeded);
}

void CTabSeparatedFile::AppendText(const char* pszText, size_t nLength)
{
    if (!m_bUtf16) {
        Append(pszText, nLength);
        return;
    }
    // Decoded character by character, so a text of any length is converted
    // whole; the text must end with a NUL at nLength (read_utf8 stops there).
    std::string sUnits;
    sUnits.reserve(nLength * 2);
    const auto* p = reinterpret_cast<const unsigned char*>(pszText);
    const auto* pEnd = p + nLength;
    auto addUnit = [&sUnits](uint32_t nUnit) {
        sUnits += static_cast<char>(nUnit & 0xFF);
        sUnits += static_cast<char>((nUnit >> 8) & 0xFF);
    };
    while (p < pEnd && *p != 0) {
        const uint32_t c = read_utf8(p);
        if (c > 0xFFFF) {
            addUnit(0xD800 + ((c - 0x10000) >> 10));
            addUnit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            addUnit(c);
        }
    }
    Append(sUnits.data(), sUnits.size());
}

void CTabSeparatedFile::Report(const CApiError& error, const char* pszExtraText)
{
    if (m_pHolder != nullptr)
        m_pHolder->AddError(error);
    else
        LogApiError(error, "", 0, pszExtraText);
}
