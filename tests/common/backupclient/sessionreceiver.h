// What the sessions of the test backup client share (restoresession.h,
// deletionsession.h): the dispatcher of the client's connection answers
// KeepAlive and MessageStatus as any client answers them and takes
// FileQueue and ErrorReport without an answer, keeping the error reports;
// a session's own rows join these.  The session holds the receiver and the
// connection that calls it, and ends with Complete and the close of the
// connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/testclient.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "process/apimessagetable.h"
#include "process/apiservermanager.h"

namespace backupclient {

// Any thread.  A derived receiver waits for the active calls in its own
// destructor (WaitForActiveCalls), before its members go.
class CSessionReceiver : public Api_Server_Manager {
public:
    std::vector<std::string> ErrorReports();
    // Waits until nothing arrived for the quiet time (at most timeout).
    void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

protected:
    // bReportArrives: an error report counts as an arrival (Arrived).
    explicit CSessionReceiver(bool bReportArrives);

    // The rows every session answers: KeepAlive, MessageStatus, ErrorReport
    // and FileQueue.
    static std::span<const ApiMessageEntry> SharedRows();
    // Marks an arrival: the quiet time starts again and the waits wake.
    // Under m_Mutex.
    void Arrived();

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_ErrorReports;

private:
    static int OnTaken(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure*, int);

    const bool m_bReportArrives;
    std::chrono::steady_clock::time_point m_tLast = std::chrono::steady_clock::now();
};

// A session's connection over a receiver of type R.
template <class R>
class CReceivingSession {
public:
    CReceivingSession() : m_pReceiver(std::make_shared<R>()), m_pClient(std::make_unique<CTestClient>(m_pReceiver)) {}
    ~CReceivingSession()
    {
        // The connection (and the threads that call the receiver) goes first.
        m_pClient.reset();
    }
    CReceivingSession(const CReceivingSession&) = delete;
    CReceivingSession& operator=(const CReceivingSession&) = delete;

    // The connection (connect and log in through it first).
    CTestClient& Client() { return *m_pClient; }
    R& Receiver() { return *m_pReceiver; }

    // Complete (answered): ends the session's work.
    std::unique_ptr<Complete_Response_Msg> Complete(int32_t nCode)
    {
        Complete_Request_Msg request;
        request.m_Header.m_nValue = nCode;
        return m_pClient->Call<Complete_Response_Msg>(request, 0);
    }
    // Closes the connection: the session ends.
    void End() { m_pClient->Connection().Close(); }

protected:
    std::shared_ptr<R> m_pReceiver;
    std::unique_ptr<CTestClient> m_pClient;
};

}  // namespace backupclient
