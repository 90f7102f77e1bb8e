// The operator protocol's activity stop, audit trail and mail utility
// messages: stopping one running activity (StopActivity, 276/1, declared
// with the administration records in records/systemadminrecords.h), the
// rows of the database change audit (AuditTrail, 212/4, table qv_audit;
// records in records/auditrecords.h) and a mail utility request that this
// server accepts and answers without effect (MapiUtility, 350/6; records
// in records/systemadminrecords.h).  Each is a request/response pair over
// the message template, made by the operator table for its one version.
//
// Operations (what the handlers do with them):
//   StopActivity  0 stop the activity with the header's id, once (the
//                 request's header alone, an empty answer)
//   AuditTrail    0 the qv_audit rows that meet every filter the header
//                 sets (its header for the answer's items)
//   MapiUtility   0, 1 an answer of no items; 2, 3 the header for a header
//                 whose number is 0
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/auditrecords.h"
#include "ombrixapi/records/systemadminrecords.h"

QV_DECLARE_MESSAGE(AuditTrail_Request_Msg, AuditTrailReq, AuditTrailList, 212, 4);
QV_DECLARE_MESSAGE(AuditTrail_Response_Msg, AuditTrailResp, AuditTrailList, 212, 4);
QV_DECLARE_MESSAGE(MapiUtility_Request_Msg, MapiUtilityReq, MapiUtilityList, 350, 6);
QV_DECLARE_MESSAGE(MapiUtility_Response_Msg, MapiUtilityResp, MapiUtilityList, 350, 6);
