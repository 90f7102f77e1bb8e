/*
 * Sends the client's synchronisation requests, collects what the server sends back during a
 * session, and cuts the collected file streams into records. Requests go out on the caller's
 * thread, while CSyncReceiver's handlers store the incoming messages under m_Mutex. A test waits
 * for a count with one of the Wait methods, takes copies of the stored messages, and passes a
 * stream's bytes to ParseSyncFileRecords.
 */
#include "common/backupclient/syncrequests.h"

#include <algorithm>
#include <functional>

#include "api/apimanager.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "process/apimessagetable.h"
#include "utf16name.h"

namespace backupclient {

SSyncStamp CSyncRequests::Stamp(int64_t nSetId)
{
    SyncDir_Request_Msg request;
    request.m_Header.m_nSetId = nSetId;
    SyncDir_Response_Msg response;
    m_Client.Connection().Manager()->CallOperation(&request, &response, 2, 0);
    SSyncStamp out;
    out.error = response.m_Error;
    // Just the first item is read. Without one, bItem stays false, which tells a missing stamp
    // from a stamp of 0.
    if (!response.m_Items.empty()) {
        out.bItem = true;
        out.nSetId = response.m_Items[0].m_nSortKey1;
        out.nStamp = response.m_Items[0].m_nField2;
    }
    return out;
}

std::unique_ptr<SyncDir_Response_Msg> CSyncRequests::Start(const SyncDirReq& header, int64_t nStatus)
{
    SyncDir_Request_Msg request;
    request.m_Header = header;
    request.m_nStatus = nStatus;
    auto pResponse = std::make_unique<SyncDir_Response_Msg>();
    m_Client.Connection().Manager()->CallOperation(&request, pResponse.get(), 1, 0);
    return pResponse;
}

std::unique_ptr<SyncUnconfirmed_Response_Msg> CSyncRequests::Unconfirmed(int64_t nSetId, int64_t nBackupFlags,
                                                                         const std::vector<SyncUnconfirmedList>& items)
{
    SyncUnconfirmed_Request_Msg request;
    request.m_Header.m_nSetId = nSetId;
    request.m_Header.m_nBackupFlags = nBackupFlags;
    for (const SyncUnconfirmedList& item : items)
        request.m_Items.push_back(item);
    auto pResponse = std::make_unique<SyncUnconfirmed_Response_Msg>();
    m_Client.Connection().Manager()->CallOperation(&request, pResponse.get(), 0, 0);
    return pResponse;
}

}  // namespace backupclient

namespace backupclient {

namespace {

// Reads n little-endian bytes from the highest down: 78 56 34 12 gives 0x12345678. Four bytes are
// sign-extended, so FF FF FF FF gives -1; callers that want an unsigned word cast back and get the
// same 32 bits. The caller must have checked that the bytes are there.
int64_t ReadLe(const Bytes& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    if (n == 4)
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
}

}  // namespace

bool ParseSyncFileRecords(const Bytes& stream, std::vector<SSyncFileRecord>& records, bool bContentTails)
{
    size_t at = 0;
    while (at < stream.size()) {
        // The smallest record is 74 bytes: 72 fixed ones and the two zero bytes that end an empty
        // name. After this check the reads up to offset 72 stay inside the stream.
        if (stream.size() - at < 74)
            return false;
        SSyncFileRecord r;
        r.nFileId = static_cast<int32_t>(ReadLe(stream, at, 4));
        r.nAttributes = static_cast<uint32_t>(ReadLe(stream, at + 4, 4));
        r.nBackupTime = static_cast<int32_t>(ReadLe(stream, at + 8, 4));
        r.nFlags = static_cast<int32_t>(ReadLe(stream, at + 12, 4));
        r.nFileSize = ReadLe(stream, at + 16, 8);
        r.nStreamSize = ReadLe(stream, at + 24, 8);
        r.nWord3 = static_cast<uint32_t>(ReadLe(stream, at + 32, 4));
        r.nWord4 = static_cast<uint32_t>(ReadLe(stream, at + 36, 4));
        r.nGeneration = static_cast<int32_t>(ReadLe(stream, at + 40, 4));
        r.nArchive2 = static_cast<int32_t>(ReadLe(stream, at + 44, 4));
        r.nArchive1 = static_cast<int32_t>(ReadLe(stream, at + 48, 4));
        r.nExtraFlags = static_cast<int32_t>(ReadLe(stream, at + 52, 4));
        std::copy(stream.begin() + static_cast<std::ptrdiff_t>(at + 56),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + 72), r.iv.begin());
        size_t end = at + 72;
        // The name is scanned in UTF-16 units, and both bytes of a unit must be zero to end it.
        // The unit 00 01 has one zero byte and is still part of the name.
        while (end + 1 < stream.size() && (stream[end] != 0 || stream[end + 1] != 0))
            end += 2;
        // The stream ended before the name's terminator. Records read before the broken one stay
        // in the caller's vector.
        if (end + 1 >= stream.size())
            return false;
        if (!Utf8FromUtf16(stream.data() + at + 72, end - at - 72, r.sName))
            return false;
        // Records follow each other without padding: a two-letter name takes 72 + 4 + 2 = 78
        // bytes, and the next record, or this one's tail, starts right there.
        at = end + 2;
        if (bContentTails) {
            if (stream.size() - at < 4)
                return false;
            // A length with its top bit set is sign-extended and becomes a huge size_t, so the
            // comparison below refuses it like any other length beyond the stream's end.
            const size_t nLength = static_cast<size_t>(ReadLe(stream, at, 4));
            at += 4;
            if (stream.size() - at < nLength)
                return false;
            r.tail.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(at + nLength));
            at += nLength;
        }
        records.push_back(r);
    }
    return true;
}

CSyncReceiver::CSyncReceiver() : CSessionReceiver(false) {}

CSyncReceiver::~CSyncReceiver()
{
    // The handlers work on members of this class, so running calls are waited for here, while
    // those members still exist; in the base class's destructor they would already be gone.
    WaitForActiveCalls();
}

int CSyncReceiver::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation)
{
    constexpr int kRequestAll = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(BackupDir, {{kAnyOperation, kRequestAll}}, ApiAccess::kAny, &CSyncReceiver::OnBackupDir),
        QV_MESSAGE_ROW(FullSyncInfo, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kAny,
                       &CSyncReceiver::OnFullSyncInfo),
        QV_MESSAGE_ROW(BackupFileW, {{kAnyOperation, kRequestAll}}, ApiAccess::kAny, &CSyncReceiver::OnBackupFileW),
    };
    // Built once, at the first call, from the shared session rows and the three above.
    // Initialisation of a local static is thread-safe, so calls may arrive at the same time.
    static const CApiMessageTable s_Table({SharedRows(), kRows});
    return DispatchByTable(s_Table, pListener, pRequest, pResponse, nOperation);
}

void CSyncReceiver::SetFullSyncAnswer(FullSyncAnswer how, const FullSyncInfoResp& answer)
{
    // Mode and answer change under one lock, so OnFullSyncInfo cannot pair the new mode with the
    // old answer.
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_FullSync = how;
    m_Answer = answer;
}

int CSyncReceiver::OnBackupDir(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure*, int)
{
    auto* pMessage = dynamic_cast<BackupDir_Request_Msg*>(pRequest);
    // The handlers are static, so the object comes in as the dispatcher. The cast holds because
    // these rows are used by CSyncReceiver's own Dispatch.
    auto* pSelf = static_cast<CSyncReceiver*>(pDispatcher);
    if (pMessage != nullptr) {
        // The message is copied before the lock is taken, which keeps the copying of its items out
        // of the locked part.
        SBackupDirMessage m;
        m.nKind = pMessage->m_Header.m_nKind;
        m.nSetTime = pMessage->m_Header.m_nSetTime;
        for (const BackupDirList& item : pMessage->m_Items)
            m.items.push_back(item);
        std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
        // Messages of kind 3 have a count of their own, the one WaitUnmatched looks at; messages
        // of every kind are stored.
        if (m.nKind == 3)
            ++pSelf->m_nUnmatched;
        pSelf->m_BackupDirs.push_back(std::move(m));
        pSelf->Arrived();
    }
    return API_DISPATCH_NO_SEND;
}

int CSyncReceiver::OnFullSyncInfo(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                                  Abstract_Api_Structure* pResponse, int)
{
    auto* pMessage = dynamic_cast<FullSyncInfo_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<FullSyncInfo_Response_Msg*>(pResponse);
    auto* pSelf = static_cast<CSyncReceiver*>(pDispatcher);
    std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
    // Recorded before the mode is looked at, so WaitFullSyncQuestions also counts questions that
    // are refused or ignored.
    if (pMessage != nullptr)
        pSelf->m_Questions.push_back(pMessage->m_Header);
    if (pSelf->m_FullSync == FullSyncAnswer::kIgnore) {
        pSelf->Arrived();
        return API_DISPATCH_NO_SEND;
    }
    if (pAnswer != nullptr) {
        if (pSelf->m_FullSync == FullSyncAnswer::kAnswer)
            pAnswer->m_Header = pSelf->m_Answer;
        else
            pAnswer->m_Error.SetError(-1, "not known here", 0x301);
    }
    pSelf->Arrived();
    return 0;
}

int CSyncReceiver::OnBackupFileW(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure*, int nOperation)
{
    auto* pMessage = dynamic_cast<BackupFileW_Request_Msg*>(pRequest);
    auto* pSelf = static_cast<CSyncReceiver*>(pDispatcher);
    if (pMessage == nullptr)
        return API_DISPATCH_NO_SEND;
    const uint32_t nFlags = static_cast<uint32_t>(pMessage->m_Header.m_nFlagWord);
    // The top bit of the flag word marks a stream's last message: 0x80000001 closes, 0x00000001
    // does not. The whole word is kept in nClosingFlags.
    const bool bClosing = (nFlags & 0x80000000u) != 0;
    std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
    // A message opens a new stream when there is none or the last one is closed; otherwise it
    // continues the last. The directory id is taken from the opening message alone, so the streams
    // must come one after another, not mixed.
    if (pSelf->m_Streams.empty() || pSelf->m_Streams.back().bClosed) {
        pSelf->m_Streams.emplace_back();
        pSelf->m_Streams.back().nDirectoryId = pMessage->m_Header.m_nField7;
    }
    SSyncDirectoryStream& stream = pSelf->m_Streams.back();
    stream.operations.push_back(nOperation);
    ++stream.nMessages;
    // The length is clamped before it is used as a range: a negative one adds nothing, and one
    // above kMaxFileBlock is cut to it.
    for (const BackupFileWList& item : pMessage->m_Items)
        stream.bytes.insert(stream.bytes.end(), reinterpret_cast<const unsigned char*>(item.m_Data),
                            reinterpret_cast<const unsigned char*>(item.m_Data) +
                                std::clamp<int32_t>(item.m_nDataLength, 0, kMaxFileBlock));
    // The closing message's own items were added above, so a single message can open, fill and
    // close a stream.
    if (bClosing) {
        stream.bClosed = true;
        stream.nClosingFlags = nFlags;
        stream.dRecordCount = pMessage->m_Header.m_dField4;
        stream.nSetTime = pMessage->m_Header.m_nField12;
        ++pSelf->m_nClosed;
    }
    pSelf->Arrived();
    // The closing message is the one the server waits for.
    return bClosing ? 0 : API_DISPATCH_NO_SEND;
}

std::vector<SBackupDirMessage> CSyncReceiver::BackupDirs()
{
    // The accessors return copies made under the lock; a caller can go through them while further
    // messages arrive.
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_BackupDirs;
}

std::vector<FullSyncInfoReq> CSyncReceiver::FullSyncQuestions()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Questions;
}

std::vector<SSyncDirectoryStream> CSyncReceiver::Streams()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Streams;
}

bool CSyncReceiver::Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The condition runs with m_Mutex held, so it reads the members directly. It must not call
    // BackupDirs(), Streams() or another method that locks, since the mutex is not recursive. At
    // the deadline the condition's last value is returned.
    return m_Changed.wait_for(lock, timeout, done);
}

bool CSyncReceiver::WaitUnmatched(size_t n, std::chrono::milliseconds timeout)
{
    // The counts run from the last Clear, so n is a total: to wait for one more after two have
    // arrived, pass 3.
    return Wait([&] { return m_nUnmatched >= n; }, timeout);
}

bool CSyncReceiver::WaitFullSyncQuestions(size_t n, std::chrono::milliseconds timeout)
{
    return Wait([&] { return m_Questions.size() >= n; }, timeout);
}

bool CSyncReceiver::WaitClosedStreams(size_t n, std::chrono::milliseconds timeout)
{
    return Wait([&] { return m_nClosed >= n; }, timeout);
}

void CSyncReceiver::Clear()
{
    // The lists and their counts are reset together, as the Wait methods compare them with n. The
    // FullSyncInfo mode and answer stay as set.
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_BackupDirs.clear();
    m_Questions.clear();
    m_Streams.clear();
    m_nUnmatched = 0;
    m_nClosed = 0;
}

std::unique_ptr<SyncDir_Response_Msg> CSyncSession::Start(const SyncDirReq& header,
                                                          const std::vector<SyncDirList>& items)
{
    SyncDir_Request_Msg request;
    request.m_Header = header;
    for (const SyncDirList& item : items)
        request.m_Items.push_back(item);
    return m_pClient->Call<SyncDir_Response_Msg>(request, 1);
}

std::unique_ptr<SyncDir_Response_Msg> CSyncSession::SendList(int64_t nSetId, const std::vector<SyncDirList>& items)
{
    SyncDir_Request_Msg request;
    // Only the set id is filled in; the other header fields keep their defaults, unlike in Start,
    // which sends the caller's header.
    request.m_Header.m_nSetId = nSetId;
    for (const SyncDirList& item : items)
        request.m_Items.push_back(item);
    return m_pClient->Call<SyncDir_Response_Msg>(request, 1);
}

void CSyncSession::SendFileQueue(int64_t nValue)
{
    // The request is posted, not called: no response object is given and the method does not wait
    // for an answer. It lives on the heap because a posted request may outlast this call.
    auto* pRequest = new FileQueue_Request_Msg();
    pRequest->m_Header.m_nFileQueue = nValue;
    m_pClient->Connection().Manager()->PostRequest(pRequest, 0, 0);
}

}  // namespace backupclient
