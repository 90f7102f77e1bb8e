// The operator protocol's media request and backup report messages: the
// kinds of removable media a restore can be delivered on (RestoreMedia,
// 358/5, table cdspecs), an operator's order of a media restore of one
// backup set (OperatorCD, 338/4, a row of cdrequests), the backup and
// restore report's data (ReportBakRst, 238/20: the provider's own company
// details and the backup and restore sessions of a period per client) and
// the backup status of customers, clients and backup sets
// (CustomerBackupStatus, 476/7).  Each is a request/response pair over the
// message template, made by the operator table for its one version; the
// scheduled reports build the last two themselves and call their handlers
// without the transport.  RestoreMedia's records live here; the others stay
// with the API records (records/mediaorderrecords.h,
// records/operatorreportrecords.h, records/customerrecords.h).
//
// Operations (what the handlers do with them):
//   RestoreMedia          0 every cdspecs row (media, type) as an item; the
//                         request's header goes along unread
//   OperatorCD            0 order the restore (the request's header alone,
//                         an empty answer): the set is locked for the
//                         order, and the lock is taken back when any later
//                         step fails
//   ReportBakRst          0 the company details in the answer's header,
//                         and, when the item switch is 0 or more, an item
//                         per client with sessions in the period
//   CustomerBackupStatus  0 the status rows the header's selection bits
//                         choose, as items
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/customerrecords.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/records/operatorreportrecords.h"

class ApiResultSet;

// 4 bytes on the wire.
struct RestoreMediaReq {
    int32_t m_nField1 = 0;  // not read by the server
    static const ApiRecordLayout& Layout();
};
struct RestoreMediaResp {
    static const ApiRecordLayout& Layout();
};
// One media kind; 8 bytes with an empty name.
struct RestoreMediaList {
    char m_szMedia[48] = {};  // cdspecs.media; at most 15 characters on the wire
    int32_t m_nType = 0;      // cdspecs.type
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(RestoreMedia_Request_Msg, RestoreMediaReq, RestoreMediaList, 358, 5);
QV_DECLARE_MESSAGE(RestoreMedia_Response_Msg, RestoreMediaResp, RestoreMediaList, 358, 5);
QV_DECLARE_MESSAGE(OperatorCD_Request_Msg, OperatorCDReq, OperatorCDList, 338, 4);
QV_DECLARE_MESSAGE(OperatorCD_Response_Msg, OperatorCDResp, OperatorCDList, 338, 4);
QV_DECLARE_MESSAGE(ReportBakRst_Request_Msg, ReportBakRstReq, ReportBakRstList, 238, 20);
QV_DECLARE_MESSAGE(ReportBakRst_Response_Msg, ReportBakRstResp, ReportBakRstList, 238, 20);
QV_DECLARE_MESSAGE(CustomerBackupStatus_Response_Msg, CustomerBackupStatusResp, CustomerBackupStatusList, 476, 7);

// The status query's rows, in the query's order (customer, client, set
// name), one a client without active sets with an empty set name; columns:
// box_id, qvbox_snum, status, account_id, account_num, company_name,
// lastbkup_time, lastbkup_comp, set_name, description, lastbkup_sys_err,
// lastbkup_sys_warn, lastbkup_clt_err, lastbkup_clt_warn,
// lastbkup_clt_stop.
class CustomerBackupStatus_Request_Msg : public Api_RecordMessage {
    QV_MESSAGE_CLASS_BODY(CustomerBackupStatus_Request_Msg, CustomerBackupStatusReq, CustomerBackupStatusList, 476,
                          7);

public:
    // The status code of a set: 0x104 when its last backup time is before
    // the threshold or 0 (never backed up), with the part its
    // completion code and client-stop value add.
    static int64_t SetStatusCode(int64_t nLastBackup, int64_t nThreshold, int64_t nCompletion, int64_t nClientStop);

    // Appends to response a customer row at each new customer, a client row
    // at each new client and, with flag 0x10, the set rows the header's set
    // bits pick, reading rows to their end in one pass; each client's row
    // gets the OR of its sets' codes and its age class when the next client
    // starts, each customer's the OR and class of its clients when the next
    // customer starts, the last ones at the end.  versions: client id to
    // version text (cut to 10 bytes; empty when absent).  Thresholds and
    // flags from this request's header.
    void FillStatusList(CustomerBackupStatus_Response_Msg& response, ApiResultSet& rows,
                        const std::map<int64_t, std::string>& versions) const;
};
