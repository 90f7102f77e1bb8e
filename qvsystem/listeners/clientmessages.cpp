#include "qvsystem/listeners/clientmessages.h"

#include "api/apimanager.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "process/transportmessages.h"

namespace {

// FileQueue: the request carries its header and an empty list, the response
// nothing.  The client listener takes it before the dispatcher (clientserver.h).
// ErrorReport: only the server sends it (operation 0, the error as the one
// item), so the dispatcher has no handler.
constexpr ApiMessageEntry kClientRows[] = {
    QV_MESSAGE_ROW(FileQueue, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ErrorReport, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kAny, nullptr),
};

}  // namespace

std::span<const ApiMessageEntry> ClientMessageRows()
{
    return kClientRows;
}

CApiMessageTable& ClientMessages()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kClientRows});
    return s_Table;
}
