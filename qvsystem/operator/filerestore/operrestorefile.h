// The operator's downloads of one stored file generation through the
// server's file-restore manager (g_FileRestoreManager): RestoreFileRequest
// (5134, version 4), RestoreFileDownload (5136, version 3) and
// ParseStreamInfo (5184, version 1).  All name the generation by its seven
// ids; each returns 0 with every outcome in the response's error.
//
// Ownership: a request belongs to the operator whose RestoreFileRequest
// passed the key check.  Under any other login every operation on the same
// ids answers "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR", as for ids without a
// request, and reads or changes nothing.
//
// OperOnRestoreFileRequest, 0: registers the request (a new one's keys are
// a key trial, keyattempts.h, and its acceptance writes an event row naming
// the operator and the client, never the keys) or polls the operator's
// own; the header answers state (0 queued, 1 preparing, 2 ready, -1 failed)
// and progress; restore type 9 when the flags hold the bit of value 2, else 7.
// OperOnRestoreFileDownload:
//   0  opens the ready copy for one more reader; its size in the answer
//      ("QVERR_FILE_NOT_READY_FOR_DOWNLOAD" before it is ready)
//   2  reads up to 524,288 bytes at the offset (a negative offset is
//      "QVERR_INVALID_ARG"); the first read sets the download's start
//      time, each failed one counts one error on it (both atomic)
//   1  releases the reader and writes one restore_reason row of the
//      download (set name, share and sizes from backup_sets and
//      qvset_size); only once that row is written do the download's start
//      time and error count go back to 0, so a failed insert keeps them
//      for the next close
// OperOnParseStreamInfo, 0: the stream records of the ready copy, in file
// order, read as a reader of its own (opened and released around the
// listing, so an open download of the operator's is not needed).
// Another operation: "QVERR_INVALID_OPERATION".  Rights are the
// dispatcher's (DATA_OPERATOR).  No locks of their own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnRestoreFileRequest(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation);
int OperOnRestoreFileDownload(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation);
int OperOnParseStreamInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);
