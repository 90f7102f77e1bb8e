// The director's size accounting: the stored, protected and native size of
// every backup set, kept in memory per client and set.  The sizes of the
// active rows of backup_sets are read on first use after construction or
// after the loaded flag was cleared; between, the size reports of the
// activities and the backup connections (AddBackupSize and friends of the
// director) change them.  backup_sets keeps no native size: it is what the
// reports set, 0 otherwise.
//
// Locks: m_Mutex is taken before the database's locks (a load or refresh
// runs under it) and is otherwise a leaf.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

class CApiError;

// The sizes of one backup set, in bytes.
struct BackupSizeRecord {
    int64_t nStored = 0;
    int64_t nProtected = 0;
    int64_t nNative = 0;
};

class CBackupSize {
public:
    // Size changes of one set (an unknown set starts at 0); a size never
    // goes below 0.  The source file and line name the reporter (kept for
    // tracing only).
    void Add(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile, int nLine);
    void Sub(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile, int nLine);
    // Sets the stored and protected size of one set (native unchanged).
    void Set(int64_t nBoxId, int64_t nSetId, int64_t nStored, int64_t nProtected, const char* pszFile, int nLine);
    // Sets all three sizes of one set.
    void Set(int64_t nBoxId, int64_t nSetId, const BackupSizeRecord& sizes);
    // Marks the client's sets deleted: they count no more, and the next
    // refresh drops them.
    void DeleteClient(int64_t nBoxId);
    // Brings the list in line with the active rows of backup_sets: the sets
    // marked deleted and those without an active row are dropped, an active
    // row not in the list is added with its row's sizes.  Leaves the list
    // loaded.  False with the database's error when the rows cannot be read
    // (the list is then unchanged).
    bool Refresh(CApiError& error);

    // A client's sizes summed over its sets.
    BackupSizeRecord GetClientSizes(int64_t nBoxId);
    // The sizes of all sets summed.
    BackupSizeRecord GetTotals();
    // The sizes of one set (0 for a set not in the list).
    BackupSizeRecord GetSetSizes(int64_t nBoxId, int64_t nSetId);
    // Whether the set is in the list (and not marked deleted); its sizes
    // into out when it is.
    bool FindSet(int64_t nBoxId, int64_t nSetId, BackupSizeRecord& out);
    // Remembers the time and stored size of the size cookie last issued for
    // a set in the list; nothing for another set.
    void RecordCookie(int64_t nBoxId, int64_t nSetId, int64_t nTime, int64_t nStored);
    // The time and stored size of that cookie (0 and 0 before any, or for a
    // set not in the list).
    std::pair<int64_t, int64_t> GetCookie(int64_t nBoxId, int64_t nSetId);

    // Clears the loaded flag: the next use reads backup_sets again.
    void ClearLoaded();
    // Drops every set and the loaded flag.
    void Reset();
    bool IsLoaded();

private:
    struct Entry {
        BackupSizeRecord sizes;
        bool bDeleted = false;
        int64_t nCookieTime = 0;    // of the size cookie last issued
        int64_t nCookieStored = 0;
    };
    using Key = std::pair<int64_t, int64_t>;   // client id, set id

    // Reads backup_sets when not loaded: each active row's stored and
    // protected size replace those of its set (the others stay as they
    // are).  A failed read leaves the list as it is and is tried again at
    // the next use.  Under m_Mutex.
    void EnsureLoaded();
    // The entry of a set, made when missing (a deleted one starts again at
    // 0).  Under m_Mutex.
    Entry& EntryOf(int64_t nBoxId, int64_t nSetId);

    std::mutex m_Mutex;   // the members below
    std::map<Key, Entry> m_Sets;
    bool m_bLoaded = false;
};
