// Records of the billing service's invoice and service-level messages: the
// invoice headers (TovInvoice, 4840 version 4), the invoice lines
// (TovInvCharges, 4842 version 1), the clients' SLA scales (TovSLAScale,
// 4904 version 2) and the monthly credit figures (TovQvCredit, 4928
// version 1).  Every field is XDR; a 64-bit member travels as its low 32
// bits and is read back sign-extended; a text is an int32 byte count and
// UTF-16 padded to 4 (at most 15150 bytes); a char buffer of n bytes
// travels as an int32 unit count and UTF-16, at most n/3 - 1 units; the
// currency of an invoice is an int32 byte count and its bytes as stored, at
// most 255.  The header records without fields put nothing on the wire.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// ---- invoice headers (message 4840, version 4) ----
// The request asks for the invoices numbered above the marker, the answer
// holds at most 2000 of them in rising number.
struct TovInvoiceReq {
    int64_t m_nLastInvoiceNum = 0;   // last_invoice_num: highest number the billing service holds
    static const ApiRecordLayout& Layout();
};
struct TovInvoiceResp {
    static const ApiRecordLayout& Layout();
};
// One head_inv row; every field is the column of its name but the
// provider's country name (countries by var_data.country) and zek_size
// (the column's megabytes in bytes).
struct TovInvoiceList {
    int64_t m_nInvoiceNum = 0;         // invoice_num
    int64_t m_nFromDate = 0;           // from_date
    int64_t m_nToDate = 0;             // to_date
    int64_t m_nCreationDate = 0;       // creation_date
    int64_t m_nDueDate = 0;            // due_date
    char m_szPCompanyName[153] = {};   // p_company_name
    char m_szPAddr1[186] = {};         // p_addr1
    char m_szPCity[93] = {};           // p_city
    char m_szPProvState[18] = {};      // p_prov_state
    char m_szCountryName[93] = {};     // country_name: the provider's country now
    char m_szPPostalZip[33] = {};      // p_postal_zip
    char m_szPPhone[66] = {};          // p_phone
    char m_szPFax[66] = {};            // p_fax
    char m_szSpEmailAddr[153] = {};    // sp_email_addr
    char m_szBQvboxSnum[39] = {};      // b_qvbox_snum: empty for an account's invoice
    char m_szBAccountNum[33] = {};     // b_account_num
    char m_szCCompanyName[153] = {};   // c_company_name
    int64_t m_nSGroupId = 0;           // s_group_id
    std::string m_sSGroupName;         // s_group_name
    int64_t m_nSRepId = 0;             // s_rep_id
    char m_szSName[93] = {};           // s_name
    int32_t m_nConsolidation = 0;      // consolidation
    std::string m_sLName;              // l_name
    char m_szLAddr1[93] = {};          // l_addr1
    char m_szLAddr2[93] = {};          // l_addr2
    char m_szLCity[93] = {};           // l_city
    char m_szLProvState[18] = {};      // l_prov_state
    char m_szLPostalZip[33] = {};      // l_postal_zip
    char m_szLCountry[93] = {};        // l_country
    char m_szLPhone[66] = {};          // l_phone
    char m_szLFax[66] = {};            // l_fax
    char m_szLEmailAddr[153] = {};     // l_email_addr
    char m_szBlPoNum[63] = {};         // bl_po_num
    int32_t m_nBlBillingPlan = 0;      // bl_billing_plan
    char m_szBlBankName[153] = {};     // bl_bank_name
    char m_szBlBankAccount[63] = {};   // bl_bank_account
    int64_t m_nBlExpDate = 0;          // bl_exp_date
    char m_szBlBankAddr[153] = {};     // bl_bank_addr
    char m_szBlContact[93] = {};       // bl_contact
    double m_dBpTax1 = 0;              // bp_tax1
    double m_dBpTax2 = 0;              // bp_tax2
    char m_szBlTax1Exemp[93] = {};     // bl_tax1_exemp
    char m_szBlTax2Exemp[93] = {};     // bl_tax2_exemp
    double m_dCrtOnline = 0;           // crt_online
    double m_dZekSize = 0;             // zek_size, bytes
    int64_t m_nCrtTime = 0;            // crt_time
    std::string m_sErrorDscrpt;        // error_dscrpt
    char m_Currency[256] = {};         // currency: bytes as stored, at most 255
    int64_t m_nCurrencyPos = 0;        // currency_pos
    int64_t m_nScScaleId = 0;          // sc_scale_id
    std::string m_sScName;             // sc_name
    int64_t m_nScInvMethod = 0;        // sc_inv_method
    int64_t m_nScCalMethod = 0;        // sc_cal_method
    int64_t m_nZekScaleId = 0;         // zek_scale_id
    std::string m_sZekScName;          // zek_sc_name
    int64_t m_nZekScInvMethod = 0;     // zek_sc_inv_method
    int64_t m_nZekScCalMethod = 0;     // zek_sc_cal_method
    int64_t m_nCAccountId = 0;         // c_account_id
    double m_dSubtotal = 0;            // subtotal
    double m_dTax1Amount = 0;          // tax1_amount
    double m_dTax2Amount = 0;          // tax2_amount
    double m_dGrandTotal = 0;          // grand_total
    int64_t m_nConsolidationDate = 0;  // consolidation_date
    static const ApiRecordLayout& Layout();
};

// ---- invoice lines (message 4842, version 1) ----
struct TovInvChargesReq {
    int64_t m_nSpareValue = 0;   // spare_value: not read by the server
    static const ApiRecordLayout& Layout();
};
struct TovInvChargesResp {
    static const ApiRecordLayout& Layout();
};
// One addch_inv row (aid and price_unit are not sent).
struct TovInvChargesList {
    int64_t m_nInvoiceNum = 0;   // invoice_num
    int64_t m_nServiceId = 0;    // service_id
    int64_t m_nServiceType = 0;  // service_type
    std::string m_sServiceName;  // service_name
    double m_dQty = 0;           // qty
    double m_dPrice = 0;         // price
    double m_dAmount = 0;        // amount
    static const ApiRecordLayout& Layout();
};

// ---- SLA scales of clients (message 4904, version 2) ----
// Operation 0 changes a scale wherever it is assigned, operation 1 assigns
// or removes single clients' scales; the answer is the error alone.
struct TovSLAScaleReq {
    int64_t m_nSpareValue = 0;   // spare_value: not used
    static const ApiRecordLayout& Layout();
};
struct TovSLAScaleResp {
    static const ApiRecordLayout& Layout();
};
struct TovSLAScaleList {
    int64_t m_nQvboxId = 0;          // qvbox_id (operation 1)
    int64_t m_nSlascaleId = 0;       // slascale_id; below 1 removes the client's assignment
    std::string m_sScaleName;        // scale_name
    int32_t m_nUnavailableTime = 0;  // unavailable_time
    double m_dUnavailablePrice = 0;  // unavailable_price
    int32_t m_nDisctapeTime = 0;     // disctape_time
    double m_dDisctapePrice = 0;     // disctape_price
    std::string m_sSpareText;        // spare_text: not used
    int64_t m_nSpareValue = 0;       // spare_value: not used
    static const ApiRecordLayout& Layout();
};

// ---- monthly credit figures (message 4928, version 1) ----
struct TovQvCreditReq {
    static const ApiRecordLayout& Layout();
};
struct TovQvCreditResp {
    static const ApiRecordLayout& Layout();
};
// One qv_credit row with the service-level figures of its month.
struct TovQvCreditList {
    int64_t m_nFromDate = 0;           // from_date: a time within the month
    int64_t m_nCreationDate = 0;       // creation_date
    std::string m_sReservedText1;      // reserved_text_1: empty
    double m_dCapacity = 0;            // capacity
    double m_dCapacityLeft = 0;        // capacity_left: capacity - used
    int32_t m_nMissing = 0;            // missing
    double m_dReservedDouble = 0;      // reserved_double: 0
    std::string m_sReservedText2;      // reserved_text_2: empty
    int64_t m_nSspErrors = 0;          // ssp_errors of the month
    int64_t m_nQviErrors = 0;          // qvi_errors of the month
    int64_t m_nSystemDownMinutes = 0;  // system_down_minutes
    int64_t m_nSystemUpMinutes = 0;    // system_up_minutes
    std::string m_sCurrency;           // currency
    int64_t m_nCurrencyPos = 0;        // currency_pos
    static const ApiRecordLayout& Layout();
};

// The invoice messages have constructors of their own: a cleared header
// (marker 0), an empty list, nothing written or read yet.
class TovInvoice_Request_Msg : public Api_RecordMessage {
    QV_MESSAGE_CLASS_BODY(TovInvoice_Request_Msg, TovInvoiceReq, TovInvoiceList, 4840, 4);
};
class TovInvoice_Response_Msg : public Api_RecordMessage {
    QV_MESSAGE_CLASS_BODY(TovInvoice_Response_Msg, TovInvoiceResp, TovInvoiceList, 4840, 4);
};
QV_DECLARE_MESSAGE(TovInvCharges_Request_Msg, TovInvChargesReq, TovInvChargesList, 4842, 1);
QV_DECLARE_MESSAGE(TovInvCharges_Response_Msg, TovInvChargesResp, TovInvChargesList, 4842, 1);
QV_DECLARE_MESSAGE(TovSLAScale_Request_Msg, TovSLAScaleReq, TovSLAScaleList, 4904, 2);
QV_DECLARE_MESSAGE(TovSLAScale_Response_Msg, TovSLAScaleResp, TovSLAScaleList, 4904, 2);
QV_DECLARE_MESSAGE(TovQvCredit_Request_Msg, TovQvCreditReq, TovQvCreditList, 4928, 1);
QV_DECLARE_MESSAGE(TovQvCredit_Response_Msg, TovQvCreditResp, TovQvCreditList, 4928, 1);
