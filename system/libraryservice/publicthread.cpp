/*
 * Answers, from a queue and a pool of worker threads, whether the library already holds a file or
 * enough copies of it exist. AddRequest wraps the two messages and hands them to the registered
 * service, which queues them or replies at once. A worker takes the oldest question, FillResponse
 * fills its list, and Finish sends the response and frees the rest. Start registers the object and
 * Stop ends the run, after which WaitEnded has to join the thread before another Start can
 * succeed. The registration pointer, the queue and the stop flag are shared between threads, each
 * under its mutex.
 */
#include "system/libraryservice/publicthread.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/libraryservice/signaturecounts.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {
constexpr int kLookupSignatureBytes = 16;
constexpr int kLookupStatusInvalid = 0;
constexpr int kLookupStatusOrphaned = 2;
// Header flags of a library file that no library file may carry: the
// library bits, HDR_DELTA, HDR_MASTER.
constexpr uint64_t kLibraryFileForbidden = 0xEC000;
constexpr uint64_t HDR_ZERO_KEY = 0x1000;
constexpr uint64_t HDR_ACCOUNT_KEY = 0x1;
// Type word of a standard exception caught by a worker.
constexpr short kLookupExceptionType = 0x305;
// Seconds a worker waits for a question before it looks at the stop flag.
constexpr int kLookupIdleWaitSeconds = 120;

// The running service AddRequest queues for, under its lock.
std::mutex s_LookupInstanceMutex;
// Not owned. AddRequest keeps the mutex while it uses the object, so WaitEnded, which the
// destructor calls, cannot deregister it halfway through an Enqueue.
CPublicThread* s_pLookupInstance = nullptr;
std::atomic<int64_t> s_nLookupQueries{0};

// A message without the expected header gives 0, which Enqueue treats as a small file.
double LookupRequestFileSize(Abstract_Api_Structure* pRequest)
{
    const BackupFileWReq* pHeader = MessageHeader<BackupFileWReq>(pRequest);
    return pHeader != nullptr ? pHeader->m_dField4 : 0.0;
}

// A zero id in the row means no owner at that level, so a zero session id cannot match it. A row
// of account 7 and client 9, asked about by account 7 and client 3, gives 0x01 + 0x02 + 0x04 =
// 0x07.
int LookupOwnerFlags(int64_t nRowAccount, int64_t nRowClient, const LibraryLookupRequest& request)
{
    int nFlags = 0;
    if (nRowAccount != 0) {
        nFlags |= kLookupAccount;
        if (nRowAccount == request.nAccountId)
            nFlags |= kLookupSessionAccount;
    }
    if (nRowClient != 0) {
        nFlags |= kLookupClient;
        if (nRowClient == request.nClientId)
            nFlags |= kLookupSessionClient;
    }
    return nFlags;
}

// Whether a library file's header flags fit the scope of its row.
bool LibraryHeaderFitsScope(uint64_t nFlags, int64_t nRowAccount, int64_t nRowClient)
{
    if ((nFlags & kLibraryFileForbidden) != 0)
        return false;
    // The first flag found decides, so a file with both key flags is judged as one of the
    // system's. With neither flag the row needs both an account and a client.
    if ((nFlags & HDR_ZERO_KEY) != 0)
        return nRowAccount == 0 && nRowClient == 0;
    if ((nFlags & HDR_ACCOUNT_KEY) != 0)
        return nRowAccount != 0 && nRowClient == 0;
    return nRowAccount != 0 && nRowClient != 0;
}

// The answer's data blocks: entries go into the current block, which is
// closed (appended to the list) once its length plus one entry reaches the
// limit.
class LookupAnswerWriter {
public:
    explicit LookupAnswerWriter(ApiItems<BackupFileWList>* pItems) : m_pItems(pItems) {}

    void Add(int nFlags, uint32_t nValue, const unsigned char* pFullSig)
    {
        if (m_pItems == nullptr)
            return;
        unsigned char* pEntry = reinterpret_cast<unsigned char*>(m_Block.m_Data) + m_Block.m_nDataLength;
        pEntry[0] = static_cast<unsigned char>(nFlags);
        for (int i = 0; i < 4; ++i)
            pEntry[1 + i] = static_cast<unsigned char>(nValue >> (8 * i));
        std::memcpy(pEntry + 5, pFullSig, kLookupSignatureBytes);
        m_Block.m_nDataLength += kLookupEntryBytes;
        // Entries are not split over blocks: after 1558 of them the length is 32718, one more
        // would make 32739, and the block is closed.
        if (m_Block.m_nDataLength + kLookupEntryBytes >= kLookupBlockLimit)
            Close();
    }
    // Add calls this for a full block and FillResponse once after the last row, without which a
    // partly filled block would be missing from the answer. An empty block is not appended.
    void Close()
    {
        if (m_pItems == nullptr || m_Block.m_nDataLength == 0)
            return;
        m_pItems->push_back(m_Block);
        m_Block.m_nDataLength = 0;
    }

private:
    ApiItems<BackupFileWList>* m_pItems;
    BackupFileWList m_Block;
};

// Reads a signature column (its first 16 bytes, zero-filled when shorter);
// false for NULL or a failed read.
bool ReadLookupSignature(ApiResultSet& rows, int nColumn, unsigned char* pOut)
{
    if (rows.isNULL(nColumn))
        return false;
    return rows.getBinary(nColumn, reinterpret_cast<char*>(pOut), kLookupSignatureBytes) == 0;
}
} // namespace

// These four are defined here because the header only forward-declares the message class, and a
// unique_ptr needs the complete type to delete it.
LibraryLookupRequest::LibraryLookupRequest() = default;
LibraryLookupRequest::~LibraryLookupRequest() = default;
LibraryLookupRequest::LibraryLookupRequest(LibraryLookupRequest&&) noexcept = default;
LibraryLookupRequest& LibraryLookupRequest::operator=(LibraryLookupRequest&&) noexcept = default;

// Stop has to come before the join, since the workers run until the flag is set. The join is
// needed as well: a thread just started may not hold m_RunMutex yet, and Stop would return without
// waiting for it.
CPublicThread::~CPublicThread()
{
    Stop();
    WaitEnded();
    ClearRequests();
}

void CPublicThread::AddRequest(int64_t nAccountId, int64_t nClientId, int64_t nSetNumber,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    LibraryLookupRequest request;
    request.pRequest.reset(pRequest);
    request.pResponse.reset(pResponse);
    // The shared reference keeps the manager alive while the question waits in the queue.
    request.pManager = pRequest != nullptr ? pRequest->m_pManager : nullptr;
    request.nOperation = nOperation;
    request.nAccountId = nAccountId;
    request.nClientId = nClientId;
    request.nSetId = nSetNumber;
    std::lock_guard<std::mutex> lock(s_LookupInstanceMutex);
    if (s_pLookupInstance != nullptr)
        s_pLookupInstance->Enqueue(std::move(request));
    else
        AnswerAtOnce(request);
}

void CPublicThread::Enqueue(LibraryLookupRequest request)
{
    // A question lacking either message is dropped without an answer; the by-value parameter frees
    // what it holds.
    if (!request.pRequest || !request.pResponse)
        return;
    // A file of 500000 bytes is queued while 50 questions wait and answered at once when 51 do.
    // One of 1048576 bytes or more is queued however long the queue is.
    const double dSize = LookupRequestFileSize(request.pRequest.get());
    {
        std::lock_guard<std::mutex> lock(m_ListMutex);
        // A stopped service answers at once: nothing would take the question.
        if (!m_bStop && !(dSize < kLookupSmallFile && m_Requests.size() > kLookupOverloadQueue)) {
            m_Requests.push_back(std::move(request));
            m_Wake.notify_one();
            return;
        }
    }
    // Reached with m_ListMutex released, so sending does not keep the workers from the queue.
    AnswerAtOnce(request);
}

void CPublicThread::AnswerAtOnce(LibraryLookupRequest& request)
{
    if (request.pResponse && request.pRequest) {
        // The same status change marks a failed generation check in FillResponse.
        request.pResponse->m_nStatus = request.pRequest->m_nStatus + 1;
        if (auto* pList = dynamic_cast<Api_RecordMessage*>(request.pResponse.get()))
            pList->ItemList().clear();
    }
    Finish(request);
}

void CPublicThread::Finish(LibraryLookupRequest& request)
{
    if (request.pManager && request.pResponse) {
        // Read before the call: the order in which arguments are evaluated is unspecified, so
        // release() could empty the pointer before the sequence was taken from it.
        const uint64_t nSequence = request.pResponse->m_nSequence;
        request.pManager->SendResponse(request.pResponse.release(), nSequence, request.nOperation);
    }
    // Frees the response when there was no manager to send it; after a send the pointer is already
    // empty. Clearing all three also means that an idle worker, which reuses its request object,
    // does not hold on to a manager.
    request.pResponse.reset();
    request.pRequest.reset();
    request.pManager.reset();
}

// FillResponse copies this pointer under the same lock, so a replaced reader lives until the
// questions using it are done.
void CPublicThread::SetStoredFiles(std::shared_ptr<ILibraryLookupFiles> pFiles)
{
    std::lock_guard<std::mutex> lock(m_ListMutex);
    m_pFiles = std::move(pFiles);
}

void CPublicThread::Reset()
{
    std::lock_guard<std::mutex> lock(m_ListMutex);
    m_bStop = false;
}

bool CPublicThread::Start(const char* pszFile, int nLine)
{
    std::lock_guard<std::mutex> start(m_StartLock);
    if (m_Thread.Size() != 0)
        return false;
    // Must precede the thread: a flag left set by an earlier Stop would end the new run at once.
    Reset();
    try {
        StartGroupThread(m_Thread, [this] { Run(); }, pszFile, nLine);
    } catch (const std::system_error&) {
        return false;
    }
    std::lock_guard<std::mutex> lock(s_LookupInstanceMutex);
    s_pLookupInstance = this;
    return true;
}

void CPublicThread::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    CThreadGroup workers;
    // Starts at 1 because this thread is itself a worker, which makes 15 + 1 = 16.
    for (int i = 1; i < kWorkers; ++i) {
        try {
            StartGroupThread(workers, [this] { ProcessThread(); }, "cpublicthread", __LINE__);
        } catch (const std::system_error&) {
            break;   // fewer workers answer
        }
    }
    ProcessThread();
    // ProcessThread returns after the stop flag is set, so the other workers are ending too.
    // Joining them before the queue is cleared keeps m_RunMutex held until no worker is left.
    workers.JoinAll();
    ClearRequests();
}

void CPublicThread::Stop()
{
    {
        // Set under the lock the workers wait with. Otherwise a worker that had just tested the
        // flag could miss the wake-up and sleep on for up to 120 seconds.
        std::lock_guard<std::mutex> lock(m_ListMutex);
        m_bStop = true;
    }
    m_Wake.notify_all();
    // Taken only to wait until Run lets go of it. A worker calling this would wait for Run while
    // Run waits to join that worker.
    std::lock_guard<std::mutex> run(m_RunMutex);
}

void CPublicThread::WaitEnded()
{
    std::lock_guard<std::mutex> start(m_StartLock);
    {
        // Deregistering before the join makes AddRequest answer by itself from here on. Run does
        // not take m_StartLock, so holding that lock across the join cannot block it.
        std::lock_guard<std::mutex> lock(s_LookupInstanceMutex);
        if (s_pLookupInstance == this)
            s_pLookupInstance = nullptr;
    }
    m_Thread.JoinAll();
    // What came between the end of Run and the deregistration.
    ClearRequests();
}

void CPublicThread::ClearRequests()
{
    std::deque<LibraryLookupRequest> requests;
    {
        std::lock_guard<std::mutex> lock(m_ListMutex);
        requests.swap(m_Requests);
    }
    // Freed outside the lock: the messages and the manager references go.
}

size_t CPublicThread::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_ListMutex);
    return m_Requests.size();
}

int64_t CPublicThread::QueriesRun()
{
    return s_nLookupQueries.load();
}

bool CPublicThread::GetNextRequest(LibraryLookupRequest& request)
{
    std::unique_lock<std::mutex> lock(m_ListMutex);
    // The flag is tested before the queue, so after a stop the waiting questions are left for
    // ClearRequests. The loop also copes with timeouts and spurious wake-ups by testing both
    // again.
    while (!m_bStop) {
        if (!m_Requests.empty()) {
            request = std::move(m_Requests.front());
            m_Requests.pop_front();
            return true;
        }
        m_Wake.wait_for(lock, std::chrono::seconds(kLookupIdleWaitSeconds));
    }
    return false;
}

void CPublicThread::ProcessThread()
{
    // Read once per worker, so a changed setting reaches this value with the next Start. A setting
    // of 5 gives 4.
    const int64_t nThreshold = static_cast<int64_t>(Settings().GetLong(configid::kLibraryThreshold)) - 1;
    LibraryLookupRequest request;
    while (GetNextRequest(request)) {
        try {
            FillResponse(request, nThreshold);
        } catch (const std::exception& e) {
            // Logged; the question is answered with what was found before.
            LogApiError(CApiError(-2, e.what(), kLookupExceptionType), "", 0, "cpublicthread");
        }
        // Outside the try block, so a question whose lookup threw is still sent and freed.
        Finish(request);
    }
}

void CPublicThread::FillResponse(LibraryLookupRequest& request, int64_t nThreshold)
{
    const BackupFileWReq* pHeader = MessageHeader<BackupFileWReq>(request.pRequest.get());
    ApiItems<BackupFileWList>* pItems = MessageItems<BackupFileWList>(request.pResponse.get());
    if (pHeader == nullptr || !request.pResponse)
        return;
    std::shared_ptr<ILibraryLookupFiles> pFiles;
    {
        std::lock_guard<std::mutex> lock(m_ListMutex);
        pFiles = m_pFiles;
    }
    if (pItems != nullptr)
        pItems->clear();

    // 1. The generation the client means to send a delta against must
    // still rest on a master.
    const int64_t nGeneration = pHeader->m_nFlagWord;
    // The file id travels as a double in m_dErrorNumber and the generation in m_nFlagWord.
    // Generation 0 skips the check; a failed check changes the status word but does not end the
    // lookup.
    const int64_t nFileId = static_cast<int64_t>(pHeader->m_dErrorNumber);
    if (nGeneration != 0 && pFiles &&
        !pFiles->CheckDeltaChainAnchor(request.nAccountId, request.nClientId, request.nSetId, pHeader->m_nAppId,
                                       pHeader->m_nDirId, nFileId, nGeneration))
        request.pResponse->m_nStatus = request.pRequest->m_nStatus + 1;

    // 2. Pre-checks: no lookup wanted, or too few copies of the first
    // signature for the answer to weigh enough.
    if ((pHeader->m_nFlags & kLookupNoQuery) != 0)
        return;
    const unsigned char* pFirstSig = reinterpret_cast<const unsigned char*>(pHeader->m_Field6);
    if (ISignatureCounts* pCounts = InstalledSignatureCounts()) {
        // With a threshold of 4, a count of 3 ends here with an empty list. Without installed or
        // ready counts the database decides.
        if (pCounts->IsReady() && pCounts->GetCounterTableValue(pFirstSig, kLookupSignatureBytes) < nThreshold)
            return;
    }
    s_nLookupQueries.fetch_add(1);

    const bool bAllAccounts = Settings().GetBool(configid::kCommonFilesAllAccounts);
    const double dSize = pHeader->m_dField4;
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    LookupAnswerWriter writer(pItems);
    // A library entry adds the whole threshold, so one is enough to pass step 5; a candidate adds
    // 1.
    int64_t nWeight = 0;

    // 3. Library entries.
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT full_sig, pub_id, COALESCE(account_id,0), COALESCE(box_id,0), status, pub_date "
                        "FROM public_files WHERE ";
        // The parameter is bound only when the text names it. With the setting off, rows whose
        // account_id is NULL drop out too, since NULL equals nothing in SQL.
        if (!bAllAccounts) {
            select.m_sSQL += "account_id = :AccID AND ";
            select.SetLong(":AccID", request.nAccountId);
        }
        select.m_sSQL += "first_sig = :sig AND file_size = :size";
        select.SetBinary(":sig", pFirstSig, kLookupSignatureBytes);
        select.SetWholeDouble(":size", dSize);
        CApiError error;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
        while (rows && rows->Next() == 0) {
            unsigned char fullSig[kLookupSignatureBytes];
            if (!ReadLookupSignature(*rows, 0, fullSig))
                continue;
            const int64_t nPublicId = sysdb::ColumnLong(*rows, 1);
            const int64_t nRowAccount = sysdb::ColumnLong(*rows, 2);
            const int64_t nRowClient = sysdb::ColumnLong(*rows, 3);
            const int64_t nStatus = sysdb::ColumnLong(*rows, 4);
            const int64_t nDate = sysdb::ColumnLong(*rows, 5);
            int nFlags = LookupOwnerFlags(nRowAccount, nRowClient, request);
            // With a current time of 1000000 the limit is 740800: an orphaned entry dated 740799
            // is left out and adds no weight, one dated 740800 stays.
            if (nStatus == kLookupStatusOrphaned && nDate < nNow - kLookupOrphanSeconds)
                continue;
            // An invalid entry is marked without reading its file. Unusable entries are still
            // listed and weigh as much as usable ones.
            if (nStatus == kLookupStatusInvalid) {
                nFlags |= kLookupUnusable;
            } else {
                uint64_t nHeaderFlags = 0;
                if (!pFiles || !pFiles->ReadLibraryFileFlags(nRowAccount, nRowClient, nPublicId, nHeaderFlags) ||
                    !LibraryHeaderFitsScope(nHeaderFlags, nRowAccount, nRowClient))
                    nFlags |= kLookupUnusable;
            }
            // The entry has four bytes for the id, so its low 32 bits are sent.
            writer.Add(nFlags, static_cast<uint32_t>(nPublicId), fullSig);
            nWeight += nThreshold;
        }
    }

    // 4. Candidate copies.
    const int64_t nMinimum = static_cast<int64_t>(Settings().GetLong(configid::kCommonFileMinKB)) * 1024;
    // A positive weight from step 3 opens this query for small files too. Otherwise a minimum
    // setting of 100 requires 102400 bytes.
    if (nWeight > 0 || dSize >= static_cast<double>(nMinimum)) {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT box_id, req_id, dir_id, account_id, full_sig FROM private_files WHERE ";
        if (!bAllAccounts) {
            select.m_sSQL += "account_id = :AccID AND ";
            select.SetLong(":AccID", request.nAccountId);
        }
        select.m_sSQL += "first_sig = :sig AND file_size = :size";
        select.SetBinary(":sig", pFirstSig, kLookupSignatureBytes);
        select.SetWholeDouble(":size", dSize);
        const uint32_t nCopies = static_cast<uint32_t>(Settings().GetLong(configid::kLibraryThreshold));
        CApiError error;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
        while (rows && rows->Next() == 0) {
            unsigned char fullSig[kLookupSignatureBytes];
            if (!ReadLookupSignature(*rows, 4, fullSig))
                continue;
            const int64_t nRowClient = sysdb::ColumnLong(*rows, 0);
            const int64_t nRowAccount = sysdb::ColumnLong(*rows, 3);
            // Each row makes its own entry, equal full signatures included. With a threshold of 4
            // and no library entry, three rows list nothing and four are listed.
            writer.Add(kLookupCandidate | LookupOwnerFlags(nRowAccount, nRowClient, request), nCopies, fullSig);
            ++nWeight;
        }
    }

    // 5. Too light an answer lists nothing.
    if (nWeight < nThreshold) {
        // Removes blocks already closed; entries in the open block go with the writer.
        if (pItems != nullptr)
            pItems->clear();
        return;
    }
    writer.Close();
}
