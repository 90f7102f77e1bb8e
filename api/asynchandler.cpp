/*
 * Hands queued callables to a worker pool, which is given the static Execute to run them with.
 */
#include "api/asynchandler.h"

#include "platform/qvdebug.h"

AsyncHandler g_AsyncHandler;

AsyncHandler::AsyncHandler() : m_Pool(kIdleLimit, &AsyncHandler::Execute, nullptr) {}

AsyncHandler::~AsyncHandler() = default;

void AsyncHandler::Start()
{
    m_Pool.Start();
}

void AsyncHandler::Stop()
{
    m_Pool.Stop();
}

void AsyncHandler::Add(const Job& job)
{
    m_Pool.Add(job);
}

void AsyncHandler::Execute(Job& job)
{
    if (g_Debug.IsEnabled())
        g_Debug << "Starting to execute: ";
    g_Debug.EndLine(0);
    // An exception leaves Execute here, so the finishing trace appears only after a normal return.
    job();
    if (g_Debug.IsEnabled())
        g_Debug << "Finished execute: ";
    g_Debug.EndLine(0);
}
