// A native-archive server for the tests of the native-archive link: a
// listener on 127.0.0.1 (a port the system picks) that speaks the link's
// message set (ombrixapi/records/nativearchivelink.h) over a plain channel
// or the encrypted one keyed with the shared test key (common/testrsakey.h),
// accepts one key at the login and records every login it gets.  The key
// arrives in its plain form (the server reads it from the stored form it
// keeps; common/storedsecret.h: UseInstallationSecretsKey for a real
// server's installation).
//
//   CTestNativeArchive archive;
//   ASSERT_TRUE(archive.Start());
//   UseInstallationSecretsKey();
//   archive.AcceptKey("plain key");      // the one key a login may bring
//   ... the code under test connects to 127.0.0.1:archive.Port() ...
//   EXPECT_EQ(archive.Logins().size(), 1u);
//
// A login whose key is not the accepted one (another key, none, or any
// before AcceptKey) is answered with error
// kKeyRefused; KeepAlive and MessageStatus are answered as on every link.
// File chunks are recorded as they arrive (the first chunk of a longer
// file is answered with a handle of its own; the others go one-way and get
// no answer) and Files() puts them
// together; sessions (NativeArchiveRequest, refused with RefuseSessions),
// directories (ids, held names, refusals) and completion flags are
// recorded too.  SendQueueState sends the flow-control request to every
// live connection.  LeaveUnanswered makes the server take a request of one
// message id and never answer it, as a server that hangs does.
// InstallTestKey gives the server's link setting the test key's public half.
//
// Threads: the dispatch runs on the listener's processing threads; the
// script and the records are guarded by one mutex (a leaf).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/loopbackapiserver.h"

class CTestNativeArchive : public CLoopbackApiServer {
public:
    // The error number of a refused login.
    static constexpr int32_t kKeyRefused = 4712;

    // One login as it arrived.
    struct Login {
        int64_t nOne = 0;
        std::string sVersion;
        std::string sMinVersion;
        std::string sHostName;
        std::string sKey;       // as it arrived
        bool bAccepted = false;  // it was the accepted key
    };

    // One file chunk as it arrived.
    struct Chunk {
        int nOperation = 0;
        int64_t nDirId = 0;
        int64_t nHandle = 0;
        std::string sName;
        int64_t nChunk = 0;
        std::string sMd5;   // the 32 bytes of the digest field
        double dLength = 0;
        std::string sData;
        int64_t nAnswerHandle = 0;   // the handle a first chunk was answered with
    };

    // A session as NativeArchiveRequest announced it.
    struct Session {
        std::string sAccountNumber;
        std::string sClientNumber;
        std::string sRequestText;
        int64_t nThreadSingle = 0;
        int64_t nThreadMulti = 0;
    };

    // A file as its chunks put it together (Files()).
    struct File {
        std::string sData;
        int64_t nChunks = 0;
        int nLastOperation = -1;   // 1 or 4: ended whole; 3: cut short
        std::string sLastMd5;      // the 16 digest bytes of the last chunk
        bool bInOrder = true;      // chunk numbers 0, 1, 2 ... and every handle known
    };

    CTestNativeArchive();
    ~CTestNativeArchive() override;

    // Listens and waits until it does; false when it could not.
    bool Start();

    // The accepted key in its plain form.
    void AcceptKey(const std::string& sPlainKey);
    std::vector<Login> Logins();
    // Connections that are up now.
    size_t LiveConnections();
    // Connections accepted so far (counted before any handshake).
    size_t AcceptedConnections() const { return m_nAccepted.load(); }
    // Whether chunks keep their data (default true); a benchmark that
    // sends much turns it off, and the chunks then carry empty data.
    void KeepChunkData(bool bKeep) { m_bKeepData = bKeep; }
    // The data bytes of every chunk so far, kept or not.
    uint64_t DataBytes()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nDataBytes;
    }

    std::vector<Chunk> Chunks();
    // The files by (directory id, name), from the chunks so far.
    std::map<std::pair<int64_t, std::string>, File> Files();

    // Directories get ids from 501 on, one per path, and list the names
    // HoldNames gave for their path; a path RefuseDirectory names is
    // answered with the error (0: no error and directory id 0).
    void RefuseDirectory(const std::string& sPath, int32_t nError);
    void HoldNames(const std::string& sPath, std::vector<std::string> names);
    // The directory ids given so far, by path.
    std::map<std::string, int64_t> Directories();
    // NativeArchiveRequest is answered with the error (0: accepted).
    void RefuseSessions(int32_t nError);
    std::vector<Session> Sessions();
    // The completion flag of each NativeArchiveComplete.
    std::vector<int64_t> Completions();
    // Sends NativeArchiveQueue with the state to every live connection
    // (waiting until one is listed).
    void SendQueueState(int64_t nState);

    // Requests of the message id (nativearchiveset::kRequest, kDir, ...)
    // are counted and never answered nor recorded; 0: every request is
    // answered again.
    void LeaveUnanswered(int32_t nMessageId) { m_nUnanswered = nMessageId; }
    // The requests left unanswered so far.
    size_t UnansweredCount() const { return m_nUnansweredSeen.load(); }
    // Whether a request of the id is to be left unanswered (counted).
    bool TakeUnanswered(int32_t nMessageId);

    // The test key's public half as the link's setting; ClearKey: none.
    static void InstallTestKey();
    static void ClearKey();

    // CQvSApiServer
    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override;
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;
    bool AllowUnencrypted() override { return true; }

    // The dispatch of one request (the connection's dispatcher calls it).
    int Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

private:
    std::atomic<size_t> m_nAccepted{0};
    std::atomic<bool> m_bKeepData{true};
    std::atomic<int32_t> m_nUnanswered{0};
    std::atomic<size_t> m_nUnansweredSeen{0};
    uint64_t m_nDataBytes = 0;   // under m_Lock
    std::mutex m_Lock;
    std::string m_sAcceptedKey;
    bool m_bHasKey = false;
    std::vector<Login> m_Logins;
    std::vector<Chunk> m_Chunks;
    int64_t m_nNextHandle = 100;
    std::map<std::string, int32_t> m_RefusedDirs;
    std::map<std::string, std::vector<std::string>> m_HeldNames;
    std::map<std::string, int64_t> m_DirIds;
    int32_t m_nSessionError = 0;
    std::vector<Session> m_Sessions;
    std::vector<int64_t> m_Completions;

};
