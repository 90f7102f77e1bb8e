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

// The operator protocol's table: KeepAlive and MessageStatus (the
// transport's handlers) and the operator protocol's messages, each with its
// operations, the parts they carry, its access, its handler and the roles
// of its operations (operatormessages.cpp).  The login gate: before the
// login only operation 0 of KeepAlive, MessageStatus, Locate, LoginW,
// LicGUILogin and Version passes (the rows open before it); everything
// else, an unknown id or version included, is -2.  After the login an
// unknown (id, version, operation) is -1.  The core messages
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

// The operator listener's message factory and operation classifier: the
// table's Create and GetOperationFlags, one process-wide object each
// (g_OperatorCreator, g_OperatorOperationManager), without state and
// without start-up code; every operator connection calls them at once.
class COperatorCreator : public Api_Creator {
public:
    constexpr COperatorCreator() = default;
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
};
class COperatorOperationManager : public Api_Operation_Manager {
public:
    constexpr COperatorOperationManager() = default;
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};
extern COperatorCreator g_OperatorCreator;
extern COperatorOperationManager g_OperatorOperationManager;

// The dispatcher of one operator connection: the dispatch contract of
// Api_Server_Manager over a message table (OperatorMessages() unless a
// test gives another, which must outlive the dispatcher), with two more
// steps.  Rights: before the handler runs, the operation's roles (the row's
// rights) are checked against the connection's role bits: the
// administrator passes every operation, an operation stated for anyone
// passes every caller, one stated for roles passes a caller holding one of
// them, and one whose row states none needs the administrator; a refused
// request gets "QVERR_USER_NOT_ALLOWED_OPERATION" (0x301), the handler does
// not run and the result is 0.  Requests forwarded from another node reach
// their handlers through the node link, not here: their rights were checked
// where the operator is connected.  Faults: an exception out of a handler
// is logged and the request answered "QVERR_COULD_NOT_PROCESSREQ" (0x301),
// result 0.
class COperatorServerManager : public Api_Server_Manager {
public:
    explicit COperatorServerManager(std::shared_ptr<Api_Manager> connection,
                                    const CApiMessageTable& table = OperatorMessages());
    ~COperatorServerManager() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;

    // The role bits of the logged-in operator (table user_role's bits; 0
    // until a login stores them), which Dispatch and handlers test for
    // rights.  Any thread.
    static constexpr int32_t kRoleDataOperator = 0x01;
    static constexpr int32_t kRoleAccountManager = 0x02;
    static constexpr int32_t kRoleAdministrator = 0x08;
    static constexpr int32_t kRoleExportCri = 0x10;
    static constexpr int32_t kRoleViewLogs = 0x20;
    void SetRoleBits(int32_t nBits) { m_nRoleBits.store(nBits); }
    int32_t GetRoleBits() const { return m_nRoleBits.load(); }

    // Whether role bits nRoles may run the operation of the row (the rule
    // above).
    static bool RolesAllow(const ApiMessageEntry& row, int nOperation, int32_t nRoles);

protected:
    const CApiMessageTable& Table() const { return m_Table; }

private:
    const CApiMessageTable& m_Table;
    std::atomic<int32_t> m_nRoleBits{0};
};
