// The real server's archiving link end to end: qvsystem_dc with the
// scripted archiving server's key in its configuration file and a
// registration in its database opens its links to the archiving server
// (the daily archive-size job takes a dedicated one on its first scheduled
// pass and, while it gets none, on every later pass, one a second here);
// with another key nothing reaches the archiving server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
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

class ZekArchiverLinkServerTest : public COperatorServerTest {
protected:
    // Starts the server with the key lines and registers the archiving
    // server in its database.
    void StartWithKey(bool bWrongKey)
    {
        ASSERT_TRUE(m_Archiver.Start());
        m_Archiver.AddSystem(kSystemId, "server under test", ServerCookie());
        m_sConfigLines = CTestZekArchiver::ConfigFileLines(bWrongKey);
        StartServer(0, false, {"QV_TEST_PERIODIC_PASS_SECONDS=1"});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_Install.Database().Exec(
            "INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
            std::to_string(m_Archiver.Port()) + ", " + std::to_string(kSystemId) + ", decode('" +
            ToHex(ServerCookie()) + "', 'hex'), 1)"));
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

}  // namespace
}  // namespace zekarchiverlinkserver
