#include "common/loopbackapiserver.h"

#include <netinet/in.h>

#include <vector>

#include "api/managercleanup.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"

CLoopbackApiServer::CLoopbackApiServer(Api_Creator* pCreator, Api_Operation_Manager* pOperationManager)
    : CQvSApiServer(pCreator, pOperationManager)
{
    g_ManagerCleanup.Start();
}

CLoopbackApiServer::~CLoopbackApiServer()
{
    Stop();
}

bool CLoopbackApiServer::StartOnLoopback(const char* pszName, const char* pszTag)
{
    TestRsaKey();  // generated or loaded before the first connection
    SetBindAddress(INADDR_LOOPBACK);
    m_bLoopEnded = false;
    m_Loop = std::thread([this, pszName, pszTag] {
        AcceptLoop({0}, pszName, pszTag, 0, false);
        m_bLoopEnded = true;
    });
    const bool bListening = WaitUntil([this] { return IsListening() || m_bLoopEnded.load(); });
    if (bListening && IsListening())
        return true;
    Stop();
    return false;
}

void CLoopbackApiServer::Stop()
{
    EndAcceptLoop();
    if (m_Loop.joinable())
        m_Loop.join();
}

int CLoopbackApiServer::Port()
{
    const std::vector<int> ports = GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}
