// The comparisons of the login handshake.
#include "qvsystem/director/logincheck.h"

#include <set>

bool IsAllZero(const uint8_t* pData, size_t nLength)
{
    // The bytes are gathered with OR and no early exit, so the loop runs the full length whatever
    // it finds; a length of 0 gives true.
    uint8_t nBits = 0;
    for (size_t n = 0; n < nLength; ++n)
        nBits = static_cast<uint8_t>(nBits | pData[n]);
    return nBits == 0;
}

namespace {

std::set<uint32_t> DistinctWords(const HardwareDescription& description)
{
    std::set<uint32_t> words;
    for (size_t n = 0; n < description.size(); n += 4) {
        words.insert(static_cast<uint32_t>(description[n]) | static_cast<uint32_t>(description[n + 1]) << 8 |
                     static_cast<uint32_t>(description[n + 2]) << 16 |
                     static_cast<uint32_t>(description[n + 3]) << 24);
    }
    return words;
}

} // namespace

bool MatchHardwareInfo(const HardwareDescription& stored, const HardwareDescription& presented)
{
    const std::set<uint32_t> storedWords = DistinctWords(stored);
    size_t nShared = 0;
    for (uint32_t nWord : DistinctWords(presented))
        nShared += storedWords.count(nWord);
    // The second test serves a stored description with one distinct word, where sharing that word
    // is enough. With three stored words, one shared word fails and two pass.
    return nShared > 1 || nShared == storedWords.size();
}
