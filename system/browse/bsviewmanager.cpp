/*
 * Provides the browse trees of backup sets from a cache that detached worker threads fill. A miss
 * queues a request and reports its progress; a worker takes it, loads the set's view file or else
 * builds the tree, and puts the result in the cache, where the next ask finds it. m_QueueLock
 * guards the queue, the pending count and the failures, m_ThreadLock the count of running workers,
 * and m_MapLock the paths of the view files. Workers use the manager through its plain pointer, so
 * Stop has to see them all end before it is destroyed, and after a Stop nothing is served until
 * ClearStop.
 */
#include "system/browse/bsviewmanager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>
#include <vector>

#include "api/eventlog.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/setbrowserecords.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "system/browse/viewbuild.h"
#include "system/browse/viewfile.h"
#include "system/streams/filestream.h"
#include "util/settings.h"

CBSViewManager g_BackupSetViewManager;

namespace {

constexpr int32_t kDirNotFoundType = 769;
// The longest single wait of an idle processing thread; it re-checks after.
constexpr std::chrono::milliseconds kWaitStep = std::chrono::seconds(120);
// The block size for reading view files, and the fill level at which SaveViewFile writes its
// buffer out.
constexpr uint32_t kIoBuffer = 65536;

// Reads a view file through its stream, in blocks.
class CStreamSource : public IViewByteSource {
public:
    CStreamSource(CQvBinaryFileStream& stream, int64_t nSize) : m_Stream(stream), m_nRemaining(nSize) {}

    // Fills the whole request or returns false, crossing block borders as needed: with 1 byte left
    // in the block, a read of 4 takes that byte, fetches the next block and takes 3 more. After
    // false, part of pBuffer may already be written.
    bool Read(void* pBuffer, size_t nBytes) override
    {
        unsigned char* pOut = static_cast<unsigned char*>(pBuffer);
        while (nBytes > 0) {
            if (m_nAt == m_Buffer.size()) {
                m_Buffer.resize(kIoBuffer);
                CApiError error;
                if (!m_Stream.Read(m_Buffer.data(), kIoBuffer, error) || m_Stream.GetLastCount() <= 0)
                    return false;
                // Cut to the bytes that arrived, because m_nAt reaching the size is the sign that
                // the block is used up. A short read would otherwise hand out bytes that are not
                // from the file.
                m_Buffer.resize(static_cast<size_t>(m_Stream.GetLastCount()));
                m_nAt = 0;
            }
            const size_t nTake = std::min(nBytes, m_Buffer.size() - m_nAt);
            std::memcpy(pOut, m_Buffer.data() + m_nAt, nTake);
            m_nAt += nTake;
            pOut += nTake;
            nBytes -= nTake;
            // Counts down from the file size given at construction, so 0 means that the file was
            // used exactly to its end. LoadViewFile relies on this.
            m_nRemaining -= static_cast<int64_t>(nTake);
        }
        return true;
    }
    int64_t Remaining() const override { return m_nRemaining; }

private:
    CQvBinaryFileStream& m_Stream;
    int64_t m_nRemaining;
    std::vector<unsigned char> m_Buffer;
    size_t m_nAt = 0;
};

// Stores the low 32 bits, lowest byte first, whatever the byte order of the machine: 0x01020304
// becomes 04 03 02 01. LoadViewFile puts the build time together in the same order.
void PutLE32(unsigned char* p, int64_t n)
{
    const uint32_t u = static_cast<uint32_t>(n);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

void FillItem(const CBSDirView& node, SetBrowseList& item)
{
    // The 15 counters lie in three groups of five: protected at 0 to 4, stored at 5 to 9 and
    // generations at 10 to 14. Within each group the order is library, plain, master, delta,
    // archived, so master is 2, 7 and 12. The items take them in another order, so the index has
    // to be checked, not the sequence of lines.
    const int64_t* s = node.m_nStats;
    item.m_sName = node.m_sName;
    item.m_nEntryId = node.m_nEntryId;
    item.m_nApplicationId = node.m_nApplicationId;
    item.m_nType = node.m_nType;
    item.m_nStatus = node.m_nStatus;
    item.m_dDeltaStored = static_cast<double>(s[8]);
    item.m_nDeltaGenerations = s[13];
    item.m_dDeltaProtected = static_cast<double>(s[3]);
    item.m_dLibraryStored = static_cast<double>(s[5]);
    item.m_nLibraryGenerations = s[10];
    item.m_dLibraryProtected = static_cast<double>(s[0]);
    item.m_dMasterStored = static_cast<double>(s[7]);
    item.m_nMasterGenerations = s[12];
    item.m_dMasterProtected = static_cast<double>(s[2]);
    item.m_dPlainStored = static_cast<double>(s[6]);
    item.m_nPlainGenerations = s[11];
    item.m_dPlainProtected = static_cast<double>(s[1]);
    item.m_dArchivedStored = static_cast<double>(s[9]);
    item.m_dArchivedProtected = static_cast<double>(s[4]);
    item.m_nArchivedGenerations = s[14];
    item.m_nLastChangeTime = node.m_nValue1;
    item.m_nLastCountTime = node.m_nValue2;
}

void DeleteQuietly(const std::string& sPath)
{
    CApiError ignored;
    platformfs::FileDelete(sPath.c_str(), ignored);
}

}  // namespace

CBSViewManager::CBSViewManager(CBasicPathManager* pPathManager, int nCacheCapacity)
    : m_pPathManager(pPathManager), m_Cache(nCacheCapacity)
{
}

CBSViewManager::~CBSViewManager()
{
    // The workers must be gone before the files are deleted: one still running could save a new
    // file after the map was emptied, and that file would stay on disk.
    Stop();
    DeleteViewFiles();
}

void CBSViewManager::ClearStop()
{
    // Stop leaves the flag set. Until it is cleared, EnsureThread starts no worker and the waiting
    // calls return an empty pointer.
    m_bStop = false;
}

void CBSViewManager::SignalStop()
{
    {
        // Under the queue lock, so that a thread between its check and its
        // wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_bStop = true;
    }
    // Every idle worker has to wake and leave, so one notification is not enough.
    m_QueueSignal.notify_all();
}

void CBSViewManager::Stop()
{
    SignalStop();
    {
        std::unique_lock<std::mutex> lock(m_ThreadLock);
        // The loop tests the count again after each wake-up or second, so neither a spurious
        // wake-up nor a missed one matters.
        while (m_nRunning > 0)
            m_ThreadEnded.wait_for(lock, std::chrono::seconds(1));
    }
    // Requests are dropped only now because a worker holds a plain pointer into the queue while it
    // serves one. The swap into a list declared outside the lock lets them be destroyed after the
    // lock is released.
    std::list<std::unique_ptr<CBSViewRequest>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        dropped.swap(m_Queue);
        m_nPending = 0;
    }
}

int CBSViewManager::GetRunningThreadCount()
{
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    return m_nRunning;
}

int CBSViewManager::GetPendingCount()
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return m_nPending;
}

void CBSViewManager::RequestView(const BackupSetKey& key, int64_t& nState, int64_t& nProgress, int64_t& nTotal)
{
    // Called before the request is queued, so the pending count it looks at covers only earlier
    // requests still waiting for a worker.
    EnsureThread();
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // One request per set: a second caller joins the one queued or being served and gets its
        // progress. Taken requests stay in the list until they are finished for this reason.
        for (const auto& pRequest : m_Queue) {
            if (pRequest->key == key) {
                // Serve changes these values without the queue lock, which is why they are read as
                // atomics. The three may therefore come from slightly different moments.
                nState = pRequest->nState.load();
                nProgress = pRequest->nProgress.load();
                nTotal = pRequest->nTotal.load();
                return;
            }
        }
        auto pRequest = std::make_unique<CBSViewRequest>();
        pRequest->key = key;
        m_Queue.push_back(std::move(pRequest));
        nState = nProgress = nTotal = 0;
        ++m_nPending;
    }
    m_QueueSignal.notify_one();
}

void CBSViewManager::EnsureThread()
{
    if (m_bStop)
        return;
    int nRunning = 0;
    {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        nRunning = m_nRunning;
    }
    // The first worker is started without conditions, a further one only when earlier requests are
    // still waiting. With one idle worker and nothing pending, none is added. The two locks are
    // taken one after the other here, never nested.
    if (nRunning >= 1) {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        if (m_nPending < 1)
            return;
    }
    {
        // The count is taken for the new thread before it starts, so the
        // bound holds however many callers race here.
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        // Tested again under the lock, since other callers may have started workers after the
        // count was read above.
        if (m_nRunning >= kMaxThreads)
            return;
        ++m_nRunning;
    }
    try {
        StartDetachedThread([this] { ViewProcessingThread(); }, __FILE__, __LINE__);
    } catch (const std::system_error& e) {
        LogException(e, __FILE__, __LINE__);
        // No thread exists to give the count back, so it is done here; otherwise Stop would wait
        // for ever for a worker that never ran.
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        --m_nRunning;
        m_ThreadEnded.notify_all();
    }
}

// Takes queued requests one at a time, serves each without holding a lock, and leaves when stopped
// or when idle for longer than m_nIdleMs. Exceptions are logged inside the loop, because one
// escaping would end the process and would skip the count at the end.
void CBSViewManager::ViewProcessingThread()
{
    // The running count was taken for this thread by EnsureThread.
    while (!m_bStop) {
        CBSViewRequest* pTaken = nullptr;
        bool bLeave = false;
        try {
            std::unique_lock<std::mutex> lock(m_QueueLock);
            const std::chrono::milliseconds idle(m_nIdleMs.load());
            const auto tDeadline = std::chrono::steady_clock::now() + idle;
            for (;;) {
                if (m_bStop) {
                    bLeave = true;
                    break;
                }
                // m_nPending counts the requests still in state kQueued, not the length of the
                // list, which also holds those other workers have taken.
                if (m_nPending >= 1) {
                    for (const auto& pRequest : m_Queue) {
                        if (pRequest->nState == CBSViewRequest::kQueued) {
                            pRequest->nState = CBSViewRequest::kTaken;
                            --m_nPending;
                            // The plain pointer outlives the lock: only the worker that took a
                            // request removes it, and Stop clears the list only after all workers
                            // have ended.
                            pTaken = pRequest.get();
                            break;
                        }
                    }
                    break;
                }
                // A single wait lasts as long as the idle time, held between 1 millisecond and 120
                // seconds, and the deadline is tested after each. With an idle time of 300 seconds
                // the worker wakes at about 120, 240 and 360 seconds and leaves at the third.
                const auto tStep = std::chrono::steady_clock::now() +
                                   std::clamp<std::chrono::milliseconds>(idle, std::chrono::milliseconds(1),
                                                                         kWaitStep);
                // A request queued just as the wait timed out is still served.
                if (m_QueueSignal.wait_until(lock, tStep) == std::cv_status::timeout &&
                    std::chrono::steady_clock::now() > tDeadline && m_nPending < 1) {
                    bLeave = true;
                    break;
                }
            }
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
        if (bLeave)
            break;
        // Nothing was taken, for instance after an exception above; the loop starts over with the
        // stop check.
        if (pTaken == nullptr)
            continue;
        try {
            Serve(*pTaken);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
        // Whatever the outcome, the request goes: the next RequestView of
        // the set queues a new one.
        RemoveRequest(pTaken);
    }
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    --m_nRunning;
    // Notified with the lock held: a waiting Stop cannot see the count at 0, return and let the
    // manager be destroyed while this call is still using the condition variable.
    m_ThreadEnded.notify_all();
}

void CBSViewManager::RemoveRequest(const CBSViewRequest* pRequest)
{
    // Declared before the lock, so it is destroyed after it: the request is freed once the queue
    // is open again.
    std::unique_ptr<CBSViewRequest> dropped;
    std::lock_guard<std::mutex> lock(m_QueueLock);
    for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
        if (it->get() == pRequest) {
            dropped = std::move(*it);
            m_Queue.erase(it);
            return;
        }
    }
}

void CBSViewManager::Serve(CBSViewRequest& request)
{
    // A file that is missing, cannot be opened or does not read back whole is no error here; the
    // view is simply built anew.
    if (LoadViewFile(request))
        return;
    auto view = std::make_shared<CBSDirView>();
    // Taken before the counting starts, so changes made to the set during a long build are later
    // than the time the view carries.
    const int64_t nBuildTime = static_cast<int64_t>(std::time(nullptr));
    CBSViewBuilder builder(m_pPathManager != nullptr ? *m_pPathManager : g_sPathManager, m_StepHook);
    // The state is set before each phase because RequestView passes it on to callers while the
    // work is running.
    request.nState = CBSViewRequest::kCounting;
    builder.CountEntries(request.key, request.nTotal);
    request.nState = CBSViewRequest::kBuilding;
    CApiError error;
    const bool bBuilt = builder.BuildFromSet(request.key, *view, request.nProgress, error);
    // The builder's reports are logged for a successful build as well; only a false result counts
    // as a failure.
    for (const CApiError& report : builder.m_Reports.m_Errors)
        LogApiError(report, "", 0, "");
    if (!bBuilt) {
        LogApiError(error, "", 0, "");
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // Kept by set for WaitForViewOrFailure, which polls for it. A newer failure of the same
        // set replaces the older one.
        m_Failures[request.key] = error;
        return;
    }
    PublishView(request.key, view, nBuildTime);
    std::lock_guard<std::mutex> lock(m_QueueLock);
    m_Failures.erase(request.key);
}

bool CBSViewManager::LoadViewFile(CBSViewRequest& request)
{
    std::string sPath;
    {
        std::lock_guard<std::mutex> lock(m_MapLock);
        auto it = m_ViewFiles.find(request.key);
        if (it == m_ViewFiles.end())
            return false;
        // The path is copied so that the map is not locked while the file is read. If the file is
        // deleted in the meantime, the open fails and the caller builds the view.
        sPath = it->second;
    }
    CQvBinaryFileStream stream;
    CApiError error;
    if (!stream.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error))
        return false;
    request.nState = CBSViewRequest::kLoading;
    request.nProgress = 0;
    auto view = std::make_shared<CBSDirView>();
    CStreamSource source(stream, stream.GetSize());
    unsigned char timeField[4];
    if (!source.Read(timeField, 4))
        return false;
    // The inverse of PutLE32. The bytes are widened to unsigned before shifting, so a high top
    // byte does not shift into the sign bit of an int.
    const int64_t nBuildTime = static_cast<int32_t>(static_cast<uint32_t>(timeField[0]) |
                                                    (static_cast<uint32_t>(timeField[1]) << 8) |
                                                    (static_cast<uint32_t>(timeField[2]) << 16) |
                                                    (static_cast<uint32_t>(timeField[3]) << 24));
    const bool bRead = ReadViewTree(source, *view, [&] {
        request.nProgress += 1;
        if (m_StepHook)
            m_StepHook(3);
    });
    // A file with bytes after its tree is not one this manager wrote.
    if (!bRead || source.Remaining() != 0)
        return false;
    stream.Close(error);
    // Cached with the build time from the file, not the time of loading, so a reloaded view does
    // not pass for a fresh one. It is not saved again.
    m_Cache.Put(request.key, view, nBuildTime);
    return true;
}

void CBSViewManager::PublishView(const BackupSetKey& key, const BSDirViewPtr& view, int64_t nBuildTime)
{
    // The cache comes first, so waiting callers get the view without waiting for the file to be
    // written. A failed save costs only the file.
    m_Cache.Put(key, view, nBuildTime);
    SaveViewFile(key, *view, nBuildTime);
}

void CBSViewManager::SaveViewFile(const BackupSetKey& key, const CBSDirView& view, int64_t nBuildTime)
{
    // A name the record cannot hold, or a tree deeper than a reader takes:
    // the view stays in the cache only and is built again once evicted.
    if (!ViewFitsFile(view))
        return;
    const std::string sDirectory = m_sViewFileDirectory.empty() ? Settings().GetTempDir() : m_sViewFileDirectory;
    std::string sPath;
    int fd = -1;
    CApiError error;
    // Each save goes to a new temporary file. The set's previous file stays in the map, and
    // usable, until the new one is complete.
    if (!platformfs::FileTemporary(sDirectory.c_str(), sPath, fd, error)) {
        LogApiError(error, "", 0, "");
        return;
    }
    CQvBinaryFileStream stream;
    if (!stream.Attach(fd, CQvBinaryFileStream::OPEN_WRITE, error)) {
        error.AddErrorText(sPath.c_str());
        LogApiError(error, "", 0, "");
        CApiError ignored;
        // The descriptor did not pass to the stream, so it has to be closed here.
        platformfs::FileClose(fd, ignored);
        DeleteQuietly(sPath);
        return;
    }
    std::vector<unsigned char> buffer;
    // A flush follows as soon as the buffer reaches kIoBuffer, so it never holds more than that
    // plus the last piece added. Reserving for both avoids growing it during the walk.
    buffer.reserve(kIoBuffer + kViewRecordMax);
    bool bWritten = true;
    auto flush = [&]() {
        // After the first failed write nothing more is written and error keeps that failure. The
        // false result also goes back to WriteViewTree through its callback.
        if (!buffer.empty() && bWritten && !stream.Write(buffer.data(), static_cast<uint32_t>(buffer.size()), error))
            bWritten = false;
        buffer.clear();
        return bWritten;
    };
    buffer.resize(4);
    // The build time is the first 4 bytes, ahead of the tree; LoadViewFile reads them in that
    // order.
    PutLE32(buffer.data(), nBuildTime);
    WriteViewTree(view, [&](const void* pData, size_t nSize) {
        const unsigned char* p = static_cast<const unsigned char*>(pData);
        buffer.insert(buffer.end(), p, p + nSize);
        return buffer.size() < kIoBuffer || flush();
    });
    // Writes the remainder, which is usually shorter than a block and so has not triggered a
    // flush.
    flush();
    CApiError closeError;
    // The result counts, since some systems report a failed write only when the file is closed.
    const bool bClosed = stream.Close(closeError);
    if (!bWritten || !bClosed) {
        // A file cut short would only fail its next load: it is not kept.
        CApiError& failure = bWritten ? closeError : error;
        failure.AddErrorText(sPath.c_str());
        LogApiError(failure, "", 0, "");
        DeleteQuietly(sPath);
        return;
    }
    std::string sOld;
    {
        // The map is switched to the finished file under the lock, so a reader gets the old path
        // or the new one, both complete. The old file is deleted after the lock is released.
        std::lock_guard<std::mutex> lock(m_MapLock);
        auto it = m_ViewFiles.find(key);
        if (it != m_ViewFiles.end()) {
            sOld = it->second;
            it->second = sPath;
        } else {
            m_ViewFiles.emplace(key, sPath);
        }
    }
    if (!sOld.empty())
        DeleteQuietly(sOld);
}

void CBSViewManager::ReleaseView(const BackupSetKey& key)
{
    std::string sPath;
    {
        std::lock_guard<std::mutex> lock(m_MapLock);
        // The cached view and the file's entry go under one hold of the map lock. A caller that
        // already has the view keeps it, as it is shared by pointer; only the cache's reference
        // ends.
        m_Cache.Remove(key);
        auto it = m_ViewFiles.find(key);
        if (it != m_ViewFiles.end()) {
            sPath = it->second;
            m_ViewFiles.erase(it);
        }
    }
    if (!sPath.empty())
        DeleteQuietly(sPath);
}

void CBSViewManager::DeleteViewFiles()
{
    std::lock_guard<std::mutex> lock(m_MapLock);
    for (const auto& entry : m_ViewFiles)
        DeleteQuietly(entry.second);
    m_ViewFiles.clear();
}

std::string CBSViewManager::GetViewFilePath(const BackupSetKey& key)
{
    std::lock_guard<std::mutex> lock(m_MapLock);
    auto it = m_ViewFiles.find(key);
    return it == m_ViewFiles.end() ? std::string() : it->second;
}

// Polls the cache until the view is there and returns an empty pointer only when the manager
// stops. A failed build does not end the wait: its request is gone by then, and the next round
// queues a new one.
BSDirViewPtr CBSViewManager::WaitForView(const BackupSetKey& key, int64_t& nBuildTime)
{
    while (!m_bStop) {
        BSDirViewPtr view = m_Cache.Find(key, nBuildTime);
        if (view)
            return view;
        int64_t nState = 0;
        int64_t nProgress = 0;
        int64_t nTotal = 0;
        RequestView(key, nState, nProgress, nTotal);
        PlatformSleepMs(m_nAskIntervalMs.load());
    }
    return BSDirViewPtr();
}

BSDirViewPtr CBSViewManager::WaitForViewOrFailure(const BackupSetKey& key, int64_t& nBuildTime, CApiError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // A failure left by an earlier build is dropped first, so that the error returned comes
        // from a build that ended after this call began.
        m_Failures.erase(key);
    }
    while (!m_bStop) {
        BSDirViewPtr view = m_Cache.Find(key, nBuildTime);
        if (view)
            return view;
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            auto failed = m_Failures.find(key);
            if (failed != m_Failures.end()) {
                error = failed->second;
                // Taken out as it is handed over, so it is reported once. The cache was asked
                // first, so a view that is present wins over a failure.
                m_Failures.erase(failed);
                return BSDirViewPtr();
            }
        }
        int64_t nState = 0;
        int64_t nProgress = 0;
        int64_t nTotal = 0;
        RequestView(key, nState, nProgress, nTotal);
        PlatformSleepMs(m_nAskIntervalMs.load());
    }
    // Reached only through a stop; error is not set here, so the caller sees an empty pointer
    // without a reason.
    return BSDirViewPtr();
}

BSDirViewPtr CBSViewManager::GetViewOrStatus(const BackupSetKey& key, SetBrowse_Response_Msg& response,
                                             int64_t& nBuildTime)
{
    // These values stand when the cache has the view. On a miss RequestView overwrites all three
    // with the state of the request.
    response.m_Header.m_nViewState = kSetBrowseStateReady;
    response.m_Header.m_nProgress = 0;
    response.m_Header.m_nTotal = 0;
    BSDirViewPtr view = m_Cache.Find(key, nBuildTime);
    if (!view)
        RequestView(key, response.m_Header.m_nViewState, response.m_Header.m_nProgress, response.m_Header.m_nTotal);
    return view;
}

void CBSViewManager::Browse(const BackupSetKey& key, const std::string& sPath, SetBrowse_Response_Msg& response)
{
    int64_t nBuildTime = 0;
    // Never waits: without a view the response carries only state and progress, and the client has
    // to ask again. The local pointer also keeps the tree alive while pNode points into it, even
    // if the cache evicts the view.
    const BSDirViewPtr view = GetViewOrStatus(key, response, nBuildTime);
    if (!view)
        return;
    const CBSDirView* pNode = view.get();
    if (!sPath.empty()) {
        pNode = CBSDirView::FindPath(view.get(), sPath);
        if (pNode == nullptr) {
            SetKeyError(response.m_Error, kDirNotFoundType, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
            return;
        }
    } else {
        SetBrowseList& root = response.m_Items.emplace_back();
        // An empty path lists the top level, preceded by an item for the root itself. That item
        // carries the view's build time in both id fields, so it is not an entry to look up.
        root.m_nEntryId = nBuildTime;
        root.m_nApplicationId = nBuildTime;
        root.m_nType = 0;
        root.m_nStatus = kSetBrowseRootStatus;
    }
    // Only the direct children are listed; a deeper level takes another call with its path.
    for (const auto& pChild : pNode->m_Children)
        FillItem(*pChild, response.m_Items.emplace_back());
}
