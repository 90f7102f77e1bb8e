#include "cluster/nodemessages.h"

#include "api/apimanager.h"
#include "cluster/activitymanagement.h"
#include "cluster/clusterbroadcast.h"
#include "cluster/nodedispatcher.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "ombrixapi/records/extfslinkrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "system/chain/monitorrequest.h"

namespace {

// Part flags: request header and items, response header and items.
constexpr int32_t kReqH = API_FLAG_REQ_HEADER;
constexpr int32_t kReqL = API_FLAG_REQ_LIST;
constexpr int32_t kRespH = API_FLAG_RESP_HEADER;
constexpr int32_t kRespL = API_FLAG_RESP_LIST;
constexpr int32_t kHeaders = kReqH | kRespH;

constexpr ApiAccess kAny = ApiAccess::kAny;

constexpr ApiMessageEntry kNodeRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, kAny, &Api_Server_Manager::OnKeepAlive),
    QV_MESSAGE_ROW(SysStatus, {{0, kReqH | kRespL}}, kAny, nullptr),
    QV_MESSAGE_ROW(QvTree, nodeparts::kQvTree, kAny, nullptr),
    QV_MESSAGE_ROW(RestoreCD, nodeparts::kRestoreCD, kAny, nullptr),
    QV_MESSAGE_ROW(ClusterIdentify, {{0, kHeaders}}, kAny, nullptr),
    QV_MESSAGE_ROW(ClusterVote, {{0, kHeaders}, {1, kReqH}, {2, kHeaders}, {3, kHeaders}}, kAny, nullptr),
    QV_MESSAGE_ROW(QvDirectorRequest, {{0, kHeaders}}, kAny, nullptr),
    QV_MESSAGE_ROW(ActivityManagement,
                   {{kActivityStarted, kReqH},
                    {kActivityEnded, kReqH},
                    {kActivityState, kHeaders},
                    {kActivityRemoteStart, kHeaders},
                    {kActivityStopCommand, kReqH},
                    {kActivityAbort, kReqH}},
                   kAny, &NodeActivityManagement),
    QV_MESSAGE_ROW(ClusterStatus, {{0, kReqL}, {1, kReqH}, {2, kRespL}, {3, kRespL}, {4, kRespL}, {5, kReqH}}, kAny,
                   nullptr),
    QV_MESSAGE_ROW(ExtendFSSync, {{0, kReqL | kRespL}, {1, 0}}, kAny, &OnExtendFSSync),
    QV_MESSAGE_ROW(ClusterBroadCast, {{0, kReqH}}, kAny, &NodeClusterBroadcast),
    QV_MESSAGE_ROW(SpecialKeepAlive, {{0, kHeaders}}, kAny, &NodeSpecialKeepAlive),
    QV_MESSAGE_ROW(ExtFSLink, {{0, kReqL | kRespL}}, kAny, &OnExtFSLink),
    QV_MESSAGE_ROW(QvSGetDirs, nodeparts::kQvSGetDirs, kAny, nullptr),
    QV_MESSAGE_ROW(StartInitImport, nodeparts::kStartInitImport, kAny, nullptr),
    QV_MESSAGE_ROW(ClusterNodeStatus, {{0, kRespH}}, kAny, &OnClusterNodeStatus),
    QV_MESSAGE_ROW(SysMonitorLog, {{0, kReqH | kRespL}, {1, kReqH}, {kMonitorForward, kReqH | kReqL}}, kAny,
                   &NodeMonitorBatch),
    QV_MESSAGE_ROW(SysValidation, nodeparts::kSysValidation, kAny, nullptr),
    QV_MESSAGE_ROW(SysCompression, nodeparts::kSysCompression, kAny, nullptr),
    QV_MESSAGE_ROW(EmptyTrash, nodeparts::kEmptyTrash, kAny, nullptr),
    QV_MESSAGE_ROW(VUVRestore, nodeparts::kVUVRestore, kAny, nullptr),
    QV_MESSAGE_ROW(MessageStatus, {{0, kHeaders}}, kAny, &Api_Server_Manager::OnMessageStatus),
};

} // namespace

std::span<const ApiMessageEntry> NodeMessageRows()
{
    return kNodeRows;
}

CApiMessageTable& NodeMessages()
{
    static CApiMessageTable s_Table({kNodeRows});
    return s_Table;
}
