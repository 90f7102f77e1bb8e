// The backup client's side of a restore session over a test client
// connection (common/testclient.h): RestoreRequest starts the session on a
// backup set; inside it the client names the files it wants back
// (RestoreReqFiles per directory, RestoreReqFLR for parts of files, both
// posted: the server's answer is the files), may first name the files it
// already holds in part (RestoreResumeFiles), and ends with Complete and
// the close of the connection.  The server sends each file as BackupFileW
// requests posted without an answer awaited, one block of at most 32,800
// bytes each; the session's receiver takes them on the connection's
// processing thread, records every message (for checks of the sequence on
// the wire) and puts each file's blocks together by their block counter.
//
//   CRestoreSession session;
//   ... log session.Client() in ...
//   auto started = session.Start(header);
//   session.RequestFiles(1, nDirectory, items);
//   ASSERT_TRUE(session.WaitFilesEnded(items.size(), std::chrono::seconds(60)));
//   session.Complete(0);
//   session.End();
//   for (const auto& [key, file] : session.Files()) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/testclient.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "sessionreceiver.h"

namespace backupclient {

// Operation codes of the server's BackupFileW messages in a restore.
constexpr int kRestoreOpMore = 0;    // a further block, not the last
constexpr int kRestoreOpFirst = 2;   // the first block of a file not held in part
constexpr int kRestoreOpError = 4;   // a file that could not be restored
constexpr int kRestoreOpLast = 5;    // the last block when it is not the first message
// Bits of the messages' flag word (low 32 bits; the word travels as int32).
constexpr uint32_t kRestoreFileStart = 0x800000;       // a file's first message (every message with one worker)
constexpr uint32_t kRestoreLastOfRequest = 0x40000000; // the file of the request's last list record
constexpr uint32_t kRestoreLastBlock = 0x80000000;     // the file's last block

// One BackupFileW message as it arrived, in arrival order.
struct SRestoreMessage {
    int nOperation = 0;
    uint32_t nFlags = 0;
    int64_t nFirst = 0;         // 1: the first file queued for its request
    std::string sName;          // the file's name, or an error's text
    int64_t nGeneration = 0;
    double dFileSize = 0;
    double dErrorNumber = 0;
    int64_t nBlockCounter = 0;  // blocks of the file sent before this one
    int64_t nFileId = 0;
    int64_t nDirectoryId = 0;
    int64_t nSetId = 0;
    size_t nItems = 0;          // list records
    size_t nBytes = 0;          // data bytes in them
};

// A restored file: directory, file, generation.
struct SRestoreKey {
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    bool operator<(const SRestoreKey& o) const
    {
        if (nDirectoryId != o.nDirectoryId)
            return nDirectoryId < o.nDirectoryId;
        if (nFileId != o.nFileId)
            return nFileId < o.nFileId;
        return nGeneration < o.nGeneration;
    }
};

// What arrived for one file.
struct SRestoredStream {
    Bytes bytes;                 // the blocks in order, from the first block sent
    int64_t nFirstBlock = -1;    // the block counter of the first message (the blocks held before)
    int64_t nMessages = 0;
    bool bEnded = false;         // the last block or an error arrived
    bool bComplete = false;      // the last block arrived (flag kRestoreLastBlock)
    bool bOutOfOrder = false;    // a block counter that was not the next one
    bool bError = false;
    std::string sError;          // the error message's text
    double dErrorNumber = 0;
    std::string sName;
    double dFileSize = 0;
};

// What takes each file's blocks as they arrive (CRestoreReceiver::
// WriteWhileArriving): called on the connection's processing thread under
// the receiver's mutex, one call at a time, in arrival order.  It must not
// call back into the receiver.
class IRestoreSink {
public:
    virtual ~IRestoreSink() = default;
    // The data of one message of the file; file holds what arrived before
    // it, with this message's first-block counter, order and last-block
    // flags already set.
    virtual void OnBlock(const SRestoreKey& key, const SRestoredStream& file, const unsigned char* p, size_t n) = 0;
    // The file's last block or its error arrived (after that block's OnBlock).
    virtual void OnEnded(const SRestoreKey& key, const SRestoredStream& file) = 0;
};

// The dispatcher of the client's connection in a restore: BackupFileW
// requests into the session's record, and the rows every session answers
// (sessionreceiver.h); an error report is kept but is no arrival.
class CRestoreReceiver : public CSessionReceiver {
public:
    CRestoreReceiver();
    ~CRestoreReceiver() override;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    std::vector<SRestoreMessage> Messages();
    std::map<SRestoreKey, SRestoredStream> Files();
    // Files whose last block or error arrived.
    size_t EndedFiles();
    // Waits until at least nFiles files ended; false at the deadline.
    bool WaitFilesEnded(size_t nFiles, std::chrono::milliseconds timeout);
    // Forgets what arrived.
    void Clear();
    // From now on every file's blocks also go to pSink as they arrive (null:
    // no more); without bKeepBytes neither the streams' bytes nor the
    // messages are kept (Files() then has the counters and flags only,
    // Messages() nothing new), so what is held stays bounded by the files
    // in flight and a record per file.  The sink must outlive the connection or be
    // taken off first.
    void WriteWhileArriving(IRestoreSink* pSink, bool bKeepBytes);

private:
    static int OnBackupFileW(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure*, int nOperation);
    void Take(const BackupFileW_Request_Msg& request, int nOperation);

    std::vector<SRestoreMessage> m_Messages;
    std::map<SRestoreKey, SRestoredStream> m_Files;
    size_t m_nEnded = 0;
    IRestoreSink* m_pSink = nullptr;
    bool m_bKeepBytes = true;
};

class CRestoreSession : public CReceivingSession<CRestoreReceiver> {
public:
    // RestoreRequest operation 0: starts the session on the set.
    std::unique_ptr<RestoreRequest_Response_Msg> Start(const RestoreRequestReq& header);
    // RestoreResumeFiles: the files held in part (answered at once).
    std::unique_ptr<RestoreResumeFiles_Response_Msg> ResumeFiles(const std::vector<RestoreResumeFilesList>& items);
    // RestoreReqFiles: files of one directory (posted).
    void RequestFiles(int32_t nApplicationId, int64_t nDirectoryId, const std::vector<RestoreReqFilesList>& items);
    // The same with the directory's path, waiting for the answer (the
    // native-archive session answers each directory).
    std::unique_ptr<RestoreReqFiles_Response_Msg> CallFiles(int32_t nApplicationId, int64_t nDirectoryId,
                                                            const std::string& sDirText,
                                                            const std::vector<RestoreReqFilesList>& items);
    // RestoreReqFLR: files or parts of them (operation 0), or files the
    // client restored itself, for the counters (operation 1); posted.
    void RequestRanges(int64_t nApplicationId, int64_t nDirectoryId, const std::vector<RestoreReqFLRList>& items,
                       int nOperation = kRestoreFLROpRestore);

    std::vector<SRestoreMessage> Messages() { return m_pReceiver->Messages(); }
    std::map<SRestoreKey, SRestoredStream> Files() { return m_pReceiver->Files(); }
    bool WaitFilesEnded(size_t nFiles, std::chrono::milliseconds timeout)
    {
        return m_pReceiver->WaitFilesEnded(nFiles, timeout);
    }
};

// The message sequence of the file, in arrival order.
std::vector<SRestoreMessage> MessagesOf(const std::vector<SRestoreMessage>& messages, const SRestoreKey& key);

}  // namespace backupclient
