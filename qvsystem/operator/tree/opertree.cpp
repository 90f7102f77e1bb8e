// The operator's QvTree: the client tree's listings and its actions.
#include "qvsystem/operator/tree/opertree.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "activity/maintenance/sysadminactivity.h"
#include "cluster/noderoute.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/opernodecontext.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/tree/treelistings.h"
#include "system/chain/activitymanager.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/storeditemreader.h"

namespace {

constexpr int kOperationAct = 1;
constexpr int kOperationEntryStates = 2;
constexpr int kOperationFilePath = 4;
constexpr int32_t kRefreshSetDescription = 9;
constexpr uint64_t kDescFlagMarked = 0x40;
constexpr uint64_t kDescFlagTurned = 0x04;
constexpr int kFilePathNumbers = 7;

// The client's row of qvbox: the column's text, or false with the database
// error or "QVERR_FAILED_TO_GET_QVBOX_INFO" (the client id).
bool ReadClientColumn(const char* pszSQL, int64_t nClientId, std::string& sValue, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // Next returns 0 when it stands on a row, so any other result here means there is no such
    // client.
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_QVBOX_INFO", nClientId);
        return false;
    }
    sValue = sysdb::ColumnText(*rows, 0);
    return true;
}

bool ReadClientNumber(int64_t nClientId, std::string& sNumber, CApiError& error)
{
    return ReadClientColumn("select qvbox_snum from qvbox where box_id = :BoxID", nClientId, sNumber, error);
}

// The administration's lock of the client or set (kinds 8 and 13).
bool LockForAdministration(const QvTreeReq& ask, std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    // The console sends any number below 1 for the whole client; the lock is asked for with -1 in
    // that case.
    const int64_t nSetId = ask.m_nSetId >= 1 ? ask.m_nSetId : -1;
    return GetQvDirector().LockBackupSet(ask.m_nAccountID, ask.m_nBoxId, nSetId, kLockModeReadWrite,
                                         CQvSysAdmin::kLockType,
                                         g_ResourceReader.getActivityName(CQvSysAdmin::kActivityKey), pLock, error);
}

// Runs in a fixed order: client number, lock, activity, ownership. An unknown client fails before
// a lock is taken, and a refused lock fails before an activity exists.
void StartAdministration(const QvTreeReq& ask, CActivityManager& activities, CApiError& error)
{
    std::string sClientNumber;
    if (!ReadClientNumber(ask.m_nBoxId, sClientNumber, error))
        return;
    const int64_t nOptions = QvTreeAdministrationOptions(ask.m_sText);
    const int64_t nSetId = ask.m_nSetId >= 1 ? ask.m_nSetId : -1;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!LockForAdministration(ask, pLock, error))
        return;
    auto pActivity = std::make_shared<CQvSysAdmin>(ask.m_nAccountID, ask.m_nBoxId, nSetId, nOptions, pLock,
                                                   sClientNumber, nullptr);
    // When the start fails, the ownership is not set and this function's hold on the lock ends
    // with the return.
    if (!activities.StartActivity(pActivity, error))
        return;
    // Ties the lock to the running activity by its id, which is asked for only after the start has
    // succeeded.
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
}

void ReadScanFlag(const QvTreeReq& ask, QvTree_Response_Msg& answer)
{
    std::string sFlag;
    if (!ReadClientColumn("SELECT scan_flag FROM qvbox WHERE box_id = :BoxID", ask.m_nBoxId, sFlag, answer.m_Error))
        return;
    // Text without leading digits reads as 0. Only bit 16 counts: 65537 (0x10001) answers 1,
    // 131072 (0x20000) answers 0.
    const long long nFlag = std::strtoll(sFlag.c_str(), nullptr, 10);
    answer.m_Header.m_nValue = static_cast<int32_t>((nFlag >> 16) & 1);
}

// The result is the error alone: empty when the lock was had. The client number is read only so
// that an unknown client is reported as such and not as a lock matter.
void TestAdministrationLock(const QvTreeReq& ask, CApiError& error)
{
    std::string sClientNumber;
    if (!ReadClientNumber(ask.m_nBoxId, sClientNumber, error))
        return;
    // A local holder: the test keeps its share of the lock no longer than this call.
    std::shared_ptr<CBackupSetLock> pLock;
    LockForAdministration(ask, pLock, error);
}

void CheckReplication(const QvTreeReq& ask, CApiError& error)
{
    // Any other text, an empty one included, asks for a check that is not urgent.
    const bool bUrgent = strcasecmp(ask.m_sText.c_str(), "True") == 0;
    if (ask.m_nSetId < 1)
        GetQvDirector().ReplicationCheckClient(ask.m_szBoxNumber, error, bUrgent);
    else
        GetQvDirector().ReplicationCheckBackupset(ask.m_nBoxId, ask.m_nAccountID, ask.m_nSetId, error, bUrgent);
}

// Kind 12: the set's ids are (m_nBoxId account, m_nAccountID client).
void TurnDescriptionFlag(const QvTreeReq& ask, const std::string& sOperator, CApiError& error)
{
    // The two header fields carry the ids the other way round from LockForAdministration. Reading
    // them as there would lock and change the wrong set.
    const int64_t nAccountId = ask.m_nBoxId;
    const int64_t nClientId = ask.m_nAccountID;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(nAccountId, nClientId, ask.m_nSetId, kLockModeReadWrite,
                                       kTreeDescriptionLockType, sOperator, pLock, error))
        return;
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, ask.m_nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError loadError;
    // Read under the lock, so the flags tested are the ones changed below. A set without the mark
    // is neither saved nor refreshed, and a repeated request therefore does nothing.
    if (!desc.Load(sSetPath, loadError) || (desc.flags & kDescFlagMarked) == 0)
        return;
    // Both bits are cleared before the one is set and the other flags stay: 0x41 becomes 0x05.
    desc.flags = (desc.flags & ~(kDescFlagMarked | kDescFlagTurned)) | kDescFlagTurned;
    // A description that could not be written is the answer's error: the
    // console must not believe the flag changed.
    if (!desc.Save(sSetPath, error))
        return;
    // Sent after the save, so that a console reading the set again finds the new flag.
    GetQvDirector().ForceOperatorRefresh(kRefreshSetDescription, static_cast<int32_t>(nAccountId),
                                         static_cast<int32_t>(nClientId), nullptr, nullptr);
}

// Leading decimal digits of the text (none: 0).
int64_t LeadingNumber(const std::string& sText)
{
    // Stops at the first character that is no digit: "12a" gives 12, while "-5" and an empty text
    // give 0, which the callers' test for ids above 0 turns away.
    int64_t nValue = 0;
    for (const char c : sText) {
        if (c < '0' || c > '9')
            break;
        nValue = nValue * 10 + (c - '0');
    }
    return nValue;
}

// Operation 2: the entries of one directory of a set.
void ReadTreeDirEntries(const QvTree_Request_Msg& ask, QvTree_Response_Msg& answer)
{
    const std::string& sText = ask.m_Header.m_sText;
    if (sText.size() > kQvTreeEntryPathLimit) {
        operframe::SetKeyFailure(answer.m_Error, "QVERR_FAILED_TO_PARSE_PATH");
        return;
    }
    // Parts the text does not have stay 0: with "/" as the separator, "1/2/3" gives 1, 2, 3 and
    // directory 0.
    int64_t ids[4] = {};
    size_t nPos = 0;
    for (int64_t& nId : ids) {
        // A position equal to the size is still valid for substr and reads as an empty part, as
        // after the last separator of "1/2/3/". One beyond it would throw, so the loop ends there.
        if (nPos > sText.size())
            break;
        const size_t nEnd = sText.find(platformfs::GetCharSeparator(), nPos);
        nId = LeadingNumber(sText.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos));
        // Without a further separator the position is put past the end, which stops the loop at
        // the next id.
        nPos = nEnd == std::string::npos ? sText.size() + 1 : nEnd + 1;
    }
    // Ids of 0 name no set: nothing is looked up.
    if (ids[0] <= 0 || ids[1] <= 0 || ids[2] <= 0) {
        answer.m_Header.m_nValue = 0;
        return;
    }
    CDirStore store(ids[0], ids[1], ids[2], &g_sPathManager);
    CApiError loadError;
    // The load error is not reported; whether GetEntry finds the entries below decides the answer.
    store.Load(loadError, CDirStore::MODE_READ);
    std::vector<int64_t> fileIds;
    // File id 0 is the directory's own entry.
    if (ask.m_Items.size() == 0)
        fileIds.push_back(0);
    for (const QvTreeList& row : ask.m_Items)
        fileIds.push_back(row.m_nClientID);
    for (const int64_t nFileId : fileIds) {
        CDirDesc entry(g_sPathManager.GetExtendFS());
        CApiError entryError;
        // Rows already found stay, in the order asked. For ids 5, 6, 7 with 6 missing the answer
        // has one row, and the number of rows tells which id was missed.
        if (!store.GetEntry(ids[3], nFileId, entry, entryError)) {
            answer.m_Header.m_nValue = 0;
            break;
        }
        FillTreeSyncState(entry, answer.m_Items.emplace_back());
    }
}

// Operation 4 with kind 0: the stored file the text names.
void ResolveStoredFilePath(const QvTreeReq& ask, QvTree_Response_Msg& answer)
{
    if (ask.m_sText.size() > kQvTreeFilePathLimit) {
        operframe::SetKeyFailure(answer.m_Error, "QVERR_FAILED_TO_PARSE_PATH");
        return;
    }
    std::string sText = ask.m_sText;
    // The generation follows the last dot. Turning that dot into a separator lets one format read
    // all seven numbers: "1/2/3/0/4/55.2" is read as "1/2/3/0/4/55/2".
    const size_t nDot = sText.rfind('.');
    if (nDot != std::string::npos)
        sText[nDot] = platformfs::GetCharSeparator();
    // Zeroed first, because sscanf leaves the numbers it does not reach untouched; a text that
    // ends early is then caught by the tests for ids above 0.
    long n[kFilePathNumbers] = {};
    const int nRead = std::sscanf(sText.c_str(), platformfs::GetFormat(kFilePathNumbers, 0).c_str(), &n[0], &n[1],
                                  &n[2], &n[3], &n[4], &n[5], &n[6]);
    // A stored file lies below a set: its first three ids are above 0
    // (others would name another level of the storage).
    if (nRead < 1 || n[0] <= 0 || n[1] <= 0 || n[2] <= 0) {
        operframe::SetKeyFailure(answer.m_Error, "QVERR_FAILED_TO_PARSE_PATH");
        return;
    }
    CFileStore files(&g_sPathManager);
    // The result is not tested: the generation may lie outside the file store. ReadStoredItemInfo
    // decides whether the item can be read.
    files.Open(n[0], n[1], n[2], n[3], n[4], answer.m_Error, CFileStore::MODE_READ);
    StoredItemInfo info;
    if (!ReadStoredItemInfo(&files, info, answer.m_Error, n[0], n[1], n[2], n[3], n[4], n[5], n[6], 0, 0, false))
        return;
    // The item was read, so an error left by opening the store must not reach the console.
    answer.m_Error = CApiError();
    CDirStore store(n[0], n[1], n[2], &g_sPathManager);
    CApiError storeError;
    store.Load(storeError, CDirStore::MODE_READ);
    QvTreeList& row = answer.m_Items.emplace_back();
    // The tree's row is used for other values here: the client id field carries the item's first
    // size, the client number field its path and the company field the set's names.
    row.m_nClientID = info.firstSize;
    CDirDesc entry(g_sPathManager.GetExtendFS());
    if (store.GetEntry(n[3], n[4], entry, storeError)) {
        // The directory's name and the file's, one backslash between them.
        row.m_sBoxSnum = entry.text1;
        // A backslash is added only when neither side has one: "\docs" and "a.txt" give
        // "\docs\a.txt", and so do "\docs" and "\a.txt".
        if (!row.m_sBoxSnum.empty() && row.m_sBoxSnum.back() != '\\' && !info.name.empty() && info.name[0] != '\\')
            row.m_sBoxSnum += '\\';
        row.m_sBoxSnum += info.name;
    }
    CDirDesc root(g_sPathManager.GetExtendFS());
    // Entry (0, 0) is the set's root description. When it is missing, the row goes out with an
    // empty company field.
    if (store.GetEntry(0, 0, root, storeError))
        row.m_sCompany = root.text1 + platformfs::GetStringSeparator() + root.text3;
}

} // namespace

int64_t QvTreeAdministrationOptions(const std::string& sLetters)
{
    return SysAdminOptionsFromText(sLetters);
}

// Each path returns 0; whether the request succeeded is told by the answer's error alone.
int OperOnQvTree(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<QvTree_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<QvTree_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const QvTreeReq& ask = pAsk->m_Header;
    CApiError& error = pAnswer->m_Error;
    // Operations 2 and 4 need neither the node context nor a kind of operation 1, so they are
    // answered before both.
    if (nOperation == kOperationEntryStates) {
        ReadTreeDirEntries(*pAsk, *pAnswer);
        return 0;
    }
    // Operation 4 with another kind falls through to the invalid-operation answer below.
    if (nOperation == kOperationFilePath && ask.m_nCommand == kQvTreeListCustomers) {
        ResolveStoredFilePath(ask, *pAnswer);
        return 0;
    }
    if (nOperation != kOperationAct) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const int32_t nKind = ask.m_nCommand;
    const NodeRequestContext context = GetNodeRequestContext(pListener, pDispatcher);
    // Starting a run, a replication check and the flag change are the
    // administrator's.
    if ((nKind == kQvTreeStartAdministration || nKind == kQvTreeReplicationCheck ||
         nKind == kQvTreeDescriptionFlag) &&
        !CallerIsAdministrator(context, pDispatcher, "QVERR_USER_NOT_ALLOWED_OPERATION", error))
        return 0;
    switch (nKind) {
    case kQvTreeListCustomers:
        ListTreeCustomersDefault(*pAnswer);
        break;
    case kQvTreeListBackupSets:
        // The operator's name goes along because the listing may save a converted set name and
        // then needs an owner for its lock.
        ListTreeBackupSets(ask.m_sText, *pAnswer, operframe::OperatorUser(pDispatcher));
        break;
    case kQvTreeScanFlag:
        ReadScanFlag(ask, *pAnswer);
        break;
    case kQvTreeStartAdministration:
        // Only a true result starts the run on this node; otherwise the routing has dealt with the
        // request and nothing is started here.
        if (RouteNodeRequest(*context.pCluster, pDispatcher, ask.m_nNodeId, NodeIdZero::kNoNode, pRequest, pResponse,
                             nOperation))
            StartAdministration(ask, *context.pActivities, error);
        break;
    case kQvTreeSharedAttached:
        operframe::SetKeyFailure(error, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached");
        break;
    case kQvTreeListSetItems:
        ListTreeSetItems(*pAsk, *pAnswer);
        break;
    case kQvTreeReplicationCheck:
        CheckReplication(ask, error);
        break;
    case kQvTreeDescriptionFlag:
        TurnDescriptionFlag(ask, operframe::OperatorUser(pDispatcher), error);
        break;
    case kQvTreeLockTest:
        TestAdministrationLock(ask, error);
        break;
    default:
        break;
    }
    return 0;
}
