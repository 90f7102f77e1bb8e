// Layouts and message classes of the invoice listing and the billing
// service's address.
#include "ombrixapi/operator/invoiceaddressmessages.h"

#include <string.h>

// Wipes a billing item's cookie as the item goes, and fixes the order in which the fields of the
// invoice and address records travel, on which the message classes defined at the end are built.
BillingAddrList::~BillingAddrList()
{
    // The whole 256-byte array is cleared whatever m_nCookieLength says, by a call the compiler
    // may not drop as a dead store.
    explicit_bzero(m_Cookie, sizeof m_Cookie);
}

QV_RECORD_FIELDS(InvoiceManageReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szBoxSnum), QV_INT32(m_nScScaleId),
                 QV_INT32(m_nZekScaleId), QV_INT32(m_nReserved), QV_INT32(m_nFromTime), QV_INT32(m_nToTime));
QV_RECORD_FIELDS(InvoiceManageResp, QV_INT32(m_nPreviousMonthStart));
// Seven numbers and four empty texts at 4 bytes each and four doubles at 8 give the 76 bytes: 28 +
// 16 + 32.
QV_RECORD_FIELDS(InvoiceManageList, QV_INT32(m_nInvoiceNum), QV_INT32(m_nConsolidation), QV_WCHAR(m_szBAccountNum),
                 QV_WCHAR(m_szBQvboxSnum), QV_INT32(m_nFromDate), QV_INT32(m_nToDate), QV_INT32(m_nCreationDate),
                 QV_INT32(m_nScScaleId), QV_WCHAR(m_szScName), QV_INT32(m_nZekScaleId), QV_WSTRING(m_sZekScName),
                 QV_DOUBLE(m_dSubtotal), QV_DOUBLE(m_dTax1Amount), QV_DOUBLE(m_dTax2Amount),
                 QV_DOUBLE(m_dGrandTotal));

QV_RECORD_FIELDS(BillingAddrReq);
QV_RECORD_FIELDS(BillingAddrResp);
QV_RECORD_FIELDS(BillingAddrList, QV_WSTRING(m_sIp), QV_INT32(m_nStatus),
                 QV_COUNTED_BYTES(m_nCookieLength, m_Cookie));

QV_DEFINE_MESSAGE(InvoiceManage_Request_Msg);
QV_DEFINE_MESSAGE(InvoiceManage_Response_Msg);
QV_DEFINE_MESSAGE(BillingAddr_Request_Msg);
QV_DEFINE_MESSAGE(BillingAddr_Response_Msg);
