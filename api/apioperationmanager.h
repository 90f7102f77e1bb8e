// Classifies the operations of a protocol: which body parts a message
// carries (flag bits 0x1/0x2 request header record/list, 0x4/0x8 response
// header record/list, plus any other transport flags) and whether the
// connection may make the request at all.
#pragma once

class Api_Server_Manager;

class Api_Operation_Manager {
public:
    // Results that are not flags.
    enum { kUnknownOperation = -1, kNotAuthorised = -2 };

    virtual ~Api_Operation_Manager() = default;

    // Flags of message (nId, nVersion) with operation code nOperation on the
    // connection served by pServerManager (which may be null, and whose
    // logged-in state decides what is authorised); -1 for an operation the
    // protocol does not define, -2 for a request the connection may not make.
    virtual int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                  int nOperation) = 0;
};
