// Test support: a backup session that a test holds open on a real server
// program, so that the session's backup-set lock is held while the test
// acts on the server (an operator request that must wait for, or be refused
// by, a running backup).  The client's rows go into the server's database
// first; the session lasts until the sender's End or the client's close.
// For test programs that link qvbackupsession.
//
//   ASSERT_TRUE(heldbackup::SeedClient([&](const std::string& s) { return db.Exec(s); }));
//   CTestClient client;
//   backupclient::CSessionSender sender(client);
//   ASSERT_EQ(heldbackup::Hold(client, sender, nClientPort, 1), "");
//   ... the set's lock is held ...
//   sender.End();
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "util/loginscrambler.h"

namespace heldbackup {

constexpr int64_t kAccount = 731;
constexpr int64_t kBox = 831;
constexpr const char* kClient = "HB-CLIENT";
constexpr const char* kAccountNumber = "HBACC";

// The bytes as a bytea literal.
template <size_t N>
std::string Bytea(const unsigned char (&bytes)[N])
{
    std::string s = "'\\x";
    char sz[3];
    for (unsigned char n : bytes) {
        std::snprintf(sz, sizeof sz, "%02x", n);
        s += sz;
    }
    return s + "'::bytea";
}

// The rows of the customer and its client (the test client's cookies, any
// address, storage group nGroup), each statement run by exec; false at the
// first that fails.
inline bool SeedClient(const std::function<bool(const std::string&)>& exec, int64_t nGroup = 0)
{
    unsigned char aPrivate[16], aAccount[16], aMachine[32];
    backupclient::FillCookie(aPrivate, backupclient::kPrivateCookieSeed);
    backupclient::FillCookie(aAccount, backupclient::kAccountCookieSeed);
    backupclient::FillCookie(aMachine, backupclient::kHardwareSeed);
    const std::string sBox = std::to_string(kBox), sAccount = std::to_string(kAccount);
    return exec("INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES (" + sAccount + ", '" +
                kAccountNumber + "', 0, " + Bytea(aAccount) + ")") &&
           exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, "
                "service_start_date, service_end_date, multiple, new_account_num, new_qvbox_snum, "
                "new_system_ip, ext_group_id) VALUES (" + sBox + ", '" + kAccountNumber + "', '" + kClient +
                "', 1, 0, " + Bytea(aPrivate) + ", 0, 0, 0, '', '', '', " + std::to_string(nGroup) + ")") &&
           exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (" + sBox +
                ", '0.0.0.0', '255.255.255.255')") &&
           exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (" + sBox + ", 0, " +
                Bytea(aMachine) + ")") &&
           exec("INSERT INTO qvbox_quota (box_id, account_id) VALUES (" + sBox + ", " + sAccount + ")") &&
           exec("INSERT INTO qvbox_size (box_id) VALUES (" + sBox + ")");
}

// Connects to the client port on 127.0.0.1 (waiting up to 30 s for it),
// logs the seeded client in and starts the backup of set nSet.  Empty when
// the session runs, else why it does not.
inline std::string Hold(CTestClient& client, backupclient::CSessionSender& sender, int nClientPort, int64_t nSet)
{
    CApiError error;
    if (!WaitUntil([&] { return client.Connect(nClientPort, error); }, std::chrono::seconds(30)))
        return "no connection: " + error.m_sText;
    TestClientLogin login;
    login.sClientNumber = kClient;
    login.sAccountNumber = kAccountNumber;
    login.nKind = 101;
    login.nPlatform = 3;
    backupclient::FillCookie(login.aPrivateCookie, backupclient::kPrivateCookieSeed);
    backupclient::FillCookie(login.aAccountCookie, backupclient::kAccountCookieSeed);
    backupclient::FillCookie(login.aHardware, backupclient::kHardwareSeed);
    const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
    if (answers.pAccept == nullptr || answers.pAccept->m_Error.m_nNumber != 0)
        return "login refused: " + (answers.pAccept ? answers.pAccept->m_Error.m_sText : std::string());
    StartBackupReq header;
    header.m_nBackupSetId = nSet;
    header.m_nSetType = 0x1005;
    header.m_sSetName = "Held " + std::to_string(nSet);
    header.m_nSyncTime = static_cast<int64_t>(time(nullptr)) - 60;
    const auto pStarted = sender.Start(header);
    if (pStarted->m_Error.m_nNumber != 0)
        return "start refused: " + pStarted->m_Error.m_sText;
    return "";
}

}  // namespace heldbackup
