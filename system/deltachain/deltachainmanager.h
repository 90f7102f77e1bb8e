// The delta-chain settings: which delta-chain length is in force for a
// backup set of a customer's client.
//
// Operators keep chain configurations (table deltachain_detail: a chain
// length per configuration and backup type) and assign one to a customer or
// a client (deltachain_cfg_id of customer and qvbox; NULL or 0: none).  The
// length for a backup type is the system setting (configuration value
// configid::kDeltaChainLength, read through Settings()), replaced by the
// customer's configuration when it has an entry for the type, and that by
// the client's.  A length outside 3 to 100, from any level, is 9.
//
// The three tables are read on the first question and again after
// Invalidate; settings that cannot be read give the system setting and are
// read again at the next question.  The type of each backup set asked for
// (set_type of its latest backup_sets row) is kept for the life of the
// process; a set without a row counts as type 0 and is asked again.
//
// Locks: m_Mutex is held over a whole question, the database reads
// included; the pooled connection's lock and the settings' lock come after
// it.  Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

struct DeltaChainInfoList;

class CDeltaChainManager {
public:
    // Built-in bounds of a chain length and the length used outside them.
    static constexpr int64_t kMinChainLength = 3;
    static constexpr int64_t kMaxChainLength = 100;
    static constexpr int64_t kFallbackChainLength = 9;

    CDeltaChainManager();
    CDeltaChainManager(const CDeltaChainManager&) = delete;
    CDeltaChainManager& operator=(const CDeltaChainManager&) = delete;

    // The delta-chain length in force for the backup set nSetId (its req_id)
    // of the client: the length for the set's backup type.  Never fails:
    // unreadable settings give the system setting, an unknown set type 0.
    int64_t GetChainLength(int64_t nAccountId, int64_t nClientId, int64_t nSetId);
    // The most files a delta chain of the set may span before it counts as
    // too long: twice GetChainLength plus one.
    int64_t GetDeltaChainInterval(int64_t nAccountId, int64_t nClientId, int64_t nSetId);
    // The operator's delta-chain information: the list is emptied, then with
    // nSetId below 1 holds one record per backup type of BackupTypes() (in
    // that order), otherwise one record for the set's own type.
    void GetDeltaChainInfo(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                           std::vector<DeltaChainInfoList>& list);
    // Forgets the loaded configurations (not the set types): the next
    // question reads the tables again.  Called after an operator changes a
    // configuration or its assignment, here and on the other nodes.
    void Invalidate();

    // The backup types the information lists, in order.
    const std::vector<int64_t>& BackupTypes() const { return m_BackupTypes; }

private:
    // Reads the three tables unless loaded (m_Mutex held); a failed query
    // leaves the manager unloaded with no configuration at all.
    void LoadSettings();
    // The three queries into the maps; false at the first that fails.
    bool ReadSettings();
    // The length for the backup type (m_Mutex held), within the bounds.
    int64_t ChainLengthFor(int64_t nAccountId, int64_t nClientId, int64_t nBackupType) const;
    // The set's backup type, from the cache or the database (m_Mutex held);
    // 0, not kept, when the set has no row or the query fails.
    int64_t GetSetType(int64_t nAccountId, int64_t nClientId, int64_t nSetId);

    std::mutex m_Mutex;  // every member below
    bool m_bLoaded = false;
    // configuration id -> backup type -> chain length
    std::map<int64_t, std::map<int64_t, int64_t>> m_Lengths;
    std::map<int64_t, int64_t> m_CustomerConfig;  // account id -> configuration id
    std::map<int64_t, int64_t> m_ClientConfig;    // client id -> configuration id
    // (account id, client id, set id) -> backup type; never cleared
    std::map<std::tuple<int64_t, int64_t, int64_t>, int64_t> m_SetTypes;
    std::vector<int64_t> m_BackupTypes;
};

// The process-wide delta-chain manager.
extern CDeltaChainManager g_DeltaChainManager;
