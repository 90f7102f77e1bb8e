// The backup status overview CustomerBackupStatus (476 version 7): one
// ordered list of customers (kind 3), their clients (2) and, with flag
// 0x10, the clients' active backup sets (1) that the set bits pick, with a
// status code per set aggregated to the client and the customer and the
// age class of the last backups against the header's threshold.  The
// scheduled backup status report calls BuildCustomerBackupStatus with a
// request it fills itself and gets the same rows.
//
// Selection (header flags): 0x8 the one client of field 2 whatever its
// status; else clients of status 3 only with 0x1, of status 0 only with
// 0x40, the clients a scheduled report selects (0x4000, its number in field
// 2), one customer (0x4, field 1) or a report's customers (0x2000, its
// number in field 1).  Texts are bound values; a report number that is not
// a number selects nothing.  Order: company name, account number, client
// number, set name.
//
// Rights: every logged-in operator.  Reads only; no lock of its own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;
class CustomerBackupStatus_Request_Msg;
class CustomerBackupStatus_Response_Msg;

// Reads the clients' versions (the version reported with each client's
// latest received-at attribute), runs the status query and fills response
// through the request's FillStatusList.  A database failure: the
// connection's error (type 772) and no rows.  Needs neither connection nor
// dispatcher.
void BuildCustomerBackupStatus(const CustomerBackupStatus_Request_Msg& request,
                               CustomerBackupStatus_Response_Msg& response);

// Operation 0: BuildCustomerBackupStatus; any other operation:
// "QVERR_INVALID_OPERATION".
int OperOnCustomerBackupStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
