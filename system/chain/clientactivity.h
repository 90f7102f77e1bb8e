// CClientActivity: an activity driven by one client connection (a backup,
// restore, synchronisation or administration session).  Its monitor record
// is the status record of CActivity, a stop wakes the body's client I/O,
// and errors can be shown in the client's own log (SendErrorReport).  It is
// the connection's activity (IConnectionActivity): the client listener binds
// it to the connection and offers it every request first.
#pragma once

#include <memory>
#include <mutex>

#include "system/chain/connectionactivity.h"
#include "system/chain/systemactivity.h"

class Api_Manager;

class CClientActivity : public CGenericSystemActivity, public IConnectionActivity {
public:
    explicit CClientActivity(int nConstructionType);
    ~CClientActivity() override;

    // WakeIO, so a body blocked on client input sees the stop flag.
    void OnStop() override;
    // Wakes the body's wait for the client.
    void WakeIO() override = 0;
    // Offered every message of the client's connection before the
    // dispatcher; -1 when the activity does not take it (here: always).
    int HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) override;
    // The connection has ended: the activity's own interruption (CActivity).
    void Interrupt() override { CActivity::Interrupt(); }
    // The client's own session number, kept in m_nClientSessionId.
    void SetClientSessionId(int64_t nId) override { m_nClientSessionId.store(nId); }
    // A value only the backup session keeps; nothing here.
    virtual void SetSessionValue(int nValue);
    // The client's session ended, marking its set's root or not; only the
    // backup session keeps it; nothing here.
    virtual void OnSessionEnd(bool bMarkSetRoot) { (void)bMarkSetRoot; }

    // Posts an ErrorReport (4290, version 1) with the error as its one item
    // on the client's connection and returns without waiting; a failure to
    // send is not reported.
    static void SendErrorReport(const std::shared_ptr<Api_Manager>& pConnection, const CApiError& error);

protected:
    std::mutex m_ClientMutex;   // the derived activity's client-message work
};
