// The real server's archiving link end to end: qvsystem_dc with the
// scripted archiving server's key in its configuration file and a
// registration in its database (the cookie in stored form) opens its links to the archiving server
// (the daily archive-size job takes a dedicated one on its first scheduled
// pass and, while it gets none, on every later pass, one a second here);
// with another key nothing reaches the archiving server.  The daily
// exchange writes the archived sizes into qvset_size and qvbox_size.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/records/zeksizerecords.h"
#include "ombrixapi/zek/zeklinkmessages.h"
#include "ombrixapi/zek/zekmessageset.h"

namespace zekarchiverlinkserver {
namespace {

constexpr int64_t kSystemId = 31;

Bytes ServerCookie()
{
    Bytes cookie(16);
    for (size_t i = 0; i < cookie.size(); ++i)
        cookie[i] = static_cast<unsigned char>(0x30 + 7 * i);
    return cookie;
}

std::string CookieText()
{
    const Bytes cookie = ServerCookie();
    return std::string(cookie.begin(), cookie.end());
}

class ZekArchiverLinkServerTest : public COperatorServerTest {
protected:
    // Starts the server with the key lines and registers the archiving
    // server in its database.
    // sRows: statements run before the registration, so that the first
    // link finds them.
    void StartWithKey(bool bWrongKey, const std::vector<std::string>& rows = {})
    {
        ASSERT_TRUE(m_Archiver.Start());
        m_Archiver.AddSystem(kSystemId, "server under test", ServerCookie());
        m_sConfigLines = CTestZekArchiver::ConfigFileLines(bWrongKey);
        StartServer(0, false, {"QV_TEST_PERIODIC_PASS_SECONDS=1"});
        ASSERT_FALSE(HasFatalFailure());
        for (const std::string& sRow : rows)
            ASSERT_TRUE(m_Install.Database().Exec(sRow)) << sRow;
        ASSERT_TRUE(m_Install.Database().Exec(
            "INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
            std::to_string(m_Archiver.Port()) + ", " + std::to_string(kSystemId) + ", decode('" +
            ToHex(FromText(InstallationStoredSecret(CookieText()))) +
            "', 'hex'), 1)"));
    }

    CTestZekArchiver m_Archiver;
};

TEST_F(ZekArchiverLinkServerTest, TheConfiguredKeyOpensALoggedInVersionCheckedLink)
{
    StartWithKey(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(WaitUntil([&] { return m_Archiver.RequestCount(zekmessageset::kUpdateClientStatusV2) >= 1; },
                          std::chrono::seconds(60)));
    const std::vector<CTestZekArchiver::Request> requests = m_Archiver.Requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].nId, zekmessageset::kLogin);
    EXPECT_EQ(requests[0].nOperation, kZekLoginOpDedicated);
    EXPECT_EQ(requests[0].nSystemId, kSystemId);
    EXPECT_EQ(requests[0].cookie, ServerCookie());
    EXPECT_EQ(requests[1].nId, zekmessageset::kCheckVer);
    EXPECT_EQ(requests[2].nId, zekmessageset::kMessageStatus);
    EXPECT_EQ(requests[3].nId, zekmessageset::kUpdateClientStatusV2);
    EXPECT_EQ(requests[3].nOperation, kZekClientStatusOpAll);
}

TEST_F(ZekArchiverLinkServerTest, AnotherKeyReachesTheArchivingServerWithNothing)
{
    StartWithKey(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    // Two passes have tried the link: neither got a request through.
    ASSERT_TRUE(WaitUntil([&] { return m_Archiver.AcceptedConnections() >= 2; }, std::chrono::seconds(60)));
    EXPECT_TRUE(m_Archiver.Requests().empty());
}

// Two clients with a set each, and a client the archiving server does not
// know; sizes that an earlier exchange left.
const std::vector<std::string> kSizeRows = {
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (901, 'ZS1', 'ZSN-901'), (902, 'ZS1', 'ZSN-902'), "
    "(903, 'ZS1', 'ZSN-903')",
    "INSERT INTO qvbox_size (box_id, zek_prot_size, zek_qv_size) VALUES (901, 0, 0), (902, 0, 0), (903, 77, 77)",
    "INSERT INTO qvset_size (box_id, req_id, zek_prot_size, zek_qv_size) VALUES (901, 1, 0, 0), (901, 2, 0, 0), "
    "(902, 1, 55, 55)",
};

ZekSizeList SizeItem(const char* pszSerial, int64_t nSet, double dProtected, double dStored)
{
    ZekSizeList item;
    item.m_sBoxSerial = pszSerial;
    item.m_nSetNumber = nSet;
    item.m_dProtectedSize = dProtected;
    item.m_dStoredSize = dStored;
    return item;
}

TEST_F(ZekArchiverLinkServerTest, TheDailyExchangeWritesTheArchivedSizes)
{
    m_Archiver.SetSizes({SizeItem("ZSN-901", 1, 1000, 400), SizeItem("ZSN-901", 2, 2000, 800),
                         SizeItem("ZSN-UNKNOWN", 1, 9, 9)},
                        {SizeItem("ZSN-901", 0, 3000, 1200), SizeItem("ZSN-902", 0, 10, 5)});
    StartWithKey(false, kSizeRows);
    if (IsSkipped() || HasFatalFailure())
        return;
    const char* pszSets = "SELECT box_id, req_id, zek_prot_size, zek_qv_size FROM qvset_size "
                          "WHERE box_id IN (901, 902) ORDER BY box_id, req_id";
    const char* pszClients = "SELECT box_id, zek_prot_size, zek_qv_size FROM qvbox_size "
                             "WHERE box_id IN (901, 902, 903) ORDER BY box_id";
    ASSERT_TRUE(WaitUntil([&] { return Query(pszClients) == "901|3000|1200\n902|10|5\n903|0|0\n"; },
                          std::chrono::seconds(60)))
        << Query(pszClients);
    // The earlier size of a set the answer leaves out is gone.
    EXPECT_EQ(Query(pszSets), "901|1|1000|400\n901|2|2000|800\n902|1|0|0\n");
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kSize), 2u);
    const std::vector<CTestZekArchiver::Request> requests = m_Archiver.Requests();
    std::vector<int32_t> sizeOperations;
    for (const CTestZekArchiver::Request& request : requests)
        if (request.nId == zekmessageset::kSize)
            sizeOperations.push_back(request.nOperation);
    EXPECT_EQ(sizeOperations, (std::vector<int32_t>{kZekSizeOpPerSet, kZekSizeOpPerClient}));
    EXPECT_TRUE(WaitUntil([&] { return !EventsOf("QVERR_UPDATE_ZEK_SIZE").empty(); }));
    // Done for the day: later passes ask no more.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(m_Archiver.RequestCount(zekmessageset::kSize), 2u);
}

TEST_F(ZekArchiverLinkServerTest, ARefusedSizeQuestionIsLoggedAndLeavesTheSizes)
{
    m_Archiver.Refuse(zekmessageset::kSize, 4812, "sizes are being counted");
    StartWithKey(false, kSizeRows);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return QueryText("SELECT count(*) FROM event_log WHERE error = 4812 AND ex_text = 'Zek Size'") != "0";
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(QueryText("SELECT zek_qv_size FROM qvset_size WHERE box_id = 902"), "55");
    EXPECT_EQ(QueryText("SELECT zek_qv_size FROM qvbox_size WHERE box_id = 903"), "77");
    EXPECT_TRUE(EventsOf("QVERR_UPDATE_ZEK_SIZE").empty());
    // Not done: the next pass asks again.
    EXPECT_TRUE(WaitUntil([&] { return m_Archiver.RequestCount(zekmessageset::kSize) >= 2; },
                          std::chrono::seconds(30)));
}

}  // namespace
}  // namespace zekarchiverlinkserver
