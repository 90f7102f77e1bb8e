// Four small operator requests of the administration programs:
// InvoiceManage (4374, version 5), the stored invoice headers whose period
// ends in a time range; GetName (292, version 3), number-and-name lists of
// the built-in charge items (0) and the billing plans (1); NotifyAdmin
// (4170, version 2), the administrator notification settings and the
// notification address; MapiUtility (350, version 6), accepted without
// effect.
//
// Each is a body of the operator frame (operframe.h): always 0, outcomes in
// the response's error; an operation the body does not serve is
// "QVERR_INVALID_OPERATION"; a failed query the database error (0x304).
// Nothing here depends on the connection beyond the user name.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: the head_inv rows whose to_date lies in [from, to] (both
// included), filtered by the first of account number, client number,
// billing scale id (> 0) and archive scale id (> 0) that is set, ordered
// by account and client number.  An invoice of an account as a whole
// (empty client number) carries scale ids 0 and empty scale names.  The
// response's header: the first second of the previous local month (0 when
// the query failed).  Any operator.
int OperOnInvoiceManage(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// Operation 0: the built-in charge items (item_num < 0) by number, each
// name without its first 17 bytes (empty when shorter); 1: the billing
// plans by number, names as stored.  Any operator.
int OperOnGetName(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);

// Operation 2 lists the notification_admin rows (type 3 with settings 23,
// 24 and 25 as its parameters; type 10 only while setting 40 is on) and
// the notification address; any operator.  Operation 0 saves each item's
// row as an audited update (the first failure ends the items, not the
// request), then always the address (audited, var_data), and when that
// succeeded makes the notification manager forget its warning state, on
// every node of a cluster; administrators only (the dispatcher checks).
int OperOnNotifyAdmin(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);

// Operations 0 to 3: nothing, an empty answer.  Any operator.
int OperOnMapiUtility(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
