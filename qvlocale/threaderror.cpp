// Per-thread last-error slots, keyed by the serial of their holder.
#include "qvlocale/threaderror.h"

#include <map>
#include <mutex>

namespace {

// Guards g_nLastSerial; a leaf (taken under the database manager's lock when
// a driver object is made).
std::mutex g_SerialLock;
int64_t g_nLastSerial = 0;

typedef std::map<int64_t, std::shared_ptr<CBasicErrorInformation>> ErrorInfoMap;

// Each thread's table, created on its first use and deleted with all its
// records when the thread ends.
thread_local std::unique_ptr<ErrorInfoMap> t_pErrorInfo;

} // namespace

CThreadSpecificErrorHolder::CThreadSpecificErrorHolder()
{
    std::lock_guard<std::mutex> guard(g_SerialLock);
    m_nSerial = ++g_nLastSerial;
}

CThreadSpecificErrorHolder::~CThreadSpecificErrorHolder() = default;

std::shared_ptr<CBasicErrorInformation> CThreadSpecificErrorHolder::GetThreadErrorInfo(int64_t nSerial)
{
    if (!t_pErrorInfo)
        t_pErrorInfo = std::make_unique<ErrorInfoMap>();
    std::shared_ptr<CBasicErrorInformation>& pInfo = (*t_pErrorInfo)[nSerial];
    if (!pInfo)
        pInfo = std::make_shared<CBasicErrorInformation>();
    return pInfo;
}

void CThreadSpecificErrorHolder::SetError(int32_t nNumber, const char* pszText)
{
    std::shared_ptr<CBasicErrorInformation> pInfo = GetThreadErrorInfo(m_nSerial);
    pInfo->m_nNumber = nNumber;
    pInfo->m_sText = pszText ? pszText : "";
}

int32_t CThreadSpecificErrorHolder::GetErrorNumber()
{
    return GetThreadErrorInfo(m_nSerial)->m_nNumber;
}

const char* CThreadSpecificErrorHolder::GetErrorText()
{
    // The record stays in the thread's table, so the pointer outlives the
    // shared pointer returned here.
    return GetThreadErrorInfo(m_nSerial)->m_sText.c_str();
}
