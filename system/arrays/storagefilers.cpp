// Reading the filer and volume rows of the system database.
#include "system/arrays/storagefilers.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

// The order of the columns is a contract with FilerRow, which reads them by position, so a new
// column goes at the end or the indexes there change too. The text ends without a blank; the
// readers append their ORDER BY or WHERE with a leading one.
constexpr const char* kFilerColumns =
    "SELECT filer_id, filer_type, filer_addr, filer_param1, filer_param2, filer_param3, filer_flag, filer_port "
    "FROM storage_filer";

// Converts the row the result set stands on; the caller must have had 0 from Next() first.
SStorageFilerRow FilerRow(ApiResultSet& rows)
{
    SStorageFilerRow row;
    row.nFilerId = sysdb::ColumnLong(rows, 0);
    row.nFilerType = static_cast<int32_t>(sysdb::ColumnLong(rows, 1));
    row.sAddress = sysdb::ColumnText(rows, 2);
    row.sParam1 = sysdb::ColumnText(rows, 3);
    row.sParam2 = sysdb::ColumnText(rows, 4);
    row.sParam3 = sysdb::ColumnText(rows, 5);
    row.nFlag = sysdb::ColumnLong(rows, 6);
    row.nPort = static_cast<int32_t>(sysdb::ColumnLong(rows, 7));
    return row;
}

}  // namespace

bool ReadStorageFilers(std::vector<SStorageFilerRow>& rows, CApiError& error)
{
    // Emptied before the query, so a failed one leaves no rows of an earlier read behind.
    rows.clear();
    ApiPreparedStatement query;
    query.m_sSQL = std::string(kFilerColumns) + " ORDER BY filer_id";
    std::unique_ptr<ApiResultSet> result = sysdb::Query(query, error);
    if (!result)
        return false;
    while (result->Next() == 0)
        rows.push_back(FilerRow(*result));
    return true;
}

bool ReadStorageFiler(int64_t nFilerId, SStorageFilerRow& row, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = std::string(kFilerColumns) + " WHERE filer_id = :FilerId";
    // The bound name has to match the placeholder in the SQL text, colon included.
    query.SetLong(":FilerId", nFilerId);
    std::unique_ptr<ApiResultSet> result = sysdb::Query(query, error);
    if (!result)
        return false;
    if (result->Next() != 0) {
        error.Clear();
        return false;
    }
    // The only write to row: both false returns leave the caller's row as it was.
    row = FilerRow(*result);
    return true;
}

bool ReadStorageVolumes(std::vector<SStorageVolumeRow>& rows, CApiError& error)
{
    rows.clear();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT vol_id, filer_id, vol_name, vol_path, snap_path FROM storage_volume ORDER BY vol_id";
    std::unique_ptr<ApiResultSet> result = sysdb::Query(query, error);
    if (!result)
        return false;
    while (result->Next() == 0) {
        // Declared inside the loop, so each volume starts from the default values and nothing
        // carries over from the row before.
        SStorageVolumeRow row;
        row.nVolumeId = sysdb::ColumnLong(*result, 0);
        row.nFilerId = sysdb::ColumnLong(*result, 1);
        row.sVolumeName = sysdb::ColumnText(*result, 2);
        row.sVolumePath = sysdb::ColumnText(*result, 3);
        row.sSnapshotPath = sysdb::ColumnText(*result, 4);
        rows.push_back(std::move(row));
    }
    return true;
}
