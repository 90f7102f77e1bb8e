// The billing service's read-outs of the stored invoices, run on the
// connection's worker (billingserver.h): the invoice headers of head_inv in
// pages (TovInvoice) and every invoice line of addch_inv (TovInvCharges).
// Both follow the billing handler contract: the response or its error is
// filled and the result is always 0.  They change no table, keep nothing
// between requests and take no lock of their own.  Records:
// ../../ombrixapi/records/tovinvoicerecords.h.
#pragma once

#include "process/apiservermanager.h"

// Invoice headers of one response at most.
constexpr unsigned kInvoicePageRows = 2000;

// TovInvoice (4840, version 4), operation 0: the invoices numbered above
// the request's last_invoice_num, in rising number, at most
// kInvoicePageRows (the connection's limit clause).  Each item holds its
// row's columns (texts cut to their buffers at a character's start, the
// currency cut to 255 bytes as stored), zek_size in bytes (the column's
// megabytes times 1,048,576), and the provider's present country name
// (countries by var_data.country; empty without such a row).
// A failed query: the database error (0x304) and no items; when the
// country query fails the invoices are not read.  Another operation:
// "QVERR_INVALID_OPERATION" (0x301), no items.
int BillingOnTovInvoice(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// TovInvCharges (4842, version 1), operation 0: every addch_inv row in
// rising aid, whatever the request carries, in one response.  A failed
// query: the database error (0x304), no items.  Another operation:
// "QVERR_INVALID_OPERATION" (0x301), no items.
int BillingOnTovInvCharges(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
