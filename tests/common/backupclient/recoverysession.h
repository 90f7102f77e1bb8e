// The backup client's side of the recovery of its own database over a test
// client connection (common/testclient.h): Recovery names the database
// files the client wants back (answered at once, the answer empty); the
// server then posts each file as BackupFileW requests (480, version 4) of at
// most 32,800 bytes, without awaiting answers, one file after the other:
// operation 2 the file's first message, 0 further ones, 5 the final piece
// (flag kRecoveryLastPiece; a file of one piece is one operation 2 with it),
// 4 a file that cannot be sent (the error's number and text).  The session
// may hold the server's sending with FileQueue 0 and release it with 1, and
// ends with Complete and the close of the connection.
//
//   CRecoverySession session;
//   ... log session.Client() in ...
//   auto answered = session.Recover({"client.db"});
//   ASSERT_TRUE(session.WaitFilesEnded(1, std::chrono::seconds(60)));
//   for (const SRecoveredFile& file : session.Files()) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/testclient.h"
#include "ombrixapi/records/clientlibraryrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "sessionreceiver.h"

namespace backupclient {

// Operations of the server's BackupFileW messages in a recovery.
constexpr int kRecoveryOpMore = 0;
constexpr int kRecoveryOpFirst = 2;
constexpr int kRecoveryOpError = 4;
constexpr int kRecoveryOpLast = 5;
// Bits of the messages' flag word (low 32 bits).
constexpr uint32_t kRecoveryLastName = 0x40000000;   // the request's last name
constexpr uint32_t kRecoveryLastPiece = 0x80000000;  // the file's final piece

// One BackupFileW message as it arrived.
struct SRecoveryMessage {
    int nOperation = 0;
    uint32_t nFlags = 0;
    int64_t nFirst = 0;          // 1: the request's first name
    std::string sName;           // the name asked for, or an error's text
    double dErrorNumber = 0;
    int64_t nCounter = 0;        // messages of the file sent before this one
    int64_t nOtherFields = 0;    // fields 4, 5, 9, 10, 11 or'ed (the server sends 0)
    size_t nItems = 0;
    size_t nBytes = 0;
};

// The messages of one file put together, in arrival order of the files.
struct SRecoveredFile {
    std::string sName;
    Bytes bytes;                 // the pieces in order
    std::vector<SRecoveryMessage> messages;
    bool bComplete = false;      // its final piece arrived
    bool bError = false;         // an operation-4 message
    std::string sError;
    double dErrorNumber = 0;
    bool bOutOfOrder = false;    // a counter that was not the next one
};

class CRecoveryReceiver : public CSessionReceiver {
public:
    CRecoveryReceiver();
    ~CRecoveryReceiver() override;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    std::vector<SRecoveryMessage> Messages();
    // A file starts with an operation 2 or 4 message.
    std::vector<SRecoveredFile> Files();
    // Files whose final piece or error arrived.
    size_t EndedFiles();
    bool WaitFilesEnded(size_t nFiles, std::chrono::milliseconds timeout);
    bool WaitMessages(size_t nMessages, std::chrono::milliseconds timeout);
    void Clear();

private:
    static int OnBackupFileW(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure*, int nOperation);
    void Take(const BackupFileW_Request_Msg& request, int nOperation);

    std::vector<SRecoveryMessage> m_Messages;
    std::vector<SRecoveredFile> m_Files;
    size_t m_nEnded = 0;
};

class CRecoverySession : public CReceivingSession<CRecoveryReceiver> {
public:
    // Recovery operation 0 with the names (answered).
    std::unique_ptr<Recovery_Response_Msg> Recover(const std::vector<std::string>& names, int nOperation = 0);
    // Recovery posted; its answer is not awaited.
    void PostRecover(const std::vector<std::string>& names);
    // Complete posted; its answer is not awaited.
    void PostComplete(int32_t nCode);
    // FileQueue: 0 holds the server's file sending, 1 releases it.
    void SendFileQueue(int64_t nValue);

    std::vector<SRecoveryMessage> Messages() { return m_pReceiver->Messages(); }
    std::vector<SRecoveredFile> Files() { return m_pReceiver->Files(); }
    bool WaitFilesEnded(size_t nFiles, std::chrono::milliseconds timeout)
    {
        return m_pReceiver->WaitFilesEnded(nFiles, timeout);
    }
};

}  // namespace backupclient
