// A stand-in for the command service in tests: a listener on the loopback
// (port 0: one the system picks) that speaks the command link's messages
// with the shared test key, records every MorvaCommand request it gets and
// answers with the arguments as lines (or with an error when told to).
//
//   CCommandServicePeer peer;
//   ASSERT_TRUE(peer.Start());
//   MorvaConnection link(CCommandServicePeer::Key(), peer.Port());
//   ...
//   EXPECT_EQ(peer.Requests().size(), 1u);
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/qvsapiserver.h"
#include "system/links/commandlink.h"

class CCommandServicePeer : public CQvSApiServer {
public:
    struct Request {
        int32_t nCommand;
        std::string sInput;
        std::vector<std::string> words;
    };

    // Starts the process's clean-up pool and makes the server's command
    // link handler (g_morvaManagerHandler) take links again when a server
    // run of an earlier case has stopped it.
    CCommandServicePeer();
    // Ends the accept loop and joins its thread.
    ~CCommandServicePeer() override;

    // The public half of the shared test key, as the server holds it.
    static SCommandServiceKey Key();

    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override;
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;

    // Listens on a port the system picks; false when it does not.
    bool Start();
    int Port();
    // Answers the next requests with this embedded error number (0: none).
    void FailWith(int32_t nNumber) { m_nFailWith = nNumber; }
    // While held, a MorvaCommand is recorded (Requests) and its answer kept
    // back until HoldAnswers(false) or the peer's end.
    void HoldAnswers(bool bHold);
    std::vector<Request> Requests();

    // The peer's handler of MorvaCommand.
    static int OnCommand(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);

private:
    std::thread m_Loop;
    std::atomic<bool> m_bLoopEnded{false};
    std::atomic<int32_t> m_nFailWith{0};
    // Guards m_Requests and m_bHold; a leaf.
    std::mutex m_Mutex;
    std::condition_variable m_HoldChanged;
    std::vector<Request> m_Requests;
    bool m_bHold = false;
};
