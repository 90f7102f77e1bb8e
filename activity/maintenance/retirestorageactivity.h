// The storage retirement ("SUSPEND_STORAGE", type 152): works off one
// piece of the director's retirement work list (CRetireStorageTable),
// moving every stored entry of the piece's directory tree that lies on the
// retired location to a location of the owner's storage group
// (extendfs::RelocateTree: entry by entry, depth first, in batches published
// with a sync each; a directory with subdirectories is relocated once more
// after them, which removes its emptied copy).  The
// progress and the outcome go back to the director's queue; an ending
// retirement that was not stopped starts the next ones.
//
// The request's directory, by its ids (rows tested in order; -6 a library
// level): set -6 the client library; client -6 the account library;
// account -6 the shared library; an account above 0 the backup set's
// directory; account 0 the whole "data" directory.
//
// Locks: the run mutex (Run; Interrupt waits on it); the starter's
// process-wide mutex, under which the director's queue and the activity
// manager are called.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "extendfs/relocation.h"
#include "qvsystem/director/directorrecords.h"
#include "system/chain/systemactivity.h"

class CActivityManager;
class CApiError;
class CBackupSetLock;


class RetireStorageActivity : public CGenericSystemActivity, private extendfs::IRelocationProgress {
public:
    static constexpr int kActivityType = 152;
    static constexpr int32_t kLockType = 16;

    // pExtFS: the storage whose entries move (null: the live one).
    RetireStorageActivity(const RetireStorageRequest& request, const std::string& sPath, int64_t nGroup,
                          std::shared_ptr<CBackupSetLock> pLock, extendfs::CExtendFSManager* pExtFS = nullptr);
    ~RetireStorageActivity() override;

    void Run() override;
    void Interrupt() override;

    const RetireStorageRequest& GetRequest() const { return m_Request; }
    const std::string& GetPath() const { return m_sPath; }
    int64_t GetGroup() const { return m_nGroup; }
    // Whether the last run moved the whole tree.
    bool Succeeded() const { return m_bOk; }
    int64_t MovedDirectories() const { return m_nDirectories; }
    int64_t MovedBytes() const { return m_nBytes; }

    // The logical directory of a request (see above), as the path manager
    // gives it (a set's directory and "data/" end with the separator); the
    // description and the status text show it so, the walk takes it without
    // the trailing separator.
    static std::string RequestPath(const RetireStorageRequest& request);

private:
    bool MoveTree(const std::string& sPath, extendfs::CStorageLocation* pDestination);
    // The walk's questions: the stop request (reported with the path) and
    // the progress, at most once a second; and each entry moved, counted.
    bool StopBeforeEntry(const std::string& sPath) override;
    void EntryRelocated(const std::string& sPath, int64_t nBytes) override;
    void ReportProgress(const std::string& sPath, bool bForce);

    const RetireStorageRequest m_Request;
    const std::string m_sPath;
    const int64_t m_nGroup;
    std::shared_ptr<CBackupSetLock> m_pLock;
    extendfs::CExtendFSManager* m_pExtFS;
    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;
    time_t m_tLastProgress = 0;
    int64_t m_nDirectories = 0;
    int64_t m_nBytes = 0;
    bool m_bOk = false;
};

// Locks the request's ids (read/write, lock type 16), makes the activity
// with the request's directory and the owner's storage group and starts it
// through the manager.  False with the lock's or the start's error.
bool StartRetireStorageActivity(CActivityManager& manager, const RetireStorageRequest& request, CApiError& error,
                                std::shared_ptr<RetireStorageActivity>* pOut = nullptr,
                                extendfs::CExtendFSManager* pExtFS = nullptr);

// The starter of the retirements: with configuration value -22 (the limit)
// above 0, under one process-wide mutex, counts the running retirements of
// the manager and takes the director's next pieces (RetireStorageNext)
// until as many run as the limit allows (an ending retirement, bNotEnding
// false, is still counted and leaves its place) or none is left.  A piece
// whose start fails (its lock is taken, say) is reported not done (it waits
// its back-off) and the next one is taken in its place.
void StartRetireStorageActivitiesWith(CActivityManager& manager, bool bNotEnding,
                                      extendfs::CExtendFSManager* pExtFS = nullptr);
// The manager the retirements end into (the program's, installed with the
// starter); null: an ending retirement starts no other.
void SetRetireStorageManager(CActivityManager* pManager);
