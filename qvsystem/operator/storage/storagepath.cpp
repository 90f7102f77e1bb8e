// The numbers of a stored path.
#include "qvsystem/operator/storage/storagepath.h"

#include <climits>
#include <vector>

#include "platform/platformfs.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsRunCharacter(char c)
{
    return IsDigit(c) || c == '-';
}

// An optional leading '-', then the digits up to the first other character.
int64_t RunValue(const std::string& sRun)
{
    size_t nAt = 0;
    const bool bNegative = !sRun.empty() && sRun[0] == '-';
    if (bNegative)
        nAt = 1;
    int64_t nValue = 0;
    for (; nAt < sRun.size() && IsDigit(sRun[nAt]); ++nAt) {
        const int nDigit = sRun[nAt] - '0';
        if (nValue > (LLONG_MAX - nDigit) / 10)
            return bNegative ? LLONG_MIN : LLONG_MAX;
        nValue = nValue * 10 + nDigit;
    }
    return bNegative ? -nValue : nValue;
}

}  // namespace

bool ParseStoragePath(const std::string& sPath, StoragePathNumbers& out)
{
    out = StoragePathNumbers();
    if (sPath.size() > kStoragePathLimit)
        return false;
    const char cSeparator = platformfs::GetCharSeparator();
    std::string sText = sPath;
    sText += cSeparator;
    for (char& c : sText)
        if (c == '.')
            c = cSeparator;
    size_t nTail = sText.size();
    while (nTail > 0 && (IsRunCharacter(sText[nTail - 1]) || sText[nTail - 1] == cSeparator))
        --nTail;
    // The tail starts at the character that stopped the walk.
    if (nTail > 0)
        --nTail;
    std::vector<int64_t> numbers;
    size_t nAt = nTail;
    bool bFirst = true;
    while (nAt < sText.size() && numbers.size() < 8) {
        if (!IsRunCharacter(sText[nAt])) {
            ++nAt;
            continue;
        }
        const size_t nStart = nAt;
        while (nAt < sText.size() && IsRunCharacter(sText[nAt]))
            ++nAt;
        if (bFirst) {
            bFirst = false;
            continue;
        }
        numbers.push_back(RunValue(sText.substr(nStart, nAt - nStart)));
    }
    numbers.resize(8, 0);
    out.nAccountId = numbers[0];
    out.nClientId = numbers[1];
    out.nSetId = numbers[2];
    out.nApplicationId = numbers[3];
    out.nDirBucket = numbers[4];
    out.nDirectoryId = numbers[5];
    out.nFileId = numbers[6];
    out.nGeneration = numbers[7];
    return true;
}
