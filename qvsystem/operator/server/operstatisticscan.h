// The operator's CStatisticScan request (400, version 4): the storage
// statistic scan (CStoreScan, activity/maintenance/statisticscan.h) read,
// started and stopped.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Always 0; every outcome is in the response's error.  Activities are those
// of the caller's node (GetNodeRequestContext).
//   0  the published results: every item of g_StatisticScanData and its
//      times, status text and state, copied under its mutex (one scan's)
//   1  a scan over the request's items (none: the saved scan resumed)
//      started in the background, not waited for; while a scan is
//      registered nothing starts and no error is answered; a failed start
//      answers its error
//   2  the running scan asked to stop (reason 1); none running: nothing,
//      no error
// Another operation: "QVERR_INVALID_OPERATION" (0x301).  Rights are the
// dispatcher's (reads any operator's, start and stop a data operator's).
int OperOnStatisticScan(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
