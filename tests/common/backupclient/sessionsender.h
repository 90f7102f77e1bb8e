// The backup client's side of a backup session over a test client
// connection (common/testclient.h): StartBackup, directory entries
// (BackupFileW operation 3), files (a small one whole in one operation 2
// with bit 31; a larger one as operation 2, operation 0 data, operation 5
// with the bytes transmitted), deletions (DeleteRequest
// operation 2), Complete and the end of the session (the connection
// closed), and the ways a client misbehaves: operations the session does
// not know, ids below 1, a connection dropped inside a file, a Complete
// before a file's last part.
//
// Requests the session does not answer (operations 0 and 3, a first part
// without bit 31) are posted; the others wait for their answer.  Data goes
// in blocks of at most 32,800 bytes, several blocks to an operation 0.
//
//   CSessionSender sender(client);
//   auto started = sender.Start(header);
//   sender.Directory(1, 5, "Documents\\letters");
//   auto answer = sender.SendStream(file, stream, nSize);
//   sender.Complete(0);
//   sender.End();
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/testclient.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"

namespace backupclient {

// Request flags of BackupFileW.
constexpr int64_t kFileLastPart = 0x80000000;
constexpr int64_t kFileNew = 0x800000;
// Option bit of a first part: the session opens the writer with the
// option word before the data, and the writer reads bit 2 as "continue an
// interrupted upload" (its resume row must exist).  A fresh file goes
// without it: the first part's header opens the writer.
constexpr int64_t kFileOpenWriter = 2;
// Request flags that ask for a library entry: the file goes to the
// server's library worker (kFileLibraryRequest: its last part ends with the
// 16-byte first signature, and field 7 carries the full signature) with the
// scope asked for.
constexpr int64_t kFileLibraryRequest = 0x10000000;
constexpr int64_t kFileLibrarySystem = 0x01000000;
constexpr int64_t kFileLibraryAccount = 0x02000000;
constexpr int64_t kFileLibraryClient = 0x04000000;
// Request flag that offers a stored file as a library candidate (the
// server records it when it is at least its minimum size); the last part
// and field 7 carry the signatures as with a library request.
constexpr int64_t kFileLibraryCandidate = 0x20000000;
// Blocks in one operation 0 request at most.
constexpr size_t kBlocksPerRequest = 8;

// The first message of a backup session (BackupFileW operations 0, 2, 3,
// 4, 5, DeleteRequest operation 2, Complete) that the client table does not
// know, as "name operation"; empty when it knows them all.  Until it does,
// neither side can send a backup's files.
std::string MissingSessionMessage();

// The StartBackup header of a session of a file set (type 0x1005).  A
// nonzero nLastSyncTime is the stamp of the session before, which the
// server compares with the set's description (kStartCheckLastSync), as a
// client does on every later start.
StartBackupReq FileSetStart(int64_t nSetId, const std::string& sSetName, int64_t nSyncTime, int64_t nLastSyncTime);

// Where a file goes and what it replaces.
struct SSessionFile {
    int64_t nApplicationId = 1;
    int64_t nDirectoryId = 1;
    int64_t nFileId = 1;
    int64_t nGeneration = 1;
    int64_t nReplaced = 0;            // field 4: the generation this one replaces
    int64_t nPrevious = 0;            // field 8: the generation a delta is coded on
    int64_t nPreviousBackupTime = 0;  // field 13
    std::string sName;                // field 3
    int64_t nFlags = 0;               // further request flags (kFileNew)
    int64_t nOptions = 0;             // field 2 of the first part (kFileOpenWriter to resume)
    std::array<unsigned char, 16> digest{};  // field 7: the file's full signature (a library request)
};

// Where a sender's BackupFileW requests go: the connection unless a test
// hands them to a session in another way.
class ISessionFileTransport {
public:
    virtual ~ISessionFileTransport() = default;
    // A request the session does not answer.
    virtual void Post(std::unique_ptr<BackupFileW_Request_Msg> pRequest, int nOperation) = 0;
    // A request whose answer the sender waits for.
    virtual std::unique_ptr<BackupFileW_Response_Msg> Call(BackupFileW_Request_Msg& request, int nOperation) = 0;
};

class CSessionSender {
public:
    // pFiles: where BackupFileW goes (null: the connection); not owned.
    explicit CSessionSender(CTestClient& client, ISessionFileTransport* pFiles = nullptr)
        : m_Client(client), m_pFiles(pFiles)
    {
    }

    std::unique_ptr<StartBackup_Response_Msg> Start(const StartBackupReq& header, int64_t nStatus = 0);
    // Operation 3 (posted).
    void Directory(int64_t nApplicationId, int64_t nDirectoryId, const std::string& sName, int64_t nFlags = 0);
    // A whole stream: one final operation 2 when it fits one block, else
    // operation 2 (with the file's options), operation 0 and operation 5.
    std::unique_ptr<BackupFileW_Response_Msg> SendStream(const SSessionFile& file, const Bytes& stream,
                                                         uint64_t nFileSize);

    // A file sent in parts as its bytes come (a stream coded while it is
    // read): Begin with the first bytes (at least the header and name),
    // More, then Finish with the rest (may be empty).
    void Begin(const SSessionFile& file, const Bytes& first);
    void More(const Bytes& bytes);
    std::unique_ptr<BackupFileW_Response_Msg> Finish(const Bytes& last, uint64_t nFileSize);
    // The same with the last part posted, for a session that drops it
    // unanswered (after a Complete).
    void FinishUnanswered(const Bytes& last, uint64_t nFileSize);

    // Files in flight.  With nFiles above 1 the request a file's answer
    // comes to (its last part) goes without waiting, and the next file goes
    // while fewer than nFiles answers are outstanding, as a client does that
    // keeps the server's queue full (the session then shares one sync among
    // the files of a batch).  Each answer goes to the handler given with its
    // file, on the caller's thread and in the order the files went: when the
    // window is full, at Drain, and before a Delete or a Complete.  An answer
    // that cannot come (the connection closed) carries
    // QVERR_CONNECTION_NOT_VALID.  1, the default: each file waits for its
    // answer.  A sender with a transport of its own (pFiles) always waits.
    void SetFilesInFlight(size_t nFiles) { m_nFilesInFlight = nFiles == 0 ? 1 : nFiles; }
    // A file's answer; false stops the sender: the files after it are not
    // sent, every later ...Then and Drain returns false, and the answers
    // still outstanding are waited for without their handlers.
    using AnswerHandler = std::function<bool(std::unique_ptr<BackupFileW_Response_Msg> pAnswer)>;
    // SendStream with the answer handed to the handler, now or later (see
    // above); false once a handler returned false.
    bool SendStreamThen(const SSessionFile& file, const Bytes& stream, uint64_t nFileSize, AnswerHandler handler);
    // Waits for every outstanding answer and hands each to its handler;
    // false if a handler returned false, now or before.
    bool Drain();

    // DeleteRequest of the directory's items: operation 2 deletes them,
    // operation 0 has them archived ahead of a deletion.
    std::unique_ptr<DeleteRequest_Response_Msg> Delete(int64_t nApplicationId, int64_t nDirectoryId,
                                                       const std::vector<DeleteRequestList>& items,
                                                       int nOperation = 2);
    std::unique_ptr<Complete_Response_Msg> Complete(int32_t nCode);
    // Closes the connection: the session ends.
    void End();

    // Misbehaviour.  Any operation with one block, answered whatever the
    // session does with it (the parts given, so operations neither table
    // knows are sent too).
    std::unique_ptr<BackupFileW_Response_Msg> Raw(const SSessionFile& file, int nOperation, const Bytes& block,
                                                  int64_t nFlags);
    // The first nBlocks blocks of a stream as operations 2 and 0, then the
    // connection is closed.
    void DropInside(const SSessionFile& file, const Bytes& stream, size_t nBlocks);

    // Data bytes sent in BackupFileW blocks, files finished.
    uint64_t BytesSent() const { return m_nBytesSent; }
    uint64_t FilesSent() const { return m_nFilesSent; }

private:
    std::unique_ptr<BackupFileW_Request_Msg> Request(const SSessionFile& file, int64_t nFlags, int64_t nOptions);
    // Adds blocks of the bytes to the request (at most kBlocksPerRequest);
    // returns how many bytes it took.
    size_t AddBlocks(BackupFileW_Request_Msg& request, const unsigned char* p, size_t n, size_t nMaxBlocks);
    void Post(std::unique_ptr<BackupFileW_Request_Msg> pRequest, int nOperation);
    void Pump(bool bFinal);
    // Sends all but the last part; the last part's request.
    std::unique_ptr<BackupFileW_Request_Msg> AllButLast(const Bytes& last, uint64_t nFileSize);

    std::unique_ptr<BackupFileW_Response_Msg> CallFile(BackupFileW_Request_Msg& request, int nOperation);
    // A file's last part, its earlier parts sent: the request and its
    // operation (2 for a file of one block, else 5).
    struct SLastPart {
        std::unique_ptr<BackupFileW_Request_Msg> pRequest;
        int nOperation = 2;
    };
    std::unique_ptr<BackupFileW_Request_Msg> OnlyPart(const SSessionFile& file, const Bytes& stream,
                                                      uint64_t nFileSize);
    SLastPart StreamParts(const SSessionFile& file, const Bytes& stream, uint64_t nFileSize);
    // A new file's stream starts: nothing pending, nothing sent.
    void StartFile(const SSessionFile& file);
    // Operation 2 with the first block (at most n bytes at p) and the
    // file's options; the bytes it took.
    size_t PostFirst(const unsigned char* p, size_t n);
    // Operation 0 requests with all but the last block of the n bytes at p,
    // and the request of operation 5 with that block.
    std::unique_ptr<BackupFileW_Request_Msg> RestAndLast(const unsigned char* p, size_t n, uint64_t nFileSize);
    // The last part and what to do with its answer: called and handled at
    // once, or sent and queued (SetFilesInFlight).
    bool Answered(SLastPart last, AnswerHandler handler);
    // Waits for the oldest outstanding answer and hands it to its handler.
    void HandleOldest();
    // An answer on its way: filled on one of the connection's threads.
    struct SAnswerSlot;
    struct SInFlight {
        std::shared_ptr<SAnswerSlot> pSlot;
        AnswerHandler handler;
    };

    CTestClient& m_Client;
    ISessionFileTransport* m_pFiles;
    SSessionFile m_File;
    Bytes m_Pending;
    bool m_bFirstSent = false;
    uint64_t m_nTransmitted = 0;
    uint64_t m_nBytesSent = 0;
    uint64_t m_nFilesSent = 0;
    size_t m_nFilesInFlight = 1;
    std::deque<SInFlight> m_InFlight;
    bool m_bStopped = false;   // a handler returned false
    bool m_bConnectionGone = false;   // an answer did not come before the close
};

}  // namespace backupclient
