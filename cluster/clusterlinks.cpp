#include "cluster/clusterlinks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/asyncrequest.h"
#include "api/encryptionbuffer.h"
#include "api/managerhandler.h"
#include "api/secretproof.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "cluster/clustereventlog.h"
#include "cluster/joinnegotiator.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "ombrixapi/records/clusterrecords.h"
#include "platform/logger.h"
#include "platform/threadstart.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kTransportErrorType = 0x301;
constexpr int kLinkAcceptPollMs = 500;
constexpr unsigned kLinkCiphers = CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20;
constexpr int kLinkIdentifyId = 602;
constexpr int kLinkVoteId = 604;
constexpr int kLinkProbeId = 4236;
constexpr int kLinkNodeStatusId = 4464;

std::string LinkAddressText(uint32_t nAddress)
{
    in_addr address{};
    address.s_addr = htonl(nAddress);
    char szText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, szText, sizeof(szText));
    return szText;
}

// A connection that could not be made or attached: its error to the
// system log, a warning as a warning, information as information.
void LogLinkFailure(const CApiError& error)
{
    const int nSeverity = error.Severity();
    const int nLevel = nSeverity == 2 ? 1 : (nSeverity == 1 ? 0 : 2);
    g_PlatformLogger.LogMessage(error.m_sText.c_str(), static_cast<long>(error.m_nNumber), nLevel);
}

class CClusterLinkDispatcher;

// One connection as the negotiator sees it.
class LinkHandle : public INegotiatorLink {
public:
    // pClosedHere is set when this node closes the connection through the
    // handle while it is up (the join gave it up), before the close.
    LinkHandle(std::shared_ptr<Api_Manager> pManager, std::shared_ptr<std::atomic<bool>> pClosedHere)
        : m_pManager(std::move(pManager)), m_nSerial(static_cast<uint64_t>(m_pManager->GetUniqueID())),
          m_pClosedHere(std::move(pClosedHere))
    {
    }
    ~LinkHandle() override { Close(); }

    uint64_t Serial() const override { return m_nSerial; }
    bool IsUp() const override { return m_pManager->IsConnected(); }
    void Close() override
    {
        if (m_pManager->IsConnected())
            *m_pClosedHere = true;
        m_pManager->Close(false);
    }
    void CallIdentify(const ClusterIdentifyReq& request, ClusterIdentifyResp& response, CApiError& error) override
    {
        ClusterIdentify_Request_Msg message;
        message.m_Header = request;
        ClusterIdentify_Response_Msg reply;
        m_pManager->CallOperation(&message, &reply, 0, 0);
        response = reply.m_Header;
        error = reply.m_Error;
    }
    void CallVote(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                  CApiError& error) override
    {
        ClusterVote_Request_Msg message;
        message.m_Header = request;
        ClusterVote_Response_Msg reply;
        m_pManager->CallOperation(&message, &reply, nOperation, 0);
        response = reply.m_Header;
        error = reply.m_Error;
    }
    bool CallIdentifyWithin(const ClusterIdentifyReq& request, ClusterIdentifyResp& response, CApiError& error,
                            std::chrono::milliseconds within) override
    {
        ClusterIdentify_Request_Msg message;
        message.m_Header = request;
        ClusterIdentify_Response_Msg reply;
        if (!m_pManager->CallOperationWithin(&message, &reply, 0, 0, std::max<int64_t>(within.count(), 0)))
            return false;
        response = reply.m_Header;
        error = reply.m_Error;
        return true;
    }
    bool CallVoteWithin(int32_t nOperation, const ClusterVoteReq& request, ClusterVoteResp& response,
                        CApiError& error, std::chrono::milliseconds within) override
    {
        ClusterVote_Request_Msg message;
        message.m_Header = request;
        ClusterVote_Response_Msg reply;
        if (!m_pManager->CallOperationWithin(&message, &reply, nOperation, 0, std::max<int64_t>(within.count(), 0)))
            return false;
        response = reply.m_Header;
        error = reply.m_Error;
        return true;
    }
    void PostVote(int32_t nOperation, const ClusterVoteReq& request) override
    {
        // Its answer is awaited by no one and dropped on arrival.
        auto* pMessage = new ClusterVote_Request_Msg();
        pMessage->m_Header = request;
        SendAsyncRequest(m_pManager, pMessage, [](Abstract_Api_Structure*) {}, nOperation, 0);
    }
    const std::shared_ptr<Api_Manager>& Manager() const { return m_pManager; }

private:
    const std::shared_ptr<Api_Manager> m_pManager;
    const uint64_t m_nSerial;
    const std::shared_ptr<std::atomic<bool>> m_pClosedHere;
};

}  // namespace

// What the connections share with the transport: the options, the public
// half of the key, the negotiator while one is attached, the handler.
struct CClusterLinkTransport::CCore : std::enable_shared_from_this<CCore> {
    SClusterLinkOptions options;
    std::vector<unsigned char> modulus;
    std::vector<unsigned char> exponent;

    // The negotiator while one is attached, and the calls into it under way.
    // Detach (the negotiator's end) clears it and waits until the calls of
    // other threads are over; a call of its own thread (a close hook that
    // let go of the negotiator's last owner) is not waited for, or the
    // thread would wait for itself.
    std::mutex negotiatorLock;
    std::condition_variable negotiatorCallsEnded;
    CClusterJoinNegotiator* pNegotiator = nullptr;  // negotiator lock
    int nNegotiatorCalls = 0;                       // negotiator lock

    // The listening socket.  StartListener holds it across the handler's
    // reset and the accept thread's start; StopListener joins the thread
    // before it takes it.
    std::mutex listenLock;
    int nListenSocket = -1;
    std::atomic<bool> bListening{false};
    CThreadGroup listenThread;

    CManagerHandler handler;

    // The owner's hooks are called while the transport lives: a connection
    // shut down after it (in the clean-up pool) reports to no one.  Log
    // holds the shared lock; the destructor ends the hooks with the whole.
    std::shared_mutex hooksLock;
    bool bHooks = true;  // hooks lock
    // The refusals told on the terminal: peer address and cause.
    static constexpr size_t kMaxToldRefusals = 64;
    std::mutex toldLock;  // a leaf
    std::set<std::string> told;

    void Log(int nType, const CTranslatedLocalizedString& message)
    {
        std::shared_lock<std::shared_mutex> lock(hooksLock);
        if (!bHooks)
            return;
        if (options.logEvent)
            options.logEvent(nType, message);
        else
            LogClusterEvent(nType, message);
    }
    // The refusal's line on the terminal, once per peer address and cause
    // (a bounded number of them: a peer that keeps trying is told once).
    void TellRefusal(const std::string& sPeer, const std::string& sCause, const CTranslatedLocalizedString& event)
    {
        {
            std::lock_guard<std::mutex> lock(toldLock);
            if (told.size() >= kMaxToldRefusals || !told.insert(sPeer + '\n' + sCause).second)
                return;
        }
        const CTranslatedLocalizedString note("QVERR_N1_LINK_REFUSED_NOTE", CFormattableData(event.m_sText));
        std::shared_lock<std::shared_mutex> lock(hooksLock);
        if (!bHooks)
            return;
        if (options.tellRefusal) {
            options.tellRefusal(note.m_sText);
        } else {
            std::fprintf(stderr, "%s\n", note.m_sText.c_str());
            std::fflush(stderr);
        }
    }
    void EndHooks()
    {
        std::unique_lock<std::shared_mutex> lock(hooksLock);
        bHooks = false;
    }

    template <typename F>
    void WithNegotiator(F&& call)
    {
        CClusterJoinNegotiator* pCalled = nullptr;
        {
            std::lock_guard<std::mutex> lock(negotiatorLock);
            if (pNegotiator == nullptr)
                return;
            pCalled = pNegotiator;
            ++nNegotiatorCalls;
        }
        CallsOfThisThread(+1);
        struct SCallEnd {
            CCore& core;
            ~SCallEnd()
            {
                core.CallsOfThisThread(-1);
                std::lock_guard<std::mutex> lock(core.negotiatorLock);
                --core.nNegotiatorCalls;
                core.negotiatorCallsEnded.notify_all();
            }
        } end{*this};
        call(*pCalled);
    }

    void Attach(CClusterJoinNegotiator& negotiator)
    {
        std::lock_guard<std::mutex> lock(negotiatorLock);
        pNegotiator = &negotiator;
    }

    // Clears the negotiator (all of them when pOnly is null, else that
    // one) and waits for the calls into it that other threads make.
    void DetachNegotiator(const CClusterJoinNegotiator* pOnly)
    {
        const int nMine = CallsOfThisThread(0);
        std::unique_lock<std::mutex> lock(negotiatorLock);
        if (pOnly == nullptr || pNegotiator == pOnly)
            pNegotiator = nullptr;
        negotiatorCallsEnded.wait(lock, [&] { return nNegotiatorCalls <= nMine; });
    }

    // The calls into this transport's negotiator that the calling thread
    // is inside of, after adding nChange.
    int CallsOfThisThread(int nChange)
    {
        thread_local std::vector<std::pair<const CCore*, int>> calls;
        for (auto it = calls.begin(); it != calls.end(); ++it) {
            if (it->first != this)
                continue;
            it->second += nChange;
            const int nNow = it->second;
            if (nNow == 0)
                calls.erase(it);
            return nNow;
        }
        if (nChange != 0)
            calls.emplace_back(this, nChange);
        return nChange;
    }

    std::vector<uint32_t> Resolve(const std::string& sHost) const
    {
        return options.resolveHost ? options.resolveHost(sHost) : CClusterLinkTransport::ResolveIPv4(sHost);
    }

    using ChannelMaker =
        std::function<CGenericSendReceiveBuffer*(ChannelRefusalHook, ChannelProvenHook, ChannelPeerProgressHook)>;
    std::shared_ptr<LinkHandle> Open(VirtualSender* pSender, bool bAccepted, uint32_t nPeer,
                                     const ChannelMaker& makeChannel, CApiError& error);
    void ListenThread();
    void AcceptOne(int nSocket, uint32_t nPeer);
};

namespace {

// The dispatcher of one link; also its close observer (the manager holds it
// for as long as it lives).
class CClusterLinkDispatcher : public Api_Server_Manager, public CApiManagerEventListener {
public:
    CClusterLinkDispatcher(std::shared_ptr<CClusterLinkTransport::CCore> pCore, bool bAccepted, uint32_t nPeer)
        : Api_Server_Manager(nullptr), m_pCore(std::move(pCore)), m_bAccepted(bAccepted), m_nPeer(nPeer),
          m_bIdentified(!bAccepted)
    {
    }

    void Bind(const std::shared_ptr<LinkHandle>& pLink)
    {
        m_pLink = pLink;
        std::shared_ptr<CNodeServiceHandle> pHandle;
        if (m_pCore->options.nodeService)
            pHandle = m_pCore->options.nodeService();
        if (!pHandle)
            return;
        // Held while the dispatcher is made: the service may be ending.
        CNodeServiceUse use(*pHandle);
        if (use.Service() == nullptr)
            return;
        m_pInner = use.Service()->MakeDispatcher(nullptr);
        m_pInner->BindConnection(pLink->Manager());
        m_pInner->SetSelf(m_pInner);
    }

    // The negotiator has the connection: identification may go on.
    void HandedOver()
    {
        std::lock_guard<std::mutex> lock(m_HandOverLock);
        m_bHandedOver = true;
        m_HandedOver.notify_all();
    }

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        std::shared_ptr<LinkHandle> pLink = m_pLink.lock();
        if (!pLink) {
            SetKeyError(pResponse->m_Error, kTransportErrorType, "QVERR_N1_CONNECTION_NOT_VALID");
            return 0;
        }
        const int nId = pRequest->m_nMessageId;
        if (nId == kLinkIdentifyId)
            return Identify(pLink, *pRequest, *pResponse);
        if (nId == kLinkVoteId) {
            auto* pVote = dynamic_cast<ClusterVote_Request_Msg*>(pRequest);
            auto* pReply = dynamic_cast<ClusterVote_Response_Msg*>(pResponse);
            if (pVote == nullptr || pReply == nullptr) {
                SetKeyError(pResponse->m_Error, kTransportErrorType, "QVERR_UNKNOWN_OPERATION", nId,
                            pRequest->m_nVersion);
                return 0;
            }
            bool bServed = false;
            m_pCore->WithNegotiator([&](CClusterJoinNegotiator& negotiator) {
                negotiator.DispatchVote(pLink, nOperation, pVote->m_Header, pReply->m_Header, pReply->m_Error);
                bServed = true;
            });
            if (!bServed)
                SetKeyError(pResponse->m_Error, kTransportErrorType, "QVERR_N1_CONNECTION_NOT_VALID");
            return 0;
        }
        if (!m_bIdentified) {
            SetKeyError(pResponse->m_Error, kTransportErrorType, "QVERR_N1_CONNECTION_NOT_IDENTIFIED");
            m_pCore->Log(clusterevent::kError, CTranslatedLocalizedString("QVERR_N1_CONNECTION_NOT_IDENTIFIED"));
            pLink->Close();
            return 0;
        }
        if (m_pInner)
            return m_pInner->Dispatch(pListener, pRequest, pResponse, nOperation);
        if (nId == kKeepAliveId || nId == kMessageStatusId || nId == kLinkProbeId ||
            nId == kLinkNodeStatusId)
            return DispatchByTable(NodeMessages(), pListener, pRequest, pResponse, nOperation);
        SetKeyError(pResponse->m_Error, kTransportErrorType, "QVERR_UNKNOWN_OPERATION", nId, pRequest->m_nVersion);
        return 0;
    }

    void DetachConnection() override
    {
        if (m_pInner)
            m_pInner->DetachConnection();
        Api_Server_Manager::DetachConnection();
    }

    // The channel's start: the peer proved the secret, or did not.
    ChannelProvenHook ProvenHook()
    {
        return [this] { m_nChannel = kChannelProven; };
    }
    ChannelRefusalHook RefusalHook()
    {
        return [this](const CApiError& cause) {
            m_nChannel = kChannelRefused;
            Refused(cause.m_sText);
        };
    }
    ChannelPeerProgressHook PeerProgressHook()
    {
        return [this](int nStage) { m_nPeerProgress = nStage; };
    }
    // Set when this node closes the link through its handle.
    const std::shared_ptr<std::atomic<bool>>& ClosedHere() const { return m_pClosedHere; }
    // Where the channel's start records a failure of its own.
    void WatchStart(std::shared_ptr<const CChannelStartOutcome> pOutcome) { m_pStartOutcome = std::move(pOutcome); }

    void OnConnected(const std::shared_ptr<Api_Manager>&) override {}
    void OnClosed(int64_t nManagerId, const std::shared_ptr<Api_Manager>& pManager) override
    {
        // An accepted connection that ended before its peer proved anything
        // is a refusal too (a peer that sent too little, stalled or sent what
        // the channel could not take), unless it ended before the peer had
        // sent anything of its proof because the peer left (a node that gave
        // up the link while joining) or this node's join closed it (a new
        // negotiation drops the connections still waiting).
        if (m_bAccepted && m_nChannel.exchange(kChannelRefused) == kChannelStarting && !PeerLeft(pManager))
            Refused(CTranslatedLocalizedString("QVERR_LINK_PROOF_FAILED").m_sText);
        m_pCore->WithNegotiator(
            [nManagerId](CClusterJoinNegotiator& negotiator) { negotiator.OnConnectionClosed(nManagerId); });
    }

private:
    enum : int { kChannelStarting = 0, kChannelProven = 1, kChannelRefused = 2 };

    // Whether the peer ended the connection (closed or reset its end), or
    // this node's join closed it, with nothing of the peer's proof sent and
    // nothing found wrong with what it sent.
    bool PeerLeft(const std::shared_ptr<Api_Manager>& pManager) const
    {
        const int nProgress = m_nPeerProgress;
        if (nProgress >= PEER_PROOF_BEGUN)
            return false;
        if (m_pStartOutcome) {
            CApiError failure;
            if (m_pStartOutcome->WaitFor(std::chrono::milliseconds(0), failure) == CChannelStartOutcome::kFailed &&
                failure.m_nNumber != 0)
                return false;
        }
        if (*m_pClosedHere)
            return true;
        // A peer that ends the connection as soon as the key exchange is
        // done, without a nonce, speaks no proof at all (a channel without
        // the cluster secret): that is a refusal.
        if (nProgress == PEER_EXCHANGED)
            return false;
        const std::shared_ptr<XDRArchive> pArchive = pManager ? pManager->GetArchive() : nullptr;
        CGenericSendReceiveBuffer* pChannel = pArchive ? pArchive->GetChannel() : nullptr;
        VirtualSender* pSender = pChannel != nullptr ? pChannel->GetSender() : nullptr;
        if (pSender == nullptr)
            return false;
        const int nErrno = pSender->GetLastErrno();
        return pSender->PeerEnded() || nErrno == ECONNRESET || nErrno == EPIPE;
    }

    void Refused(const std::string& sCause) const
    {
        const std::string sPeer = LinkAddressText(m_nPeer);
        const CTranslatedLocalizedString event("QVERR_N1_LINK_REFUSED", CFormattableData(sPeer),
                                               CFormattableData(sCause));
        m_pCore->Log(clusterevent::kError, event);
        m_pCore->TellRefusal(sPeer, sCause, event);
    }

    int Identify(const std::shared_ptr<LinkHandle>& pLink, Abstract_Api_Structure& request,
                 Abstract_Api_Structure& response)
    {
        auto* pIdentify = dynamic_cast<ClusterIdentify_Request_Msg*>(&request);
        auto* pReply = dynamic_cast<ClusterIdentify_Response_Msg*>(&response);
        if (pIdentify == nullptr || pReply == nullptr) {
            SetKeyError(response.m_Error, kTransportErrorType, "QVERR_UNKNOWN_OPERATION", request.m_nMessageId,
                        request.m_nVersion);
            return 0;
        }
        {
            std::unique_lock<std::mutex> lock(m_HandOverLock);
            m_HandedOver.wait_for(lock, std::chrono::seconds(5), [this] { return m_bHandedOver; });
        }
        const int64_t nNode = pIdentify->m_Header.m_nNodeId;
        bool bServed = false;
        m_pCore->WithNegotiator([&](CClusterJoinNegotiator& negotiator) {
            bServed = true;
            std::string sHost;
            const bool bKnown = m_bAccepted && nNode != negotiator.GetOwnId() &&
                                negotiator.GetNodeHost(nNode, sHost);
            std::vector<uint32_t> addresses;
            if (bKnown)
                addresses = m_pCore->Resolve(sHost);
            if (std::find(addresses.begin(), addresses.end(), m_nPeer) == addresses.end()) {
                SetKeyError(pReply->m_Error, kTransportErrorType, "QVERR_N1_PEER_ADDRESS_REFUSED", nNode,
                            LinkAddressText(m_nPeer));
                return;
            }
            negotiator.HandleIdentify(pLink, pIdentify->m_Header, pReply->m_Header, pReply->m_Error);
        });
        if (!bServed)
            SetKeyError(pReply->m_Error, kTransportErrorType, "QVERR_N1_CONNECTION_NOT_VALID");
        if (pReply->m_Error.m_nNumber == 0) {
            m_bIdentified = true;
            return 0;
        }
        // Refused: never a second try on the same connection.  The refusals
        // the negotiator logs itself have closed it already.
        if (pLink->IsUp()) {
            Refused(pReply->m_Error.m_sText);
            pLink->Close();
        }
        return 0;
    }

    const std::shared_ptr<CClusterLinkTransport::CCore> m_pCore;
    const bool m_bAccepted;
    const uint32_t m_nPeer;
    std::atomic<bool> m_bIdentified;
    std::atomic<int> m_nChannel{kChannelStarting};
    std::atomic<int> m_nPeerProgress{0};
    const std::shared_ptr<std::atomic<bool>> m_pClosedHere = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const CChannelStartOutcome> m_pStartOutcome;
    std::weak_ptr<LinkHandle> m_pLink;
    std::shared_ptr<CNodeDispatcher> m_pInner;
    // Guards m_bHandedOver; a leaf, released before the negotiator is
    // called.
    std::mutex m_HandOverLock;
    std::condition_variable m_HandedOver;
    bool m_bHandedOver = false;
};

}  // namespace

std::shared_ptr<LinkHandle> CClusterLinkTransport::CCore::Open(VirtualSender* pSender, bool bAccepted,
                                                               uint32_t nPeer, const ChannelMaker& makeChannel,
                                                               CApiError& error)
{
    auto pDispatcher = std::make_shared<CClusterLinkDispatcher>(shared_from_this(), bAccepted, nPeer);
    // The hooks run on the manager thread while the manager (and so the
    // dispatcher) lives.
    CGenericSendReceiveBuffer* pChannel =
        makeChannel(pDispatcher->RefusalHook(), pDispatcher->ProvenHook(), pDispatcher->PeerProgressHook());
    if (auto* pEncrypted = dynamic_cast<CEncryptionSendReceiveBuffer*>(pChannel))
        pDispatcher->WatchStart(pEncrypted->GetStartOutcome());
    CApiMessageTable& table = NodeMessages();
    std::shared_ptr<Api_Manager> pManager = Api_Manager::Create(&table, &table, pDispatcher, pDispatcher.get(), true);
    auto pLink = std::make_shared<LinkHandle>(pManager, pDispatcher->ClosedHere());
    pDispatcher->Bind(pLink);
    if (!handler.AddConnection(pManager, pSender, pChannel, error)) {
        LogLinkFailure(error);
        // Before the archive was built the channel (and its sender) is
        // still ours; afterwards the manager frees it.
        if (!pManager->GetArchive())
            delete pChannel;
        pManager->Close(true);
        pManager->Shutdown();
        return nullptr;
    }
    if (!bAccepted)
        pDispatcher->HandedOver();
    return pLink;
}

void CClusterLinkTransport::CCore::AcceptOne(int nSocket, uint32_t nPeer)
{
    auto* pSender = new SocketSender(static_cast<int>(Settings().GetLong(configid::kMaxSendBytes)));
    pSender->Attach(nSocket, nPeer);
    auto makeChannel = [this, pSender](ChannelRefusalHook onRefused, ChannelProvenHook onProven,
                                       ChannelPeerProgressHook onPeerProgress) {
        return NewServerProvenBuffer(pSender, options.handshakeKey.data(),
                                     static_cast<unsigned>(options.handshakeKey.size()), kLinkCiphers,
                                     options.secret.data(), options.secret.size(), std::move(onRefused),
                                     std::move(onProven), std::move(onPeerProgress));
    };
    CApiError error;
    std::shared_ptr<LinkHandle> pLink = Open(pSender, true, nPeer, makeChannel, error);
    if (!pLink)
        return;
    bool bHanded = false;
    WithNegotiator([&](CClusterJoinNegotiator& negotiator) {
        negotiator.OnAccepted(pLink);
        bHanded = true;
    });
    if (!bHanded)
        pLink->Close();
    if (auto* pDispatcher = dynamic_cast<CClusterLinkDispatcher*>(pLink->Manager()->GetServerManager().get()))
        pDispatcher->HandedOver();
}

void CClusterLinkTransport::CCore::ListenThread()
{
    while (bListening) {
        int nSocket = -1;
        {
            std::lock_guard<std::mutex> lock(listenLock);
            nSocket = nListenSocket;
        }
        if (nSocket < 0)
            break;
        pollfd fd{nSocket, POLLIN, 0};
        const int nReady = poll(&fd, 1, kLinkAcceptPollMs);
        if (!bListening)
            break;
        if (nReady < 0)
            std::perror("poll");
        if (nReady <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t nLength = sizeof(peer);
        const int nAccepted = accept4(nSocket, reinterpret_cast<sockaddr*>(&peer), &nLength, SOCK_CLOEXEC);
        if (nAccepted < 0)
            continue;
        try {
            AcceptOne(nAccepted, ntohl(peer.sin_addr.s_addr));
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
}

CClusterLinkTransport::CClusterLinkTransport(SClusterLinkOptions options) : m_pCore(std::make_shared<CCore>())
{
    m_pCore->options = std::move(options);
    RsaPublicHalfOfPrivateKey(m_pCore->options.handshakeKey.data(), m_pCore->options.handshakeKey.size(),
                              m_pCore->modulus, m_pCore->exponent);
}

CClusterLinkTransport::~CClusterLinkTransport()
{
    CClusterLinkTransport::Shutdown();
    m_pCore->EndHooks();
    m_pCore->DetachNegotiator(nullptr);
}

bool CClusterLinkTransport::StartListener(CClusterJoinNegotiator& negotiator, int32_t nPort, CApiError& error)
{
    m_pCore->Attach(negotiator);
    std::lock_guard<std::mutex> lock(m_pCore->listenLock);
    if (m_pCore->nListenSocket >= 0)
        return true;
    const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        error.SetSystemError();
        error.AddErrorText("socket");
        return false;
    }
    const int nOn = 1;
    setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    if (bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error.SetSystemError();
        error.AddErrorText("bind");
        close(nSocket);
        return false;
    }
    if (listen(nSocket, 128) != 0) {
        error.SetSystemError();
        error.AddErrorText("listen");
        close(nSocket);
        return false;
    }
    if (m_pCore->handler.IsStopping())
        m_pCore->handler.Reset();
    m_pCore->nListenSocket = nSocket;
    m_pCore->bListening = true;
    std::shared_ptr<CCore> pCore = m_pCore;
    StartGroupThread(m_pCore->listenThread, [pCore] { pCore->ListenThread(); }, __FILE__, __LINE__);
    return true;
}

void CClusterLinkTransport::StopListener()
{
    m_pCore->bListening = false;
    m_pCore->listenThread.JoinAll();
    std::lock_guard<std::mutex> lock(m_pCore->listenLock);
    if (m_pCore->nListenSocket >= 0) {
        shutdown(m_pCore->nListenSocket, SHUT_RDWR);
        close(m_pCore->nListenSocket);
        m_pCore->nListenSocket = -1;
    }
}

void CClusterLinkTransport::Shutdown()
{
    StopListener();
    // The threads end with the connections they still serve; the next
    // StartListener resets the handler.
    m_pCore->handler.Stop();
    m_pCore->handler.JoinThreads();
}

std::shared_ptr<INegotiatorLink> CClusterLinkTransport::Connect(CClusterJoinNegotiator& negotiator,
                                                                const PeerEntry& peer, CApiError& error)
{
    m_pCore->Attach(negotiator);
    auto* pSender = new SocketSender(static_cast<int>(Settings().GetLong(configid::kMaxSendBytes)));
    if (!pSender->Connect(peer.sHost.c_str(), peer.nPort, &error)) {
        LogLinkFailure(error);
        delete pSender;
        return nullptr;
    }
    const uint32_t nPeer = static_cast<uint32_t>(pSender->GetPeerAddress());
    const CCore& core = *m_pCore;
    auto makeChannel = [&core, pSender](ChannelRefusalHook onRefused, ChannelProvenHook onProven,
                                        ChannelPeerProgressHook onPeerProgress) {
        return NewClientProvenBuffer(pSender, core.modulus.data(), static_cast<unsigned>(core.modulus.size()),
                                     core.exponent.data(), static_cast<unsigned>(core.exponent.size()),
                                     kLinkCiphers, core.options.secret.data(), core.options.secret.size(),
                                     std::move(onRefused), std::move(onProven), std::move(onPeerProgress));
    };
    return m_pCore->Open(pSender, false, nPeer, makeChannel, error);
}

void CClusterLinkTransport::Detach(CClusterJoinNegotiator& negotiator)
{
    m_pCore->DetachNegotiator(&negotiator);
}

std::shared_ptr<Api_Manager> CClusterLinkTransport::ConnectionOf(const INegotiatorLink& link)
{
    const auto* pLink = dynamic_cast<const LinkHandle*>(&link);
    return pLink != nullptr ? pLink->Manager() : nullptr;
}

std::vector<uint32_t> CClusterLinkTransport::ResolveIPv4(const std::string& sHost)
{
    std::vector<uint32_t> addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(sHost.c_str(), nullptr, &hints, &pResult) != 0)
        return addresses;
    for (addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
        const auto* pAddress = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        addresses.push_back(ntohl(pAddress->sin_addr.s_addr));
    }
    freeaddrinfo(pResult);
    return addresses;
}
