// The set checks of group replication run by the local director on the test
// PostgreSQL and a storage location of the test's own: this process is
// member 1 of three, members 2 and 3 are stand-ins (127.0.0.2 and .3) that
// answer GrpBackupSet with the records a case gives them, or refuse.  The
// requests queued are read off the director's replication queue: what the
// comparison of each set asks of each member, local deletions under this
// server's id, a native-size exchange per member that answered, nothing
// from a member that refused; the client check deactivates the active rows
// of sets no longer stored, but not while the storage does not answer.  The
// native-size exchange with a member takes only the asked client's items.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/healingpartner.h"
#include "common/overridesettings.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/setnativesizes.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "sysrecords/storagedbfixture.h"
#include "util/configids.h"

namespace {

GrpSetNativeSizeList NativeItem(int64_t nBoxId, int64_t nReqId, double dNative, int64_t nTime)
{
    GrpSetNativeSizeList item;
    item.m_nAccountID = 3;
    item.m_nBoxId = nBoxId;
    item.m_nReqId = nReqId;
    item.m_dNativeSize = dNative;
    item.m_nNativeUpdTime = nTime;
    return item;
}

GrpBackupSetList Record(int64_t nReqId, int64_t nTime, int64_t nFlags)
{
    GrpBackupSetList record;
    record.m_nReqId = nReqId;
    record.m_sSetName = "set " + std::to_string(nReqId);
    record.m_nSetTime = nTime;
    record.m_nSetFlags = nFlags;
    return record;
}

}  // namespace

class GroupSetCheck : public CStorageDbTest {
protected:
    void SetUp() override
    {
        CStorageDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Connection.AddPooled(m_Db, 4));
        int nPort = 0;
        ASSERT_TRUE(StartPartnersAtOnePort(m_Members, {2, 3}, nPort));
        UsePartnerGroup(m_Settings, nPort);
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), "
                              "(2, '127.0.0.2'), (3, '127.0.0.3')"));
        // Customer 3 with its shared client 30 (C30), and an unshared client
        // 31 (C31).
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, flag) VALUES (3, 'A3', 48)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES "
                              "(30, 'A3', 'C30', 49), (31, 'A3', 'C31', 1)"));
        Drain();
    }
    void TearDown() override
    {
        GroupConnectionPool().Clear();
        m_Members.clear();
        Drain();
        CStorageDbTest::TearDown();
    }

    // A set folder of client 30, with a description unless nFlags < 0.
    void PutSet(int64_t nReqId, int64_t nTime, int64_t nFlags)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, 3, 30, nReqId);
        PutDir(sPath);
        if (nFlags < 0)
            return;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "set " + std::to_string(nReqId);
        desc.syncTime = nTime;
        desc.flags = static_cast<uint64_t>(nFlags);
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }

    // The queue as "set|type|member" lines, emptied.
    std::string Drain()
    {
        std::vector<ReplicationRequest> queued;
        GetQvDirector().ReplicationGetRequests(queued);
        std::string sOut;
        for (const ReplicationRequest& request : queued)
            sOut += std::to_string(request.nSetId) + "|" + std::to_string(request.nKind) + "|" +
                    std::to_string(request.nMemberId) + "\n";
        ReplicationRequest request;
        while (GetQvDirector().ReplicationNextRequest(request, false))
            request = ReplicationRequest();
        return sOut;
    }

    COverrideSettings m_Settings;
    std::vector<std::unique_ptr<CHealingPartner>> m_Members;
};

// One set against member 2's records (member 3 refuses and adds nothing):
// what the comparison asks, the member's other sets pulled or deleted there,
// and a set deleted here deleted locally and pushed nowhere.
TEST_F(GroupSetCheck, ASetCheckQueuesWhatEachComparisonAsksOfTheMember)
{
    m_Members[1]->SetBackupSets({}, 5);
    const struct {
        const char* pszCase;
        int64_t nLocalTime;
        int64_t nLocalFlags;   // -1: no description
        std::vector<GrpBackupSetList> member;
        const char* pszQueued;
    } cases[] = {
        {"same state", 100, 0, {Record(1, 100, 0)}, ""},
        {"newer here", 200, 0, {Record(1, 100, 0)}, "1|3|2\n"},
        {"older here", 50, 0, {Record(1, 100, 0)}, "1|2|2\n"},
        {"the member's copy incomplete", 100, 0, {Record(1, 100, 0x40)}, "1|3|2\n"},
        {"this copy incomplete", 100, 0x40, {Record(1, 100, 0)}, "1|2|2\n"},
        {"the member deleted it", 200, 0, {Record(1, 100, 0x02)}, "1|1|2\n"},
        {"no description here", 100, -1, {Record(1, 100, 0)}, "1|5|2\n"},
        {"no description here, lacking there", 100, -1, {}, ""},
        {"the member lacks it", 100, 0, {}, "1|3|2\n"},
        {"deleted here, lacking there", 100, 0x02, {}, "1|1|1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Physical("data"));
        PutSet(1, c.nLocalTime, c.nLocalFlags);
        m_Members[0]->SetBackupSets(c.member);
        CApiError error;
        ASSERT_TRUE(GetQvDirector().ReplicationCheckBackupset(3, 30, 1, error, false)) << error.m_sText;
        EXPECT_EQ(Drain(), c.pszQueued);
    }
    // The member was asked for the set alone.
    const std::vector<GrpBackupSetReq> asks = m_Members[0]->BackupSetAsks();
    ASSERT_FALSE(asks.empty());
    EXPECT_EQ(asks.back().m_nReqId, 1);
    EXPECT_EQ(asks.back().m_nBoxId, 30);
}

// The whole client: the stored sets, the deleted set only the database
// knows, the active row of a set no longer stored (deactivated), what
// member 2 holds besides, and its native-size exchange; urgent requests go
// to the queue's front in their sorted order.
TEST_F(GroupSetCheck, AClientCheckComparesEverySetAndDeactivatesRowsOfSetsNoLongerStored)
{
    PutSet(1, 100, 0);
    PutSet(2, 200, 0x02);
    PutSet(8, 0, -1);   // no description: not sent to member 2, which lacks it
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name, delete_time) VALUES "
                          "(30, 1, 1, 'one', 0), (30, 4, 1, 'four', 0), (30, 5, 0, 'five', 900)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size) VALUES (30, 1, 10), (30, 4, 40)"));
    m_Members[0]->SetBackupSets({Record(1, 100, 0), Record(3, 50, 0), Record(6, 70, 0x100), Record(7, 80, 0x02)});
    m_Members[1]->SetBackupSets({}, 5);
    ReplicationRequest earlier;
    earlier.nAccountId = 9;
    earlier.nBoxId = 90;
    earlier.nKind = 3;
    earlier.nMemberId = 2;
    GetQvDirector().ReplicationPutRequest(earlier, false);

    CApiError error;
    ASSERT_TRUE(GetQvDirector().ReplicationCheckClient("C30", error, true)) << error.m_sText;
    EXPECT_EQ(Drain(), "0|4|2\n2|1|1\n3|2|2\n7|1|2\n0|3|2\n");
    EXPECT_EQ(m_Db.Query("SELECT req_id || '|' || active FROM backup_sets WHERE box_id = 30 ORDER BY req_id"),
              "1|1\n4|0\n5|0\n");
    EXPECT_EQ(m_Db.Query("SELECT req_id FROM qvset_size WHERE box_id = 30 ORDER BY req_id"), "1\n");
    EXPECT_EQ(m_Members[0]->BackupSetAsks().back().m_nReqId, 0);

    // Neither an unknown nor an unshared client is checked.
    EXPECT_FALSE(GetQvDirector().ReplicationCheckClient("C0", error, false));
    EXPECT_NE(error.m_sText.find("C0"), std::string::npos) << error.m_sText;
    error = CApiError();
    EXPECT_FALSE(GetQvDirector().ReplicationCheckClient("C31", error, false));
    EXPECT_NE(error.m_sText.find("C31"), std::string::npos) << error.m_sText;
    EXPECT_EQ(Drain(), "");
}

// A client whose folder is gone loses every active row; while the storage
// location itself is missing (as an unmounted one looks) nothing is
// deactivated.
TEST_F(GroupSetCheck, AMissingClientFolderDeactivatesItsSetsButAMissingLocationDoesNot)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name) VALUES "
                          "(30, 1, 1, 'one'), (30, 2, 1, 'two')"));
    m_Members[0]->SetBackupSets({});
    m_Members[1]->SetBackupSets({});

    std::filesystem::rename(Path("loc1"), Path("loc1-away"));
    CApiError error;
    ASSERT_TRUE(GetQvDirector().ReplicationCheckClient("C30", error, false)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets WHERE box_id = 30 AND active = 1"), "2\n");
    std::filesystem::rename(Path("loc1-away"), Path("loc1"));

    Drain();
    ASSERT_TRUE(GetQvDirector().ReplicationCheckClient("C30", error, false)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets WHERE box_id = 30 AND active = 1"), "0\n");
    EXPECT_EQ(Drain(), "0|4|2\n0|4|3\n");
}

// While the location does not answer, member 2's sets are not pulled as if
// they were missing here (they may lie on the unseen location): only what
// the member itself marked deleted and the database's deleted rows still
// count.  Once the location is back, the client's folder is known to be
// gone and the sets come here.
TEST_F(GroupSetCheck, WhileTheLocationDoesNotAnswerNoSetIsPulledForLookingMissing)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name, delete_time) VALUES "
                          "(30, 1, 1, 'one', 0), (30, 4, 0, 'four', 900)"));
    m_Members[0]->SetBackupSets({Record(1, 100, 0), Record(2, 100, 0x02), Record(3, 100, 0x100), Record(4, 100, 0)});
    m_Members[1]->SetBackupSets({});

    std::filesystem::rename(Path("loc1"), Path("loc1-away"));
    CApiError error;
    ASSERT_TRUE(GetQvDirector().ReplicationCheckClient("C30", error, false)) << error.m_sText;
    EXPECT_EQ(Drain(), "0|4|2\n0|4|3\n2|1|2\n4|1|2\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets WHERE box_id = 30 AND active = 1"), "1\n");
    std::filesystem::rename(Path("loc1-away"), Path("loc1"));

    ASSERT_TRUE(GetQvDirector().ReplicationCheckClient("C30", error, false)) << error.m_sText;
    EXPECT_EQ(Drain(), "0|4|2\n0|4|3\n1|2|2\n2|1|2\n4|1|2\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets WHERE box_id = 30 AND active = 1"), "0\n");
}

// The native-size exchange sends this server's rows of the request's client
// (of its set, when one is given) and takes from the member's answer only
// the items of that client and set: an item of another client or set
// changes nothing here.
TEST_F(GroupSetCheck, ANativeSizeExchangeTakesOnlyTheRequestsClientAndSetFromTheAnswer)
{
    m_Settings.SetLong(configid::kNativeSizeSetting, 1);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, native_size, native_upd_time) VALUES "
                          "(30, 1, 10, 1), (30, 2, 20, 1), (31, 1, 30, 1)"));
    const struct {
        int64_t nSetId;
        std::vector<GrpSetNativeSizeList> answer;
        const char* pszSent;    // box/set of the items sent
        const char* pszAfter;   // box|set|native|time of every row
    } cases[] = {
        {0,
         {NativeItem(30, 1, 500, 5), NativeItem(31, 1, 700, 5), NativeItem(30, 2, 600, 5)},
         "30/1 30/2 ",
         "30|1|500|5\n30|2|600|5\n31|1|30|1\n"},
        {1, {NativeItem(30, 2, 900, 9), NativeItem(30, 1, 800, 9)}, "30/1 ", "30|1|800|9\n30|2|600|5\n31|1|30|1\n"},
    };
    size_t nSentBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nSetId);
        m_Members[0]->SetNativeSizes(c.answer);
        ExchangeSetNativeSizes(3, 30, c.nSetId, 2, "C30");
        const std::vector<GrpSetNativeSizeList> sent = m_Members[0]->NativeSizesSent();
        std::string sSent;
        for (size_t i = nSentBefore; i < sent.size(); ++i)
            sSent += std::to_string(sent[i].m_nBoxId) + "/" + std::to_string(sent[i].m_nReqId) + " ";
        nSentBefore = sent.size();
        EXPECT_EQ(sSent, c.pszSent);
        EXPECT_EQ(m_Db.Query("SELECT box_id || '|' || req_id || '|' || native_size::bigint || '|' || native_upd_time "
                             "FROM qvset_size ORDER BY box_id, req_id"),
                  c.pszAfter);
    }
}
