// A scripted archiving server for the tests of the archiving link: a
// listener on a port of its own (the system picks it) that speaks the
// archiving message set (ombrixapi/zek/) over the encrypted channel keyed
// with the shared test key (common/testrsakey.h), or a plain channel when
// asked, and records every request it gets.
//
//   CTestZekArchiver archiver;
//   ASSERT_TRUE(archiver.Start());
//   archiver.AddSystem(7, "node", Cookie);         // what ZekLogin accepts
//   archiver.SetVersion({14, 1, 0, 0});            // what ZekCheckVer answers
//   CTestZekArchiver::InstallTestKey();            // the link's key setting
//   ... the code under test connects to 127.0.0.1:archiver.Port() ...
//   EXPECT_EQ(archiver.RequestCount(4150), 1u);
//
// Answers (each message's default handler; SetHandler replaces one or adds
// a message): KeepAlive; MessageStatus (known: the messages with a
// handler); ZekLogin (no error for a scripted system id with its cookie,
// else error kLoginRefused); ZekCheckVer (the scripted version, or
// "QVERR_UNKNOWN_OPERATION" like an archiving server that predates it);
// ZekListUnregSystems (the scripted systems with their cookies);
// ZekCertificate (the scripted certificates); ZekSize (the scripted sizes
// of the operation); ZekUpdateClientStatus and _v2 (accepted); the job
// messages (accepted with zero answers; ZekJobInitialise answers job ids
// 1, 2, 3... in turn, as an archiving server never gives one twice;
// ZekJobScanFile gives its items back).  Any request can instead be refused
// with an error (Refuse) or make the archiving server drop the connection
// (DropOn).  Stop makes it absent: its port is then closed.
//
// Threads: the handlers run on the listener's processing threads; the
// scripts and the records are guarded by one mutex (a leaf, not held while
// a handler runs), so a test may change them while links are open.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/encryptionbuffer.h"
#include "common/bytes.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/zeksizerecords.h"
#include "ombrixapi/zek/zeklinkmessages.h"
#include "common/loopbackapiserver.h"

class Abstract_Api_Structure;
class Api_Manager;

class CTestZekArchiver : public CLoopbackApiServer {
public:
    // The error number of a refused login.
    static constexpr int32_t kLoginRefused = 4711;

    // One request as it arrived.
    struct Request {
        int32_t nId = 0;
        int32_t nVersion = 0;
        int32_t nOperation = 0;
        int64_t nSystemId = 0;  // ZekLogin
        Bytes cookie;           // ZekLogin; ZekListUnregSystems: the first item's
        size_t nItems = 0;      // the request's items (the client lists, ZekJobScanFile)
        std::string sFirstSerial;  // the client lists: the first item's serial number
        // A copy of the whole request, every value as it arrived.
        std::shared_ptr<Abstract_Api_Structure> pMessage;
    };
    // One registered system.
    struct System {
        int64_t nSystemId = 0;
        std::string sName;
        Bytes cookie;
    };
    // A handler: fills the response (or its error) and returns the dispatch
    // result (0: send the response).
    using Handler = std::function<int(CTestZekArchiver& archiver, Abstract_Api_Structure* pRequest,
                                      Abstract_Api_Structure* pResponse, int nOperation)>;

    CTestZekArchiver();
    // Stops the listener and waits for it.
    ~CTestZekArchiver() override;

    // Listens on 127.0.0.1 (a port the system picks) and waits until it
    // does; false when it could not.
    bool Start();

    // ---- scripts ----
    void AddSystem(int64_t nSystemId, const std::string& sName, const Bytes& cookie);
    void ClearSystems();
    void SetVersion(const std::array<int32_t, 4>& version);
    // true: ZekCheckVer is answered "QVERR_UNKNOWN_OPERATION".
    void SetOldArchiver(bool bOld);
    void SetCertificates(const std::vector<ZekCertificateList>& certificates);
    // What ZekSize answers: per backup set (operation 1) and per client
    // (operation 0).
    void SetSizes(const std::vector<ZekSizeList>& perSet, const std::vector<ZekSizeList>& perClient);
    // Every later request of the message is answered with this error.
    void Refuse(int32_t nId, int32_t nNumber, const std::string& sText);
    // Later requests of the message are answered by its handler again.
    void StopRefusing(int32_t nId);
    // Every later request of the message closes the connection unanswered.
    void DropOn(int32_t nId);
    // Replaces (or adds) the handler of a message.
    void SetHandler(int32_t nId, Handler handler);
    // Whether plain channels are accepted (false: only encrypted ones).
    void AllowPlain(bool bAllow);
    // The ciphers the encrypted handshake chooses from (CHANNEL_ALLOW_*;
    // from construction MARC4 and Salsa20, with the plain channel while
    // AllowPlain): the best one the link offers.
    void SetCipherFlags(unsigned nFlags) { m_nCipherFlags = nFlags; }

    // ---- what it got ----
    std::vector<Request> Requests();
    size_t RequestCount(int32_t nId);
    // The requests of one message id, in order of arrival.
    std::vector<Request> RequestsOf(int32_t nId);
    void ClearRequests();
    // Connections that are up now.
    size_t LiveConnections();
    // Connections accepted so far (counted before their handshake).
    size_t AcceptedConnections() const { return m_nAccepted.load(); }

    // ---- unasked notices, to every live connection ----
    void SendDataQueue(int64_t nValue);
    void SendJobTerminated(int64_t nJobId);
    // Closes every connection from this side.
    void DropAll();

    // ---- a sink for benchmarks ----
    // From now on nothing is kept: no request is recorded (RequestCount and
    // the like stay as they were), ZekJobScanFile wants every file,
    // ZekJobGeneration holds no generation and registers each one
    // announced, and ZekJobFileData blocks are counted and dropped (a last
    // block gets an archive reference).
    void Discard();
    struct Discarded {
        uint64_t nBytes = 0;   // file data bytes of every block
        uint64_t nFiles = 0;   // streams ended with their last block
        uint64_t nCancels = 0;
    };
    Discarded DiscardedCounts() const;

    // ---- the link's key setting ----
    // The test key's public half as the link's setting (DER INTEGERs).
    static void InstallTestKey();
    // A key the archiving server does not hold (the modulus changed).
    static void InstallWrongKey();
    // The number as one DER INTEGER.
    static Bytes DerInteger(const Bytes& bigEndian);
    // The test key's public half (bWrong: the other key) as a DER
    // SubjectPublicKeyInfo, the form of a "Zek Public Key File".
    static Bytes PublicKeyInfoDer(bool bWrong = false);
    // The lines of a server's configuration file that give it the test key
    // (or, bWrong, the other key) as the archiving server's public key.
    static std::string ConfigFileLines(bool bWrong = false);

    // CQvSApiServer
    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override;
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;
    bool AllowUnencrypted() override;
    unsigned ChannelCipherFlags() override
    {
        return m_nCipherFlags.load() | (AllowUnencrypted() ? unsigned{CHANNEL_ALLOW_NONE} : 0u);
    }

    // The dispatch of one request (the connection's dispatcher calls it).
    int Handle(Api_Server_Manager& dispatcher, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
               int nOperation);

private:
    struct Refusal {
        int32_t nNumber;
        std::string sText;
    };
    void Post(Abstract_Api_Structure* (*pfnMake)(int64_t), int64_t nValue);
    void InstallDefaultHandlers();

    std::atomic<size_t> m_nAccepted{0};
    std::atomic<bool> m_bDiscard{false};
    std::atomic<uint64_t> m_nDiscardedBytes{0};
    std::atomic<uint64_t> m_nDiscardedFiles{0};
    std::atomic<uint64_t> m_nDiscardedCancels{0};
    std::atomic<int64_t> m_nDiscardRef{1000};
    std::atomic<int64_t> m_nNextJobId{1};
    std::atomic<unsigned> m_nCipherFlags{CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20};
    std::mutex m_Lock;
    std::vector<Request> m_Requests;
    std::vector<System> m_Systems;
    std::array<int32_t, 4> m_Version{14, 1, 0, 0};
    bool m_bOld = false;
    std::vector<ZekCertificateList> m_Certificates;
    std::vector<ZekSizeList> m_SetSizes;
    std::vector<ZekSizeList> m_ClientSizes;
    std::map<int32_t, Refusal> m_Refusals;
    std::set<int32_t> m_Drops;
    std::map<int32_t, Handler> m_Handlers;
    bool m_bAllowPlain = false;

};

// ---- reading what it got, scripting answers ----

// The header of the last request of a message the archiving server got
// (with its operation value); a failure of the case when there is none.
template <class H>
H ZekLastHeader(CTestZekArchiver& archiver, int32_t nId, int32_t* pOperation = nullptr)
{
    const std::vector<CTestZekArchiver::Request> requests = archiver.RequestsOf(nId);
    EXPECT_FALSE(requests.empty()) << "no request " << nId;
    if (requests.empty())
        return H{};
    if (pOperation != nullptr)
        *pOperation = requests.back().nOperation;
    const H* pHeader = MessageHeader<H>(requests.back().pMessage.get());
    EXPECT_NE(pHeader, nullptr);
    return pHeader != nullptr ? *pHeader : H{};
}

// A handler that fills the answer's header.
template <class R>
CTestZekArchiver::Handler ZekAnswer(std::function<void(R&)> fill)
{
    return [fill](CTestZekArchiver&, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse, int) {
        if (R* pAnswer = MessageHeader<R>(pResponse))
            fill(*pAnswer);
        return 0;
    };
}

// The ids of the requests the archiving server got, in order.
std::vector<int32_t> ZekRequestIds(CTestZekArchiver& archiver);
