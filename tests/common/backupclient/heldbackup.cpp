// A backup session held open by the test client.
#include "common/backupclient/heldbackup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/backupclient/scriptserver.h"
#include "common/waituntil.h"

namespace backupclient {

bool AddHeldClientRows(CServerDatabase& db, const SHeldClient& held)
{
    SScriptClient client;
    client.nAccount = held.nAccountId;
    client.nBox = held.nBoxId;
    client.sClientNumber = held.pszClientNumber;
    client.sAccountNumber = held.pszAccountNumber;
    for (const std::string& sStatement : ClientRegistrationStatements(client)) {
        if (!db.Exec(sStatement))
            return false;
    }
    return held.nStorageGroup == 0 ||
           db.Exec("UPDATE qvbox SET ext_group_id = " + std::to_string(held.nStorageGroup) +
                   " WHERE box_id = " + std::to_string(held.nBoxId));
}

int64_t HoldBackup(CServerDatabase& db, CTestClient& client, CSessionSender& sender, int nClientPort,
                   const SHeldClient& held, int64_t nSet, int nClusterId, std::string& sWhy)
{
    CApiError error;
    if (!WaitUntil([&] { return client.Connect(nClientPort, error); }, std::chrono::seconds(30))) {
        sWhy = "no connection: " + error.m_sText;
        return 0;
    }
    TestClientLogin login;
    login.sClientNumber = held.pszClientNumber;
    login.sAccountNumber = held.pszAccountNumber;
    login.nKind = 101;
    login.nPlatform = 3;
    FillCookie(login.aPrivateCookie, kPrivateCookieSeed);
    FillCookie(login.aAccountCookie, kAccountCookieSeed);
    FillCookie(login.aHardware, kHardwareSeed);
    // The rows there before the login: the nodes of a cluster do not hand
    // out session ids in the order their rows appear (a later session may
    // have a lower id than an earlier one of another node).
    std::string sBefore = db.Query("SELECT coalesce(string_agg(session_id::text, ','), '0') FROM connection_log");
    if (!sBefore.empty())
        sBefore.pop_back();
    const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
    if (answers.pAccept == nullptr || answers.pAccept->m_Error.m_nNumber != 0) {
        sWhy = "login refused: " + (answers.pAccept ? answers.pAccept->m_Error.m_sText : std::string());
        return 0;
    }
    StartBackupReq header;
    header.m_nBackupSetId = nSet;
    header.m_nSetType = 0x1005;
    header.m_sSetName = "Held " + std::to_string(nSet);
    header.m_nSyncTime = static_cast<int64_t>(time(nullptr)) - 60;
    const auto pStarted = sender.Start(header);
    if (pStarted->m_Error.m_nNumber != 0) {
        sWhy = "start refused: " + pStarted->m_Error.m_sText;
        return 0;
    }
    // The session's row (a backup's type 1), which names the node it runs
    // on (its set comes at its end).
    std::string sQuery = "SELECT session_id FROM connection_log WHERE session_id NOT IN (" + sBefore + ")" +
                         " AND session_type = 1 AND end_session_time IS NULL";
    if (nClusterId > 0)
        sQuery += " AND cluster_id = " + std::to_string(nClusterId);
    std::string sId;
    if (!WaitUntil([&] { return !(sId = db.Query(sQuery)).empty(); }, std::chrono::seconds(30)))
        sWhy = "no session row: " +
               db.Query("SELECT session_id, set_id, cluster_id, end_session_time FROM connection_log");
    return std::atoll(sId.c_str());
}

bool HeldBackupEnded(CServerDatabase& db, int64_t nSessionId, std::chrono::seconds within)
{
    return WaitUntil(
        [&] {
            return db.Query("SELECT count(*) FROM connection_log WHERE session_id = " + std::to_string(nSessionId) +
                            " AND end_session_time IS NOT NULL") == "1\n";
        },
        within);
}

} // namespace backupclient
