#include "qvsystem/operator/archiving/operzekregister.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/securerandom.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/zekregistrationmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/zek/zeklinkmessages.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/operator/archiving/zeksettings.h"
#include "qvsystem/operator/operframe.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekcookie.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operzekregister {
namespace {

constexpr int kListSystems = 0;
constexpr int kUnregister = 1;
constexpr int kRegister = 2;

constexpr int kCookieBytes = 16;

// A cookie that is wiped when it goes.
struct SCookie {
    SCookie() = default;
    SCookie(const SCookie&) = delete;
    SCookie& operator=(const SCookie&) = delete;
    ~SCookie()
    {
        volatile unsigned char* p = bytes;
        for (int i = 0; i < kCookieBytes; ++i)
            p[i] = 0;
    }
    bool IsZero() const
    {
        for (unsigned char b : bytes)
            if (b != 0)
                return false;
        return true;
    }
    unsigned char bytes[kCookieBytes] = {};
};

// The link of one request, closed hard on every way out.
class CRegistrationLink {
public:
    CRegistrationLink() = default;
    CRegistrationLink(const CRegistrationLink&) = delete;
    CRegistrationLink& operator=(const CRegistrationLink&) = delete;
    ~CRegistrationLink() { Close(); }

    // Connects to the header's archiving server and checks its version:
    // false with the error of the step that failed.
    bool Open(const ZekRegisterReq& header, CApiError& error)
    {
        if (!OpenZekArchiverLink(header.m_sAddress, header.m_nPort, m_pLink, error))
            return false;
        ZekArchiverVersion version{};
        if (!CheckZekArchiverVersion(m_pLink, version, error)) {
            Close();
            return false;
        }
        return true;
    }
    // Sends the request and waits for its answer; the archiving server's
    // error goes into error unchanged, the link is closed and the answer is
    // false.
    bool Ask(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int nOperation, CApiError& error)
    {
        m_pLink->CallOperation(&request, &response, nOperation, 0);
        if (response.m_Error.m_nNumber == 0)
            return true;
        error = response.m_Error;
        Close();
        return false;
    }
    void Close()
    {
        if (m_pLink) {
            m_pLink->Close(true);
            m_pLink.reset();
        }
    }

private:
    std::shared_ptr<Api_Manager> m_pLink;
};

// The stored cookies as the items of the systems request: system 0, no
// name, 16 bytes each.  False with the database error.
bool AddStoredCookies(ApiDatabase& database, ZekListUnregSystems_Request_Msg& request, CApiError& error)
{
    std::unique_ptr<ApiResultSet> rows(
        database.ExecuteQuery((std::string("SELECT ") + kZekCookieColumnSQL + " FROM zek_server").c_str()));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        ZekListUnregSystemsList item;
        SCookie cookie;
        if (!ReadZekCookie(sysdb::ColumnText(*rows, 0), cookie.bytes, error))
            return false;
        std::memcpy(item.m_abCookie, cookie.bytes, kCookieBytes);
        item.m_nCookieLen = kCookieBytes;
        request.m_Items.push_back(item);
    }
    return true;
}

void ListSystems(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, CApiError& error)
{
    auto* pHeader = MessageHeader<ZekRegisterReq>(pRequest);
    auto* pItems = MessageItems<ZekRegisterList>(pResponse);
    if (pHeader == nullptr || pItems == nullptr) {
        operframe::SetMissingParameter(error);
        return;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    ZekListUnregSystems_Request_Msg request;
    if (!AddStoredCookies(*pDatabase, request, error))
        return;
    CRegistrationLink link;
    if (!link.Open(*pHeader, error))
        return;
    ZekListUnregSystems_Response_Msg answer;
    if (!link.Ask(request, answer, 0, error))
        return;
    for (const ZekListUnregSystemsList& system : answer.m_Items)
        pItems->push_back(ZekRegisterList{system.m_lSystemId, system.m_sSystemName});
}

// Whether the archiving link's pool holds a link: one that could be handed
// out now, or one whose eight holders use it to the full.
bool HasLiveArchiverLink()
{
    return HasPooledZekArchiverConnection() || g_ArchiverConnectionPool.Size() > 0;
}

void Unregister(Api_Server_Manager* pDispatcher, CApiError& error)
{
    if (HasLiveArchiverLink()) {
        operframe::SetKeyFailure(error, "QVERR_CANNOT_UNREGISTER_ZEK");
        return;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    std::unique_ptr<ApiResultSet> count(pDatabase->ExecuteQuery("SELECT count(*) FROM archive_request"));
    if (!count) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return;
    }
    long nRequests = 0;
    if (count->Next() == 0)
        count->getLong(0, nRequests);
    if (nRequests > 0) {
        operframe::SetKeyFailure(error, "QVERR_CANNOT_UNREGISTER_ZEK");
        return;
    }
    ApiPreparedStatement statement;
    statement.m_sSQL = "zekactive != 0";
    statement.SetLong(":active", 0);
    g_sAuditManager.AuditedUpdate(error, operframe::OperatorUser(pDispatcher), statement,
                                  zeksettings::kAuditZekServer, {{"zekactive", ":active"}},
                                  {"zek_ip", "zek_port", "sys_id", "zekactive"});
}

// The column value (hexadecimal, as kZekCookieColumnSQL reads it) of the
// zek_server row whose cookie decodes to this one, into sRowCookieHex
// (empty: no row holds it).  Cookies are kept in stored-secret form, whose
// texts differ for one cookie, so each row's is decoded and compared.
// False with the database's error or an unreadable row's.
bool FindStoredCookie(ApiDatabase& database, const SCookie& cookie, std::string& sRowCookieHex, CApiError& error)
{
    sRowCookieHex.clear();
    std::unique_ptr<ApiResultSet> rows(
        database.ExecuteQuery((std::string("SELECT ") + kZekCookieColumnSQL + " FROM zek_server").c_str()));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        const std::string sColumn = sysdb::ColumnText(*rows, 0);
        SCookie stored;
        if (!ReadZekCookie(sColumn, stored.bytes, error))
            return false;
        if (!sColumn.empty() && std::memcmp(stored.bytes, cookie.bytes, kCookieBytes) == 0) {
            sRowCookieHex = sColumn;
            return true;
        }
    }
    return true;
}

// The bytes of a hexadecimal column text.
std::vector<unsigned char> ColumnBytes(const std::string& sHex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < sHex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(sHex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The registration's row: an update of the row with the cookie, or an
// insert when none has it; in the same transaction every other active row
// becomes inactive first, so that one row at most is active
// (sql/830_zek_server_one_active.sql) and the archiving link's row is the
// one just registered.
bool StoreRegistration(ApiDatabase& database, const std::string& sUser, const ZekRegisterReq& header,
                       const SCookie& cookie, CApiError& error)
{
    std::string sRowCookie;
    if (!FindStoredCookie(database, cookie, sRowCookie, error))
        return false;
    const bool bStored = !sRowCookie.empty();
    std::string sStoredCookie;
    if (!EncodeZekCookie(cookie.bytes, sStoredCookie, error))
        return false;
    const std::vector<unsigned char> rowBytes = ColumnBytes(sRowCookie);
    CAuditManager::CHeldTransaction transaction(g_sAuditManager, database);
    if (!transaction.Begin(error))
        return false;

    ApiPreparedStatement others;
    others.m_sSQL = "zekactive != 0";
    if (bStored) {
        others.m_sSQL += " AND cookie IS DISTINCT FROM :row_cookie";
        others.SetBinary(":row_cookie", rowBytes.data(), static_cast<int>(rowBytes.size()));
    }
    others.SetLong(":inactive", 0);
    if (!g_sAuditManager.AuditedUpdate(error, sUser, others, zeksettings::kAuditZekServer,
                                       {{"zekactive", ":inactive"}}, {"zek_ip", "zek_port", "sys_id", "zekactive"},
                                       &database))
        return false;

    ApiPreparedStatement statement;
    statement.SetString(":ip", header.m_sAddress);
    statement.SetLong(":port", header.m_nPort);
    statement.SetLong(":sys", header.m_nSystemId);
    statement.SetBinary(":cookie", sStoredCookie.data(), static_cast<int>(sStoredCookie.size()));
    statement.SetLong(":active", 1);
    statement.SetLong(":bandwidth", header.m_nBandwidth);
    zeksettings::BindSchedule(statement, header.m_nBandwidthScheduleId);
    const std::vector<std::string> entries = {"zek_ip", "zek_port", "sys_id", "zekactive", "bandwidth", "bw_sched_id"};
    bool bWritten = false;
    if (bStored) {
        // The row found, by its column's bytes; its cookie is written anew
        // (in the stored form, whatever form it had).
        statement.SetBinary(":row_cookie", rowBytes.data(), static_cast<int>(rowBytes.size()));
        statement.m_sSQL = "cookie = :row_cookie";
        bWritten = g_sAuditManager.AuditedUpdate(error, sUser, statement, zeksettings::kAuditZekServer,
                                                 {{"zek_ip", ":ip"},
                                                  {"cookie", ":cookie"},
                                                  {"zek_port", ":port"},
                                                  {"sys_id", ":sys"},
                                                  {"zekactive", ":active"},
                                                  {"bandwidth", ":bandwidth"},
                                                  {"bw_sched_id", ":bw_sched_id"}},
                                                 entries, &database);
    } else {
        bWritten = g_sAuditManager.AuditedInsert(error, sUser, statement, zeksettings::kAuditZekServer,
                                                 {{"zek_ip", ":ip"},
                                                  {"zek_port", ":port"},
                                                  {"sys_id", ":sys"},
                                                  {"cookie", ":cookie"},
                                                  {"zekactive", ":active"},
                                                  {"bandwidth", ":bandwidth"},
                                                  {"bw_sched_id", ":bw_sched_id"}},
                                                 entries, &database);
    }
    return bWritten && transaction.Commit(error);
}

void Register(Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest, CApiError& error)
{
    auto* pHeader = MessageHeader<ZekRegisterReq>(pRequest);
    if (pHeader == nullptr) {
        operframe::SetMissingParameter(error);
        return;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return;
    SCookie cookie;
    {
        CRegistrationLink link;
        if (!link.Open(*pHeader, error))
            return;
        ZekListUnregSystems_Request_Msg request;
        if (!AddStoredCookies(*pDatabase, request, error))
            return;
        ZekListUnregSystems_Response_Msg answer;
        if (!link.Ask(request, answer, 0, error))
            return;
        if (!answer.m_Items.empty())
            std::memcpy(cookie.bytes, answer.m_Items.front().m_abCookie, kCookieBytes);
        if (cookie.IsZero()) {
            static CSecureRandom s_Random;
            if (!s_Random.Generate(cookie.bytes, kCookieBytes) || cookie.IsZero()) {
                operframe::SetKeyFailure(error, "QVERR_ZEK_COOKIE_UNAVAILABLE");
                return;
            }
        }
        ZekLogin_Request_Msg login;
        login.m_Header.m_lSystemId = pHeader->m_nSystemId;
        login.m_Header.m_nCookieLen = kCookieBytes;
        std::memcpy(login.m_Header.m_abCookie, cookie.bytes, kCookieBytes);
        ZekLogin_Response_Msg loggedIn;
        if (!link.Ask(login, loggedIn, kZekLoginOpRegistration, error))
            return;
    }
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    if (!StoreRegistration(*pDatabase, sUser, *pHeader, cookie, error))
        return;
    if (!zeksettings::WriteArchiverSettings(*pDatabase, sUser, pHeader->m_nPlainLink, pHeader->m_nArchiveThreads,
                                            error))
        return;
    zeksettings::ReloadArchiverSettings(sUser, error);
}

} // namespace
} // namespace operzekregister

int OperOnZekRegister(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    switch (nOperation) {
    case operzekregister::kListSystems: operzekregister::ListSystems(pRequest, pResponse, error); break;
    case operzekregister::kUnregister: operzekregister::Unregister(pDispatcher, error); break;
    case operzekregister::kRegister: operzekregister::Register(pDispatcher, pRequest, error); break;
    default: operframe::SetInvalidOperation(error); break;
    }
    return 0;
}
