// Cutting a UTF-8 text into bounded chunks at character boundaries.
#include "util/textchunks.h"

namespace {

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::vector<std::string> SplitTextAtCharacters(const std::string& sText, size_t nMaxBytes)
{
    if (nMaxBytes == 0)
        nMaxBytes = 1;
    std::vector<std::string> chunks;
    size_t nAt = 0;
    while (nAt < sText.size()) {
        size_t nLength = sText.size() - nAt;
        if (nLength > nMaxBytes) {
            nLength = nMaxBytes;
            // Back off to the start of the character the cut would split.
            size_t nCut = nLength;
            while (nCut > 0 && IsContinuationByte(sText[nAt + nCut]))
                --nCut;
            if (nCut > 0)
                nLength = nCut;
        }
        chunks.push_back(sText.substr(nAt, nLength));
        nAt += nLength;
    }
    return chunks;
}
