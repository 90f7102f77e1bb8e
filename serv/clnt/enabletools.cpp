#include "serv/clnt/enabletools.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/enabletoolsrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/clienttools.h"
#include "serv/clnt/localusage.h"
#include "serv/clnt/toolsword.h"
#include "sysrecords/slaevent.h"

namespace {

constexpr int32_t kToolsErrorType = 0x301;

enum class ToolsOperation { kLocalReport, kNothing, kVmReplicationUsage, kSourcePort, kCounters, kQuery, kUnknown };

// What an operation number means in a message version (1 to 5).
ToolsOperation OperationOf(int nVersion, int nOperation)
{
    if (nOperation == 0)
        return ToolsOperation::kLocalReport;
    if (nVersion == 1) {
        if (nOperation == 1)
            return ToolsOperation::kNothing;
        return nOperation == 2 ? ToolsOperation::kQuery : ToolsOperation::kUnknown;
    }
    switch (nOperation) {
    case 1:
        return ToolsOperation::kVmReplicationUsage;
    case 2:
        return ToolsOperation::kSourcePort;
    case 3:
        return nVersion == 2 ? ToolsOperation::kQuery : ToolsOperation::kCounters;
    case 4:
        return nVersion >= 3 ? ToolsOperation::kQuery : ToolsOperation::kUnknown;
    default:
        return ToolsOperation::kUnknown;
    }
}

// One request: its version, session, connection and the response's error.
struct ToolsCall {
    int nVersion;
    Api_Server_Manager& dispatcher;
    ClientSessionIds ids;
    ApiDatabase& database;
    CApiError& error;
};

// The session's event (user, connection number, peer) of negative sizes, as
// sent.
void LogNegativeSizes(const ToolsCall& call, const LocalUsageReport& report)
{
    CApiError event;
    SetKeyError(event, kToolsErrorType, "QVERR_LOCALONLY_FOUND_NEGATIVE_VALUE", call.ids.nClientId,
                report.dProtectedSize, report.dStoredSize, report.dNativeSize);
    const std::shared_ptr<Api_Manager> connection = call.dispatcher.GetConnection();
    LogApiError(event, call.dispatcher.GetUserName().c_str(),
                connection ? connection->GetConnectionLogNumber() : 0, call.dispatcher.GetOriginText().c_str());
}

// A statement of the local-only report that failed: not answered, but
// logged as the session's with the database's error.
void LogStoreFailure(const ToolsCall& call, const CApiError& failure)
{
    const std::shared_ptr<Api_Manager> connection = call.dispatcher.GetConnection();
    LogApiError(failure, call.dispatcher.GetUserName().c_str(),
                connection ? connection->GetConnectionLogNumber() : 0, "EnableTools local-only report");
}

void ReportLocalUsage(const ToolsCall& call, LocalUsageReport report)
{
    if (HasNegativeSize(report))
        LogNegativeSizes(call, report);
    CorrectNegativeUsage(report, call.nVersion >= 5);
    std::vector<CApiError> failures;
    StoreLocalUsage(call.database, call.ids.nClientId, report, std::time(nullptr), failures);
    for (const CApiError& failure : failures)
        LogStoreFailure(call, failure);
    LocalLimits limits;
    if (!ReadLocalLimits(call.database, call.ids.nClientId, limits, call.error))
        return;
    const uint64_t nAccountId = static_cast<uint64_t>(call.ids.nAccountId);
    if (LocalCapacityReached(limits, report))
        AddSLAEvent(slaevent::kLocalCapacityReached, 0, nAccountId, call.ids.nClientId);
    if (StandbyCountExceeded(limits, report))
        AddSLAEvent(slaevent::kStandbyCountExceeded, 0, nAccountId, call.ids.nClientId);
}

// A group's port, reported by the group's source client only.
void ReportSourcePort(const ToolsCall& call, const std::string& sSource, const std::string& sPort)
{
    std::string sOwnNumber;
    if (!ReadClientNumber(call.database, call.ids.nClientId, sOwnNumber, call.error))
        return;
    if (sOwnNumber.empty() || sSource != sOwnNumber) {
        SetKeyError(call.error, kToolsErrorType, "QVERR_CLIENT_NOT_ALLOWED_OPERATION");
        return;
    }
    StoreSourcePort(call.database, sSource, sPort, call.error);
}

// What the tools query answers, filled into the response only once every
// read has succeeded.
struct ToolsAnswer {
    unsigned char block[6] = {};
    uint16_t nStamp = 0;
    ToolsQuotas quotas;
    std::string sDest;
    std::string sSourcePort;
};

bool QueryTools(const ToolsCall& call, ToolsAnswer& answer)
{
    const time_t tNow = std::time(nullptr);
    const bool bVmReplication = call.nVersion >= 2;
    uint32_t nStoredWord = 0;
    if (!ReadToolsQuotas(call.database, call.ids.nClientId, bVmReplication, nStoredWord, answer.quotas, call.error))
        return false;
    answer.nStamp = ToolsStamp(tNow);
    MakeToolsBlock(HandedOutToolsWord(nStoredWord, answer.quotas, bVmReplication), answer.nStamp, answer.block);
    std::string sNumber;
    return ReadClientNumber(call.database, call.ids.nClientId, sNumber, call.error) &&
           ReadVmReplicationGroup(call.database, sNumber, answer.sDest, answer.sSourcePort, call.error);
}

template <class Resp>
void FillAnswer(Resp& response, const ToolsAnswer& answer)
{
    std::memcpy(response.m_ToolsBlock, answer.block, sizeof answer.block);
    response.m_nToolsStamp = answer.nStamp;
    response.m_nLocalType = answer.quotas.nLocalType;
    response.m_dLocalCapacity = answer.quotas.dLocalCapacity;
    response.m_nVuvLocalCount = answer.quotas.nVuvLocalCount;
    response.m_nVuvRemoteCount = answer.quotas.nVuvRemoteCount;
    response.m_sVmRepDest = answer.sDest;
    if constexpr (requires { response.m_nVmRepCountQuota; }) {
        response.m_dVmRepNativeQuota = answer.quotas.dVmRepNativeQuota;
        response.m_nVmRepCountQuota = answer.quotas.nVmRepCountQuota;
        response.m_sVmRepSourcePort = answer.sSourcePort;
    }
}

template <class Req>
LocalUsageReport LocalUsageOf(const Req& request)
{
    return LocalUsageReport{request.m_dLocalProtectedSize, request.m_dLocalStoredSize, request.m_dLocalNativeSize,
                            request.m_nVuvLocalUsed};
}

template <class Req>
ClientCounters CountersOf(const Req& request, int nVersion)
{
    ClientCounters counters;
    if constexpr (requires { request.m_nSaasUserUsed; }) {
        counters.dNativeSize = request.m_dNativeSize;
        counters.dVirtualNativeSize = request.m_dVirtualNativeSize;
        counters.dSaasNativeSize = request.m_dSaasNativeSize;
        counters.nMachineUsed = request.m_nMachineUsed;
        counters.nVirtualVmUsed = request.m_nVirtualVmUsed;
        counters.nVirtualHostUsed = request.m_nVirtualHostUsed;
        counters.nVirtualCpuUsed = request.m_nVirtualCpuUsed;
        counters.nSaasUserUsed = request.m_nSaasUserUsed;
        counters.bStoreHosts = nVersion >= 4;
    }
    if constexpr (requires { request.m_nCyberUsed; }) {
        counters.nCyberUsed = request.m_nCyberUsed;
        counters.bStoreCyber = true;
    }
    return counters;
}

// The handler of one message version: Req and Resp are its header records.
template <class Req, class Resp>
int ServeEnableTools(int nVersion, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const Req* pHeader = MessageHeader<Req>(pRequest);
    Resp* pAnswer = MessageHeader<Resp>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    const ToolsOperation operation = OperationOf(nVersion, nOperation);
    if (pHeader == nullptr || pAnswer == nullptr || pSession == nullptr || operation == ToolsOperation::kUnknown) {
        SetKeyError(error, kToolsErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    if (operation == ToolsOperation::kNothing)
        return 0;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    const ToolsCall call{nVersion, *pDispatcher, pSession->SessionIds(), *pDatabase, error};
    switch (operation) {
    case ToolsOperation::kLocalReport:
        ReportLocalUsage(call, LocalUsageOf(*pHeader));
        break;
    case ToolsOperation::kVmReplicationUsage:
        if constexpr (requires { pHeader->m_nVmRepCountUsed; })
            StoreVmReplicationUsage(call.database, call.ids.nClientId, pHeader->m_dVmRepNativeSize,
                                    pHeader->m_nVmRepCountUsed, error);
        break;
    case ToolsOperation::kSourcePort:
        if constexpr (requires { pHeader->m_sVmRepSource; })
            ReportSourcePort(call, pHeader->m_sVmRepSource, pHeader->m_sVmRepSourcePort);
        break;
    case ToolsOperation::kCounters:
        StoreClientCounters(call.database, call.ids.nClientId, CountersOf(*pHeader, nVersion), error);
        break;
    case ToolsOperation::kQuery: {
        ToolsAnswer answer;
        if (QueryTools(call, answer))
            FillAnswer(*pAnswer, answer);
        break;
    }
    default:
        break;
    }
    return 0;
}

}  // namespace

int SysOnEnableTools(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    return ServeEnableTools<EnableToolsReq, EnableToolsResp>(1, pDispatcher, pRequest, pResponse, nOperation);
}

int SysOnEnableTools_v2(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    return ServeEnableTools<EnableTools_v2Req, EnableTools_v2Resp>(2, pDispatcher, pRequest, pResponse, nOperation);
}

int SysOnEnableTools_v3(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    return ServeEnableTools<EnableTools_v3Req, EnableTools_v3Resp>(3, pDispatcher, pRequest, pResponse, nOperation);
}

int SysOnEnableTools_v4(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    return ServeEnableTools<EnableTools_v4Req, EnableTools_v4Resp>(4, pDispatcher, pRequest, pResponse, nOperation);
}

int SysOnEnableTools_v5(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    return ServeEnableTools<EnableTools_v5Req, EnableTools_v5Resp>(5, pDispatcher, pRequest, pResponse, nOperation);
}
