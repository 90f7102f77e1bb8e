// The system status rows of the process's sources.
#include "qvsystem/operator/status/statusrows.h"

#include <string>

#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/qvsapiserver.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/directorrecords.h"
#include "system/chain/genericactivity.h"

namespace statusrows {

namespace {

// The low 32 bits, as the record's narrow fields carry a wider count.
int32_t Low32(int64_t nValue)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(nValue)));
}

SysStatusList& NewRow(std::vector<SysStatusList>& out, int32_t nKind)
{
    SysStatusList& row = out.emplace_back();
    row.m_nKind = nKind;
    return row;
}

void AppendThreadRow(const char* pszKey, size_t nQueued, std::vector<SysStatusList>& out)
{
    // Translated here, after the thread's lock was released.
    NewRow(out, kThreadKind).m_sText =
        CTranslatedLocalizedString(pszKey, CFormattableData(static_cast<int64_t>(nQueued))).m_sText;
}

} // namespace

void AppendActivityRows(const std::vector<ActivityInfo>& activities, std::vector<SysStatusList>& out)
{
    for (const ActivityInfo& info : activities) {
        if (info.m_nActivityType == kPrivateThreadActivityType)
            continue;
        SysStatusList& row = NewRow(out, info.m_nActivityType);
        row.m_nQueuedSends = Low32(info.m_nQueuedItems);
        row.m_nWaitingRequests = Low32(info.m_nQueuedBytes);
        row.m_nConnectedSince = info.m_nStartTime;
        row.m_sText = info.m_szDescription;
        CQvSApiServer::SetStatusName(row, info.m_szClientNumber);
        row.m_nConnectionId = info.m_nActivityId;
    }
}

void AppendDatabaseRows(const std::vector<DBConnectionState>& states, std::vector<SysStatusList>& out)
{
    for (const DBConnectionState& state : states) {
        SysStatusList& row = NewRow(out, kDatabaseKind);
        row.m_nQueuedSends = state.m_nCallsInProgress;
        row.m_nConnectedSince = static_cast<int64_t>(state.m_tLastStatement);
        row.m_sText = state.m_nState < 0 ? "Bad Connection: " + state.m_sLastStatement : state.m_sLastStatement;
    }
}

void AppendPublicThreadRow(size_t nQueued, std::vector<SysStatusList>& out)
{
    AppendThreadRow("STATUS_INFO_PUB_THREAD", nQueued, out);
}

void AppendPrivateThreadRow(size_t nQueued, std::vector<SysStatusList>& out)
{
    AppendThreadRow("STATUS_INFO_PRI_THREAD", nQueued, out);
}

void AppendDebugRows(int32_t nKind, const std::map<long, std::string>& entries, std::vector<SysStatusList>& out)
{
    for (const auto& [nKey, sText] : entries) {
        SysStatusList& row = NewRow(out, nKind);
        row.m_sText = sText;
        row.m_nConnectionId = nKey;
    }
}

void AppendLockRows(const std::vector<LockListItem>& locks, std::vector<SysStatusList>& out)
{
    for (const LockListItem& lock : locks) {
        SysStatusList& row = NewRow(out, kLockKind);
        row.m_nQueuedSends = Low32(lock.ids.nAccountId);
        row.m_nWaitingRequests = Low32(lock.ids.nClientId);
        row.m_nConnectedSince = lock.ids.nSetId;
        row.m_sText = lock.sDetail;
        CQvSApiServer::SetStatusName(row, lock.sKind);
        row.m_nConnectionId = lock.nUniqueId;
    }
}

const char* ReplicationKindText(int32_t nKind)
{
    switch (nKind) {
    case 1:
        return "Delete";
    case 2:
        return "Send";
    case 3:
        return "Receive";
    case 4:
        return "Sync Native Size";
    case 5:
        return "Corrupted";
    default:
        return "Unknown";
    }
}

void AppendReplicationRows(const std::vector<ReplicationRequest>& work, std::vector<SysStatusList>& out)
{
    int nPosition = 0;
    for (const ReplicationRequest& entry : work) {
        SysStatusList& row = NewRow(out, kReplicationKind);
        row.m_nQueuedSends = Low32(entry.nAccountId);
        row.m_nWaitingRequests = Low32(entry.nBoxId);
        row.m_nConnectedSince = entry.nSetId;
        row.m_sText = ReplicationKindText(entry.nKind);
        CQvSApiServer::SetStatusName(row, std::to_string(nPosition++));
        row.m_nConnectionId = entry.nMemberId;
    }
}

void AppendSocketRow(uint64_t nReceivedRate, uint64_t nSentRate, int64_t nNow, std::vector<SysStatusList>& out)
{
    SysStatusList& row = NewRow(out, kSocketKind);
    row.m_nQueuedSends = Low32(static_cast<int64_t>(nReceivedRate / 1024));
    row.m_nWaitingRequests = Low32(static_cast<int64_t>(nSentRate / 1024));
    row.m_nConnectedSince = nNow;
    row.m_sText = "Socket thread(s)";
}

} // namespace statusrows
