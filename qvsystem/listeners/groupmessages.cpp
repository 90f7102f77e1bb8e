#include "qvsystem/listeners/groupmessages.h"

#include "api/apimanager.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "process/transportmessages.h"

namespace {

// FileQueue: the request carries its header and an empty list, the response
// nothing.  The group listener only sends it; one from the peer reaches the
// group dispatcher like any other request.
constexpr ApiMessageEntry kGroupRows[] = {
    QV_MESSAGE_ROW(FileQueue, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kAny, nullptr),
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
