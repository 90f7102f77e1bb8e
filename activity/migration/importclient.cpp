// The client import's body: the client, the dump check and the order of
// the steps (tables: importclienttables.cpp, stored data: importsets.h).
#include "activity/migration/importclient.h"

#include <cstring>
#include <ctime>
#include <utility>

#include "activity/migration/importsets.h"
#include "activity/migration/migdump.h"
#include "activity/migration/migrationrun.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"

namespace {

constexpr int32_t kClientImportErrorType = 0x301;
constexpr int64_t kClientImportOwnerCode = 100;
constexpr int kClientImportRefresh = 2;
constexpr const char kClientImportName[] = "MIGRATION_IMPORT";
constexpr const char kClientImportQuery[] =
    "SELECT c.account_id, b.box_id, b.ext_group_id, c.enc_cookie, b.enc_cookie FROM customer c, qvbox b "
    "WHERE c.account_num = b.account_num AND b.qvbox_snum = :BoxNum";

std::string WithSeparator(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

}  // namespace

CImportClient::CImportClient(std::string sClientNumber, std::string sDirectory, int64_t nLocationId,
                             std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType),
      m_sClientNumber(std::move(sClientNumber)),
      m_sDirectory(WithSeparator(std::move(sDirectory))),
      m_nLocationId(nLocationId),
      m_pLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetOwner(kClientImportOwnerCode, m_sClientNumber.c_str());
    const std::string sDescription = g_ResourceReader.getActivityName(kClientImportName) + " - " + m_sDirectory;
    SetDescription(sDescription.c_str());
    m_sDumpPath = m_sDirectory + migdump::kDumpFile;
}

CImportClient::~CImportClient() = default;

bool CImportClient::Start(const std::shared_ptr<CImportClient>& pImport, CActivityManager& activities,
                          CApiError& error)
{
    std::shared_ptr<CBackupSetLock> pLock = pImport->m_pLock;
    if (!activities.StartActivity(pImport, error)) {
        pImport->m_pLock.reset();
        return false;
    }
    if (pLock)
        GetQvDirector().SetActivityOwnership(pImport->GetActivityId(), pLock);
    return true;
}

void CImportClient::Interrupt()
{
    std::lock_guard<std::mutex> body(m_BodyMutex);
}

std::string CImportClient::StoredPath(int64_t nSet, int64_t nApp, int64_t nDir, int64_t nFile, int64_t nGen) const
{
    std::string s;
    g_sPathManager.GetSetPath(s, m_nAccountId, m_nClientId, nSet, nApp, nDir, nFile, nGen);
    return s;
}

bool CImportClient::ReadClient(CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kClientImportQuery;
    query.SetString(":BoxNum", m_sClientNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0) {
        m_nAccountId = sysdb::ColumnLong(*rows, 0);
        m_nClientId = sysdb::ColumnLong(*rows, 1);
        m_nGroup = static_cast<long>(sysdb::ColumnLong(*rows, 2));
        rows->getBinary(3, reinterpret_cast<char*>(m_CustomerCookie), sizeof(m_CustomerCookie));
        rows->getBinary(4, reinterpret_cast<char*>(m_ClientCookie), sizeof(m_ClientCookie));
    }
    if (m_nClientId < 1) {
        m_nAccountId = 0;
        m_nClientId = 0;
        SetKeyError(error, kClientImportErrorType, "QVERR_FAILED_TO_GET_QVBOX_INFO", m_sClientNumber.c_str());
        return false;
    }
    return true;
}

bool CImportClient::VerifyDump(CApiError& error)
{
    if (!migimport::CheckPathLength(m_sDumpPath, error))
        return false;
    m_pDump = std::make_unique<CMigDumpReader>();
    return m_pDump->Open(m_sDumpPath, migdump::kKindClient, DumpLanguageCode(getCurrentLanguage()), error);
}

void CImportClient::Run()
{
    std::lock_guard<std::mutex> body(m_BodyMutex);
    CMigrationRunMark running;
    const std::string sName = g_ResourceReader.getActivityName(kClientImportName);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", sName.c_str()));
    CApiError error;
    bool bGoOn = ReadClient(error);
    if (bGoOn) {
        m_nClientKey = m_nClientId;
        CSimpleErrorHolder ignored;
        g_sPathManager.GetExtendFS()->CreateDirectory(StoredPath(0).c_str(), &ignored, m_nGroup,
                                                      m_nLocationId > 0 ? m_nLocationId : 0, false);
        m_pCopyBuffer.reset(new (std::nothrow) unsigned char[kCopyBuffer]);
        if (!m_pCopyBuffer) {
            SetKeyError(error, kClientImportErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kCopyBuffer));
            bGoOn = false;
        }
    }
    if (bGoOn)
        bGoOn = VerifyDump(error);
    if (bGoOn && !IsStopRequested())
        bGoOn = ImportTables(error);
    if (!bGoOn) {
        m_pDump.reset();
        AddError(error);
    } else if (!IsStopRequested()) {
        CStoredSetImport::Params params;
        params.pActivity = this;
        params.pDump = m_pDump.get();
        params.pLibrary = &m_Library;
        params.nAccountId = m_nAccountId;
        params.nClientId = m_nClientId;
        params.nGroup = m_nGroup;
        params.nLocationId = m_nLocationId;
        params.sSourceRoot = m_sDirectory + migdump::kRootFile + "/";
        params.sClientNumber = m_sClientNumber;
        params.pBuffer = m_pCopyBuffer.get();
        CStoredSetImport sets(std::move(params));
        sets.ImportBackupSets();
        m_nImportedFiles = sets.ImportedFiles();
        m_pDump.reset();
        if (!IsStopRequested() && IsMoveMode()) {
            CApiError moveError;
            const std::string sSaved = m_sDumpPath + ".bak";
            if (!platformfs::FileMove(sSaved.c_str(), m_sDumpPath.c_str(), moveError))
                AddError(moveError);
        }
    }
    GetQvDirector().ForceOperatorRefresh(kClientImportRefresh, static_cast<int32_t>(m_nAccountId),
                                         static_cast<int32_t>(m_nClientId), nullptr, nullptr);
    SetResultCode(0);
    ReportStopReason(sName.c_str());
}
