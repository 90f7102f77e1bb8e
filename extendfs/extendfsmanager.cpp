#include "extendfs/extendfsmanager.h"

#include <algorithm>
#include <memory>

#include "extendfs/extfserror.h"

namespace extendfs {

namespace {

// Every location of a snapshot, in ascending id order.
template <typename Fn>
void ForEachLocation(CExtendFSManager& manager, Fn fn)
{
    LocationMap map;
    manager.GetLocationMap(map);
    for (auto& entry : map)
        fn(*entry.second);
}

// Every change of the list that is not zero, with the location of its id in
// a snapshot (a change for an unknown location is skipped).
template <typename Fn>
void ForEachChange(CExtendFSManager& manager, const std::vector<LocationUsageDelta>& vList, Fn fn)
{
    LocationMap map;
    manager.GetLocationMap(map);
    for (const LocationUsageDelta& delta : vList) {
        if (delta.IsZero())
            continue;
        auto it = map.find(delta.id);
        if (it != map.end())
            fn(*it->second, delta);
    }
}

}  // namespace

const std::vector<float>& CExtendFSManager::BuiltInFillLevels()
{
    static const std::vector<float> kLevels = {0.25f,    0.5f,      0.7f,       0.85f,
                                               0.9f,     0.95f,     0.97f,      0.98f,
                                               0.99f,    0.999f,    0.9999f,    0.99999f,
                                               0.999999f, 0.9999999f, 1.0f,      1.0f};
    return kLevels;
}

CExtendFSManager::CExtendFSManager() : m_vFillLevels(BuiltInFillLevels()) {}

CExtendFSManager::CExtendFSManager(CBasicPathManager* pOwner) : CExtendFSManager()
{
    m_pOwner = pOwner;
}

CExtendFSManager::~CExtendFSManager()
{
    ClearLocations();
}

void CExtendFSManager::ClearLocations()
{
    std::lock_guard<std::mutex> reload(m_reloadMutex);
    ReplaceLocked(nullptr, {}, 1);
}

void CExtendFSManager::SetStorageLocations(CStorageLocation* pDefault,
                                           const std::vector<CStorageLocation*>& vList)
{
    std::lock_guard<std::mutex> reload(m_reloadMutex);
    // Once for the old set's end, once for the new set.
    ReplaceLocked(pDefault, vList, 2);
}

void CExtendFSManager::ReplaceLocked(CStorageLocation* pDefault, const std::vector<CStorageLocation*>& vList,
                                     int64_t nCounterSteps)
{
    std::unique_ptr<CStorageLocation> pOldDefault;
    std::vector<CStorageLocation*> vOld;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        pOldDefault.reset(m_pDefaultLocation);
        vOld.swap(m_vLocations);
        m_pDefaultLocation = pDefault;
        m_vLocations = vList;
        m_nChangeCounter += nCounterSteps;
    }
    for (CStorageLocation* pLocation : vOld)
        delete pLocation;
}

void CExtendFSManager::AddLocation(CStorageLocation* pLocation)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_vLocations.push_back(pLocation);
}

void CExtendFSManager::SetFillLevels(const std::vector<float>& vLevels)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_vFillLevels = vLevels;
    std::sort(m_vFillLevels.begin(), m_vFillLevels.end());
}

std::vector<float> CExtendFSManager::GetFillLevels()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_vFillLevels;
}

void CExtendFSManager::GetLocationMap(LocationMap& map)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pDefaultLocation)
        map[m_pDefaultLocation->GetId()] = m_pDefaultLocation;
    for (CStorageLocation* pLocation : m_vLocations)
        map[pLocation->GetId()] = pLocation;
}

CStorageLocation* CExtendFSManager::FindLocation(int64_t nId, CApiError& error)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pDefaultLocation && m_pDefaultLocation->GetId() == nId)
            return m_pDefaultLocation;
        for (CStorageLocation* pLocation : m_vLocations)
            if (pLocation->GetId() == nId)
                return pLocation;
    }
    SetExtError(error, "QVERR_INVALID_STORAGE_LOCATION_ID");
    return nullptr;
}

void CExtendFSManager::SetLocationStatistics(const std::vector<StorageLocationInfo>& vRecords)
{
    for (const StorageLocationInfo& record : vRecords) {
        CApiError error;
        // Locations are only added while the server runs: the entry stays.
        if (CStorageLocation* pLocation = FindLocation(record.id, error))
            pLocation->SetUsage(record.usedFiles, record.usedSize);
    }
}

CStorageLocation* CExtendFSManager::GetDefaultLocation()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pDefaultLocation;
}

void CExtendFSManager::GetLocationList(std::vector<StorageLocationInfo>& vList)
{
    vList.clear();
    ForEachLocation(*this, [&](CStorageLocation& location) {
        vList.emplace_back();
        location.GetInfo(vList.back());
    });
}

void CExtendFSManager::SetLocationUsage(const std::vector<StorageLocationInfo>& vList)
{
    LocationMap map;
    GetLocationMap(map);
    for (const StorageLocationInfo& info : vList) {
        auto it = map.find(info.id);
        if (it != map.end())
            it->second->SetUsage(info.usedFiles, info.usedSize);
    }
}

void CExtendFSManager::TakeUsageDeltas(std::vector<LocationUsageDelta>& vList)
{
    vList.clear();
    ForEachLocation(*this, [&](CStorageLocation& location) {
        vList.push_back(location.TakeDeltas());
        vList.back().id = location.GetId();
    });
}

void CExtendFSManager::ApplyLocationUsage(const std::vector<LocationUsageDelta>& vList)
{
    ForEachChange(*this, vList,
                  [](CStorageLocation& location, const LocationUsageDelta& delta) { location.ApplyDeltas(delta); });
}

void CExtendFSManager::ReturnUsageDeltas(const std::vector<LocationUsageDelta>& vList)
{
    ForEachChange(*this, vList,
                  [](CStorageLocation& location, const LocationUsageDelta& delta) { location.ReturnDeltas(delta); });
}

int64_t CExtendFSManager::GetTotalCapacity()
{
    int64_t nTotal = 0;
    ForEachLocation(*this, [&](CStorageLocation& location) { nTotal += location.GetCapacity(); });
    return nTotal;
}

// Used size and capacity summed over all locations, each read under its mutex.
void CExtendFSManager::SumUsage(int64_t& nUsed, int64_t& nCapacity)
{
    nUsed = 0;
    nCapacity = 0;
    ForEachLocation(*this, [&](CStorageLocation& location) {
        StorageLocationInfo info;
        location.GetInfo(info);
        nUsed += info.usedSize;
        nCapacity += info.capacity;
    });
}

int64_t CExtendFSManager::GetTotalFree()
{
    int64_t nUsed = 0;
    int64_t nCapacity = 0;
    SumUsage(nUsed, nCapacity);
    return nCapacity - nUsed;
}

double CExtendFSManager::GetUsedPercent()
{
    int64_t nUsed = 0;
    int64_t nCapacity = 0;
    SumUsage(nUsed, nCapacity);
    if (nCapacity <= 0)
        return 100.0;
    return 100.0 * static_cast<double>(nUsed) / static_cast<double>(nCapacity);
}

}  // namespace extendfs
