// The outside reference of the benchmarks between group members: an rsync
// daemon on 127.0.0.1 with one module, and `rsync -a` of a tree into it or
// out of it.
#pragma once

#include <sys/types.h>

#include <string>

namespace benchrsync {

// An rsync daemon on a free loopback port with one writable module "bench"
// at sDir/module, its configuration, pid and log files in sDir; stopped by
// the destructor.
class CRsyncDaemon {
public:
    CRsyncDaemon() = default;
    CRsyncDaemon(const CRsyncDaemon&) = delete;
    CRsyncDaemon& operator=(const CRsyncDaemon&) = delete;
    ~CRsyncDaemon();

    // False, with a message on stderr, when the daemon cannot be started or
    // does not answer within five seconds.  sServed: the module's folder
    // when not sDir/module (a member's storage that copies are taken from).
    bool Start(const std::string& sDir, const std::string& sServed = std::string());
    // The daemon's address of a directory below the module.
    std::string Url(const std::string& sName) const;
    const std::string& Module() const { return m_sModule; }

private:
    pid_t m_nPid = -1;
    int m_nPort = 0;
    std::string m_sModule;
};

// `rsync -a sSource/ URL-of-sName/`, timed (both rsync processes' work)
// after the written data went to disk (sync), the copy removed afterwards;
// false with rsync's output on stderr when it fails.
bool RunRsync(const CRsyncDaemon& daemon, const std::string& sSource, const std::string& sName, double& dSeconds);

// `rsync -a URL-of-sName/ sTarget/`: the daemon's folder sName copied out
// into sTarget, timed as RunRsync times, sTarget removed afterwards.
bool RunRsyncFrom(const CRsyncDaemon& daemon, const std::string& sName, const std::string& sTarget, double& dSeconds);

}  // namespace benchrsync
