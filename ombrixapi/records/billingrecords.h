// Records of billing scales, plans and limits: the per-client sums of
// additional charges (table charges), the bandwidth limits of clients (table
// bandwidth), the price tiers of billing scales (table billing_options) as the
// operator edits them and as a client reads them, the billing plans (table
// bill_plan) and the billing scales (table billing_scale).  Message ids and
// versions come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- AdditionalChargesReport: per client, the sum of its charges in a period ----
struct AdditionalChargesReportReq {
    int64_t m_nStartDate = 0;      // charges with effective_date at or after it
    int64_t m_nEndDate = 0;        // charges with effective_date at or before it
    char m_szBoxSnum[39] = {};     // qvbox_snum: that client, when no account number is given; up to 12 characters
    char m_szAccountNum[33] = {};  // when not empty, that customer's clients (first choice); up to 10 characters
    int64_t m_nGroupId = 0;        // sales group id, used when both texts are empty
    int32_t m_nField6 = 0;
    static const ApiRecordLayout& Layout();
};
struct AdditionalChargesReportResp {
    static const ApiRecordLayout& Layout();
};
// One client; the answer is ordered by group company name, customer company
// name and client serial number.
struct AdditionalChargesReportList {
    char m_szGroupCompanyName[153] = {};     // company_name of the client's sales group; up to 50 characters
    char m_szAccountNum[33] = {};            // customer account number; up to 10 characters
    char m_szCustomerCompanyName[153] = {};  // company_name of the customer; up to 50 characters
    char m_szBoxSnum[39] = {};               // client serial number; up to 12 characters
    double m_dAmount = 0;                    // sum of the client's charges in the period
    int32_t m_nField6 = 0;                   // 0 in the server's answers
    static const ApiRecordLayout& Layout();
};

// ---- Bandwidth: the bandwidth limits of clients ----
struct BandwidthReq {
    int64_t m_nCustId = 0;  // cust_id of the entry wanted
    int64_t m_nBoxId = 0;   // box_id of the entry wanted
    static const ApiRecordLayout& Layout();
};
struct BandwidthResp {
    static const ApiRecordLayout& Layout();
};
// One entry; every field is a column of bandwidth.
struct BandwidthList {
    int64_t m_nCustId = 0;          // cust_id
    int64_t m_nBoxId = 0;           // box_id
    int64_t m_nLimitToSystem = 0;   // limit_tosystem: towards the server
    int64_t m_nLimitToClient = 0;   // limit_toclient: towards the client
    int64_t m_nSchedIdToSystem = 0; // schedid_tosystem
    int64_t m_nSchedIdToClient = 0; // schedid_toclient
    static const ApiRecordLayout& Layout();
};

// ---- BillingOptions: the price tiers of a billing scale ----
struct BillingOptionsReq {
    // Adding (operation 0) the tiers of a new scale: not 0 makes a failed
    // insert stop the add and remove the first item's scale (its tiers and
    // its billing_scale row); 0 passes a failed insert over.
    int64_t m_nNewScale = 0;
    int64_t m_nScaleId = 0;      // scale_id
    // from_date of the tier set wanted; 0 asks for the scale's start dates
    // instead (one item per date, only m_nFromDate set).
    int64_t m_nFromDate = 0;
    static const ApiRecordLayout& Layout();
};
struct BillingOptionsResp {
    static const ApiRecordLayout& Layout();
};
// One tier.
struct BillingOptionsList {
    int64_t m_nMaxAmount = 0;      // max_amount: upper bound of the tier
    double m_dBasePrice = 0;       // base_price
    double m_dExtraPrice = 0;      // extra_price
    int64_t m_nScaleId = 0;        // scale_id
    int64_t m_nOldMaxAmount = 0;   // in a change request the tier's previous upper bound (the row's key); 0 in answers
    int64_t m_nFromDate = 0;       // from_date of the tier set
    int64_t m_nExtraPriceUnit = 0; // extra_price_unit
    static const ApiRecordLayout& Layout();
};

// ---- BillingParameters: a client reads the currency and its scale's tiers ----
struct BillingParametersReq {
    static const ApiRecordLayout& Layout();
};
struct BillingParametersResp {
    std::string m_sCurrency;      // currency of table var_data
    int64_t m_nCurrencyPos = 0;   // currency_pos: position of the currency sign
    static const ApiRecordLayout& Layout();
};
// One tier of the calling client's scale, from the latest tier set that has
// started.
struct BillingParametersList {
    int32_t m_nInvoiceMethod = 0;  // invoice_method of the scale
    int64_t m_nMaxAmount = 0;      // max_amount
    double m_dBasePrice = 0;
    double m_dExtraPrice = 0;
    int64_t m_nExtraPriceUnit = 0;
    static const ApiRecordLayout& Layout();
};

// ---- BillingPlan: billing plans; a plan name is unique ----
struct BillingPlanReq {
    static const ApiRecordLayout& Layout();
};
struct BillingPlanResp {
    static const ApiRecordLayout& Layout();
};
// One plan; every field is a column of bill_plan.
struct BillingPlanList {
    int32_t m_nPlanNum = 0;             // plan_num
    char m_szCompanyName[153] = {};     // company_name; up to 50 characters
    char m_szAddr1[93] = {};            // addr1; up to 30 characters
    char m_szAddr2[93] = {};            // addr2; up to 30 characters
    char m_szCity[93] = {};             // city; up to 30 characters
    char m_szProvState[18] = {};        // prov_state; up to 5 characters
    char m_szPostalZip[33] = {};        // postal_zip; up to 10 characters
    char m_szCountry[12] = {};          // country; up to 3 characters
    char m_szPhone[66] = {};            // phone; up to 21 characters
    char m_szFax[66] = {};              // fax; up to 21 characters
    char m_szContact[93] = {};          // contact; up to 30 characters
    char m_szPlanName[93] = {};         // plan_name; up to 30 characters
    static const ApiRecordLayout& Layout();
};

// ---- BillingScale: billing scales ----
struct BillingScaleReq {
    int64_t m_nReferenceDate = 0;  // reference date of the selection
    // 0 all scales; otherwise only scales with price tiers that start at or
    // before the reference date, and of those with 1 the ones without an end
    // date or ending after now, with any other value the ones without an end
    // date.
    int32_t m_nSelection = 0;
    int64_t m_nScaleId = 0;        // not 0: only that scale (the other fields unused)
    static const ApiRecordLayout& Layout();
};
struct BillingScaleResp {
    static const ApiRecordLayout& Layout();
};
// One scale.
struct BillingScaleList {
    int64_t m_nScaleId = 0;           // scale_id
    int64_t m_nFromDate = 0;          // from_date
    int64_t m_nToDate = 0;            // to_date; 0 for none
    char m_szName[93] = {};           // name; up to 30 characters
    int32_t m_nInvoiceMethod = 0;     // invoice_method
    int32_t m_nCalculateMethod = 0;   // calculate_method
    static const ApiRecordLayout& Layout();
};

// BillingParameters (message 408, version 5): a client's currency and the
// tiers of its billing scale; operation 0 only, answered with the response's
// header and list.
QV_DECLARE_MESSAGE(BillingParameters_Request_Msg, BillingParametersReq, BillingParametersList, 408, 5);
QV_DECLARE_MESSAGE(BillingParameters_Response_Msg, BillingParametersResp, BillingParametersList, 408, 5);
