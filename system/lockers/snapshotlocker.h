// CSnapshotLocker: the set is read from a snapshot that an outside snapshot
// agent makes on request (snapshotinfofile.h has the agent's response).
//
// The exchange, in the folder GetPitcFolder() (pitcfiles.h; made owner-only,
// 0700, when missing):
//   1. the server writes "sreq_N.txt.tmp" (owner-only, 0600): one line
//      "<location id> <folder>\n" per storage location holding the set
//      folder, the one the live extended file system resolves the set to
//      first, then every other location whose set folder exists, each
//      folder the location's root joined with the set path; then renames it
//      to "sreq_N.txt", so the agent sees only a complete request;
//   2. the agent makes the snapshot, writes "sresp_N.txt" completely, then
//      removes the request;
//   3. the server, once the request is gone, loads the response into its
//      snapshot path manager and gives the set's persistent lock of type 7
//      back (the set is read from the snapshot now; not while another
//      request of the set remains, archiverequestlock.h);
//   4. Unlock removes the response (the agent's sign that the snapshot is
//      no longer used), or, when no response was taken, releases the
//      persistent lock and removes the request and any response the agent
//      wrote meanwhile.
//
// States: created (the creator holds the persistent lock), requested,
// waiting, ready (request gone, response loaded, lock released), stopped
// (Stop during the wait: Lock false, request and lock stay), finished
// (Unlock).  Destroying a locker removes no file and releases no lock.
//
// Threads: Lock, LoadResponse, Unlock and GetPathManager on the owner's
// thread; Stop on any (the stop flag is atomic and wakes the wait at once).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "system/lockers/accesslocker.h"
#include "system/lockers/snapshotpathmanager.h"

class CGenericActivity;

class CSnapshotLocker : public IAccessLocker {
public:
    // How the wait looks for the agent: the request file at once and then
    // every nStepsPerCheck steps of one step each, the stop flag at every
    // step (a Stop also ends the step at once).  The server's: steps of one
    // second, the file every ten.
    struct Pacing {
        std::chrono::milliseconds step{1000};
        int nStepsPerCheck = 10;
    };

    // pOwner (may be null; not owned) gets the locker's information records
    // and status lines.  bResponseReady: the agent's response exists
    // already (a resumed archive request): call LoadResponse, not Lock.
    CSnapshotLocker(int64_t nRequestId, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                    bool bResponseReady, CGenericActivity* pOwner);
    ~CSnapshotLocker() override;
    CSnapshotLocker(const CSnapshotLocker&) = delete;
    CSnapshotLocker& operator=(const CSnapshotLocker&) = delete;

    // Writes the request ("QVERR_CREATING_SNAP_REQUEST_FILE" to the owner),
    // waits until the agent removed it ("QVERR_WAIT_FOR_SNAP_RESPONSE" to
    // the owner and as its status line; no time limit), loads the response
    // (CSnapshotPathManager::LoadSnapshotInfo), tells the owner
    // "QVERR_SNAP_WAS_CREATED" (also as its status), marks the response
    // ready and releases the persistent lock of type 7.  False with the
    // error: no backup root ("QVERR_SNAP_FOLDER_UNKNOWN"), the folder, the
    // request or its rename failed (the system error and the file; nothing
    // of the ".tmp" file is left), the set path cannot be resolved (its
    // error with the set path), Stop ("QVERR_NO_SNAP_BECAUSE_OF_STOP"), an
    // invalid response.  A failed Lock leaves the persistent lock held and a
    // complete request in place; Unlock removes both.
    bool Lock(CApiError& error) override;
    // Ready: deletes the response file.  Otherwise releases the persistent
    // lock of type 7, then deletes the request file and any response that
    // was not taken.  Files already gone count as deleted; false with the
    // system error when a deletion fails.
    bool Unlock(CApiError& error) override;
    // Sets the stop flag for good and wakes a wait in progress.
    void Stop() override;
    // Its snapshot path manager; true.
    bool GetPathManager(CBasicPathManager*& pOut, CApiError& error) override;

    // Loads this request's response file into the path manager (instead of
    // Lock, for a resumed request whose snapshot was made).  False with the
    // error of LoadSnapshotInfo.
    bool LoadResponse(CApiError& error);

    // For tests: a shorter wait (set before Lock).
    void SetPacing(Pacing pacing) { m_Pacing = pacing; }
    bool IsResponseReady() const { return m_bResponseReady; }

private:
    bool WriteRequest(CApiError& error);
    bool WaitForResponse(CApiError& error);
    void ReleasePersistentLock();
    // Information to the owner (when there is one).
    void TellOwner(const char* pszKey, const std::string& sArgument, bool bStatus);

    const int64_t m_nRequestId;
    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetId;
    std::atomic<bool> m_bStop{false};
    bool m_bResponseReady;
    CGenericActivity* const m_pOwner;
    CSnapshotPathManager m_PathManager;
    Pacing m_Pacing;
    // Wakes the wait at a Stop; a leaf lock, held only to wait or notify.
    std::mutex m_StopMutex;
    std::condition_variable m_StopWake;
};
