// What a node that has joined as a leaf checks against its director before
// it runs its services: that both run the same version, and that their
// clocks agree within 30 seconds (a warning only); then it waits until the
// director's run has begun.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CApiError;
class CRemoteDirector;

enum class ELeafCheck {
    kPassed,          // the versions match (the clock was compared)
    kVersionDiffers,  // this leaf must not serve with this director
    kExchangeFailed,  // the director could not be asked: join again later
};

struct LeafCheckOptions {
    // This program's version, "a.b.c.d".
    std::string sOwnVersion;
    // This machine's name, for the clock warning.
    std::string sHostName;
    // Seconds since 1970 (null: the system clock).
    std::function<int64_t()> now;
    // Where the clock warning goes (null: the event log, "N+1 Manager").
    std::function<void(const CApiError&)> report;
};

// The version check, then the clock check.  kVersionDiffers fills sError
// with the join's error text ("QVERR_N1_VERSION_DIFFERS").
ELeafCheck CheckLeafAgainstDirector(CRemoteDirector& director, const LeafCheckOptions& options, std::string& sError);

// Asks the director's status until it reports its run begun (status 0),
// pausing between questions; false when the director cannot be asked or
// keepWaiting turns false first.
bool WaitForDirectorRun(CRemoteDirector& director, const std::function<bool()>& keepWaiting,
                        const std::function<void()>& pause);
