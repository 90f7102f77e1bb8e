#include "qvsystem/listeners/groupmessages.h"

#include "api/apimanager.h"
#include "group/groupownersync.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "process/transportmessages.h"

namespace {

// FileQueue: the request carries its header and an empty list, the response
// nothing.  The group listener only sends it; one from the peer reaches the
// group dispatcher like any other request.
constexpr ApiMessageEntry kGroupRows[] = {
    QV_MESSAGE_ROW(FileQueue, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kAny, nullptr),
    // Pushed shared customers and clients, from a logged-in member: operation
    // 1 (GrpClient with its address list); 0 and 2 are the operator port's.
    QV_MESSAGE_ROW(GrpCustomer, {{1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}, {kAnyOperation, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, &GrpOnCustomer),
    QV_MESSAGE_ROW(GrpClient, {{1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER}, {kAnyOperation, API_FLAG_REQ_HEADER}},
                   ApiAccess::kLoggedIn, &GrpOnClient),
};

}  // namespace

std::span<const ApiMessageEntry> GroupMessageRows()
{
    return kGroupRows;
}

CApiMessageTable& GroupMessages()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kGroupRows});
    return s_Table;
}
