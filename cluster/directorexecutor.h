// The director node's side of the director request (606): a leaf's call of
// a director operation, unpacked by its request code, run on the director
// and answered with the packed results (qvsystem/director/directorargs.h,
// directorcodes.h).
//
// Refusals: a code outside 1..106 or one without an operation answers
// "QVERR_UNKNOWN_DIRECTOR_REQUEST" with no results; tryLogin's login data
// whose declared length passes the bytes left in the buffer answers
// "QVERR_INVALID_DATA_LEN" before the operation runs (a length below 1
// carries no data).  Texts are
// read into 1024-byte buffers (BoxRegistration's two 2048, ForceOperator-
// Refresh's 33 and 39), a longer one cut and the rest skipped.
//
// Locks a leaf takes are kept in the lock array (lockarray.h) under their
// id, bound to the requesting link while it is connected, so that the
// link's close frees them; an unlock or an ownership of an id not held
// does nothing.  No state between requests; requests run side by side on
// the cluster's workers.
#pragma once

#include <memory>

class Api_Manager;
class CApiServer;
class Api_Server_Manager;
class Abstract_Api_Structure;
class CApiError;
class CClusterManager;
class CLockArray;
class CQvDirector;
class QvDirectorRequest_Request_Msg;
class QvDirectorRequest_Response_Msg;

class CQvDirectorRequestExecutor {
public:
    // Executes one request on the director with the locks in the array;
    // the outcome travels in the response.  Returns 0.
    static int Execute(const std::shared_ptr<Api_Manager>& pLink, const QvDirectorRequest_Request_Msg& request,
                       QvDirectorRequest_Response_Msg& response, CQvDirector& director, CLockArray& locks);
    // The same on GetQvDirector() and LockArrayHandler().
    static int Execute(const std::shared_ptr<Api_Manager>& pLink, const QvDirectorRequest_Request_Msg& request,
                       QvDirectorRequest_Response_Msg& response);
};

// What the admission of a director request looks at.
struct DirectorNodeState {
    bool bJoining = false;
    bool bJoined = false;     // the last join ended serving as director or leaf
    bool bDirector = false;
    bool bTakingOver = false;  // the join negotiator is taking the director's place
};
DirectorNodeState DirectorNodeStateOf(const CClusterManager& cluster);
// Whether a node in this state may execute director requests: while it is
// joining, is a joined director or is taking the director's place; otherwise
// false with
// "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR" (a joined leaf) or
// "QVERR_N1_INVALID_REQUEST_NOT_JOIN" (not joined).
bool AdmitDirectorRequest(const DirectorNodeState& state, CApiError& error);

// The handler of message 606 for the cluster's request workers
// (RegisterClusterRequestHandler): admits the request by the state of the
// cluster manager that serves the link (AdmitDirectorRequest), then
// executes it on GetQvDirector() with LockArrayHandler().
int ExecuteDirectorRequest(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
