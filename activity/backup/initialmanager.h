// The import of a client's seeded initial backups ("IMPORT_INITBACKUP",
// type 111): the sets listed by the operator under one import folder, each
// imported by a CInitialImport of its own (cinitialimport.h), at most a
// given number at a time.  With a target location id of 1 or more plain
// seeded files are moved into storage on that location, otherwise they are
// copied.
//
// For each set, in request order: the set's backup-set lock (read/write),
// the seed's description, the destination set: one that exists without the
// awaiting-import flag (8) is skipped ("ERR_INITIAL_BACKUP_SKIPPED"), one
// that awaits the import of another seed refused
// ("ERR_INITIAL_BACKUP_MISMATCH_ERROR"); otherwise the set is marked as
// awaiting import, its backup_sets row written and its import started.  A
// marked set whose import was stopped is resumed by the same request.
//
// Threads: Run on the activity's own thread; m_Mutex guards the pending
// and running lists (waits of one second, woken by OnStop and WakeIO);
// m_BodyMutex is held by Run (Interrupt waits for it).  Keys are wiped once
// handed to an import and never logged.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/records/noderequestrecords.h"
#include "system/chain/systemactivity.h"

class CActivityManager;

class CInitialManager : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 111;
    static constexpr uint32_t kMaxKey = 32;

    // A maximum below 1 counts as 1; nThreads is the number of extra worker
    // threads of each import (below 0: 0).
    CInitialManager(const std::string& sPath, int64_t nAccountId, int64_t nClientId, int64_t nLocationId,
                    int64_t nMaxImports, int64_t nThreads, std::vector<StartInitImportList> sets);

    // The manager that starts the imports; without one no import starts
    // ("QVERR_ACTIVITY_THREAD_NOT_STARTED" for each set).  Set before start.
    void SetActivityManager(CActivityManager* pManager) { m_pActivities = pManager; }

    const std::string& GetPath() const { return m_sPath; }
    int64_t GetAccountId() const { return m_nAccountID; }
    int64_t GetClientId() const { return m_nClientID; }
    int64_t GetLocationId() const { return m_nLocationId; }
    int64_t GetMaxImports() const { return m_nMaxImports; }
    int64_t GetThreads() const { return m_nThreads; }
    const std::vector<StartInitImportList>& GetSets() const { return m_Sets; }

    // Starts the imports as described above, then waits until every import
    // it started has ended or been stopped (or the manager is stopped).
    void Run() override;
    int64_t GetQueuedItemCount() override;
    void OnStop() override;
    void WakeIO();
    void Interrupt() override;

    // The key of a seed set: kind 2 the stored-secret text decoded (a text
    // that does not decode, or a key over 32 bytes, fails), kind 1 the
    // first 16 bytes of the client's enc_cookie (no qvbox row: failure with
    // "QVERR_FAILED_TO_GET_QVBOX_INFO"), any other kind no key.
    bool GetSetKey(int32_t nKind, const std::string& sKeyText, unsigned char key[kMaxKey], uint32_t& nLength,
                   CApiError& error);

private:
    void StartImports();
    void StartImport(const StartInitImportList& request);
    bool PopRequest(StartInitImportList& out);
    // Under m_Mutex.
    int64_t CountRunningImports();

    const std::string m_sPath;
    const std::string m_sRoot;
    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nLocationId;
    const int64_t m_nMaxImports;
    const int64_t m_nThreads;
    const std::vector<StartInitImportList> m_Sets;
    CActivityManager* m_pActivities = nullptr;
    long m_nGroup = 0;

    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::deque<StartInitImportList> m_Pending;
    std::vector<int64_t> m_Running;
    std::mutex m_BodyMutex;
};
