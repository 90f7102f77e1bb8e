// What a client activity that sends files to its client needs of the
// client's session: the session's file queue, which holds a sender while the
// client has asked the server to wait and posts each message without
// waiting for an answer, and sends the requests a sender must see answered.
// The client listener's per-connection session
// (CClientServer, qvsystem/listeners/clientserver.h) implements it.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "api/apimessagebase.h"

// One message of IClientFileQueue::QueueFileRequests and its operation.
struct SQueuedFileRequest {
    std::unique_ptr<Abstract_Api_Structure> pMessage;
    int nOperation = 0;
};

class IClientFileQueue {
public:
    // Posts a copy of the message (Clone) with the operation to the client
    // after the queue's bounded wait; the caller keeps its message.  False,
    // with nothing sent, when the connection is down.
    virtual bool QueueFileRequest(const Abstract_Api_Structure& message, int nOperation) = 0;
    // Posts the messages in their order as QueueFileRequest posts each, but
    // together: the queue's wait is made once for all of them, and the
    // connection may write them in one go.  The queue takes the messages
    // (no copy).  False when the connection is down (what was not posted by
    // then is not sent).  The default posts them one by one.
    virtual bool QueueFileRequests(std::vector<SQueuedFileRequest> requests)
    {
        for (const SQueuedFileRequest& request : requests) {
            if (request.pMessage != nullptr && !QueueFileRequest(*request.pMessage, request.nOperation))
                return false;
        }
        return true;
    }
    // Sends the request with the operation at once (no wait of the queue)
    // and waits for the client's answer, which is read into the response;
    // the caller keeps both.  A connection that is or goes down leaves
    // "QVERR_CONNECTION_NOT_VALID" in the response's error.
    virtual void CallFileRequest(Abstract_Api_Structure& request, Abstract_Api_Structure& response,
                                 int nOperation) = 0;
    // The same, waiting at most that long for the answer (a client that
    // never answers does not hold the caller for ever).  False when the time
    // passed first: the response's error is then
    // "QVERR_CLIENT_ANSWER_TIMEOUT" (the seconds waited), and an answer that
    // comes later is dropped.  A queue that cannot time out (the default)
    // waits as CallFileRequest does and answers true.
    virtual bool CallFileRequestWithin(Abstract_Api_Structure& request, Abstract_Api_Structure& response,
                                       int nOperation, std::chrono::milliseconds /*wait*/)
    {
        CallFileRequest(request, response, nOperation);
        return true;
    }
    // Whether the connection is up.
    virtual bool IsClientConnected() = 0;
    // Closes the connection softly (the client sees its end) once the
    // answers owed to the client are out (Api_Manager::CloseAfterAnswers):
    // it does not wait for that, and its close may come a little later.
    virtual void CloseClientConnection() = 0;

protected:
    ~IClientFileQueue() = default;
};
