// The file-restore manager of the server (g_FileRestoreManager): callers on
// the server (the operator's download and stream-list requests, the
// standby-VM activities) fetch the plain contents of one stored file
// generation without a backup client.
//
// A caller registers a request by the generation's seven ids with the
// client's and the account's keys (AddRequest); the keys are checked against
// the stored key cookies, a worker thread rebuilds the contents into the
// request's download buffer (downloadprepare.h, system/streams/restorespoolfile.h), and
// the caller polls with AddRequest until the request is ready, then reads
// it (PrepareDownload, ReadData, EndDownload).  An hourly expiry pass
// (ExpireRequests) drops failed requests and ready ones whose buffers have
// been idle; Stop drops every request.
//
// Keys: each request holds copies of the two 32-byte keys, compared in
// constant time with the keys of a later call and wiped when the request
// goes.  They are never logged or put in an error text.
//
// Workers: detached threads started on demand; one more starts when requests
// wait and fewer workers are idle than kMaxIdleWorkers and than requests
// wait.  Busy workers are not counted: every waiting request may have one.  A worker ends after kWorkerIdleSeconds without work, at a
// stop, or when it finds the manager stopped.  Stop waits until every worker
// has left, so the manager (and a test's own manager) can go after it.  While
// the hold is not 0 the workers take no queued request.
//
// Locking: m_Mutex (the manager mutex) guards the map, the pending count,
// the stop flag, the hold, the worker counts and every request's state and
// error; it is never held while a buffer, the database or the storage is
// used.  A request's counters (progress, bytes, download start and errors)
// are atomics.  The buffer has its own mutex, a leaf below nothing here.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"

class CRestoreSpoolFile;

// The seven ids of a stored generation: account, client, set, application,
// directory, file, generation; ordered lexicographically.
using FileRestoreKey = std::array<int64_t, 7>;

constexpr size_t kFileRestoreKeyLength = 32;

struct SFileRestoreRequest {
    static constexpr int64_t STATE_QUEUED = 0;
    static constexpr int64_t STATE_PREPARING = 1;
    static constexpr int64_t STATE_READY = 2;
    static constexpr int64_t STATE_FAILED = -1;

    SFileRestoreRequest();
    // Wipes both keys.
    ~SFileRestoreRequest();
    SFileRestoreRequest(const SFileRestoreRequest&) = delete;
    SFileRestoreRequest& operator=(const SFileRestoreRequest&) = delete;

    std::shared_ptr<CRestoreSpoolFile> pBuffer;
    // Under the manager mutex.
    CApiError lastError;
    int64_t nState = STATE_QUEUED;
    // Set at creation, read-only afterwards.
    unsigned char clientKey[kFileRestoreKeyLength] = {};
    unsigned char accountKey[kFileRestoreKeyLength] = {};
    int64_t nReason = 0;
    int64_t nRequestType = 0;
    // The caller that passed the key check (an operator's login; empty for
    // the server's own callers); only it may poll, read or list the request.
    std::string sOwner;
    // Written by the worker or the callers, read by anyone.
    std::atomic<double> dProgress{0};
    std::atomic<int64_t> nDownloadStart{0};
    std::atomic<int64_t> nNativeBytes{0};
    std::atomic<int64_t> nStoredBytes{0};
    std::atomic<int64_t> nDownloadErrors{0};
};

// One stream record of a ready request's contents.
struct SDownloadStream {
    std::string sName;  // UTF-8
    uint32_t nStreamId = 0;
    uint32_t nAttributes = 0;
    int64_t nDataOffset = 0;
    int64_t nDataSize = 0;
};

class CFileRestoreManager;

// The preparation a worker runs for one request (downloadprepare.h's
// PrepareRequestData in the server); tests put their own in.
using FileRestorePrepare = bool (*)(CFileRestoreManager& manager, const FileRestoreKey& key,
                                    SFileRestoreRequest& request, CApiError& error);

class CFileRestoreManager {
public:
    // Idle workers beyond which no further worker is started.
    static constexpr int kMaxIdleWorkers = 4;
    static constexpr int64_t kWorkerIdleSeconds = 3600;
    static constexpr int64_t kExpirySeconds = 3600;
    static constexpr int kWorkerWaitStepSeconds = 120;

    CFileRestoreManager();
    // Stops and waits for the workers.
    ~CFileRestoreManager();
    CFileRestoreManager(const CFileRestoreManager&) = delete;
    CFileRestoreManager& operator=(const CFileRestoreManager&) = delete;

    // Registers the request or reports the known one's state and progress.
    // The keys come as byte counts and bytes (at most 32 used, zero padded).
    // A new key's client and account keys are checked against the cookies
    // of qvbox and customer first; a known key's keys must equal those it
    // was made with ("QVERR_HANDSHAKE_PRIV_ENC" / "QVERR_HANDSHAKE_ACC_ENC").
    // A failed request answers false with its error until an expiry pass
    // drops it.  A new request belongs to sOwner; a known one held by
    // another owner is "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR", as if absent.
    bool AddRequest(const FileRestoreKey& key, int64_t nReason, int64_t nRequestType, int32_t nAccountEncType,
                    uint32_t nAccountKeyLength, const unsigned char* pAccountKey, int32_t nClientEncType,
                    uint32_t nClientKeyLength, const unsigned char* pClientKey, int64_t& nState,
                    double& dProgress, CApiError& error, const std::string& sOwner = std::string());
    // A ready request's size; its buffer is opened for one more reader.
    // "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR" for an unknown key,
    // "QVERR_FILE_NOT_READY_FOR_DOWNLOAD" for one not ready.
    bool PrepareDownload(const FileRestoreKey& key, double& dSize, CApiError& error);
    // Bytes read at the offset, -1 on a read failure, 0 with the error set
    // for an unknown or unready request.
    int ReadData(const FileRestoreKey& key, void* pDestination, uint32_t nLength, CApiError& error, double dOffset);
    // Ends one reader of a ready request; true for an unknown or unready one.
    bool EndDownload(const FileRestoreKey& key, CApiError& error);
    // The stream records of a ready request's contents (prepared for
    // reading), up to the first that does not parse.
    bool ListStreams(const FileRestoreKey& key, std::vector<SDownloadStream>& list, CApiError& error);
    // The registered request, or a new empty one (not registered).
    std::shared_ptr<SFileRestoreRequest> GetRequest(const FileRestoreKey& key);
    // Download start and errors back to 0.
    void ResetDownloadStats(const FileRestoreKey& key);

    // The hourly clean-up (the scheduled work's call): at most once an hour
    // on CRestoreSpoolFile's clock, drops failed requests and ready ones whose
    // buffers have expired; true when this call was that turn.
    bool ExpireRequests();

    // Clears the stop flag (before a run).
    void ClearStop();
    // Sets the stop flag, drops every request, wakes the workers and waits
    // until they have left.  Any thread but a worker's.
    void Stop();
    bool IsStopped() const;
    // The hold: while it is not 0 the workers take no queued request.  The
    // start-up sets it to 0.
    void SetHold(int nHold);
    int GetHold() const;

    // The preparation the workers run (null: PrepareRequestData).
    void SetPrepare(FileRestorePrepare pfnPrepare);
    // How long an idle worker waits before it looks at its idle time again
    // (kWorkerWaitStepSeconds; tests shorten it).
    void SetWorkerWaitStep(std::chrono::milliseconds waitStep);
    // Workers alive and idle (for tests and monitoring).
    int GetWorkerCount() const;
    int GetIdleWorkerCount() const;
    size_t GetRequestCount() const;

private:
    void ProcessThread();
    // One request through its buffer and the preparation.
    bool Prepare(const FileRestoreKey& key, SFileRestoreRequest& request, CApiError& error);
    // The request of the key when it is ready; the errors of PrepareDownload.
    std::shared_ptr<SFileRestoreRequest> ReadyRequest(const FileRestoreKey& key, CApiError& error);
    void StartWorkerIfNeeded();

    // The manager mutex (see "Locking" above); workers start with it released.
    mutable std::mutex m_Mutex;
    std::condition_variable m_Work;      // requests queued, stop
    std::condition_variable m_WorkerGone;
    bool m_bStop = false;
    int m_nHold = 0;
    int64_t m_nPending = 0;
    std::map<FileRestoreKey, std::shared_ptr<SFileRestoreRequest>> m_Requests;
    int m_nWorkers = 0;
    int m_nIdleWorkers = 0;
    int64_t m_nLastExpiry = 0;
    FileRestorePrepare m_pfnPrepare = nullptr;
    std::chrono::milliseconds m_WorkerWaitStep{std::chrono::seconds(kWorkerWaitStepSeconds)};
};

// The process's file-restore manager.
extern CFileRestoreManager g_FileRestoreManager;
