// The operator's migration export and import requests.
#include "qvsystem/operator/migration/opermigration.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "activity/migration/importclient.h"
#include "activity/migration/importcustomer.h"
#include "activity/migration/migdump.h"
#include "activity/migration/migexport.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/media/noderoots.h"
#include "qvsystem/operator/opernodecontext.h"
#include "qvsystem/operator/operframe.h"
#include "system/chain/activitymanager.h"
#include "system/streams/filestream.h"
#include "system/streams/pathdirectories.h"
#include "util/configids.h"

namespace opermigration {
namespace {

constexpr int kOpStart = 0;
constexpr int kOpLook = 1;

constexpr int64_t kDeactivated = 3;
constexpr int32_t kMigrationLockType = 8;

constexpr int64_t kNoExport = 0;
constexpr int64_t kNotResumable = -3;
constexpr int64_t kResumable = -1;

constexpr const char kClientOwnerSQL[] =
    "SELECT c.account_id, b.box_id, c.account_num FROM customer c, qvbox b WHERE c.account_num = b.account_num "
    "AND b.qvbox_snum = :BoxNum";
constexpr const char kCustomerOwnerSQL[] = "SELECT account_id FROM customer WHERE account_num = :AccNum";

// The customer and client a request names (client 0: the whole customer)
// and the customer's stored account number.
struct Owner {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    std::string sAccountNumber;
};

bool IsRegularFile(const std::string& sPath)
{
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& sPath)
{
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

// The client of that serial number with its customer; false with the
// database error or "QVERR_FAILED_TO_GET_QVBOX_INFO" when there is none.
bool ReadClientOwner(const std::string& sNumber, Owner& owner, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kClientOwnerSQL;
    query.SetString(":BoxNum", sNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        owner.nAccountId = sysdb::ColumnLong(*rows, 0);
        owner.nClientId = sysdb::ColumnLong(*rows, 1);
        owner.sAccountNumber = sysdb::ColumnText(*rows, 2);
    }
    if (owner.nClientId < 1) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sNumber);
        return false;
    }
    return true;
}

bool ReadCustomerOwner(const std::string& sAccount, Owner& owner, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kCustomerOwnerSQL;
    query.SetString(":AccNum", sAccount);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        owner.nAccountId = sysdb::ColumnLong(*rows, 0);
        owner.sAccountNumber = sAccount;
    }
    if (owner.nAccountId < 1) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_ACC_INFO", sAccount);
        return false;
    }
    return true;
}

// The longest path of an export directory's own files (mig_db, mig_resume)
// that the dump's and list's 1,024-byte path buffers hold.
constexpr size_t kLongestOwnPath = 1023;

// The request's directory, checked against the roots and resolved, with a
// trailing separator; empty with the error when it lies outside them, or
// when its own files' paths would pass kLongestOwnPath
// ("QVERR_MIG_PATH_TOO_LONG").
std::string RootedDirectory(const std::string& sPath, const std::vector<std::string>& roots, CApiError& error)
{
    if (!noderoots::CheckUnderRoots(sPath, roots, error))
        return {};
    std::string sDirectory = noderoots::ResolveRequestPath(sPath);
    if (sDirectory.empty() || sDirectory.back() != '/')
        sDirectory += '/';
    if (sDirectory.size() + std::strlen(migdump::kResumeFile) > kLongestOwnPath) {
        operframe::SetKeyFailure(error, "QVERR_MIG_PATH_TOO_LONG", static_cast<int64_t>(sDirectory.size()));
        return {};
    }
    return sDirectory;
}

// ---- export -----------------------------------------------------------------

int64_t ExportStatus(const std::string& sDirectory, bool bClient, const Owner& owner)
{
    if (!Exists(sDirectory + migdump::kRootFile))
        return kNoExport;
    const std::string sResume = sDirectory + migdump::kResumeFile;
    ExportItem head;
    // A resume file that is a link (or anything but a file) is no export's.
    if (!IsRegularFile(sResume) || !ReadResumeHead(sResume, head))
        return kNotResumable;
    if (head.m_nKind == migdump::KindOf(bClient) && head.m_nAccountId == owner.nAccountId &&
        head.m_nClientId == owner.nClientId)
        return kResumable;
    return kNotResumable;
}

// Every client of the export must be deactivated.
bool CheckClientsDeactivated(const Owner& owner, CApiError& error)
{
    ApiPreparedStatement query;
    if (owner.nClientId > 0) {
        query.m_sSQL = "SELECT status FROM qvbox WHERE box_id = :BoxID";
        query.SetLong(":BoxID", owner.nClientId);
    } else {
        query.m_sSQL = "SELECT status FROM qvbox WHERE account_num = :AccountNum";
        query.SetString(":AccountNum", owner.sAccountNumber);
    }
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        if (sysdb::ColumnLong(*rows, 0) != kDeactivated) {
            operframe::SetKeyFailure(error, "RODOZIRIZ_DEACTIVE_QVCLIENT_ERR");
            return false;
        }
    return true;
}

// The directory can be written: a probe file made and deleted again.
bool ProbeWriting(const std::string& sDirectory, CApiError& error)
{
    char szName[64];
    std::snprintf(szName, sizeof(szName), "test_%ld", static_cast<long>(std::time(nullptr)));
    CQvBinaryFileStream probe;
    return probe.DeleteFile((sDirectory + szName).c_str(), error);
}

void StartExport(CApiServer* pListener, Api_Server_Manager* pDispatcher, const MigrationExportReq& request, const std::string& sDirectory,
                 const Owner& owner, CApiError& error)
{
    if (!CheckClientsDeactivated(owner, error))
        return;
    if (!CreatePathDirectories(sDirectory, error) || !ProbeWriting(sDirectory, error))
        return;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(owner.nAccountId, owner.nClientId, 0, kLockModeReadOnly,
                                       kMigrationLockType, g_ResourceReader.getActivityName("MIGRATION_EXPORT"),
                                       pLock, error))
        return;
    // The stored account number: a client's export is of its own customer,
    // whatever the request's account field says.
    auto pExport = std::make_shared<CQvMigExport>(
        owner.sAccountNumber, owner.nClientId > 0 ? request.m_sQvBoxSnum : std::string(), sDirectory,
        request.m_nResume != 0 ? 1 : 0, static_cast<int32_t>(request.m_nCopyThreads), pLock,
        operframe::OperatorUser(pDispatcher));
    if (!CQvMigExport::Start(*GetNodeRequestContext(pListener, pDispatcher).pActivities, pExport, error))
        return;
    GetQvDirector().SetActivityOwnership(pExport->GetActivityId(), pLock);
    error.Clear();
}

// ---- import -----------------------------------------------------------------

void LookAtTarget(const std::string& sDirectory, const DumpHeader& header, MigrationImportResp& answer,
                  CApiError& error)
{
    ApiPreparedStatement locations;
    locations.m_sSQL = "SELECT id, path FROM storage_locations ORDER BY id";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(locations, error);
    if (!rows)
        return;
    answer.m_nLocationId = 0;
    while (rows->Next() == 0) {
        std::string sPath = sysdb::ColumnText(*rows, 1);
        if (sPath.empty() || sPath.back() != '/')
            sPath += '/';
        // Of several that can take the dump's files, the last one found.
        if (platformfs::CanRename(sDirectory.c_str(), sPath.c_str()))
            answer.m_nLocationId = sysdb::ColumnLong(*rows, 0);
    }
    rows.reset();
    answer.m_dDataSize = static_cast<double>(header.m_nItemBytes);
    answer.m_dLibrarySize = static_cast<double>(header.m_nLibraryBytes);
    ApiPreparedStatement free;
    free.m_sSQL = "SELECT sum(total_size - used_size) FROM storage_locations WHERE total_size > used_size";
    rows = sysdb::Query(free, error);
    if (rows && rows->Next() == 0)
        answer.m_dFreeSpace = sysdb::ColumnDouble(*rows, 0);
}

void StartClientImport(CApiServer* pListener, Api_Server_Manager* pDispatcher, const MigrationImportReq& request,
                       const std::string& sDirectory, CApiError& error)
{
    CActivityManager* pActivities = GetNodeRequestContext(pListener, pDispatcher).pActivities;
    if (pActivities == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    Owner owner;
    if (!ReadClientOwner(request.m_sQvBoxSnum, owner, error))
        return;
    CSimpleErrorHolder walkErrors;
    auto pSets = g_sPathManager.NewDirectoryIterator(&walkErrors, owner.nAccountId, owner.nClientId);
    int64_t nSetId = 0;
    if (pSets && pSets->Next(&nSetId, nullptr)) {
        operframe::SetKeyFailure(error, "QVERR_DIRECTORY_ALREADY_EXISTS");
        return;
    }
    pSets.reset();
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(owner.nAccountId, owner.nClientId, 0, kLockModeReadWrite,
                                       kMigrationLockType, g_ResourceReader.getActivityName("MIGRATION_IMPORT"),
                                       pLock, error))
        return;
    auto pImport = std::make_shared<CImportClient>(request.m_sQvBoxSnum, sDirectory, request.m_nLocationId, pLock);
    // The import owns the lock now: a refused start lets it go.
    pLock.reset();
    if (!CImportClient::Start(pImport, *pActivities, error))
        return;
    error.Clear();
}

void StartCustomerImport(CApiServer* pListener, Api_Server_Manager* pDispatcher, const MigrationImportReq& request,
                         const std::string& sDirectory, CApiError& error)
{
    CActivityManager* pActivities = GetNodeRequestContext(pListener, pDispatcher).pActivities;
    if (pActivities == nullptr) {
        operframe::SetInvalidOperation(error);
        return;
    }
    auto pImport = std::make_shared<CQvImportCustomer>(sDirectory, request.m_nExtGroupId, request.m_nLocationId);
    if (!CQvImportCustomer::Start(pImport, *pActivities, error))
        return;
    error.Clear();
}

}  // namespace
}  // namespace opermigration

int OperOnMigrationExport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opermigration;
    CApiError& error = pResponse->m_Error;
    const MigrationExportReq* pHeader = MessageHeader<MigrationExportReq>(pRequest);
    MigrationExportResp* pAnswer = MessageHeader<MigrationExportResp>(pResponse);
    if (pHeader == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const bool bClient = !pHeader->m_sQvBoxSnum.empty();
    Owner owner;
    if (bClient ? !ReadClientOwner(pHeader->m_sQvBoxSnum, owner, error)
                : !ReadCustomerOwner(pHeader->m_sAccountNum, owner, error))
        return 0;
    const std::string sDirectory = RootedDirectory(pHeader->m_sExportPath, {g_Configure.GetExportRoot()}, error);
    if (sDirectory.empty())
        return 0;
    if (nOperation == kOpLook)
        pAnswer->m_nExportState = ExportStatus(sDirectory, bClient, owner);
    else if (nOperation == kOpStart)
        StartExport(pListener, pDispatcher, *pHeader, sDirectory, owner, error);
    else
        operframe::SetInvalidOperation(error);
    return 0;
}

int OperOnMigrationImport(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                          Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace opermigration;
    CApiError& error = pResponse->m_Error;
    const MigrationImportReq* pHeader = MessageHeader<MigrationImportReq>(pRequest);
    MigrationImportResp* pAnswer = MessageHeader<MigrationImportResp>(pResponse);
    if (pHeader == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    if (!g_Configure.CheckBackupAllowed(error))
        return 0;
    const bool bClient = !pHeader->m_sQvBoxSnum.empty();
    const std::vector<std::string> roots = noderoots::ImportRoots();
    const std::string sDirectory = RootedDirectory(pHeader->m_sImportPath, roots, error);
    if (sDirectory.empty())
        return 0;
    const std::string sDump = sDirectory + migdump::kDumpFile;
    if (!Exists(sDump)) {
        operframe::SetKeyFailure(error, "QVERR_INVALID_IMPORT_PATH", migdump::KindOf(bClient));
        return 0;
    }
    // The dump itself may not lead out of the roots either.
    if (!noderoots::CheckUnderRoots(sDump, roots, error))
        return 0;
    DumpHeader header;
    if (!ReadDumpHeader(sDump, migdump::KindOf(bClient), header, error))
        return 0;
    if (nOperation == kOpLook)
        LookAtTarget(sDirectory, header, *pAnswer, error);
    else if (nOperation == kOpStart && bClient)
        StartClientImport(pListener, pDispatcher, *pHeader, sDirectory, error);
    else if (nOperation == kOpStart)
        StartCustomerImport(pListener, pDispatcher, *pHeader, sDirectory, error);
    else
        operframe::SetInvalidOperation(error);
    return 0;
}
