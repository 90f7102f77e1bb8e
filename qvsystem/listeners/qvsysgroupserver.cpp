#include "qvsystem/listeners/qvsysgroupserver.h"

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/listeners/groupserver.h"
#include "util/configids.h"
#include "util/settings.h"

CQvSysGroupServer::CQvSysGroupServer(const std::vector<unsigned char>& privateKey,
                                     NumberSource numbers, CApiMessageTable& table)
    : CQvSApiServer(&table, &table), m_Table(table),
      m_Numbers(std::move(numbers))
{
    SetStatusKind(kStatusKind);
    SetPrivateKey(privateKey);
    if (!GroupLoginsAllowed()) {
        CApiError warning;
        SetKeyError(warning, 0x201, "QVERR_GROUP_LOGINS_REFUSED");
        LogApiError(warning, "", 0, "");
    }
}

CQvSysGroupServer::~CQvSysGroupServer()
{
    EndAcceptLoop();
}

bool CQvSysGroupServer::GroupLoginsAllowed()
{
    return !(Settings().GetBool(configid::kGroupReplication) &&
             Settings().GetString(configid::kServerGroupCode) == "0");
}

std::shared_ptr<Api_Server_Manager> CQvSysGroupServer::CreateServerManager(
    const std::shared_ptr<Api_Manager>& pManager)
{
    return std::make_shared<CGroupServer>(pManager, m_Table);
}

int64_t CQvSysGroupServer::GetConnectionLogNumber()
{
    return m_Numbers ? m_Numbers() : 0;
}

bool CQvSysGroupServer::AllowUnencrypted()
{
    return !Settings().GetBool(configid::kGroupRefusesPlain) && CQvSApiServer::AllowUnencrypted();
}
