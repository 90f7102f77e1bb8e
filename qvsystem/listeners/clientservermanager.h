// CClientServerManager: the client dispatcher.  Maps (message id, version)
// of a client request to its handler through the client protocol's message
// table and returns the handler's result word (the dispatch contract of
// process/apiservermanager.h).  Today the table answers KeepAlive,
// MessageStatus, QvCheckVer and QvClientInfo (their handlers in serv/clnt/);
// the other client request handlers join it as rows.
#pragma once

#include <memory>

#include "process/apiservermanager.h"

class CApiMessageTable;

class CClientServerManager : public Api_Server_Manager {
public:
    // table: the rows this dispatcher serves (g_ClientCreator in the
    // server); it must outlive the dispatcher.
    CClientServerManager(std::shared_ptr<Api_Manager> connection, const CApiMessageTable& table);
    ~CClientServerManager() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;

    const CApiMessageTable& Table() const { return m_Table; }

private:
    const CApiMessageTable& m_Table;
};
