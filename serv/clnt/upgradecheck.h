// The automatic-upgrade check that a client's version requests run.
//
// It records the client's version and kind for the session's client node:
// qvbox_cluster.client_version gets the version as "%d.%d.%d.%d" and
// client_type the kind (1 Windows, 2 Mac, 3 Linux; a Mac is stored as 1).
// A failed update does not stop the check and is not reported.
//
// Then it decides whether an upgrade package is sent.  A session is allowed
// automatic upgrades only by its login, and no session is yet: the check ends
// without a verdict (sVerdict empty) and with the information
// "RODOZIRIZ_DISABLE_AUTO_UPGRADE_INF" (type 0x101) in the error.  The search
// for a package and the activity that sends it come in here once the login
// grants automatic upgrades.
//
// Any thread; the database work goes through the process's system-database
// connection.
#pragma once

#include <string>

#include "util/versiontext.h"

class CApiError;
struct ClientSessionIds;

// Type word of the check's information.
constexpr int32_t kUpgradeInfoType = 0x101;

// version: the client's four numbers; nClientKind: 1, 2 or 3 (see above).
// sVerdict gets "OK", "HIGH", "NOSILENT", "NOSILENT_SP", "NOSILENT_HF" or
// stays empty; error gets why no upgrade starts, or is left as it is.
void CheckClientUpgrade(const ClientSessionIds& ids, const QvVersionNumbers& version, int nClientKind,
                        std::string& sVerdict, CApiError& error);
