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

// The parts of the server's notices to the consoles, TreeRefresh (418,
// version 2) and NotifyMsg (18, version 4): operation 0 only, the request's
// header alone; the console's answer carries no part (a body it sends all
// the same is skipped by the frame's length).  Logged-in connections only:
// a notice for a console that has not logged in is dropped by the
// transport (Api_Manager::PostRequest).
constexpr int32_t kTreeRefreshFlags = API_FLAG_REQ_HEADER;
constexpr int32_t kNotifyMsgFlags = API_FLAG_REQ_HEADER;

// The operator protocol's table: the transport's KeepAlive and
// MessageStatus rows and the operator protocol's, each with its
// operations, the parts they carry, its access and its handler
// (operatormessages.cpp).  LoginW, Version and Locate are open before the
// login, every other request needs a logged-in operator; NotifyMsg has the
// operator protocol's row, not the transport's.  The core messages
// (ombrixapi/operator/coremessages.h) have their rows and no handlers yet.  The requests on one
// node's data (QvTree, RestoreCD, QvSGetDirs, StartInitImport,
// SysValidation, SysCompression, EmptyTrash, VUVRestore) and the cluster's
// (ClusterStatus, SysStatus) carry the cluster protocol's parts
// (cluster/nodemessages.h).  A row without a handler (TreeRefresh and
// NotifyMsg, which only the server sends, and the families not served here
// yet) is answered
// "QVERR_OPERATION_UNKNOWN" by the dispatcher.  A family the client table
// holds too has the same parts in both.  One object for the life of the
// process.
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
