// Records of service-level agreements: the monitoring station (table
// var_data), the SLA credit scales (table sla_credit_scale) and the SLA event
// report (table sla_event).  Message ids and versions come with the
// protocols' tables.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- SLAConfiguration: the monitoring station's name and address ----
struct SLAConfigurationReq {
    static const ApiRecordLayout& Layout();
};
struct SLAConfigurationResp {
    static const ApiRecordLayout& Layout();
};
struct SLAConfigurationList {
    char m_szStationName[153] = {};    // mon_name; up to 50 characters
    char m_szStationAddress[99] = {};  // mon_ip; up to 32 characters
    static const ApiRecordLayout& Layout();
};

// ---- SLACreditScale (message 390, version 5): the credit scales, and a
// client's own scales (operation 3).  Operators: 0 create, 1 delete, 2 update,
// 3 list. ----
struct SLACreditScaleReq {
    int64_t m_nScaleId = 0;  // a client sends -1 (its own scales); in an operator listing 0 lists every scale
    int64_t m_nBoxId = 0;    // in an operator listing 1 or more: the scale assigned to that client
    static const ApiRecordLayout& Layout();
};
struct SLACreditScaleResp {
    static const ApiRecordLayout& Layout();
};
// One scale.  A client's answer fills the scale id and name, the unavailable
// and the disc-and-tape pairs, and leaves the portable pairs 0.
struct SLACreditScaleList {
    int64_t m_nScaleId = 0;           // slascale_id
    char m_szScaleName[93] = {};      // scale_name; up to 30 characters
    int32_t m_nUnavailableTime = 0;   // unavailable_time
    double m_dUnavailablePrice = 0;   // unavailable_price
    int32_t m_nPortableTime = 0;      // portable_time
    double m_dPortablePrice = 0;      // portable_price
    int32_t m_nPortableTime2 = 0;     // portable_time2
    double m_dPortablePrice2 = 0;     // portable_price2
    int32_t m_nDiscTapeTime = 0;      // disctape_time
    double m_dDiscTapePrice = 0;      // disctape_price
    char m_szCurrency[768] = {};      // currency of var_data; up to 255 characters
    int64_t m_nCurrencyPos = 0;       // currency_pos of var_data: position of the currency sign
    static const ApiRecordLayout& Layout();
};

// ---- SLAEvent: the SLA events of a period ----
struct SLAEventReq {
    int32_t m_nField1 = 0;    // not read by the server
    int64_t m_nStartTime = 0; // the server raises it to no earlier than 7,948,801 seconds before now
    int64_t m_nEndTime = 0;   // the server replaces it by now minus one second
    static const ApiRecordLayout& Layout();
};
struct SLAEventResp {
    float m_fField1 = 0;  // not set by the server
    static const ApiRecordLayout& Layout();
};
// In the request one threshold per event kind (m_nType and m_fValue); in the
// answer one event.
struct SLAEventList {
    int32_t m_nType = 0;              // type of sla_event: the event kind
    int64_t m_nEventTime = 0;         // ev_time
    char m_szCompanyName[153] = {};   // the customer's company_name; up to 50 characters
    char m_szAccountNum[33] = {};     // account_num; up to 10 characters
    char m_szBoxSnum[39] = {};        // qvbox_snum; up to 12 characters
    float m_fValue = 0;               // the measured value, or the threshold
    char m_szClusterName[153] = {};   // cluster_name: cluster or node; up to 50 characters
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(SLACreditScale_Request_Msg, SLACreditScaleReq, SLACreditScaleList, 390, 5);
QV_DECLARE_MESSAGE(SLACreditScale_Response_Msg, SLACreditScaleResp, SLACreditScaleList, 390, 5);
// SLAEvent (message 594, version 3): the events of a window; answered on the
// operator protocol only (operation 1), the client protocol builds it.
QV_DECLARE_MESSAGE(SLAEvent_Request_Msg, SLAEventReq, SLAEventList, 594, 3);
QV_DECLARE_MESSAGE(SLAEvent_Response_Msg, SLAEventResp, SLAEventList, 594, 3);
