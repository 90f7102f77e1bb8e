/*
 * Plays the client side of a backup session, cutting file streams into blocks and spreading them
 * over operations 2, 0 and 5. Request builds the file headers, AddBlocks adds data and keeps the
 * byte counts, and Post or CallFile sends the result through the transport if one was given, else
 * over the connection. Whole streams go through StreamParts, while streams that arrive in pieces
 * gather in m_Pending between Begin and Finish. m_File and m_nTransmitted describe one file at a
 * time, so files must not be interleaved. SendStreamThen can leave answers outstanding in
 * m_InFlight, which Drain empties oldest first.
 */
#include "sessionsender.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "api/apimanager.h"
#include "process/apimessagetable.h"
#include "qvlocale/keyerror.h"

namespace backupclient {

// The first gap in table order is the one named, so the order of kNeeded decides what a caller
// sees when several are unknown.
std::string MissingSessionMessage()
{
    struct Needed {
        int32_t nId;
        int32_t nVersion;
        int nOperation;
        const char* pszName;
    };
    static const Needed kNeeded[] = {{480, 4, 0, "BackupFileW 0"},    {480, 4, 2, "BackupFileW 2"},
                                     {480, 4, 3, "BackupFileW 3"},    {480, 4, 4, "BackupFileW 4"},
                                     {480, 4, 5, "BackupFileW 5"},    {222, 30, 2, "DeleteRequest 2"},
                                     {260, 5, 0, "Complete 0"}};
    // Flags of zero or below count as an operation the table does not know.
    for (const Needed& n : kNeeded)
        if (TestClientMessages().GetOperationFlags(nullptr, n.nId, n.nVersion, n.nOperation) <= 0)
            return n.pszName;
    return {};
}

StartBackupReq FileSetStart(int64_t nSetId, const std::string& sSetName, int64_t nSyncTime, int64_t nLastSyncTime)
{
    StartBackupReq header;
    header.m_nBackupSetId = nSetId;
    header.m_nSetType = 0x1005;
    header.m_sSetName = sSetName;
    header.m_nSyncTime = nSyncTime;
    // Zero means no session before this one: the flag and the stamp both keep the header's
    // defaults.
    if (nLastSyncTime != 0) {
        header.m_nStartFlags |= kStartCheckLastSync;
        header.m_nLastSyncTime = nLastSyncTime;
    }
    return header;
}

std::unique_ptr<StartBackup_Response_Msg> CSessionSender::Start(const StartBackupReq& header, int64_t nStatus)
{
    StartBackup_Request_Msg request;
    request.m_Header = header;
    request.m_nStatus = nStatus;
    return m_Client.Call<StartBackup_Response_Msg>(request, 0);
}

// The member names count fields from zero while the comments of SSessionFile count from one: field
// 4 there is m_nField3 here, field 8 is m_nField7 and field 13 is m_nField12. The sizes in
// m_dField4 and m_dField11 are left to the caller.
std::unique_ptr<BackupFileW_Request_Msg> CSessionSender::Request(const SSessionFile& file, int64_t nFlags,
                                                                 int64_t nOptions)
{
    auto pRequest = std::make_unique<BackupFileW_Request_Msg>();
    BackupFileWReq& h = pRequest->m_Header;
    // Request flags go in m_nFlagWord and the option word in m_nFlags, which are easy to swap. The
    // file's own flags are merged into each part built from it.
    h.m_nFlagWord = nFlags | file.nFlags;
    h.m_nFlags = nOptions;
    h.m_sFileName = file.sName;
    h.m_nField3 = file.nReplaced;
    h.m_nField7 = file.nPrevious;
    h.m_nField12 = file.nPreviousBackupTime;
    h.m_nFileId = file.nFileId;
    h.m_nDirId = file.nDirectoryId;
    h.m_nAppId = file.nApplicationId;
    h.m_nGenId = file.nGeneration;
    // The length comes from the field, so the field must not grow past the digest's 16 bytes.
    std::memcpy(h.m_Field6, file.digest.data(), sizeof h.m_Field6);
    return pRequest;
}

// Cuts blocks from the front until the bytes or nMaxBlocks run out; the caller moves on by the
// returned count. With blocks of 32,800, 70,000 bytes and a limit of 8 give items of 32,800,
// 32,800 and 4,400, while a limit of 1 takes the first 32,800. Empty input adds no item and
// returns 0.
size_t CSessionSender::AddBlocks(BackupFileW_Request_Msg& request, const unsigned char* p, size_t n,
                                 size_t nMaxBlocks)
{
    size_t nTaken = 0;
    for (size_t i = 0; i < nMaxBlocks && nTaken < n; ++i) {
        BackupFileWList& item = request.m_Items.emplace_back();
        const size_t nBlock = std::min<size_t>(kMaxFileBlock, n - nTaken);
        std::memcpy(item.m_Data, p + nTaken, nBlock);
        item.m_nDataLength = static_cast<int32_t>(nBlock);
        nTaken += nBlock;
    }
    // m_nTransmitted covers the current file and m_nBytesSent the sender's whole life. A last part
    // must therefore add its data before it reads the total into its header.
    m_nTransmitted += nTaken;
    m_nBytesSent += nTaken;
    return nTaken;
}

// The request is handed over on both paths, so the caller must not use it afterwards.
void CSessionSender::Post(std::unique_ptr<BackupFileW_Request_Msg> pRequest, int nOperation)
{
    if (m_pFiles != nullptr)
        m_pFiles->Post(std::move(pRequest), nOperation);
    else
        m_Client.Connection().Manager()->PostRequest(pRequest.release(), nOperation, 0);
}

// Unlike with Post, the caller still owns the request when the answer is back.
std::unique_ptr<BackupFileW_Response_Msg> CSessionSender::CallFile(BackupFileW_Request_Msg& request, int nOperation)
{
    if (m_pFiles != nullptr)
        return m_pFiles->Call(request, nOperation);
    return m_Client.Call<BackupFileW_Response_Msg>(request, nOperation);
}

void CSessionSender::Directory(int64_t nApplicationId, int64_t nDirectoryId, const std::string& sName, int64_t nFlags)
{
    SSessionFile dir;
    dir.nApplicationId = nApplicationId;
    dir.nDirectoryId = nDirectoryId;
    // File id and generation default to 1 in SSessionFile; a directory entry carries 0 in both.
    dir.nFileId = 0;
    dir.nGeneration = 0;
    dir.sName = sName;
    Post(Request(dir, nFlags, 0), 3);
}

// Only one block is taken, so callers check the size first. The file's nOptions are not sent here,
// while PostFirst sends them for a larger file.
std::unique_ptr<BackupFileW_Request_Msg> CSessionSender::OnlyPart(const SSessionFile& file, const Bytes& stream,
                                                                  uint64_t nFileSize)
{
    m_nTransmitted = 0;
    auto pRequest = Request(file, kFileLastPart, 0);
    pRequest->m_Header.m_dField4 = static_cast<double>(nFileSize);
    AddBlocks(*pRequest, stream.data(), stream.size(), 1);
    pRequest->m_Header.m_dField11 = static_cast<double>(m_nTransmitted);
    ++m_nFilesSent;
    return pRequest;
}

// Exactly one block still goes whole; one byte more splits the stream. Of 100,000 bytes, operation
// 2 takes 32,800, one operation 0 takes 67,199 in three blocks, and the last byte is returned for
// operation 5, which reports 100,000 transmitted. The returned part is not sent yet: the caller
// decides how to wait for its answer.
CSessionSender::SLastPart CSessionSender::StreamParts(const SSessionFile& file, const Bytes& stream,
                                                      uint64_t nFileSize)
{
    if (stream.size() <= static_cast<size_t>(kMaxFileBlock))
        return {OnlyPart(file, stream, nFileSize), 2};
    // The parts Begin, More and Finish send for the same bytes, taken from
    // the stream itself: the first block, then the rest as AllButLast sends it.
    StartFile(file);
    const size_t nAt = PostFirst(stream.data(), static_cast<size_t>(kMaxFileBlock));
    return {RestAndLast(stream.data() + nAt, stream.size() - nAt, nFileSize), 5};
}

std::unique_ptr<BackupFileW_Response_Msg> CSessionSender::SendStream(const SSessionFile& file, const Bytes& stream,
                                                                     uint64_t nFileSize)
{
    SLastPart last = StreamParts(file, stream, nFileSize);
    return CallFile(*last.pRequest, last.nOperation);
}

// Bytes still pending from an unfinished file are discarded, and the count for the last part
// starts again.
void CSessionSender::StartFile(const SSessionFile& file)
{
    m_File = file;
    m_Pending.clear();
    m_bFirstSent = false;
    m_nTransmitted = 0;
}

// In a split file only this part carries nOptions. Setting m_bFirstSent lets Pump go on to
// operation 0 and keeps Finish from choosing the one-block form.
size_t CSessionSender::PostFirst(const unsigned char* p, size_t n)
{
    auto pRequest = Request(m_File, 0, m_File.nOptions);
    const size_t nAt = AddBlocks(*pRequest, p, n, 1);
    Post(std::move(pRequest), 2);
    m_bFirstSent = true;
    return nAt;
}

void CSessionSender::Begin(const SSessionFile& file, const Bytes& first)
{
    StartFile(file);
    m_Pending = first;
    Pump(false);
}

void CSessionSender::More(const Bytes& bytes)
{
    m_Pending.insert(m_Pending.end(), bytes.begin(), bytes.end());
    Pump(false);
}

// Sends what can go before the last part: the first block as operation 2
// once a whole block is there, then full operation 0 requests, always
// keeping at least one byte back for operation 5.
void CSessionSender::Pump(bool bFinal)
{
    // nAt counts the bytes sent from the front of m_Pending, which is trimmed once at the end.
    // With 300,000 bytes pending at the start of a file, 32,800 go as operation 2, 262,400 as one
    // operation 0, and 4,800 stay.
    size_t nAt = 0;
    const auto left = [&] { return m_Pending.size() - nAt; };
    // Exactly one block is held back, since it may prove to be the whole file and then has to go
    // as a final operation 2.
    if (!m_bFirstSent && (left() > static_cast<size_t>(kMaxFileBlock) || (bFinal && left() > 0)))
        nAt += PostFirst(m_Pending.data(), std::min<size_t>(left() - (bFinal ? 0 : 1), kMaxFileBlock));
    const size_t nFull = kBlocksPerRequest * static_cast<size_t>(kMaxFileBlock);
    while (m_bFirstSent && left() > nFull) {
        auto pRequest = Request(m_File, 0, 0);
        nAt += AddBlocks(*pRequest, m_Pending.data() + nAt, nFull, kBlocksPerRequest);
        Post(std::move(pRequest), 0);
    }
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(nAt));
}

std::unique_ptr<BackupFileW_Request_Msg> CSessionSender::RestAndLast(const unsigned char* p, size_t n,
                                                                     uint64_t nFileSize)
{
    // Operation 0 with all but the last block, then operation 5 with it.
    size_t nAt = 0;
    // Taking at most n - nAt - 1 bytes leaves at least one for the last part. 65,600 bytes go as
    // blocks of 32,800 and 32,799 with 1 left; 290,000 go as eight full blocks with 27,600 left,
    // which ends the loop.
    while (n - nAt > static_cast<size_t>(kMaxFileBlock)) {
        auto pRequest = Request(m_File, 0, 0);
        nAt += AddBlocks(*pRequest, p + nAt,
                         std::min(n - nAt - 1, kBlocksPerRequest * static_cast<size_t>(kMaxFileBlock)),
                         kBlocksPerRequest);
        Post(std::move(pRequest), 0);
    }
    auto pLast = Request(m_File, kFileLastPart, 0);
    // The loop has left no more than one block, so a limit of 1 drops nothing.
    AddBlocks(*pLast, p + nAt, n - nAt, 1);
    pLast->m_Header.m_dField4 = static_cast<double>(nFileSize);
    pLast->m_Header.m_dField11 = static_cast<double>(m_nTransmitted);
    // Counted when the last part is built, whatever its answer turns out to be.
    ++m_nFilesSent;
    return pLast;
}

std::unique_ptr<BackupFileW_Request_Msg> CSessionSender::AllButLast(const Bytes& last, uint64_t nFileSize)
{
    m_Pending.insert(m_Pending.end(), last.begin(), last.end());
    Pump(false);
    // RestAndLast reads straight from m_Pending, so it is cleared only after the last bytes are
    // copied into the request.
    auto pLast = RestAndLast(m_Pending.data(), m_Pending.size(), nFileSize);
    m_Pending.clear();
    return pLast;
}

std::unique_ptr<BackupFileW_Response_Msg> CSessionSender::Finish(const Bytes& last, uint64_t nFileSize)
{
    // The sum is at most one block, so StreamParts takes its one-block path and never reaches
    // StartFile, and m_File can be passed as the file.
    if (!m_bFirstSent && m_Pending.size() + last.size() <= static_cast<size_t>(kMaxFileBlock)) {
        Bytes whole = std::move(m_Pending);
        whole.insert(whole.end(), last.begin(), last.end());
        m_Pending.clear();
        return SendStream(m_File, whole, nFileSize);
    }
    auto pLast = AllButLast(last, nFileSize);
    return CallFile(*pLast, 5);
}

bool CSessionSender::SendStreamThen(const SSessionFile& file, const Bytes& stream, uint64_t nFileSize,
                                    AnswerHandler handler)
{
    // Checked before any part goes out, so a stopped sender does not begin another file.
    if (m_bStopped)
        return false;
    SLastPart last = StreamParts(file, stream, nFileSize);
    return Answered(std::move(last), std::move(handler));
}

// Owned by both the queue entry and the callback, so an answer that comes after HandleOldest has
// given up still finds the slot alive. A null pAnswer means none has arrived.
struct CSessionSender::SAnswerSlot {
    std::mutex mutex;
    std::condition_variable arrived;
    std::unique_ptr<BackupFileW_Response_Msg> pAnswer;   // set once, on a connection thread
};

bool CSessionSender::Answered(SLastPart last, AnswerHandler handler)
{
    BackupFileW_Request_Msg& request = *last.pRequest;
    // An answer is left outstanding only over the connection, with a window above 1 and an
    // operation the table knows. Otherwise the file waits here, after Drain has handled the
    // earlier ones, so handlers keep the order of the files.
    if (m_nFilesInFlight <= 1 || m_pFiles != nullptr ||
        TestClientMessages().GetOperationFlags(nullptr, request.m_nMessageId, request.m_nVersion,
                                               last.nOperation) <= 0) {
        Drain();
        auto pAnswer = CallFile(request, last.nOperation);
        // Drain may have stopped the sender after this file's earlier parts went out: the last
        // part is still sent, but its handler is not called.
        if (!m_bStopped && !handler(std::move(pAnswer)))
            m_bStopped = true;
        return !m_bStopped;
    }
    // With a window of 3, a fourth file waits here until the oldest answer is handled.
    while (m_InFlight.size() >= m_nFilesInFlight)
        HandleOldest();
    auto pSlot = std::make_shared<SAnswerSlot>();
    m_Client.Connection().Manager()->CallOperationAsync(
        last.pRequest.release(),
        [pSlot](Abstract_Api_Structure* pResponse) {
            // Copied before the lock is taken, so the waiting thread is held up only while the
            // pointer moves.
            auto pCopy = std::make_unique<BackupFileW_Response_Msg>();
            pResponse->CopyValues(pCopy.get());
            std::lock_guard<std::mutex> lock(pSlot->mutex);
            pSlot->pAnswer = std::move(pCopy);
            pSlot->arrived.notify_all();
        },
        last.nOperation, 0);
    m_InFlight.push_back({pSlot, std::move(handler)});
    return !m_bStopped;
}

void CSessionSender::HandleOldest()
{
    SInFlight next = std::move(m_InFlight.front());
    m_InFlight.pop_front();
    std::unique_ptr<BackupFileW_Response_Msg> pAnswer;
    {
        // A closed connection calls no callback: what has not come a moment
        // after the close is seen does not come (nor anything after it).
        constexpr auto kStep = std::chrono::milliseconds(20);
        constexpr int kStepsAfterClose = 10;
        // Once one wait has run out after a close, later ones start at the limit and only pick up
        // an answer already in the slot, so a long queue does not repeat the delay for each file.
        int nStepsClosed = m_bConnectionGone ? kStepsAfterClose : 0;
        std::unique_lock<std::mutex> lock(next.pSlot->mutex);
        // Turns count only while the connection is seen closed, so ten of 20 ms give a late answer
        // about 200 ms. While it is open there is no time limit.
        while (next.pSlot->pAnswer == nullptr && nStepsClosed < kStepsAfterClose) {
            if (next.pSlot->arrived.wait_for(lock, kStep, [&] { return next.pSlot->pAnswer != nullptr; }))
                break;
            if (!m_Client.Connection().Manager()->IsConnected() && ++nStepsClosed == kStepsAfterClose)
                m_bConnectionGone = true;
        }
        pAnswer = std::move(next.pSlot->pAnswer);
    }
    // The handler gets an answer holding an error instead of a null pointer. It runs after the
    // slot's lock is released.
    if (pAnswer == nullptr) {
        pAnswer = std::make_unique<BackupFileW_Response_Msg>();
        SetKeyError(pAnswer->m_Error, 0x301, "QVERR_CONNECTION_NOT_VALID");
    }
    if (!m_bStopped && !next.handler(std::move(pAnswer)))
        m_bStopped = true;
}

bool CSessionSender::Drain()
{
    while (!m_InFlight.empty())
        HandleOldest();
    return !m_bStopped;
}

void CSessionSender::FinishUnanswered(const Bytes& last, uint64_t nFileSize)
{
    Post(AllButLast(last, nFileSize), 5);
}

std::unique_ptr<DeleteRequest_Response_Msg> CSessionSender::Delete(int64_t nApplicationId, int64_t nDirectoryId,
                                                                   const std::vector<DeleteRequestList>& items,
                                                                   int nOperation)
{
    DeleteRequest_Request_Msg request;
    request.m_Header.m_nDirKey1 = nApplicationId;
    request.m_Header.m_nDirKey2 = nDirectoryId;
    for (const DeleteRequestList& item : items)
        request.m_Items.push_back(item);
    // The result is not used: the request goes out even when a handler has stopped the sender, and
    // Complete does the same.
    Drain();
    return m_Client.Call<DeleteRequest_Response_Msg>(request, nOperation);
}

std::unique_ptr<Complete_Response_Msg> CSessionSender::Complete(int32_t nCode)
{
    Drain();
    Complete_Request_Msg request;
    request.m_Header.m_nValue = nCode;
    return m_Client.Call<Complete_Response_Msg>(request, 0);
}

void CSessionSender::End()
{
    m_Client.Connection().Close();
}

// Bytes beyond one block are left out, and an empty block sends no item. The transmitted count
// restarts, so a call between Begin and Finish would change what that file's last part reports.
// Answers in flight are not drained first.
std::unique_ptr<BackupFileW_Response_Msg> CSessionSender::Raw(const SSessionFile& file, int nOperation,
                                                              const Bytes& block, int64_t nFlags)
{
    auto pRequest = Request(file, nFlags, 0);
    m_nTransmitted = 0;
    AddBlocks(*pRequest, block.data(), block.size(), 1);
    pRequest->m_Header.m_dField11 = static_cast<double>(m_nTransmitted);
    if (m_pFiles != nullptr)
        return m_pFiles->Call(*pRequest, nOperation);
    return m_Client.CallWithParts<BackupFileW_Response_Msg>(*pRequest, nOperation,
                                                            API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
}

// No part adds kFileLastPart, even when nBlocks covers the whole stream, and the file is not
// counted in FilesSent. Each block gets its own request: 100,000 bytes with nBlocks 2 send 32,800
// in operation 2 and 32,800 in operation 0.
void CSessionSender::DropInside(const SSessionFile& file, const Bytes& stream, size_t nBlocks)
{
    m_File = file;
    m_nTransmitted = 0;
    size_t nAt = 0;
    for (size_t i = 0; i < nBlocks && nAt < stream.size(); ++i) {
        auto pRequest = Request(file, 0, i == 0 ? file.nOptions : 0);
        nAt += AddBlocks(*pRequest, stream.data() + nAt, std::min<size_t>(kMaxFileBlock, stream.size() - nAt), 1);
        Post(std::move(pRequest), i == 0 ? 2 : 0);
    }
    // A keep-alive behind the posted parts: they have left before the close.
    m_Client.Connection().KeepAlive();
    End();
}

}  // namespace backupclient
