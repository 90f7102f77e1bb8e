// A client's own telemetry servers and keys.
#include "serv/clnt/telemetryinfo.h"

#include <memory>
#include <string>

#include "api/encryptedvalue.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "ombrixapi/records/secrettext.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"

// A named namespace: the unity build joins this file with other bodies.
namespace telemetryinfo {

constexpr int32_t kTelemetryErrorType = 0x301;
constexpr char kStoredPrefix[] = "aes-256-cbc$";

// The plain key of a stored text into sPlain (emptied first).
bool PlainKey(const std::string& sStored, std::string& sPlain, CApiError& error)
{
    WipeSecretText(sPlain);
    if (sStored.compare(0, sizeof kStoredPrefix - 1, kStoredPrefix) != 0) {
        sPlain = sStored;
        return true;
    }
    CEncryptedValue coder(CEncryptedValue::TYPE_AES256);
    return coder.SetValue(sStored.c_str(), true, error) && coder.GetPlainValue(sPlain, false, error);
}

}  // namespace telemetryinfo

int SysOnTelemetryServerInfo(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                             Abstract_Api_Structure* /*pRequest*/, Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace telemetryinfo;
    CApiError& error = pResponse->m_Error;
    ApiItems<TelemetryServerInfoList>* pItems = MessageItems<TelemetryServerInfoList>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pItems == nullptr || pSession == nullptr) {
        SetKeyError(error, kTelemetryErrorType, "QVERR_INVALID_OPERATION");
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT server_addr, api_key, private_key  FROM telemetry_server_settings s JOIN telemetry_keys k "
                   " ON s.server_id = k.server_id  WHERE k.box_id=:BoxID  ORDER BY k.key_id";
    query.SetLong(":BoxID", ids.nClientId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        TelemetryServerInfoList& item = pItems->emplace_back();
        item.m_sServerAddress = sysdb::ColumnText(*rows, 0);
        std::string sStored = sysdb::ColumnText(*rows, 1);
        bool bPlain = PlainKey(sStored, item.m_sApiKey, error);
        sStored = sysdb::ColumnText(*rows, 2);
        bPlain = bPlain && PlainKey(sStored, item.m_sPrivateKey, error);
        if (!bPlain) {
            pItems->clear();
            return 0;
        }
    }
    return 0;
}
