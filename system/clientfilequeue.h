// What a client activity that sends files to its client needs of the
// client's session: the session's file queue, which holds a sender while the
// client has asked the server to wait and posts each message without
// waiting for an answer.  The client listener's per-connection session
// (CClientServer, qvsystem/listeners/clientserver.h) implements it.
#pragma once

class Abstract_Api_Structure;

class IClientFileQueue {
public:
    // Posts a copy of the message (Clone) with the operation to the client
    // after the queue's bounded wait; the caller keeps its message.  False,
    // with nothing sent, when the connection is down.
    virtual bool QueueFileRequest(const Abstract_Api_Structure& message, int nOperation) = 0;
    // Whether the connection is up.
    virtual bool IsClientConnected() = 0;
    // Closes the connection softly (the client sees its end).
    virtual void CloseClientConnection() = 0;

protected:
    ~IClientFileQueue() = default;
};
