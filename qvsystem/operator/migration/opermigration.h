// The operator's migration requests: a customer (with all its clients) or
// one client exported into a directory, and such an export imported.
//
// MigrationExport (4354 v1; EXPORT_CRI).  The owner is resolved first,
// whatever the operation: a client serial number names the client
// ("QVERR_FAILED_TO_GET_QVBOX_INFO" with the number when none), else the
// account number the customer ("QVERR_FAILED_TO_GET_ACC_INFO").  The export
// directory must lie under the configured "Export Root" (canonical, no
// "..", no link leading out: "QVERR_PATH_OUTSIDE_ROOTS"); the resolved
// path is the one used.
//   1  the directory's export status: 0 no mig_root, -3 an export that
//      cannot be resumed for this request (no mig_resume, or one of another
//      customer or client, or shorter than one record), -1 a resumable
//      export of the same customer or client.  Nothing is changed.
//   0  every client of the request must be deactivated (status 3;
//      "RODOZIRIZ_DEACTIVE_QVCLIENT_ERR"; a customer without clients
//      passes); the directory is created with its parents and a probe file
//      written and deleted; the director's read-only lock on the customer
//      or client (lock type 8) is taken and handed to CQvMigExport, which
//      lets it go when its start is refused.
//
// MigrationImport (4356 v1; administrators).  Refused at once while backups
// are disabled (GConfigure's "RODOZIRIZ_BACKUP_ACTIVITY_DISABLE_ERR").  The
// import directory must lie under one of the "Import Roots" (as above) and
// hold mig_db ("QVERR_INVALID_IMPORT_PATH", {0} 1 a customer, 2 a client
// import), whose header must check (ReadDumpHeader: short, digest, kind,
// version; the path appended to each error).
//   1  the first storage location the directory can be renamed into (0 for
//      none), the header's item and library bytes, and the free space of
//      every location that is not full.
//   0  a client import needs the client on this server without stored data
//      ("QVERR_DIRECTORY_ALREADY_EXISTS") and the director's read/write
//      lock on it (lock type 8), handed to CImportClient; a customer import
//      starts CQvImportCustomer without a lock.
//
// Database failures: type 0x304 with the connection's number and text.
// Every failure is one error record in the response; the result is 0.
// No state of its own; the connection's worker thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnMigrationExport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
int OperOnMigrationImport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
