// The statistics scan ("STORE_STAT", type 137): reads the header of every
// stored generation of the storage, an account, a client or one backup set
// and sorts it into two scales of size classes, one by stored size (type 1)
// and one by protected size (type 2).  Each bucket counts files, their
// protected and stored bytes, masters (0x8000), deltas (0x4000 without
// 0x8000) and library links (0xE0000, neither).  The buckets and a status
// line are published in g_StatisticScanData while it runs; at the end the
// buckets, the scope (a type-3 row: limit the account, files the client,
// value the set, -1 meaning all) and the state row (times, current path,
// position "a-c-s-share-dir-file-gen") are saved in statisticscan and
// statisticscanstate.
//
// A start with items sets new scales and scope and begins at zero.  A start
// without items resumes the saved scan after its saved position, with its
// saved scope and counters; when the saved scan had finished, it begins at
// zero with the saved scales and scope instead (a finished scan is never
// counted twice).
//
// Each set is read under its read-only lock (lock type 18).  A revocation
// (Abort, the director displacing the lock) inside a set ends that set,
// releases it and the scan goes on with the next; one pending between sets
// ends the scan unfinished.  A stop ends it unfinished too.  Listings never
// remove anything.
//
// Locks: the run mutex (Run; Interrupt waits on it); g_StatisticScanData's
// mutex, under which nothing else is taken.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/records/storagesizerecords.h"
#include "system/chain/clientactivity.h"
#include "util/runfunctionsqueue.h"

class CActivityManager;
class CApiError;
class CBackupSetLock;
class CBasicPathManager;

// One scale of size limits: limits ascending, one bucket per limit and a
// last one for everything above the greatest.
template <class T>
class CScaleStorer {
public:
    CScaleStorer() { Reset(); }
    virtual ~CScaleStorer() = default;

    void Reset()
    {
        m_Limits.clear();
        m_Buckets.assign(1, m_Blank);
    }
    void AddLimit(double dLimit)
    {
        m_Limits.push_back(dLimit);
        m_Buckets.push_back(m_Blank);
        std::sort(m_Limits.begin(), m_Limits.end());
    }
    // The first bucket whose limit is greater than s - 1, else the last: a
    // whole size equal to a whole limit is in that limit's bucket.
    size_t BucketOf(double dSize) const
    {
        for (size_t n = 0; n < m_Limits.size(); ++n)
            if (m_Limits[n] > dSize - 1)
                return n;
        return m_Limits.size();
    }
    double LimitOf(size_t n) const { return n < m_Limits.size() ? m_Limits[n] : -1; }
    size_t Count() const { return m_Buckets.size(); }
    T& Bucket(size_t n) { return m_Buckets[n]; }
    const T& Bucket(size_t n) const { return m_Buckets[n]; }
    // Every bucket blank again; the limits stay.
    void ZeroBuckets() { std::fill(m_Buckets.begin(), m_Buckets.end(), m_Blank); }

private:
    std::vector<double> m_Limits;
    std::vector<T> m_Buckets;
    T m_Blank;
};

// The published results (g_StatisticScanData).
struct StatisticsScanData {
    // Guards the published results; a leaf.
    std::mutex m_Mutex;
    std::vector<CStatisticScanList> m_List;
    CStatisticScanResp m_Resp;
    time_t m_tLastPublished = 0;

    StatisticsScanData();
};
extern StatisticsScanData g_StatisticScanData;

class CStoreScan : public CClientActivity {
public:
    static constexpr int kActivityType = 137;
    static constexpr int32_t kLockType = 18;
    // account, client, set, share, directory, file, generation.
    using Position = std::array<int64_t, 7>;

    // The request's items (empty: resume the saved scan); pPathManager:
    // the storage to walk (null: the live one).
    explicit CStoreScan(const std::vector<CStatisticScanList>& vItems, CBasicPathManager* pPathManager = nullptr);
    ~CStoreScan() override;

    void Run() override;
    // Stop reason 18 with the text and a revocation request; with bWait
    // returns once the scan acknowledged it.  Does not set the stop flag.
    void Abort(const char* pszText, bool bWait) override;
    bool IsWaiting() override { return HasStopRequest(); }
    void Interrupt() override;
    void WakeIO() override {}
    bool HasStopRequest() { return m_StopRequest.IsRequested(); }
    // Publishes the buckets and the state; without bForce at most once a
    // second.
    void Publish(bool bForce);

    // Whether the entry lies strictly after the resume point.
    bool IsAfterResumePoint(const Position& entry) const;
    const Position& GetResumePoint() const { return m_ResumePoint; }
    const CScaleStorer<CStatisticScanList>& StoredScale() const { return m_Stored; }
    const CScaleStorer<CStatisticScanList>& ProtectedScale() const { return m_Protected; }
    int32_t ScopeAccount() const { return m_nScopeAccount; }
    int32_t ScopeClient() const { return m_nScopeClient; }
    int32_t ScopeSet() const { return m_nScopeSet; }

    // "%ld-%ld-%ld-%ld-%ld-%ld-%ld"; false for any other text.
    static bool ParsePosition(const std::string& sText, Position& out);
    static std::string FormatPosition(const Position& position);

protected:
    // Told after each file was read (counted or not) and after each set's
    // lock was let go; nothing here.  Test programs stop or revoke there.
    virtual void OnFileRead(const Position& position) { (void)position; }
    virtual void OnSetEnd(int64_t nAccount, int64_t nClient, int64_t nSet)
    {
        (void)nAccount;
        (void)nClient;
        (void)nSet;
    }

private:
    bool Interrupted() { return IsStopRequested() || HasStopRequest(); }
    // The entry being read, saved as the resume point when the scan ends
    // unfinished.
    void SetCurrentPosition(const Position& position) { m_Current = position; }
    void LoadState();
    // Replaces the saved buckets and state in one transaction; a failure
    // keeps the previous save whole and counts one database error.
    void SaveState();
    void SetScales(const std::vector<CStatisticScanList>& vItems);
    void ScanAll();
    void ScanAccount(int64_t nAccount);
    void ScanClient(int64_t nAccount, int64_t nClient);
    void ScanBackupSet(int64_t nAccount, int64_t nClient, int64_t nSet);
    int64_t GetClientStatus(int64_t nClient);
    void ScanFile(const std::string& sPath, int64_t nLocationHint);
    // The ids of the level below the given ones, ascending.
    std::vector<int64_t> ListIds(int64_t nAccount, int64_t nClient = 0, int64_t nSet = 0, int64_t nShare = 0);
    void AddDatabaseError(const CApiError& error);

    const std::vector<CStatisticScanList> m_Items;
    CBasicPathManager* m_pPathManager;
    CScaleStorer<CStatisticScanList> m_Stored;
    CScaleStorer<CStatisticScanList> m_Protected;
    int32_t m_nScopeAccount = -1;
    int32_t m_nScopeClient = -1;
    int32_t m_nScopeSet = -1;
    Position m_ResumePoint{};
    Position m_Current{-1, 0, 0, 0, 0, 0, 0};
    time_t m_tStart = 0;
    time_t m_tEnd = 0;
    std::string m_sCurrentPath;
    std::string m_sRunTimePoint;
    bool m_bRunning = false;
    std::shared_ptr<CBackupSetLock> m_pLock;
    CStopRequest m_StopRequest;
    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;
};

// The operator's requests: the published figures (operation 0); a start
// unless a scan runs (1; true also when one runs, nothing started); a stop
// of the running scan with reason 1 (2; nothing without one).
void ReadStatisticScan(CStatisticScanResp& resp, std::vector<CStatisticScanList>& vList);
bool StartStatisticScan(CActivityManager& manager, const std::vector<CStatisticScanList>& vItems, CApiError& error,
                        std::shared_ptr<CStoreScan>* pOut = nullptr, CBasicPathManager* pPathManager = nullptr);
void StopStatisticScan(CActivityManager& manager);
