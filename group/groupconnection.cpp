#include "group/groupconnection.h"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "api/managerhandler.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "group/grouplinkcalls.h"
#include "group/grouploginhandlers.h"
#include "group/groupmessages.h"
#include "group/groupservices.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grploginrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/groupmembers.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "util/configids.h"
#include "util/settings.h"
#include "util/versiontext.h"

namespace {

constexpr int32_t kLinkKeyType = 0x301;
constexpr unsigned kGroupCipherFlags = 7;
constexpr int kFileQueueId = 330;

// Guard the link key and the data receiver; leaves (the receiver is called
// after a copy is taken).
std::mutex g_KeyLock;
std::vector<unsigned char> g_KeyModulus;
std::vector<unsigned char> g_KeyExponent;

std::mutex g_ReceiverLock;
GroupDataReceiver g_DataReceiver;

std::atomic<int64_t> g_nHoldLimitMs{120000};
std::atomic<uint32_t> g_nLinkSource{0};
std::atomic<CGroupConnection::HoldClockFunction> g_pfnHoldClock{&std::chrono::steady_clock::now};

bool IsDataMessage(int nId) { return nId == 4428 || nId == 4432 || nId == 4434 || nId == 5246; }

// A refusal that came back in an answer: copied whole.
bool AnswerFailed(const CApiError& answer, CApiError& error)
{
    if (answer.m_nNumber == 0)
        return false;
    error = answer;
    return true;
}

bool ParseLinkProduct(int32_t nProduct, const char* pszName, QvVersionNumbers& numbers, CApiError& error)
{
    const std::string sText = GroupServices().VersionText(nProduct);
    if (ParseVersion(sText.c_str(), numbers, error))
        return true;
    error.AddErrorText(pszName);
    return false;
}

bool ExchangeGroupVersion(Api_Manager& link, GroupPeerVersion& partner, CApiError& error)
{
    QvVersionNumbers own{}, minimum{};
    if (!ParseLinkProduct(groupversion::kServer, "Qv-System", own, error) ||
        !ParseLinkProduct(groupversion::kMinGroupPeer, "Qv-System Group", minimum, error))
        return false;
    GrpVersion_Request_Msg request;
    request.m_Header.m_nVersionMajor = own[0];
    request.m_Header.m_nVersionMinor = own[1];
    request.m_Header.m_nVersionRelease = own[2];
    request.m_Header.m_nVersionBuild = own[3];
    request.m_Header.m_nGroupCode = Settings().GetLong(configid::kServerGroupCode);
    GrpVersion_Response_Msg response;
    CallGroupMember(link, &request, &response, 0);
    if (AnswerFailed(response.m_Error, error))
        return false;
    partner = {static_cast<int32_t>(response.m_Header.m_nVersionMajor),
               static_cast<int32_t>(response.m_Header.m_nVersionMinor),
               static_cast<int32_t>(response.m_Header.m_nVersionRelease),
               static_cast<int32_t>(response.m_Header.m_nVersionBuild)};
    if (QvVersionNumbers{partner[0], partner[1], partner[2], partner[3]} < minimum) {
        SetKeyError(error, kLinkKeyType, "QVERR_WRONG_GROUP_VERSION",
                    GroupServices().VersionText(groupversion::kMinGroupPeer));
        return false;
    }
    return true;
}

bool ExchangeGroupSequences(Api_Manager& link, CApiError& error)
{
    CQvDirector& director = GetQvDirector();
    GrpSequence_Request_Msg request;
    for (int32_t nKind : {CQvDirector::kAccountIds, CQvDirector::kBoxIds}) {
        GrpSequenceList item;
        item.m_nSysSeqID = nKind;
        item.m_nSysSeqValue = director.getSysID(nKind);
        request.m_Items.push_back(item);
    }
    GrpSequence_Response_Msg response;
    CallGroupMember(link, &request, &response, 0);
    if (AnswerFailed(response.m_Error, error))
        return false;
    for (const GrpSequenceList& item : response.m_Items) {
        const int32_t nKind = static_cast<int32_t>(item.m_nSysSeqID);
        if (nKind == CQvDirector::kAccountIds || nKind == CQvDirector::kBoxIds)
            director.RaiseSysID(nKind, item.m_nSysSeqValue);
    }
    return true;
}

CGenericSendReceiveBuffer* MakeChannel(SocketSender* pSender, CApiError& error)
{
    const bool bPlain = !Settings().GetBool(configid::kGroupRefusesPlain) &&
                        Settings().GetBool(configid::kAllowUnencrypted);
    if (bPlain)
        return new CSendReceiveBuffer(pSender, 1024, 1024);
    std::lock_guard<std::mutex> lock(g_KeyLock);
    if (g_KeyModulus.empty() || g_KeyExponent.empty()) {
        SetKeyError(error, kLinkKeyType, "QVERR_GROUP_NO_LINK_KEY");
        return nullptr;
    }
    return NewClientEncryptionBuffer(pSender, g_KeyModulus.data(), static_cast<unsigned>(g_KeyModulus.size()),
                                     g_KeyExponent.data(), static_cast<unsigned>(g_KeyExponent.size()),
                                     kGroupCipherFlags);
}

bool ConnectToGroupAddress(const std::string& sAddress, int nPort, std::shared_ptr<Api_Manager>& link,
                           std::shared_ptr<GroupConnectionApiServerManager>& serverManager,
                           GroupPeerVersion& partner, CApiError& error)
{
    auto* pSender = new SocketSender(static_cast<int>(Settings().GetLong(configid::kMaxSendBytes)));
    pSender->SetSourceAddress(g_nLinkSource.load());
    if (!pSender->Connect(sAddress.c_str(), nPort, &error)) {
        error.AddErrorText(sAddress.c_str());
        delete pSender;
        return false;
    }
    CGenericSendReceiveBuffer* pChannel = MakeChannel(pSender, error);
    if (pChannel == nullptr) {
        delete pSender;
        return false;
    }
    serverManager = std::make_shared<GroupConnectionApiServerManager>();
    serverManager->SetLoginEx("", "", "");
    CApiMessageTable& table = g_GroupCreator;
    link = Api_Manager::Create(&table, &table, serverManager, nullptr, false);
    TrackGroupLink(link);
    g_ManagerCleanup.Start();
    if (!GroupManagerHandler().AddConnection(link, pSender, pChannel, error)) {
        if (!link->GetArchive())
            delete pChannel;
        link->Close(true);
        g_ManagerCleanup.Add(link);
        link.reset();
        return false;
    }
    if (!ExchangeGroupVersion(*link, partner, error) || !ExchangeGroupSequences(*link, error)) {
        link->Close(false);
        link.reset();
        return false;
    }
    return true;
}

// The member's addresses in row order; false with the error.
bool MemberAddresses(int64_t nMemberId, std::vector<std::string>& addresses, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT ip_addr FROM qvsys_group WHERE grp_id = :GrpID";
    query.SetLong(":GrpID", nMemberId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    while (rows->Next() == 0)
        addresses.push_back(sysdb::ColumnText(*rows, 0));
    if (addresses.empty()) {
        SetKeyError(error, kLinkKeyType, "QVERR_GROUP_INVALID_GROUPID", nMemberId);
        return false;
    }
    return true;
}

std::vector<GrpRegisterList> ItemsOf(const GrpRegister_Response_Msg& message)
{
    return std::vector<GrpRegisterList>(message.m_Items.begin(), message.m_Items.end());
}

bool SendRegister(Api_Manager& link, int nOperation, int64_t nGrpId, int64_t nVersion,
                  std::vector<GrpRegisterList> items, GrpRegister_Response_Msg& response, CApiError& error)
{
    GrpRegister_Request_Msg request;
    request.m_Header.m_nGrpID = nGrpId;
    request.m_Header.m_nGrpListVersion = nVersion;
    for (const GrpRegisterList& item : items)
        request.m_Items.push_back(item);
    CallGroupMember(link, &request, &response, nOperation);
    return !AnswerFailed(response.m_Error, error);
}

// Brings the two member lists level (the partner's version P, ours L).
bool ExchangeMemberLists(Api_Manager& link, int64_t nMemberId, int64_t nPartnerVersion, CApiError& error)
{
    const int64_t nOwnVersion = Settings().GetLong(configid::kServerGroupLoginId);
    const std::string sPartner = link.GetPeerAddressText();
    const bool bPartnerNewer = nPartnerVersion > nOwnVersion;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(-5, -5, -5, bPartnerNewer ? 2 : 1, 20, sPartner, pLock, error, -1, false))
        return false;
    GrpRegister_Response_Msg locked;
    if (!SendRegister(link, 4, bPartnerNewer ? 1 : 2, 0, {}, locked, error))
        return false;
    std::vector<GrpRegisterList> items;
    if (!bPartnerNewer) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT grp_id, ip_addr FROM qvsys_group ORDER BY grp_id, ip_addr";
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        if (!rows)
            return false;
        while (rows->Next() == 0) {
            GrpRegisterList item;
            item.m_nGrpID = sysdb::ColumnLong(*rows, 0);
            item.m_sIPAddr = sysdb::ColumnText(*rows, 1);
            items.push_back(std::move(item));
        }
    }
    GrpRegister_Response_Msg exchanged;
    if (!SendRegister(link, 6, nMemberId, nOwnVersion, std::move(items), exchanged, error))
        return false;
    if (bPartnerNewer) {
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr)
            return false;
        {
            const std::unique_ptr<IGroupTransaction> pTransaction = GroupServices().OpenTransaction(*pDatabase);
            if (!pTransaction->Begin(error) || !GrpReplaceMemberTable(ItemsOf(exchanged), sPartner, error, pDatabase))
                return false;
            if (!GrpSetConfigValue(*pDatabase, configid::kServerGroupLoginId, exchanged.m_Header.m_nGrpListVersion,
                                   sPartner, error) ||
                !pTransaction->Commit(error))
                return false;
        }
        GroupConnectionPool().Clear();
        GetQvDirector().reloadQvConfig(sPartner, error);
        if (error.m_nNumber != 0)
            return false;
    }
    GrpRegister_Response_Msg released;
    return SendRegister(link, 5, 0, 0, {}, released, error);
}

}  // namespace

void SetGroupLinkKey(std::vector<unsigned char> modulus, std::vector<unsigned char> exponent)
{
    std::lock_guard<std::mutex> lock(g_KeyLock);
    g_KeyModulus = std::move(modulus);
    g_KeyExponent = std::move(exponent);
}

void SetGroupLinkSource(uint32_t nAddress)
{
    g_nLinkSource.store(nAddress);
}

GroupDataReceiver SetGroupDataReceiver(GroupDataReceiver receiver)
{
    std::lock_guard<std::mutex> lock(g_ReceiverLock);
    g_DataReceiver.swap(receiver);
    return receiver;
}

// ---- GroupConnectionApiServerManager ----

GroupConnectionApiServerManager::GroupConnectionApiServerManager() : Api_Server_Manager(nullptr) {}

GroupConnectionApiServerManager::~GroupConnectionApiServerManager()
{
    WaitForActiveCalls();
}

int GroupConnectionApiServerManager::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                              Abstract_Api_Structure* pResponse, int nOperation)
{
    const int nId = pRequest->m_nMessageId;
    if (IsDataMessage(nId)) {
        CGroupConnection* pConnection = ConnectionObject();
        const int64_t nActivity = pConnection != nullptr ? pConnection->ActivityId() : 0;
        if (nActivity == 0)
            return kResultNoSend;
        const Api_Manager* pLink = pConnection->Link().get();
        GroupDataReceiver receiver;
        {
            std::lock_guard<std::mutex> lock(g_ReceiverLock);
            receiver = g_DataReceiver;
        }
        const int nResult = receiver ? receiver(nActivity, pLink, pRequest, pResponse, nOperation) : -1;
        // -1: not taken, and no answer, unless the handler failed with an
        // error the partner waits for (the transport answers it).
        if (nResult == -1 && pResponse->m_Error.m_nNumber == 0)
            return kResultNoSend;
        return nResult;
    }
    if (nId == kFileQueueId) {
        if (CGroupConnection* pConnection = ConnectionObject())
            pConnection->SetSendState(static_cast<FileQueue_Request_Msg*>(pRequest)->m_Header.m_nFileQueue != 0 ? 1 : 0);
        return kResultNoSend;
    }
    BeginCall();
    int nResult = 0;
    if (nId == kKeepAliveId && pRequest->m_nVersion == 1)
        nResult = OnKeepAlive(pListener, this, pRequest, pResponse, nOperation);
    else if (nId == kMessageStatusId && pRequest->m_nVersion == 1)
        nResult = OnMessageStatus(pListener, this, pRequest, pResponse, nOperation);
    if (nResult == -1) {
        SetKeyError(pResponse->m_Error, kLinkKeyType, "QVERR_INVALID_CALLBACK_RETURN");
        nResult = 0;
    }
    EndCall();
    return nResult;
}

// ---- CGroupConnection ----

CGroupConnection::CGroupConnection(std::shared_ptr<Api_Manager> link) : m_pLink(std::move(link)) {}

CGroupConnection::~CGroupConnection()
{
    if (m_pLink) {
        if (auto pServer = std::dynamic_pointer_cast<GroupConnectionApiServerManager>(m_pLink->GetServerManager()))
            pServer->SetConnectionObject(nullptr);
        m_pLink->RemoveConnectionResource(this);
        m_pLink->Close(false);
    }
}

void CGroupConnection::OnConnectionClosed(const std::shared_ptr<Api_Manager>&)
{
    SetSendState(1);
}

void CGroupConnection::SetSendState(int nValue)
{
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_nSendState = nValue;
    }
    m_SendCondition.notify_all();
}

int CGroupConnection::SendState()
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    return m_nSendState;
}

bool CGroupConnection::IsConnected()
{
    return m_pLink && m_pLink->IsConnected();
}

void CGroupConnection::PostWhenReady(Abstract_Api_Structure* pMessage, int nOperation)
{
    {
        std::unique_lock<std::mutex> lock(m_StateLock);
        if (m_nSendState == 0 && IsConnected()) {
            // The hold is measured on the hold clock; the wait wakes at least
            // every slice to read it, and at once when the partner goes on
            // or the link closes.
            constexpr std::chrono::milliseconds kSlice(100);
            const auto tEnd = HoldClock()() + HoldLimit();
            while (m_nSendState == 0) {
                const auto tNow = HoldClock()();
                if (tNow >= tEnd)
                    break;
                const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow);
                m_SendCondition.wait_for(lock, std::min(remaining + std::chrono::milliseconds(1), kSlice));
            }
        }
    }
    if (IsConnected())
        m_pLink->PostRequest(pMessage, nOperation, 0);
    else
        delete pMessage;
}

void CGroupConnection::SetHoldLimit(std::chrono::milliseconds limit)
{
    g_nHoldLimitMs.store(limit.count());
}

std::chrono::milliseconds CGroupConnection::HoldLimit()
{
    return std::chrono::milliseconds(g_nHoldLimitMs.load());
}

void CGroupConnection::SetHoldClock(HoldClockFunction pfnClock)
{
    g_pfnHoldClock.store(pfnClock != nullptr ? pfnClock : &std::chrono::steady_clock::now);
}

CGroupConnection::HoldClockFunction CGroupConnection::HoldClock()
{
    return g_pfnHoldClock.load();
}

// ---- connecting ----

bool ConnectToGroupMember(const std::vector<std::string>& addresses, std::shared_ptr<Api_Manager>& link,
                          std::shared_ptr<GroupConnectionApiServerManager>& serverManager,
                          GroupPeerVersion& partnerVersion, CApiError& error)
{
    if (addresses.empty()) {
        SetKeyError(error, kLinkKeyType, "QVERR_GROUP_NO_IPADDRESS");
        return false;
    }
    const int nPort = static_cast<int>(Settings().GetLong(configid::kGroupPort));
    std::vector<std::string> order = addresses;
    static std::mutex s_RandomLock;  // the generator; a leaf
    static std::mt19937_64 s_Random{std::random_device{}()};
    {
        std::lock_guard<std::mutex> lock(s_RandomLock);
        std::shuffle(order.begin(), order.end(), s_Random);
    }
    for (const std::string& sAddress : order) {
        CApiError attempt;
        if (ConnectToGroupAddress(sAddress, nPort, link, serverManager, partnerVersion, attempt)) {
            error.Clear();
            return true;
        }
        error = attempt;
    }
    return false;
}

// ---- the pool ----

bool CGroupConnectionPool::GetConnection(int64_t nMemberId, std::shared_ptr<CGroupConnection>& handle,
                                         CApiError& error, bool bPooled)
{
    if (bPooled) {
        handle = Acquire(nMemberId);
        if (handle)
            return true;
    }
    std::vector<std::string> addresses;
    if (!MemberAddresses(nMemberId, addresses, error))
        return false;
    std::shared_ptr<Api_Manager> link;
    std::shared_ptr<GroupConnectionApiServerManager> serverManager;
    GroupPeerVersion partner{};
    if (!ConnectToGroupMember(addresses, link, serverManager, partner, error))
        return false;

    GrpLogin_Request_Msg login;
    login.m_Header.m_nTargetGrpID = nMemberId;
    login.m_Header.m_nSenderGrpID = Settings().GetLong(configid::kReplicationServerId);
    login.m_Header.m_nGroupCode = Settings().GetLong(configid::kServerGroupCode);
    GrpLogin_Response_Msg answer;
    CallGroupMember(*link, &login, &answer, 0);
    if (AnswerFailed(answer.m_Error, error)) {
        link->Close(false);
        return false;
    }
    if (answer.m_Header.m_nGrpListVersion != Settings().GetLong(configid::kServerGroupLoginId) &&
        !ExchangeMemberLists(*link, nMemberId, answer.m_Header.m_nGrpListVersion, error)) {
        link->Close(false);
        return false;
    }
    auto pConnection = std::make_shared<CGroupConnection>(link);
    serverManager->SetConnectionObject(pConnection.get());
    pConnection->SetPartnerVersion(partner);
    link->AddConnectionResource(pConnection.get());
    handle = bPooled ? Add(nMemberId, std::move(pConnection)) : std::move(pConnection);
    return true;
}

bool CGroupConnectionPool::LoadGroups(std::vector<int64_t>& ids, CApiError& error)
{
    return LoadGroupMemberIds(ids, error);
}

std::shared_ptr<CGroupConnection> CGroupConnectionPool::MakeHandle(const std::shared_ptr<CGroupConnection>& pOwner)
{
    // The handle keeps the connection alive until its release, which gives
    // it back to the pool.
    return std::shared_ptr<CGroupConnection>(pOwner.get(), [this, pOwner](CGroupConnection* pConnection) {
        Release(pConnection);
    });
}

std::shared_ptr<CGroupConnection> CGroupConnectionPool::Acquire(int64_t nMemberId)
{
    std::vector<std::shared_ptr<CGroupConnection>> dropped;  // freed after the lock
    std::lock_guard<std::mutex> lock(m_Lock);
    auto found = m_Links.find(nMemberId);
    if (found == m_Links.end())
        return nullptr;
    std::list<Entry>& entries = found->second;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->nUsers >= kUsersPerLink) {
            ++it;
            continue;
        }
        if (!it->pConnection->IsConnected()) {
            dropped.push_back(std::move(it->pConnection));
            it = entries.erase(it);
            continue;
        }
        ++it->nUsers;
        return MakeHandle(it->pConnection);
    }
    return nullptr;
}

std::shared_ptr<CGroupConnection> CGroupConnectionPool::Add(int64_t nMemberId,
                                                            std::shared_ptr<CGroupConnection> pConnection)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Links[nMemberId].push_back(Entry{pConnection, 1});
    return MakeHandle(pConnection);
}

void CGroupConnectionPool::Release(CGroupConnection* pConnection)
{
    std::shared_ptr<CGroupConnection> dropped;
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto& [nMemberId, entries] : m_Links)
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->pConnection.get() == pConnection) {
                --it->nUsers;
                if (!pConnection->IsConnected()) {
                    dropped = std::move(it->pConnection);
                    entries.erase(it);
                }
                return;
            }
}

void CGroupConnectionPool::Clear()
{
    std::map<int64_t, std::list<Entry>> dropped;
    std::lock_guard<std::mutex> lock(m_Lock);
    dropped.swap(m_Links);
}

std::vector<int> CGroupConnectionPool::UserCounts(int64_t nMemberId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<int> counts;
    auto found = m_Links.find(nMemberId);
    if (found != m_Links.end())
        for (const Entry& entry : found->second)
            counts.push_back(entry.nUsers);
    return counts;
}

CGroupConnectionPool& GroupConnectionPool()
{
    static CGroupConnectionPool s_Pool;
    return s_Pool;
}

CManagerHandler& GroupManagerHandler()
{
    static CManagerHandler s_Handler;
    return s_Handler;
}
