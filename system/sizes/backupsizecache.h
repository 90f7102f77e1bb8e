// The size changes of one backup set, collected by an activity that stores
// or removes many of its files and reported to the director as one sum
// (IQvDirector::AddBackupSize) at most once a second, when the activity
// moves to another set, on Flush and at destruction.
//
//   CBackupSizeCache sizes;
//   sizes.SetBackupSet(nClientId, nSetId);
//   sizes.AddSize(nStored, nProtected);       // a stored file
//   sizes.SubtractSize(nStored, nProtected);  // a replaced or removed one
//   sizes.Flush();
//
// A report is made whenever both ids are above 0, also when its sums are 0
// (a selected set whose files are empty, or that saw no file at all, still
// gets its entry in the director's size list); changes collected without a
// set are dropped at the next report.  No lock: one thread (the
// owner's) uses a cache; the director serialises the reports.
#pragma once

#include <cstdint>
#include <ctime>

class CBackupSizeCache {
public:
    CBackupSizeCache() = default;
    // Reports what is pending when a set is selected.
    ~CBackupSizeCache();
    CBackupSizeCache(const CBackupSizeCache&) = delete;
    CBackupSizeCache& operator=(const CBackupSizeCache&) = delete;

    // Selects the set (client id = box_id, set id = req_id).  Another pair
    // than the selected one: the selected pair's changes are reported and
    // zeroed first.  The same pair keeps them.  Either way the next change
    // is reported at once.
    void SetBackupSet(int64_t nClientId, int64_t nSetId);
    // Adds the changes; reports them when the second differs from the last
    // report's (a net decrease is reported as negative numbers).
    void AddSize(int64_t nStored, int64_t nProtected);
    // As AddSize, subtracting.
    void SubtractSize(int64_t nStored, int64_t nProtected);
    // Reports the pending changes now; the report time stays.
    void Flush();

    int64_t PendingStored() const { return m_nStored; }
    int64_t PendingProtected() const { return m_nProtected; }

private:
    // Reports (both ids above 0) and zeroes the changes.
    void Report();
    void Changed();

    time_t m_tLastReport = 0;
    int64_t m_nClientID = -1;
    int64_t m_nSetId = -1;
    int64_t m_nStored = 0;
    int64_t m_nProtected = 0;
};
