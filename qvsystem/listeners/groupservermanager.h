// CGroupServerManager: the group dispatcher.  Maps (message id, version)
// of a request from another server of the replication group to its handler
// through the group protocol's message table and returns the handler's result word (the dispatch contract of
// process/apiservermanager.h).  Today the table answers KeepAlive and
// MessageStatus; the group request handlers join it as rows.
#pragma once

#include <memory>

#include "process/apiservermanager.h"

class CApiMessageTable;

class CGroupServerManager : public Api_Server_Manager {
public:
    // table: the rows this dispatcher serves (g_GroupCreator in the
    // server); it must outlive the dispatcher.
    CGroupServerManager(std::shared_ptr<Api_Manager> connection, const CApiMessageTable& table);
    ~CGroupServerManager() override;

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation) override;

    const CApiMessageTable& Table() const { return m_Table; }

private:
    const CApiMessageTable& m_Table;
};
