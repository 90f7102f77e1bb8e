// The cluster protocol's messages: the one table every node link is built
// with, as its message factory (a request or response object for an id and
// version, none for another version) and its operation manager (the body
// parts each operation carries; -1 for an operation the message does not
// have; never -2, a link is identified by the join, not by a login).
//
//   id    version  message             operations: parts (1 request header,
//                                      2 request items, 4 response header,
//                                      8 response items)
//   10    1        KeepAlive           0:0
//   16    4        SysStatus           0:9
//   270   25       QvTree              0:1 1:13 2:15 3:1 4:13
//   336   20       RestoreCD           0:1 1:1 2:9 3:9 4:1 5:5
//   602   2        ClusterIdentify     0:5
//   604   2        ClusterVote         0:5 1:1 2:5 3:5
//   606   3        QvDirectorRequest   0:5
//   608   6        ActivityManagement  0:1 1:1 2:5 3:5 4:1 5:1
//   610   5        ClusterStatus       0:2 1:1 2:8 3:8 4:8 5:1
//   626   2        ExtendFSSync        0:10 1:0
//   4172  1        ClusterBroadCast    0:1
//   4236  1        SpecialKeepAlive    0:5
//   4326  1        ExtFSLink           0:10
//   4384  1        QvSGetDirs          0:13 1:13 2:13 3:13 4:13
//   4398  4        StartInitImport     0:13 1:3 2:3
//   4464  1        ClusterNodeStatus   0:4
//   4640  2        SysMonitorLog       0:9 1:1 2:3
//   4880  1        SysValidation       0:1
//   4984  1        SysCompression      0:1
//   5170  2        EmptyTrash          0:4 1:1
//   5234  4        VUVRestore          0:9 1:1
//   5562  1        MessageStatus       0:5
//
// Rows with a handler here: KeepAlive and MessageStatus (answered as on
// every link), ActivityManagement, ExtendFSSync, SysMonitorLog and ExtFSLink
// (cluster/nodedispatcher.h), ClusterBroadCast (cluster/clusterbroadcast.h), SpecialKeepAlive and ClusterNodeStatus
// (cluster/nodestatus.h).  A node link answers KeepAlive and MessageStatus
// at once and queues every other message but ClusterIdentify and ClusterVote
// for its request workers (cluster/clusterworkers.h), whose handlers are
// these rows' and those the program registers; the others are served by
// code above the cluster library or not yet built, and a node link answers
// them "QVERR_UNKNOWN_OPERATION" with the id and version.
#pragma once

#include <span>

#include "api/apimanager.h"
#include "process/apimessagetable.h"

// The body parts per operation of the operator requests the director hands
// to a node; the operator protocol carries them with the same parts
// (qvsystem/operator/operatormessages.h takes these lists).
namespace nodeparts {
inline constexpr ApiOperations kQvTree = {
    {0, API_FLAG_REQ_HEADER},
    {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
    {2, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
    {3, API_FLAG_REQ_HEADER},
    {4, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}};
inline constexpr ApiOperations kRestoreCD = {{0, API_FLAG_REQ_HEADER},
                                             {1, API_FLAG_REQ_HEADER},
                                             {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                                             {3, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                                             {4, API_FLAG_REQ_HEADER},
                                             {5, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}};
inline constexpr int32_t kQvSGetDirsFlags = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;
inline constexpr ApiOperations kQvSGetDirs = {{0, kQvSGetDirsFlags},
                                              {1, kQvSGetDirsFlags},
                                              {2, kQvSGetDirsFlags},
                                              {3, kQvSGetDirsFlags},
                                              {4, kQvSGetDirsFlags}};
inline constexpr ApiOperations kStartInitImport = {
    {0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},
    {1, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST},
    {2, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}};
inline constexpr ApiOperations kSysValidation = {{0, API_FLAG_REQ_HEADER}};
inline constexpr ApiOperations kSysCompression = {{0, API_FLAG_REQ_HEADER}};
inline constexpr ApiOperations kEmptyTrash = {{0, API_FLAG_RESP_HEADER}, {1, API_FLAG_REQ_HEADER}};
inline constexpr ApiOperations kVUVRestore = {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                                              {1, API_FLAG_REQ_HEADER}};
}  // namespace nodeparts

// The rows above, in id order.
std::span<const ApiMessageEntry> NodeMessageRows();
// The table of the rows: factory, operation manager and dispatch table of
// every node link.
CApiMessageTable& NodeMessages();
