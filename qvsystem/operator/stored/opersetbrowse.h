// The operator's SetBrowse (412 v6): a backup set's browse view level by
// level (the browse-view manager, system/browse/bsviewmanager.h).  Any
// logged-in operator may ask.
//
// The key "account/client/set" is read first, whatever the operation:
// fewer than three numbers answer "QVERR_FAILED_TO_PARSE_PATH" with the
// text.  Operation 1 answers the view's state (100 ready; 0 queued, 4
// taken, 1 counting, 2 building, 3 loading: the view is asked for) and,
// once ready, the level of the path ("RODOZIRIZ_DIR_NOT_FOUND_ERR" for a
// path the view lacks).  Operation 0 drops the set's view (nothing for a
// set without one).  Other operations: "QVERR_INVALID_OPERATION".  Any
// thread; the manager's locks only.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnSetBrowse(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
