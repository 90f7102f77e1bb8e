// Test support for watching activities: an operator's console that sends
// SysMonitorLog requests over an encrypted loopback connection and collects
// each answer ("kind:text" of its lines, the marker of the last one, the
// error number).
//
//   CMonitorConsole console(table);
//   ASSERT_TRUE(console.Connect(nPort));
//   auto pAnswer = console.Send(0, nActivityId);   // answered later
//   EXPECT_EQ(console.Call(1, nActivityId), 0);    // answered at once
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/listenertest.h"
#include "ombrixapi/records/monitorrecords.h"

// One answer to a SysMonitorLog request.
struct SMonitorAnswer {
    std::mutex lock;
    bool bArrived = false;
    std::vector<std::string> lines;  // "kind:text"
    int32_t nMarker = -1;
    int64_t nError = 0;

    bool Arrived()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bArrived;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
};

// Every answer of one subscription, in arrival order: the sequence number
// each came with and its lines ("kind:text").
struct SMonitorFollow {
    std::mutex lock;
    std::vector<uint64_t> sequences;
    std::vector<std::vector<std::string>> answers;
    int64_t nLastError = 0;

    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return answers.size();
    }
};

class CMonitorConsole {
public:
    // table: the messages the console knows; with bLoggedIn its own side
    // counts as logged in, so that it sends what a console sends after its
    // login (whether the server has logged it in is the server's side).
    explicit CMonitorConsole(CApiMessageTable& table, bool bLoggedIn = false) : m_Client(table)
    {
        if (bLoggedIn)
            m_Client.Dispatcher().SetLoginEx("console", "", "");
    }

    bool Connect(int nPort)
    {
        CApiError error;
        return m_Client.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error);
    }
    // Sends one request without waiting; the answer lands in the result
    // whenever it comes.
    std::shared_ptr<SMonitorAnswer> Send(int nOperation, int64_t nActivityId, bool bFinalOnly = false)
    {
        auto pAnswer = std::make_shared<SMonitorAnswer>();
        auto* pRequest = new SysMonitorLog_Request_Msg();
        pRequest->m_Header.m_nActivityId = nActivityId;
        pRequest->m_Header.m_nFinalOnly = bFinalOnly ? 1 : 0;
        m_Client.Manager()->CallOperationAsync(
            pRequest,
            [pAnswer](Abstract_Api_Structure* pResponse) {
                std::lock_guard<std::mutex> guard(pAnswer->lock);
                pAnswer->bArrived = true;
                pAnswer->nError = pResponse->m_Error.m_nNumber;
                if (auto* pItems = MessageItems<SysMonitorLogList>(pResponse)) {
                    for (const SysMonitorLogList& line : *pItems) {
                        pAnswer->lines.push_back(std::to_string(line.m_nKind) + ":" + line.m_sText);
                        pAnswer->nMarker = line.m_nMark;
                    }
                }
            },
            nOperation, 0);
        return pAnswer;
    }
    // Subscribes (operation 0) as a console does that takes every answer
    // of its request: nSequence gets the request's sequence number (0 when
    // nothing was sent).
    std::shared_ptr<SMonitorFollow> Follow(int64_t nActivityId, uint64_t& nSequence)
    {
        auto pFollow = std::make_shared<SMonitorFollow>();
        auto* pRequest = new SysMonitorLog_Request_Msg();
        pRequest->m_Header.m_nActivityId = nActivityId;
        nSequence = m_Client.Manager()->Subscribe(
            pRequest,
            [pFollow](Abstract_Api_Structure* pResponse) {
                std::lock_guard<std::mutex> guard(pFollow->lock);
                pFollow->sequences.push_back(pResponse->m_nSequence);
                pFollow->nLastError = pResponse->m_Error.m_nNumber;
                std::vector<std::string>& lines = pFollow->answers.emplace_back();
                if (auto* pItems = MessageItems<SysMonitorLogList>(pResponse))
                    for (const SysMonitorLogList& line : *pItems)
                        lines.push_back(std::to_string(line.m_nKind) + ":" + line.m_sText);
            },
            0, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST);
        return pFollow;
    }
    // A request answered at once: its error number (-12345 without an
    // answer in time).
    int64_t Call(int nOperation, int64_t nActivityId)
    {
        const auto pAnswer = Send(nOperation, nActivityId);
        return ListenerWaitUntil([&] { return pAnswer->Arrived(); }) ? pAnswer->nError : -12345;
    }
    void Close() { m_Client.Close(); }

private:
    CListenerTestClient m_Client;
};
