// The chain walk of the delta restorers: which stored block an entry of the
// newest delta file stands for.  Shared by CDeltaRestorer and the
// incremental family, whose chains hold different reader classes.
//
// Entry i of chain[0]: a negative value m names block ~m of the same file;
// a block of stored size 0 redirects to the entry whose index is its
// number (the redirect set lives for one resolution and is emptied at each
// older generation: a number met again is "QVERR_DELTA_BLOCK_LOOP"); a
// non-negative value names that entry of the previous generation, opened
// through appendPrevious the first time (a generation already visited is
// "QVERR_DELTA_LINK_LOOP").  An index beyond a file's entries is
// "QVERR_INVALID_REQUESTED_BLOCK_INDEX", a block number beyond its blocks
// "QVERR_INVALID_NEW_DELTA_BLOCK_INDEX".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>

class CApiError;
class CDeltaFileReader;

struct SDeltaChainAccess {
    // The reader at chain position k, null past the chain's end.
    std::function<CDeltaFileReader*(size_t k)> at;
    // Opens generation g, appends it to the chain and returns it; null with
    // the error set on failure.
    std::function<CDeltaFileReader*(int64_t g, CApiError& error)> appendPrevious;
};

// Resolves entry nEntry of chain position 0 into (nBlock, nPosition).
// visited holds the generations already entered (the newest's included).
bool ResolveDeltaBlock(const SDeltaChainAccess& chain, std::set<int64_t>& visited, int64_t nEntry,
                       int64_t& nBlock, size_t& nPosition, CApiError& error);
