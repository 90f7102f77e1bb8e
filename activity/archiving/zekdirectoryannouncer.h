// Announces each directory of the archived backup set to the archiving
// server (ZekJobScanDir) before its files go, once per directory in a row.
// Held by shared pointer by its archiving job and used by the job's own
// thread only; no locks.
#pragma once

#include <cstdint>
#include <memory>

class CApiError;
class CBasicPathManager;
class CDirStore;
class CGenericActivity;
class CZekArchiverConnection;

class CZekDirectoryAnnouncer {
public:
    CZekDirectoryAnnouncer() = default;
    ~CZekDirectoryAnnouncer();
    CZekDirectoryAnnouncer(const CZekDirectoryAnnouncer&) = delete;
    CZekDirectoryAnnouncer& operator=(const CZekDirectoryAnnouncer&) = delete;

    // Binds the path manager and the owning activity (may be null: no
    // status is shown) and forgets everything else.
    void Init(CBasicPathManager* pPathManager, CGenericActivity* pOwner);
    // The job and set announced from now on; loads the set's directory
    // store (a failed load leaves the store as it loaded: descriptions then
    // come from the directories' own files).  bHeaderFlag: the set's header
    // flag.
    void OpenSet(int64_t nJobId, int64_t nAccountId, int64_t nClientId, int64_t nSetId, bool bHeaderFlag);
    // Announces directory (nApplicationId, nDirectoryId) unless it is the
    // one announced last: its path (one trailing backslash removed), its
    // type word, and 1 unless the set's header flag is set.  False with the
    // store's or the archiving server's error.
    bool AnnounceDirectory(CZekArchiverConnection& connection, int64_t nApplicationId, int64_t nDirectoryId,
                           CApiError& error);

    // The archiving server's id of the directory announced last.
    int64_t LastZekDirId() const { return m_nLastZekDirId; }

private:
    CBasicPathManager* m_pPathManager = nullptr;
    CGenericActivity* m_pOwner = nullptr;
    std::shared_ptr<CDirStore> m_pDirStore;
    bool m_bAnnounced = false;
    bool m_bHeaderFlag = false;
    int64_t m_nJobId = 0;
    int64_t m_nAccountId = 0;
    int64_t m_nClientId = 0;
    int64_t m_nSetId = 0;
    int64_t m_nLastApplicationId = 0;
    int64_t m_nLastDirectoryId = 0;
    int64_t m_nLastZekDirId = 0;
};
