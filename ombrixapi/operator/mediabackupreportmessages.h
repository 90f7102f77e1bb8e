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

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/customerrecords.h"
#include "ombrixapi/records/mediaorderrecords.h"
#include "ombrixapi/records/operatorreportrecords.h"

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
QV_DECLARE_MESSAGE(CustomerBackupStatus_Request_Msg, CustomerBackupStatusReq, CustomerBackupStatusList, 476, 7);
QV_DECLARE_MESSAGE(CustomerBackupStatus_Response_Msg, CustomerBackupStatusResp, CustomerBackupStatusList, 476, 7);
