// Service-level events on the test PostgreSQL server: the rows AddSLAEvent
// writes into sla_event (names of the client or customer, the cluster
// node's name, texts cut to the report's sizes), the first backup that ended
// with errors marking the client and telling the operators through the
// installed services, the retention of 185 days, and a look-up that cannot
// run recording nothing; callers never wait for the database, and what
// they queued while it was away arrives once it is back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/tablehold.h"
#include "common/waituntil.h"
#include "qvlocale/localizedstring.h"
#include "sysrecords/slaevent.h"

namespace slaeventtest {

// Two configured nodes; records every notice.
class CRecordingServices : public ISLAEventServices {
public:
    bool GetClusterNodeName(long nNode, std::string& sName) override
    {
        static const char* const kNodes[] = {"node-a", "node-b"};
        if (nNode < 1 || nNode > 2)
            return false;
        sName = kNodes[nNode - 1];
        return true;
    }
    void NotifyClientStatusChanged(int64_t nBoxId, const std::string& sBoxNumber) override
    {
        m_Notices.push_back(std::to_string(nBoxId) + ":" + sBoxNumber);
    }
    std::vector<std::string> m_Notices;
};

class SLAEvents : public CServerDatabaseTest {
protected:
    SLAEvents() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        DiscardSLAEvents();  // an earlier test's events, whose database is gone
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pPrevious = SetSLAEventServices(&m_Services);
        m_bInstalled = true;
        s_SLAEventRetry.Set(std::chrono::milliseconds(1));
        // Customer 5 ("AC-5") with client 12 ("BX-12"); customer 6 without clients.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
                              "(5, 'AC-5', 'Firm Five'), (6, 'AC-6', 'Firm Six')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (12, 'AC-5', 'BX-12')"));
        m_tBefore = std::time(nullptr);
    }
    void TearDown() override
    {
        if (m_bInstalled) {
            EXPECT_TRUE(FlushSLAEvents(kWaitUntilDefault));
            SetSLAEventServices(m_pPrevious);
        }
        s_SLAEventRetry.Reset();
    }

    // Records the event and waits until the writer has done with it.
    void Add(int nType, long nNode, uint64_t nAccountId, int64_t nBoxId)
    {
        AddSLAEvent(nType, nNode, nAccountId, nBoxId);
        ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    }

    // The rows without their time, oldest first.
    std::string Rows()
    {
        return m_Db.Query("SELECT type, cluster_name, company_name, account_num, qvbox_snum FROM sla_event "
                          "ORDER BY ev_time, type");
    }
    void AddOldRow(int64_t nAgeSeconds, int nType)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO sla_event (type, ev_time) VALUES (" + std::to_string(nType) + ", " +
                              std::to_string(std::time(nullptr) - nAgeSeconds) + ")"));
    }

    CRecordingServices m_Services;
    ISLAEventServices* m_pPrevious = nullptr;
    bool m_bInstalled = false;
    int64_t m_tBefore = 0;
};

TEST_F(SLAEvents, RowsCarryTheNamesOfTheGivenIds)
{
    struct Case {
        const char* pszName;
        int nType;
        long nNode;
        uint64_t nAccountId;
        int64_t nBoxId;
        std::string sRow;
    };
    const std::string sUnknown = CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
    ASSERT_FALSE(sUnknown.empty());
    const std::vector<Case> cases = {
        {"bad stored data, no ids", 112, 0, 0, 0, "112||||"},
        {"client id (the account id is not needed)", 104, 0, 0, 12, "104||Firm Five|AC-5|BX-12"},
        {"account id only", 103, 0, 6, 0, "103||Firm Six|AC-6| "},
        {"unknown client", 119, 0, 5, 99, "119||||"},
        {"unknown account", 103, 0, 77, 0, "103||||"},
        {"node 2 of two", 113, 2, 0, 0, "113|node-b|||"},
        {"node 3 of two", 113, 3, 0, 0, "113|" + sUnknown + "|||"},
        {"negative node", 114, -1, 0, 0, "114||||"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM sla_event"));
        Add(c.nType, c.nNode, c.nAccountId, c.nBoxId);
        EXPECT_EQ(Rows(), c.sRow + "\n") << c.pszName;
        const int64_t tRow = std::atoll(m_Db.Query("SELECT ev_time FROM sla_event").c_str());
        EXPECT_GE(tRow, m_tBefore) << c.pszName;
        EXPECT_LE(tRow, static_cast<int64_t>(std::time(nullptr))) << c.pszName;
    }
    EXPECT_TRUE(m_Services.m_Notices.empty());
}

TEST_F(SLAEvents, TextsAreCutToTheReportSizesOnCharacterBoundaries)
{
    // "x" and 100 two-byte characters (201 bytes): the 152nd byte is the
    // first half of a character, so 151 bytes are kept.
    std::string sCompany = "x";
    for (int i = 0; i < 100; ++i)
        sCompany += "\xC3\xA9";
    const std::string sAccount(40, 'a');
    const std::string sBox(50, 'b');
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (8, '" + sAccount +
                          "', '" + sCompany + "')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (13, '" + sAccount + "', '" +
                          sBox + "')"));
    Add(104, 0, 8, 13);
    EXPECT_EQ(m_Db.Query("SELECT octet_length(company_name), octet_length(account_num), octet_length(qvbox_snum) "
                         "FROM sla_event"),
              "151|32|38\n");
    EXPECT_EQ(m_Db.Query("SELECT company_name FROM sla_event"), sCompany.substr(0, 151) + "\n");
}

TEST_F(SLAEvents, FirstFailedBackupMarksTheClientAndTellsTheOperatorsOnce)
{
    AddOldRow(186 * 86400, 1);
    Add(slaevent::kBackupEndedWithErrors, 0, 5, 12);
    EXPECT_EQ(m_Db.Query("SELECT backup_status FROM qvbox WHERE box_id = 12"), "1\n");
    EXPECT_EQ(m_Services.m_Notices, std::vector<std::string>{"12:BX-12"});
    EXPECT_EQ(Rows(), "101||Firm Five|AC-5|BX-12\n");  // the old row is gone

    // Already marked: the row and the retention, no second notice.
    AddOldRow(186 * 86400, 9);
    Add(slaevent::kBackupEndedWithErrors, 0, 5, 12);
    EXPECT_EQ(m_Services.m_Notices.size(), 1u);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_event WHERE type = 101"), "2\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_event WHERE type = 9"), "0\n");

    // A client without a row: the event is written, nobody is told.
    Add(slaevent::kBackupEndedWithErrors, 0, 0, 99);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_event WHERE type = 101"), "3\n");
    EXPECT_EQ(m_Services.m_Notices.size(), 1u);

    // A status the update cannot set (the database refuses it): the row is
    // in, nobody is told and the retention is skipped.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET backup_status = 0"));
    AddOldRow(186 * 86400, 10);
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION refuse_update() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN RAISE EXCEPTION 'refused'; END $$"));
    ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER qvbox_refuse BEFORE UPDATE ON qvbox FOR EACH ROW EXECUTE FUNCTION "
                          "refuse_update()"));
    Add(slaevent::kBackupEndedWithErrors, 0, 5, 12);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_event WHERE type = 101"), "4\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_event WHERE type = 10"), "1\n");
    EXPECT_EQ(m_Services.m_Notices.size(), 1u);
}

TEST_F(SLAEvents, RetentionKeepsRowsYoungerThan185Days)
{
    AddOldRow(186 * 86400, 12);
    AddOldRow(15984000 + 60, 13);
    AddOldRow(15984000 - 60, 15);
    AddOldRow(30 * 86400, 1);
    Add(114, 0, 0, 0);
    EXPECT_EQ(Rows(), "15||||\n1||||\n114||||\n");
}

TEST_F(SLAEvents, WithoutServicesANodeIsUnknownAndNobodyIsTold)
{
    SetSLAEventServices(nullptr);
    Add(113, 1, 0, 0);
    Add(slaevent::kBackupEndedWithErrors, 0, 5, 12);
    const std::string sUnknown = CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;
    EXPECT_EQ(m_Db.Query("SELECT type, cluster_name, company_name FROM sla_event ORDER BY type"),
              "101||Firm Five\n113|" + sUnknown + "|\n");
    EXPECT_EQ(m_Db.Query("SELECT backup_status FROM qvbox WHERE box_id = 12"), "1\n");
    EXPECT_TRUE(m_Services.m_Notices.empty());
}

TEST_F(SLAEvents, ALookUpThatCannotRunRecordsNothing)
{
    const size_t nDropped = DroppedSLAEvents();
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE customer RENAME TO customer_away"));
    Add(103, 0, 5, 0);
    Add(104, 0, 5, 12);
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(DroppedSLAEvents(), nDropped + 2);
    // Without ids nothing is looked up: the row is written.
    Add(112, 0, 0, 0);
    EXPECT_EQ(Rows(), "112||||\n");
}

// With the client and customer tables held by another session the writer
// waits in its look-up; the callers go on at once, an event beyond the
// queue's limit is dropped, and the queued rows arrive, in order and with
// the times of their calls, once the tables are free.
TEST_F(SLAEvents, CallersNeverWaitForTheDatabase)
{
    const size_t nLimit = SetSLAEventQueueLimit(3);
    const size_t nDropped = DroppedSLAEvents();
    {
        CTableHold hold(m_Db, "customer");
        ASSERT_TRUE(hold.IsHeld());
        const auto tStart = std::chrono::steady_clock::now();
        AddSLAEvent(103, 0, 6, 0);
        EXPECT_TRUE(WaitUntil([&] { return m_Db.Query(CTableHold::WaitersOn("customer")) == "1\n"; }));
        AddSLAEvent(slaevent::kBackupEndedWithErrors, 0, 5, 12);
        AddSLAEvent(113, 2, 0, 0);
        AddSLAEvent(104, 0, 5, 12);  // beyond the limit of 3
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
        EXPECT_EQ(DroppedSLAEvents(), nDropped + 1);
        EXPECT_FALSE(FlushSLAEvents(std::chrono::milliseconds(100)));
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_event"), "0\n");
    }
    ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
    SetSLAEventQueueLimit(nLimit);
    EXPECT_EQ(m_Db.Query("SELECT type, cluster_name, company_name, account_num, qvbox_snum FROM sla_event "
                         "ORDER BY ctid"),
              "103||Firm Six|AC-6| \n101||Firm Five|AC-5|BX-12\n113|node-b|||\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM sla_event WHERE ev_time < " + std::to_string(m_tBefore)), "0\n");
    EXPECT_EQ(m_Services.m_Notices, std::vector<std::string>{"12:BX-12"});
}

}  // namespace slaeventtest
