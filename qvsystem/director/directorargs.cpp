// Packing and unpacking of the director request's argument buffer.
#include "qvsystem/director/directorargs.h"

#include <cstring>

namespace {

void PutWord(DirectorArgCursor& cursor, uint32_t nWord)
{
    if (cursor.Remaining() < 4) {
        cursor.bOverflow = true;
        return;
    }
    cursor.pPosition[0] = static_cast<unsigned char>(nWord >> 24);
    cursor.pPosition[1] = static_cast<unsigned char>(nWord >> 16);
    cursor.pPosition[2] = static_cast<unsigned char>(nWord >> 8);
    cursor.pPosition[3] = static_cast<unsigned char>(nWord);
    cursor.pPosition += 4;
    cursor.nCount += 4;
}

uint32_t GetWord(DirectorArgCursor& cursor)
{
    unsigned char ab[4] = {0, 0, 0, 0};
    DirectorArgGetBytes(cursor, ab, 4);
    return (static_cast<uint32_t>(ab[0]) << 24) | (static_cast<uint32_t>(ab[1]) << 16) |
           (static_cast<uint32_t>(ab[2]) << 8) | static_cast<uint32_t>(ab[3]);
}

// Reads the packed text into the buffer (at most nSize - 1 characters and a
// NUL) and moves past the text's NUL, or to the buffer's end without one.
void ReadText(DirectorArgCursor& cursor, char* pBuffer, size_t nSize)
{
    size_t nKept = 0;
    while (cursor.pPosition < cursor.pEnd) {
        const char c = static_cast<char>(*cursor.pPosition++);
        if (c == '\0')
            break;
        if (nSize >= 2 && nKept < nSize - 1)
            pBuffer[nKept++] = c;
    }
    if (nSize > 0)
        pBuffer[nKept] = '\0';
}

} // namespace

void DirectorArgBegin(DirectorArgCursor& cursor, int32_t& nLengthField)
{
    cursor.pLengthField = &nLengthField;
    cursor.pPosition = reinterpret_cast<unsigned char*>(&nLengthField + 1);
    cursor.pEnd = cursor.pPosition + kDirectorArgBufferSize;
    cursor.nCount = 4;
    cursor.bOverflow = false;
}

void DirectorArgEnd(DirectorArgCursor& cursor)
{
    *cursor.pLengthField = cursor.nCount - 4;
}

void DirectorArgPutInt(DirectorArgCursor& cursor, int32_t nValue)
{
    PutWord(cursor, static_cast<uint32_t>(nValue));
}

void DirectorArgPutFlag(DirectorArgCursor& cursor, bool bValue)
{
    PutWord(cursor, bValue ? 1 : 0);
}

void DirectorArgPutInt64(DirectorArgCursor& cursor, int64_t nValue)
{
    if (cursor.Remaining() < 8) {
        cursor.bOverflow = true;
        return;
    }
    const uint64_t nBits = static_cast<uint64_t>(nValue);
    PutWord(cursor, static_cast<uint32_t>(nBits));
    PutWord(cursor, static_cast<uint32_t>(nBits >> 32));
}

void DirectorArgPutString(DirectorArgCursor& cursor, const char* pszText)
{
    const char* psz = pszText != nullptr ? pszText : "";
    DirectorArgPutBytes(cursor, psz, static_cast<int64_t>(strlen(psz)) + 1);
}

void DirectorArgPutString(DirectorArgCursor& cursor, const std::string& sText)
{
    // The text ends at its first NUL, as the reader sees it.
    DirectorArgPutString(cursor, sText.c_str());
}

void DirectorArgPutBytes(DirectorArgCursor& cursor, const void* pBytes, int64_t nCount)
{
    if (nCount <= 0)
        return;
    if (cursor.Remaining() < nCount) {
        cursor.bOverflow = true;
        return;
    }
    memcpy(cursor.pPosition, pBytes, static_cast<size_t>(nCount));
    cursor.pPosition += nCount;
    cursor.nCount += static_cast<int32_t>(nCount);
}

void DirectorArgPutError(DirectorArgCursor& cursor, const CApiError& error)
{
    const int32_t nLevel = (error.m_nType >> 8) & 7;
    const int32_t nCategory = error.m_nType & 0xFF;
    const int64_t nNeeded = 12 + static_cast<int64_t>(strlen(error.m_sText.c_str())) + 1;
    if (cursor.Remaining() < nNeeded) {
        cursor.bOverflow = true;
        return;
    }
    DirectorArgPutInt(cursor, nLevel - 1);
    DirectorArgPutInt(cursor, nCategory);
    DirectorArgPutInt(cursor, static_cast<int32_t>(error.m_nNumber));
    DirectorArgPutString(cursor, error.m_sText);
}

int64_t DirectorArgGetInt(DirectorArgCursor& cursor)
{
    return static_cast<int32_t>(GetWord(cursor));
}

int64_t DirectorArgGetUInt(DirectorArgCursor& cursor)
{
    return static_cast<int64_t>(GetWord(cursor));
}

int64_t DirectorArgGetInt64(DirectorArgCursor& cursor)
{
    const uint64_t nLow = GetWord(cursor);
    const uint64_t nHigh = GetWord(cursor);
    return static_cast<int64_t>((nHigh << 32) | nLow);
}

bool DirectorArgGetFlag(DirectorArgCursor& cursor)
{
    return GetWord(cursor) != 0;
}

void DirectorArgGetString(DirectorArgCursor& cursor, char* pBuffer, size_t nSize)
{
    ReadText(cursor, pBuffer, nSize);
}

std::string DirectorArgGetString(DirectorArgCursor& cursor, size_t nSize)
{
    std::string sText;
    while (cursor.pPosition < cursor.pEnd) {
        const char c = static_cast<char>(*cursor.pPosition++);
        if (c == '\0')
            break;
        if (nSize >= 2 && sText.size() < nSize - 1)
            sText.push_back(c);
    }
    return sText;
}

void DirectorArgGetBytes(DirectorArgCursor& cursor, void* pBuffer, int64_t nCount)
{
    if (nCount <= 0)
        return;
    const int64_t nAvailable = nCount < cursor.Remaining() ? nCount : cursor.Remaining();
    auto* pOut = static_cast<unsigned char*>(pBuffer);
    if (nAvailable > 0)
        memcpy(pOut, cursor.pPosition, static_cast<size_t>(nAvailable));
    if (nAvailable < nCount)
        memset(pOut + nAvailable, 0, static_cast<size_t>(nCount - nAvailable));
    cursor.pPosition += nAvailable;
}

void DirectorArgGetError(DirectorArgCursor& cursor, CApiError& error)
{
    const int64_t nFirst = DirectorArgGetInt(cursor) & 0xFF;
    const int64_t nSecond = DirectorArgGetInt(cursor) & 0xFF;
    const int64_t nNumber = DirectorArgGetInt(cursor);
    std::string sText = DirectorArgGetString(cursor, kDirectorErrorTextLimit + 1);
    error.m_nType = static_cast<int32_t>(((nFirst + 1) * 256 + nSecond) & 0x7FF);
    error.m_nNumber = nNumber;
    error.m_sText = std::move(sText);
}
