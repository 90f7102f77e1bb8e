// The identity, status, node, version, information, media, tools, bandwidth
// and configuration-update requests as the real server program answers a
// logged-in client over the loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/runprogram.h"
#include "ombrixapi/records/bandwidthschedulerecords.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/records/clientclusterrecords.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "ombrixapi/records/enabletoolsrecords.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/usermessagerecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "serv/clnt/clientsettings.h"
#include "serverprogramfixture.h"
#include "util/bytescrambler.h"

namespace clientidentityprogramtest {

// Each test talks to a running server program through one connection that is already logged in.
// SetUp installs, seeds the rows, starts the program and logs in, in that order. The tests then
// send requests through m_pClient and look through Db() at what the program stored, or add rows
// while it runs. The logged-in client is box 20 with number C-20.
class ClientIdentityProgramTest : public CServerProgramTest {
protected:
    ClientIdentityProgramTest() : CServerProgramTest("qvclientidentity_") {}

    void SetUp() override
    {
        Install();
        // A fatal assertion or a skip inside Install() returns only from Install(), so both states
        // are asked for here before anything builds on the installation.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        // Box 21 shares the logged-in client's customer and box 31 belongs to another one, so the
        // tests can tell "same customer" from "any client". The message's expiry date lies in the
        // year 2096, which keeps it current.
        ASSERT_TRUE(Db().Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES "
                              "(21, 'ACC', 'C-21', 1), (31, 'OTHER', 'C-31', 1);"
                              "INSERT INTO cdspecs (media, type, capacity) VALUES ('DVD', 2, 4400);"
                              "INSERT INTO maintenance_message (message_id, message_text, expiry_date, main_interval) "
                              "VALUES (9, 'Maintenance tonight', 4000000000, 15)"));
        StartServer();
        if (HasFatalFailure())
            return;
        ConnectAndLogInClient(m_pClient);
    }
    void TearDown() override
    {
        // The connection goes before the base class tears down its part. Left to the destructor,
        // it would outlive TearDown().
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    // The file name carries the logged-in client's number, so an update written here is the one
    // offered to C-20.
    std::string UpdatePath() const { return m_pInstall->BackupRoot() + "/Upgrade/update_C-20.xml"; }

    // Stays null when SetUp stops early. The test body does not run then, but TearDown() does, and
    // reset() on a null pointer does nothing.
    std::unique_ptr<CTestClient> m_pClient;
};

TEST_F(ClientIdentityProgramTest, IdentityStatusNodesAndInformationOverTheWire)
{
    CTestClient& client = *m_pClient;

    UserID_Request_Msg who;
    // The answer holds box 21 alone: neither the asking client itself nor box 31 of the other
    // customer is listed. The same request sent with 2 instead of 6 is refused below.
    const auto others = client.Call<UserID_Response_Msg>(who, 6);
    ASSERT_EQ(others->m_Error.m_nNumber, 0) << others->m_Error.m_sText;
    ASSERT_EQ(others->m_Items.size(), 1u);
    EXPECT_EQ(others->m_Items[0].m_nBoxId, 21);
    EXPECT_STREQ(others->m_Items[0].m_szBoxSnum, "C-21");
    EXPECT_EQ(client.Call<UserID_Response_Msg>(who, 2)->m_Error.m_nNumber,
              KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION"));

    UserMsg_Request_Msg notices;
    const auto current = client.Call<UserMsg_Response_Msg>(notices, 3);
    ASSERT_EQ(current->m_Error.m_nNumber, 0) << current->m_Error.m_sText;
    ASSERT_EQ(current->m_Items.size(), 1u);
    EXPECT_EQ(current->m_Items[0].m_sText, "Maintenance tonight");

    Version_Request_Msg versions;
    const auto listed = client.Call<Version_Response_Msg>(versions, 0);
    ASSERT_EQ(listed->m_Error.m_nNumber, 0) << listed->m_Error.m_sText;
    // Asserted, not just expected, because entries 1 and 9 are indexed below and entry 9 is the
    // last of the ten.
    ASSERT_EQ(listed->m_Items.size(), 10u);
    EXPECT_EQ(listed->m_Items[0].m_sName + " " + listed->m_Items[0].m_sVersion, "Platform LINUX");
    EXPECT_EQ(listed->m_Items[1].m_sName, "qvsys.exe");
    EXPECT_EQ(listed->m_Items[9].m_sName, "Min. Qv-NOC");

    BoxStatus_Request_Msg status;
    EXPECT_EQ(client.Call<BoxStatus_Response_Msg>(status, 0)->m_Header.m_nStatus, 1);

    // The client registers two nodes, then reports on node 0.
    RegisterClientCluster_Request_Msg nodes;
    for (const auto& [nNode, pszName] : {std::pair<int64_t, const char*>{0, "main"}, {1, "standby"}}) {
        RegisterClientClusterList& item = nodes.m_Items.emplace_back();
        item.m_nNodeId = nNode;
        std::snprintf(item.m_szNodeName, sizeof item.m_szNodeName, "%s", pszName);
    }
    EXPECT_EQ(client.Call<RegisterClientCluster_Response_Msg>(nodes, 0)->m_Error.m_nNumber, 0);
    // Sorting by the node id makes the expected text independent of the order in which the rows
    // were stored.
    EXPECT_EQ(Db().Query("SELECT box_cluster_id, name FROM qvbox_cluster WHERE box_id = 20 ORDER BY 1"),
              "0|main\n1|standby\n");

    QvClientInfo_Request_Msg info;
    // The header names the client the report is about, and it has to be the logged-in one. The
    // loop further down changes this field alone, so the refusals there come from the number and
    // nothing else.
    std::snprintf(info.m_Header.m_szClientNumber, sizeof info.m_Header.m_szClientNumber, "C-20");
    QvClientInfoList& platform = info.m_Items.emplace_back();
    platform.m_nAttrId = 6;
    std::snprintf(platform.m_szAttrName, sizeof platform.m_szAttrName, "Platform");
    std::snprintf(platform.m_szAttrValue, sizeof platform.m_szAttrValue, "win64");
    const auto reported = client.Call<QvClientInfo_Response_Msg>(info, 0);
    EXPECT_EQ(reported->m_Error.m_nNumber, 0) << reported->m_Error.m_sText;
    // Without attribute 12 "win64" is type 105.
    EXPECT_EQ(Db().Query("SELECT type FROM qvbox WHERE box_id = 20"), "105\n");
    // One attribute was sent but two rows are stored: the server adds attribute 10, "Received At",
    // itself.
    EXPECT_EQ(Db().Query("SELECT box_cluster_id, attr_id, attrname FROM qvclientinfo WHERE box_id = 20 ORDER BY 2"),
              "0|6|Platform\n0|10|Received At\n");
    // Another client's number, of this customer or another, stores nothing.
    for (const char* pszOther : {"C-21", "C-31"}) {
        std::snprintf(info.m_Header.m_szClientNumber, sizeof info.m_Header.m_szClientNumber, "%s", pszOther);
        EXPECT_EQ(client.Call<QvClientInfo_Response_Msg>(info, 0)->m_Error.m_nNumber,
                  KeyNumber("QVERR_CLIENT_NOT_ALLOWED_OPERATION"))
            << pszOther;
    }
    // Checks that the refused reports left no trace, since an error answer alone would not prove
    // that.
    EXPECT_EQ(Db().Query("SELECT count(*) FROM qvclientinfo WHERE box_id <> 20"), "0\n");

    QvMedia_Request_Msg media;
    const auto kinds = client.Call<QvMedia_Response_Msg>(media, 0);
    ASSERT_EQ(kinds->m_Error.m_nNumber, 0) << kinds->m_Error.m_sText;
    ASSERT_EQ(kinds->m_Items.size(), 1u);
    EXPECT_STREQ(kinds->m_Items[0].m_szMedia, "DVD");
    EXPECT_EQ(kinds->m_Items[0].m_nType, 2);

    // A client without a tools row gets the word of the bits always set.
    EnableTools_v5_Request_Msg tools;
    const auto granted = client.Call<EnableTools_v5_Response_Msg>(tools, 4);
    ASSERT_EQ(granted->m_Error.m_nNumber, 0) << granted->m_Error.m_sText;
    unsigned char block[6];
    // Unscrambling works in place, so it is done on a copy and the answer stays as received.
    std::memcpy(block, granted->m_Header.m_ToolsBlock, sizeof block);
    UnscrambleBuffer(block, sizeof block);
    // The first four bytes are the tools word, lowest byte first: 22 00 08 00 reads as 0x00080022,
    // that is bits 1, 5 and 19.
    EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24, 0x00080022);
    // The last two bytes repeat the stamp that the header also carries in the clear, so the two
    // must agree.
    EXPECT_EQ(block[4] | block[5] << 8, granted->m_Header.m_nToolsStamp);
    EXPECT_EQ(granted->m_Header.m_nLocalType, 1);
}

TEST_F(ClientIdentityProgramTest, ConfigurationUpdateAndBandwidthOverTheWire)
{
    CTestClient& client = *m_pClient;
    std::string sContent;
    // The six-character pattern moves up by one character code every 6000 bytes, from 0 to 6 over
    // the 40000 bytes. Pieces from different stretches therefore differ, and a mix-up between them
    // changes the digest.
    for (int i = 0; i < 40000; ++i)
        sContent += static_cast<char>("<cfg/>"[i % 6] + i / 6000);
    std::filesystem::create_directories(std::filesystem::path(UpdatePath()).parent_path());
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before the client asks for it.
    std::ofstream(UpdatePath(), std::ios::binary | std::ios::trunc) << sContent;

    ConfigUpdate_Request_Msg ask;
    const auto offered = client.Call<ConfigUpdate_Response_Msg>(ask, 0);
    ASSERT_EQ(offered->m_Error.m_nNumber, 0) << offered->m_Error.m_sText;
    ASSERT_EQ(offered->m_Header.m_nUpdateFlags, kConfigUpdateAvailable);
    std::string sFetched;
    ConfigUpdateData_Request_Msg fetch;
    fetch.m_Header.m_nStep = kConfigUpdateNextPiece;
    // An empty piece ends the transfer. Four rounds are the limit, so the pieces must average at
    // least 10000 bytes for the whole file to arrive; otherwise the size and digest checks fail.
    for (int n = 0; n < 4; ++n) {
        const auto block = client.Call<ConfigUpdateData_Response_Msg>(fetch, 0);
        ASSERT_EQ(block->m_Error.m_nNumber, 0) << block->m_Error.m_sText;
        if (block->m_Header.m_nDataLength == 0)
            break;
        // The piece is bounded by its length field, not by a terminating zero.
        sFetched.append(block->m_Header.m_Data, static_cast<size_t>(block->m_Header.m_nDataLength));
    }
    const std::string sReceived = Path("received.xml");
    std::ofstream(sReceived, std::ios::binary | std::ios::trunc) << sFetched;
    std::string sSent, sGot;
    ASSERT_TRUE(RunProgram({"md5sum", UpdatePath()}, "", sSent));
    ASSERT_TRUE(RunProgram({"md5sum", sReceived}, "", sGot));
    // md5sum prints 32 hex digits and then the path. The two paths differ, so only the digits are
    // compared.
    EXPECT_EQ(sSent.substr(0, 32), sGot.substr(0, 32));
    EXPECT_EQ(sFetched.size(), sContent.size());
    fetch.m_Header.m_nStep = kConfigUpdateDone;
    EXPECT_EQ(client.Call<ConfigUpdateData_Response_Msg>(fetch, 0)->m_Error.m_nNumber, 0);
    // Once the client has reported the update as done, asking for another piece is an error and
    // not an empty piece.
    fetch.m_Header.m_nStep = kConfigUpdateNextPiece;
    EXPECT_EQ(client.Call<ConfigUpdateData_Response_Msg>(fetch, 0)->m_Error.m_nNumber,
              KeyNumber("RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR"));

    // Holding the file's digest, the client is offered nothing.
    for (size_t n = 0; n < 16; ++n)
        ask.m_Header.m_Digest[n] = static_cast<char>(std::stoi(sSent.substr(2 * n, 2), nullptr, 16));
    // Each digest byte came from two hex digits of the md5sum output: byte 0 from characters 0 and
    // 1, byte 15 from characters 30 and 31.
    EXPECT_EQ(client.Call<ConfigUpdate_Response_Msg>(ask, 0)->m_Header.m_nUpdateFlags, 0);

    // The server's limit and schedule towards it, with its time bias (the
    // program runs in this process's time zone).
    ASSERT_TRUE(Db().Exec("INSERT INTO bandwidth (box_id, limit_tosystem, schedid_tosystem) VALUES (20, 512, 3);"
                          "INSERT INTO bandwidth_schedule_details (bw_sched_id, week_minute, bw_limit) VALUES "
                          "(3, 480, 64), (3, 1200, 0)"));
    BandwidthBox_Request_Msg bandwidth;
    bandwidth.m_Header.m_nLimit = 100;
    // The client states the server's own bias, and the schedule minutes 480 and 1200 are expected
    // back just as stored. The 100 it sends as its own limit does not replace the stored 512.
    bandwidth.m_Header.m_nTimeZoneOffset = ServerTimeBiasMinutes();
    const auto limits = client.Call<BandwidthBox_Response_Msg>(bandwidth, 0);
    ASSERT_EQ(limits->m_Error.m_nNumber, 0) << limits->m_Error.m_sText;
    EXPECT_EQ(limits->m_Header.m_nLimitToSystem, 512);
    EXPECT_EQ(limits->m_Header.m_nSchedIdToSystem, 3);
    EXPECT_EQ(limits->m_Header.m_nTimeZoneOffset, ServerTimeBiasMinutes());
    // The entry with limit 0 counts as well: it is sent like the other one and not dropped as
    // empty.
    ASSERT_EQ(limits->m_Items.size(), 2u);
    EXPECT_EQ(limits->m_Items[0].m_nWeekMinute, 480);
    EXPECT_EQ(limits->m_Items[0].m_nLimit, 64);
    EXPECT_EQ(limits->m_Items[1].m_nWeekMinute, 1200);
}

}  // namespace clientidentityprogramtest
