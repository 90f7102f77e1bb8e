#include "cluster/nodemessages.h"

#include "api/apimanager.h"
#include "cluster/activitymanagement.h"
#include "cluster/nodedispatcher.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/extfslinkrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/transportmessages.h"
#include "system/monitorrequest.h"

namespace {

constexpr int32_t kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
constexpr int32_t kHeadersAndLists = kHeaders | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST;

constexpr ApiMessageEntry kNodeRows[] = {
    QV_MESSAGE_ROW(ActivityManagement,
                   {{kActivityStarted, kHeaders},
                    {kActivityEnded, kHeaders},
                    {kActivityState, kHeaders},
                    {kActivityRemoteStart, kHeaders},
                    {kActivityStopCommand, kHeaders},
                    {kActivityAbort, kHeaders}},
                   ApiAccess::kAny, &NodeActivityManagement),
    QV_MESSAGE_ROW(SysMonitorLog, {{kMonitorForward, kHeadersAndLists}}, ApiAccess::kAny, &NodeMonitorBatch),
    // The link keep-alive probe: answered by the request workers.
    QV_MESSAGE_ROW(SpecialKeepAlive, {{0, kHeaders}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ExtFSLink, {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}}, ApiAccess::kAny, &NodeExtFSLink),
};

} // namespace

std::span<const ApiMessageEntry> NodeMessageRows()
{
    return kNodeRows;
}

CApiMessageTable& NodeMessages()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kNodeRows});
    return s_Table;
}
