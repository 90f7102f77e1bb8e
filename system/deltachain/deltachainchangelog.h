// The change log of one backup set's delta chains: which directories of
// which application received new delta generations since the set's chains
// were last optimised (table deltachain_change_log, one row per
// (application, directory)).  An activity that stores delta files into a
// backup set holds one log for the set (shared ownership, for the
// activity's life) and tells it the application and directory of each delta
// file it stores; the file optimisation reads and removes the rows.
//
// The rows of the set already there are read on the first LogChange; a pair
// is inserted once.  Database failures are swallowed: a failed read is tried
// again at the next call, a failed insert at the next call for the pair.
//
// Locks: m_Mutex serialises the activity's threads over the log; the pooled
// connection's lock comes after it.  Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

class CDeltaChainChangeLog {
public:
    // The log of the client's backup set nSetId (its req_id).
    CDeltaChainChangeLog(int64_t nAccountId, int64_t nClientId, int64_t nSetId);
    CDeltaChainChangeLog(const CDeltaChainChangeLog&) = delete;
    CDeltaChainChangeLog& operator=(const CDeltaChainChangeLog&) = delete;

    // Records that directory nDirId of application nApplId received a new
    // delta generation: inserts the row unless it is known to exist.
    void LogChange(int64_t nApplId, int64_t nDirId);

private:
    // Reads the set's rows into m_Known (m_Mutex held); false when the query
    // fails.
    bool LoadKnown();

    std::mutex m_Mutex;  // the members below
    bool m_bLoaded = false;
    const int64_t m_nAccountID;
    const int64_t m_nClientID;
    const int64_t m_nSetId;
    std::map<int64_t, std::set<int64_t>> m_Known;  // appl_id -> dir_ids with a row
};
