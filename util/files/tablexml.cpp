#include "util/files/tablexml.h"

#include <cstdlib>

#include "qvlocale/keyerror.h"
#include "util/config/fileserror.h"

namespace {


bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The entity of a character that XML text and attribute values must not hold
// as it is, or null.
const char* EntityOf(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        return nullptr;
    }
}

}  // namespace

CQvTableXML::~CQvTableXML()
{
    Close();
}

bool CQvTableXML::IsPlainXmlName(std::string_view name)
{
    if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == '_'))
        return false;
    for (char c : name) {
        if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

std::string CQvTableXML::Escape(std::string_view text)
{
    std::string sOut;
    sOut.reserve(text.size());
    for (char c : text) {
        if (const char* pszEntity = EntityOf(c))
            sOut += pszEntity;
        else
            sOut += c;
    }
    return sOut;
}

std::string CQvTableXML::CellText(std::string_view text)
{
    std::string sOut;
    sOut.reserve(text.size());
    for (char c : text) {
        if (c == '<' || c == '>')
            sOut += ' ';
        else if (c == '&')
            sOut += "&amp;";
        else
            sOut += c;
    }
    return sOut;
}

std::string_view CQvTableXML::CutUtf8(std::string_view text, size_t nMaxBytes)
{
    if (text.size() <= nMaxBytes)
        return text;
    // A continuation byte (10xxxxxx) at the cut means the character that
    // spans the cut began before it: drop that character's first bytes too.
    // A UTF-8 character has at most three continuation bytes.
    size_t nCut = nMaxBytes;
    for (int i = 0; i < 3 && nCut > 0 &&
                    (static_cast<unsigned char>(text[nCut]) & 0xC0) == 0x80;
         ++i)
        --nCut;
    if ((static_cast<unsigned char>(text[nCut]) & 0xC0) == 0x80)
        nCut = nMaxBytes;  // not UTF-8 at all: cut the bytes as they are
    return text.substr(0, nCut);
}

bool CQvTableXML::Open(const char* pszRoot, const char* pszPath, CApiError& error)
{
    const std::string_view root(pszRoot ? pszRoot : "");
    if (!IsPlainXmlName(root)) {
        SetKeyError(error, kFilesErrorType, "QVERR_INVALID_ARG");
        error.AddErrorText(("XML root element name \"" + std::string(root) + "\"").c_str());
        return false;
    }
    if (pszPath == nullptr) {
        SetKeyError(error, kFilesErrorType, "QVERR_INVALID_ARG");
        error.AddErrorText("no path");
        return false;
    }

    if (m_Buffer.m_pData == nullptr || m_Buffer.m_nCapacity < BUFFER_SIZE) {
        void* pBlock = realloc(m_Buffer.m_pData, BUFFER_SIZE);
        if (pBlock == nullptr) {
            SetKeyError(error, kFilesErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                        CFormattableData(static_cast<int64_t>(BUFFER_SIZE)));
            return false;
        }
        m_Buffer.m_pData = static_cast<char*>(pBlock);
        m_Buffer.m_nCapacity = BUFFER_SIZE;
    }

    Close();

    if (!m_File.Open(pszPath, CQvBinaryFileStream::OPEN_WRITE, error)) {
        error.AddErrorText(pszPath);
        return false;
    }
    m_sRoot = root;
    m_sPath = pszPath;
    m_WriteError.Clear();
    m_bDocumentOpen = true;

    Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<");
    Put(m_sRoot);
    Put(">\n");
    return true;
}

void CQvTableXML::BeginTable(const char* pszName, const std::vector<std::string>& columns)
{
    if (!m_bDocumentOpen)
        return;
    CloseTable();

    Put("  <table name=\"");
    Put(Escape(pszName ? pszName : ""));
    Put("\">\n");
    if (!columns.empty()) {
        Put("    <tr>\n");
        for (const std::string& sColumn : columns) {
            Put("      <th>");
            Put(Escape(sColumn));
            Put("</th>\n");
        }
        Put("    </tr>\n");
    }
    m_bTableOpen = true;
    m_bRowStart = true;
}

void CQvTableXML::BeginRowIfNeeded()
{
    if (m_bRowStart) {
        Put("    <tr>\n");
        m_bRowStart = false;
    }
}

CQvTableXML& CQvTableXML::AddCell(std::string_view text)
{
    if (!m_bDocumentOpen)
        return *this;
    BeginRowIfNeeded();
    Put("      <td>");
    Put(CellText(CutUtf8(text, MAX_CELL_TEXT)));
    Put("</td>\n");
    return *this;
}

void CQvTableXML::EndRow()
{
    if (!m_bRowStart)
        Put("    </tr>\n");
    m_bRowStart = true;
}

void CQvTableXML::CloseTable()
{
    // A row left open is ended here, so the document stays well-formed.
    EndRow();
    if (m_bTableOpen) {
        Put("  </table>\n");
        m_bTableOpen = false;
    }
}

bool CQvTableXML::Close(CApiError* pError)
{
    bool bOk = true;
    if (m_bDocumentOpen) {
        CloseTable();
        Put("</");
        Put(m_sRoot);
        Put(">\n");
        Flush();

        CApiError closeError;
        if (!m_File.Close(closeError) && m_WriteError.m_nNumber == 0)
            m_WriteError = closeError;
        if (m_WriteError.m_nNumber != 0) {
            bOk = false;
            if (pError != nullptr)
                *pError = m_WriteError;
        }
        m_bDocumentOpen = false;
    }
    m_bTableOpen = false;
    m_bRowStart = true;
    m_Buffer.m_nUsedLength = 0;
    m_WriteError.Clear();
    return bOk;
}

void CQvTableXML::Put(std::string_view chunk)
{
    if (!m_bDocumentOpen || m_WriteError.m_nNumber != 0 || chunk.empty())
        return;
    if (static_cast<uint64_t>(m_Buffer.m_nUsedLength) + chunk.size() > BUFFER_SIZE)
        Flush();
    if (chunk.size() > BUFFER_SIZE) {
        // Larger than the whole buffer (a very long escaped name): written
        // as it is, behind what the buffer held.
        WriteOut(chunk.data(), chunk.size());
        return;
    }
    // Cannot grow: the buffer has room for the chunk.
    m_Buffer.Append(chunk.data(), static_cast<unsigned>(chunk.size()), nullptr);
}

void CQvTableXML::Flush()
{
    if (m_Buffer.m_nUsedLength == 0)
        return;
    WriteOut(m_Buffer.m_pData, m_Buffer.m_nUsedLength);
    m_Buffer.m_nUsedLength = 0;
}

void CQvTableXML::WriteOut(const char* pData, size_t nLength)
{
    if (m_WriteError.m_nNumber != 0)
        return;
    while (nLength > 0) {
        const uint32_t nChunk = nLength > BUFFER_SIZE ? BUFFER_SIZE : static_cast<uint32_t>(nLength);
        CApiError error;
        if (!m_File.Write(pData, nChunk, error)) {
            // Later pieces are not written, so the file ends at the last
            // whole write instead of continuing behind a gap.
            m_WriteError = error;
            if (m_WriteError.m_nNumber == 0)
                m_WriteError.m_nNumber = -1;
            m_WriteError.AddErrorText(m_sPath.c_str());
            return;
        }
        pData += nChunk;
        nLength -= nChunk;
    }
}
