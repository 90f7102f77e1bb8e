// ReportBakRst (238 v20): the provider's company details (var_data and its
// country's name) in the answer's header and, when the request's report
// switch is 0 or more, the backup/restore report's rows
// (GetBackupRestoreReportRows, ../clients/backuprestorereport.h) for the
// customer (scope 'C'), the client (scope 'B') or every client, over the
// request's period.  Operation 0 only, else "QVERR_INVALID_OPERATION".
// Without a var_data row the details stay empty and the rows are still
// built; a failed details statement sets the database error and builds no
// rows.  Reads only, no lock; needs neither listener nor dispatcher, so
// the scheduled backup/restore report calls it with its own request and
// response.  Returns 0.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnReportBakRst(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
