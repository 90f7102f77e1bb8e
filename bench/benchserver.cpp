#include "benchserver.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"

namespace fs = std::filesystem;

namespace {

// The script may build the server and make its cluster first.
constexpr std::chrono::seconds kStartDeadline{900};
constexpr std::chrono::seconds kSessionEndDeadline{300};

std::string HexBytes(const unsigned char* p, size_t n)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// The client's cookies and hardware id: a fixed pattern per seed.
template <size_t N>
void FillCookie(unsigned char (&bytes)[N], uint8_t nSeed)
{
    for (size_t n = 0; n < N; ++n)
        bytes[n] = static_cast<uint8_t>(nSeed + 11 * n);
}

constexpr uint8_t kPrivateSeed = 0x41;
constexpr uint8_t kAccountSeed = 0x52;
constexpr uint8_t kHardwareSeed = 0x63;

}  // namespace

CBenchServer::CBenchServer(std::string sRunDir) : m_sRunDir(std::move(sRunDir)) {}

CBenchServer::~CBenchServer() { Stop(); }

bool CBenchServer::Start(std::string& sWhy)
{
    // The script keeps a handshake key it finds: the test key.
    const std::string sKeys = m_sRunDir + "/keys";
    fs::create_directories(sKeys);
    chmod(sKeys.c_str(), 0700);
    {
        const std::vector<unsigned char>& der = TestRsaKey().m_PrivateKeyDer;
        std::ofstream key(sKeys + "/handshake.der", std::ios::binary | std::ios::trunc);
        key.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }
    chmod((sKeys + "/handshake.der").c_str(), 0600);
    m_nClientPort = ClosedPort();
    const std::string sBuild = fs::path(buildpaths::TestKeyDir()).parent_path().string();
    const std::string sErrors = m_sRunDir + "/run.err";
    m_pRun = std::make_unique<CServerRun>("/usr/bin/env");
    // The caller's libpq settings would move the script's own cluster away
    // from where its server looks.
    if (!m_pRun->Start({"-u", "PGHOST", "-u", "PGPORT", "-u", "PGUSER", "-u", "PGDATABASE", "-u", "PGPASSWORD",
                        "-u", "PGOPTIONS", "QV_RUN_DIR=" + m_sRunDir, "QV_RUN_BUILD_DIR=" + sBuild, "QV_JOBS=3",
                        "/bin/bash", std::string(buildpaths::SourceDir()) + "/scripts/run.sh", "--client-port",
                        std::to_string(m_nClientPort)},
                       nullptr, sErrors)) {
        sWhy = "cannot start scripts/run.sh";
        return false;
    }
    const auto tEnd = std::chrono::steady_clock::now() + kStartDeadline;
    const std::string sAccepts = "qvsystem_dc accepts: client port " + std::to_string(m_nClientPort);
    std::string sLine;
    while (std::chrono::steady_clock::now() < tEnd &&
           m_pRun->ReadLine(sLine, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       tEnd - std::chrono::steady_clock::now())))
        if (sLine.rfind(sAccepts, 0) == 0)
            return true;
    sWhy = "the script did not report the server:\n" + ReadFile(sErrors);
    return false;
}

bool CBenchServer::Sql(const std::string& sStatement, std::string* pOut) const
{
    std::string sOut;
    const bool bOk = RunProgram({"/usr/bin/env", "-u", "PGPORT", "-u", "PGOPTIONS", "psql", "-X", "-q", "-At", "-v",
                                 "ON_ERROR_STOP=1", "-h", m_sRunDir + "/pg/socket", "-U", "postgres", "-d",
                                 "qvsystem", "-c", sStatement},
                                "", sOut);
    if (pOut != nullptr)
        *pOut = sOut;
    return bOk;
}

bool CBenchServer::RegisterClient(std::string& sWhy)
{
    unsigned char aPrivate[16], aAccount[16], aMachine[32];
    FillCookie(aPrivate, kPrivateSeed);
    FillCookie(aAccount, kAccountSeed);
    FillCookie(aMachine, kHardwareSeed);
    const auto bytea = [](const auto& bytes) { return "'\\x" + HexBytes(bytes, sizeof bytes) + "'::bytea"; };
    const std::string sBox = std::to_string(kBox);
    const std::string sAccount = std::to_string(kAccount);
    const std::vector<std::string> statements = {
        "INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES (" + sAccount + ", '" +
            kAccountNumber + "', 0, " + bytea(aAccount) + ")",
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, service_start_date, "
        "service_end_date, multiple, new_account_num, new_qvbox_snum, new_system_ip) VALUES (" +
            sBox + ", '" + kAccountNumber + "', '" + kClientNumber + "', 1, 0, " + bytea(aPrivate) +
            ", 0, 0, 0, '', '', '')",
        "INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (" + sBox + ", '0.0.0.0', '255.255.255.255')",
        "INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (" + sBox + ", 0, " + bytea(aMachine) +
            ")",
        "INSERT INTO qvbox_quota (box_id, account_id) VALUES (" + sBox + ", " + sAccount + ")",
        "INSERT INTO qvbox_size (box_id) VALUES (" + sBox + ")"};
    for (const std::string& s : statements) {
        std::string sOut;
        if (!Sql(s, &sOut)) {
            sWhy = s + ": " + sOut;
            return false;
        }
    }
    return true;
}

bool CBenchServer::Connect(CTestClient& client, std::string& sWhy)
{
    CApiError error;
    if (!client.Connect(m_nClientPort, error)) {
        sWhy = "connect: " + error.m_sText;
        return false;
    }
    LoginScramblerKey key;
    if (!ReadTestClientScramblerKey(m_sRunDir + "/qvsys.cfg", key, error)) {
        sWhy = "scrambler key: " + error.m_sText;
        return false;
    }
    TestClientLogin login;
    login.sClientNumber = kClientNumber;
    login.sAccountNumber = kAccountNumber;
    login.nKind = 101;
    login.nPlatform = 3;
    FillCookie(login.aPrivateCookie, kPrivateSeed);
    FillCookie(login.aAccountCookie, kAccountSeed);
    FillCookie(login.aHardware, kHardwareSeed);
    const TestClientLoginAnswers answers = client.LogIn(key, login);
    if (answers.pAccept == nullptr) {
        sWhy = "the login's handshake was refused";
        return false;
    }
    if (answers.pAccept->m_Error.m_nNumber != 0) {
        sWhy = "login: " + answers.pAccept->m_Error.m_sText;
        return false;
    }
    return true;
}

bool CBenchServer::WaitSessionsClosed(std::string& sWhy)
{
    const std::string sQuery = "SELECT count(*) FROM connection_log WHERE qvbox_snum = '" +
                               std::string(kClientNumber) + "' AND end_session_time IS NULL";
    const auto tEnd = std::chrono::steady_clock::now() + kSessionEndDeadline;
    for (;;) {
        std::string sOut;
        if (Sql(sQuery, &sOut) && sOut == "0")
            return true;
        if (std::chrono::steady_clock::now() >= tEnd) {
            sWhy = "a session of the client stays open";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void CBenchServer::Stop()
{
    if (!m_pRun || m_pRun->Pid() <= 0)
        return;
    // As Ctrl-C: the server stops, then the script stops PostgreSQL.
    kill(-m_pRun->Pid(), SIGINT);
    int nStatus = 0;
    m_pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + std::chrono::seconds(120));
    WaitUntil([&] { return LiveGroupMembers(m_pRun->Pid()).empty(); }, std::chrono::seconds(60));
    m_pRun.reset();
}
