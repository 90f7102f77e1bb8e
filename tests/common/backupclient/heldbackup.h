// A backup session that the test client starts on a running server program
// and holds open, so that a case can list, stop or abort the activity it is
// on the server: the client's rows (customer, qvbox and the rows its login
// reads, with the cookies of scriptserver.h's seeds), the login and the
// StartBackup, and the session's connection_log row.
//
//   ASSERT_TRUE(AddHeldClientRows(db, kHeld));
//   CTestClient client;
//   CSessionSender sender(client);
//   std::string sWhy;
//   const int64_t nId = HoldBackup(db, client, sender, nClientPort, kHeld, 3, 0, sWhy);
//   ... stop it ...;  EXPECT_TRUE(HeldBackupEnded(db, nId));  sender.End();
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/backupclient/sessionsender.h"
#include "common/serverdatabase.h"
#include "common/testclient.h"

namespace backupclient {

// The client a held backup runs for.
struct SHeldClient {
    int64_t nAccountId;
    int64_t nBoxId;
    const char* pszClientNumber;
    const char* pszAccountNumber;
    int64_t nStorageGroup = 0;   // the client's ext_group_id
};

// The rows the client's login and backup start need; false when one could
// not be written.
bool AddHeldClientRows(CServerDatabase& db, const SHeldClient& held);

// Connects to the client port (retrying for 30 s), logs in as the client
// (kind 101) and starts a backup of set nSet (type 0x1005), held open: the
// id of its connection_log row, which is the activity's id, once the row is
// there.  nClusterId: only a row of that node counts (0: any node).  0 with
// sWhy set when any step failed.
int64_t HoldBackup(CServerDatabase& db, CTestClient& client, CSessionSender& sender, int nClientPort,
                   const SHeldClient& held, int64_t nSet, int nClusterId, std::string& sWhy);

// Whether the session's row gets its end within the time.
bool HeldBackupEnded(CServerDatabase& db, int64_t nSessionId,
                     std::chrono::seconds within = std::chrono::seconds(60));

} // namespace backupclient
