// The operator protocol's client record messages: Box_v2 (5690, version 2)
// and its older form Box (256, version 39), which carry the same client
// record (table qvbox) and differ only in the operator password that
// Box_v2's request adds.  The frame's operation code says what is done
// (0 add, 1 delete, 2 update, 3 status, 4 backup status, 5 migration
// target, 6 and 7 list, 8 a setting, 9 and 10 the registration window).
// The Box records stay with the API records (records/clientboxrecords.h);
// the Box_v2 ones are wire-compatible with them field for field.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/clientboxrecords.h"
#include "ombrixapi/records/secrettext.h"

// BoxReq's nine fields and the logged-in operator's password.  The
// password is a secret: it is never logged, and it is wiped when the
// record goes.
struct Box_v2Req {
    Box_v2Req() = default;
    Box_v2Req(const Box_v2Req&) = default;
    Box_v2Req& operator=(const Box_v2Req&) = default;
    ~Box_v2Req() { WipeSecretText(m_sPassword); }

    char m_szAccountNum[33] = {};     // account_num: list filter, registration account; up to 10 characters
    char m_szBoxSnum[39] = {};        // qvbox_snum: the client acted on; up to 12 characters
    int32_t m_nMode = 0;              // deletion options, new status, backup status or kBoxModeCreationDate
    int32_t m_nField4 = 0;            // not read by the server
    int64_t m_nBoxId = 0;             // box_id: list filter when m_szBoxSnum is empty
    char m_szNewAccountNum[33] = {};  // new_account_num; up to 10 characters
    char m_szNewBoxSnum[39] = {};     // new_qvbox_snum; empty asks for the stored values
    std::string m_sNewSystemIp;       // new_system_ip
    int64_t m_nRegisterMinutes = 0;   // registration window in minutes
    std::string m_sPassword;          // the operator's password in the stored-secret text form
    static const ApiRecordLayout& Layout();
};
// As BoxResp.
struct Box_v2Resp {
    char m_szBoxSnum[39] = {};        // the added client's number; up to 12 characters
    char m_szNewAccountNum[33] = {};  // stored new_account_num; up to 10 characters
    char m_szNewBoxSnum[39] = {};     // stored new_qvbox_snum; up to 12 characters
    std::string m_sNewSystemIp;       // stored new_system_ip
    int64_t m_nConfigValue = 0;       // the value of setting 85
    static const ApiRecordLayout& Layout();
};
// One client, as BoxList.
struct Box_v2List {
    char m_szAccountNum[33] = {};        // account_num; up to 10 characters
    int32_t m_nStatus = 0;               // status; 3 deactivated
    int64_t m_nStatusDate = 0;           // status_date
    int32_t m_nConnectType = 0;          // connect_type
    int32_t m_nType = 0;                 // type
    char m_Field6[255] = {};             // bytes[255] without length; zeros in the server's answers
    char m_szBoxSnum[39] = {};           // qvbox_snum; up to 12 characters
    char m_szIpPhone[21] = {};           // ip_phone: at most 20 bytes, sent without terminator
    int64_t m_nServiceStartDate = 0;     // service_start_date
    int64_t m_nServiceEndDate = 0;       // service_end_date
    int64_t m_nLocationId = 0;           // location_id
    int64_t m_nBillingLocationId = 0;    // billing_location_id
    char m_szContact[93] = {};           // contact; up to 30 characters
    int64_t m_nBillingScale = 0;         // billing_scale
    int64_t m_nSecondBillingScale = 0;   // second_billing_scale
    int64_t m_nBillingScaleDue = 0;      // billing_scale_due
    char m_szBillingScaleName[93] = {};  // name of the first billing scale; up to 30 characters
    char m_szSecondScaleName[93] = {};   // name of the second billing scale; up to 30 characters
    int64_t m_nScaleEndDate = 0;         // end of the first scale; creation_date in mode kBoxModeCreationDate
    int64_t m_nFlags = 0;                // flags
    int32_t m_nConsolidation = 0;        // consolidation
    int64_t m_nCreditScale = 0;          // credit_scale
    std::string m_sDescription;          // description
    int64_t m_nZekScaleId = 0;           // zek_scale_id
    int64_t m_nExtGroupId = 0;           // ext_group_id: storage group
    int32_t m_nHasEncCookie = 0;         // 1 when enc_cookie is stored
    int64_t m_nMultiple = 0;             // multiple
    int64_t m_nBoxId = 0;                // box_id
    int64_t m_nAccountID = 0;            // account_id of the customer
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(Box_Request_Msg, BoxReq, BoxList, 256, 39);
QV_DECLARE_MESSAGE(Box_Response_Msg, BoxResp, BoxList, 256, 39);
QV_DECLARE_MESSAGE(Box_v2_Request_Msg, Box_v2Req, Box_v2List, 5690, 2);
QV_DECLARE_MESSAGE(Box_v2_Response_Msg, Box_v2Resp, Box_v2List, 5690, 2);
