// The storage filers and their volumes (StorageFiler, StorageVolume).
#include "qvsystem/operator/storage/operstoragearrays.h"

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/encryptedvalue.h"
#include "extendfs/filesysmonitor.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/storageadminmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/operframe.h"
#include "system/arrays/storageaccess.h"
#include "system/arrays/storagefilers.h"

// A named namespace: the unity build joins this file with other bodies.
namespace storagearrayops {

// Keeps the storage_filer and storage_volume tables for the operator and asks the arrays
// themselves for their volumes. The two entry points at the end check the operation code and the
// message's lists, then either list, discover, or hand the request's items one by one to an add,
// delete or modify function. Those functions run their checks on the connection opened for the
// request and write through the audit manager, which is not handed that connection. They share one
// contract: false means the error is set and the remaining items are not tried.
constexpr int kAuditStorageFiler = 51;
constexpr int kAuditStorageVolume = 52;

// The first three codes are also indexes into the kFunctions tables of both entry points, so their
// values and the order of those tables must change together. The range checks there rely on the
// codes being contiguous as well.
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kList = 3;
constexpr int kDiscover = 4;

// The columns named in the audit remark of an insert. The password column must stay out of this
// list, since ModifyFiler starts from a copy of it too.
const std::vector<std::string> kFilerEntries = {"filer_id", "filer_type", "filer_addr"};
const std::vector<std::string> kVolumeEntries = {"vol_id", "filer_id", "vol_name", "vol_path"};
// An update compares the snapshot path too, so a change of it alone is
// audited.
const std::vector<std::string> kVolumeUpdateEntries = {"vol_id", "filer_id", "vol_name", "vol_path", "snap_path"};

// Every decision about filer_param2 hangs on this one test: whether it is encoded on the way in,
// kept when sent empty, blanked in lists, and whether the filer is asked for volumes at all. A new
// kind that logs in has to be added here, or its password would be stored and listed as sent.
bool IsPasswordKind(long long nFilerType)
{
    return nFilerType == 1 || nFilerType == 21 || nFilerType == 3 || nFilerType == 4 || nFilerType == 5;
}

// The output is cleared first, so an empty password gives an empty stored form and success. For
// example "secret" comes out encoded, while "aes-256-cbc$..." comes out unchanged.
bool StoredFilerPassword(const std::string& sSent, std::string& sStored, CApiError& error)
{
    sStored.clear();
    if (sSent.empty())
        return true;
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    // Without this branch a value that is already in stored form would be encoded a second time.
    if (sSent.rfind("aes-256-cbc$", 0) == 0 || sSent.rfind("aes-128-cbc$", 0) == 0) {
        sStored = sSent;
        return true;
    }
    CEncryptedValue value(CEncryptedValue::TYPE_AES256);
    // The && stops at the first coder failure, so the error that reaches the caller is that of the
    // step that failed.
    return value.SetValueData(reinterpret_cast<const unsigned char*>(sSent.data()), sSent.size(), false, error) &&
           value.GetPlainValue(sStored, true, error);
}

// The first column of the query's one row: false with the connection's
// error when it fails.
bool CountRows(ApiDatabase& database, ApiPreparedStatement& query, long long& nCount, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // A result without a row counts as 0. The callers all send SELECT COUNT(*), so a count above 0
    // means that a conflicting or dependent row exists.
    nCount = rows->Next() == 0 ? sysdb::ColumnLong(*rows, 0) : 0;
    return true;
}

// ---- filers ---------------------------------------------------------------

// The item's columns but the password, bound for an insert or an update.
void BindFiler(ApiPreparedStatement& statement, const StorageFilerList& item)
{
    // Binds values only and sets no SQL text, so the same function serves an insert and an update.
    // The parameter names must match the column pairs listed in AddFiler and ModifyFiler. The
    // password is left to the caller because it may need encoding or may have to stay untouched.
    statement.SetLong(":filer_type", item.m_nFilerType);
    statement.SetString(":filer_addr", item.m_sAddress);
    statement.SetLong(":filer_port", item.m_nPort);
    statement.SetString(":filer_param1", item.m_sParam1);
    statement.SetString(":filer_param3", item.m_sParam3);
    statement.SetLong(":filer_flag", item.m_nFlags);
}

// Whether another filer has the item's address (bOwnRow: the item's own
// row left out, for a modify); true with the error set either way.
bool AddressTaken(ApiDatabase& database, const StorageFilerList& item, bool bOwnRow, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = bOwnRow
                       ? "SELECT COUNT(*) FROM storage_filer WHERE filer_addr = :filer_addr AND filer_id != :filer_id"
                       : "SELECT COUNT(*) FROM storage_filer WHERE filer_addr = :filer_addr";
    query.SetString(":filer_addr", item.m_sAddress);
    if (bOwnRow)
        query.SetLong(":filer_id", item.m_nFilerId);
    // A failed count is answered like a taken address: the caller must stop in both cases, and the
    // error already tells which of the two it was.
    long long nCount = 0;
    if (!CountRows(database, query, nCount, error))
        return true;
    if (nCount > 0) {
        operframe::SetKeyFailure(error, "QVERR_FILER_NAME_DUPLICATE");
        return true;
    }
    return false;
}

// The filer_param2 to store for the item; false with the error.
bool FilerParam2(const StorageFilerList& item, std::string& sStored, CApiError& error)
{
    // For the other kinds the field is plain text and must be kept readable, so it skips the
    // encoding.
    if (!IsPasswordKind(item.m_nFilerType)) {
        sStored = item.m_sParam2;
        return true;
    }
    return StoredFilerPassword(item.m_sParam2, sStored, error);
}

// The address check comes before the encoding and the insert, so a refused item leaves no row and
// no audit entry. The item's own id is not looked at, since the row does not exist yet.
bool AddFiler(ApiDatabase& database, const std::string& sUser, const StorageFilerList& item, CApiError& error)
{
    if (AddressTaken(database, item, false, error))
        return false;
    std::string sParam2;
    if (!FilerParam2(item, sParam2, error))
        return false;
    ApiPreparedStatement values;
    BindFiler(values, item);
    values.SetString(":filer_param2", sParam2);
    // Each pair joins a column to the parameter bound above. filer_param2 is written here but is
    // missing from the remark columns, which keeps even its encoded form out of the audit text.
    return g_sAuditManager.AuditedInsert(error, sUser, values, kAuditStorageFiler,
                                         {{"filer_type", ":filer_type"},
                                          {"filer_addr", ":filer_addr"},
                                          {"filer_port", ":filer_port"},
                                          {"filer_param1", ":filer_param1"},
                                          {"filer_param2", ":filer_param2"},
                                          {"filer_param3", ":filer_param3"},
                                          {"filer_flag", ":filer_flag"}},
                                         kFilerEntries);
}

// Counts the filer's volumes first, because a deleted filer would leave storage_volume rows
// pointing at an id that is gone. Its volumes have to be deleted before it.
bool DeleteFiler(ApiDatabase& database, const std::string& sUser, const StorageFilerList& item, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COUNT(*) FROM storage_volume WHERE filer_id = :filer_id";
    query.SetLong(":filer_id", item.m_nFilerId);
    long long nCount = 0;
    if (!CountRows(database, query, nCount, error))
        return false;
    if (nCount > 0) {
        operframe::SetKeyFailure(error, "QVERR_STORAGE_FILER_IN_USE", std::to_string(item.m_nFilerId));
        return false;
    }
    // For the audit manager's delete and update calls m_sSQL holds only the condition, not a whole
    // statement.
    ApiPreparedStatement condition;
    condition.m_sSQL = "filer_id = :filer_id";
    condition.SetLong(":filer_id", item.m_nFilerId);
    return g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditStorageFiler, {"filer_id"});
}

// The address check leaves out the filer's own row, so saving a filer with its address unchanged
// is not refused as a duplicate.
bool ModifyFiler(ApiDatabase& database, const std::string& sUser, const StorageFilerList& item, CApiError& error)
{
    if (AddressTaken(database, item, true, error))
        return false;
    ApiPreparedStatement condition;
    condition.m_sSQL = "filer_id = :filer_id";
    condition.SetLong(":filer_id", item.m_nFilerId);
    // One statement object carries both the condition's :filer_id and the new column values; this
    // works because the parameter names do not overlap.
    BindFiler(condition, item);
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"filer_type", ":filer_type"},     {"filer_addr", ":filer_addr"},     {"filer_port", ":filer_port"},
        {"filer_param1", ":filer_param1"}, {"filer_param3", ":filer_param3"}, {"filer_flag", ":filer_flag"}};
    // An empty password keeps the stored one; a new one is audited as
    // "password changed", never with its value.
    std::vector<std::string> entries = kFilerEntries;
    // Leaving the column out of the pairs is what keeps the stored password. With type 1 and an
    // empty field the update names six columns and filer_param2 is untouched; with a kind that has
    // no password an empty field is written and clears the column.
    if (!(IsPasswordKind(item.m_nFilerType) && item.m_sParam2.empty())) {
        std::string sParam2;
        if (!FilerParam2(item, sParam2, error))
            return false;
        condition.SetString(":filer_param2", sParam2);
        pairs.emplace_back("filer_param2", ":filer_param2");
        if (IsPasswordKind(item.m_nFilerType))
            entries.emplace_back("*filer_param2");
    }
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, kAuditStorageFiler, pairs, entries);
}

// Appends to the response's own list row by row. The kind is read before filer_param2 is
// considered, since it decides whether that column may be answered.
void ListFilers(ApiDatabase& database, ApiItems<StorageFilerList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT filer_id, filer_type, filer_addr, filer_port, filer_param1, filer_param2, filer_param3, "
                   "filer_flag FROM storage_filer ORDER BY filer_id";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        StorageFilerList& item = items.emplace_back();
        item.m_nFilerId = sysdb::ColumnLong(*rows, 0);
        item.m_nFilerType = sysdb::ColumnLong(*rows, 1);
        item.m_sAddress = sysdb::ColumnText(*rows, 2);
        item.m_nPort = sysdb::ColumnLong(*rows, 3);
        item.m_sParam1 = sysdb::ColumnText(*rows, 4);
        // A password never leaves the server.
        if (!IsPasswordKind(item.m_nFilerType))
            item.m_sParam2 = sysdb::ColumnText(*rows, 5);
        item.m_sParam3 = sysdb::ColumnText(*rows, 6);
        item.m_nFlags = sysdb::ColumnLong(*rows, 7);
    }
}

// ---- volumes --------------------------------------------------------------

void BindVolume(ApiPreparedStatement& statement, const StorageVolumeList& item)
{
    // As with BindFiler, only values are set here. An add and a modify bind the same four, and a
    // modify adds :vol_id for its condition.
    statement.SetLong(":filer_id", item.m_nFilerId);
    statement.SetString(":vol_name", item.m_sName);
    statement.SetString(":vol_path", item.m_sPath);
    statement.SetString(":snap_path", item.m_sSnapPath);
}

// Shared by the insert and the update, so a column added here needs its value bound in BindVolume
// as well. vol_id is absent: an add does not send it and a modify uses it only to find the row.
const std::vector<std::pair<std::string, std::string>> kVolumePairs = {
    {"filer_id", ":filer_id"}, {"vol_name", ":vol_name"}, {"vol_path", ":vol_path"}, {"snap_path", ":snap_path"}};

// Whether the item's filer has another volume of the item's name.
bool VolumeNameTaken(ApiDatabase& database, const StorageVolumeList& item, bool bOwnRow, CApiError& error)
{
    // Names are compared within one filer only, so filers 1 and 2 may both have a volume "data".
    // The second form leaves out the volume's own row, which lets a modify keep its name.
    ApiPreparedStatement query;
    query.m_sSQL = bOwnRow ? "SELECT COUNT(*) FROM storage_volume WHERE filer_id = :filer_id AND vol_name = "
                             ":vol_name AND vol_id != :vol_id"
                           : "SELECT COUNT(*) FROM storage_volume WHERE filer_id = :filer_id AND vol_name = :vol_name";
    query.SetLong(":filer_id", item.m_nFilerId);
    query.SetString(":vol_name", item.m_sName);
    if (bOwnRow)
        query.SetLong(":vol_id", item.m_nVolumeId);
    long long nCount = 0;
    if (!CountRows(database, query, nCount, error))
        return true;
    if (nCount > 0) {
        operframe::SetKeyFailure(error, "QVERR_VOLUME_NAME_DUPLICATE");
        return true;
    }
    return false;
}

// The filer id is stored as sent, without a look at storage_filer; only the name within that filer
// is checked.
bool AddVolume(ApiDatabase& database, const std::string& sUser, const StorageVolumeList& item, CApiError& error)
{
    if (VolumeNameTaken(database, item, false, error))
        return false;
    ApiPreparedStatement values;
    BindVolume(values, item);
    return g_sAuditManager.AuditedInsert(error, sUser, values, kAuditStorageVolume, kVolumePairs, kVolumeEntries);
}

// The guard is the counterpart of DeleteFiler's, one level down: storage_locations rows refer to
// the volume by vol_id and must be gone first.
bool DeleteVolume(ApiDatabase& database, const std::string& sUser, const StorageVolumeList& item, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT COUNT(*) FROM storage_locations WHERE vol_id = :vol_id";
    query.SetLong(":vol_id", item.m_nVolumeId);
    long long nCount = 0;
    if (!CountRows(database, query, nCount, error))
        return false;
    if (nCount > 0) {
        operframe::SetKeyFailure(error, "QVERR_STORAGE_VOLUME_IN_USE", std::to_string(item.m_nVolumeId));
        return false;
    }
    ApiPreparedStatement condition;
    condition.m_sSQL = "vol_id = :vol_id";
    condition.SetLong(":vol_id", item.m_nVolumeId);
    return g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditStorageVolume, {"vol_id"});
}

// Whether every storage location on the item's volume lies inside its new
// path; false with the mismatch (or the query's error) otherwise.
bool LocationsInside(ApiDatabase& database, const StorageVolumeList& item, CApiError& error)
{
    // Only the locations' paths are needed, as the new volume path comes from the item and not
    // from the table. A volume without locations passes with any path.
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT path FROM storage_locations WHERE vol_id = :vol_id";
    query.SetLong(":vol_id", item.m_nVolumeId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        const std::string sLocation = sysdb::ColumnText(*rows, 0);
        // With a location at /vol/a/x, changing the volume's path from /vol/a to /vol/b is refused
        // here, and the error names /vol/b and /vol/a/x. The first mismatch ends the search.
        if (!CQvFileSysMonitor::IsPathInside(sLocation, item.m_sPath)) {
            operframe::SetKeyFailure(error, "QVERR_STORAGE_VOLUME_MISMATCH", item.m_sPath, sLocation);
            return false;
        }
    }
    return true;
}

// Both checks run before anything is written, and they run in order: when the name is taken the
// locations are not read, so the error is that of the name.
bool ModifyVolume(ApiDatabase& database, const std::string& sUser, const StorageVolumeList& item, CApiError& error)
{
    if (VolumeNameTaken(database, item, true, error) || !LocationsInside(database, item, error))
        return false;
    ApiPreparedStatement condition;
    condition.m_sSQL = "vol_id = :vol_id";
    condition.SetLong(":vol_id", item.m_nVolumeId);
    BindVolume(condition, item);
    return g_sAuditManager.AuditedUpdate(error, sUser, condition, kAuditStorageVolume, kVolumePairs,
                                         kVolumeUpdateEntries);
}

// Rows are appended in vol_id order, and a failed query leaves the answer's list as it was.
void ListVolumes(ApiDatabase& database, ApiItems<StorageVolumeList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT vol_id, filer_id, vol_name, vol_path, snap_path FROM storage_volume ORDER BY vol_id";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return;
    }
    while (rows->Next() == 0) {
        StorageVolumeList& item = items.emplace_back();
        item.m_nVolumeId = sysdb::ColumnLong(*rows, 0);
        item.m_nFilerId = sysdb::ColumnLong(*rows, 1);
        item.m_sName = sysdb::ColumnText(*rows, 2);
        item.m_sPath = sysdb::ColumnText(*rows, 3);
        item.m_sSnapPath = sysdb::ColumnText(*rows, 4);
    }
}

// The volumes each item's filer reports; the first failed listing ends.
void DiscoverVolumes(const ApiItems<StorageVolumeList>& request, ApiItems<StorageVolumeList>& answer,
                     CApiError& error)
{
    // Items are independent, so a filer id sent twice has its volumes answered twice.
    for (const StorageVolumeList& item : request) {
        SStorageFilerRow row;
        // A separate error object is needed because false has two meanings: with a number or a
        // text the read failed and the request ends, with neither the filer has no row and the
        // next item is tried.
        CApiError readError;
        if (!ReadStorageFiler(item.m_nFilerId, row, readError)) {
            if (readError.m_nNumber != 0 || !readError.m_sText.empty()) {
                error = readError;
                return;
            }
            continue;  // no such filer
        }
        // Tested before an access object is created, so the other kinds are passed over without an
        // error.
        if (!IsPasswordKind(row.nFilerType))
            continue;
        std::shared_ptr<CStorageAccess> access = CreateStorageAccess(row);
        if (!access)
            continue;
        // The names are collected first and turned into answer items only after the listing has
        // succeeded. A filer whose listing fails therefore adds nothing, while the volumes of
        // earlier filers stay in the answer.
        std::list<std::string> names;
        if (!access->ListVolumes(names, error))
            return;
        for (const std::string& sName : names) {
            StorageVolumeList& found = answer.emplace_back();
            found.m_nFilerId = item.m_nFilerId;
            found.m_sName = sName;
        }
    }
}

// The common signature of the add, delete and modify functions. It lets EachItem and the
// kFunctions tables serve filers and volumes alike.
template <class Item>
using ItemFunction = bool (*)(ApiDatabase&, const std::string&, const Item&, CApiError&);

// Each request item through the function, up to the first failure.
template <class Item>
void EachItem(Api_Server_Manager* pDispatcher, const ApiItems<Item>& items, ItemFunction<Item> pfn, CApiError& error)
{
    // An empty list ends before a database is asked for, so it gives no error even when no
    // connection could be had.
    if (items.empty())
        return;
    // The connection is obtained through this object, so it has to stay in scope until the last
    // item is done. One connection serves all items of the request.
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    for (const Item& item : items)
        if (!pfn(*pDatabase, sUser, item, error))
            return;
}

}  // namespace storagearrayops

// Rejects unknown codes first, which also keeps the table index below within bounds.
int OperOnStorageFiler(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace storagearrayops;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kList) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    // The same pointer has two roles: for a list it is the response's item list to be filled, for
    // the other codes the request's list to be worked through.
    ApiItems<StorageFilerList>* pItems = MessageItems<StorageFilerList>(nOperation == kList ? pResponse : pRequest);
    if (pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    if (nOperation == kList) {
        operframe::CBodyDatabase body;
        if (ApiDatabase* pDatabase = body.Get(error))
            ListFilers(*pDatabase, *pItems, error);
        return 0;
    }
    // Only codes 0 to 2 get here, matching the three entries in order: add, delete, modify.
    static const ItemFunction<StorageFilerList> kFunctions[] = {&AddFiler, &DeleteFiler, &ModifyFiler};
    EachItem(pDispatcher, *pItems, kFunctions[nOperation], error);
    return 0;
}

// Differs from the filer's entry point in the extra discover code, which needs the lists of both
// messages at once.
int OperOnStorageVolume(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace storagearrayops;
    CApiError& error = pResponse->m_Error;
    if (nOperation < kAdd || nOperation > kDiscover) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    ApiItems<StorageVolumeList>* pAnswer = MessageItems<StorageVolumeList>(pResponse);
    ApiItems<StorageVolumeList>* pItems = MessageItems<StorageVolumeList>(pRequest);
    // Checks just the lists an operation uses: list needs the answer's, discover needs both, and
    // add, delete and modify need the request's. The pointers are used unchecked after this line.
    if ((nOperation >= kList && pAnswer == nullptr) || (nOperation != kList && pItems == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    if (nOperation == kList) {
        operframe::CBodyDatabase body;
        if (ApiDatabase* pDatabase = body.Get(error))
            ListVolumes(*pDatabase, *pAnswer, error);
        return 0;
    }
    if (nOperation == kDiscover) {
        // Runs without the request's database object, as DiscoverVolumes reads the filer rows
        // through ReadStorageFiler.
        DiscoverVolumes(*pItems, *pAnswer, error);
        return 0;
    }
    static const ItemFunction<StorageVolumeList> kFunctions[] = {&AddVolume, &DeleteVolume, &ModifyVolume};
    EachItem(pDispatcher, *pItems, kFunctions[nOperation], error);
    return 0;
}
