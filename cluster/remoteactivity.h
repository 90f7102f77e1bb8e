// The director's stand-in for an activity that runs on another node of the
// cluster.  It is registered in the director's activity manager like a
// local activity, so listing, inspecting and stopping reach the whole
// cluster; every stop or status question is sent to the node over the link
// on which the node reported the activity (ActivityManagement, operations 2,
// 4 and 5; cluster/nodedispatcher.h answers them on the node).  It never
// runs a body, writes no session row and keeps no status texts.
//
// Each forwarded call blocks the calling thread until the node answers, the
// link gives up, the limit of the director's calls to nodes passes
// (NodeRequestTimeoutMs, cluster/noderoute.h) or the program's stop ends
// it (CClusterManager::EndNodeCalls).  A call whose answer carries an
// error, or that got no answer in time, writes one event_log row (the
// error, "QVERR_N1_NODE_CALL_TIMEOUT" with the node and the seconds for a
// time-out, with "Failed remote activity request" added, the activity id as
// extra number); nothing is reported to the caller.  Without a connected
// link nothing is sent or logged.
#pragma once

#include <cstdint>
#include <memory>

#include "system/chain/genericactivity.h"

class Api_Manager;
class ActivityManagement_Request_Msg;

class CRemoteActivity : public CGenericActivity {
public:
    // Owner 100 with the node's client number; the link is kept alive as
    // long as the proxy lives.
    CRemoteActivity(int nType, const char* pszDescription, std::shared_ptr<Api_Manager> pConnection, int64_t nNodeId,
                    int nSubType, const char* pszClientNumber);
    ~CRemoteActivity() override;

    void OpenSessionLog() override {}
    void CloseSessionLog() override {}
    bool IsLocal() override { return false; }
    // Operation 5: code 1 when bInterrupt (the node answers once the
    // activity has ended), else 2.
    void Abort(const char* pszText, bool bInterrupt) override;
    void SetStatus(int /*nKind*/) override {}
    void SetStatusText(int /*nKind*/, const CLocalizedString& /*text*/) override {}
    // Operation 4, command 10.
    void RefreshStatusTexts() override;
    void Run() override {}

    // Operation 2: true when the node cannot be asked, else whether the
    // node's activity has been asked to stop.
    bool IsStopRequested() override;
    // Operation 4, command 3 with the name.
    void ReportStopReason(const char* pszName) override;
    // Operation 4, command 2.
    void Stop() override;
    // Operation 4, command code * 65536 + 1 with the text.
    void StopWithReason(int nCode, const char* pszText) override;

    const std::shared_ptr<Api_Manager>& Connection() const { return m_pConnection; }

private:
    // Sends the request (its id set to this activity's) with the operation
    // and waits for the answer; see the file comment.  True when the
    // answer carries no error.
    bool SendRequest(ActivityManagement_Request_Msg& request, int nOperation, int64_t* pnValue1 = nullptr);
    void SendCommand(int nOperation, int32_t nCode, const char* pszText);

    const std::shared_ptr<Api_Manager> m_pConnection;
};
