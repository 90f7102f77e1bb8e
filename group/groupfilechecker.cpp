// CGroupFileChecker: the server's link to a replication partner.
#include "group/groupfilechecker.h"

#include "ombrixapi/apierror.h"

int IGroupFileChecker::OnPartnerMessage(const Api_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    return -1;
}

CGroupFileChecker::~CGroupFileChecker()
{
    Close();
}

bool CGroupFileChecker::Connect(int64_t, int64_t, int64_t, CApiError& error)
{
    error.Clear();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bConnected = false;
    return false;
}

bool CGroupFileChecker::IsConnected()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bConnected;
}

bool CGroupFileChecker::CheckFiles(int64_t, int64_t, int64_t, int64_t, const GroupDeltaRecords&, bool& bInStore,
                                   int64_t& nReceived, CApiError&)
{
    bInStore = false;
    nReceived = 0;
    return false;
}

void CGroupFileChecker::SendComplete()
{
}

void CGroupFileChecker::Close()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bConnected = false;
}

int CGroupFileChecker::OnPartnerMessage(const Api_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    return -1;
}
