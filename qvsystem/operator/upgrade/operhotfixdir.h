// HotfixDir (5186, version 3): table hotfix_dir, the subdirectory of the
// upgrade directory whose packages a customer's clients (box_id 0) or one
// client receive, and the candidate subdirectories.
//
// OperOnHotfixDir, always 0; every outcome in the response's error:
//   0  save, item after item, each under g_SystemLocks.m_CustomerClientLock:
//      an audited update of the (cust_id, box_id) row's hotfix_dir when it
//      exists, else an audited insert (audit table 53).  The path is empty
//      (none) or one plain directory name: no "/", "\", NUL, "." or "..";
//      any other is refused with "QVERR_HOTFIX_DIR_NOT_PLAIN" and the name,
//      nothing stored for it.  The first refusal or failure ends the loop;
//      earlier items stay saved.  While a migration runs
//      (IsMigrationRunning) nothing is saved: "RODOZIRIZ_MIGRATION_RUNNING_ERR".
//   1  list: every customer (box_id 0, its own entry) followed by each of
//      its clients with its own entry ("" where none is set); texts cut to
//      the record's fields
//   2  the subdirectories of the upgrade directory, in the order the file
//      system gives ("QVERR_BROWSE_GETDIRECTORIES_FAILURE" with the path
//      when it cannot be opened); entries that are no directory or cannot
//      be read are skipped, a link to a directory is not followed
// Another code: "QVERR_INVALID_OPERATION".  Rights are the dispatcher's
// (save an administrator's, the lists any operator's).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnHotfixDir(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
