// The message factory of a protocol: turns a message id and version read
// from a frame into an empty message object that the receive path fills.
#pragma once

class Abstract_Api_Structure;

class Api_Creator {
public:
    // Direction of the object to build.
    enum { kRequest = 1, kResponse = 2 };

    virtual ~Api_Creator() = default;

    // A new message of (nId, nVersion) for the direction (1 request,
    // 2 response), owned by the caller; null when the protocol does not know
    // the message in that version.  A creator that builds a request must also
    // build its response.
    virtual Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) = 0;
};
