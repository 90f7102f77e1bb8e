#include "qvsystem/listeners/qvsysclntserver.h"

#include "qvsystem/listeners/clientserver.h"

CQvSysClntServer::CQvSysClntServer(const std::vector<unsigned char>& privateKey,
                                   NumberSource numbers, CApiMessageTable& table)
    : CQvSApiServer(&table, &table), m_Table(table),
      m_Numbers(std::move(numbers))
{
    SetStatusKind(kStatusKind);
    SetPrivateKey(privateKey);
}

CQvSysClntServer::~CQvSysClntServer()
{
    EndAcceptLoop();
}

std::shared_ptr<Api_Server_Manager> CQvSysClntServer::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    return std::make_shared<CClientServer>(pManager, m_Table);
}

int64_t CQvSysClntServer::GetConnectionLogNumber()
{
    return m_Numbers ? m_Numbers() : 0;
}
