// A map from a block's bytes to an index, for finding equal blocks: ordered
// by length, then by bytes (an order for lookups only).  The byte vectors'
// own operator< would do as well, but GCC 12 at -O3 reports a false
// -Wstringop-overread inside it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "common/bytes.h"

namespace deltachain {

struct SBlockLess {
    bool operator()(const Bytes& a, const Bytes& b) const
    {
        if (a.size() != b.size())
            return a.size() < b.size();
        return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
    }
};

using BlockIndex = std::map<Bytes, int64_t, SBlockLess>;

}  // namespace deltachain
