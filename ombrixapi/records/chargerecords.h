// Records of the prices side of billing: the business parameters
// (commissions and taxes, table business_parms), the additional charges of a
// client (table charges), the chargeable items and their dated prices
// (table charge_items) and the currency (table var_data).  Message ids and
// versions come with the protocols' tables.
#pragma once

#include <cstdint>

#include "ombrixapi/apirecord.h"

// ---- BusinessParm: commissions and taxes by effective date ----
struct BusinessParmReq {
    static const ApiRecordLayout& Layout();
};
struct BusinessParmResp {
    static const ApiRecordLayout& Layout();
};
// One parameter set; every field is a column of business_parms.
struct BusinessParmList {
    int64_t m_nEffectiveDate = 0;
    double m_dGroupCommission = 0;
    double m_dBrokerCommission = 0;
    double m_dTax1 = 0;
    double m_dTax2 = 0;
    int64_t m_nParmId = 0;
    static const ApiRecordLayout& Layout();
};

// ---- ChargeDetails: the additional charges of one client ----
struct ChargeDetailsReq {
    int64_t m_nFromDate = 0;       // effective_date at or after it, when above 0
    int64_t m_nToDate = 0;         // effective_date at or before it, when above 0
    int64_t m_nItemNum = 0;        // item_num, when not 0
    char m_szBoxSerial[39] = {};   // client serial number (qvbox_snum); up to 12 characters
    static const ApiRecordLayout& Layout();
};
struct ChargeDetailsResp {
    static const ApiRecordLayout& Layout();
};
// One charge.
struct ChargeDetailsList {
    double m_dAmount = 0;
    int64_t m_nEffectiveDate = 0;
    char m_szRemark[153] = {};     // up to 50 characters
    int64_t m_nItemNum = 0;
    int32_t m_nQuantity = 0;
    int64_t m_nChargeId = 0;
    int64_t m_nId = 0;
    char m_szBoxSerial[39] = {};   // qvbox_snum; up to 12 characters
    int32_t m_nInvoiced = 0;       // 1 when an invoice covers the charge already
    static const ApiRecordLayout& Layout();
};

// ---- ChargeItem: chargeable items in dated versions ----
struct ChargeItemReq {
    int64_t m_nAllVersions = 0;  // 0: only the version in force at m_nDate
    int32_t m_nChargeType = 0;   // -1 all items; -999 items 20 to 29; else that charge_type
    int64_t m_nDate = 0;         // reference date; 0 means now
    static const ApiRecordLayout& Layout();
};
struct ChargeItemResp {
    static const ApiRecordLayout& Layout();
};
// One item version, ordered by item number and effective date.
struct ChargeItemList {
    char m_szItemName[153] = {};   // item_name; up to 50 characters
    int64_t m_nItemNum = 0;
    int32_t m_nChargeType = 0;
    int32_t m_nPriceType = 0;
    double m_dPrice = 0;
    char m_szChargeUnit[63] = {};  // charge_unit; up to 20 characters
    int64_t m_nEffectiveDate = 0;
    int64_t m_nId = 0;
    char m_szUnitShort[24] = {};   // short form of the charge unit (c_u); up to 7 characters
    static const ApiRecordLayout& Layout();
};

// ---- Currency: the currency of prices and invoices ----
struct CurrencyReq {
    static const ApiRecordLayout& Layout();
};
struct CurrencyResp {
    static const ApiRecordLayout& Layout();
};
struct CurrencyList {
    char m_szCurrency[768] = {};  // currency; up to 255 characters
    int64_t m_nCurrencyPos = 0;   // position of the currency sign (currency_pos)
    static const ApiRecordLayout& Layout();
};
