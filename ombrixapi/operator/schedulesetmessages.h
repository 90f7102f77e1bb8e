// The operator protocol's messages that prepare schedules, scheduled reports
// and backup policies: ScheduleClient (5110, version 1) lists every client
// with its customer and whether the server holds the client's escrowed key;
// ScheduleSet (5112, version 2) lists the active backup sets of one client
// or of all; ScheduleValidation (5114, version 1) keeps the backup sets one
// schedule entry covers (table scheduled_validation, read by the scheduled
// validation and the standby-VM runs); ScheduledReportSelection (5116,
// version 2) keeps the customers or clients one scheduled report covers
// (table sched_report_selection; the scheduled reports also build these two
// classes inside the server and hand them to the handler with operation 1);
// BackupPolicy (5130, version 1) keeps the policy text and flags of one
// client or of a customer as a whole (table client_backup_policy; clients
// fetch it as QvSBackupPolicy, records/backuppolicyrecords.h).  Each is a
// request/response pair over the message template, made by the operator
// table for its one version.
//
// Operations (what the handlers do with them; any other is refused with
// "QVERR_INVALID_OPERATION" and no items):
//   ScheduleValidation        0 add the request's items to the entry's list
//                             1 remove the entry's whole list
//                             2 replace the entry's list by the items
//                             3 the entry's list as the answer's items
//   ScheduleClient            0 every client, by company name, then serial
//   ScheduleSet               0 the active sets, by set type and name (all
//                             clients: by client first)
//   ScheduledReportSelection  0 replace the report's selection by the items
//                             1 the report's selection as the answer's items
//   BackupPolicy              0 store flags and the joined text (flags 0
//                             remove the policy)
//                             1 the stored flags in the answer's header, the
//                             text as items
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended.  Every field of a new record is zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ScheduleValidation ----
// 4 bytes on the wire.
struct ScheduleValidationReq {
    int64_t m_nDetailId = 0;  // the schedule entry (schedule_details row) whose list is meant
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct ScheduleValidationResp {
    static const ApiRecordLayout& Layout();
};
// One covered backup set; 8 bytes on the wire.
struct ScheduleValidationList {
    int64_t m_nBoxId = 0;  // the client
    int64_t m_nReqId = 0;  // backup_sets.req_id of the client; 0: every active set of the client
    static const ApiRecordLayout& Layout();
};

// ---- ScheduleClient ----
// Both headers write and read nothing: the request is the item count alone.
struct ScheduleClientReq {
    static const ApiRecordLayout& Layout();
};
struct ScheduleClientResp {
    static const ApiRecordLayout& Layout();
};
// One client; 12 bytes on the wire and the two texts.
struct ScheduleClientList {
    int64_t m_nAccountId = 0;     // customer.account_id of the owner
    int64_t m_nBoxId = 0;         // the client
    int64_t m_nKeyEscrowed = 0;   // 1: the client's qvbox_enckey.box_enc_type is 1 to 8; 0 also without a row
    std::string m_sCompanyName;   // customer.company_name
    std::string m_sBoxSerial;     // qvbox.qvbox_snum
    static const ApiRecordLayout& Layout();
};

// ---- ScheduleSet ----
// 4 bytes on the wire.
struct ScheduleSetReq {
    int64_t m_nBoxId = 0;  // the client; below 1: the sets of every client
    static const ApiRecordLayout& Layout();
};
struct ScheduleSetResp {
    static const ApiRecordLayout& Layout();
};
// One active backup set; 12 bytes on the wire and the name.
struct ScheduleSetList {
    int64_t m_nBoxId = 0;    // the client
    int64_t m_nReqId = 0;    // the set within the client
    int64_t m_nSetType = 0;  // backup_sets.set_type
    std::string m_sSetName;  // the set's name
    static const ApiRecordLayout& Layout();
};

// ---- ScheduledReportSelection ----
// 4 bytes on the wire.
struct ScheduledReportSelectionReq {
    int64_t m_nReportId = 0;  // the scheduled_report row
    static const ApiRecordLayout& Layout();
};
struct ScheduledReportSelectionResp {
    static const ApiRecordLayout& Layout();
};
// One row of sched_report_selection; 4 bytes and the two texts.  A report
// selected by customer reads the account numbers of its rows, one selected
// by client the serial numbers.
struct ScheduledReportSelectionList {
    int64_t m_nReportId = 0;       // the report the row belongs to
    char m_szAccountNum[33] = {};  // account_num; at most 10 characters, a peer's longer text is cut
    char m_szBoxSerial[39] = {};   // qvbox_snum; at most 12 characters, a peer's longer text is cut
    static const ApiRecordLayout& Layout();
};

// ---- BackupPolicy ----
// 12 bytes on the wire.
struct BackupPolicyReq {
    int64_t m_nAccountId = 0;  // the customer
    int64_t m_nBoxId = 0;      // the client; 0: the customer-wide policy
    int64_t m_nFlags = 0;      // storing: 0 removes the policy, any other value is kept and handed to clients
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct BackupPolicyResp {
    int64_t m_nFlags = 0;  // the stored flags; 0 without a policy
    static const ApiRecordLayout& Layout();
};
// One piece of the policy text: the pieces of a message joined in order are
// the whole text.  The server answers pieces of at most 1024 bytes of UTF-8,
// each ending at a character boundary (an empty text no item), and joins
// whatever it is sent.
struct BackupPolicyList {
    std::string m_sPolicyText;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ScheduleValidation_Request_Msg, ScheduleValidationReq, ScheduleValidationList, 5114, 1);
QV_DECLARE_MESSAGE(ScheduleValidation_Response_Msg, ScheduleValidationResp, ScheduleValidationList, 5114, 1);
QV_DECLARE_MESSAGE(ScheduleClient_Request_Msg, ScheduleClientReq, ScheduleClientList, 5110, 1);
QV_DECLARE_MESSAGE(ScheduleClient_Response_Msg, ScheduleClientResp, ScheduleClientList, 5110, 1);
QV_DECLARE_MESSAGE(ScheduleSet_Request_Msg, ScheduleSetReq, ScheduleSetList, 5112, 2);
QV_DECLARE_MESSAGE(ScheduleSet_Response_Msg, ScheduleSetResp, ScheduleSetList, 5112, 2);
QV_DECLARE_MESSAGE(ScheduledReportSelection_Request_Msg, ScheduledReportSelectionReq, ScheduledReportSelectionList,
                   5116, 2);
QV_DECLARE_MESSAGE(ScheduledReportSelection_Response_Msg, ScheduledReportSelectionResp,
                   ScheduledReportSelectionList, 5116, 2);
QV_DECLARE_MESSAGE(BackupPolicy_Request_Msg, BackupPolicyReq, BackupPolicyList, 5130, 1);
QV_DECLARE_MESSAGE(BackupPolicy_Response_Msg, BackupPolicyResp, BackupPolicyList, 5130, 1);
