// The operator's requests about the server itself: its version list
// (Version, 324 version 3), its about information (AboutInfo, 632 version
// 1) and the advanced configuration, the rows of table qv_config
// (AdvConfig, 4102 version 3).  Each follows the handler contract of the
// operator table: it fills the response or its error and returns 0.
// Rights are the dispatcher's (Version and AboutInfo any operator,
// AdvConfig administrators); the billing link calls OperOnAdvConfig with its
// own dispatcher.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Any operation code: the pair "Platform" "LINUX", then name and version of
// the products 2, 3, 4, 13, 14, 5, 19, 10, 8, 11 and 17 of the version table
// (g_Version), in that order.  Runs on the transport's thread, before the
// login too; touches nothing but the table.
int OperOnVersion(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);

// Any operation code: label and value pairs, in this order, each left out
// when its source fails (never an error): the system version (product 1,
// ", Read-only" when setting 18 is on, then " (64-bit)"), the language, the
// release, service-pack release and build dates, the database build
// (qv_data's db_number), "DBMS" with the database server's version, the
// database manager's connection details of database 0, the host's system
// name, release and version, its name, the open-files and stack limits
// ("Cur: <soft> Max: <hard>"), total and free memory in KB, then display
// name and version of the products 2, 3, 4, 13, 14, 5, 19, 10, 8, 9, 11,
// 17, 16 and 12 that the version table has.  Labels are the current
// language's texts.
int OperOnAboutInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);

// Operation 1 lists the rows of qv_config with an id above 0 by ascending
// id, each with its value state (CQvConfig::CompareValue); setting 71 (a
// directory) shows a trailing "/".  Operation 0 writes each request item
// whose value differs, byte for byte, from the stored one (ids without a
// row and ids of 0 or below count as empty), as one audited update of
// qv_config each (g_sAuditManager, the calling connection's user); after
// the last item, when one was written, the configuration is reloaded through
// the director (every node).  The first failing update ends the request with
// its error: the rows before stay written and nothing is reloaded.  An empty
// list does nothing.  Another operation: "QVERR_INVALID_OPERATION" (0x301).
// A failed query: the database error (0x304), nothing listed or written.
int OperOnAdvConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
