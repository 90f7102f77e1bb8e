// The client table's rows of directory synchronisation, backup resumption
// and status, the size cookie and the client contact: the parts each
// operation carries, only after login and only in each family's version;
// and, until their handlers come, what a logged-in client gets for each
// over a real connection (the long requests pass the job pool).
#include <gtest/gtest.h>

#include <memory>

#include "api/apimanager.h"
#include "clienttablerows.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"

namespace {

struct SyncStatusRow {
    const char* pszName;
    int nId;
    int nVersion;
    int nParts[3];   // operations 0 to 2; -1 unknown
};

// The masks as bits: 1 request header, 2 request items, 4 response header,
// 8 response items.
const SyncStatusRow kSyncStatusRows[] = {
    {"BackupDir", 214, 14, {9, 3, -1}},
    {"SyncDir", 422, 9, {9, 3, 9}},
    {"ResumeAclBuffer", 4088, 1, {9, -1, -1}},
    {"ResumeFiles", 4090, 5, {1, 9, -1}},
    {"SyncUnconfirmed", 4182, 1, {11, -1, -1}},
    {"InitBackupStatus", 4298, 1, {10, -1, -1}},
    {"BackupSizeCookie", 5054, 1, {5, -1, -1}},
    {"QvClientContact", 5118, 2, {2, -1, -1}},
};

TEST(SyncStatusTable, PartsOfEachOperationOnlyAfterLoginAndOnlyInTheirVersion)
{
    clienttablerows::ExpectPartsOnlyAfterLoginAndOnlyInTheirVersion(kSyncStatusRows);
}

TEST(SyncStatusTable, WithoutHandlersALoggedInClientIsToldTheOperationIsUnknownAndGoesOn)
{
    // SyncDir and SyncUnconfirmed (test_syncdir_pg.cpp), InitBackupStatus
    // and the size cookie (serv/clnt/setchecks.h) and the client contact
    // (serv/clnt/clientcontact.h) have their handlers.
    clienttablerows::ExpectOperationUnknownAfterLogin(kSyncStatusRows, 3, [](const SyncStatusRow& row) {
        return row.nId != 422 && row.nId != 4182 && row.nId != 4298 && row.nId != 5054 && row.nId != 5118;
    });
}

}  // namespace
