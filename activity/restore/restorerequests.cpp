// The producer of the restore session and the bounded restore queue between
// it and the workers.
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "activity/restore/restoreactivity.h"
#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/filestore.h"
#include "util/saturate.h"

namespace {

// One record of a file request, in the form both request kinds share.
struct RequestedFile {
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    // Stays 0 for block-range requests. OutputTypeOf tests this length before the block range, so
    // a value of 1 or more would hide the range.
    int64_t nIncrementalLength = 0;
    int64_t nRestorerParameter = -1;
    // With the start at -1 and the count at 0, OutputTypeOf does not choose block mode, so a
    // record without a range restores the whole file.
    int64_t nBlockStart = -1;
    int64_t nBlockCount = 0;
    double dResumeStart = -1;   // the block start a resume entry must have; negative: any
};

}  // namespace

// The request's directory and its files.
struct CRestoreActivity::FileRequest {
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    std::vector<RequestedFile> files;
};

namespace {

using FileRequest = CRestoreActivity::FileRequest;

// Leaves the block range and dResumeStart at their defaults, so a resume entry matches on file id
// and generation alone.
FileRequest ReadRequest(const RestoreReqFiles_Request_Msg& message)
{
    FileRequest request;
    request.nApplicationId = message.m_Header.m_nAppId;
    request.nDirectoryId = message.m_Header.m_nDirId;
    request.files.reserve(message.m_Items.size());
    for (const RestoreReqFilesList& record : message.m_Items) {
        RequestedFile& file = request.files.emplace_back();
        file.nFileId = record.m_nFileId;
        file.nGeneration = record.m_nGeneration;
        file.nIncrementalLength = record.m_nDataLength;
        file.nRestorerParameter = record.m_nRestorerValue;
    }
    return request;
}

FileRequest ReadRequest(const RestoreReqFLR_Request_Msg& message)
{
    FileRequest request;
    request.nApplicationId = message.m_Header.m_nAppId;
    request.nDirectoryId = message.m_Header.m_nDirId;
    request.files.reserve(message.m_Items.size());
    for (const RestoreReqFLRList& record : message.m_Items) {
        RequestedFile& file = request.files.emplace_back();
        file.nFileId = record.m_nFileId;
        file.nGeneration = record.m_nGenOrFlags;
        // Start and length arrive as doubles and are saturated, since converting an out-of-range
        // double to int64_t directly is undefined.
        file.nBlockStart = SaturatingInt64(record.m_dStart);
        file.nBlockCount = SaturatingInt64(record.m_dLength);
        // Keeps the unconverted double because FindResumeEntry compares it for exact equality with
        // the start in the resume entry.
        file.dResumeStart = file.nBlockStart < 0 ? -1.0 : record.m_dStart;
    }
    return request;
}

}  // namespace

// One try block spans the whole loop, so the first exception ends the serving of messages. Until
// ServePendingMessage clears them, current owns both raw pointers, which is why the handler
// deletes them.
void CRestoreActivity::ProcessPendingItems()
{
    PendingClientMessage current;
    try {
        while (PopPendingMessage(current)) {
            ServePendingMessage(current);
            current = PendingClientMessage();
        }
    } catch (const std::exception& e) {
        delete current.pRequest;
        delete current.pResponse;
        current = PendingClientMessage();
        FailOnException(e, __FILE__, __LINE__);
    }
    // Set after a failure too: TakeRestoreItem treats an empty queue as final only once this flag
    // is true, and otherwise keeps its worker waiting.
    m_bProducerFinished.store(true);
    m_QueueCond.notify_all();
}

// Needs a non-null pRequest. A message whose id and dynamic type disagree is dropped without an
// answer, and its memory is still released at the end.
void CRestoreActivity::ServePendingMessage(PendingClientMessage& current)
{
    Abstract_Api_Structure* pRequest = current.pRequest;
    switch (pRequest->m_nMessageId) {
    case kRestoreReqFilesId:
        if (auto* pFiles = dynamic_cast<RestoreReqFiles_Request_Msg*>(pRequest))
            QueueFileRequest(ReadRequest(*pFiles));
        break;
    case kRestoreReqFLRId:
        if (auto* pParts = dynamic_cast<RestoreReqFLR_Request_Msg*>(pRequest)) {
            if (current.nOperation == kRestoreFLROpRestore)
                QueueFileRequest(ReadRequest(*pParts));
            else if (current.nOperation == kRestoreFLROpCount)
                for (const RestoreReqFLRList& record : pParts->m_Items)
                    CountRestoredFile(0, record.m_nGenOrFlags, SaturatingInt64(record.m_dLength));
        }
        break;
    case kCompleteId: {
        LogClientEvent(pRequest, current.pResponse, current.nOperation);
        std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
        if (pConnection && current.pResponse != nullptr) {
            Abstract_Api_Structure* pResponse = current.pResponse;
            // Cleared before the call, so that neither the deletes below nor the handler in
            // ProcessPendingItems frees a response already handed over, even if SendResponse
            // throws.
            current.pResponse = nullptr;   // the connection's from here on
            pConnection->SendResponse(pResponse, pResponse->m_nSequence, current.nOperation);
        }
        break;
    }
    default:
        break;
    }
    delete current.pRequest;
    delete current.pResponse;
    // Clears the caller's pointers as well, so a later exception cannot delete them twice.
    current = PendingClientMessage();
}

// QueueRestoreItem calls this with m_QueueMutex held, so nothing it calls may lock that mutex.
bool CRestoreActivity::KeepQueueing()
{
    return !IsStopRequested() && !m_bComplete.load() && ChannelUp();
}

void CRestoreActivity::QueueFileRequest(const FileRequest& request)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_RESTORING"));
    SetStatusText(kMonitorKindTitle, CFixedLocalizedString(m_Start.sDescription));
    CBasicPathManager& pathManager = ActivePathManager();
    std::string sDirPath;
    pathManager.GetSetPath(sDirPath, m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, request.nApplicationId,
                           request.nDirectoryId);
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirPath));

    // Shared by every item of the request; the store lives until the last item holding it is gone.
    auto pStore = std::make_shared<CFileStore>(&pathManager);
    CApiError storeError;
    // A failed open is reported but does not end the request: the items are still queued, and
    // RestoreOneFile turns to a generation's own file when the store yields no reader.
    if (!pStore->Open(m_Start.nAccountId, m_Start.nClientId, m_Start.nSetId, request.nApplicationId,
                      request.nDirectoryId, storeError, CFileStore::MODE_READ)) {
        storeError.AddErrorText(sDirPath.c_str());
        AddError(storeError);
    }

    const size_t nRecords = request.files.size();
    size_t nHandedOver = 0;
    // First and last follow the order of handing over, not the list. With files A, B, C and a
    // resume entry for C alone, the order is C, A, B: C is first and B last. A single file is
    // both. If queueing stops early, no item may carry the last mark.
    auto queue = [&](const RequestedFile& file, int64_t nResumeBlocks) {
        ++nHandedOver;
        RestoreItem item;
        item.nAccountId = m_Start.nAccountId;
        item.nClientId = m_Start.nClientId;
        item.nSetId = m_Start.nSetId;
        item.nApplicationId = request.nApplicationId;
        item.nDirectoryId = request.nDirectoryId;
        item.nFileId = file.nFileId;
        item.nGeneration = file.nGeneration;
        item.bFirst = nHandedOver == 1;
        item.bLast = nHandedOver == nRecords;
        item.nIncrementalLength = file.nIncrementalLength;
        item.nRestorerParameter = file.nRestorerParameter;
        item.nBlockStart = file.nBlockStart;
        item.nBlockCount = file.nBlockCount;
        item.nResumeBlocks = nResumeBlocks;
        item.pFileStore = pStore;
        QueueRestoreItem(item);
    };

    // Pass one: the files the client holds a part of go first.  Records are
    // marked in a list of their own: a file id may well be negative on the
    // wire (an id above 2^31 - 1), so it cannot carry the mark.
    std::vector<bool> queued(nRecords, false);
    for (size_t n = 0; n < nRecords && KeepQueueing(); ++n) {
        const RequestedFile& file = request.files[n];
        int64_t nResumeBlocks = 0;
        {
            // Guards m_ResumeList, and is released before queue(), which can block for long on a
            // full queue.
            std::lock_guard<std::mutex> lock(m_PendingMutex);
            if (m_ResumeList.empty())
                break;
            const int64_t nIndex = FindResumeEntry(file.nFileId, file.nGeneration, file.dResumeStart);
            if (nIndex < 0)
                continue;
            nResumeBlocks = SaturatingInt64(m_ResumeList[static_cast<size_t>(nIndex)].m_dReceived);
            // Each entry serves one record, so a second record for the same file and generation
            // needs an entry of its own.
            m_ResumeList.erase(m_ResumeList.begin() + nIndex);
        }
        queued[n] = true;
        queue(file, nResumeBlocks);
    }
    // Pass two: every other file, in list order.
    for (size_t n = 0; n < nRecords && KeepQueueing(); ++n) {
        if (!queued[n])
            queue(request.files[n], 0);
    }

    // Reached when the items have been handed over or queueing stopped; workers may still be
    // restoring them.
    UpdateMonitorCounters();
    SetStatus(kMonitorKindProgress);
}

// Returns the first match, or -1. The caller holds m_PendingMutex, and the index is valid only
// while it does. Given entries for one file and generation at starts 0 and 512, a record starting
// at 512 gets index 1, and one with a negative start gets index 0.
int64_t CRestoreActivity::FindResumeEntry(int64_t nFileId, int64_t nGeneration, double dBlockStart)
{
    for (size_t n = 0; n < m_ResumeList.size(); ++n) {
        const RestoreResumeFilesList& entry = m_ResumeList[n];
        if (entry.m_nFileId != nFileId || entry.m_nGeneration != nGeneration)
            continue;
        if (dBlockStart >= 0 && entry.m_dBlockStart != dBlockStart)
            continue;
        return static_cast<int64_t>(n);
    }
    return -1;
}

// Blocks while the queue is full by items or by runs, a run being neighbouring items of one
// directory: directories 5, 5, 9, 5 make three runs. At the run limit even an item that would
// extend the last run waits.
void CRestoreActivity::QueueRestoreItem(const RestoreItem& item)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    while (KeepQueueing() && (m_Queue.size() > kQueueLimit - 1 || m_nRunCount >= kRunLimit))
        m_QueueCond.wait_for(lock, s_QueueRecheck.Get());
    // The item is dropped without a report once the session is ending.
    if (!KeepQueueing())
        return;
    // Workers wait only while the queue is empty, so this is the one push that has to wake them.
    if (m_Queue.empty()) {
        m_Queue.push_back(item);
        m_nRunCount = 1;
        m_QueueCond.notify_all();
        return;
    }
    // Must be compared before the push, while back() is still the previous item.
    if (m_Queue.back().nDirectoryId != item.nDirectoryId)
        ++m_nRunCount;
    m_Queue.push_back(item);
}

// Returning false ends the calling worker. After the producer finishes, remaining items are still
// handed out, but a stop or a lost channel leaves them in the queue.
bool CRestoreActivity::TakeRestoreItem(RestoreItem& out)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    while (!IsStopRequested() && !m_bProducerFinished.load() && m_Queue.empty() && ChannelUp())
        m_QueueCond.wait_for(lock, s_QueueRecheck.Get());
    if (IsStopRequested() || m_Queue.empty() || !ChannelUp())
        return false;

    const size_t nBefore = m_Queue.size();
    const int64_t nRunsBefore = m_nRunCount;
    out = m_Queue.front();
    m_Queue.pop_front();
    if (m_nExtraWorkers > 0) {
        // Counted while m_QueueMutex is still held, so when a request's last file is taken, its
        // earlier files are already counted and SendToClient can wait for them. This fixes the
        // lock order: never take m_QueueMutex under m_CountersMutex.
        std::lock_guard<std::mutex> counters(m_CountersMutex);
        ++m_DirSendCounters[out.nDirectoryId];
    }
    // A run ends when the new front belongs to another directory. Taking 5 from 5, 9, 9 lowers the
    // count from 2 to 1; taking the first 9 then leaves it at 1.
    if (m_Queue.empty())
        m_nRunCount = 0;
    else if (m_Queue.front().nDirectoryId != out.nDirectoryId && m_nRunCount > 0)
        --m_nRunCount;
    // Wakes the producer only when a limit was reached before this take and neither is now.
    // Workers share the condition variable, hence notify_all.
    if (m_Queue.size() < kQueueLimit && (nBefore >= kQueueLimit || nRunsBefore >= kRunLimit) &&
        m_nRunCount < kRunLimit)
        m_QueueCond.notify_all();
    return true;
}

size_t CRestoreActivity::RestoreQueueSize()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_Queue.size();
}
