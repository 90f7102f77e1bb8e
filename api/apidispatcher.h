// What a connection's message manager needs of the two objects above the
// transport that it works with: the dispatcher that answers the connection's
// requests, and the listener that accepted the connection.  The server base
// implements both (Api_Server_Manager and CApiServer, process/); the
// transport knows those classes only by name, as handles it passes on to the
// protocol's code (dispatch handlers, Api_Operation_Manager).
#pragma once

#include <memory>

class Abstract_Api_Structure;
class Api_Creator;
class Api_Manager;
class Api_Operation_Manager;
class Api_Server_Manager;
class CApiServer;

class IApiDispatcher {
public:
    virtual ~IApiDispatcher() = default;

    // The dispatcher as the protocol code knows it: the object itself.
    virtual Api_Server_Manager* GetServerManager() = 0;
    // Takes its weak self reference; Api_Manager::Init calls it once.
    virtual void SetSelf(const std::weak_ptr<Api_Server_Manager>& self) = 0;
    // Handles one received request and fills the response.  pListener is the
    // listener that accepted the connection, null on links this side opened.
    // Result bits API_DISPATCH_NO_SEND and API_DISPATCH_NO_FREE
    // (api/apimanager.h); -1 is answered like 0 (the response carries the
    // error).
    virtual int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation) = 0;
    // Whether the peer has logged in (continued requests are refused before).
    virtual bool IsLoggedIn() = 0;
    // Lets go of the connection; Api_Manager::Shutdown calls it once.
    virtual void AttachWatchdog() = 0;
};

class IApiListener {
public:
    virtual ~IApiListener() = default;

    // The listener as the dispatch handlers receive it: the object itself.
    virtual CApiServer* GetApiServer() = 0;
    // The protocol's message factory and operation manager; both outlive
    // every connection the listener accepts.
    virtual Api_Creator* GetCreator() const = 0;
    virtual Api_Operation_Manager* GetOperationManager() const = 0;
    // The dispatcher of a connection just accepted (its manager is not yet
    // initialised).
    virtual std::shared_ptr<IApiDispatcher> CreateDispatcher(
        const std::shared_ptr<Api_Manager>& pManager) = 0;
};
