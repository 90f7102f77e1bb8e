// The operator protocol's invoice listing and the billing service's
// address: InvoiceManage (4374, version 5) lists the stored invoices
// (head_inv) whose period ends in a range, narrowed to one customer, client
// or billing scale; BillingAddr (4714, version 2) stores and reads the
// address from which the outside billing service must register
// (billing_server), with its registration status and stored cookie.  Each
// is a request/response pair over the message template, made by the
// operator table for its one version.
//
// Operations (what the handlers do with them):
//   InvoiceManage  0 lists (the header for the answer's header and items)
//                  1 is classified (the request's header and items for
//                  the answer's items) but not served
//   BillingAddr    0 stores the first item's address and status (the
//                  request's items; the cookie is not read)
//                  1 lists the stored addresses (the answer's items)
//
// The 64-bit numbers travel as their low 32 bits; times are seconds since
// 1970.  Texts are cut to their fields' widths on the wire.
//
// The billing service's cookie is a secret: it is never logged, and the
// item clears it when it goes (so with the message that holds it).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- InvoiceManage ----

// The period filter always applies; of the others only the first that is
// set, in field order.  28 bytes with empty texts.
struct InvoiceManageReq {
    char m_szAccountNum[33] = {};  // b_account_num; at most 10 characters
    char m_szBoxSnum[39] = {};     // b_qvbox_snum; at most 12 characters
    int64_t m_nScScaleId = 0;      // sc_scale_id, above 0
    int64_t m_nZekScaleId = 0;     // zek_scale_id, above 0
    int32_t m_nReserved = 0;       // not read by the server
    int64_t m_nFromTime = 0;       // invoices whose to_date is at or after this time
    int64_t m_nToTime = 0;         // ... and at or before this time
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct InvoiceManageResp {
    int64_t m_nPreviousMonthStart = 0;  // day 1 00:00:00 local time of the previous month; 0 on failure
    static const ApiRecordLayout& Layout();
};
// One stored invoice, ordered by account and client; 76 bytes with empty
// texts.  An invoice without a client serial carries fields 8 to 11 as 0
// and empty.
struct InvoiceManageList {
    int64_t m_nInvoiceNum = 0;        // invoice_num
    int32_t m_nConsolidation = 0;     // consolidation: 1 for a customer's consolidated billing
    char m_szBAccountNum[33] = {};    // b_account_num; at most 10 characters
    char m_szBQvboxSnum[39] = {};     // b_qvbox_snum; empty for the customer as a whole; at most 12 characters
    int64_t m_nFromDate = 0;          // from_date: start of the invoiced period
    int64_t m_nToDate = 0;            // to_date: its end
    int64_t m_nCreationDate = 0;      // creation_date
    int64_t m_nScScaleId = 0;         // sc_scale_id
    char m_szScName[93] = {};         // sc_name; at most 30 characters
    int64_t m_nZekScaleId = 0;        // zek_scale_id
    std::string m_sZekScName;         // zek_sc_name
    double m_dSubtotal = 0;           // subtotal
    double m_dTax1Amount = 0;         // tax1_amount
    double m_dTax2Amount = 0;         // tax2_amount
    double m_dGrandTotal = 0;         // grand_total
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(InvoiceManage_Request_Msg, InvoiceManageReq, InvoiceManageList, 4374, 5);
QV_DECLARE_MESSAGE(InvoiceManage_Response_Msg, InvoiceManageResp, InvoiceManageList, 4374, 5);

// ---- BillingAddr ----

constexpr int kBillingCookieCapacity = 256;  // what a reader keeps of a cookie
constexpr int kBillingCookieSent = 16;       // what the server sends

struct BillingAddrReq {
    static const ApiRecordLayout& Layout();
};
struct BillingAddrResp {
    static const ApiRecordLayout& Layout();
};
// One registration of the billing service; 28 bytes with an empty address
// and a 16-byte cookie.  A longer cookie from a peer is cut to 256 bytes
// and the next item read in step.
struct BillingAddrList {
    BillingAddrList() = default;
    BillingAddrList(const BillingAddrList&) = default;
    BillingAddrList& operator=(const BillingAddrList&) = default;
    ~BillingAddrList();

    std::string m_sIp;                              // ip: IPv4 address in dotted form
    int64_t m_nStatus = 0;                          // status: 1 registered with its cookie stored, else 0
    int32_t m_nCookieLength = 0;                    // bytes in m_Cookie
    char m_Cookie[kBillingCookieCapacity] = {};     // cookie; a secret, never logged
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BillingAddr_Request_Msg, BillingAddrReq, BillingAddrList, 4714, 2);
QV_DECLARE_MESSAGE(BillingAddr_Response_Msg, BillingAddrResp, BillingAddrList, 4714, 2);
