// The customer import's body: the dump check, the order of the steps, the
// stored data of every imported client and the clients' activation.
#include "activity/migration/importcustomer.h"

#include <list>
#include <utility>
#include <vector>

#include "activity/migration/importbatch.h"
#include "activity/migration/importcustomerhooks.h"
#include "activity/migration/importsets.h"
#include "activity/migration/migdump.h"
#include "activity/migration/migrationrun.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/streams/filehelpers.h"

namespace {

constexpr int32_t kCustomerImportErrorType = 0x301;
constexpr int kCustomerImportRefresh = 1;
constexpr int64_t kDeactivatedStatus = 3;
constexpr int64_t kActiveStatus = 1;
constexpr int kWalkDoneStatus = 6;
constexpr const char kCustomerImportName[] = "MIGRATION_IMPORT";

std::string FolderWithSeparator(std::string s)
{
    // The empty test comes first because back() on an empty string is undefined. "/data/exp"
    // becomes "/data/exp/"; a path that already ends in a slash stays as it is.
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

}  // namespace

CQvImportCustomer::CQvImportCustomer(std::string sDirectory, int64_t nExtGroupId, int64_t nLocationId)
    : CGenericSystemActivity(kActivityType), m_nExtGroupId(nExtGroupId), m_nLocationId(nLocationId)
{
    SetActivityType(kActivityType);
    // Uses sDirectory before the next statement moves it away, so the description shows the path
    // as the caller gave it.
    SetDescription(CTranslatedLocalizedString("DESC_IMPORT_CUSTOMER", sDirectory.c_str()).m_sText.c_str());
    m_sDirectory = FolderWithSeparator(std::move(sDirectory));
    m_sDumpPath = m_sDirectory + migdump::kDumpFile;
}

CQvImportCustomer::~CQvImportCustomer() = default;

bool CQvImportCustomer::Start(const std::shared_ptr<CQvImportCustomer>& pImport, CActivityManager& activities,
                              CApiError& error)
{
    // Fetched just to see that both exist; ImportCustomerRow and ImportClientRows get their own
    // copies. Refusing here keeps a run from writing countries and locations and then failing at
    // the customer.
    ImportedCustomerSaver fnCustomer;
    ImportedClientSaver fnClient;
    if (!GetCustomerImportSavers(fnCustomer, fnClient)) {
        SetKeyError(error, kCustomerImportErrorType, "QVERR_MIGRATION_IMPORT_NOT_AVAILABLE");
        return false;
    }
    return activities.StartActivity(pImport, error);
}

void CQvImportCustomer::Interrupt()
{
    // Taking the mutex blocks until Run has let go of it. No stop is requested here, so the wait
    // lasts until Run finishes or sees a stop at one of its IsStopRequested checks.
    std::lock_guard<std::mutex> body(m_BodyMutex);
}

void CQvImportCustomer::AddClientError(int64_t nClientId, const CApiError& error)
{
    // The id is the client's id on this server, and ActivateClients passes over the clients in
    // this set. With an id of 0 or below the error is logged without marking a client.
    if (nClientId > 0)
        m_FailedClients.insert(nClientId);
    AddError(error);
}

void CQvImportCustomer::Run()
{
    std::lock_guard<std::mutex> body(m_BodyMutex);
    CMigrationRunMark running;
    const std::string sName = g_ResourceReader.getActivityName(kCustomerImportName);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", sName.c_str()));
    CApiError error;
    // The nothrow form gives a null pointer instead of an exception, so a failed allocation can be
    // logged as an error of the activity. The library merge and the set imports use this buffer in
    // turn.
    m_pCopyBuffer.reset(new (std::nothrow) unsigned char[kCopyBuffer]);
    if (!m_pCopyBuffer) {
        SetKeyError(error, kCustomerImportErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kCopyBuffer));
        AddError(error);
        return;
    }
    bool bGoOn = migimport::CheckPathLength(m_sDumpPath, error);
    if (bGoOn) {
        m_pDump = std::make_unique<CMigDumpReader>();
        bGoOn = m_pDump->Open(m_sDumpPath, migdump::kKindCustomer, DumpLanguageCode(getCurrentLanguage()), error);
    }
    if (bGoOn)
        bGoOn = ImportTables(error);
    if (!bGoOn) {
        // ImportTables also returns false for a stop. The number test keeps an error object that
        // was never filled out of the log.
        if (!IsStopRequested() && error.m_nNumber != 0)
            AddError(error);
    } else {
        ImportClientData();
        // Activation comes last because m_FailedClients is complete only after the tables and the
        // stored data have been gone through.
        if (!IsStopRequested())
            ActivateClients();
    }
    // The reader is destroyed before the rename below, so the dump does not change its name while
    // the reader still uses it.
    m_pDump.reset();
    // Also reached after an error or a stop: once something has been moved out, the export's files
    // are no longer complete.
    if (m_bMoved) {
        CApiError ignored;
        platformfs::FileMove((m_sDumpPath + ".bak").c_str(), m_sDumpPath.c_str(), ignored);
    }
    GetQvDirector().InvalidateInternalCustomerList();
    GetQvDirector().ForceOperatorRefresh(kCustomerImportRefresh, static_cast<int32_t>(m_nAccountId), 0, nullptr,
                                         nullptr);
    SetResultCode(0);
    ReportStopReason(sName.c_str());
}

void CQvImportCustomer::ImportClientData()
{
    const std::string sRoot = m_sDirectory + migdump::kRootFile + "/";
    std::list<std::string> names;
    CApiError error;
    if (!migimport::IsExportFolder(sRoot)) {
        extendfs::SetSystemErrorNumber(error, ENOTDIR, sRoot.c_str());
        AddError(error);
        return;
    }
    if (!ListDirectoryEntries(sRoot, names, error)) {
        AddError(error);
        return;
    }
    for (const std::string& sName : names) {
        if (IsStopRequested())
            break;
        int64_t nExported = 0;
        // Folder "17" stands for exported client 17. Names such as "tmp" or "0", and entries that
        // are not folders, are passed over without an error.
        if (!migimport::ParseWholeNumber(sName, nExported) || nExported < 1 ||
            !migimport::IsExportFolder(sRoot + sName))
            continue;
        const auto it = m_Clients.find(nExported);
        if (it == m_Clients.end() || it->second < 1) {
            CApiError unmapped;
            SetKeyError(unmapped, kCustomerImportErrorType, "QVERR_MIG_CLIENT_NOT_MAPPED", nExported);
            unmapped.AddErrorText((sRoot + sName).c_str());
            AddError(unmapped);
            continue;
        }
        // Compared again after the import: 4 errors before and 6 after mark this client as failed,
        // whichever step logged them.
        const int64_t nErrorsBefore = GetErrorCount();
        CStoredSetImport::Params params;
        params.pActivity = this;
        params.pDump = m_pDump.get();
        params.pLibrary = &m_Library;
        params.nAccountId = m_nAccountId;
        params.nClientId = it->second;
        params.nGroup = static_cast<long>(m_nExtGroupId);
        params.nLocationId = m_nLocationId;
        params.sSourceRoot = sRoot + sName + "/";
        params.nExportedClient = nExported;
        params.sClientNumber = m_ClientNumbers[it->second];
        params.bCustomerImport = true;
        // The totals are set from these start values rather than added to the members: 100 files
        // before and 25 imported give 125, even if the members changed during the import.
        const int64_t nFilesBefore = m_nFiles;
        const auto nBytesBefore = static_cast<int64_t>(m_dOnlineSize);
        params.nFilesBefore = nFilesBefore;
        params.nBytesBefore = nBytesBefore;
        params.pBuffer = m_pCopyBuffer.get();
        CStoredSetImport sets(std::move(params));
        sets.ImportBackupSets();
        m_nFiles = nFilesBefore + sets.ImportedFiles();
        m_dOnlineSize = static_cast<double>(nBytesBefore + sets.StoredBytes());
        m_bMoved = m_bMoved || sets.AnyMoved();
        if (GetErrorCount() != nErrorsBefore)
            m_FailedClients.insert(it->second);
    }
    // The walk's end: the totals as they stand, then the closing status.
    SetStatus(kMonitorKindProgress);
    SetStatus(kWalkDoneStatus);
}

void CQvImportCustomer::ActivateClients()
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase) {
        AddError(error);
        return;
    }
    // The clean clients a batch at a time; a batch whose update fails is
    // updated again client by client, each failure its own error.
    std::vector<int64_t> clients;
    // Shared by the batch and the single update; the caller supplies the box condition and its
    // binding. The old status and the account number are part of the condition, so a client that
    // is no longer at status 3 stays unchanged.
    const auto update = [&](const char* pszBoxes, CApiError& updateError, const auto& bindBoxes) {
        ApiPreparedStatement statement;
        statement.m_sSQL = std::string("UPDATE qvbox SET status = :NewStatus WHERE ") + pszBoxes +
                           " AND account_num = :AccNum AND status = :OldStatus";
        statement.SetLong(":NewStatus", kActiveStatus);
        statement.SetLong(":OldStatus", kDeactivatedStatus);
        bindBoxes(statement);
        statement.SetString(":AccNum", m_sNewAccountNumber);
        return sysdb::Execute(*pDatabase, statement, updateError);
    };
    const auto flush = [&] {
        migimport::CArrayLiteral boxes;
        for (const int64_t nBox : clients)
            boxes.Add(nBox);
        CApiError ignored;
        migimport::WriteBatch(
            clients.size(),
            [&] {
                return update("box_id = ANY (CAST(:BoxIDs AS bigint[]))", ignored,
                              [&](ApiPreparedStatement& statement) { statement.SetString(":BoxIDs", boxes.Text()); });
            },
            [&](size_t i, CApiError&) {
                // A failure is logged and the function still returns true, so the remaining
                // clients of the batch get their turn.
                CApiError updateError;
                if (!update("box_id = :BoxID", updateError,
                            [&](ApiPreparedStatement& statement) { statement.SetLong(":BoxID", clients[i]); }))
                    AddError(updateError);
                return true;
            },
            ignored);
        clients.clear();
    };
    for (const auto& client : m_Clients) {
        if (client.second < 1 || m_FailedClients.count(client.second) != 0)
            continue;
        clients.push_back(client.second);
        if (clients.size() == migimport::kBatchRows)
            flush();
    }
    // Writes the clients left over after the last full batch.
    flush();
}
