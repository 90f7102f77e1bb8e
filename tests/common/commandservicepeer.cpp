/*
 * Plays the command service inside the test process, listening on a port of its own and answering
 * MorvaCommand requests. Start runs the accept loop on a thread; a dispatcher made per manager
 * looks requests up in the message table, which leads to OnCommand. That handler records the
 * request, waits while answers are held, then echoes the words. The test's calls and the handlers
 * share the request list and the hold flag under one mutex.
 */
#include "commandservicepeer.h"

#include "api/apimanager.h"
#include "api/managercleanup.h"
#include "listenertest.h"
#include "ombrixapi/records/commandlinkrecords.h"
#include "process/apimessagetable.h"
#include "process/transportmessages.h"
#include "system/links/commandlink.h"
#include "testrsakey.h"

namespace {

constexpr int kAllParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;

const ApiMessageEntry kPeerRows[] = {
    QV_MESSAGE_ROW(MorvaCommand, {{0, kAllParts}}, ApiAccess::kAny, &CCommandServicePeer::OnCommand),
};

CApiMessageTable& PeerMessages()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kPeerRows});
    return s_Table;
}

class CPeerDispatcher : public Api_Server_Manager {
public:
    explicit CPeerDispatcher(std::shared_ptr<Api_Manager> connection) : Api_Server_Manager(std::move(connection)) {}
    // Waits here rather than leaving it to the base class, because once this destructor has
    // finished, virtual calls no longer reach this Dispatch.
    ~CPeerDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        return DispatchByTable(PeerMessages(), pListener, pRequest, pResponse, nOperation);
    }
};

} // namespace

CCommandServicePeer::CCommandServicePeer() : CQvSApiServer(&PeerMessages(), &PeerMessages())
{
    g_ManagerCleanup.Start();
    // A server run of an earlier case stops the server's handler of the
    // command link at its end; the links to this peer need it again.
    if (g_morvaManagerHandler.IsStopping())
        g_morvaManagerHandler.Reset();
}

// Held answers are released first, so that no handler stays blocked in OnCommand while the loop
// ends. The join must come before m_Loop is destroyed, since destroying a joinable std::thread
// terminates the process.
CCommandServicePeer::~CCommandServicePeer()
{
    HoldAnswers(false);
    EndAcceptLoop();
    if (m_Loop.joinable())
        m_Loop.join();
}

// The public half of the same test key whose private half GetPrivateKey gives the listener; the
// two must stay a pair.
SCommandServiceKey CCommandServicePeer::Key()
{
    SCommandServiceKey key;
    key.m_Modulus = TestRsaKey().m_Modulus;
    key.m_Exponent = TestRsaKey().m_Exponent;
    return key;
}

std::shared_ptr<Api_Server_Manager> CCommandServicePeer::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    return std::make_shared<CPeerDispatcher>(pManager);
}

const unsigned char* CCommandServicePeer::GetPrivateKey()
{
    return TestRsaKey().m_PrivateKeyDer.data();
}

int CCommandServicePeer::GetPrivateKeyLength()
{
    return static_cast<int>(TestRsaKey().m_PrivateKeyDer.size());
}

bool CCommandServicePeer::Start()
{
    TestRsaKey();
    m_Loop = std::thread([this] {
        // Port 0 lets the system choose a free port, which Port() reads back once the loop
        // listens.
        AcceptLoop({0}, "TestCommandService", "TCS", 0, false);
        m_bLoopEnded = true;
    });
    // The loop's end also stops the wait, so a failed listen returns false without using up the
    // timeout.
    const bool bListening = ListenerWaitUntil([this] { return IsListening() || m_bLoopEnded.load(); });
    return bListening && IsListening();
}

int CCommandServicePeer::Port()
{
    const std::vector<int> ports = GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

void CCommandServicePeer::HoldAnswers(bool bHold)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bHold = bHold;
    }
    // Wakes all waiting handlers, as several connections may be held at once.
    m_HoldChanged.notify_all();
}

std::vector<CCommandServicePeer::Request> CCommandServicePeer::Requests()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

int CCommandServicePeer::OnCommand(CApiServer* pListener, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                                   Abstract_Api_Structure* pResponse, int)
{
    auto* pPeer = static_cast<CCommandServicePeer*>(pListener);
    auto& request = static_cast<MorvaCommand_Request_Msg&>(*pRequest);
    auto& reply = static_cast<MorvaCommand_Response_Msg&>(*pResponse);
    Request seen{request.m_Header.m_nCommand, request.m_Header.m_sInput, {}};
    for (const MorvaCommandList& item : request.m_Items) {
        seen.words.push_back(item.m_sValue);
        reply.m_Items.push_back({item.m_sValue});
    }
    {
        std::unique_lock<std::mutex> lock(pPeer->m_Mutex);
        // Recorded before the wait, so a test can see a held command through Requests(); the wait
        // gives up the mutex meanwhile.
        pPeer->m_Requests.push_back(seen);
        pPeer->m_HoldChanged.wait(lock, [pPeer] { return !pPeer->m_bHold; });
    }
    // Read after the hold, so a value set while the answer was held still counts. Zero means
    // success; otherwise the error travels with the echoed words.
    if (const int32_t nFail = pPeer->m_nFailWith.load())
        reply.m_Error.SetError(nFail, "the program failed", 0x301);
    return 0;
}
