// The trap sender's settings from consoles against the real qvsystem_dc: the
// administrator stores and reads them, other roles are refused; the
// destinations are paired with the stored ones ignoring letter case, the
// communities are kept only in the stored-secret form (psql, answers and
// audit remarks show none), and an empty community keeps the stored one.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "serv/clnt/recordtext.h"

namespace opersnmpconfigtest {

struct SDest {
    const char* pszCommunity;
    const char* pszDestination;
};

class OperSnmpConfig : public COperatorServerTest {
protected:
    CApiError Store(COperatorConsole& console, const std::vector<SDest>& dests, int64_t nFlag = 0x18)
    {
        SNMPConfig_Request_Msg request;
        request.m_Header.m_nTimeInterval = 300;
        request.m_Header.m_nMonitorFlag = nFlag;
        request.m_Header.m_nHeartbeatInterval = 60;
        request.m_Header.m_nMaxMemoryLoad = 80;
        request.m_Header.m_nMaxDiskLoad = 90;
        for (const SDest& dest : dests) {
            SNMPConfigList& item = request.m_Items.emplace_back();
            CopyRecordText(item.m_szCommunity, dest.pszCommunity);
            CopyRecordText(item.m_szDestination, dest.pszDestination);
        }
        SNMPConfig_Response_Msg response;
        return console.Call(request, response, 0);
    }
    CApiError Read(COperatorConsole& console, SNMPConfig_Response_Msg& response)
    {
        SNMPConfig_Request_Msg request;
        response.m_Items.clear();
        response.m_Error = CApiError();
        return console.Call(request, response, 1);
    }
    // The stored rows with the community's form: S stored-secret, E empty.
    std::string Dests()
    {
        return Query("SELECT CASE WHEN community LIKE 'aes-256-cbc$%' THEN 'S' WHEN community = '' THEN 'E' "
                     "ELSE community END, destination FROM snmp_dest ORDER BY destination, community");
    }
    std::string Communities() { return Query("SELECT community FROM snmp_dest ORDER BY destination, community"); }
};

TEST_F(OperSnmpConfig, StoresPairDestinationsIgnoringCaseAndKeepCommunitiesSecret)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    // Nothing stored yet: field 11 is 2 and every value 0.
    SNMPConfig_Response_Msg read;
    ASSERT_EQ(Read(root, read).m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_EQ(read.m_Header.m_nField11, 2);
    EXPECT_EQ(read.m_Header.m_nTimeInterval, 0);
    EXPECT_TRUE(read.m_Items.empty());

    // The first store makes the row and adds the destinations.
    ASSERT_EQ(Store(root, {{"public-one", "nms1.example.org"}, {"Second", "10.0.0.2"}}).m_nNumber, 0);
    EXPECT_EQ(Query("SELECT time_interval, monitor_flag, heartbeat_interval, maxmemoryload, maxdiskload "
                    "FROM snmp_config"),
              "300|24|60|80|90\n");
    EXPECT_EQ(Dests(), "S|10.0.0.2\nS|nms1.example.org\n");
    EXPECT_EQ(Query("SELECT count(*) FROM snmp_dest WHERE community LIKE '%public%' OR community LIKE "
                    "'%Second%'"),
              "0\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id FROM qv_audit WHERE table_id IN (32, 33) ORDER BY id"),
              "root|1|32\nroot|1|33\nroot|1|33\n");
    const std::string sRemarks = Query("SELECT remark FROM qv_audit WHERE table_id = 33 ORDER BY id");
    EXPECT_NE(sRemarks.find("nms1.example.org"), std::string::npos) << sRemarks;
    for (const char* pszSecret : {"public", "Second", "community", "aes-256"})
        EXPECT_EQ(sRemarks.find(pszSecret), std::string::npos) << pszSecret << " in " << sRemarks;

    // The read answers the destinations without communities.
    ASSERT_EQ(Read(root, read).m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_EQ(read.m_Header.m_nTimeInterval, 300);
    EXPECT_EQ(read.m_Header.m_nMonitorFlag, 0x18);
    EXPECT_EQ(read.m_Header.m_nMaxDiskLoad, 90);
    EXPECT_EQ(read.m_Header.m_nField11, 2);
    ASSERT_EQ(read.m_Items.size(), 2u);
    for (const SNMPConfigList& item : read.m_Items)
        EXPECT_STREQ(item.m_szCommunity, "") << item.m_szDestination;

    // Each case stores a list against what the previous left; "kept" means
    // the stored texts of the rows did not change (no delete, no insert).
    struct Case {
        const char* pszName;
        std::vector<SDest> dests;
        const char* pszRows;
        bool bKept;
    };
    const Case cases[] = {
        {"same list in other letter case", {{"PUBLIC-ONE", "NMS1.example.org"}, {"second", "10.0.0.2"}},
         "S|10.0.0.2\nS|nms1.example.org\n", true},
        {"empty communities keep the stored ones", {{"", "nms1.example.org"}, {"", "10.0.0.2"}},
         "S|10.0.0.2\nS|nms1.example.org\n", true},
        {"two equal items against one row", {{"public-one", "nms1.example.org"}, {"public-one", "nms1.example.org"}},
         "S|nms1.example.org\nS|nms1.example.org\n", false},
        {"a changed community replaces its row", {{"other-community", "nms1.example.org"}},
         "S|nms1.example.org\n", false},
        {"an empty list removes every destination", {}, "", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.pszName);
        const std::string sBefore = Communities();
        ASSERT_EQ(Store(root, test.dests).m_nNumber, 0);
        EXPECT_EQ(Dests(), test.pszRows);
        if (test.bKept) {
            EXPECT_EQ(Communities(), sBefore);
        }
    }
    // The same values stored again write no audit row of snmp_config.
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 32"), "1\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 33 AND remark LIKE '%other-community%'"), "0\n");

    // Bit 0x10000 follows setting 40 (off here), whatever is stored.
    ASSERT_EQ(Store(root, {}, 0x10018).m_nNumber, 0);
    EXPECT_EQ(Query("SELECT monitor_flag FROM snmp_config"), std::to_string(0x10018) + "\n");
    ASSERT_EQ(Read(root, read).m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_EQ(read.m_Header.m_nMonitorFlag, 0x18);

    // Other roles are refused for both operations and change nothing; a
    // code beyond the message's is refused by the dispatcher.
    const std::string sRow = Query("SELECT * FROM snmp_config") + Dests();
    for (const char* pszAccount : {"acctmgr", "dataop", "viewer"}) {
        SCOPED_TRACE(pszAccount);
        COperatorConsole other;
        ASSERT_TRUE(LogIn(other, pszAccount));
        EXPECT_TRUE(HasKey(Store(other, {{"x", "nms9"}}), "QVERR_USER_NOT_ALLOWED_OPERATION"));
        EXPECT_TRUE(HasKey(Read(other, read), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    }
    EXPECT_EQ(Query("SELECT * FROM snmp_config") + Dests(), sRow);

    // A table that cannot be read: the database's error, type 0x304.
    Query("ALTER TABLE snmp_dest RENAME COLUMN destination TO destination_away");
    EXPECT_EQ(Read(root, read).m_nType, 0x304);
    EXPECT_EQ(Store(root, {{"a", "b"}}).m_nType, 0x304);
    Query("ALTER TABLE snmp_dest RENAME COLUMN destination_away TO destination");

    // Neither the server's log nor its event rows show a community.
    std::string sLogs = ReadWholeTestFile(ErrorFile()) + Query("SELECT * FROM event_log");
    std::transform(sLogs.begin(), sLogs.end(), sLogs.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* pszSecret : {"public-one", "other-community"})
        EXPECT_EQ(sLogs.find(pszSecret), std::string::npos) << pszSecret;
}

TEST_F(OperSnmpConfig, WithSetting40OnTheReadSetsBit0x10000AndAPlainStoredCommunityIsRewritten)
{
    StartServer(0, false, {}, ", (40, '1')");
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // A row written in clear by an older installation.
    Query("INSERT INTO snmp_config (monitor_flag) VALUES (8)");
    Query("INSERT INTO snmp_dest (community, destination) VALUES ('cleartext', 'nms1')");
    SNMPConfig_Response_Msg read;
    ASSERT_EQ(Read(root, read).m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_EQ(read.m_Header.m_nMonitorFlag, 0x10008);
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_STREQ(read.m_Items[0].m_szCommunity, "");
    // Named again, it is stored in the stored-secret form.
    ASSERT_EQ(Store(root, {{"cleartext", "nms1"}}).m_nNumber, 0);
    EXPECT_EQ(Dests(), "S|nms1\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE remark LIKE '%cleartext%'"), "0\n");
}

}  // namespace opersnmpconfigtest
