// The storage file-system monitor (g_FileSysMonitor): checks that the file
// systems holding the storage locations are still mounted, and stops the
// server when one stays missing.
//
// Today it keeps no list of monitored file systems (table qv_filesys and the
// probes of the locations come with the storage file-system work), so a
// check finds nothing missing and stops nothing: CheckMounts is only
// counted.  The later work adds the ten probing attempts, the event
// "QVERR_FS_UMOUNTED", the stop of the activities (reason 20) and the
// mount-failure restart of the application through a hook its start-up
// installs.
//
// The monitor's lock-file name, "_<host>_<32 upper-case hex digits>.lock",
// names the write-test files it leaves on each storage file system; it is
// made once, in the constructor, before the monitor is shared, and never
// changes.  The digits are the MD5 digest of a 256-byte block, zero-filled,
// that holds "<host>:<process id>:<construction time in seconds>" (cut to
// 255 bytes), so two servers, or two runs of one server, never share a name.
//
// WriteMountMarkers probes every storage location (but those of the deleted
// group -2) for writing: a file named "<root>/<lock-file name>_<seconds>" is
// created, closed and deleted at once; it never stays.  The first location
// that fails ends the probe with its operating-system error and its root
// path: false.  Callers that would take a missing stored folder for a
// deleted one ask it first, so that storage which is not mounted is never
// read as empty.
//
// Locks: m_Lock is a leaf (held over a probe, so that two probes of one
// location never overlap in this process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class CApiError;
namespace extendfs {
class CExtendFSManager;
}

class CQvFileSysMonitor {
public:
    // Bytes of the block whose digest names the lock files.
    static constexpr size_t kLockSeedBytes = 256;

    CQvFileSysMonitor();

    // Type word of a failed probe's error.
    static constexpr int32_t kProbeErrorType = 0x307;

    // The probe of the live storage's locations (g_sPathManager), or of
    // those of fs.  Any thread.
    bool WriteMountMarkers(CApiError& error);
    bool WriteMountMarkers(extendfs::CExtendFSManager& fs, CApiError& error);

    // Checks the storage mounts.  Any thread; several at once.
    void CheckMounts();
    // How many checks ran since the process started.
    int64_t CheckCount();
    // The monitored file-system list is stale (an operator changed it on
    // some node): the next check reads it again.  Any thread.
    void Invalidate();
    // How many times Invalidate was called since the process started.
    int64_t InvalidationCount();

    // The lock-file name; any thread (it is set before the monitor is
    // shared and never changes).
    const std::string& GetLockFileName() const { return m_sLockFileName; }

    // "_<host>_<digest>.lock": the digest of the 256 bytes at pSeed as 32
    // upper-case hexadecimal digits, high nibble first.
    static std::string MakeLockFileName(const std::string& sHost, const unsigned char* pSeed);

private:
    // A leaf, held over a probe (see "Locks" above).
    std::mutex m_Lock;
    int64_t m_nChecks = 0;
    int64_t m_nInvalidations = 0;
    std::string m_sLockFileName;
};

extern CQvFileSysMonitor g_FileSysMonitor;
