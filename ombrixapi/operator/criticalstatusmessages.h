// The operator protocol's critical-status settings.  The server watches the
// events it logs for chosen error events; when too many occur within the
// period it enters critical status, stops running activities of chosen
// types and refuses to start them until an operator clears it.
//   CriticalStatusErrors (5422, version 4): the monitored events; its
//   records and message classes stay in records/criticalstatusrecords.h
//   (the critical-status monitor builds it in memory too).
//   CriticalStatusAdminProcess (5420, version 3): the stopped activity
//   types (table critical_status_admin_processes) and the watch's three
//   settings (qv_config -24 threshold, -25 period in seconds, -26 on/off);
//   it also reports and clears the current status.
// Each is a request/response pair over the message template, made by the
// operator table for its one version; the answer carries the request's item
// record.
//
// Operations (what the handlers do with them; any other admitted one is
// answered "QVERR_INVALID_OPERATION"):
//   CriticalStatusErrors        0 add, 1 delete (by m_lID), 2 update (by
//                               m_lID) the request's items; 3 lists every
//                               monitored event as the answer's items
//   CriticalStatusAdminProcess  0 replaces the list by the request's items
//                               and stores the header's settings; 1 answers
//                               the state (header) and the list (items);
//                               2 clears critical status and answers the
//                               state
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended.  Every field of a new record is zero.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/criticalstatusrecords.h"

// ---- CriticalStatusAdminProcess ----
// Operation 0: the settings to store; 12 bytes on the wire.
struct CriticalStatusAdminProcessReq {
    int64_t m_lEventThreshold = 0;   // counted events within the period that start critical status (-24)
    int64_t m_lEventPeriod = 0;      // seconds over which events are counted (-25)
    int32_t m_nMonitorEnabled = 0;   // the watch (-26): 0 off, any other value on
    static const ApiRecordLayout& Layout();
};
// Operations 1 and 2: the current state; 16 bytes on the wire.
struct CriticalStatusAdminProcessResp {
    int32_t m_nCriticalStatus = 0;   // 1 in critical status; 0 not, or the watch is off
    int64_t m_lEventThreshold = 0;   // configuration value -24
    int64_t m_lEventPeriod = 0;      // configuration value -25
    int32_t m_nMonitorEnabled = 0;   // 1 when configuration value -26 is not 0, else 0
    static const ApiRecordLayout& Layout();
};
// One stopped activity type; 8 bytes on the wire.
struct CriticalStatusAdminProcessList {
    int64_t m_lActivityType = 0;     // activity type stopped and refused in critical status
    int64_t m_lActivityStatus = 0;   // stored and returned as given, not interpreted
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(CriticalStatusAdminProcess_Request_Msg, CriticalStatusAdminProcessReq,
                   CriticalStatusAdminProcessList, 5420, 3);
QV_DECLARE_MESSAGE(CriticalStatusAdminProcess_Response_Msg, CriticalStatusAdminProcessResp,
                   CriticalStatusAdminProcessList, 5420, 3);
