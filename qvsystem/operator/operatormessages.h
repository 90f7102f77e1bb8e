// The operator protocol as this server knows it today: its message table
// (factory and operation classifier of the operator listener) and the
// operator dispatcher, which answers KeepAlive, MessageStatus and
// SysMonitorLog.  The operator requests join the table as their handlers
// arrive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/apimanager.h"

#include "process/apimessagetable.h"
#include "process/apiservermanager.h"

class Api_Manager;

// The parts of a TreeRefresh message (418, version 2) that travel, for every
// operation code: the request's header and (empty) list, the response's
// header.  The server only sends it.
constexpr int32_t kTreeRefreshFlags = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER;

// The operator protocol's table: the transport's rows (KeepAlive,
// MessageStatus, NotifyMsg), TreeRefresh (no handler: the server sends it),
// SysMonitorLog (logged-in operators only; opermonitor.h), ClusterStatus
// (610, version 5; operclusterstatus.h) and SysStatus (16, version 4;
// opersysstatus.h), logged-in operators only, LoginW (24,
// version 2, open before the login), Version (324, version 3, open before
// the login), and for logged-in operators only UserMsg (228, version 3),
// ProcessTime (374, version 2), SystemCalendar (376, version 3),
// SLACreditScale (390, version 5), StoredSize (406, version 5), SLAEvent
// (594, version 3), CustomerQuota (482, version 5), ClientQuota (484,
// version 6) and SetBrowse (412, version 6), all without handlers yet; and
// for logged-in operators the requests on one node's data that run here:
// RestoreCD (336, version 20), StartInitImport (4398, version 4) and
// VUVRestore (5234, version 4), in the cluster protocol's parts per
// operation.  One object for the life of the process.
CApiMessageTable& OperatorMessages();

// The dispatcher of one operator connection: the dispatch contract of
// Api_Server_Manager over a message table (OperatorMessages() unless a
// test gives another, which must outlive the dispatcher).
class COperatorServerManager : public Api_Server_Manager {
public:
    explicit COperatorServerManager(std::shared_ptr<Api_Manager> connection,
                                    const CApiMessageTable& table = OperatorMessages());
    ~COperatorServerManager() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;

    // The role bits of the logged-in operator (table user_role's bits; 0
    // until a login stores them), which handlers test for rights.  Any
    // thread.
    static constexpr int32_t kRoleAdministrator = 0x08;
    void SetRoleBits(int32_t nBits) { m_nRoleBits.store(nBits); }
    int32_t GetRoleBits() const { return m_nRoleBits.load(); }

protected:
    const CApiMessageTable& Table() const { return m_Table; }

private:
    const CApiMessageTable& m_Table;
    std::atomic<int32_t> m_nRoleBits{0};
};
