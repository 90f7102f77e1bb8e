#include "serv/clnt/adminfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "activity/clientdb/clntdbbackupactivity.h"
#include "api/eventlog.h"
#include "extendfs/dirdesc.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "serv/clnt/backupsetsync.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clientsetlock.h"
#include "util/configids.h"
#include "util/settings.h"

std::mutex g_muxAdminFileUpd;

bool admf_less(const AdminFileList& a, const AdminFileList& b)
{
    return a.m_nBackupSetId < b.m_nBackupSetId;
}

ptrdiff_t FindAdminFileItem(std::span<const AdminFileList> sorted, int64_t nBackupSetId)
{
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), nBackupSetId,
                                     [](const AdminFileList& item, int64_t nId) { return item.m_nBackupSetId < nId; });
    if (it == sorted.end() || it->m_nBackupSetId != nBackupSetId)
        return -1;
    return it - sorted.begin();
}

namespace {

constexpr int32_t kAdminFileErrorType = 0x301;
// The daily and the weekly administration: while enough of them run, the
// upload of a client's database waits.
constexpr int kAdminActivityType = 103;
constexpr int kWeeklyAdminActivityType = 105;
constexpr int32_t kAdminFileNoUpload = 0x1;
// The client's database lock: set -2, read/write, lock type 1.
constexpr int32_t kClientDatabaseLockType = 1;
// Marks of an added item taken from the description's flag byte.
constexpr uint64_t kDescFlagOption80 = 0x10;
constexpr uint64_t kDescFlagOption200 = 0x20;
constexpr int64_t kItemOption80 = 0x80;
constexpr int64_t kItemOption200 = 0x200;
constexpr const char* kWindowsNetwork = "Microsoft Windows Network";
// Where the cleared sizes of a set that left storage are reported from.

// Platform codes 1, 5, 8 to 13, 15 and 16.
bool IsPcPlatform(int32_t nPlatform)
{
    return nPlatform >= 1 && nPlatform <= 16 && ((0xDF91u >> (nPlatform - 1)) & 1u) != 0;
}

// Copies at most N - 1 bytes of the text into the field, cut at the end of
// a whole UTF-8 character.
template <size_t N>
void CopyField(char (&field)[N], const std::string& sText)
{
    size_t nLength = std::min(sText.size(), N - 1);
    if (nLength < sText.size())
        while (nLength > 0 && (static_cast<unsigned char>(sText[nLength]) & 0xC0) == 0x80)
            --nLength;
    std::memcpy(field, sText.data(), nLength);
    field[nLength] = '\0';
}

// Splits "computer\set\user": before the first backslash, after the last of
// the rest, and what lies between (a name without a backslash is all set
// name).
void PutSetName(AdminFileList& item, const std::string& sName)
{
    const size_t nFirst = sName.find('\\');
    if (nFirst == std::string::npos) {
        CopyField(item.m_szSetName, sName);
        return;
    }
    CopyField(item.m_szComputer, sName.substr(0, nFirst));
    const std::string sRest = sName.substr(nFirst + 1);
    const size_t nLast = sRest.rfind('\\');
    if (nLast == std::string::npos) {
        CopyField(item.m_szSetName, sRest);
        return;
    }
    CopyField(item.m_szSetName, sRest.substr(0, nLast));
    CopyField(item.m_szUser, sRest.substr(nLast + 1));
}

std::string PlaceholderName(int64_t nSetId, bool bPcPlatform)
{
    const std::string sSet = "_RECOVER_SET_" + std::to_string(nSetId) + "_";
    if (bPcPlatform)
        return "_RECOVER_PC_\\" + sSet + "\\_RECOVER_USER_";
    return "_RECOVER_FS_\\_RECOVER_PC_\\" + sSet + "\\_RECOVER_USER_";
}

// Name and type of the set's newest backup_sets row; false without one.
bool GetBackupSetNameAndType(int64_t nClientId, int64_t nSetId, std::string& sName, int64_t& nType, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT set_name, set_type FROM backup_sets WHERE box_id = :box AND req_id = :req "
                   "ORDER BY lastbkup_time DESC NULLS LAST";
    query.SetLong(":box", nClientId);
    query.SetLong(":req", nSetId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows || rows->Next() != 0)
        return false;
    sName = sysdb::ColumnText(*rows, 0);
    nType = sysdb::ColumnLong(*rows, 1);
    return true;
}

// What the reconciliation gathers besides the list.
struct AdminFileWalk {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    bool bPcPlatform = false;
    std::vector<CApiError> events;    // each becomes an event_log row
};

// The item of a stored set the client did not list.
void BuildServerItem(AdminFileWalk& walk, int64_t nSetId, AdminFileList& item)
{
    item = AdminFileList();
    item.m_nField1 = -1;
    item.m_nBackupSetId = nSetId;
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, walk.nAccountId, walk.nClientId, nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError loadError;
    if (desc.Load(sSetPath, loadError)) {
        item.m_nTypeAndMarks = static_cast<int32_t>(desc.headerValue3 & 0xFFFF);
        if (static_cast<int32_t>(desc.trailerValues[1]) == -1)
            item.m_nTypeAndMarks |= kAdminFileSetEnded;
        if (desc.flags & kDescFlagOption80)
            item.m_nOptionBits |= kItemOption80;
        if (desc.flags & kDescFlagOption200)
            item.m_nOptionBits |= kItemOption200;
        item.m_nDescValue1 = desc.trailerValues[0];
        item.m_nDescValue3 = desc.trailerValues[2];
        item.m_nDescValue4 = desc.trailerValues[3];
        item.m_nDescValue5 = desc.trailerValues[4];
        CopyField(item.m_szNetworkName, desc.text3);
        item.m_sDescText = desc.text2;
        PutSetName(item, desc.text1);
        return;
    }
    walk.events.push_back(loadError);
    std::string sName;
    int64_t nType = 0;
    CApiError queryError;
    if (!GetBackupSetNameAndType(walk.nClientId, nSetId, sName, nType, queryError)) {
        if (queryError.m_nNumber != 0)
            walk.events.push_back(queryError);
        sName = PlaceholderName(nSetId, walk.bPcPlatform);
        nType = 0;
    }
    item.m_nTypeAndMarks = static_cast<int32_t>(nType & 0xFFFF);
    if (walk.bPcPlatform)
        CopyField(item.m_szNetworkName, kWindowsNetwork);
    PutSetName(item, sName);
}

// Fills the response's list and brings the client's rows in line; errors as
// SysOnAdminFile says.
void ReconcileAdminFileList(Api_Server_Manager& dispatcher, IClientSession& session,
                            const ApiItems<AdminFileList>& requestItems, ApiItems<AdminFileList>& responseItems,
                            CApiError& error)
{
    const ClientSessionIds ids = session.SessionIds();
    AdminFileWalk walk;
    walk.nAccountId = ids.nAccountId;
    walk.nClientId = ids.nClientId;
    walk.bPcPlatform = IsPcPlatform(session.LoginDetails().m_nClientPlatform);

    std::vector<AdminFileList> sorted(requestItems.begin(), requestItems.end());
    std::sort(sorted.begin(), sorted.end(), admf_less);
    std::vector<bool> matched(sorted.size(), false);

    SStoredBackupSets stored = WalkStoredBackupSets(walk.nAccountId, walk.nClientId);
    walk.events = std::move(stored.events);
    for (const int64_t nSetId : stored.order) {
        if (stored.present.count(nSetId) == 0)
            continue;
        const ptrdiff_t nFound = FindAdminFileItem(sorted, nSetId);
        if (nFound >= 0) {
            // Every item of that number is the set's.
            for (size_t n = static_cast<size_t>(nFound); n < sorted.size() && sorted[n].m_nBackupSetId == nSetId;
                 ++n) {
                sorted[n].m_nTypeAndMarks |= kAdminFileInStorage;
                matched[n] = true;
                responseItems.push_back(sorted[n]);
            }
            continue;
        }
        BuildServerItem(walk, nSetId, responseItems.emplace_back());
    }
    for (size_t n = 0; n < sorted.size(); ++n)
        if (!matched[n])
            responseItems.push_back(sorted[n]);

    if (stored.bWalkFailed) {
        // What could not be listed is not known to be gone.
        error = stored.walkError;
    } else {
        SyncBackupSetsWithStorage(ids.nClientId, stored.present, error);
    }

    const std::string sUser = dispatcher.GetUserName();
    const std::string sPeer = dispatcher.GetOriginText();
    for (const CApiError& event : walk.events)
        LogApiError(event, sUser.c_str(), session.ActivityId(), sPeer.c_str());
}

}  // namespace

int SysOnAdminFile(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    // Every answer carries its header and list, with an error or without:
    // the reconciled list stays complete when a later step fails.
    pResponse->m_bBodyWithError = true;
    const AdminFileReq* pHeader = MessageHeader<AdminFileReq>(pRequest);
    const ApiItems<AdminFileList>* pItems = MessageItems<AdminFileList>(pRequest);
    AdminFileResp* pAnswer = MessageHeader<AdminFileResp>(pResponse);
    ApiItems<AdminFileList>* pAnswerItems = MessageItems<AdminFileList>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pItems == nullptr || pAnswer == nullptr ||
        pAnswerItems == nullptr || pSession == nullptr) {
        SetKeyError(error, kAdminFileErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    std::lock_guard<std::mutex> serialised(g_muxAdminFileUpd);

    const int64_t nLimit = Settings().GetLong(configid::kDbBackupAdminLimit);
    const int64_t nRetrySeconds = static_cast<int64_t>(Settings().GetLong(configid::kDbBackupPostponeMinutes)) * 60;
    if (nLimit != 0) {
        const int64_t nRunning = pSession->CountNodeActivitiesOfType(kAdminActivityType) +
                                 pSession->CountNodeActivitiesOfType(kWeeklyAdminActivityType);
        if (nRunning >= nLimit && pHeader->m_nWaitedSeconds < nRetrySeconds) {
            pAnswer->m_nRetryDelay = nRetrySeconds;
            return 0;
        }
    }
    pAnswer->m_nRetryDelay = 0;
    ReconcileAdminFileList(*pDispatcher, *pSession, *pItems, *pAnswerItems, error);

    if ((pHeader->m_nFlags & kAdminFileNoUpload) != 0)
        return 0;
    // One session at a time on a connection: no lock is taken for a second.
    if (pSession->HasRunningActivity()) {
        SetKeyError(error, kAdminFileErrorType, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION");
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    const std::string sName = g_ResourceReader.getActivityName("CLNT_DB_BACKUP");
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockClientSet(ids.nAccountId, ids.nClientId, CClntDBBackupActivity::kClientDatabaseSet, kLockModeReadWrite,
                       kClientDatabaseLockType, sName, pLock, error))
        return 0;
    ClntDBBackupOwner owner;
    owner.nAccountId = ids.nAccountId;
    owner.nClientId = ids.nClientId;
    owner.nClientKind = pSession->LoginDetails().m_nClientKind;
    owner.sLoginName = pDispatcher->GetUserName();
    auto pActivity = std::make_shared<CClntDBBackupActivity>(sName, owner, pDispatcher->GetConnection(), pLock);
    pLock.reset();
    pSession->StartSessionActivity(pActivity, error);
    return 0;
}
