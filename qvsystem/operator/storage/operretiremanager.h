// The operator's view of storage retirement (ExtRetireManager, 4680 v1):
// the director's queue of retirement pieces and the number of retire-storage
// activities (type 152) that may run at once, setting -22 (0: retirement
// stopped).
//
//   0  the queue in key order (location, account, client, set), each item
//      with its state (-1 worked on, 0 not yet tried, else the time of its
//      last failed attempt) and the activity's two progress figures; the
//      answer's header the current setting
//   1  the request header's number becomes the setting (an audited change
//      of qv_config -22, the row made when the setting had none), every
//      node reloads its configuration, the other nodes of a cluster are
//      told to start retirements (event 10), and this node starts them up
//      to the new number
//   2  the setting becomes 0 as in 1; then every local retire-storage
//      activity is stopped (reason 1, the operator's name).  The queue
//      keeps its pieces: a later 1 takes them up again
//   other  "QVERR_INVALID_OPERATION"
//
// A failed change of the setting answers its database error and changes
// nothing else.  Rights are the table's (1 and 2 the administrator's).
// Always 0.  No locks of its own; the director guards its queue and hands
// out a copy.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnExtRetireManager(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
