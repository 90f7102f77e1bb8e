// Test support: library queues (system/libraryservice/libraryqueues.h) that only record
// what producers hand them, and a guard that installs them while it lives.
//
//   auto pQueues = std::make_shared<CRecordingLibraryQueues>();
//   CLibraryQueuesInstall install(pQueues);
//   ... code under test ...
//   pQueues->Candidates()  -> every offered record, size filter not applied
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "system/libraryservice/libraryqueues.h"

class CRecordingLibraryQueues : public ILibraryQueues {
public:
    struct Removal {
        bool bLibFiles = false;   // lib_files (true) or private_files rows
        std::array<int64_t, 7> ids{};
    };

    bool AddLibraryCandidate(const StoredFileRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Candidates.push_back(record);
        return true;
    }
    void AddReceivedFile(const StoredFileRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Received.push_back(record);
    }
    bool QueueLibFilesRemoval(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Removals.push_back({true, {a, b, c, d, e, f, g}});
        return true;
    }
    bool QueuePrivateFilesRemoval(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f,
                                  int64_t g) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Removals.push_back({false, {a, b, c, d, e, f, g}});
        return true;
    }
    void AddStatistics(const int64_t (&differences)[kBackupCounters], bool bRefresh) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (int i = 0; i < kBackupCounters; ++i)
            m_Totals[i] += differences[i];
        m_nRefreshes += bRefresh ? 1 : 0;
    }
    void AddPrivateFilesAdded(int64_t nRows) override { m_nPrivateFilesAdded += nRows; }
    int64_t GetPrivateFilesAdded() override { return m_nPrivateFilesAdded; }
    void ResetPrivateFilesAdded() override { m_nPrivateFilesAdded = 0; }

    // Copies of what was handed over so far, in order; Take* also forget it.
    std::vector<StoredFileRecord> TakeCandidates() { return Take(m_Candidates); }
    std::vector<StoredFileRecord> TakeReceived() { return Take(m_Received); }
    std::vector<Removal> TakeRemovals() { return Take(m_Removals); }
    std::vector<int64_t> Totals()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return {std::begin(m_Totals), std::end(m_Totals)};
    }

private:
    template <class T>
    std::vector<T> Take(std::vector<T>& from)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<T> taken;
        taken.swap(from);
        return taken;
    }

    std::mutex m_Mutex;
    std::vector<StoredFileRecord> m_Candidates;
    std::vector<StoredFileRecord> m_Received;
    std::vector<Removal> m_Removals;
    int64_t m_Totals[kBackupCounters] = {};
    int m_nRefreshes = 0;
    int64_t m_nPrivateFilesAdded = 0;
};

// Installs the queues for its lifetime and puts back what was installed.
class CLibraryQueuesInstall {
public:
    explicit CLibraryQueuesInstall(std::shared_ptr<ILibraryQueues> pQueues) : m_pPrevious(InstalledLibraryQueues())
    {
        InstallLibraryQueues(std::move(pQueues));
    }
    ~CLibraryQueuesInstall() { InstallLibraryQueues(m_pPrevious); }
    CLibraryQueuesInstall(const CLibraryQueuesInstall&) = delete;
    CLibraryQueuesInstall& operator=(const CLibraryQueuesInstall&) = delete;

private:
    std::shared_ptr<ILibraryQueues> m_pPrevious;
};
