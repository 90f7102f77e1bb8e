// The operator's start of a master/delta file optimisation (FileOptimize,
// 4396 v1), operation 0: one optimisation activity ("FILE_OPTIMIZE") for the
// request's backup set (account, client, set), handed the one item of the
// request's share, directory, file and generation (a 0 widens the item to
// everything under the fields before it; all zero the whole set), its input
// then complete.  The answer carries no data and does not wait: the
// activity runs on.
//
// Refusals, and nothing starts: a client without its row
// ("QVERR_FAILED_GET_ACC_CLN_NUMBER"), a set another activity holds (the
// director's lock error), a set whose description cannot be loaded or
// whose initial backup waits for its import, a refused start.  Any other
// operation "QVERR_INVALID_OPERATION".  Always 0.  No locks of its own; the
// activity holds the set's read/write director lock for its run.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnFileOptimize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
