// Records of the operator protocol's Box message: the registered backup
// clients (table qvbox) listed, edited, moved to another customer and
// renumbered.  The message id and version come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// The request's mode that makes BoxList::m_nScaleEndDate carry the client's
// creation date.
constexpr int32_t kBoxModeCreationDate = 99;

struct BoxReq {
    char m_szAccountNum[33] = {};     // that customer's clients, when no client is named; up to 10 characters
    char m_szBoxSnum[39] = {};        // qvbox_snum: that client (first choice); up to 12 characters
    int32_t m_nMode = 0;              // kBoxModeCreationDate or other
    int32_t m_nField4 = 0;
    int64_t m_nBoxId = 0;             // box_id: that client, when m_szBoxSnum is empty
    char m_szNewAccountNum[33] = {};  // new_account_num, to move or renumber the client; up to 10 characters
    char m_szNewBoxSnum[39] = {};     // new_qvbox_snum; up to 12 characters
    std::string m_sNewSystemIp;       // new_system_ip: the client's new server address
    int64_t m_nField9 = 0;
    static const ApiRecordLayout& Layout();
};
struct BoxResp {
    char m_szBoxSnum[39] = {};        // client serial number; up to 12 characters
    char m_szNewAccountNum[33] = {};  // new_account_num recorded for the client; up to 10 characters
    char m_szNewBoxSnum[39] = {};     // new_qvbox_snum recorded for it; up to 12 characters
    std::string m_sNewSystemIp;       // new_system_ip recorded for it
    int64_t m_nField5 = 0;
    static const ApiRecordLayout& Layout();
};
// One client.
struct BoxList {
    char m_szAccountNum[33] = {};           // account_num; up to 10 characters
    int32_t m_nStatus = 0;                  // status
    int64_t m_nStatusDate = 0;              // status_date
    int32_t m_nConnectType = 0;             // connect_type
    int32_t m_nType = 0;                    // type
    char m_Field6[255] = {};                // bytes[255]; zeros in the server's answers
    char m_szBoxSnum[39] = {};              // qvbox_snum; up to 12 characters
    char m_szIpPhone[21] = {};              // ip_phone: bytes<20> text, at most 20 bytes
    int64_t m_nServiceStartDate = 0;        // service_start_date
    int64_t m_nServiceEndDate = 0;          // service_end_date
    int64_t m_nLocationId = 0;              // location_id
    int64_t m_nBillingLocationId = 0;       // billing_location_id
    char m_szContact[93] = {};              // contact; up to 30 characters
    int64_t m_nBillingScale = 0;            // billing_scale: first billing scale id
    int64_t m_nSecondBillingScale = 0;      // second_billing_scale
    int64_t m_nBillingScaleDue = 0;         // billing_scale_due
    char m_szBillingScaleName[93] = {};     // name of the first billing scale; up to 30 characters
    char m_szSecondScaleName[93] = {};      // name of the second billing scale; up to 30 characters
    int64_t m_nScaleEndDate = 0;            // end date of the first scale; creation_date in mode kBoxModeCreationDate
    int64_t m_nFlags = 0;                   // flags
    int32_t m_nConsolidation = 0;           // consolidation
    int64_t m_nCreditScale = 0;             // credit_scale
    std::string m_sDescription;             // description
    int64_t m_nZekScaleId = 0;              // zek_scale_id: archiving scale id
    int64_t m_nExtGroupId = 0;              // ext_group_id: storage group id
    int32_t m_nHasEncCookie = 0;            // 1 when enc_cookie is stored, else 0
    int64_t m_nMultiple = 0;                // multiple
    int64_t m_nBoxId = 0;                   // box_id
    int64_t m_nAccountID = 0;               // account_id
    static const ApiRecordLayout& Layout();
};
