// The test client's side of the synchronisation start: SyncDir's stamp
// query (operation 2) and start (operation 1), and SyncUnconfirmed, each
// sent over a logged-in CTestClient and waited for.
//
//   backupclient::CSyncRequests sync(client);
//   auto stamp = sync.Stamp(7);        // the set's stamp, or the error
//   auto started = sync.Start(header); // the session runs on the connection
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/backupstatusrecords.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "sessionreceiver.h"

class CTestClient;

namespace backupclient {

// The answer to a stamp query: the error, and the stamp of its one item
// (0 without an item).
struct SSyncStamp {
    CApiError error;
    bool bItem = false;
    int64_t nSetId = 0;
    int64_t nStamp = 0;
};

class CSyncRequests {
public:
    explicit CSyncRequests(CTestClient& client) : m_Client(client) {}

    SSyncStamp Stamp(int64_t nSetId);
    // The start with the header (and the status word, bit 0 the one-hour
    // tolerance); the response as the server sent it.
    std::unique_ptr<SyncDir_Response_Msg> Start(const SyncDirReq& header, int64_t nStatus = 0);
    std::unique_ptr<SyncUnconfirmed_Response_Msg> Unconfirmed(int64_t nSetId, int64_t nBackupFlags,
                                                              const std::vector<SyncUnconfirmedList>& items);

private:
    CTestClient& m_Client;
};

// ---- the session: the server's BackupDir reports, its FullSyncInfo
// questions and the file records of the pending directories.

// One BackupDir request as it arrived.
struct SBackupDirMessage {
    int64_t nKind = 0;
    int64_t nSetTime = 0;
    std::vector<BackupDirList> items;
};

// One directory's BackupFileW stream: its blocks put together, and how it
// was closed.
struct SSyncDirectoryStream {
    int64_t nDirectoryId = 0;
    Bytes bytes;
    std::vector<int> operations;  // of every message, in order
    size_t nMessages = 0;
    bool bClosed = false;
    uint32_t nClosingFlags = 0;   // the closing message's flag word
    double dRecordCount = 0;      // the closing message's count
    int64_t nSetTime = 0;         // the closing message's set time
};

// One file record of a stream.
struct SSyncFileRecord {
    int32_t nFileId = 0;
    uint32_t nAttributes = 0;
    int32_t nBackupTime = 0;
    int32_t nFlags = 0;
    int64_t nFileSize = 0;
    int64_t nStreamSize = 0;
    uint32_t nWord3 = 0;
    uint32_t nWord4 = 0;
    int32_t nGeneration = 0;
    int32_t nArchive2 = 0;
    int32_t nArchive1 = 0;
    int32_t nExtraFlags = 0;
    std::array<unsigned char, 16> iv{};
    std::string sName;            // UTF-8
    Bytes tail;
};

// The records of a stream whose directory type puts nothing behind them
// (tails empty), or, with bContentTails, a restored content behind each (a
// 32-bit length, then the bytes, into tail); false when the bytes do not
// divide into records.
bool ParseSyncFileRecords(const Bytes& stream, std::vector<SSyncFileRecord>& records, bool bContentTails = false);

// How the client answers FullSyncInfo: with the set answer, with an error,
// or not at all (the question is recorded and left unanswered).
enum class FullSyncAnswer { kAnswer, kRefuse, kIgnore };

class CSyncReceiver : public CSessionReceiver {
public:
    CSyncReceiver();
    ~CSyncReceiver() override;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    // What FullSyncInfo gets: the answer's fields (the kind and the id the
    // server asked for are recorded), or a refusal.
    void SetFullSyncAnswer(FullSyncAnswer how, const FullSyncInfoResp& answer);
    std::vector<SBackupDirMessage> BackupDirs();
    std::vector<FullSyncInfoReq> FullSyncQuestions();
    std::vector<SSyncDirectoryStream> Streams();
    // Waits until n BackupDir requests of kind 3 arrived, n FullSyncInfo
    // questions, or n streams closed; false at the deadline.
    bool WaitUnmatched(size_t n, std::chrono::milliseconds timeout);
    bool WaitFullSyncQuestions(size_t n, std::chrono::milliseconds timeout);
    bool WaitClosedStreams(size_t n, std::chrono::milliseconds timeout);
    void Clear();

private:
    static int OnBackupDir(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure*, int nOperation);
    static int OnFullSyncInfo(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation);
    static int OnBackupFileW(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure*, int nOperation);
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    FullSyncAnswer m_FullSync = FullSyncAnswer::kRefuse;
    FullSyncInfoResp m_Answer;
    std::vector<SBackupDirMessage> m_BackupDirs;
    std::vector<FullSyncInfoReq> m_Questions;
    std::vector<SSyncDirectoryStream> m_Streams;  // the last one may be open
    size_t m_nUnmatched = 0;
    size_t m_nClosed = 0;
};

class CSyncSession : public CReceivingSession<CSyncReceiver> {
public:
    // SyncDir operation 1 with the list: starts the session.
    std::unique_ptr<SyncDir_Response_Msg> Start(const SyncDirReq& header, const std::vector<SyncDirList>& items);
    // A later list (set id above 0: another pass; 0: the end of the
    // comparison, the pending directories' files come).
    std::unique_ptr<SyncDir_Response_Msg> SendList(int64_t nSetId, const std::vector<SyncDirList>& items);
    // FileQueue: 0 holds the server's file records, another value releases
    // them.
    void SendFileQueue(int64_t nValue);
};

}  // namespace backupclient
