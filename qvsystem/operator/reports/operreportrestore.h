// ReportRestore (5296 v2): counts and sizes of restores by type (1, 1001,
// 9, 7 and their total; other types count nowhere), with the grand totals
// in the answer's header.
//
//   day mode (client number given): one row per local calendar day of the
//     client's restores, in time order; the day is the local midnight that
//     starts it, so a day of 23 or 25 hours is one row
//   customer mode: per customer (account number filter when given) a
//     header row, a row per client and a total row, in account and client
//     number order
//
// The request's period bounds (0: none) and its flag filter
// (kReportRestoreOnly*, the first bit set applying) are bound parameters of
// fixed fragments; one statement.  Operation 0 only, else
// "QVERR_INVALID_OPERATION"; a failed statement sets the database error
// and leaves the totals 0.  Reads only, no lock.  Returns 0.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnReportRestore(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
