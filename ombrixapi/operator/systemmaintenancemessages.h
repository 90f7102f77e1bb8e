// The operator protocol's system maintenance messages: the clean-up of old
// system log rows (DeleteSystemLogs, 346/4), the store statistics scan
// (CStatisticScan, 400/4), closing other operators' connections
// (Disconnect, 226/1) and the notification settings with their test e-mail
// (PagerSettings, 378/14).  Each is a request/response pair over the message
// template, made by the operator table for its one version.  The records of
// the last three stay with the API records (records/storagesizerecords.h,
// records/systemadminrecords.h, records/adminsettingsrecords.h); the notice
// the server pushes to the consoles (NotifyMsg, 18/4) is the transport's
// (records/transportrecords.h).
//
// Operations (what the handlers do with them):
//   DeleteSystemLogs  0 one clean-up task per request item, worked off in
//                     the background by the log clean-up activity
//   CStatisticScan    0 the scan's state and rows, 1 start a scan with the
//                     request's items as its settings, 2 stop it
//   Disconnect        0 close the connections with the items' ids
//   PagerSettings     0 store the first item, 1 nothing, 2 read the stored
//                     row into one item, 3 send a test e-mail to the
//                     header's address with the first item's (or the
//                     stored) mail settings
// PagerSettings' three passwords are secrets: never logged, wiped with the
// record that holds them.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"

struct DeleteSystemLogsReq {
    static const ApiRecordLayout& Layout();
};
struct DeleteSystemLogsResp {
    static const ApiRecordLayout& Layout();
};
// One clean-up task: 8 bytes on the wire.  Rows of the table dated up to
// the end (23:59:59 local time, the month's last day) of the calendar month
// m_nMonthsToKeep months before the current one are archived to text files
// and deleted; 0 or fewer months: the task is skipped.
struct DeleteSystemLogsList {
    int32_t m_nLogTable = 0;      // 1 event_log, 2 clients_event_log, 3 connection_log,
                                  // 4 load_summary, 5 storage, 6 qv_audit, 7 cluster_events,
                                  // 8 healing_history, 9 storage_history,
                                  // 10 bset_storage_history, 11 file_delete_logs;
                                  // any other code: the task is skipped
    int32_t m_nMonthsToKeep = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(DeleteSystemLogs_Request_Msg, DeleteSystemLogsReq, DeleteSystemLogsList, 346, 4);
QV_DECLARE_MESSAGE(DeleteSystemLogs_Response_Msg, DeleteSystemLogsResp, DeleteSystemLogsList, 346, 4);
QV_DECLARE_MESSAGE(CStatisticScan_Request_Msg, CStatisticScanReq, CStatisticScanList, 400, 4);
QV_DECLARE_MESSAGE(CStatisticScan_Response_Msg, CStatisticScanResp, CStatisticScanList, 400, 4);
QV_DECLARE_MESSAGE(Disconnect_Request_Msg, DisconnectReq, DisconnectList, 226, 1);
QV_DECLARE_MESSAGE(Disconnect_Response_Msg, DisconnectResp, DisconnectList, 226, 1);
QV_DECLARE_MESSAGE(PagerSettings_Request_Msg, PagerSettingsReq, PagerSettingsList, 378, 14);
QV_DECLARE_MESSAGE(PagerSettings_Response_Msg, PagerSettingsResp, PagerSettingsList, 378, 14);
