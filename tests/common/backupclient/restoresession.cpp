/*
 * Collects the files a server posts during a restore and sends the requests that ask for them.
 * Take sorts each BackupFileW message into a stream by directory, file and generation, so messages
 * of several files may mix. It keeps the bytes, hands them to a sink as they arrive, or both. Set
 * the sink before the first request: blocks that came earlier are not replayed. WaitFilesEnded
 * watches the count of ended files, which Clear sets back.
 */
#include "restoresession.h"

#include <algorithm>
#include <cstring>

#include "api/apimanager.h"
#include "ombrixapi/api_message.h"
#include "process/apimessagetable.h"

namespace backupclient {

CRestoreReceiver::CRestoreReceiver() : CSessionReceiver(false) {}

CRestoreReceiver::~CRestoreReceiver()
{
    // A call still running uses the maps and lists of this class, which are gone once the base
    // destructor runs.
    WaitForActiveCalls();
}

int CRestoreReceiver::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure* pResponse, int nOperation)
{
    constexpr int kRequestAll = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(BackupFileW, {{kAnyOperation, kRequestAll}}, ApiAccess::kAny,
                       &CRestoreReceiver::OnBackupFileW),
    };
    static const CApiMessageTable s_Table({SharedRows(), kRows});
    return DispatchByTable(s_Table, pListener, pRequest, pResponse, nOperation);
}

int CRestoreReceiver::OnBackupFileW(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                                    Abstract_Api_Structure*, int nOperation)
{
    auto* pFile = dynamic_cast<BackupFileW_Request_Msg*>(pRequest);
    // This handler is private to the class and stands in its table, so the dispatcher is taken to
    // be a CRestoreReceiver. A request of another type is passed over.
    if (pFile != nullptr)
        static_cast<CRestoreReceiver*>(pDispatcher)->Take(*pFile, nOperation);
    // Posted by the server: nothing goes back.
    return API_DISPATCH_NO_SEND;
}

void CRestoreReceiver::Take(const BackupFileW_Request_Msg& request, int nOperation)
{
    const BackupFileWReq& h = request.m_Header;
    SRestoreMessage m;
    m.nOperation = nOperation;
    m.nFlags = static_cast<uint32_t>(h.m_nFlagWord);
    m.nFirst = h.m_nFlags;
    m.sName = h.m_sFileName;
    // The meaning of the numbered fields is fixed here: 3 is the generation, 4 the file size, 7
    // the block counter.
    m.nGeneration = h.m_nField3;
    m.dFileSize = h.m_dField4;
    m.dErrorNumber = h.m_dErrorNumber;
    m.nBlockCounter = h.m_nField7;
    m.nFileId = h.m_nFileId;
    m.nDirectoryId = h.m_nDirId;
    m.nSetId = h.m_nAppId;
    m.nItems = request.m_Items.size();
    for (const BackupFileWList& item : request.m_Items)
        m.nBytes += static_cast<size_t>(std::max(item.m_nDataLength, 0));

    // Held to the end, so the sink's methods run under m_Mutex. A sink that calls back into Files,
    // Messages, EndedFiles, WaitFilesEnded or Clear would lock it twice and hang.
    std::lock_guard<std::mutex> guard(m_Mutex);
    const SRestoreKey key{m.nDirectoryId, m.nFileId, m.nGeneration};
    SRestoredStream& file = m_Files[key];
    // Remembered so that a second error or last block does not count the file again.
    const bool bWasEnded = file.bEnded;
    // An error carries its text in the name field, so sName is left alone. Bytes that came before
    // it stay in the stream.
    if (nOperation == kRestoreOpError) {
        file.bError = true;
        file.bEnded = true;
        file.sError = m.sName;
        file.dErrorNumber = m.dErrorNumber;
    } else {
        // The first counter seen is the base, so a stream may start at a block other than 0. With
        // base 40 and one message taken, 41 is expected; a 42 marks the stream as out of order,
        // and the mark stays.
        if (file.nFirstBlock < 0)
            file.nFirstBlock = m.nBlockCounter;
        else if (m.nBlockCounter != file.nFirstBlock + file.nMessages)
            file.bOutOfOrder = true;
        file.sName = m.sName;
        file.dFileSize = m.dFileSize;
        // Set before the blocks are handed on, so OnBlock already sees the stream as complete
        // during its last message.
        if ((m.nFlags & kRestoreLastBlock) != 0) {
            file.bComplete = true;
            file.bEnded = true;
        }
        for (const BackupFileWList& item : request.m_Items) {
            const auto* p = reinterpret_cast<const unsigned char*>(item.m_Data);
            // A negative length becomes 0 and a long one is cut to kMaxFileBlock, which bounds
            // what is read from the item.
            const size_t n = static_cast<size_t>(std::clamp<int32_t>(item.m_nDataLength, 0, kMaxFileBlock));
            if (m_bKeepBytes)
                file.bytes.insert(file.bytes.end(), p, p + n);
            // The pointer leads into the request itself, not to a copy. An item without data still
            // makes a call, with n = 0.
            if (m_pSink != nullptr)
                m_pSink->OnBlock(key, file, p, n);
        }
    }
    // Counted only after the order check above, which needs the number of messages before this
    // one. Error messages count as well.
    ++file.nMessages;
    if (file.bEnded && !bWasEnded) {
        ++m_nEnded;
        // Comes after the last OnBlock of the message that ended the stream, and once per stream
        // until Clear.
        if (m_pSink != nullptr)
            m_pSink->OnEnded(key, file);
    }
    // Without kept bytes the message list stays empty too, so a large restore does not grow in
    // memory with each block.
    if (m_bKeepBytes)
        m_Messages.push_back(std::move(m));
    // Comes last because WaitFilesEnded checks m_nEnded, which must include this message by then.
    Arrived();
}

std::vector<SRestoreMessage> CRestoreReceiver::Messages()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Messages;
}

std::map<SRestoreKey, SRestoredStream> CRestoreReceiver::Files()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Files;
}

size_t CRestoreReceiver::EndedFiles()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_nEnded;
}

// Errors count as ended. The total runs since the last Clear, so a case with several requests
// waits for the sum of their files.
bool CRestoreReceiver::WaitFilesEnded(size_t nFiles, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return m_nEnded >= nFiles; });
}

// The sink and the choice to keep bytes stay as they are. A stream whose messages go on afterwards
// starts as a new entry, with its next counter as the base.
void CRestoreReceiver::Clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Messages.clear();
    m_Files.clear();
    m_ErrorReports.clear();
    m_nEnded = 0;
}

// Null turns the sink off. Since Take calls it under the same lock, no call is running once this
// returns, and the old sink may then be destroyed.
void CRestoreReceiver::WriteWhileArriving(IRestoreSink* pSink, bool bKeepBytes)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_pSink = pSink;
    m_bKeepBytes = bKeepBytes;
}

std::unique_ptr<RestoreRequest_Response_Msg> CRestoreSession::Start(const RestoreRequestReq& header)
{
    RestoreRequest_Request_Msg request;
    request.m_Header = header;
    return m_pClient->Call<RestoreRequest_Response_Msg>(request, 0);
}

std::unique_ptr<RestoreResumeFiles_Response_Msg> CRestoreSession::ResumeFiles(
    const std::vector<RestoreResumeFilesList>& items)
{
    RestoreResumeFiles_Request_Msg request;
    for (const RestoreResumeFilesList& item : items)
        request.m_Items.push_back(item);
    return m_pClient->Call<RestoreResumeFiles_Response_Msg>(request, 0);
}

// Posted without waiting: the files come in through the receiver, and the server's answer is not
// returned. CallFiles sends the same request but waits for that answer.
void CRestoreSession::RequestFiles(int32_t nApplicationId, int64_t nDirectoryId,
                                   const std::vector<RestoreReqFilesList>& items)
{
    auto* pRequest = new RestoreReqFiles_Request_Msg();
    pRequest->m_Header.m_nAppId = nApplicationId;
    pRequest->m_Header.m_nDirId = nDirectoryId;
    for (const RestoreReqFilesList& item : items)
        pRequest->m_Items.push_back(item);
    m_pClient->Connection().Manager()->PostRequest(pRequest, 0, 0);
}

std::unique_ptr<RestoreReqFiles_Response_Msg> CRestoreSession::CallFiles(int32_t nApplicationId, int64_t nDirectoryId,
                                                                         const std::string& sDirText,
                                                                         const std::vector<RestoreReqFilesList>& items)
{
    RestoreReqFiles_Request_Msg request;
    request.m_Header.m_nAppId = nApplicationId;
    request.m_Header.m_nDirId = nDirectoryId;
    request.m_Header.m_sDirText = sDirText;
    for (const RestoreReqFilesList& item : items)
        request.m_Items.push_back(item);
    return m_pClient->Call<RestoreReqFiles_Response_Msg>(request, 0);
}

// The operation is the caller's choice here, while the other requests of the session use 0.
void CRestoreSession::RequestRanges(int64_t nApplicationId, int64_t nDirectoryId,
                                    const std::vector<RestoreReqFLRList>& items, int nOperation)
{
    auto* pRequest = new RestoreReqFLR_Request_Msg();
    pRequest->m_Header.m_nAppId = nApplicationId;
    pRequest->m_Header.m_nDirId = nDirectoryId;
    for (const RestoreReqFLRList& item : items)
        pRequest->m_Items.push_back(item);
    m_pClient->Connection().Manager()->PostRequest(pRequest, nOperation, 0);
}

// Keeps the order of arrival. Empty when nothing matches, or when the receiver was told not to
// keep bytes.
std::vector<SRestoreMessage> MessagesOf(const std::vector<SRestoreMessage>& messages, const SRestoreKey& key)
{
    std::vector<SRestoreMessage> out;
    for (const SRestoreMessage& m : messages)
        if (m.nDirectoryId == key.nDirectoryId && m.nFileId == key.nFileId && m.nGeneration == key.nGeneration)
            out.push_back(m);
    return out;
}

}  // namespace backupclient
