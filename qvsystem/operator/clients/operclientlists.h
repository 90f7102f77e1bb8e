// The read-only client look-ups and listings: GetQvBox (4380 version 1),
// GlobalListCustomer (634 version 3), ExportBoxInfo (4238 version 5),
// ClientInfo (4626 version 4) and BoxExtraInfo (630 version 5).
//
// Each answer is one statement over the system database, read in one pass;
// every filter value is bound, every ordering comes from a fixed table of
// codes.  Rights: every logged-in operator (the dispatcher checks the
// login).  The bodies take no lock of their own; the director's size pass
// (UpdateBackupSize) holds only its own mutex.  Any operation code a body
// does not list: "QVERR_INVALID_OPERATION", before any work.  A failed
// statement: the connection's error (type 772; -2 when it has no number)
// and no items.  Listener and dispatcher may be null: the billing link and
// the scheduled reports call the bodies and the loaders in process.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;
class ExportBoxInfo_Response_Msg;
class GlobalListCustomer_Request_Msg;
class GlobalListCustomer_Response_Msg;
struct ExportBoxInfoReq;

// GetQvBox operation 0: the clients with their customer, chosen by the
// first criterion set, in this order: client id, client number, customer
// id, customer number; none set: every client that has a customer.
int OperOnGetQvBox(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);

// GlobalListCustomer operation 0: LoadGlobalClientList with sort code 0,
// clients without data included.
int OperOnGlobalListCustomer(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

// Appends every client that has a size row, with its customer, sizes,
// creation date, status and flags (0x80 set while an active delete lock is
// on the client or on its whole customer), after the director has written
// its pending set sizes.  nSortCode: 0 client number, 1 company name, 2
// protected size descending, 3 stored size descending, 4 creation date, 8
// native size descending (each then by client number); any other code the
// database's order.  bIncludeEmpty false leaves out clients with neither
// protected nor stored data.  False with the database error in the
// response after a failed query (no items appended).
bool LoadGlobalClientList(GlobalListCustomer_Response_Msg& response, int nSortCode, bool bIncludeEmpty);
// The customer-list report's call: LoadGlobalClientList into the response
// (the request carries nothing the list reads).
bool ListGlobalCustomerClients(const GlobalListCustomer_Request_Msg& request, GlobalListCustomer_Response_Msg& response,
                               int nSortCode, bool bIncludeEmpty);

// ExportBoxInfo operation 0: LoadExportBoxInfoRows with order code 0.
int OperOnExportBoxInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// Appends one row per client of the request's filter (the account number,
// else the client number, else all): current sizes from qvbox_size (clients
// without a row left out; the director writes its pending sizes first), or
// with flag 4 the storage_history row each client had last at 23:59:59 of
// the previous month's last local day, counted from tNow (a client without
// one listed with zero sizes).  The tools field carries the client's tool
// mask, the first four bytes of the unscrambled tools value; the stamp
// bytes never leave.  nOrderCode: 0 client number, 1 company name, 2
// protected size, 3 stored size, 4 newest clients first, 8 native size;
// any other the database's order.  False with the database error in the
// response after a failed query (no rows appended).
bool LoadExportBoxInfoRows(const ExportBoxInfoReq& request, ExportBoxInfo_Response_Msg& response, int nOrderCode,
                           int64_t tNow);
// The same with the clock's now.
bool LoadExportBoxInfoRows(const ExportBoxInfoReq& request, ExportBoxInfo_Response_Msg& response, int nOrderCode);

// ClientInfo: 0 the computer names (attribute 1) of one client's nodes or
// of every node; 1 every attribute of a client node (a node of 1 or more;
// the client number is still compared), of a client, of a customer's
// clients or of all; 2 every attribute of the client's nodes whose received
// time (attribute 10) equals the client's latest (with a node: operation
// 1's node case).
int OperOnClientInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);

// BoxExtraInfo operation 0: list kind 0 the registered clients that have a
// location and storage-history settings, with customer, location, computer
// name, history interval and bandwidth settings (filtered by the client
// number, else by the account number); any other kind the client numbers
// found only on invoices, each with the row(s) of its latest invoice, or of
// its latest invoice ending within the local month of the request's time
// when that is 1 or more.
int OperOnBoxExtraInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
