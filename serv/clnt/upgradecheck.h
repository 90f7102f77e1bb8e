// The automatic-upgrade check that a client's version requests run
// (AutoUpgrade, and QvCheckVer through it).
//
// UpdateClientVersion, in order:
//  1. records the client's version ("%d.%d.%d.%d") and platform (2 stored
//     as 1) in qvbox_cluster for the session's node, unchecked (a failure
//     is logged), and makes the stored platform the session's;
//  2. a session allowed neither automatic upgrades nor a version check
//     (ClientLoginDetails::m_bAutoUpgrade; IClientSession::VersionReported,
//     set by the client's Version request): no verdict,
//     "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF";
//  3. Linux and Mac clients (platforms 3, 4): at or below version-table
//     product 90 no verdict and "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF"; below
//     product 91 the client's hardware registration (reg_no of every node)
//     is cleared and the director's customer list invalidated, a failed
//     update answers the database's error and no verdict;
//  4. the server's own version (product 2) that cannot be read: its error
//     with "Qv-System" and no verdict;
//  5. a client whose major.minor is above the server's: "HIGH" with
//     "RODOZIRIZ_CLIENT_VERSION_HIGHER_ERR" (a warning);
//  6. a package found (upgradepackages.h, only with m_bAutoUpgrade):
//     "NOSILENT", "NOSILENT_SP" or "NOSILENT_HF" by its level, and the
//     installer download (activity/upgrade/autoupgradeactivity.h) started as the
//     session's activity; a connection that still runs an activity is
//     refused instead ("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"
//     as a warning, no verdict) and a failed start keeps the verdict with the start's
//     error;
//  7. none: "OK", silently when the client asked so (bOfferSilently), else
//     with "RODOZIRIZ_BAD_UPGRADE_FILE_ERR" (a warning; upgrades allowed) or
//     "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF".
//
// On the request's thread; the database work goes through the process's
// system-database connection.
#pragma once

#include <cstdint>
#include <string>

#include "util/versiontext.h"

class Api_Server_Manager;
class CApiError;
class IClientSession;

// Type words of the check's answers.  An answer that leaves the session as
// usable as before (a verdict's reason, a refused download) is a warning:
// an error (severity 3) of a version request marks the connection as a
// failed login, which the watchdog closes ten minutes later.
constexpr int32_t kUpgradeInfoType = 0x101;
constexpr int32_t kUpgradeWarningType = 0x201;
constexpr int32_t kUpgradeErrorType = 0x301;

// Verdicts.
constexpr const char* kVerdictUpgrade = "NOSILENT";
constexpr const char* kVerdictNone = "OK";
constexpr const char* kVerdictHigher = "HIGH";

// pDispatcher: the session's dispatcher (its connection and login name).
// sVerdict is cleared first; error gets the step's answer or stays.
void UpdateClientVersion(Api_Server_Manager& dispatcher, IClientSession& session, int32_t nPlatform,
                         const QvVersionNumbers& version, bool bOfferSilently, std::string& sVerdict,
                         CApiError& error);
