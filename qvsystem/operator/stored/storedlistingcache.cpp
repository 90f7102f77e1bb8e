/*
 * Keeps up to four directory listings in memory and hands one out only while stamps taken anew
 * equal those kept with it. The stamps given to KeepListing must be taken before the directory is
 * read, or a change made in between would go unseen. The list is shared by all threads under one
 * mutex, while the file tests of a lookup run outside it. Listings are shared and constant, so a
 * page can go on reading one that has just been dropped.
 */
#include "qvsystem/operator/stored/storedlistingcache.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "extendfs/extendfsmanager.h"
#include "extendfs/extfspath.h"
#include "extendfs/pathmanager.h"
#include "extendfs/relocation.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "system/stores/zekstub.h"

namespace storedviews {

namespace {

constexpr int64_t kNsPerSecond = 1000000000LL;
// How old a stamp must be before a change in the same clock tick would show:
// far above the tick of a file system with sub-second times, and above two
// seconds (the coarsest whole-second times) for one without.
constexpr int64_t kRecentFineNs = kNsPerSecond / 10;
constexpr int64_t kRecentCoarseNs = 3 * kNsPerSecond;
constexpr size_t kKeptListings = 4;
// A larger directory is listed anew for each page rather than held in memory.
constexpr size_t kMaxKeptCandidates = size_t{1} << 21;

int64_t Nanoseconds(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

// The stamp of a logical path where its links lead now; false when that
// cannot be told.
bool StampOf(const extendfs::LocationMap& map, std::string sPath, SListingStamp& stamp)
{
    while (!sPath.empty() && sPath.back() == '/')
        sPath.pop_back();
    stamp = SListingStamp();
    extendfs::CStorageLocation* pHolder = nullptr;
    CApiError error;
    if (!extendfs::LocatePath(map, sPath, pHolder, error))
        return false;
    // No location holds the path. That is a proper answer, left as the all-zero stamp, so a store
    // or stub that appears later makes the comparison fail.
    if (pHolder == nullptr)
        return true;
    const extendfs::CExtFSPath path(sPath);
    const std::string sFull = pHolder->GetRootPath() + path.Join(path.GetComponentCount(), false);
    struct stat st {};
    if (::stat(sFull.c_str(), &st) != 0)
        return false;
    stamp.nLocationId = pHolder->GetId();
    stamp.nDevice = static_cast<uint64_t>(st.st_dev);
    stamp.nInode = static_cast<uint64_t>(st.st_ino);
    stamp.nSize = static_cast<int64_t>(st.st_size);
    stamp.nModifyNs = Nanoseconds(st.st_mtim);
    stamp.nChangeNs = Nanoseconds(st.st_ctim);
    return true;
}

bool IsRecentStamp(const SListingStamp& stamp, int64_t nNowNs)
{
    // An absent entry has no times to judge.
    if (stamp.nLocationId == 0)
        return false;
    // Two times without a sub-second part are taken for whole-second ones and must be 3 s old
    // instead of 0.1 s: a change at 10.0 s is still recent at 12.5 s. A time ahead of the clock
    // gives a negative age and counts as recent too.
    const bool bCoarse = stamp.nModifyNs % kNsPerSecond == 0 && stamp.nChangeNs % kNsPerSecond == 0;
    return nNowNs - std::max(stamp.nModifyNs, stamp.nChangeNs) < (bCoarse ? kRecentCoarseNs : kRecentFineNs);
}

bool SameIds(const int64_t (&a)[5], const int64_t (&b)[5])
{
    return std::equal(a, a + 5, b);
}

struct SKept {
    int64_t ids[5];
    SListingStamps stamps;
    std::shared_ptr<const CDirectoryListing> pListing;
};

int64_t RealTimeNow()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

std::atomic<ListingClock> g_pfnNow{&RealTimeNow};

std::mutex g_KeptMutex;
std::list<SKept> g_Kept;  // most recently used first

} // namespace

bool SListingStamp::operator==(const SListingStamp& other) const
{
    return nLocationId == other.nLocationId && nDevice == other.nDevice && nInode == other.nInode &&
           nSize == other.nSize && nModifyNs == other.nModifyNs && nChangeNs == other.nChangeNs;
}

bool SListingStamps::operator==(const SListingStamps& other) const
{
    // Kept stamps are valid ones, so stamps that cannot be taken now never match them.
    return bValid == other.bValid && folder == other.folder && store == other.store && stub == other.stub;
}

bool SListingStamps::IsRecent(int64_t nNowNs) const
{
    return IsRecentStamp(folder, nNowNs) || IsRecentStamp(store, nNowNs) || IsRecentStamp(stub, nNowNs);
}

SListingStamps TakeListingStamps(const int64_t (&ids)[5])
{
    SListingStamps stamps;
    extendfs::LocationMap map;
    g_sPathManager.GetExtendFS()->GetLocationMap(map);
    if (map.empty())
        return stamps;
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, ids[0], ids[1], ids[2], ids[3], ids[4]);
    std::string sStub;
    CZekStub(&g_sPathManager).GetStubPath(sStub, ids[0], ids[1], ids[2], ids[3], ids[4]);
    while (!sFolder.empty() && sFolder.back() == '/')
        sFolder.pop_back();
    // The folder itself must exist; the file store and the stub may be absent.
    stamps.bValid = StampOf(map, sFolder, stamps.folder) && stamps.folder.nLocationId != 0 &&
                    StampOf(map, sFolder + "/_file_store", stamps.store) && StampOf(map, sStub, stamps.stub);
    return stamps;
}

CDirectoryListing::CDirectoryListing(std::vector<SEntryCandidate> candidates) : m_Candidates(std::move(candidates))
{
    // A repeated id fails to emplace and adds no place: ids 5, 5, 7 give first places 0 and 2,
    // with rank 0 for 5 and rank 1 for 7.
    for (size_t i = 0; i < m_Candidates.size(); ++i)
        if (m_Rank.emplace(m_Candidates[i].nId, m_FirstAt.size()).second)
            m_FirstAt.push_back(i);
}

size_t CDirectoryListing::StartAfter(uint64_t nSkip) const
{
    if (nSkip == 0)
        return 0;
    if (nSkip >= m_FirstAt.size())
        return m_Candidates.size();
    // Repeats may follow this index: over ids 5, 5, 7 a skip of 1 gives index 1, the second 5.
    // AmongFirst(5, 1) is true and tells it from a new id.
    return m_FirstAt[nSkip - 1] + 1;
}

bool CDirectoryListing::AmongFirst(int64_t nId, uint64_t nSkip) const
{
    const auto it = m_Rank.find(nId);
    return it != m_Rank.end() && it->second < nSkip;
}

std::shared_ptr<const CDirectoryListing> FindKeptListing(const int64_t (&ids)[5])
{
    std::shared_ptr<const CDirectoryListing> pListing;
    SListingStamps stamps;
    {
        std::lock_guard<std::mutex> lock(g_KeptMutex);
        const auto it = std::find_if(g_Kept.begin(), g_Kept.end(),
                                     [&](const SKept& kept) { return SameIds(kept.ids, ids); });
        if (it == g_Kept.end())
            return nullptr;
        // Moves the node to the front without copying; the iterator stays valid for the two reads
        // below.
        g_Kept.splice(g_Kept.begin(), g_Kept, it);
        pListing = it->pListing;
        stamps = it->stamps;
    }
    // Looked at outside the lock: a file operation.
    if (TakeListingStamps(ids) == stamps)
        return pListing;
    std::lock_guard<std::mutex> lock(g_KeptMutex);
    // Compares the listing, not the ids: another thread may have kept a newer listing of this
    // directory while the lock was free, and that one stays.
    g_Kept.remove_if([&](const SKept& kept) { return kept.pListing == pListing; });
    return nullptr;
}

bool MayKeepListing(const SListingStamps& stamps)
{
    return stamps.bValid && !stamps.IsRecent(g_pfnNow.load()());
}

void KeepListing(const int64_t (&ids)[5], const SListingStamps& stamps,
                 std::shared_ptr<const CDirectoryListing> pListing)
{
    if (!MayKeepListing(stamps) || !pListing ||
        pListing->Candidates().size() > kMaxKeptCandidates)
        return;
    std::lock_guard<std::mutex> lock(g_KeptMutex);
    // One listing per directory: the older one goes before the new one is put in front.
    g_Kept.remove_if([&](const SKept& kept) { return SameIds(kept.ids, ids); });
    SKept kept{{ids[0], ids[1], ids[2], ids[3], ids[4]}, stamps, std::move(pListing)};
    g_Kept.push_front(std::move(kept));
    while (g_Kept.size() > kKeptListings)
        g_Kept.pop_back();
}

void SetListingClock(ListingClock pfnNow)
{
    // The stored pointer is never null, so MayKeepListing can call it untested.
    g_pfnNow.store(pfnNow != nullptr ? pfnNow : &RealTimeNow);
}

void ForgetKeptListings()
{
    std::lock_guard<std::mutex> lock(g_KeptMutex);
    g_Kept.clear();
}

}  // namespace storedviews
