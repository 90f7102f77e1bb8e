// The storage file-system monitor (g_FileSysMonitor): watches the file
// systems the operator declared as storage file systems (table qv_filesys)
// and stops the server when one of them stays unmounted, or a storage
// location stays unwritable, across ten checks.  It also offers the mounted
// file systems that hold storage, stores the operator's choice and probes
// every storage location for writing.
//
// Paths.  A path's components are the runs between '/' (empty runs dropped:
// "/a//b/" is a, b; "/" has none).  Two paths are on the same branch when
// their first k components are equal, k the smaller count (so "/" is on the
// same branch as every path); a file system holds a storage location when
// its mount point and the location's root are on the same branch.
//
// Probe files.  "<root>/" + the lock-file name + "_" + seconds since 1970,
// created, closed and deleted at once; they never stay.  Every process of
// one host names them alike, so a probe whose file another probe removed
// first has still written its location and passes.  The lock-file name
// "_<host>_<32 upper-case hex digits>.lock" is made once, in the
// constructor: the digits are the MD5 digest of a 256-byte block, zero
// filled, holding "<host>:<machine id>" (the first line of /etc/machine-id,
// else of /var/lib/dbus/machine-id; "<host>" alone on a host without
// either), cut to 255 bytes.  So every run on one host names its probes
// alike, and two hosts never do.
//
// The check (CheckMounts) makes up to 10 attempts with 9 pauses of 1 to 10
// seconds between them; an attempt fails when a location cannot be written,
// when the mounted file systems cannot be read or do not answer in time, or
// when a monitored mount point is missing from them ("QVERR_FS_UMOUNTED").
// Each failure goes to the event log with the lock-file name as its extra
// text.  After the tenth failed attempt, unless the server runs in debug
// mode (g_Debug on), the body "QVERR_FS_UNMOUNT_STOP" goes to the system log
// and, with the subject "QVERR_FS_UNMOUNT_STOP_SUBJ", to the system's
// notification address, every running activity is asked to stop (reason 20)
// and the server's stop state becomes 3: through the stop services the
// server installs (SetMountFailureStop).
//
// Locks: m_Lock guards the monitored list and the loaded flag and is held
// over every probe sequence (so two probes of one location never overlap in
// this process), over the mount table's read (the size probe's lock and its
// thread start under it) and the qv_filesys statements (the database
// manager's locks under it): ARCHITECTURE.md's group 9, before the
// database.  It is never held while the server is stopped or an event is
// logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mountblocks.h"
#include "platform/waitsetting.h"

class CApiError;
namespace extendfs {
class CExtendFSManager;
}

// What stopping the server for a storage mount failure needs of the program
// (an upward call).  The server installs its own at start-up
// (InstallServerHooks: g_ServerMountFailureStop,
// qvsystem/app/mountfailurestop.h).  While none is installed the monitor
// only writes the stop's text to the system and event logs and stops
// nothing.  Called on the thread that found the failure, without the
// monitor's lock, in the order below.
class IMountFailureStop {
public:
    virtual ~IMountFailureStop() = default;
    // Queues the mail to the system's notification address (notif_email of
    // var_data); false with the error when it cannot be queued.
    virtual bool SendStopMail(const std::string& sSubject, const std::string& sBody, CApiError& error) = 0;
    // Asks every running activity to stop with that reason and no text;
    // waits for none of them.
    virtual void StopActivities(int nReason) = 0;
    // Sets the application's stop state, which ends its run.
    virtual void SetStopState(int nState) = 0;
};
// Any thread; null removes it.  The object must outlive its installation.
void SetMountFailureStop(IMountFailureStop* pStop);
IMountFailureStop* GetMountFailureStop();

// One entry of the mount table: its mount point and the total block count
// of its file system.
struct SMountedFileSystem {
    std::string sMountPoint;
    uint64_t nTotalBlocks = 0;
};

class CQvFileSysMonitor {
public:
    // Bytes of the block whose digest names the lock files.
    static constexpr size_t kLockSeedBytes = 256;
    // Attempts of one check before the server is stopped.
    static constexpr int kAttempts = 10;
    // The activities' stop reason and the application's stop state of a
    // mount failure.
    static constexpr int kStopReason = 20;
    static constexpr int kStopState = 3;
    // Type word of a failed probe's error (an operating-system error) and of
    // the monitor's own errors.
    static constexpr int32_t kProbeErrorType = 0x307;
    static constexpr int32_t kErrorType = 0x301;

    // How long the mounted file systems are waited for in one attempt
    // (statvfs of each that holds a location); no answer in time fails the
    // attempt.  Tests shorten it (tests/common/shortwaits.h).
    static inline CWaitSetting s_StatWait{std::chrono::seconds(10)};

    // Where the machine id is read from, first to last.
    static constexpr const char* kMachineIdPaths[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

    // The mount table as GetMountedFileSystems sees it, in the table's order:
    // every mounted file system whose mount point is on the same branch as
    // one of the location roots, with its total block count.  False with the
    // error when the table cannot be read or the file systems do not answer
    // in time.  The default reads /proc/self/mountinfo (ReadMountTable,
    // platform/sysprobe.h) and asks statvfs under s_StatWait
    // (CMountBlocksProbe).
    using MountTableSource = std::function<bool(const std::vector<std::string>& roots,
                                                std::vector<SMountedFileSystem>& entries, CApiError& error)>;
    // The pause between two attempts, in whole seconds (1 to 10); the default
    // sleeps.
    using PauseFunction = std::function<void(int nSeconds)>;

    CQvFileSysMonitor();
    CQvFileSysMonitor(const CQvFileSysMonitor&) = delete;
    CQvFileSysMonitor& operator=(const CQvFileSysMonitor&) = delete;

    // The check with its retries (see the top); may stop the server.  Any
    // thread, several at once (each call has its own attempts and error).
    // A qv_filesys that cannot be read ends the check after an event-log
    // entry, stopping nothing.
    void CheckMounts();
    // How many checks ran since the process started.
    int64_t CheckCount();
    // The monitored list is stale (an operator changed it on some node): the
    // next check reads qv_filesys again.  Any thread.
    void Invalidate();
    // How many times Invalidate was called since the process started.
    int64_t InvalidationCount();

    // Replaces out by the rows of qv_filesys (in the order returned) that
    // hold at least one location of the live storage.  False with the
    // database error (type 0x304; -2 without a number) when the table cannot
    // be read (out unchanged).  Any thread; takes no lock of the monitor.
    bool LoadFileSystems(std::vector<std::string>& out, CApiError& error);
    // LoadFileSystems into the monitored list, which then counts as loaded.
    bool Reload(CApiError& error);
    // The monitored list as loaded (a copy); empty before the first load.
    std::vector<std::string> GetMonitoredFileSystems();

    // Probes every location of the live storage (but those of the deleted
    // group -2) for writing, then replaces out by the mount points of the
    // mount table that hold a location and whose total block count is not
    // 0, the table's last entry first.  False when a probe failed (the
    // operating-system error of the first failure, then the root of every
    // failing location in parentheses) or the mount table could not be read
    // in time (out unchanged).  Any thread.
    bool GetMountedFileSystems(std::vector<std::string>& out, CApiError& error);

    // Replaces the rows of qv_filesys by the list (an entry given twice is
    // stored once) in one transaction: false with the database error, and
    // the old rows kept, when any statement fails.  Any thread.  Callers
    // Invalidate afterwards.
    bool SaveFileSystems(const std::vector<std::string>& fileSystems, CApiError& error);

    // The probe of the live storage's locations (g_sPathManager), or of
    // those of fs: a probe file on each (but those of group -2); the first
    // location that fails ends it with its operating-system error and its
    // root: false.  Any thread.
    bool WriteMountMarkers(CApiError& error);
    bool WriteMountMarkers(extendfs::CExtendFSManager& fs, CApiError& error);

    // The path comparisons of the top.  Components hold at most 1023
    // characters (a longer run is cut).
    static bool IsSameBranch(const std::string& a, const std::string& b);
    // path has at least base's components and begins with all of them.
    static bool IsPathBelow(const std::string& sPath, const std::string& sBase);
    static void SplitPath(const std::string& sPath, std::vector<std::string>& components);
    // Whether sPath lies at or below sRoot: both split at "/" with empty
    // components dropped, sPath has at least sRoot's components and begins
    // with all of them, compared exactly and whole (no cut).  /mnt/vol1
    // holds /mnt/vol1/ and //mnt/vol1/data, not /mnt/vol10/data nor /mnt.
    static bool IsPathInside(const std::string& sPath, const std::string& sRoot);

    // The lock-file name; any thread (it is set before the monitor is
    // shared and never changes).
    const std::string& GetLockFileName() const { return m_sLockFileName; }
    // "_<host>_<digest>.lock": the digest of the 256 bytes at pSeed as 32
    // upper-case hexadecimal digits, high nibble first.
    static std::string MakeLockFileName(const std::string& sHost, const unsigned char* pSeed);
    // The first line of the first readable, non-empty file of the paths
    // (trailing blanks dropped); empty when none.
    static std::string ReadMachineId(const std::vector<std::string>& paths);
    // The lock-file name of a host with that machine id (see the top).
    static std::string MakeHostLockFileName(const std::string& sHost, const std::string& sMachineId);

    // For tests: the mount table and the pause (null: the defaults back).
    // Not while a check runs.
    void SetMountTableSource(MountTableSource source);
    void SetPause(PauseFunction pause);

private:
    bool ReadDefaultMountTable(const std::vector<std::string>& roots, std::vector<SMountedFileSystem>& entries,
                               CApiError& error);
    void StopServer(const CApiError& lastError);

    // See "Locks" above.
    std::mutex m_Lock;
    std::vector<std::string> m_MonitoredFileSystems;
    bool m_bLoaded = false;
    int64_t m_nChecks = 0;
    int64_t m_nInvalidations = 0;
    std::string m_sHost;
    std::string m_sLockFileName;
    MountTableSource m_MountTableSource;
    PauseFunction m_Pause;
    CMountBlocksProbe m_BlocksProbe;
};

extern CQvFileSysMonitor g_FileSysMonitor;
