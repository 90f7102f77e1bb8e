/*
 * Takes the messages a server sends to a test backup client and lets another thread wait until
 * they cease. The shared rows lead to OnTaken or to base class handlers; the reports and the last
 * arrival time are guarded by m_Mutex.
 */
#include "sessionreceiver.h"

#include <algorithm>

#include "api/apimanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/transportrecords.h"

namespace backupclient {

CSessionReceiver::CSessionReceiver(bool bReportArrives) : Api_Server_Manager(nullptr), m_bReportArrives(bReportArrives)
{
}

std::span<const ApiMessageEntry> CSessionReceiver::SharedRows()
{
    constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;
    // Static, because the returned span still points into the array after the call.
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(KeepAlive, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
        QV_MESSAGE_ROW(MessageStatus, {{kAnyOperation, kHeaders}}, ApiAccess::kAny,
                       &Api_Server_Manager::OnMessageStatus),
        QV_MESSAGE_ROW(ErrorReport, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kAny, &CSessionReceiver::OnTaken),
        QV_MESSAGE_ROW(FileQueue, {{0, API_FLAG_REQ_HEADER}}, ApiAccess::kAny, &CSessionReceiver::OnTaken),
    };
    return kRows;
}

int CSessionReceiver::OnTaken(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure*, int)
{
    if (auto* pItems = MessageItems<ErrorReportList>(pRequest)) {
        // Valid only while these rows serve a dispatcher derived from CSessionReceiver.
        auto* pSelf = static_cast<CSessionReceiver*>(pDispatcher);
        std::lock_guard<std::mutex> guard(pSelf->m_Mutex);
        for (const ErrorReportList& item : *pItems)
            pSelf->m_ErrorReports.push_back(item.m_sText);
        if (pSelf->m_bReportArrives)
            pSelf->Arrived();
    }
    return API_DISPATCH_NO_SEND;
}

void CSessionReceiver::Arrived()
{
    m_tLast = std::chrono::steady_clock::now();
    m_Changed.notify_all();
}

std::vector<std::string> CSessionReceiver::ErrorReports()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_ErrorReports;
}

// Each wake reads m_tLast again, since an arrival moves the end: with a quiet time of 200 ms and a
// last arrival at 150 ms, it returns at 350 ms, or at the timeout if earlier. Quiet already past
// counts, so it may return at once.
void CSessionReceiver::WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        const auto tQuietEnd = m_tLast + quiet;
        const auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tQuietEnd || tNow >= tEnd)
            return;
        m_Changed.wait_until(lock, std::min(tQuietEnd, tEnd));
    }
}

}  // namespace backupclient
