// The operator's storage locations: add, modify, list.
#include "qvsystem/operator/storage/operextstorageloc.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cluster/clustermanager.h"
#include "extendfs/extfspath.h"
#include "extendfs/filesysmonitor.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "platform/sysprobe.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/storage/locationchecks.h"
#include "system/streams/pathdirectories.h"
#include "util/configids.h"

namespace {

// These values arrive as nOperation from the request, so they are part of the message contract and
// cannot be renumbered here alone.
constexpr int kLocationAdd = 0;
constexpr int kLocationModify = 1;
constexpr int kLocationList = 2;

// A location moved into -1 has its retirement queued, and one moved out of it has that cancelled.
// A location may enter -2 only while it has no data directory and no link file for one.
constexpr int64_t kRetiredGroup = -1;
constexpr int64_t kExportGroup = -2;
// The lock over all backup sets that a retirement change holds.
constexpr int32_t kRetireLockType = 16;
// The resource key of the activity name under which the retirement lock is taken.
const char kRetireActivityKey[] = "SUSPEND_STORAGE";
// Holds no slash: both places that use it put it behind a location path ending in "/" and append
// the closing "/" themselves.
const char kDataDirectory[] = "data";

// ListLocations reads these columns by position, 0 for id up to 10 for vol_id, so a column added
// or moved here must be changed there too.
const char kListSQL[] =
    "SELECT id, path, total_size, guard_size, used_size, max_files, used_files, trash_size, trash_files, "
    "ext_group_id, vol_id FROM storage_locations ORDER BY ext_group_id, id ASC";
const char kPathsSQL[] = "SELECT path FROM storage_locations";
const char kVolumePathSQL[] = "SELECT vol_path FROM storage_volume WHERE vol_id = :vol_id";
// The row just inserted is the newest of its path: a row of an earlier
// location there (one long deleted, say) must not give the label its id.
const char kNewIdSQL[] = "SELECT id FROM storage_locations WHERE path = :path ORDER BY id DESC";
// ReadLocation takes the columns by position: 0 path, 1 group, 2 volume.
const char kLocationSQL[] = "SELECT path, ext_group_id, vol_id FROM storage_locations WHERE id = :id";
// GroupQuery may append kDefaultGroupSuffix to this statement and the next two, so each has to end
// with its group condition.
const char kGroupCountSQL[] = "SELECT COUNT(*) FROM storage_locations WHERE ext_group_id = :ExtGroupID";
const char kGroupClientSQL[] = "SELECT ext_group_id FROM qvbox WHERE ext_group_id = :ExtGroupID";
const char kGroupCustomerSQL[] = "SELECT ext_group_id FROM customer WHERE ext_group_id = :ExtGroupID";
const char kDefaultGroupSuffix[] = " OR ext_group_id IS NULL";

// The audited columns of a location's row.
const std::vector<std::string> kAuditColumns = {"id",        "path",         "total_size", "guard_size",
                                                "max_files", "ext_group_id", "vol_id"};

// The sizes of a request as the bigint columns hold them: whole bytes.
void BindBytes(ApiPreparedStatement& statement, const char* pszName, double dBytes)
{
    // Rounds to the nearest whole number, halves away from zero: 1048576.4 is bound as 1048576 and
    // 1048576.5 as 1048577.
    statement.SetWholeDouble(pszName, std::round(dBytes));
}

// ---- list -------------------------------------------------------------------

void ListLocations(ApiDatabase& database, ApiItems<ExtStorageLocList>& items, CApiError& error)
{
    // Current usage first; a failed flush still lists what the rows hold.
    CApiError usageError;
    // usageError stays local, so a failed flush never shows in the response.
    g_ClusterManager.UpdateStorageLocationUsage(usageError);

    ApiPreparedStatement query;
    query.m_sSQL = kListSQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    // Next returns 0 for as long as it stands on a row.
    while (rows->Next() == 0) {
        ExtStorageLocList item;
        item.m_nLocationId = sysdb::ColumnLong(*rows, 0);
        item.m_sPath = sysdb::ColumnText(*rows, 1);
        item.m_dTotalSize = sysdb::ColumnDouble(*rows, 2);
        item.m_dGuardSize = sysdb::ColumnDouble(*rows, 3);
        item.m_dUsedSize = sysdb::ColumnDouble(*rows, 4);
        item.m_nMaxFiles = sysdb::ColumnLong(*rows, 5);
        item.m_nUsedFiles = sysdb::ColumnLong(*rows, 6);
        item.m_dTrashSize = sysdb::ColumnDouble(*rows, 7);
        item.m_nTrashFiles = sysdb::ColumnLong(*rows, 8);
        item.m_nGroupId = sysdb::ColumnLong(*rows, 9);
        item.m_nVolumeId = sysdb::ColumnLong(*rows, 10);
        double dTotalKiB = 0;
        double dAvailableKiB = 0;
        CApiError spaceError;
        // This looks at the file system once per row. The figures come in KiB and are sent in
        // bytes: 1000 KiB in total with 400 available gives a size of 1024000 and 614400 in use.
        // When the call fails, both fields keep their initial values and the location is still
        // listed.
        if (GetFileSystemSpace(item.m_sPath.c_str(), dTotalKiB, dAvailableKiB, spaceError)) {
            item.m_dFileSystemSize = dTotalKiB * 1024.0;
            item.m_dFileSystemUsed = (dTotalKiB - dAvailableKiB) * 1024.0;
        }
        items.push_back(std::move(item));
    }
}

// ---- checks shared by add and modify ----------------------------------------

// A volume above 0 whose row's path does not hold sPath: the mismatch; no
// row: no check.
bool CheckVolume(ApiDatabase& database, int64_t nVolumeId, const std::string& sPath, CApiError& error)
{
    // An id of 0 or below means that no volume was named, so there is nothing to compare.
    if (nVolumeId <= 0)
        return true;
    ApiPreparedStatement query;
    query.m_sSQL = kVolumePathSQL;
    query.SetLong(":vol_id", nVolumeId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    if (rows->Next() != 0)
        return true;
    const std::string sVolumePath = sysdb::ColumnText(*rows, 0);
    if (CQvFileSysMonitor::IsPathBelow(sPath, sVolumePath))
        return true;
    operframe::SetKeyFailure(error, "QVERR_STORAGE_VOLUME_MISMATCH", sVolumePath.c_str(), sPath.c_str());
    return false;
}

// ---- add --------------------------------------------------------------------

// One item that passed the checks.
struct NewLocation {
    // Points into the request's item list, which therefore has to outlive this entry;
    // InsertLocation still reads the sizes, group and volume through it.
    const ExtStorageLocList* pItem = nullptr;
    std::string sPath;            // with its trailing "/"
    std::string sDataDirectory;   // sPath + "data/"
    // Together with bInserted this decides the cleanup: only a directory made by this request, for
    // an item whose row was not committed, is removed.
    bool bMadeDataDirectory = false;
    // Set only after the commit succeeded, never after the bare insert.
    bool bInserted = false;
};

// The mount points of the existing locations.
bool ReadMountPoints(ApiDatabase& database, std::vector<std::string>& mountPoints, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kPathsSQL;
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        std::string sMountPoint;
        // One stored location whose mount point cannot be determined fails the whole add, at a
        // point where no directory has been made yet.
        if (!storageloc::LocationMountPoint(sysdb::ColumnText(*rows, 0), sMountPoint, error))
            return false;
        mountPoints.push_back(std::move(sMountPoint));
    }
    return true;
}

// Checks one item and makes its data directory.  mountPoints: those of the
// existing locations and of the request's earlier items, this one's added.
bool CheckNewLocation(ApiDatabase& database, const ExtStorageLocList& item, bool bShareFileSystems,
                      std::vector<std::string>& mountPoints, NewLocation& location, CApiError& error)
{
    location.pItem = &item;
    // Works on a copy, so the request's item keeps the path as it was sent. The code after
    // CheckLocationPath appends names directly to this copy and relies on its trailing "/".
    location.sPath = item.m_sPath;
    std::string sMountPoint;
    if (!storageloc::CheckLocationPath(location.sPath, sMountPoint, error))
        return false;
    // With sharing off, one file system may carry one location. If items 1 and 2 both lie on the
    // mount point /mnt/a, item 1 passes and adds /mnt/a to the list, and item 2 then finds it
    // there.
    if (!bShareFileSystems)
        for (const std::string& sOther : mountPoints)
            if (sOther == sMountPoint) {
                operframe::SetKeyFailure(error, "QVERR_MULTI_STORAGE_LOG_ON_SAME_FS");
                return false;
            }
    // Added before the remaining checks have passed. That does no harm, because a failure in any
    // of them ends the request and the list is not used again.
    mountPoints.push_back(sMountPoint);
    if (!storageloc::CheckSpace(location.sPath, item.m_dTotalSize, error))
        return false;
    const std::string sLabelPath = location.sPath + CQvConfig::kStorageLabelFileName;
    // Applies with shared file systems too: a label file at the path refuses the item whatever the
    // setting says.
    if (PlatformAccess(sLabelPath.c_str(), PlatformAccessExists)) {
        operframe::SetKeyFailure(error, "QVERR_EXIST_STORAGE_LABEL");
        error.AddErrorText(sLabelPath.c_str());
        return false;
    }
    if (!CheckVolume(database, item.m_nVolumeId, location.sPath, error))
        return false;
    location.sDataDirectory = location.sPath + kDataDirectory + "/";
    // With sharing on, a data directory that is already there is accepted. It then does not count
    // as made by this request, so the cleanup leaves it alone.
    const bool bExists = PlatformAccess(location.sDataDirectory.c_str(), PlatformAccessExists);
    if (bExists && !bShareFileSystems) {
        operframe::SetKeyFailure(error, "QVERR_DIRECTORY_ALREADY_EXISTS");
        error.AddErrorText(location.sDataDirectory.c_str());
        return false;
    }
    // The count is kept apart from the result and stored before returning, so that directories
    // made by a call that failed in the end are still known to the cleanup.
    int nCreated = 0;
    const bool bMade = CreatePathDirectories(location.sDataDirectory, error, &nCreated);
    location.bMadeDataDirectory = nCreated > 0;
    return bMade;
}

// Inserts one checked item with its id and label, in one transaction.
bool InsertLocation(ApiDatabase& database, const std::string& sUser, NewLocation& location, CApiError& error)
{
    const ExtStorageLocList& item = *location.pItem;
    // Each item has its own transaction. A return before Commit gives up this item's row only; the
    // items committed before it stay.
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;
    // Carries bound values but no SQL text: AuditedInsert gets the columns with the names of their
    // values and works on the same database, inside the transaction begun above.
    ApiPreparedStatement values;
    values.SetString(":path", location.sPath);
    BindBytes(values, ":total", item.m_dTotalSize);
    BindBytes(values, ":guard", item.m_dGuardSize);
    BindBytes(values, ":used", item.m_dUsedSize);
    values.SetLong(":fmax", item.m_nMaxFiles);
    values.SetLong(":fused", item.m_nUsedFiles + 1);
    values.SetLong(":group", item.m_nGroupId);
    values.SetLong(":vol_id", item.m_nVolumeId);
    if (!g_sAuditManager.AuditedInsert(error, sUser, values, CAuditManager::kStorageLocations,
                                       {{"path", ":path"},
                                        {"total_size", ":total"},
                                        {"guard_size", ":guard"},
                                        {"used_size", ":used"},
                                        {"max_files", ":fmax"},
                                        {"used_files", ":fused"},
                                        {"ext_group_id", ":group"},
                                        {"vol_id", ":vol_id"}},
                                       kAuditColumns, &database))
        return false;
    // The id is read back over the same database object, because the row is not committed yet. If
    // rows 4 and 9 both have this path, the descending order gives 9, the new one.
    ApiPreparedStatement query;
    query.m_sSQL = kNewIdSQL;
    query.SetString(":path", location.sPath);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    const int64_t nId = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    // Ends the query here instead of at the end of the function, so that it is no longer open when
    // the transaction commits.
    rows.reset();
    // The label is written before the commit so that a failed write can still take the row back.
    // In the other order a failure would leave a committed location without its label.
    if (!CQvConfig::WriteStorageLabel(nId, location.sPath, error))
        return false;
    if (!transaction.Commit(error)) {
        // The row is gone: so must its label be, or the next add here is
        // refused and the start finds a label of no location.
        ::unlink(CQvConfig::StorageLabelPath(nId, location.sPath).c_str());
        return false;
    }
    location.bInserted = true;
    return true;
}

// The data directories this request made for items without a row.
void RemoveUnusedDataDirectories(const std::vector<NewLocation>& locations)
{
    // rmdir removes a directory only when it is empty, so one that has gained content stays. Its
    // result is ignored, and the request's error remains the one that stopped the add.
    for (const NewLocation& location : locations)
        if (location.bMadeDataDirectory && !location.bInserted)
            ::rmdir(location.sDataDirectory.c_str());
}

// Works in two passes: all items are checked and get their data directories, then they are
// inserted one by one. An item that fails its check thus keeps every item of the request out of
// the table.
void AddLocations(ApiDatabase& database, const std::string& sUser, const ApiItems<ExtStorageLocList>& items,
                  CApiError& error)
{
    const bool bShareFileSystems = g_Configure.GetBool(configid::kSharedStorageFileSystems);
    std::vector<NewLocation> locations;
    locations.reserve(items.size());
    bool bPassed = true;
    if (!items.empty()) {
        std::vector<std::string> mountPoints;
        bPassed = ReadMountPoints(database, mountPoints, error);
        for (size_t n = 0; bPassed && n < items.size(); ++n) {
            // The entry is created before the check runs, so that the directory of an item failing
            // halfway is covered by the cleanup too.
            locations.emplace_back();
            bPassed = CheckNewLocation(database, items[n], bShareFileSystems, mountPoints, locations.back(), error);
        }
    }
    bool bAdded = false;
    for (size_t n = 0; bPassed && n < locations.size(); ++n) {
        // If the second of three inserts fails, the first location stays, the loop ends, the data
        // directories made for the second and third are removed, and the reload below still runs
        // for the first.
        bPassed = InsertLocation(database, sUser, locations[n], error);
        bAdded = bAdded || bPassed;
    }
    RemoveUnusedDataDirectories(locations);
    // An empty request passes through without checks or inserts and serves as a plain reload of
    // the locations.
    if (bAdded || items.empty()) {
        CApiError reloadError;
        // A reload failure is reported only when nothing failed before it; otherwise it would
        // replace the error that explains the refused item.
        if (!g_ClusterManager.RefreshStorageLocations(reloadError) && bPassed)
            error = reloadError;
    }
}

// ---- modify -----------------------------------------------------------------

// The stored state of a location named by an item.
struct StoredLocation {
    // False when the item's id has no row; the other fields then keep their defaults and must not
    // be used.
    bool bFound = false;
    std::string sPath;
    int64_t nGroup = 0;
    int64_t nVolume = 0;
};

// Returns false only when the query fails. A missing row is a success with bFound false, so
// callers have to look at both.
bool ReadLocation(ApiDatabase& database, int64_t nId, StoredLocation& stored, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kLocationSQL;
    query.SetLong(":id", nId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    stored.bFound = rows->Next() == 0;
    if (stored.bFound) {
        stored.sPath = sysdb::ColumnText(*rows, 0);
        stored.nGroup = sysdb::ColumnLong(*rows, 1);
        stored.nVolume = sysdb::ColumnLong(*rows, 2);
    }
    return true;
}

// Runs a group query with :ExtGroupID = nGroup (group 0: NULL too); the
// first column of its first row, or -1 without rows.
bool GroupQuery(ApiDatabase& database, const char* pszSQL, int64_t nGroup, int64_t& nFirst, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    // Locations, clients and customers without a group belong to group 0, so its condition becomes
    // "ext_group_id = :ExtGroupID OR ext_group_id IS NULL".
    if (nGroup == 0)
        query.m_sSQL += kDefaultGroupSuffix;
    query.SetLong(":ExtGroupID", nGroup);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // For the counting statement the first column is the count itself, so an empty group gives 0
    // and not -1.
    nFirst = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : -1;
    return true;
}

// Whether a location may leave group nGroup: it may unless it is the last
// one there (moves: the request's earlier changes of the group's size) and a
// client or customer is assigned to the group.
bool CheckGroupLeft(ApiDatabase& database, int64_t nGroup, const std::map<int64_t, int64_t>& moves,
                    CApiError& error)
{
    int64_t nCount = 0;
    if (!GroupQuery(database, kGroupCountSQL, nGroup, nCount, error))
        return false;
    const auto moved = moves.find(nGroup);
    // The table still shows the state before the request, because updates start only after all
    // checks. With two locations in group 5 and two items moving both away, the first item sees 2
    // and passes; the second sees 2 - 1 = 1 and has to look for users of the group.
    if (moved != moves.end())
        nCount += moved->second;
    // The count includes the location that is about to leave, so 2 is the smallest number that
    // leaves one behind.
    if (nCount > 1)
        return true;
    for (const char* pszSQL : {kGroupClientSQL, kGroupCustomerSQL}) {
        int64_t nFirst = -1;
        if (!GroupQuery(database, pszSQL, nGroup, nFirst, error))
            return false;
        // A row (its group, which NULL reads 0 for) means someone uses it.
        if (nFirst != -1) {
            operframe::SetKeyFailure(error, "QVERR_EXT_GROUP_CANNOT_EMPTY");
            return false;
        }
    }
    return true;
}

// Checks one item of a modify; bRetire: its group moves into or out of -1.
bool CheckChange(ApiDatabase& database, const ExtStorageLocList& item, std::map<int64_t, int64_t>& moves,
                 bool& bRetire, CApiError& error)
{
    // Cleared first, since several paths return before the group is looked at.
    bRetire = false;
    StoredLocation stored;
    if (!ReadLocation(database, item.m_nLocationId, stored, error))
        return false;
    if (!stored.bFound)
        return true;
    // An unchanged volume is not compared again, so other fields can be changed without this
    // check. The stored path is used because a modify ignores the path in the item.
    if (item.m_nVolumeId > 0 && item.m_nVolumeId != stored.nVolume &&
        !CheckVolume(database, item.m_nVolumeId, stored.sPath, error))
        return false;
    if (item.m_nGroupId != stored.nGroup) {
        if (item.m_nGroupId == kExportGroup) {
            const std::string sDataDirectory = stored.sPath + kDataDirectory + "/";
            if (PlatformAccess(sDataDirectory.c_str(), PlatformAccessExists) ||
                PlatformAccess(extendfs::MakeLinkFileName(sDataDirectory).c_str(), PlatformAccessExists)) {
                operframe::SetKeyFailure(error, "QVERR_EXPORT_PATH_NOT_EMPTY");
                return false;
            }
        }
        // Moving from 3 to -1 or from -1 to 3 sets it; moving from 0 to 3 does not, and then needs
        // no lock.
        bRetire = stored.nGroup == kRetiredGroup || item.m_nGroupId == kRetiredGroup;
        if (!CheckGroupLeft(database, stored.nGroup, moves, error))
            return false;
        // Recorded only after the move was accepted. The arrival counts as well: a location moved
        // into group 5 by an earlier item lets the only one stored there leave.
        --moves[stored.nGroup];
        ++moves[item.m_nGroupId];
    }
    // Runs for every location found, even if the item changes nothing but the file limit or the
    // group.
    return storageloc::CheckSpace(stored.sPath, item.m_dTotalSize, error);
}

// One statement object carries both the row condition and the new values. Path and usage columns
// are left out, so whatever the item holds for them has no effect.
bool UpdateLocation(ApiDatabase& database, const std::string& sUser, const ExtStorageLocList& item,
                    CApiError& error)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "id=:id";
    BindBytes(condition, ":total", item.m_dTotalSize);
    BindBytes(condition, ":guard", item.m_dGuardSize);
    condition.SetLong(":fmax", item.m_nMaxFiles);
    condition.SetLong(":id", item.m_nLocationId);
    condition.SetLong(":group", item.m_nGroupId);
    condition.SetLong(":vol_id", item.m_nVolumeId);
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, CAuditManager::kStorageLocations,
                                         {{"total_size", ":total"},
                                          {"guard_size", ":guard"},
                                          {"max_files", ":fmax"},
                                          {"ext_group_id", ":group"},
                                          {"vol_id", ":vol_id"}},
                                         kAuditColumns, &database);
}

void ModifyLocations(ApiDatabase& database, const std::string& sUser, const ApiItems<ExtStorageLocList>& items,
                     CApiError& error)
{
    CApiError usageError;
    // A failure here does not stop the change; its error is dropped.
    g_ClusterManager.UpdateStorageLocationUsage(usageError);

    std::map<int64_t, int64_t> moves;
    std::vector<bool> retire(items.size(), false);
    bool bAnyRetire = false;
    // All items are checked before the first write, so a refusal in this loop leaves the table as
    // it was. retire remembers for each index what has to be queued or cancelled later.
    for (size_t n = 0; n < items.size(); ++n) {
        bool bRetire = false;
        if (!CheckChange(database, items[n], moves, bRetire, error))
            return;
        retire[n] = bRetire;
        bAnyRetire = bAnyRetire || bRetire;
    }

    CQvDirector& director = GetQvDirector();
    std::shared_ptr<CBackupSetLock> pLock;
    // Asked for after the checks, so that a refused request never takes the lock, and before the
    // first update, so that a refused lock leaves nothing written. pLock lives until the function
    // returns and thus also covers the queueing at the end.
    if (bAnyRetire && !director.LockBackupSetNow(0, 0, 0, kLockModeReadWrite, kRetireLockType,
                                              g_ResourceReader.getActivityName(kRetireActivityKey), pLock, error))
        return;

    // Afterwards nUpdated is both the number of stored changes and the index of the item that
    // failed, if one did.
    size_t nUpdated = 0;
    while (nUpdated < items.size() && UpdateLocation(database, sUser, items[nUpdated], error))
        ++nUpdated;

    CApiError reloadError;
    // Reloads after a partial run too, because the rows before the failure have changed. Its error
    // is passed on only if all updates succeeded, so that it cannot hide the update's own.
    if (!g_ClusterManager.RefreshStorageLocations(reloadError) && nUpdated == items.size())
        error = reloadError;
    // Only the items whose change is stored: a retirement queued for a row
    // still in its old group would move data off a location in use.
    for (size_t n = 0; n < nUpdated; ++n) {
        if (!retire[n])
            continue;
        // The new group alone is enough to decide: a marked item that does not go to -1 must have
        // come from it.
        if (items[n].m_nGroupId == kRetiredGroup)
            director.RetireStorageAdd(items[n].m_nLocationId);
        else
            director.RetireStorageCancel(items[n].m_nLocationId);
    }
}

}  // namespace

// Both messages must carry an item list, even for a listing, which reads nothing from the
// request's. Failures are written straight into the response's error, so the return value says
// nothing about success.
int OperOnExtStorageLoc(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    auto* pRequestItems = MessageItems<ExtStorageLocList>(pRequest);
    auto* pResponseItems = MessageItems<ExtStorageLocList>(pResponse);
    if ((nOperation != kLocationAdd && nOperation != kLocationModify && nOperation != kLocationList) || pRequestItems == nullptr ||
        pResponseItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // Declared here so that it outlives all use of pDatabase, which is obtained from it.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    if (nOperation == kLocationList)
        ListLocations(*pDatabase, *pResponseItems, error);
    else if (nOperation == kLocationAdd)
        AddLocations(*pDatabase, sUser, *pRequestItems, error);
    else
        ModifyLocations(*pDatabase, sUser, *pRequestItems, error);
    return 0;
}
