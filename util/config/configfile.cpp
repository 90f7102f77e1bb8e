#include "util/config/configfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "platform/logger.h"
#include "platform/platformfs.h"
#include "platform/hextext.h"
#include "util/config/fileserror.h"

namespace {

bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const std::string& sKey, const char* pszKey)
{
    const size_t nLength = std::strlen(pszKey);
    if (sKey.size() != nLength)
        return false;
    for (size_t i = 0; i < nLength; ++i) {
        if (LowerAscii(sKey[i]) != LowerAscii(pszKey[i]))
            return false;
    }
    return true;
}

bool HasByteOrderMark(const char* p, size_t n)
{
    return n >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
           static_cast<unsigned char>(p[2]) == 0xBF;
}

void LogError(const CApiError& error)
{
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), static_cast<long>(error.m_nNumber), kFilesLogLevelError);
}

// Wipes a string that held a plain secret before it is released.
void Wipe(std::string& s)
{
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}

// The file that SaveFile replaces: a symbolic link is followed, so the file
// it points to is replaced and the link stays.
std::string ResolveTarget(const char* pszPath)
{
    struct stat st {};
    if (lstat(pszPath, &st) == 0 && S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(realpath(pszPath, nullptr), &std::free);
        if (resolved)
            return resolved.get();
    }
    return pszPath;
}

std::string DirectoryOf(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    if (nSlash == 0)
        return "/";
    return sPath.substr(0, nSlash);
}

// After a rename the directory entry must reach the disk too.
void SyncDirectory(const std::string& sDirectory)
{
    const int fd = open(sDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Lines of an open file as the configuration reader takes them: CR and LF
// at the start of a line are skipped, a line ends before CR or LF (which is
// consumed) or when the buffer is full (the rest is the next line).  Reads
// in blocks; a read error ends the file.
class CLineReader {
public:
    explicit CLineReader(int& fd) : m_Fd(fd) {}
    // Bytes already read from the file that come before the rest.
    void Restart(const char* pBytes, size_t nCount) { m_sPending.assign(pBytes, nCount); m_nPos = 0; }
    // The line, NUL-terminated in pszBuffer (size at least 1); its length, 0
    // at the end of the file.
    size_t ReadLine(char* pszBuffer, size_t nSize)
    {
        size_t nLength = 0;
        char c = 0;
        while (nLength + 1 < nSize && Next(c)) {
            if (c == '\r' || c == '\n') {
                if (nLength == 0)
                    continue;
                break;
            }
            pszBuffer[nLength++] = c;
        }
        pszBuffer[nLength] = '\0';
        return nLength;
    }

private:
    bool Next(char& c)
    {
        if (m_nPos >= m_sPending.size()) {
            char block[4096];
            unsigned nRead = 0;
            CApiError ignored;
            if (!platformfs::FileRead(m_Fd, block, sizeof(block), nRead, ignored) || nRead == 0)
                return false;
            m_sPending.assign(block, nRead);
            m_nPos = 0;
        }
        c = m_sPending[m_nPos++];
        return true;
    }

    int& m_Fd;
    std::string m_sPending;
    size_t m_nPos = 0;
};

}  // namespace

// ---- parsing -----------------------------------------------------------------

void CConfigFile::ParseLine(const char* pLine, size_t nLength)
{
    size_t nBegin = 0;
    size_t nEnd = nLength;
    while (nBegin < nEnd && IsBlank(pLine[nBegin]))
        ++nBegin;
    while (nEnd > nBegin && IsBlank(pLine[nEnd - 1]))
        --nEnd;
    if (nBegin == nEnd || pLine[nBegin] == ';')
        return;
    const char* pColon = static_cast<const char*>(std::memchr(pLine + nBegin, ':', nEnd - nBegin));
    if (pColon == nullptr)
        return;
    const size_t nColon = static_cast<size_t>(pColon - pLine);
    size_t nKeyEnd = nColon;
    while (nKeyEnd > nBegin && IsBlank(pLine[nKeyEnd - 1]))
        --nKeyEnd;
    size_t nValue = nColon + 1;
    while (nValue < nEnd && IsBlank(pLine[nValue]))
        ++nValue;

    std::string sKey(pLine + nBegin, nKeyEnd - nBegin);
    std::string sValue(pLine + nValue, nEnd - nValue);
    auto it = m_Values.find(sKey);
    if (it != m_Values.end()) {
        it->second = std::move(sValue);
        return;
    }
    m_Keys.push_back(sKey);
    m_Values.emplace(std::move(sKey), std::move(sValue));
}

void CConfigFile::ParseText(const char* pText, size_t nLength)
{
    if (pText == nullptr)
        return;
    size_t nPos = HasByteOrderMark(pText, nLength) ? 3 : 0;
    while (nPos < nLength) {
        size_t nEnd = nPos;
        while (nEnd < nLength && pText[nEnd] != '\r' && pText[nEnd] != '\n' && pText[nEnd] != '\0')
            ++nEnd;
        if (nEnd > nPos)
            ParseLine(pText + nPos, nEnd - nPos);
        nPos = nEnd + 1;
    }
}

bool CConfigFile::LoadFile(const char* pszPath, CApiError& error)
{
    Clear();
    int fd = -1;
    // The file API's error names the path; the path is added once more, as
    // for every file this class fails to open.
    if (!platformfs::FileOpen(pszPath, platformfs::FileModeRead, fd, error)) {
        error.AddErrorText(pszPath);
        return false;
    }
    CApiError ignored;
    // The first read tells a file from what cannot be read as one (a
    // directory opens but does not read).
    char szHead[3];
    unsigned nHead = 0;
    if (!platformfs::FileRead(fd, szHead, sizeof(szHead), nHead, error)) {
        error.AddErrorText(pszPath);
        platformfs::FileClose(fd, ignored);
        return false;
    }
    CLineReader reader(fd);
    if (!HasByteOrderMark(szHead, nHead))
        reader.Restart(szHead, nHead);
    char szLine[MAX_LINE + 1];
    for (;;) {
        const size_t nRead = reader.ReadLine(szLine, sizeof(szLine));
        if (nRead == 0)
            break;
        // A NUL cuts the line; one at the start of a line ends the file.
        const size_t nLength = strnlen(szLine, nRead);
        if (nLength == 0)
            break;
        ParseLine(szLine, nLength);
    }
    platformfs::FileClose(fd, ignored);
    return true;
}

// ---- writing -----------------------------------------------------------------

std::string CConfigFile::FormatText() const
{
    size_t nWidth = 0;
    for (const auto& [sKey, sValue] : m_Values)
        nWidth = std::max(nWidth, sKey.size());
    std::string sText;
    for (const auto& [sKey, sValue] : m_Values) {
        sText += sKey;
        sText.append(nWidth - sKey.size(), ' ');
        sText += " : ";
        sText += sValue;
        sText += '\n';
    }
    return sText;
}

bool CConfigFile::SaveFile(const char* pszPath, CApiError& error)
{
    const std::string sTarget = ResolveTarget(pszPath);
    const std::string sDirectory = DirectoryOf(sTarget);
    std::string sTemp;
    int fd = -1;
    if (!platformfs::FileTemporary(sDirectory.c_str(), sTemp, fd, error)) {
        // Reported as the open of the file itself: the file API's error with
        // the path, then the path once more.  The name of the temporary file
        // means nothing to the reader.
        errno = static_cast<int>(error.m_nNumber);
        error.SetSystemError();
        error.AddErrorText(pszPath);
        error.AddErrorText(pszPath);
        return false;
    }
    // A file that is replaced keeps its permission bits.
    struct stat st {};
    if (stat(sTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        fchmod(fd, st.st_mode & 07777);

    const std::string sText = FormatText();
    bool bWritten = platformfs::FileWrite(fd, sText.data(), static_cast<unsigned>(sText.size()), error);
    if (bWritten && !platformfs::FileFlushBuffers(fd)) {
        error.SetSystemError();
        bWritten = false;
    }
    // The descriptor is gone after a close, whatever close says.
    CApiError ignored;
    const bool bClosed = bWritten ? platformfs::FileClose(fd, error) : platformfs::FileClose(fd, ignored);
    if (!bWritten || !bClosed || !platformfs::FileRename(sTarget.c_str(), sTemp.c_str(), error)) {
        platformfs::FileDelete(sTemp.c_str(), ignored);
        error.AddErrorText(pszPath);
        return false;
    }
    SyncDirectory(sDirectory);
    return true;
}

// ---- look-ups ----------------------------------------------------------------

const std::string* CConfigFile::FindKey(const char* pszKey) const
{
    if (pszKey == nullptr)
        return nullptr;
    for (const std::string& sKey : m_Keys) {
        if (EqualsIgnoringCase(sKey, pszKey))
            return &sKey;
    }
    return nullptr;
}

const char* CConfigFile::GetValue(const char* pszKey) const
{
    const std::string* pKey = FindKey(pszKey);
    if (pKey == nullptr)
        return nullptr;
    return m_Values.at(*pKey).c_str();
}

long CConfigFile::GetLongValue(const char* pszKey) const
{
    const char* pszValue = GetValue(pszKey);
    return pszValue != nullptr ? std::strtol(pszValue, nullptr, 0) : 0;
}

int CConfigFile::GetValueToBuffer(const char* pszKey, unsigned char* pBuffer, int nSize) const
{
    const char* pszValue = GetValue(pszKey);
    if (pszValue == nullptr || pBuffer == nullptr)
        return 0;
    const size_t nDigits = std::strlen(pszValue);
    if (nDigits == 0 || nDigits % 2 != 0 || nSize < 0 || nDigits / 2 > static_cast<size_t>(nSize))
        return 0;
    if (!std::all_of(pszValue, pszValue + nDigits, IsHexDigit))
        return 0;
    for (size_t i = 0; i < nDigits / 2; ++i)
        pBuffer[i] = HexPairToByte(pszValue + 2 * i);
    return static_cast<int>(nDigits / 2);
}

int CConfigFile::GetDecryptedValue(const char* pszKey, char* pszBuffer, int nSize)
{
    if (pszBuffer != nullptr && nSize > 0)
        pszBuffer[0] = '\0';
    const std::string* pKey = FindKey(pszKey);
    if (pKey == nullptr || pszBuffer == nullptr || nSize <= 0)
        return 0;
    const std::string sKey = *pKey;
    if (m_Values[sKey].empty())
        return 0;

    CApiError error;
    CEncryptedValue value(CEncryptedValue::TYPE_AES128);
    if (!value.SetValue(m_Values[sKey].c_str(), true, error)) {
        LogError(error);
        return 0;
    }
    // An older form is replaced by its current form here; the file gets it
    // when the caller saves.
    m_Values[sKey] = value.GetStoredText();

    std::string sPlain;
    if (!value.GetPlainValue(sPlain, false, error)) {
        Wipe(sPlain);
        LogError(error);
        return 0;
    }
    // A secret that does not fit would be cut into a wrong one: refuse it.
    if (sPlain.size() > static_cast<size_t>(nSize - 1)) {
        Wipe(sPlain);
        SetKeyError(error, kFilesErrorType, "QVERR_CONFIG_VALUE_TOO_LONG", sKey.c_str(), static_cast<int64_t>(nSize - 1));
        LogError(error);
        return 0;
    }
    std::memcpy(pszBuffer, sPlain.data(), sPlain.size());
    pszBuffer[sPlain.size()] = '\0';
    const int nCopied = static_cast<int>(sPlain.size());
    Wipe(sPlain);
    return nCopied;
}

// ---- changes -----------------------------------------------------------------

bool CConfigFile::SetValue(const char* pszKey, const char* pszValue)
{
    if (pszKey == nullptr)
        return false;
    return SetValue(std::string_view(pszKey), std::string_view(pszValue != nullptr ? pszValue : ""));
}

bool CConfigFile::SetValue(std::string_view sKey, std::string_view sValue)
{
    // A line break would start a line of its own, a ':' in the key would
    // move the split, and a NUL cuts the line when it is read back.
    if (sKey.find_first_of(std::string_view(":\r\n\0", 4)) != std::string_view::npos ||
        sValue.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    const std::string sKeyText(sKey);
    if (const std::string* pKey = FindKey(sKeyText.c_str())) {
        m_Values[*pKey] = sValue;
        return true;
    }
    m_Keys.push_back(sKeyText);
    m_Values[sKeyText] = sValue;
    return true;
}

bool CConfigFile::SetLongValue(const char* pszKey, long nValue)
{
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%ld", nValue);
    return SetValue(pszKey, szText);
}

bool CConfigFile::SetDoubleValue(const char* pszKey, double dValue)
{
    // %lf of a huge value has more than 300 digits.
    char szText[400];
    std::snprintf(szText, sizeof(szText), "%lf", dValue);
    return SetValue(pszKey, szText);
}

bool CConfigFile::SetHexValue(const char* pszKey, const unsigned char* pBytes, int nCount)
{
    std::string sText;
    if (pBytes != nullptr && nCount > 0) {
        sText.resize(static_cast<size_t>(nCount) * 2);
        for (int i = 0; i < nCount; ++i)
            ByteToHex(pBytes[i], &sText[static_cast<size_t>(i) * 2]);
    }
    return SetValue(pszKey, sText.c_str());
}

bool CConfigFile::SetEncryptedValue(const char* pszKey, const char* pszPlain)
{
    CApiError error;
    CEncryptedValue value(CEncryptedValue::TYPE_AES128);
    if (!value.SetValue(pszPlain != nullptr ? pszPlain : "", false, error)) {
        LogError(error);
        return false;
    }
    return SetValue(pszKey, value.GetStoredText().c_str());
}

bool CConfigFile::RemoveValue(const char* pszKey)
{
    if (pszKey == nullptr || m_Values.erase(pszKey) == 0)
        return false;
    m_Keys.erase(std::find(m_Keys.begin(), m_Keys.end(), pszKey));
    return true;
}

void CConfigFile::Clear()
{
    m_Keys.clear();
    m_Values.clear();
}
