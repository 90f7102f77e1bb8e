// ReportVUV (5224 v1): the standby-VM usage report, one item per client
// with a local or remote standby-VM allowance (vuvreportmessages.h).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;
class ReportVUV_Request_Msg;
class ReportVUV_Response_Msg;

// Appends to the response's items one row per client that has rows in
// clients_tools and qvbox_size, whose account number names a customer and
// whose local or remote allowance is above 0 (NULL read as 0): its numbers,
// the company name, the allowances, the local machines in use and the
// count of its backup sets configured for standby machines (vuv_vbs flag
// 2).  The header's account and client numbers filter when not empty
// (bound); its sort order picks one of the fixed orders of
// vuvreportmessages.h, any other leaves the database's order.  One
// statement.  False after a database error, set in the response's error.
// Needs no connection or dispatcher: the scheduled report calls it with
// its own request and response.  No lock.
bool BuildStandbyVMUsageReport(const ReportVUV_Request_Msg& request, ReportVUV_Response_Msg& response);

// Operation 0: BuildStandbyVMUsageReport; any other
// "QVERR_INVALID_OPERATION".  Returns 0; any logged-in operator.
int OperOnReportVUV(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
