// Two small requests that belong with deletion:
//
// LocalDeleteLogs (5736, version 1; operation 0: request items): the files a
// client deleted itself, on its side, become rows of the file-deletion log
// (activity/deletion/filedeletelog.h), one per item and in item order.  The row's
// client number is the session's login name; the 32-bit columns take the
// items' low 32 bits; the size is truncated toward zero (beyond the 64-bit
// range it is held at the range's end, and a value that is no number is 0).
// The first row that cannot be inserted ends the request with the
// database's error: the rows before it stay, none after it is tried.  An
// operation other than 0: "QVERR_INVALID_OPERATION", no row.
//
// RestoreResumeFiles (5702, version 1): a running restore session takes it
// (the connection offers it its requests first); one that reaches the
// dispatcher came while no restore runs and is refused with
// "QVERR_INVALID_OPERATION", whatever its operation.
//
// Both answer an empty response; every failure is in its error (the
// dispatch contract of process/apiservermanager.h: always 0).
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnLocalDeleteLogs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
int SysOnRestoreResumeFiles(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation);

// A reported size in whole bytes: toward zero, held within the 64-bit
// range, 0 for a value that is no number.
int64_t LoggedFileSize(double dSize);
