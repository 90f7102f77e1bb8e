#include "system/snapshots/storagesnapshot.h"

#include <map>
#include <set>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/arrays/storageaccess.h"
#include "system/arrays/storagefilers.h"

namespace {

constexpr int32_t kSnapshotErrorType = 0x301;
constexpr int kDeleteAttempts = 3;

const char kSelectLocationsSQL[] =
    "SELECT id, vol_id, path FROM storage_locations WHERE COALESCE(ext_group_id, 0) <> :DELETED ORDER BY id";

void AddLocationText(CApiError& error, const std::string& sPath)
{
    error.AddErrorText(sPath.c_str());
}

// The volumes of filers of known kinds by vol_id, each with its filer's
// access object.
bool ReadVolumes(std::map<int64_t, std::unique_ptr<CStorageVolume>>& volumes, CApiError& error)
{
    std::vector<SStorageFilerRow> filerRows;
    std::vector<SStorageVolumeRow> volumeRows;
    if (!ReadStorageFilers(filerRows, error) || !ReadStorageVolumes(volumeRows, error))
        return false;
    std::map<int64_t, std::shared_ptr<CStorageAccess>> filers;
    for (const SStorageFilerRow& row : filerRows)
        if (std::shared_ptr<CStorageAccess> pAccess = CreateStorageAccess(row))
            filers.emplace(row.nFilerId, std::move(pAccess));
    for (const SStorageVolumeRow& row : volumeRows) {
        const auto filer = filers.find(row.nFilerId);
        if (filer != filers.end())
            volumes.emplace(row.nVolumeId, std::make_unique<CStorageVolume>(row.sVolumeName, row.sVolumePath,
                                                                            row.sSnapshotPath, filer->second));
    }
    return true;
}

struct LiveLocation {
    int64_t nId = 0;
    int64_t nVolumeId = 0;
    std::string sPath;
};

bool ReadLocations(ApiDatabase& database, std::vector<LiveLocation>& locations, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kSelectLocationsSQL;
    statement.SetLong(":DELETED", extendfs::CStorageLocation::kDeletedGroup);
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0)
        locations.push_back({sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnText(*rows, 2)});
    return true;
}

bool ReadTables(std::map<int64_t, std::unique_ptr<CStorageVolume>>& volumes, std::vector<LiveLocation>& locations,
                CApiError& error)
{
    if (!ReadVolumes(volumes, error))
        return false;
    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase = sysdb::Connection(manager.Get(), error);
    return pDatabase != nullptr && ReadLocations(*pDatabase, locations, error);
}

}  // namespace

CStorageVolume::CStorageVolume(std::string sName, std::string sPath, std::string sSnapPath,
                               std::shared_ptr<CStorageAccess> pAccess)
    : m_sName(std::move(sName)), m_sPath(std::move(sPath)), m_sSnapPath(std::move(sSnapPath)),
      m_pAccess(std::move(pAccess))
{
}

CStorageSnapshot::CStorageSnapshot(int64_t nSequence, std::string sName, Pause pause)
    : m_nSequence(nSequence), m_sName(std::move(sName)), m_Pause(std::move(pause))
{
}

CStorageSnapshot::~CStorageSnapshot()
{
    m_ExtendFS.ClearLocations();
    CDiscardingErrorHolder dropped;
    Delete(dropped);
}

bool CStorageSnapshot::Create(CApiError& error)
{
    std::map<int64_t, std::unique_ptr<CStorageVolume>> volumes;
    std::vector<LiveLocation> locations;
    if (!ReadTables(volumes, locations, error))
        return false;

    std::vector<std::unique_ptr<extendfs::CStorageLocation>> built;
    std::set<int64_t> snapped;
    const auto fail = [&] {
        CDiscardingErrorHolder dropped;
        Delete(dropped);
        return false;
    };
    for (const LiveLocation& location : locations) {
        const auto volume = volumes.find(location.nVolumeId);
        if (volume == volumes.end()) {
            SetKeyError(error, kSnapshotErrorType, "QVERR_SNAPSHOT_NOTSUPPORTED", location.sPath);
            return fail();
        }
        const CStorageVolume& v = *volume->second;
        if (snapped.count(location.nVolumeId) == 0) {
            if (!v.m_pAccess->CreateSnapshot(v.m_sName, m_sName, error)) {
                AddLocationText(error, location.sPath);
                return fail();
            }
            m_Snapped.emplace_back(v.m_sName, v.m_pAccess);
            snapped.insert(location.nVolumeId);
        }
        std::string sSnapPath;
        if (!v.m_pAccess->ConstructSnapPath(sSnapPath, location.sPath, v.m_sName, m_sName, v.m_sPath, v.m_sSnapPath,
                                            error)) {
            AddLocationText(error, location.sPath);
            return fail();
        }
        built.push_back(std::make_unique<extendfs::CStorageLocation>(location.nId, sSnapPath));
    }
    if (built.empty()) {
        SetKeyError(error, kSnapshotErrorType, "QVERR_FAILED_EXTFS_INIT");
        return false;
    }
    std::vector<extendfs::CStorageLocation*> others;
    for (size_t i = 1; i < built.size(); ++i)
        others.push_back(built[i].release());
    m_ExtendFS.SetStorageLocations(built[0].release(), others);
    return true;
}

bool CStorageSnapshot::CanBeMade(CApiError& error)
{
    std::map<int64_t, std::unique_ptr<CStorageVolume>> volumes;
    std::vector<LiveLocation> locations;
    if (!ReadTables(volumes, locations, error))
        return false;
    std::set<const CStorageAccess*> ready;
    for (const LiveLocation& location : locations) {
        const auto volume = volumes.find(location.nVolumeId);
        if (volume == volumes.end()) {
            SetKeyError(error, kSnapshotErrorType, "QVERR_SNAPSHOT_NOTSUPPORTED", location.sPath);
            return false;
        }
        const std::shared_ptr<CStorageAccess>& pAccess = volume->second->m_pAccess;
        if (ready.count(pAccess.get()) == 0) {
            if (!pAccess->CanMakeSnapshots(error)) {
                AddLocationText(error, location.sPath);
                return false;
            }
            ready.insert(pAccess.get());
        }
    }
    if (locations.empty()) {
        SetKeyError(error, kSnapshotErrorType, "QVERR_FAILED_EXTFS_INIT");
        return false;
    }
    return true;
}

bool CStorageSnapshot::Delete(CApiErrorHolder& holder)
{
    bool bAllDeleted = true;
    std::vector<std::pair<std::string, std::shared_ptr<CStorageAccess>>> kept;
    for (auto& [sVolume, pAccess] : m_Snapped) {
        CApiError error;
        bool bDeleted = false;
        for (int nAttempt = 0; nAttempt < kDeleteAttempts && !bDeleted; ++nAttempt) {
            bDeleted = pAccess->DeleteSnapshot(sVolume, m_sName, error);
            if (bDeleted)
                break;
            bAllDeleted = false;
            error.AddErrorText(sVolume.c_str());
            error.AddErrorText(m_sName.c_str());
            holder.AddError(error);
            if (m_Pause)
                m_Pause();
        }
        if (!bDeleted)
            kept.emplace_back(std::move(sVolume), std::move(pAccess));
    }
    m_Snapped.swap(kept);
    return bAllDeleted;
}
