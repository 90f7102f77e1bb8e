#include "system/stores/as400objectlist.h"

#include <algorithm>
#include <cstring>

namespace as400objectlist {
namespace {

constexpr int32_t kVersionPlain = 1;
constexpr int32_t kVersionWithHead = 4;
constexpr size_t kHeadSize = 16;

// Reads a text of at most kAs400TextMax bytes ended by a 0 byte.
bool ReadText(const unsigned char* pBytes, size_t nCount, size_t& nPos, std::string& sText)
{
    const size_t nLimit = std::min(nCount - nPos, kAs400TextMax + 1);
    const void* pEnd = std::memchr(pBytes + nPos, 0, nLimit);
    if (pEnd == nullptr)
        return false;
    const size_t nLength = static_cast<const unsigned char*>(pEnd) - (pBytes + nPos);
    sText.assign(reinterpret_cast<const char*>(pBytes + nPos), nLength);
    nPos += nLength + 1;
    return true;
}

}  // namespace
}  // namespace as400objectlist

bool ParseAs400ObjectList(As400ObjectList& list, const unsigned char* pBytes, size_t nCount)
{
    using namespace as400objectlist;
    list.objects.clear();
    if (pBytes == nullptr || nCount < 4)
        return false;
    const int32_t nVersion = static_cast<int32_t>(static_cast<uint32_t>(pBytes[0]) | (uint32_t{pBytes[1]} << 8) |
                                                  (uint32_t{pBytes[2]} << 16) | (uint32_t{pBytes[3]} << 24));
    list.nVersion = nVersion;
    size_t nPos = 0;
    if (nVersion == kVersionWithHead) {
        if (nCount < kHeadSize)
            return false;
        nPos = kHeadSize;
        list.nVersion = kVersionPlain;
    } else if (nVersion == kVersionPlain) {
        nPos = 4;
    } else {
        return true;
    }
    while (nPos < nCount) {
        As400Object object;
        if (!ReadText(pBytes, nCount, nPos, object.sName) || nPos >= nCount ||
            !ReadText(pBytes, nCount, nPos, object.sType) || nCount - nPos < 8)
            return false;
        uint64_t nSize = 0;
        for (int i = 7; i >= 0; --i)
            nSize = (nSize << 8) | pBytes[nPos + static_cast<size_t>(i)];
        object.nSize = static_cast<int64_t>(nSize);
        nPos += 8;
        list.objects.push_back(std::move(object));
    }
    return nPos == nCount;
}
