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

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "serverprogramfixture.h"

namespace completememory_pg {

// An event block that is always empty: its announced length, 0, and no
// bytes; on the wire the same as an empty Complete item, in memory 4 bytes.
struct EmptyEventBlock {
    int32_t m_nLength = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(EmptyEventBlock, QV_INT32(m_nLength));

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
class CompleteMemoryTest : public CServerProgramTest {
protected:
    CompleteMemoryTest() : CServerProgramTest("qvcompletememory_") {}

    void SetUp() override
    {
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        StartServer();
    }

    void TearDown() override
    {
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    // A new connection, logged in as a backup client.
    void ConnectAndLogIn() { ConnectAndLogInClient(m_pClient); }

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
