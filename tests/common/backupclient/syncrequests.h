// The test client's side of the synchronisation start: SyncDir's stamp
// query (operation 2) and start (operation 1), and SyncUnconfirmed, each
// sent over a logged-in CTestClient and waited for.
//
//   backupclient::CSyncRequests sync(client);
//   auto stamp = sync.Stamp(7);        // the set's stamp, or the error
//   auto started = sync.Start(header); // the session runs on the connection
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ombrixapi/apierror.h"
#include "ombrixapi/records/backupstatusrecords.h"
#include "ombrixapi/records/dirsyncrecords.h"

class CTestClient;

namespace backupclient {

// The answer to a stamp query: the error, and the stamp of its one item
// (0 without an item).
struct SSyncStamp {
    CApiError error;
    bool bItem = false;
    int64_t nSetId = 0;
    int64_t nStamp = 0;
};

class CSyncRequests {
public:
    explicit CSyncRequests(CTestClient& client) : m_Client(client) {}

    SSyncStamp Stamp(int64_t nSetId);
    // The start with the header (and the status word, bit 0 the one-hour
    // tolerance); the response as the server sent it.
    std::unique_ptr<SyncDir_Response_Msg> Start(const SyncDirReq& header, int64_t nStatus = 0);
    std::unique_ptr<SyncUnconfirmed_Response_Msg> Unconfirmed(int64_t nSetId, int64_t nBackupFlags,
                                                              const std::vector<SyncUnconfirmedList>& items);

private:
    CTestClient& m_Client;
};

}  // namespace backupclient
