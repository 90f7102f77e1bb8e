// The client table's rows of the upgrade check, the configuration update and
// its download, the library re-send and the error report: the parts each
// operation carries, only after login and only in each family's version;
// and, until their handlers come, what a logged-in client gets for each
// over a real connection (CheckResendLib passes the job pool).
#include <gtest/gtest.h>

#include <memory>

#include "api/apimanager.h"
#include "clienttablerows.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"

namespace {

struct ClientUpdateRow {
    const char* pszName;
    int nId;
    int nVersion;
    int nParts[2];   // operations 0 and 1; -1 unknown
    bool bHandled;   // a client sends it (ErrorReport only comes from the server)
};

// The masks as bits: 1 request header, 2 request items, 4 response header,
// 8 response items.
const ClientUpdateRow kClientUpdateRows[] = {
    {"AutoUpgrade", 4104, 1, {13, -1}, true},
    {"ConfigUpdate", 4166, 1, {5, -1}, true},
    {"ConfigUpdateData", 4168, 2, {5, -1}, true},
    {"ErrorReport", 4290, 1, {2, -1}, false},
    {"CheckResendLib", 4294, 1, {9, -1}, true},
};

TEST(ClientUpdateTable, PartsOfEachOperationOnlyAfterLoginAndOnlyInTheirVersion)
{
    clienttablerows::ExpectPartsOnlyAfterLoginAndOnlyInTheirVersion(kClientUpdateRows);
}

TEST(ClientUpdateTable, WithoutHandlersALoggedInClientIsToldTheOperationIsUnknownAndGoesOn)
{
    // The largest values: a full verdict-sized header, full blocks.
    // AutoUpgrade (test_upgraderequests_pg.cpp), CheckResendLib
    // (serv/clnt/setchecks.h), ConfigUpdate and ConfigUpdateData
    // (serv/clnt/clientsettings.h) have their handlers.
    clienttablerows::ExpectOperationUnknownAfterLogin(kClientUpdateRows, 1, [](const ClientUpdateRow& row) {
        return row.bHandled && row.nId != 4294 && row.nId != 4104 && row.nId != 4166 && row.nId != 4168;
    });
}

}  // namespace
