// The group handlers that prepare and start a set's replication, on the test
// PostgreSQL server and a storage location of the test's own: the set list
// from storage and backup_sets, the owner refusals before anything is read
// or started, the status comparison and the native-size exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "group/groupmessages.h"
#include "group/groupreplicationhandlers.h"
#include "group/groupreplicationstart.h"
#include "groupsessionfake.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/records/grpstatusrecords.h"
#include "sysrecords/storagedbfixture.h"

namespace groupreplicationhandlers_pg {

// Records what the handler started.
class CRecordingStarter : public IGroupReplicationStarter {
public:
    // Notes the call and returns true without touching the error, so the handler sees a successful
    // start. The texts built by the three recorded calls are compared literally in the owner test.
    bool StartReceive(const GrpReplicationReq& request, const std::shared_ptr<Api_Server_Manager>&,
                      CApiError&) override
    {
        m_Started.push_back("receive " + std::to_string(request.m_nReqId));
        return true;
    }
    bool StartDelete(int64_t, int64_t, int64_t nReqId, CApiError&) override
    {
        m_Started.push_back("delete " + std::to_string(nReqId));
        return true;
    }
    // The member id is recorded too, because the handler takes it from the session and not from
    // the request.
    bool StartSend(int64_t, int64_t, int64_t nReqId, int64_t nMemberId, CApiError&) override
    {
        m_Started.push_back("send " + std::to_string(nReqId) + " to " + std::to_string(nMemberId));
        return true;
    }
    // Succeeds without a record, so a call to it would not show in m_Started.
    bool StartClientChecks(const std::vector<GrpAdminList>&, CApiError&) override { return true; }
    // Holds the calls in the order they came; a test that counts per case must clear it between
    // cases.
    std::vector<std::string> m_Started;
};

class GroupReplicationHandlers : public CStorageDbTest {
protected:
    void SetUp() override
    {
        CStorageDbTest::SetUp();
        // As the base SetUp can skip or fail without leaving this function, the state has to be
        // asked for before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_Settings.SetLong(configid::kGroupReplication, 1);
        // The global now points at a member of this fixture, so TearDown has to clear it before
        // the fixture is destroyed.
        SetGroupReplicationStarter(&m_Starter);
        m_Session.SetLoginEx("GROUP(2)", "", "10.0.0.1");
        // This is the member id that a send back is expected to name: "send 2 to 2" is set 2 to
        // member 2.
        m_Session.SetPeerMemberId(2);
        // Customer 3 and its client 30 shared; customer 4 shared with an
        // unshared client 41 and a shared client 40; customer 5 not shared
        // with a shared client 50.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, flag) VALUES "
                              "(3, 'A3', 48), (4, 'A4', 32), (5, 'A5', 0)"));
        // Bit 32 is what marks a row as shared. 49 is 32 + 16 + 1 and counts as shared, while
        // client 41 with flag 1 does not.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES "
                              "(30, 'A3', 'C30', 49), (40, 'A4', 'C40', 32), (41, 'A4', 'C41', 1), "
                              "(50, 'A5', 'C50', 32)"));
    }
    void TearDown() override
    {
        // Cleared first, while m_Starter still exists.
        SetGroupReplicationStarter(nullptr);
        CStorageDbTest::TearDown();
    }

    // A set folder of client 30 with a description (or none).
    void PutSet(int64_t nReqId, const char* pszName, int64_t nTime, uint64_t nFlags, bool bDescription = true)
    {
        std::string sPath;
        // The owner is fixed to customer 3 and client 30, the pair that is shared on both levels.
        g_sPathManager.GetSetPath(sPath, 3, 30, nReqId);
        PutDir(sPath);
        if (!bDescription)
            return;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        // These four fields come back in the set list as name, type, time and flags: set 2 is
        // listed as 2|Docs|7|1000|64, where 7 is headerValue3 and 64 is 0x40.
        desc.text1 = pszName;
        desc.headerValue3 = 7;
        desc.syncTime = nTime;
        desc.flags = nFlags;
        CApiError error;
        // A failed ASSERT leaves only this helper. The calling test goes on, but is marked as
        // failed.
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }

    // The handler is expected to return 0 for refusals as well; these are found in the response's
    // m_Error. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    GrpBackupSet_Response_Msg BackupSets(int64_t nAccId, int64_t nBoxId, int64_t nReqId)
    {
        GrpBackupSet_Request_Msg request;
        request.m_Header.m_nAccId = nAccId;
        request.m_Header.m_nBoxId = nBoxId;
        request.m_Header.m_nReqId = nReqId;
        GrpBackupSet_Response_Msg response;
        EXPECT_EQ(GrpOnBackupSet(nullptr, &m_Session, &request, &response, 0), 0);
        return response;
    }
    // Hands back only the error of the answer. What was started is read from m_Starter, which
    // keeps the calls of every use of this helper until it is cleared.
    CApiError Replication(int64_t nAccId, int64_t nBoxId, int64_t nReqId, int nOperation)
    {
        GrpReplication_Request_Msg request;
        request.m_Header.m_nAccId = nAccId;
        request.m_Header.m_nBoxId = nBoxId;
        request.m_Header.m_nReqId = nReqId;
        GrpReplication_Response_Msg response;
        EXPECT_EQ(GrpOnReplication(nullptr, &m_Session, &request, &response, nOperation), 0);
        return response.m_Error;
    }

    // One line per item: set id, name, type, time and flags. Each line ends with a newline, which
    // the splitting loop in the list test relies on.
    static std::string Listed(const GrpBackupSet_Response_Msg& response)
    {
        std::string s;
        for (const GrpBackupSetList& item : response.m_Items)
            s += std::to_string(item.m_nReqId) + "|" + item.m_sSetName + "|" + std::to_string(item.m_nSetType) +
                 "|" + std::to_string(item.m_nSetTime) + "|" + std::to_string(item.m_nSetFlags) + "\n";
        return s;
    }

    COverrideSettings m_Settings;
    CRecordingStarter m_Starter;
    CFakeGroupSession m_Session{"10.0.0.1"};
};

TEST_F(GroupReplicationHandlers, BackupSetListsStoredSetsThenDeletedRowsOnly)
{
    PutSet(2, "Docs", 1000, 0x40);
    PutSet(5, "", 0, 0, false);  // no description: listed as unreadable
    // Set 2 is both stored and in the table and must be listed once. Set 7 has no folder but a
    // delete time, so it comes from its row.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, set_type, active, delete_time, "
                          "lastbkup_time) VALUES (30, 2, 'Docs', 7, 1, 0, 10), (30, 7, 'Gone', 3, 0, 900, 20), "
                          "(30, 8, 'Kept', 1, 1, 0, 30)"));
    // Set id 0 asks for all sets of the client.
    const GrpBackupSet_Response_Msg all = BackupSets(3, 30, 0);
    EXPECT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    // The stored sets (in the iterator's order, which is the directory's),
    // then the deleted row; set 8 has no folder and no delete time.
    ASSERT_EQ(all.m_Items.size(), 3u);
    // Only the place of the deleted row is certain: it follows the stored sets, whose order
    // depends on the directory.
    EXPECT_EQ(all.m_Items[2].m_nReqId, 7);
    std::vector<std::string> lines;
    std::string sAll = Listed(all);
    // Cuts the text at each newline and starts again just behind it. The last line also ends with
    // one, so the loop stops when nAt reaches the size.
    for (size_t nAt = 0; nAt < sAll.size();) {
        const size_t nEnd = sAll.find('\n', nAt);
        lines.push_back(sAll.substr(nAt, nEnd - nAt));
        nAt = nEnd + 1;
    }
    std::sort(lines.begin(), lines.end());
    // Set 5 without a description gets flag 512 and empty values. Set 7 shows its delete time 900,
    // not its last backup time 20, and flag 256.
    EXPECT_EQ(lines, (std::vector<std::string>{"2|Docs|7|1000|64", "5||0|0|512", "7|Gone|3|900|256"}));

    EXPECT_EQ(Listed(BackupSets(3, 30, 2)), "2|Docs|7|1000|64\n");
    EXPECT_EQ(Listed(BackupSets(3, 30, 7)), "7|Gone|3|900|256\n");
    // A negative set id names at most the dump entry; the client has none.
    EXPECT_EQ(Listed(BackupSets(3, 30, -5)), "");
}

TEST_F(GroupReplicationHandlers, OwnerRefusalsComeBeforeAnythingIsListedOrStarted)
{
    // Gives the shared case exactly one set to list; the refused cases must list none.
    PutSet(2, "Docs", 1000, 0);
    struct {
        const char* pszCase;
        int64_t nAccId;
        int64_t nBoxId;
        // Null marks the case that is allowed; otherwise the key whose number must be answered.
        const char* pszKey;
    } const kCases[] = {
        {"shared", 3, 30, nullptr},
        {"another customer's account id", 4, 30, "RODOZIRIZ_CONFIGURATION_ERR"},
        {"client not shared", 4, 41, "QVERR_GROUP_CLIENT_NOT_SHARED"},
        {"customer not shared", 5, 50, "QVERR_GROUP_ACCOUNT_NOT_SHARED"},
        {"unknown client", 3, 99, "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {"account id 0", 0, 30, "QVERR_INVALID_DIR_LOCATION"},
        {"client id -1", 3, -1, "QVERR_INVALID_DIR_LOCATION"},
    };
    std::vector<std::string> started;
    for (const auto& c : kCases) {
        // Both handlers are held to the same number, so the list and the start must refuse an
        // owner for the same reason.
        const int64_t nExpected = c.pszKey != nullptr ? KeyNumber(c.pszKey) : 0;
        const GrpBackupSet_Response_Msg listed = BackupSets(c.nAccId, c.nBoxId, 0);
        EXPECT_EQ(listed.m_Error.m_nNumber, nExpected) << c.pszCase << ": " << listed.m_Error.m_sText;
        EXPECT_EQ(listed.m_Items.size(), c.pszKey != nullptr ? 0u : 1u) << c.pszCase;
        m_Starter.m_Started.clear();
        // Receive, delete and send back. Operation 3 is left out, as it is refused for every owner
        // and has a test of its own.
        for (int nOperation : {0, 1, 2}) {
            const CApiError started = Replication(c.nAccId, c.nBoxId, 2, nOperation);
            EXPECT_EQ(started.m_nNumber, nExpected) << c.pszCase << " op " << nOperation;
        }
        EXPECT_EQ(m_Starter.m_Started.size(), c.pszKey != nullptr ? 0u : 3u) << c.pszCase;
        // Gathers the calls of all cases. As refused ones add nothing, the list compared below
        // holds just the three from the shared case.
        started.insert(started.end(), m_Starter.m_Started.begin(), m_Starter.m_Started.end());
    }
    // The send back goes to the member logged in on the connection.
    EXPECT_EQ(started, (std::vector<std::string>{"receive 2", "delete 2", "send 2 to 2"}));
    // The another-customer case names the field, not the ids.
    EXPECT_NE(Replication(4, 30, 2, 0).m_sText.find("AccountID"), std::string::npos);
}

TEST_F(GroupReplicationHandlers, ReplicationOffRefusesEveryOperationAndHealingIsNotServedYet)
{
    // The feature is still on here, so the refusal comes from the operation itself. Its number is
    // 0, the same as for a success, so the type and text have to be checked too.
    const CApiError healing = Replication(3, 30, 2, 3);
    EXPECT_EQ(healing.m_nNumber, 0);
    EXPECT_EQ(healing.m_nType, 0x301);
    EXPECT_EQ(healing.m_sText, "QVERR_INVALID_OPERATION");
    m_Settings.SetLong(configid::kGroupReplication, 0);
    // Operation 3 now answers with the disabled feature as well, which shows that the setting is
    // looked at before the operation.
    for (int nOperation : {0, 1, 2, 3})
        EXPECT_EQ(Replication(3, 30, 2, nOperation).m_nNumber, KeyNumber("RODOZIRIZ_DISABLED_FEATURE_ERR"));
    // Covers both halves so far: neither healing nor any operation with the setting off reached
    // the starter.
    EXPECT_TRUE(m_Starter.m_Started.empty());
    // Without a starter the receive is not served either.
    m_Settings.SetLong(configid::kGroupReplication, 1);
    SetGroupReplicationStarter(nullptr);
    EXPECT_EQ(Replication(3, 30, 2, 0).m_sText, "QVERR_INVALID_OPERATION");
}

TEST_F(GroupReplicationHandlers, ReplicationStatusComparesWithTheLocalDescription)
{
    // Three local states to compare with: a readable set, one with the receiving bit 0x40, and a
    // folder without a description.
    PutSet(2, "Docs", 1000, 0);
    PutSet(3, "Busy", 1000, 0x40);
    PutSet(4, "", 0, 0, false);
    // The flags go out in m_nStatus, and the answer puts the status into the same field.
    // Unreadable on either side gives 4 before times are compared: flag 0x200 at the equal time
    // 1000 still gives 4. With both readable, the later time is answered: asked 10 against local
    // 1000 gives status 2 and time 1000, asked 2000 gives 3 and 2000.
    struct {
        const char* pszCase;
        int64_t nAccId;
        int64_t nBoxId;
        int64_t nReqId;
        int64_t nTime;
        int64_t nFlags;
        int64_t nStatus;
        int64_t nAnswerTime;
    } const kCases[] = {
        {"asked unreadable", 3, 30, 2, 1000, 0x200, 4, 1000},
        {"local unreadable", 3, 30, 4, 5, 0, 4, 5},
        {"equal, asked receiving", 3, 30, 2, 1000, 0x40, 2, 1000},
        {"equal, local receiving", 3, 30, 3, 1000, 0, 3, 1000},
        {"equal", 3, 30, 2, 1000, 0, 1, 1000},
        {"asked later", 3, 30, 2, 2000, 0, 3, 2000},
        {"asked earlier", 3, 30, 2, 10, 0, 2, 1000},
        {"missing here, time 0", 3, 30, 9, 0, 0, 1, 0},
        {"missing here, time above 0", 3, 30, 9, 50, 0, 3, 50},
        // Another customer's account id: answered as not held here.
        {"not this customer's client", 4, 30, 2, 10, 0, 3, 10},
        {"set id 0", 3, 30, 0, 10, 0, 3, 10},
    };
    // All cases travel in one request, so the test also shows that one item's result does not
    // spill into the next.
    GrpReplicationStatus_Request_Msg request;
    for (const auto& c : kCases) {
        GrpReplicationStatusList item;
        item.m_nAccountID = c.nAccId;
        item.m_nBoxId = c.nBoxId;
        item.m_sLabel = c.pszCase;
        item.m_nReqId = c.nReqId;
        // A marker the handler has no use for in the comparison; it must come back unchanged, like
        // the label.
        item.m_nExtraId = 77;
        item.m_nSetTime = c.nTime;
        item.m_nStatus = c.nFlags;
        request.m_Items.push_back(item);
    }
    GrpReplicationStatus_Response_Msg response;
    ASSERT_EQ(GrpOnReplicationStatus(nullptr, &m_Session, &request, &response, 0), 0);
    // Must be an ASSERT: the loop below indexes the answers by case number and would read past the
    // end of a shorter list.
    ASSERT_EQ(response.m_Items.size(), std::size(kCases));
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        EXPECT_EQ(response.m_Items[i].m_sLabel, c.pszCase);
        EXPECT_EQ(response.m_Items[i].m_nExtraId, 77) << c.pszCase;
        EXPECT_EQ(response.m_Items[i].m_nStatus, c.nStatus) << c.pszCase;
        EXPECT_EQ(response.m_Items[i].m_nSetTime, c.nAnswerTime) << c.pszCase;
    }
}

TEST_F(GroupReplicationHandlers, SetNativeSizeKeepsTheLaterValuesOnBothSides)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, native_size, deleted_size, max_generations, "
                          "min_generations, curr_generations, native_upd_time) VALUES "
                          "(30, 1, 100, 1, 5, 1, 3, 500), (30, 2, 200, 2, 6, 2, 4, 500), "
                          "(30, 3, 300, 3, 7, 3, 5, 0)"));
    GrpSetNativeSize_Request_Msg request;
    // The values 9 to 12 differ from everything stored in their columns, so the final query shows
    // for each row whether it was replaced as a whole or left alone.
    auto item = [](int64_t nReqId, double dNative, int64_t nTime) {
        GrpSetNativeSizeList entry;
        entry.m_nAccountID = 3;
        entry.m_nBoxId = 30;
        entry.m_nReqId = nReqId;
        entry.m_dNativeSize = dNative;
        entry.m_dDeletedSize = 9;
        entry.m_nMaxGenerations = 10;
        entry.m_nMinGenerations = 11;
        entry.m_nCurrGenerations = 12;
        entry.m_nNativeUpdTime = nTime;
        return entry;
    };
    request.m_Items.push_back(item(1, 111, 600));  // newer: stored, not answered
    request.m_Items.push_back(item(2, 222, 400));  // older: the stored values answered
    request.m_Items.push_back(item(3, 333, 1));    // stored time 0: taken
    request.m_Items.push_back(item(9, 999, 700));  // unknown set: neither
    GrpSetNativeSize_Response_Msg response;
    ASSERT_EQ(GrpOnSetNativeSize(nullptr, &m_Session, &request, &response, 0), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    // Only the set whose stored time is later is answered. The sender needs no answer for values
    // that were taken from it.
    ASSERT_EQ(response.m_Items.size(), 1u);
    EXPECT_EQ(response.m_Items[0].m_nReqId, 2);
    EXPECT_EQ(response.m_Items[0].m_dNativeSize, 200);
    EXPECT_EQ(response.m_Items[0].m_nCurrGenerations, 4);
    EXPECT_EQ(response.m_Items[0].m_nNativeUpdTime, 500);
    // Row 2 keeps all its old values, row 3 takes time 1 because its stored time was 0, and set 9
    // gets no new row.
    EXPECT_EQ(m_Db.Query("SELECT req_id, native_size, deleted_size, max_generations, min_generations, "
                         "curr_generations, native_upd_time FROM qvset_size ORDER BY req_id"),
              "1|111|9|10|11|12|600\n2|200|2|6|2|4|500\n3|333|9|10|11|12|1\n");
}

// Items of clients that are not shared under the account they name are
// neither answered nor stored, however new.
TEST_F(GroupReplicationHandlers, SetNativeSizeLeavesTheRowsOfClientsNotSharedUnderTheirAccount)
{
    // Every client has a row at time 500, so a refused item cannot pass just because there was
    // nothing to change or to answer.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, native_size, native_upd_time) VALUES "
                          "(30, 1, 100, 500), (40, 1, 400, 500), (41, 1, 410, 500), (50, 1, 500, 500)"));
    // Client 40 is itself shared, but under customer 4; naming account 3 is enough to leave it
    // out. The same goes for client 30 with account 0.
    const struct {
        const char* pszCase;
        int64_t nAccountId, nBoxId;
    } refused[] = {
        {"client not shared", 4, 41},
        {"customer not shared", 5, 50},
        {"another account's client", 3, 40},
        {"no account id", 0, 30},
    };
    GrpSetNativeSize_Request_Msg request;
    for (const auto& c : refused) {
        // The two times lie on either side of the stored 500, so each client tries both ways in
        // which an item could have an effect.
        for (int64_t nTime : {900, 100}) {   // newer: would be stored; older: would be answered
            GrpSetNativeSizeList entry;
            entry.m_nAccountID = c.nAccountId;
            entry.m_nBoxId = c.nBoxId;
            entry.m_nReqId = 1;
            entry.m_dNativeSize = 7;
            entry.m_nNativeUpdTime = nTime;
            request.m_Items.push_back(entry);
        }
    }
    GrpSetNativeSize_Response_Msg response;
    ASSERT_EQ(GrpOnSetNativeSize(nullptr, &m_Session, &request, &response, 0), 0);
    // Refused items are passed over without an error for the whole request.
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_TRUE(response.m_Items.empty());
    // A stored item would show native size 7 and time 900 here.
    EXPECT_EQ(m_Db.Query("SELECT box_id || '|' || native_size || '|' || native_upd_time FROM qvset_size "
                         "ORDER BY box_id"),
              "30|100|500\n40|400|500\n41|410|500\n50|500|500\n");
}

}  // namespace groupreplicationhandlers_pg
