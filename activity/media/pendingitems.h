// The pending items of a media writer run: the stored files the producer
// chose, in order, waiting for the writer threads; and the choices the
// producer makes on its way (which generation of a file, which files of a
// directory, the catalogue name of a directory).
//
// CPendingItemQueue: the producer appends at the back (QueuePendingItem),
// the writers take from the front (NextPendingItem).  At most kMaxQueued
// items wait; the producer then waits for room, the writers wait for
// items, each wait bounded by the queue's wait step and ended by a stop or
// the end of the preparation.  The queue also holds the finished-file set
// (file id, second key: the generation at item level 8, 0 at level 7), so
// a resumed run or a file generation named twice is written once.
//
// Threads: any; one mutex (a leaf) guards the list, the count, the end flag
// and the finished-file set.  The stop test is called under it and must not
// take locks of its own that are held while calling the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct PendingItem {
    int64_t nApplicationId = 0;
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    int64_t nDirKind = 0;  // the directory description's kind byte (0 plain)

    bool operator<(const PendingItem& other) const;
    bool operator==(const PendingItem& other) const;
};

class CPendingItemQueue {
public:
    static constexpr int32_t kMaxQueued = 10001;
    static constexpr std::chrono::milliseconds kWaitStep{120000};
    // Item format levels: 8 keys finished files by generation, 7 by file.
    static constexpr int kLevelByFile = 7;
    static constexpr int kLevelByGeneration = 8;

    // isStopRequested: the activity's stop test.  waitStep: how long one
    // wait lasts before the conditions are looked at again.
    explicit CPendingItemQueue(std::function<bool()> isStopRequested,
                               std::chrono::milliseconds waitStep = kWaitStep);

    // The level and the resumed flag hold for the whole run; set them
    // before the threads start.
    void SetItemLevel(int nLevel) { m_nLevel = nLevel; }
    void SetResumed(bool bResumed) { m_bResumed = bResumed; }
    bool IsResumed() const { return m_bResumed; }

    // The finished-file key of an item at the queue's level.
    std::pair<int64_t, int64_t> FinishedKey(const PendingItem& item) const;

    // Waits for room (a stop ends the wait and the item is still
    // appended), appends the item and wakes one writer.  With bMarkFinished,
    // or on a resumed run, the item's finished-file key is recorded.
    void QueuePendingItem(const PendingItem& item, bool bMarkFinished);
    // Waits for an item, the end of the preparation or a stop.  True with
    // the front item (removed; one producer woken).  False on a stop or
    // when the preparation ended and nothing is left: every writer is
    // woken so that each sees the end.
    bool NextPendingItem(PendingItem& item);

    // The producer queued everything: writers end once the list is empty.
    void SetPreparationFinished();
    // Before a run's threads start.
    void ClearPreparationFinished();
    bool IsPreparationFinished();
    // Wakes every waiter (after a stop request).
    void WakeAll();

    int32_t QueuedCount();
    // The finished-file set (filled from the spill file on resume).
    void MarkFinished(int64_t nFileId, int64_t nSecondKey);
    bool IsFinished(int64_t nFileId, int64_t nSecondKey);

private:
    const std::function<bool()> m_IsStopRequested;
    const std::chrono::milliseconds m_WaitStep;
    int m_nLevel = kLevelByFile;
    bool m_bResumed = false;

    std::mutex m_Mutex;
    std::condition_variable m_ItemCond;
    std::condition_variable m_SpaceCond;
    std::deque<PendingItem> m_Items;
    int32_t m_nCount = 0;
    bool m_bPrepared = false;
    std::set<std::pair<int64_t, int64_t>> m_Finished;
};

// The generation a scan copies of a file: candidates (generation ids, any
// order, at least one) and a reader of a candidate's header backup time
// (false when the candidate cannot be opened or read; the reader reports
// why).  The largest candidate g outside -9,999 to 9,999 is taken as it is,
// rank g, without reading a header.  Otherwise the candidate with the
// largest backup time above 0 wins (the first of equal ones, in ascending
// order), rank its backup time; when no candidate has a backup time above
// 0 the largest candidate that could be read is taken, rank 0, so that a
// file whose headers all carry 0 is still copied.  nGeneration 0 or less:
// nothing to copy.
struct ScanChoice {
    int64_t nGeneration = 0;
    int64_t nRank = 0;
};
ScanChoice ChooseScanGeneration(std::vector<int64_t> candidates,
                                const std::function<bool(int64_t nGeneration, int64_t& nBackupTime)>& readBackupTime);

// A set of type 3 copies, of each directory, only the items of the largest
// rank (in their given order); rank pairs of other sets are all kept.
std::vector<PendingItem> KeepLatestRanked(const std::vector<std::pair<PendingItem, int64_t>>& ranked);

// A directory's catalogue names from its description's name (at most
// 3,071 bytes taken): the share before the first backslash and the
// directory from the backslash on; without one the share is empty.
std::pair<std::string, std::string> SplitCatalogueDirName(const std::string& sName);
