// A server of the message framework that listens on a free port of
// 127.0.0.1, its accept loop on a thread of its own: the life cycle the
// scripted outside peers of the tests (archiving, native-archive and
// standby-VM servers) share.  A subclass answers the requests; it calls
// Stop() in its own destructor, before its members go, since the loop's
// threads dispatch into it.
#pragma once

#include <atomic>
#include <thread>

#include "process/qvsapiserver.h"

class CLoopbackApiServer : public CQvSApiServer {
public:
    CLoopbackApiServer(Api_Creator* pCreator, Api_Operation_Manager* pOperationManager);
    ~CLoopbackApiServer() override;
    CLoopbackApiServer(const CLoopbackApiServer&) = delete;
    CLoopbackApiServer& operator=(const CLoopbackApiServer&) = delete;

    // Closes the listener and every connection and waits for them: the
    // peer is absent afterwards.  Harmless when not started.
    void Stop();
    // The port it listens on; 0 when it does not.
    int Port();

protected:
    // Listens (the test RSA key ready before the first connection) and waits
    // until it does; false, and stopped, when it could not.  pszName and
    // pszTag name the loop in the log.
    bool StartOnLoopback(const char* pszName, const char* pszTag);

private:
    std::thread m_Loop;
    std::atomic<bool> m_bLoopEnded{false};
};
