#include "qvsystem/config/configline.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ombrixapi/apierror.h"

namespace {

bool IsConfigLineBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether the line (without its end) is an entry of the key.
bool IsLineOfKey(const std::string& sLine, const char* pszKey)
{
    size_t nBegin = 0;
    // A byte order mark at the very start belongs to no key.
    if (sLine.compare(0, 3, "\xEF\xBB\xBF") == 0)
        nBegin = 3;
    while (nBegin < sLine.size() && IsConfigLineBlank(sLine[nBegin]))
        ++nBegin;
    if (nBegin < sLine.size() && sLine[nBegin] == ';')
        return false;
    const size_t nColon = sLine.find(':', nBegin);
    if (nColon == std::string::npos)
        return false;
    size_t nEnd = nColon;
    while (nEnd > nBegin && IsConfigLineBlank(sLine[nEnd - 1]))
        --nEnd;
    const std::string sKey = sLine.substr(nBegin, nEnd - nBegin);
    return strcasecmp(sKey.c_str(), pszKey) == 0;
}

void SetConfigLineError(CApiError& error, const std::string& sPath)
{
    error.SetSystemError();
    error.AddErrorText(sPath.c_str());
}

} // namespace

std::string RemoveConfigLine(const std::string& sText, const char* pszKey)
{
    std::string sOut;
    size_t nPos = 0;
    while (nPos < sText.size()) {
        size_t nEnd = sText.find_first_of("\r\n", nPos);
        size_t nNext = nEnd;
        if (nEnd == std::string::npos) {
            nEnd = nNext = sText.size();
        } else {
            if (sText[nEnd] == '\r' && nEnd + 1 < sText.size() && sText[nEnd + 1] == '\n')
                ++nNext;
            ++nNext;
        }
        const std::string sLine = sText.substr(nPos, nEnd - nPos);
        if (!IsLineOfKey(sLine, pszKey))
            sOut.append(sText, nPos, nNext - nPos);
        else if (nPos == 0 && sLine.compare(0, 3, "\xEF\xBB\xBF") == 0)
            sOut.append("\xEF\xBB\xBF");
        nPos = nNext;
    }
    return sOut;
}

bool RemoveConfigFileLine(const std::string& sPath, const char* pszKey, CApiError& error)
{
    std::FILE* pIn = std::fopen(sPath.c_str(), "rb");
    if (pIn == nullptr) {
        SetConfigLineError(error, sPath);
        return false;
    }
    std::string sText;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pIn)) > 0)
        sText.append(buffer, n);
    const bool bReadFailed = std::ferror(pIn) != 0;
    struct stat st {};
    const bool bStat = fstat(fileno(pIn), &st) == 0;
    std::fclose(pIn);
    if (bReadFailed || !bStat) {
        SetConfigLineError(error, sPath);
        return false;
    }
    const std::string sNew = RemoveConfigLine(sText, pszKey);
    if (sNew == sText)
        return true;

    const std::string sTemp = sPath + ".new";
    const int fd = open(sTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
    if (fd < 0) {
        SetConfigLineError(error, sTemp);
        return false;
    }
    bool bOk = fchmod(fd, st.st_mode & 07777) == 0;
    size_t nDone = 0;
    while (bOk && nDone < sNew.size()) {
        const ssize_t w = write(fd, sNew.data() + nDone, sNew.size() - nDone);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            bOk = false;
        else
            nDone += static_cast<size_t>(w);
    }
    bOk = bOk && fsync(fd) == 0;
    if (!bOk)
        SetConfigLineError(error, sTemp);
    close(fd);
    if (bOk && rename(sTemp.c_str(), sPath.c_str()) != 0) {
        SetConfigLineError(error, sPath);
        bOk = false;
    }
    if (!bOk)
        unlink(sTemp.c_str());
    return bOk;
}
