// The operator protocol's ClientInfo message (4626, version 4): the
// attributes clients report about their machines and cluster nodes (table
// qvclientinfo), 0 the computer names, 1 every attribute of a node, client,
// customer or of all, 2 the latest received set.  Its records stay with the
// API records (records/clientinforecords.h).  TreeRefresh (418, version 2;
// records/operatorviewrecords.h) and Bandwidth (428, version 4;
// coremessages.h) are declared where they were first needed.
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientinforecords.h"

QV_DECLARE_MESSAGE(ClientInfo_Request_Msg, ClientInfoReq, ClientInfoList, 4626, 4);
QV_DECLARE_MESSAGE(ClientInfo_Response_Msg, ClientInfoResp, ClientInfoList, 4626, 4);
