// The memory a client's list may make the real server program take: a
// logged-in backup client sends a Complete whose 1 MiB body is nothing but
// empty event blocks.  Each block arrives in 4 bytes but is a record of
// 32 KiB in memory, so read as it comes the list would take 8.6 GB; the
// server closes the connection before reading it, and its resident memory
// (/proc) grows by a few MiB at most.  The server goes on serving: a new
// connection's Complete of full blocks, larger than the bound's fixed
// allowance, is read whole and stored.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "common/buildpaths.h"
#include "common/loopback.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/filetransferrecords.h"

namespace completememory_pg {

// An event block that is always empty: its announced length, 0, and no
// bytes; on the wire the same as an empty Complete item, in memory 4 bytes.
struct EmptyEventBlock {
    int32_t m_nLength = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(EmptyEventBlock, QV_INT32(m_nLength));

template <size_t N>
void FillBytes(unsigned char (&bytes)[N], unsigned nSeed, unsigned nStep)
{
    for (size_t n = 0; n < N; ++n)
        bytes[n] = static_cast<unsigned char>(nSeed + nStep * n + 1);
}

template <size_t N>
std::string ByteaLiteral(const unsigned char (&bytes)[N])
{
    std::string s = "'\\x";
    char sz[3];
    for (unsigned char n : bytes) {
        std::snprintf(sz, sizeof sz, "%02x", n);
        s += sz;
    }
    return s + "'::bytea";
}

// Resident memory of a process in KiB (VmRSS of /proc/<pid>/status); -1
// when it cannot be read.
int64_t ResidentKiB(pid_t nPid)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/status");
    std::string sLine;
    while (std::getline(in, sLine))
        if (sLine.rfind("VmRSS:", 0) == 0)
            return std::stoll(sLine.substr(6));
    return -1;
}

// A full block holding one event record whose error number is nError (the
// rest of the block zeros): count 1, time, type, category, error, client
// activity id, empty extra text, empty text, extra number; little-endian.
void PutEventBlock(CompleteList& block, int32_t nError)
{
    block.m_nDataLength = kMaxFileBlock;
    unsigned char* p = reinterpret_cast<unsigned char*>(block.m_Data);
    auto put = [&p](uint32_t nValue, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            *p++ = static_cast<unsigned char>(nValue >> (8 * i));
    };
    put(1, 2);
    put(1700000000, 4);
    put(1, 2);
    put(2, 2);
    put(static_cast<uint32_t>(nError), 4);
    put(0, 4);
    put(0, 2);
    put(0, 2);
    put(0, 4);
}

// The real server on a database of its own with client 20 of account 1.
class CompleteMemoryTest : public ::testing::Test, protected CTestDir {
protected:
    CompleteMemoryTest() : CTestDir("qvcompletememory_") {}

    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        m_nClientPort = ClosedPort();
        m_pInstall = std::make_unique<CServerInstall>(Dir());
        ASSERT_TRUE(m_pInstall->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                        "Qv-Client Port : " + std::to_string(m_nClientPort) +
                                            "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                            "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n"));
        ASSERT_TRUE(AddClient());
        m_pRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
        ASSERT_TRUE(m_pRun->Start({"--no-daemon", "--config", m_pInstall->ConfigPath()}, Dir().c_str(), ErrorFile()));
    }

    void TearDown() override
    {
        m_pClient.reset();
        if (m_pRun && m_pRun->Pid() > 0) {
            // The whole group: the supervisor and its worker, which must be
            // gone before the database is dropped.
            kill(-m_pRun->Pid(), SIGTERM);
            int nStatus = 0;
            EXPECT_TRUE(m_pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
            EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(m_pRun->Pid()).empty(); }, kServerRunDeadline));
        }
        m_pRun.reset();
        m_pInstall.reset();
    }

    std::string ErrorFile() const { return Path("stderr.txt"); }
    CServerDatabase& Db() { return m_pInstall->Database(); }

    // Client 20 of account 1, its cookies and machine as the login presents
    // them, allowed from any address.
    bool AddClient()
    {
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        FillBytes(aPrivate, 0x40, 7);
        FillBytes(aAccount, 0x10, 7);
        FillBytes(aMachine, 0x20, 13);
        return Db().Exec("INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES "
                         "(1, 'ACC', 0, " + ByteaLiteral(aAccount) + ")") &&
               Db().Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, "
                         "service_start_date, service_end_date, multiple, new_account_num, new_qvbox_snum, "
                         "new_system_ip) VALUES (20, 'ACC', 'C-20', 1, 0, " + ByteaLiteral(aPrivate) +
                         ", 0, 0, 0, '', '', '')") &&
               Db().Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES "
                         "(20, '0.0.0.0', '255.255.255.255')") &&
               Db().Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (20, 0, " +
                         ByteaLiteral(aMachine) + ")");
    }

    // A new connection, logged in as a backup client.
    void ConnectAndLogIn()
    {
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerRunDeadline))
            << ReadFile(ErrorFile());
        m_pClient = std::make_unique<CTestClient>();
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return m_pClient->Connect(m_nClientPort, error); }, kServerRunDeadline))
            << error.m_sText << ReadFile(ErrorFile());
        TestClientLogin login;
        login.sClientNumber = "C-20";
        login.sAccountNumber = "ACC";
        login.nKind = 101;
        FillBytes(login.aPrivateCookie, 0x40, 7);
        FillBytes(login.aAccountCookie, 0x10, 7);
        FillBytes(login.aHardware, 0x20, 13);
        const TestClientLoginAnswers answers = m_pClient->LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr) << (answers.pHandshake ? answers.pHandshake->m_Error.m_sText : "")
                                            << ReadFile(ErrorFile());
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }

    int m_nClientPort = 0;
    std::unique_ptr<CServerInstall> m_pInstall;
    std::unique_ptr<CServerRun> m_pRun;
    std::unique_ptr<CTestClient> m_pClient;
};

TEST_F(CompleteMemoryTest, AMebibyteOfEmptyBlocksClosesTheConnectionAndFullBlocksStillPass)
{
    ConnectAndLogIn();
    const pid_t nWorker = WaitForServerWorker(m_pRun->Pid(), -1);
    ASSERT_GT(nWorker, 0);
    // Settled: what the login started has run.
    ASSERT_EQ(m_pClient->Connection().KeepAlive().m_nNumber, 0);
    const int64_t nBefore = ResidentKiB(nWorker);
    ASSERT_GT(nBefore, 0);

    // 1 MiB of body: the completion code, the count and 4 bytes a block.
    constexpr int32_t kEmptyBlocks = ((1 << 20) - 8) / 4;
    Api_Structure<CompleteReq, EmptyEventBlock> bomb(Complete_Request_Msg::MESSAGE_ID,
                                                     Complete_Request_Msg::MESSAGE_VERSION);
    bomb.m_Header.m_nValue = -3;
    bomb.m_Items.resize(kEmptyBlocks);
    ASSERT_EQ(bomb.GetSize(nullptr, 3), int64_t{1} << 20);
    ASSERT_GT(kEmptyBlocks * static_cast<int64_t>(sizeof(CompleteList)), apimessage::ItemMemoryLimit(1 << 20));
    Complete_Response_Msg refused;
    m_pClient->Connection().Manager()->SendRequest(&bomb, &refused, 0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
    EXPECT_NE(refused.m_Error.m_nNumber, 0) << "the list was read";
    EXPECT_TRUE(WaitUntil([&] { return m_pClient->Connection().KeepAlive().m_nNumber != 0; }, kServerRunDeadline))
        << "the connection stays open";
    const int64_t nAfter = ResidentKiB(nWorker);
    EXPECT_LT(nAfter - nBefore, 8 * 1024) << "resident KiB before " << nBefore << ", after " << nAfter;

    // 40 MiB of full blocks, beyond the bound's allowance of 32 MiB, the
    // first and the last with one event record each.
    ConnectAndLogIn();
    constexpr int kFullBlocks = 40 * 32;
    auto pFull = std::make_unique<Complete_Request_Msg>();
    pFull->m_Header.m_nValue = -3;
    pFull->m_Items.resize(kFullBlocks);
    for (CompleteList& block : pFull->m_Items)
        block.m_nDataLength = kMaxFileBlock;
    PutEventBlock(pFull->m_Items[0], 101);
    PutEventBlock(pFull->m_Items[kFullBlocks - 1], 102);
    ASSERT_GT(pFull->GetSize(nullptr, 3), apimessage::ITEM_MEMORY_ALLOWANCE);
    const auto pStored = m_pClient->Call<Complete_Response_Msg>(*pFull, 0);
    EXPECT_EQ(pStored->m_Error.m_nNumber, 0) << pStored->m_Error.m_sText;
    EXPECT_EQ(Db().Query("SELECT error, userid FROM clients_event_log ORDER BY error"), "101|C-20\n102|C-20\n");
    EXPECT_EQ(m_pClient->Connection().KeepAlive().m_nNumber, 0);
}

}  // namespace completememory_pg
