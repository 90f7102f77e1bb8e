#include "testclient.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "api/encryptionbuffer.h"
#include "common/recordcheck.h"
#include "ombrixapi/api_message.h"
#include "process/apimessagetable.h"
#include "qvsystem/config/loginscramblersetting.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "testrsakey.h"
#include "util/config/configfile.h"

CApiMessageTable& TestClientMessages()
{
    static const std::vector<ApiMessageEntry> s_Rows = [] {
        std::vector<ApiMessageEntry> rows;
        for (const ApiMessageEntry* pRow : g_ClientCreator.Entries()) {
            ApiMessageEntry row = *pRow;
            row.eAccess = ApiAccess::kAny;
            row.pfnHandler = nullptr;
            rows.push_back(row);
        }
        return rows;
    }();
    static CApiMessageTable s_Table({std::span<const ApiMessageEntry>(s_Rows)});
    return s_Table;
}

CTestClientServer::CTestClientServer()
    : m_pListener(std::make_unique<CQvSysClntServer>(TestRsaKey().m_PrivateKeyDer,
                                                     [this] { return ++m_nNextNumber; }, g_ClientCreator))
{
}

CTestClientServer::~CTestClientServer()
{
    Finish();
}

bool CTestClientServer::Start()
{
    m_Loop = std::thread([this] { m_pListener->AcceptLoop({0}, "TestClientListener", "qvc", 0, false); });
    return ListenerWaitUntil([this] { return m_pListener->IsListening(); });
}

int CTestClientServer::Port()
{
    return m_pListener->GetListeningPorts().at(0);
}

std::shared_ptr<CClientServer> CTestClientServer::OnlySession()
{
    std::shared_ptr<CClientServer> pSession;
    ListenerWaitUntil([&] {
        const auto connections = m_pListener->GetConnections();
        if (connections.size() == 1)
            pSession = std::dynamic_pointer_cast<CClientServer>(connections.front()->GetServerManager());
        return pSession != nullptr;
    });
    return pSession;
}

bool CTestClientServer::LogIn(const ClientSessionIds& ids, const std::string& sClientNumber,
                              const std::string& sAccountNumber)
{
    const std::shared_ptr<CClientServer> pSession = OnlySession();
    if (!pSession)
        return false;
    pSession->SetSessionIds(ids);
    pSession->SetSession(nullptr, sClientNumber, sAccountNumber, "127.0.0.1");
    return true;
}

void CTestClientServer::Finish()
{
    if (!m_pListener)
        return;
    m_pListener->EndAcceptLoop();
    if (m_Loop.joinable())
        m_Loop.join();
    m_pListener.reset();
}

CTestClient::CTestClient() : m_Connection(TestClientMessages()) {}

CTestClient::CTestClient(std::shared_ptr<Api_Server_Manager> pDispatcher)
    : m_Connection(TestClientMessages(), std::move(pDispatcher))
{
}

bool CTestClient::Connect(int nPort, CApiError& error)
{
    return m_Connection.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error);
}

TestClientLoginAnswers CTestClient::LogIn(const LoginScramblerKey& key, const TestClientLogin& login)
{
    TestClientLoginAnswers answers;
    LoginBlock block;
    std::memcpy(block.aClientCookie, login.aPrivateCookie, sizeof block.aClientCookie);
    std::memcpy(block.aAccountCookie, login.aAccountCookie, sizeof block.aAccountCookie);
    std::memcpy(block.aHardwareCookie, login.aHardware, sizeof block.aHardwareCookie);
    block.nClusterId = login.nNode;
    block.nPlatform = login.nPlatform;
    LoginW_Request_Msg request;
    if (!PutLoginText(key, login.sClientNumber, request.m_Header))
        return answers;
    std::snprintf(request.m_Header.m_szAccountNum, sizeof request.m_Header.m_szAccountNum, "%s",
                  login.sAccountNumber.c_str());
    if (login.bHandshake) {
        const unsigned char aNonce[4] = {0x11, 0x22, 0x33, 0x44};
        SetFirstExchangeNonce(key, aNonce, block);
        PutLoginBlock(block, request.m_Header);
        SetLoginClientType(kFirstExchangeClientType, request.m_Header);
        answers.pHandshake = Call<LoginW_Response_Msg>(request, 0);
        if (answers.pHandshake->m_Error.m_nNumber != 0 ||
            !GetFirstExchangeBlock(key, answers.pHandshake->m_Header, answers.challenge))
            return answers;
    }
    SetSessionValue(answers.challenge.nSessionValue + login.nEchoOffset, block);
    PutLoginBlock(block, request.m_Header);
    SetLoginClientType(login.nKind, request.m_Header);
    answers.pAccept = Call<LoginW_Response_Msg>(request, 0);
    return answers;
}

bool ReadTestClientScramblerKey(const std::string& sConfigPath, LoginScramblerKey& key, CApiError& error)
{
    CConfigFile file;
    return file.LoadFile(sConfigPath.c_str(), error) && ReadLoginScramblerSetting(file, key, error);
}

TestClientFilledCall FilledTestClientCall(int32_t nId, int32_t nVersion, int nHeaderVariant,
                                          std::initializer_list<int> itemVariants)
{
    CApiMessageTable& table = TestClientMessages();
    TestClientFilledCall call{std::unique_ptr<Abstract_Api_Structure>(table.Create(nId, nVersion, Api_Creator::kRequest)),
                              std::unique_ptr<Abstract_Api_Structure>(table.Create(nId, nVersion, Api_Creator::kResponse))};
    auto* pMessage = dynamic_cast<Api_RecordMessage*>(call.pRequest.get());
    if (pMessage == nullptr || call.pResponse == nullptr)
        return {};
    recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), nHeaderVariant);
    for (int nVariant : itemVariants)
        recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), nVariant);
    return call;
}
