/*
 * Counts the yielding workers and acknowledges requests under one mutex, so a request can't slip
 * in between the last worker's leaving and the acknowledgement.
 */
#include "system/library/libraryyield.h"

void CLibraryYield::Request()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Requests.Request();
    if (m_nYielders == 0)
        m_Requests.AcknowledgeAll();
}

void CLibraryYield::Enter()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nYielders;
}

void CLibraryYield::Leave()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (--m_nYielders == 0)
        m_Requests.AcknowledgeAll();
}

void CLibraryYield::YieldPoint(CRunFunctionsQueue& functions)
{
    while (m_Requests.IsRequested()) {
        // Acknowledged before the queue runs, so a request raised while the functions run is still
        // pending at the next loop test.
        m_Requests.AcknowledgeAll();
        functions.RunQueue();
    }
}
