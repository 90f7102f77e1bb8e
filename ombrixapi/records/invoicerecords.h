// Records of the stored invoices: one invoice with its additional charges
// (tables head_inv and addch_inv), or the numbers of the invoices whose
// period ends in a range of dates.  Most fields are columns of head_inv,
// named in the comments.  Message ids and versions come with the protocols'
// tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// ---- ReportInvoice: one stored invoice, or a list of invoice numbers ----
struct ReportInvoiceReq {
    // A date in the month in which the wanted invoice's period ends (in the
    // day, when m_nFromDate is 0 and m_nToDate is not).
    int64_t m_nPeriodDate = 0;
    // The account number; when neither a client nor a date is given, an
    // invoice number as decimal text.  Up to 10 characters.
    char m_szAccountNum[33] = {};
    char m_szBoxSnum[39] = {};  // client serial number (qvbox_snum); up to 12 characters
    // Not 0: the answer lists the numbers of the invoices whose period ends
    // between m_nFromDate and m_nToDate.
    int64_t m_nFromDate = 0;
    int64_t m_nToDate = 0;
    static const ApiRecordLayout& Layout();
};
// The invoice header.
struct ReportInvoiceResp {
    int64_t m_nInvoiceNum = 0;                  // invoice_num
    int64_t m_nToDate = 0;                      // to_date: end of the invoiced period
    int64_t m_nFromDate = 0;                    // from_date: start of the invoiced period
    int64_t m_nDueDate = 0;                     // due_date
    char m_szProviderCompanyName[153] = {};     // p_company_name; up to 50 characters
    char m_szProviderAddress[186] = {};         // p_addr1; up to 61 characters
    char m_szProviderCity[93] = {};             // p_city; up to 30 characters
    char m_szProviderProvince[18] = {};         // p_prov_state; up to 5 characters
    char m_szProviderPostalCode[33] = {};       // p_postal_zip; up to 10 characters
    char m_szProviderPhone[66] = {};            // p_phone; up to 21 characters
    char m_szProviderFax[66] = {};              // p_fax; up to 21 characters
    char m_szAccountNum[33] = {};               // b_account_num; up to 10 characters
    char m_szPoNum[63] = {};                    // bl_po_num: purchase order; up to 20 characters
    char m_szBillingContact[93] = {};           // bl_contact; up to 30 characters
    char m_szCustomerCompanyName[153] = {};     // c_company_name; up to 50 characters
    char m_szBillingAddress1[186] = {};         // bl_addr1; up to 61 characters
    char m_szBillingCity[93] = {};              // bl_city; up to 30 characters
    char m_szBillingProvince[9] = {};           // bl_prov_state; up to 2 characters
    char m_szBillingPostalCode[33] = {};        // bl_postal_zip; up to 10 characters
    char m_szBillingPhone[66] = {};             // bl_phone; up to 21 characters
    int32_t m_nBillingPlan = 0;                 // bl_billing_plan
    char m_szBankAccount[63] = {};              // bl_bank_account; up to 20 characters
    int64_t m_nExpDate = 0;                     // bl_exp_date
    char m_szBoxSnum[93] = {};                  // b_qvbox_snum; up to 30 characters
    char m_szSalesGroupName[93] = {};           // s_group_name; up to 30 characters
    char m_szSalesRepName[153] = {};            // s_name; up to 50 characters
    double m_dTax1 = 0;                         // bp_tax1: first tax rate
    double m_dTax2 = 0;                         // bp_tax2: second tax rate
    // crt_online of the client's previous invoice with additional charges,
    // in units of 2^20 (0 when there is none).
    int64_t m_nPreviousOnline = 0;
    int64_t m_nTimeMinutes = 0;                 // crt_time of this invoice in minutes
    int64_t m_nOnline = 0;                      // crt_online of this invoice in units of 2^20
    int64_t m_nPreviousTimeMinutes = 0;         // crt_time of that previous invoice in minutes
    char m_szBillingAddress2[93] = {};          // bl_addr2; up to 30 characters
    char m_szLocationAddress1[93] = {};         // l_addr1; up to 30 characters
    char m_szLocationAddress2[93] = {};         // l_addr2; up to 30 characters
    char m_szLocationCity[93] = {};             // l_city; up to 30 characters
    char m_szLocationProvince[18] = {};         // l_prov_state; up to 5 characters
    char m_szLocationPostalCode[33] = {};       // l_postal_zip; up to 10 characters
    char m_szLocationCountry[93] = {};          // l_country; up to 30 characters
    char m_szLocationPhone[66] = {};            // l_phone; up to 21 characters
    char m_szLocationFax[66] = {};              // l_fax; up to 21 characters
    char m_szTax1Exemption[93] = {};            // bl_tax1_exemp; up to 30 characters
    char m_szTax2Exemption[93] = {};            // bl_tax2_exemp; up to 30 characters
    std::string m_sErrorDescription;            // error_dscrpt
    char m_szScaleName[93] = {};                // sc_name: the billing scale; up to 30 characters
    int64_t m_nScaleToDate = 0;                 // sc_todate
    int32_t m_nScaleInvMethod = 0;              // sc_inv_method: invoicing method of the billing scale
    char m_szProviderEmail[153] = {};           // sp_email_addr; up to 50 characters
    char m_szLocationEmail[153] = {};           // l_email_addr; up to 50 characters
    int32_t m_nConsolidation = 0;               // consolidation
    char m_szLocationName[153] = {};            // l_name; up to 50 characters
    char m_szCurrency[768] = {};                // currency; up to 255 characters
    int64_t m_nCurrencyPos = 0;                 // currency_pos: position of the currency sign
    char m_szCountryName[93] = {};              // the server's own country (table countries); up to 30 characters
    int32_t m_nScaleCalMethod = 0;              // sc_cal_method: calculation method of the billing scale
    int64_t m_nAmountUnit = 0;                  // amount_unit
    std::string m_sArchiveScaleName;            // zek_sc_name
    int64_t m_nArchiveScaleInvMethod = 0;       // zek_sc_inv_method; -1 without an archiving scale
    int64_t m_nArchiveScaleCalMethod = 0;       // zek_sc_cal_method
    double m_dPreviousArchivedSize = 0;         // zek_size of the previous invoice (as m_nPreviousOnline)
    double m_dArchivedSize = 0;                 // zek_size
    double m_dSubtotal = 0;                     // subtotal
    double m_dTax1Amount = 0;                   // tax1_amount
    double m_dTax2Amount = 0;                   // tax2_amount
    double m_dGrandTotal = 0;                   // grand_total
    int32_t m_nEvaluation = 0;                  // evaluation
    static const ApiRecordLayout& Layout();
};
// One additional charge of the invoice (a row of addch_inv, in the order of
// its aid); in the invoice-number listing, one invoice: its number as
// decimal text in m_szServiceName and the three numbers 0.
struct ReportInvoiceList {
    double m_dQuantity = 0;            // never negative on the wire
    char m_szServiceName[303] = {};    // service_name; up to 100 characters
    double m_dPrice = 0;               // negated when the stored quantity is negative
    double m_dAmount = 0;
    static const ApiRecordLayout& Layout();
};
