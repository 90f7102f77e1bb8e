// CGroupFileChecker: the server's link to a client's replication partners.
#include "group/groupfilechecker.h"
#include "group/grplibrarycheck.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "api/apimanager.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grphealingrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/deltachain/deltachainchangelog.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kCheckerKeyType = 0x301;
constexpr int kFileDataId = 4428;
constexpr int kCheckFileId = 4432;
constexpr int kCheckLibId = 4434;
constexpr int kHealingFileCheckId = 5246;
constexpr int kReplicationHealing = 3;
constexpr int kCheckFileServe = 1;
constexpr int64_t kSharedFlag = 0x20;
// Stored-header flags of a generation kept in delta-chain form.
constexpr int64_t kDeltaChainFlags = 0x4000 | 0x8000;
// How long one wait of CheckFiles lasts at most.
constexpr std::chrono::seconds kWaitSlice(1);
// How long SendComplete waits for a partner's answer.
constexpr int64_t kCompleteWaitMs = 30000;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ReadCookieColumn(ApiResultSet& rows, int nColumn, char (&cookie)[16])
{
    std::memset(cookie, 0, sizeof cookie);
    if (!rows.isNULL(nColumn))
        rows.getBinary(nColumn, cookie, sizeof cookie);
}

}  // namespace

int IGroupFileChecker::OnPartnerMessage(const Api_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    return -1;
}

CGroupFileChecker::CGroupFileChecker(IGroupCheckerHost* pHost, Clock clock)
    : m_pHost(pHost), m_Clock(std::move(clock)), m_Receiver(m_Clock)
{
}

CGroupFileChecker::~CGroupFileChecker()
{
    Close();
}

int64_t CGroupFileChecker::Now() const
{
    if (m_Clock)
        return m_Clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool CGroupFileChecker::StopRequested()
{
    return m_pHost != nullptr && m_pHost->CheckerStopRequested();
}

bool CGroupFileChecker::Connect(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CApiError& error)
{
    error.Clear();
    SendComplete();
    std::lock_guard<std::mutex> check(m_CheckMutex);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bReady = false;
    }
    if (m_pHost == nullptr || !Settings().GetBool(configid::kGroupReplication) ||
        Settings().GetLong(configid::kGroupLinksUsed) == 0)
        return false;

    // What fails here stays here: the checker simply has no partner.
    CApiError local;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_num, c.flag, c.enc_cookie, b.qvbox_snum, b.flags, b.enc_cookie, b.ext_group_id "
                   "FROM customer c, qvbox b WHERE c.account_num = b.account_num AND b.box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, local);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(local, kCheckerKeyType, "QVERR_FAILED_TO_GET_QVBOX_INFO", nClientId);
        return false;
    }
    const std::string sAccountNum = sysdb::ColumnText(*rows, 0);
    if ((sysdb::ColumnLong(*rows, 1) & kSharedFlag) == 0 || (sysdb::ColumnLong(*rows, 4) & kSharedFlag) == 0)
        return false;
    char accountCookie[16];
    char clientCookie[16];
    ReadCookieColumn(*rows, 2, accountCookie);
    ReadCookieColumn(*rows, 5, clientCookie);
    const std::string sClientNum = sysdb::ColumnText(*rows, 3);
    const int64_t nStorageGroup = sysdb::ColumnLong(*rows, 6);
    rows.reset();

    std::vector<int64_t> members;
    if (!GroupConnectionPool().LoadGroups(members, local) || members.empty())
        return false;
    const int64_t nOwnId = Settings().GetLong(configid::kReplicationServerId);
    std::vector<Partner> partners;
    for (int64_t nMember : members)   // ascending
        if (nMember != nOwnId)
            partners.push_back(Partner{PartnerState{nMember, kUntried, 0}, nullptr});
    if (partners.empty())
        return false;

    m_Receiver.SetStorageGroup(nStorageGroup);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nAccountID = nAccountId;
    m_nClientID = nClientId;
    m_nSetId = nSetId;
    m_sAccountNum = sAccountNum;
    m_sClientNum = sClientNum;
    std::memcpy(m_AccountCookie, accountCookie, sizeof m_AccountCookie);
    std::memcpy(m_ClientCookie, clientCookie, sizeof m_ClientCookie);
    m_Partners = std::move(partners);
    m_pChainLog = std::make_shared<CDeltaChainChangeLog>(nAccountId, nClientId, nSetId);
    m_bReady = true;
    return true;
}

bool CGroupFileChecker::IsConnected()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bReady;
}

std::vector<CGroupFileChecker::PartnerState> CGroupFileChecker::Partners()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<PartnerState> states;
    for (const Partner& partner : m_Partners)
        states.push_back(partner.state);
    return states;
}

bool CGroupFileChecker::CallWatched(CGroupConnection& connection, Abstract_Api_Structure* pRequest, int nOperation,
                                    CApiError& answer, bool bWatchStop, int64_t nLimitMs)
{
    struct Waiting {
        std::mutex mutex;
        std::condition_variable done;
        bool bDone = false;
        CApiError error;
    };
    auto pWaiting = std::make_shared<Waiting>();
    connection.Link()->CallOperationAsync(
        pRequest,
        [pWaiting](Abstract_Api_Structure* pResponse) {
            std::lock_guard<std::mutex> lock(pWaiting->mutex);
            if (pResponse != nullptr)
                pWaiting->error = pResponse->m_Error;
            pWaiting->bDone = true;
            pWaiting->done.notify_all();
        },
        nOperation, 0);
    const int64_t tEnd = nLimitMs > 0 ? SteadyMs() + nLimitMs : 0;
    std::unique_lock<std::mutex> lock(pWaiting->mutex);
    while (!pWaiting->bDone) {
        if ((bWatchStop && StopRequested()) || !connection.IsConnected())
            return false;
        std::chrono::milliseconds slice = kWaitSlice;
        if (tEnd != 0) {
            const int64_t nLeftMs = tEnd - SteadyMs();
            if (nLeftMs <= 0) {
                lock.unlock();
                SetKeyError(answer, kCheckerKeyType, "QVERR_GROUP_CALL_TIMEOUT",
                            connection.Link()->GetPeerAddressText(), (nLimitMs + 999) / 1000);
                connection.Link()->Close(true);
                return false;
            }
            slice = std::min(slice, std::chrono::milliseconds(nLeftMs));
        }
        pWaiting->done.wait_for(lock, slice);
    }
    answer = pWaiting->error;
    return true;
}

bool CGroupFileChecker::OpenPartner(size_t nIndex, CApiError& error)
{
    // A stopped owner links no partner (an answer quicker than the stop's
    // watch would otherwise link one) and marks none failed.
    if (StopRequested())
        return false;
    std::shared_ptr<CGroupConnection> pConnection;
    int64_t nMember = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (nIndex >= m_Partners.size())
            return false;
        Partner& partner = m_Partners[nIndex];
        if (partner.state.nState == kNotUsed)
            return false;
        if (partner.state.nState == kFailed && Now() - partner.state.tFailure < kRetrySeconds)
            return false;
        if (partner.state.nState == kLinked && partner.pConnection && partner.pConnection->IsConnected())
            return true;
        nMember = partner.state.nMemberId;
    }
    auto fail = [&] {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (nIndex < m_Partners.size()) {
            m_Partners[nIndex].state.nState = kFailed;
            m_Partners[nIndex].state.tFailure = Now();
            m_Partners[nIndex].pConnection.reset();
        }
        return false;
    };
    if (!GroupConnectionPool().GetConnection(nMember, pConnection, error, false))
        return fail();

    auto* pRequest = new GrpReplication_Request_Msg();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        GrpReplicationReq& header = pRequest->m_Header;
        header.m_nAccId = m_nAccountID;
        header.m_sAccountNum = m_sAccountNum;
        std::memcpy(header.m_AccCookie, m_AccountCookie, sizeof header.m_AccCookie);
        header.m_nBoxId = m_nClientID;
        header.m_sBoxSnum = m_sClientNum;
        std::memcpy(header.m_BoxCookie, m_ClientCookie, sizeof header.m_BoxCookie);
        header.m_nReqId = m_nSetId;
    }
    CApiError answer;
    const bool bAnswered = CallWatched(*pConnection, pRequest, kReplicationHealing, answer, true);
    // A stop of the owner is no fault of the partner: it stays as it was.
    if (!bAnswered && StopRequested())
        return false;
    if (!bAnswered || answer.m_nNumber != 0)
        return fail();

    pConnection->SetActivityId(m_pHost != nullptr ? m_pHost->CheckerActivityId() : 0);
    std::lock_guard<std::mutex> lock(m_Mutex);
    Partner& partner = m_Partners[nIndex];
    partner.pConnection = std::move(pConnection);
    partner.state.nState = kLinked;
    return true;
}

bool CGroupFileChecker::CheckFiles(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                   int64_t nGeneration, const GroupDeltaRecords& records, bool& bInStore,
                                   int64_t& nReceived, CApiError& error)
{
    bInStore = false;
    nReceived = 0;
    std::lock_guard<std::mutex> check(m_CheckMutex);
    size_t nStart = 0;
    size_t nCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bReady)
            return false;
        m_Ids[0] = nApplicationId;
        m_Ids[1] = nDirectoryId;
        m_Ids[2] = nFileId;
        m_Ids[3] = nGeneration;
        m_Records = records;
        nCount = m_Partners.size();
        nStart = m_nLastGood >= 0 ? static_cast<size_t>(m_nLastGood) : m_nCurrent;
        if (nStart >= nCount)
            nStart = 0;
    }
    if (nCount == 0)
        return false;
    size_t i = nStart;
    do {
        m_bReceiving = false;
        const bool bOpened = OpenPartner(i, error);
        // Stopped while a partner was being linked: no other one is asked.
        if (!bOpened && StopRequested())
            return false;
        if (bOpened) {
            std::shared_ptr<CGroupConnection> pConnection;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                pConnection = m_Partners[i].pConnection;
                m_nCurrent = i;
                m_pPartnerLink = pConnection->Link().get();
                m_tStart = Now();
            }
            m_bFound = false;
            m_Receiver.Reset();
            m_Receiver.SetConnection(pConnection);
            m_bReceiving = true;

            auto* pAsk = new GrpCheckFile_Request_Msg();
            pAsk->m_Header.m_nAppId = nApplicationId;
            pAsk->m_Header.m_nDirId = nDirectoryId;
            pAsk->m_Header.m_nFileId = nFileId;
            pAsk->m_Header.m_nGenId = nGeneration;
            const int64_t nLimitMs = GroupSessionCallTimeoutMs();
            CApiError answer;
            if (!CallWatched(*pConnection, pAsk, kCheckFileServe, answer, true, nLimitMs)) {
                m_bReceiving = false;
                if (StopRequested()) {
                    m_Receiver.Reset();
                    return false;
                }
                if (answer.m_nNumber != 0)
                    error = answer;   // the time-out
            }
            m_nHeardMs = SteadyMs();
            while (m_bReceiving) {
                if (StopRequested()) {
                    m_bReceiving = false;
                    m_Receiver.Reset();   // a file begun is discarded
                    return false;
                }
                // What arrived before a link went down is still worked off.
                if (m_Receiver.HasWork()) {
                    m_Receiver.ProcessQueue(*this, bInStore);
                    m_nHeardMs = SteadyMs();   // the time spent writing is not the partner's
                    continue;
                }
                if (!pConnection->IsConnected()) {
                    m_bFound = false;
                    m_bReceiving = false;
                    break;
                }
                // A partner quiet for the session call limit is given up
                // as one whose link went down.
                const int64_t nQuietMs = SteadyMs() - m_nHeardMs.load();
                if (nQuietMs >= nLimitMs) {
                    SetKeyError(error, kCheckerKeyType, "QVERR_GROUP_CALL_TIMEOUT",
                                pConnection->Link()->GetPeerAddressText(), (nLimitMs + 999) / 1000);
                    pConnection->Link()->Close(true);
                    m_bFound = false;
                    m_bReceiving = false;
                    break;
                }
                std::unique_lock<std::mutex> lock(m_Mutex);
                if (!m_Receiver.HasWork())
                    m_Wake.wait_for(lock, std::min<std::chrono::milliseconds>(
                                              kWaitSlice, std::chrono::milliseconds(nLimitMs - nQuietMs)));
            }
            if (m_bFound) {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_nLastGood = static_cast<int64_t>(i);
                nReceived = m_Receiver.BytesWritten();
                error.Clear();
                return true;
            }
            // Nothing of an undelivered file stays behind, not even its
            // temporary file, while the activity goes on.
            m_Receiver.Reset();
            bInStore = false;
        }
        i = i + 1 < nCount ? i + 1 : 0;
    } while (i != nStart);
    return false;
}

void CGroupFileChecker::SendComplete()
{
    std::lock_guard<std::mutex> check(m_CheckMutex);
    std::vector<Partner> partners;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bReady)
            return;
        partners.swap(m_Partners);
        m_bReady = false;
        m_pPartnerLink = nullptr;
    }
    const int64_t nStopped = StopRequested() ? 1 : 0;
    const int64_t nErrors = m_pHost != nullptr ? m_pHost->CheckerErrorCount() : 0;
    for (Partner& partner : partners) {
        if (partner.state.nState != kLinked || !partner.pConnection)
            continue;
        if (partner.pConnection->IsConnected()) {
            GrpComplete_Request_Msg complete;
            complete.m_Header.m_nStopped = nStopped;
            complete.m_Header.m_nErrorCount = nErrors + nStopped;
            GrpComplete_Response_Msg answer;
            partner.pConnection->Link()->CallOperationWithin(&complete, &answer, 0, 0, kCompleteWaitMs);
        }
        partner.pConnection.reset();
    }
    m_Receiver.SetConnection(nullptr);
}

void CGroupFileChecker::Close()
{
    SendComplete();
    std::lock_guard<std::mutex> check(m_CheckMutex);
    m_Receiver.Reset();
}

// ---- the partner's messages ----

int CGroupFileChecker::OnPartnerMessage(const Api_Manager* pLink, Abstract_Api_Structure* pRequest,
                                        Abstract_Api_Structure* pResponse, int nOperation)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (pLink == nullptr || pLink != m_pPartnerLink)
            return -1;
    }
    m_nHeardMs = SteadyMs();
    switch (pRequest->m_nMessageId) {
    case kFileDataId: {
        const int nResult = m_Receiver.Enqueue(pRequest, pResponse, nOperation);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Wake.notify_all();
        return nResult;
    }
    case kCheckFileId:
        return AnswerCheckFile(pRequest, pResponse);
    case kCheckLibId:
        return AnswerCheckLib(pRequest, pResponse);
    case kHealingFileCheckId:
        return AnswerHealingFileCheck(pRequest, pResponse);
    default:
        return -1;
    }
}

int CGroupFileChecker::AnswerCheckFile(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
{
    const GrpCheckFileReq& ask = static_cast<GrpCheckFile_Request_Msg*>(pRequest)->m_Header;
    GrpCheckFileResp& answer = static_cast<GrpCheckFile_Response_Msg*>(pResponse)->m_Header;
    answer = GrpCheckFileResp();
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (ask.m_nAppId != m_Ids[0] || ask.m_nDirId != m_Ids[1] || ask.m_nFileId != m_Ids[2])
        return 0;
    for (const auto& pRecord : m_Records)
        if (pRecord && pRecord->nGeneration == ask.m_nGenId) {
            answer.m_nFileFlags = pRecord->nFlags;
            answer.m_nFileTime = pRecord->nBackupTime;
            break;
        }
    return 0;
}

int CGroupFileChecker::AnswerHealingFileCheck(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
{
    const GrpHealingFileCheckReq& ask = static_cast<GrpHealingFileCheck_Request_Msg*>(pRequest)->m_Header;
    auto* pAnswer = static_cast<GrpHealingFileCheck_Response_Msg*>(pResponse);
    pAnswer->m_Items.clear();
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& pRecord : m_Records) {
        if (!pRecord)
            continue;
        // Both sides compare what travels: the low 32 bits, sign-extended.
        if (static_cast<int32_t>(pRecord->nBackupTime) >= static_cast<int32_t>(ask.m_nVersionRef))
            break;
        const bool bChain = (pRecord->nFlags & kDeltaChainFlags) != 0;
        // A generation that no other follows yet, or that the one asked
        // for follows.
        const bool bBase = pRecord->nNextLink < 1 || pRecord->nNextLink == m_Ids[3];
        if (bChain && bBase && std::memcmp(pRecord->iv, ask.m_Signature, sizeof pRecord->iv) == 0) {
            GrpHealingFileCheckList item;
            item.m_nGenId = pRecord->nGeneration;
            item.m_nVersionRef = pRecord->nBackupTime;
            pAnswer->m_Items.push_back(item);
        }
    }
    return 0;
}

int CGroupFileChecker::AnswerCheckLib(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)
{
    const GrpCheckLibReq& ask = static_cast<GrpCheckLib_Request_Msg*>(pRequest)->m_Header;
    auto* pAnswer = static_cast<GrpCheckLib_Response_Msg*>(pResponse);
    pAnswer->m_Header = GrpCheckLibResp();
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        nAccountId = m_nAccountID;
        nClientId = m_nClientID;
    }
    CApiError error;
    // The partner waits for this answer: a failure travels in it (the
    // link answers a -1 that carries an error).
    if (!FindGrpLibraryFile(ask, nAccountId, nClientId, Now(), pAnswer->m_Header, error)) {
        pAnswer->m_Error = error;
        return -1;
    }
    return 0;
}

// ---- the receiver's target ----

void CGroupFileChecker::HealingSet(int64_t& nAccountId, int64_t& nClientId, int64_t& nSetId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    nAccountId = m_nAccountID;
    nClientId = m_nClientID;
    nSetId = m_nSetId;
}

void CGroupFileChecker::HealingError(const CApiError& error)
{
    if (m_pHost != nullptr)
        m_pHost->CheckerAddError(error);
}

FileStoreCache* CGroupFileChecker::HealingStores()
{
    return m_pHost != nullptr ? m_pHost->CheckerFileStores() : nullptr;
}

void CGroupFileChecker::HealingAsked(int64_t (&ids)[4])
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::memcpy(ids, m_Ids, sizeof ids);
}

std::vector<ValidatedDeltaInfo> CGroupFileChecker::HealingRecords()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<ValidatedDeltaInfo> records;
    for (const auto& pRecord : m_Records)
        if (pRecord)
            records.push_back(*pRecord);
    return records;
}

void CGroupFileChecker::HealingLinkWritten(int64_t nBase, int64_t nGeneration)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& pRecord : m_Records)
        if (pRecord && pRecord->nGeneration == nBase) {
            pRecord->nNextLink = nGeneration;
            pRecord->bLinkChanged = true;
            break;
        }
}

std::shared_ptr<CDeltaChainChangeLog> CGroupFileChecker::HealingChainLog()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pChainLog;
}

void CGroupFileChecker::HealingPartnerFault()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_nCurrent < m_Partners.size()) {
        Partner& partner = m_Partners[m_nCurrent];
        partner.state.nState = kFailed;
        partner.state.tFailure = Now();
        partner.pConnection.reset();
    }
    if (m_nLastGood == static_cast<int64_t>(m_nCurrent))
        m_nLastGood = -1;
}

void CGroupFileChecker::HealingEnded(bool bDelivered)
{
    if (bDelivered)
        m_bFound = true;
    m_bReceiving = false;
}
