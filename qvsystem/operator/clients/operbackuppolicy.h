// The operator's BackupPolicy request (5130, version 1): the backup policy
// of one account and client pair (client 0: the customer-wide policy), one
// row of client_backup_policy with its flags, text and cookie (the 16-byte
// MD5 digest of the text, NULL for an empty text; clients compare it to
// tell a changed policy).
//
//   0  header flags not 0: the request's items joined in order become the
//      text, stored with the flags and the text's cookie (the row is added
//      or replaced); flags 0: the pair's row is deleted (none: nothing)
//   1  the stored flags in the answer's header (0 without a row) and the
//      text as items of at most 1024 bytes each, every one ending at a
//      character boundary (util/textchunks.h); an empty text or no row
//      gives no item
//   other codes: "QVERR_INVALID_OPERATION"
//
// No audit rows.  Database failures are type 0x304 and end the request;
// always returns 0.  Rights are the dispatcher's (operatormessages.cpp).
// No lock of its own; one pooled connection per call.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBackupPolicy(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
