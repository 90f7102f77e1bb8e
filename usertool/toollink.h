// The tool's link to a server's operator port: its message factory and
// operation table (the ten messages it speaks), its side of the connection
// (it answers the server's KeepAlive and MessageStatus), the connect and the
// operator login.  One connection per run, served by g_QvSysManagerHandler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/apicreator.h"
#include "api/apioperationmanager.h"
#include "api/connectionresource.h"
#include "api/managerhandler.h"
#include "process/apiservermanager.h"
#include "program/qvversion.h"

class Api_Manager;
class CApiError;

namespace usertool {
// The tool's version table: 1 the tool ("13.2.0.0"), 2 the lowest server
// it accepts.  In a namespace of its own: test programs link the server's
// table too.
extern const CQvVersion g_Version;
} // namespace usertool
// Serves every connection of the tool; main stops it before exit.
extern CManagerHandler g_QvSysManagerHandler;

// The server's public key as the handshake takes it.
struct ToolServerKey {
    std::vector<unsigned char> modulus;
    std::vector<unsigned char> exponent;
    std::string sFile;  // where it was read (named when the server refuses it)
};

// The messages the tool builds: (id, version) of the ten it speaks.
class CQvSysCreator : public Api_Creator {
public:
    ~CQvSysCreator() override {}
    // nDirection 1: the request message; any other: the response.  Null for
    // any other (id, version).
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override;
};
extern CQvSysCreator g_QvSysCreator;

// Which parts of a message travel for each operation (bits 1, 2, 4, 8);
// -1 for an operation the tool does not send, which CallOperation refuses
// locally (QVERR_OPER_GET_FAILED) without sending anything.
class CQvSysOperationManager : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
    ~CQvSysOperationManager() override {}
};
extern CQvSysOperationManager g_QvSysOperationManager;

// The tool's side of a connection: KeepAlive (10/1) and MessageStatus
// (5562/1) through the shared handlers, every other request answered with
// result 0 and no error.  A handler result of -1 becomes 0 with
// QVERR_INVALID_CALLBACK_RETURN in the response.
class QvSysEmptyApiServerManager : public Api_Server_Manager {
public:
    explicit QvSysEmptyApiServerManager(std::shared_ptr<Api_Manager> connection);
    ~QvSysEmptyApiServerManager() override;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;
};

class CQvSysConnection;

// The same with a plain pointer to its connection (null until it exists).
class QvSysConnectionApiServerManager : public QvSysEmptyApiServerManager {
public:
    QvSysConnectionApiServerManager() : QvSysEmptyApiServerManager(nullptr) {}
    ~QvSysConnectionApiServerManager() override;
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;
    CQvSysConnection* m_pConnection = nullptr;
};

// One connection of the tool.  Its destruction leaves the manager's
// resources and closes the channel.
class CQvSysConnection : public CApiConnectionResource {
public:
    explicit CQvSysConnection(std::shared_ptr<Api_Manager> pManager);
    ~CQvSysConnection() override;
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;
    // True while the channel reports a live socket.
    bool IsConnected() const;
    Api_Manager& Manager() const { return *m_pManager; }

private:
    std::shared_ptr<Api_Manager> m_pManager;
};

// Connects to host:port over the encrypted channel (MARC4 or Salsa20,
// never plain) with the server's key, and waits (at most the channel start
// deadline) until the handshake, which runs on the handler's thread, has
// ended.  False with the cause in the record: name look-up, connect,
// QVERR_PROCESSING_STOPPED once the handler is stopped, or a handshake that
// failed (QVERR_TOOL_SERVER_KEY_REFUSED with the server's own text added,
// or the channel's error when it closed by itself).
bool ConnectToServer(const std::string& sHost, int nPort, const ToolServerKey& key,
                     std::shared_ptr<CQvSysConnection>& pConnection, CApiError& error);

// The operator login (LicGUILogin, operation 0): user, password, "UserTool",
// the tool's version and the lowest server version.  False with the
// server's refusal (or the transport's error) in the record.
bool LogInToServer(CQvSysConnection& connection, const std::string& sUser, const std::string& sPassword,
                   CApiError& error);
