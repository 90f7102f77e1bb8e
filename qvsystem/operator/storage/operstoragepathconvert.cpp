// The operator's StoragePathConvert request.
#include "qvsystem/operator/storage/operstoragepathconvert.h"

#include <memory>
#include <string>

#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/storage/storagepath.h"
#include "serv/clnt/recordtext.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/storeditemreader.h"

namespace {

constexpr char kCustomerSQL[] = "SELECT account_num, company_name FROM customer WHERE account_id = :AccountID";
constexpr char kClientSQL[] =
    "SELECT qvbox_snum FROM qvbox WHERE box_id = :BoxID AND account_num = "
    "(SELECT account_num FROM customer WHERE account_id = :AccountID)";

enum class Lookup { kFound, kMissing, kFailed };

// Runs the query; kFound with the result positioned on its first row.
Lookup FirstRow(ApiDatabase& database, ApiPreparedStatement& query, std::unique_ptr<ApiResultSet>& rows,
                CApiError& error)
{
    rows.reset(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return Lookup::kFailed;
    }
    return rows->Next() == 0 ? Lookup::kFound : Lookup::kMissing;
}

// The names the set's stored descriptions and the generation give.  Every
// failure leaves its fields empty.
void FillStoredNames(const StoragePathNumbers& n, StoragePathConvertList& item)
{
    if (n.nAccountId <= 0 || n.nClientId <= 0 || n.nSetId <= 0)
        return;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    CDirStore store(n.nAccountId, n.nClientId, n.nSetId, &g_sPathManager);
    CApiError storeError;
    store.Load(storeError, CDirStore::MODE_READ);
    CDirDesc setDesc(pFS);
    if (store.GetEntry(0, 0, setDesc, storeError))
        CopyRecordText(item.m_szSetName, setDesc.text1);
    if (n.nApplicationId <= 0)
        return;
    CDirDesc applicationDesc(pFS);
    if (store.GetEntry(n.nApplicationId, 0, applicationDesc, storeError))
        CopyRecordText(item.m_szDirName, applicationDesc.text1);
    if (n.nDirectoryId <= 0)
        return;
    int nItemKind = 0;
    CDirDesc directoryDesc(pFS);
    if (store.GetEntry(n.nApplicationId, n.nDirectoryId, directoryDesc, storeError)) {
        item.m_sFileName = directoryDesc.text1;
        nItemKind = static_cast<int>(directoryDesc.headerValue3);
    }
    if (n.nFileId <= 0 || n.nGeneration <= 0)
        return;
    CFileStore files(&g_sPathManager);
    CApiError readError;
    files.Open(n.nAccountId, n.nClientId, n.nSetId, n.nApplicationId, n.nDirectoryId, readError,
               CFileStore::MODE_READ);
    StoredItemInfo info;
    if (!ReadStoredItemInfo(&files, info, readError, n.nAccountId, n.nClientId, n.nSetId, n.nApplicationId,
                            n.nDirectoryId, n.nFileId, n.nGeneration, nItemKind, 0, false))
        return;
    item.m_sItemName = info.name;
    item.m_nItemNumber = static_cast<int32_t>(n.nGeneration);
}

// Fills the item; false when a statement failed (the error is set).
bool ConvertPath(ApiDatabase& database, const StoragePathNumbers& n, StoragePathConvertList& item, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows;
    if (n.nAccountId > 0) {
        ApiPreparedStatement query;
        query.m_sSQL = kCustomerSQL;
        query.SetLong(":AccountID", n.nAccountId);
        const Lookup found = FirstRow(database, query, rows, error);
        if (found != Lookup::kFound)
            return found != Lookup::kFailed;
        CopyRecordText(item.m_szAccountNum, sysdb::ColumnText(*rows, 0));
        CopyRecordText(item.m_szCustomerName, sysdb::ColumnText(*rows, 1));
    }
    if (n.nClientId > 0) {
        ApiPreparedStatement query;
        query.m_sSQL = kClientSQL;
        query.SetLong(":BoxID", n.nClientId);
        query.SetLong(":AccountID", n.nAccountId);
        const Lookup found = FirstRow(database, query, rows, error);
        if (found != Lookup::kFound)
            return found != Lookup::kFailed;
        CopyRecordText(item.m_szBoxSerial, sysdb::ColumnText(*rows, 0));
    }
    rows.reset();
    FillStoredNames(n, item);
    return true;
}

}  // namespace

int OperOnStoragePathConvert(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const auto* pAsked = MessageItems<StoragePathConvertList>(pRequest);
    auto* pItems = MessageItems<StoragePathConvertList>(pResponse);
    if (nOperation != 0 || pAsked == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    std::vector<StoragePathNumbers> numbers(pAsked->size());
    for (size_t i = 0; i < pAsked->size(); ++i) {
        if (!ParseStoragePath((*pAsked)[i].m_sPath, numbers[i])) {
            operframe::SetKeyFailure(error, "QVERR_FAILED_TO_PARSE_PATH");
            return 0;
        }
    }
    if (pAsked->size() == 0)
        return 0;
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    for (size_t i = 0; i < pAsked->size(); ++i) {
        StoragePathConvertList item;
        item.m_sPath = (*pAsked)[i].m_sPath;
        if (!ConvertPath(*pDatabase, numbers[i], item, error))
            return 0;
        pItems->push_back(std::move(item));
    }
    return 0;
}
