// The completion of a restored database from the storage: the customer and
// client rows from their record files, the public-file rows from the
// library folders.
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/eventlog.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedheader.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/database/recordfilerecreate.h"
#include "qvsystem/director/director.h"

namespace {

constexpr int32_t kListingErrorType = 0x301;
// The director's sequence of public-file ids.
constexpr int32_t kPublicFileIdKind = 3;
// A library file with any of these flags (library links, delta forms) is no
// library file of its own.
constexpr uint64_t kNotOwnFileFlags = 0xEC000;
constexpr size_t kRecoverSignatureBytes = 16;

void LogRecoverDatabaseError(ApiDatabase& database)
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    LogApiError(error, "", 0, "");
}

// Reads the first column of every row into ids; false (logged) when the
// query fails.
bool ReadRecoverIds(ApiDatabase& database, const char* pszSQL, std::set<int64_t>& ids)
{
    ApiPreparedStatement select;
    select.m_sSQL = pszSQL;
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        LogRecoverDatabaseError(database);
        return false;
    }
    while (rows->Next() == 0) {
        long nId = 0;
        rows->getLong(0, nId);
        ids.insert(nId);
    }
    return true;
}

// The ids an id iterator of the live storage yields; none without one.
std::vector<int64_t> ListStorageIds(int64_t nAccountId, int64_t nClientId)
{
    std::vector<int64_t> ids;
    CSimpleErrorHolder holder;
    std::unique_ptr<extendfs::CIDIterator> pIterator =
        g_sPathManager.NewDirectoryIterator(&holder, nAccountId, nClientId);
    int64_t nId = 0;
    while (pIterator && pIterator->Next(&nId, nullptr))
        ids.push_back(nId);
    return ids;
}

// The owner level of a library file: the level that listed it first.
struct SOwner {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
};

} // namespace

bool CQvSystemApplication::RecoverCustomerRecords()
{
    CApiError unavailable;
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, unavailable);
    if (pDatabase == nullptr) {
        LogApiError(unavailable, "", 0, "");
        return false;
    }
    // Without the known ids every folder would look missing and its rows
    // would be made twice: the recovery waits for a start that can read
    // them.
    std::set<int64_t> customers;
    std::set<int64_t> clients;
    if (!ReadRecoverIds(*pDatabase, "SELECT account_id FROM customer", customers) ||
        !ReadRecoverIds(*pDatabase, "SELECT box_id FROM qvbox", clients))
        return false;
    for (int64_t nAccountId : ListStorageIds(0, 0)) {
        if (customers.count(nAccountId) == 0) {
            CApiError error;
            if (!RecreateCustomerFromRecordFile(nAccountId, error))
                LogApiError(error, "", 0, "");
        }
        for (int64_t nBoxId : ListStorageIds(nAccountId, 0)) {
            if (clients.count(nBoxId) != 0)
                continue;
            CApiError error;
            if (!RecreateClientFromRecordFile(nAccountId, nBoxId, error))
                LogApiError(error, "", 0, "");
        }
    }
    return true;
}

bool CQvSystemApplication::ListSubElements(int64_t nAccountId, int64_t nClientId, std::vector<int64_t>& ids)
{
    ids.clear();
    std::unique_ptr<extendfs::CIDIterator> pIterator = g_sPathManager.NewSubElementsIterator(nullptr, nAccountId, nClientId);
    if (!pIterator) {
        std::string sFolder;
        g_sPathManager.GetAccountPath(sFolder, nAccountId, nClientId);
        CApiError error;
        SetKeyError(error, kListingErrorType, "QVERR_NO_DIR_LISTING");
        error.AddErrorText(sFolder.c_str());
        LogApiError(error, "", 0, "");
        return false;
    }
    int64_t nId = 0;
    while (pIterator->Next(&nId, nullptr))
        ids.push_back(nId);
    return true;
}

void CQvSystemApplication::RecoverPublicFiles()
{
    CApiError unavailable;
    ApiDatabase* pDatabase = sysdb::Connection(&g_DBManager, unavailable);
    if (pDatabase == nullptr) {
        LogApiError(unavailable, "", 0, "");
        return;
    }
    std::set<int64_t> known;
    if (!ReadRecoverIds(*pDatabase, "SELECT pub_id FROM public_files", known))
        return;

    // The levels in their order: the system, then each customer followed by
    // its clients.
    std::vector<SOwner> levels{{0, 0}};
    for (int64_t nAccountId : ListStorageIds(0, 0)) {
        levels.push_back({nAccountId, 0});
        for (int64_t nBoxId : ListStorageIds(nAccountId, 0))
            levels.push_back({nAccountId, nBoxId});
    }
    int64_t nLargest = 0;
    std::map<int64_t, SOwner> missing;  // ascending ids
    std::vector<int64_t> ids;
    for (const SOwner& level : levels) {
        ListSubElements(level.nAccountId, level.nClientId, ids);
        for (int64_t nId : ids) {
            if (nId > nLargest)
                nLargest = nId;
            if (known.insert(nId).second)
                missing.emplace(nId, level);
        }
    }
    GetQvDirector().RaiseSysID(kPublicFileIdKind, nLargest);

    const std::string sZeroSignature(kRecoverSignatureBytes, '\0');
    const long nNow = static_cast<long>(std::time(nullptr));
    for (const auto& [nId, owner] : missing) {
        std::string sPath;
        g_sPathManager.GetIdDirName(sPath, owner.nAccountId, owner.nClientId, nId);
        extendfs::SStoredNameRecord record;
        CApiError error;
        if (!extendfs::ReadFileNameRecord(sPath, record, error)) {
            LogApiError(error, "", 0, "");
            continue;
        }
        if ((record.nFileFlags & kNotOwnFileFlags) != 0)
            continue;
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO public_files (first_sig, full_sig, pub_id, account_id, box_id, status, "
                        "pub_date, file_size, qv_size) VALUES (:FirstSig, :FullSig, :PubID, :AccountID, "
                        ":BoxID, 0, :PubDate, :FileSize, :QvSize)";
        for (const char* pszSignature : {":FirstSig", ":FullSig"})
            insert.SetBinary(pszSignature, sZeroSignature.data(), static_cast<int>(sZeroSignature.size()));
        insert.SetLong(":PubID", nId);
        insert.SetLong(":AccountID", owner.nAccountId);
        insert.SetLong(":BoxID", owner.nClientId);
        insert.SetLong(":PubDate", nNow);
        insert.SetWholeDouble(":FileSize", static_cast<double>(record.nFileSize));
        insert.SetWholeDouble(":QvSize", static_cast<double>(record.nStoredSize));
        if (insert.ExecuteSQL(pDatabase) != 0)
            LogRecoverDatabaseError(*pDatabase);
    }

    ApiPreparedStatement restored;
    restored.m_sSQL = "UPDATE qv_data SET db_number = -db_number WHERE db_number < 0";
    if (restored.ExecuteSQL(pDatabase) == 0)
        m_bDatabaseRestored = false;
    else
        LogRecoverDatabaseError(*pDatabase);
}
