// The operator protocol's cluster event log and password change messages:
// ClusterLog (612/3) lists (operation 0) or counts (1) the events the nodes
// of a cluster recorded in table cluster_events, filtered by period, event
// type, event number and node; ChangePsw (20/6, operation 0) changes the
// password of an operating-system account.  Each is a request/response pair
// over the message template, made by the operator table for its one
// version; no other factory makes them.
//
// The records stay with the API records: the cluster event records with the
// cluster protocol's (records/clusterrecords.h), the password change records
// with the administration settings (records/adminsettingsrecords.h).
// ChangePsw's request carries two passwords: they are never logged and are
// wiped with the request's header, so with the message.  Its answer has an
// empty header and no items: success is the absence of an error.
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "ombrixapi/records/clusterrecords.h"

QV_DECLARE_MESSAGE(ChangePsw_Request_Msg, ChangePswReq, ChangePswList, 20, 6);
QV_DECLARE_MESSAGE(ChangePsw_Response_Msg, ChangePswResp, ChangePswList, 20, 6);
QV_DECLARE_MESSAGE(ClusterLog_Request_Msg, ClusterLogReq, ClusterLogList, 612, 3);
QV_DECLARE_MESSAGE(ClusterLog_Response_Msg, ClusterLogResp, ClusterLogList, 612, 3);
