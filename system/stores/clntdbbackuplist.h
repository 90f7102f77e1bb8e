// The stored copies of one backup client's own local database: each copy is
// a stored file in the client's directory (the set path of set 0) whose data
// header names the database file on the client and gives the time of the
// copy.  The list reads them, finds the newest copy of a name and prunes
// old copies so that only those of the newest few days remain.
//
// Invariants: no operation reports an error.  Files whose status, header or
// name cannot be read are left out of the list, so pruning never deletes
// them; a deletion that fails leaves the file but drops its entry.
//
// No lock: each activity or handler uses its own list on its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CBasicPathManager;

struct ClntDBBackupEntry {
    std::string sName;       // the database file's name on the client (UTF-8)
    std::string sFileName;   // the stored file's name in the client's directory
    int64_t nBackupTime = 0; // seconds since 1970, from the data header
};

class CClntDBBackupList {
public:
    // Over the process's path manager.
    CClntDBBackupList();
    // Over the given path manager (not owned; outlives the list).
    explicit CClntDBBackupList(CBasicPathManager& pathManager);

    // Refills the list from the directory of (account, client), in
    // directory order.  Subdirectories and unreadable files are skipped.
    void Load(int64_t nAccountId, int64_t nClientId);

    // The file name of the newest copy of the name (exact, case-sensitive;
    // the first in list order among equal times) into sFileName; true when
    // that copy's backup time is above 0.  sFileName is untouched when the
    // name has no entry.
    bool FindNewest(const char* pszName, std::string& sFileName) const;

    // Replaces the given list by a copy of the entries.
    void CopyEntries(std::vector<ClntDBBackupEntry>& entries) const;

    // For each name, in name order, with copies on at least N local days
    // (N = the configuration's kClientDbCopyDays; a name needs at least one
    // day when N is below 1): deletes the copies made before the start of the
    // N-th newest of those days (the newest day when N is below 2) and drops
    // their entries.  Copies on the newest N days stay, whatever their number.
    void Prune();

    int64_t GetNewestBackupTime() const { return m_nNewestBackupTime; }
    int64_t GetAccountId() const { return m_nAccountID; }
    int64_t GetClientId() const { return m_nClientID; }

private:
    // The logical path of the client's directory, ending in "/".
    std::string DirectoryPath() const;

    CBasicPathManager* m_pPathManager;
    std::vector<ClntDBBackupEntry> m_Entries;
    int64_t m_nNewestBackupTime = 0;
    int64_t m_nAccountID = 0;
    int64_t m_nClientID = 0;
};
