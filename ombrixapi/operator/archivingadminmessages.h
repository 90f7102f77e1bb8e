// The operator protocol's archiving administration messages: the archiving
// billing scales (ZekBillingScale, 4274/1, table zek_billing_scale), the
// price tiers of one scale (ZekBillingOption, 4276/1, table
// zek_billing_option) and the pending requests to archive a backup set
// (ZekArchiveRequests, 4296/2, table archive_request joined with its client
// and customer).  Each is a request/response pair over the message
// template, made by the operator table for its one version; the billing
// link makes the two billing messages with the same classes.  The
// destruction certificates (ZekReport, 4080/3) belong to the archiving
// family (zekarchivingmessages.h), included here.  The response headers
// have no fields: an answer's body is the item count and the items.
//
// Operations (what the handlers do with them):
//   ZekBillingScale     0 add each item as a new scale (request items)
//                       1 delete the header's scale and its tiers (header)
//                       2 update name and methods of each item's scale (items)
//                       3 list the scales, or the header's one (header for items)
//   ZekBillingOption    0 make the header's scale's tiers equal to the items
//                       (no items: delete them all) (header and items)
//                       1 list the header's scale's tiers (header for items)
//   ZekArchiveRequests  0 delete each item's request by archive_id (items)
//                       1 list the requests the header selects (header for items)
//                       2 start archiving each item's request now (items)
//
// The 64-bit numbers travel as their low 32 bits; times are seconds since
// 1970.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/operator/zekarchivingmessages.h"

// 4 bytes on the wire and the name.
struct ZekBillingScaleReq {
    std::string m_sZekScaleName;  // zek_scale_name: the scale operation 1 deletes; operation 3 lists it (empty: all)
    static const ApiRecordLayout& Layout();
};
struct ZekBillingScaleResp {
    static const ApiRecordLayout& Layout();
};
// One row of zek_billing_scale; 12 bytes on the wire and the name.
struct ZekBillingScaleList {
    int64_t m_nZekScaleId = 0;      // zek_scale_id; a new scale gets its id from the server
    std::string m_sZekScaleName;    // zek_scale_name, unique among the scales
    int64_t m_nInvoiceMethod = 0;   // invoice_method: 0 archived protected size, 1 archived stored size, 2 flat
    int32_t m_nCalculateMethon = 0; // calculate_methon (so spelt in the table): 0 recorded, 1 average, 2 maximum
    static const ApiRecordLayout& Layout();
};

// 4 bytes on the wire and the name.
struct ZekBillingOptionReq {
    std::string m_sZekScaleName;  // zek_scale_name: the scale whose tiers are listed or replaced
    static const ApiRecordLayout& Layout();
};
struct ZekBillingOptionResp {
    static const ApiRecordLayout& Layout();
};
// One price tier (a row of zek_billing_option), known within its scale by
// its max_amount; 28 bytes on the wire.
struct ZekBillingOptionList {
    int64_t m_nZekScaleId = 0;     // zek_scale_id; filled in a listing, ignored in a request
    int64_t m_nMaxAmount = 0;      // max_amount: MB that base_price covers
    double m_dBasePrice = 0;       // base_price
    double m_dExtraPrice = 0;      // extra_price: per unit beyond max_amount
    int64_t m_nExtraPriceUnit = 0; // extra_price_unit: 0 one MB, else one GB (whole units)
    static const ApiRecordLayout& Layout();
};

// The filters of the listing, all that are set must hold; 16 bytes on the
// wire and the two patterns.  The patterns are LIKE patterns (% and _).
struct ZekArchiveRequestsReq {
    std::string m_sAccountNum;  // account_num pattern; empty: any customer
    std::string m_sQvBoxSnum;   // qvbox_snum pattern; empty: any client
    int64_t m_nFromTime = 0;    // non-zero: requests made at or after it
    int64_t m_nToTime = 0;      // non-zero: requests made at or before it
    static const ApiRecordLayout& Layout();
};
struct ZekArchiveRequestsResp {
    static const ApiRecordLayout& Layout();
};
// One archive request; 28 bytes on the wire and the five texts.
struct ZekArchiveRequestsList {
    int64_t m_nArchiveId = 0;       // archive_id
    int64_t m_nRequestTime = 0;     // request_time
    int64_t m_nBoxId = 0;           // box_id: the client owning the set
    int64_t m_nSetId = 0;           // set_id: the set to archive
    std::string m_sQvBoxSnum;       // qvbox_snum
    std::string m_sAccountNum;      // account_num of the client's customer
    std::string m_sSessionLabel;    // session_label
    int64_t m_nArchiveOptions = 0;  // archive_options: the archiving job's option bits
    int64_t m_nZekArchiveId = 0;    // zek_archive_id: the archiving server's job; 0 none yet
    int64_t m_nStatus = 0;          // status: low 16 bits 0 new, 1 preparing, 2 failed before
                                    // archiving, 3 archiving, 4 failed while archiving; high 16
                                    // bits 1 once the archiving server's part has ended
    std::string m_sCompanyName;     // company_name of the customer
    std::string m_sSetName;         // the set's recorded name; empty when it cannot be read
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ZekBillingScale_Request_Msg, ZekBillingScaleReq, ZekBillingScaleList, 4274, 1);
QV_DECLARE_MESSAGE(ZekBillingScale_Response_Msg, ZekBillingScaleResp, ZekBillingScaleList, 4274, 1);
QV_DECLARE_MESSAGE(ZekBillingOption_Request_Msg, ZekBillingOptionReq, ZekBillingOptionList, 4276, 1);
QV_DECLARE_MESSAGE(ZekBillingOption_Response_Msg, ZekBillingOptionResp, ZekBillingOptionList, 4276, 1);
QV_DECLARE_MESSAGE(ZekArchiveRequests_Request_Msg, ZekArchiveRequestsReq, ZekArchiveRequestsList, 4296, 2);
QV_DECLARE_MESSAGE(ZekArchiveRequests_Response_Msg, ZekArchiveRequestsResp, ZekArchiveRequestsList, 4296, 2);
