// Records of the customers' locations and their billing settings (Location,
// LocationBilling; tables location, location_billing and qv_data), a
// customer's sales representative and group (GetSalesInfo), the sales
// groups' commission rates (GroupCommission, table group_commission) and the
// number-and-name lists of selection boxes (GetName: charge items and
// billing plans).  Message ids and versions come with the protocols' tables.
#pragma once

#include <cstdint>

#include "ombrixapi/apirecord.h"

// ---- GetName: operation 0 the built-in charge items, 1 the billing plans ----
struct GetNameReq {
    static const ApiRecordLayout& Layout();
};
struct GetNameResp {
    static const ApiRecordLayout& Layout();
};
struct GetNameList {
    int64_t m_nNumber = 0;            // item number or plan number
    char m_szName[153] = {};          // item name or plan name; up to 50 characters
    static const ApiRecordLayout& Layout();
};

// ---- GetSalesInfo: the first filter that is set selects the customer ----
struct GetSalesInfoReq {
    char m_szAccountNum[33] = {};     // up to 10 characters
    int64_t m_nAccountID = 0;
    int64_t m_nClientID = 0;          // the customer is the client's account
    char m_szBoxSnum[39] = {};        // the customer is the client's account; up to 12 characters
    static const ApiRecordLayout& Layout();
};
struct GetSalesInfoResp {
    int64_t m_nRepId = 0;             // rep_id
    int64_t m_nGroupId = 0;           // group_id
    char m_szRepName[93] = {};        // up to 30 characters
    char m_szGroupCompany[153] = {};  // up to 50 characters
    static const ApiRecordLayout& Layout();
};
struct GetSalesInfoList {
    static const ApiRecordLayout& Layout();
};

// ---- GroupCommission: operator protocol and billing link ----
// 8 bytes on the wire.
struct GroupCommissionReq {
    int32_t m_nModify = 0;            // adding or changing: not 0 changes the items' rows, 0 adds them
    int64_t m_nDate = 0;              // listing: when set, each group's latest rate effective on or before it
    static const ApiRecordLayout& Layout();
};
struct GroupCommissionResp {
    static const ApiRecordLayout& Layout();
};
// One rate.
struct GroupCommissionList {
    char m_szCompany[153] = {};       // the sales group's company name; up to 50 characters
    int64_t m_nEffectiveDate = 0;     // effective_date
    double m_dCommission = 0;         // commission
    int64_t m_nGroupId = 0;           // group_id
    int32_t m_nType = 0;              // stype
    static const ApiRecordLayout& Layout();
};

// ---- LocationBilling: operator protocol and billing link ----
struct LocationBillingReq {
    int64_t m_nId = 0;                // id of the row to list; 0 or less lists every row
    static const ApiRecordLayout& Layout();
};
struct LocationBillingResp {
    int64_t m_nId = 0;                // id given to an added row; 0 otherwise
    static const ApiRecordLayout& Layout();
};
struct LocationBillingList {
    int64_t m_nId = 0;                // id
    char m_szPoNum[63] = {};          // po_num; up to 20 characters
    int32_t m_nBillingPlan = 0;       // billing_plan
    char m_szBankName[153] = {};      // bank_name; up to 50 characters
    char m_szBankAccount[63] = {};    // bank_account; up to 20 characters
    int64_t m_nExpDate = 0;           // exp_date
    char m_szBankAddr[153] = {};      // bank_addr; up to 50 characters
    int32_t m_nTax2 = 0;              // tax2
    int32_t m_nTax1 = 0;              // tax1
    char m_szTax2Exemp[93] = {};      // tax2_exemp; up to 30 characters
    char m_szTax1Exemp[93] = {};      // tax1_exemp; up to 30 characters
    char m_szContact[93] = {};        // contact; up to 30 characters
    int32_t m_nBillOn = 0;            // bill_on
    // Not a column: 2 in an added row stores plan 0, bill_on 0 and the
    // localised "STATUS_UNKNOWN" as PO number, bank name and bank address
    // whatever the row carries; 0 in listed rows.
    int32_t m_nCreationMode = 0;
    static const ApiRecordLayout& Layout();
};

// ---- Location: operator protocol and billing link ----
struct LocationReq {
    int64_t m_nId = 0;                // when set, only that location
    char m_szField2[33] = {};         // up to 10 characters
    int32_t m_nField3 = 0;
    static const ApiRecordLayout& Layout();
};
struct LocationResp {
    int64_t m_nField1 = 0;
    static const ApiRecordLayout& Layout();
};
// One location, or the service provider's own address.
struct LocationList {
    int64_t m_nId = 0;                // id
    int64_t m_nLocationBillingId = 0; // location_billing_id, 0 when none
    char m_szName[93] = {};           // name (the contact for the provider's address); up to 30 characters
    char m_szAddr1[93] = {};          // addr1; up to 30 characters
    char m_szAddr2[93] = {};          // addr2; up to 30 characters
    char m_szCity[93] = {};           // city; up to 30 characters
    char m_szProvState[18] = {};      // prov_state; up to 5 characters
    char m_szPostalZip[33] = {};      // postal_zip; up to 10 characters
    char m_szCountry[12] = {};        // country; up to 3 characters
    char m_szPhone[66] = {};          // phone; up to 21 characters
    char m_szFax[66] = {};            // fax; up to 21 characters
    char m_szCompany[153] = {};       // only for the provider's own address; up to 50 characters
    char m_szField13[15] = {};        // up to 4 characters
    int32_t m_nField14 = 0;
    char m_szEmailAddr[153] = {};     // email_addr; up to 50 characters
    static const ApiRecordLayout& Layout();
};
