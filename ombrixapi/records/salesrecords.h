// Records of sales groups and representatives: the groups (table
// sale_groups), a group's monthly commission report over its invoices
// (tables group_commission and head_inv) and the representatives (table
// sale_reps).  Listing, adding, changing or deleting travels in the request
// frame's operation code.  Message ids and versions come with the protocols'
// tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// ---- SaleGroup: the sales groups ----
struct SaleGroupReq {
    int64_t m_nGroupId = 0;  // in a listing 0 lists every group
    static const ApiRecordLayout& Layout();
};
struct SaleGroupResp {
    int64_t m_nGroupId = 0;     // the id given to a new group, else the requested one
    char m_szField2[39] = {};   // up to 12 characters
    static const ApiRecordLayout& Layout();
};
// One group: the columns of sale_groups in this order.
struct SaleGroupList {
    int64_t m_nGroupId = 0;                  // group_id
    char m_szCompanyName[153] = {};          // company_name; up to 50 characters
    char m_szAddress1[93] = {};              // addr1; up to 30 characters
    char m_szAddress2[93] = {};              // addr2; up to 30 characters
    char m_szCity[93] = {};                  // city; up to 30 characters
    char m_szProvince[18] = {};              // prov_state; up to 5 characters
    char m_szPostalCode[33] = {};            // postal_zip; up to 10 characters
    char m_szCountry[12] = {};               // country; up to 3 characters
    char m_szPhone[66] = {};                 // phone; up to 21 characters
    char m_szFax[66] = {};                   // fax; up to 21 characters
    char m_szContact[93] = {};               // contact; up to 30 characters
    int32_t m_nType = 0;                     // stype
    char m_szEmail[153] = {};                // email_addr; up to 50 characters
    int64_t m_nScaleId = 0;                  // scale_id: the billing scale
    int64_t m_nFlags = 0;                    // flag
    char m_szWebSid[39] = {};                // web_sid; up to 12 characters
    char m_szBranding[63] = {};              // branding; "Default" in answers for none; up to 20 characters
    // In answers: the description of the group's branding, or of the one
    // named "Default" when the group has none.  Up to 50 characters.
    char m_szBrandingDescription[153] = {};
    static const ApiRecordLayout& Layout();
};

// ---- SalesGroupsReport: a group's commission report for one month ----
struct SalesGroupsReportReq {
    // A date (local time) in the reported month; the commission used is the
    // one with the latest effective date not after it plus one second.
    int64_t m_nDate = 0;
    int64_t m_nGroupId = 0;
    static const ApiRecordLayout& Layout();
};
// The group; the server sets the named fields.
struct SalesGroupsReportResp {
    char m_szField1[153] = {};       // up to 50 characters
    char m_szField2[186] = {};       // up to 61 characters
    char m_szField3[93] = {};        // up to 30 characters
    char m_szField4[9] = {};         // up to 2 characters
    char m_szField5[33] = {};        // up to 10 characters
    char m_szField6[66] = {};        // up to 21 characters
    char m_szField7[66] = {};        // up to 21 characters
    char m_szCompanyName[153] = {};  // company_name of sale_groups; up to 50 characters
    char m_szAddress1[93] = {};      // addr1; up to 30 characters
    char m_szAddress2[93] = {};      // addr2; up to 30 characters
    char m_szCity[93] = {};          // city; up to 30 characters
    char m_szProvince[18] = {};      // prov_state; up to 5 characters
    char m_szPostalCode[33] = {};    // postal_zip; up to 10 characters
    char m_szPhone[66] = {};         // phone; up to 21 characters
    double m_dCommission = 0;        // commission of group_commission
    int32_t m_nCommissionType = 0;   // stype of group_commission
    char m_szEmail[153] = {};        // email_addr; up to 50 characters
    char m_szField18[153] = {};      // up to 50 characters
    int32_t m_nField19 = 0;
    char m_szCountryName[93] = {};   // the group's country (table countries); up to 30 characters
    static const ApiRecordLayout& Layout();
};
// One invoice of the group whose period ends in the month (columns of
// head_inv).
struct SalesGroupsReportList {
    char m_szSalesRepName[93] = {};          // s_name; up to 30 characters
    double m_dSubtotal = 0;                  // subtotal
    char m_szBoxSnum[39] = {};               // b_qvbox_snum; up to 12 characters
    char m_szAccountNum[153] = {};           // b_account_num; up to 50 characters
    char m_szCustomerCompanyName[153] = {};  // c_company_name; up to 50 characters
    std::string m_sCurrency;                 // currency
    int64_t m_nCurrencyPos = 0;              // currency_pos: position of the currency sign
    int32_t m_nConsolidation = 0;            // consolidation
    int32_t m_nInvoiceNum = 0;               // invoice_num
    char m_szLocationName[153] = {};         // l_name; up to 50 characters
    static const ApiRecordLayout& Layout();
};

// ---- SalesRep: the sales representatives ----
struct SalesRepReq {
    int64_t m_nRepId = 0;
    int64_t m_nGroupId = 0;  // not 0: a listing holds that group's representatives only
    static const ApiRecordLayout& Layout();
};
struct SalesRepResp {
    int64_t m_nField1 = 0;
    static const ApiRecordLayout& Layout();
};
// One representative.
struct SalesRepList {
    char m_szName[93] = {};               // name; up to 30 characters
    int64_t m_nRepId = 0;                 // rep_id
    int64_t m_nGroupId = 0;               // group_id
    // company_name of the group in sale_groups; a single blank in a listing
    // of one group.  Up to 50 characters.
    char m_szGroupCompanyName[153] = {};
    int32_t m_nSalesFlag = 0;             // sales_flag
    static const ApiRecordLayout& Layout();
};
