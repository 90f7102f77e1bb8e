// The system status rows made of each source's copy (statusrows.h), and
// the operation codes the status, media, size and version bodies refuse or
// ignore when called directly, without listener or dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/directorrecords.h"
#include "qvsystem/operator/server/opersysinfo.h"
#include "qvsystem/operator/server/operrestoremedia.h"
#include "qvsystem/operator/server/operstoredsize.h"
#include "qvsystem/operator/status/opersysstatus.h"
#include "qvsystem/operator/status/statusrows.h"
#include "system/chain/genericactivity.h"

namespace statusrows_test {

namespace {

// The row as one line: kind|counter|counter|time|text|name|id.
std::string Line(const SysStatusList& row)
{
    // All seven fields go into one text, so a single comparison covers the row and a failure
    // prints it whole. What a column holds depends on the row's kind: a lock or replication row
    // carries ids in the two counters and the time.
    return std::to_string(row.m_nKind) + "|" + std::to_string(row.m_nQueuedSends) + "|" +
           std::to_string(row.m_nWaitingRequests) + "|" + std::to_string(row.m_nConnectedSince) + "|" + row.m_sText +
           "|" + row.m_szUser + "|" + std::to_string(row.m_nConnectionId);
}

std::vector<std::string> Lines(const std::vector<SysStatusList>& rows)
{
    // Keeps the order of the rows, so comparing the result also checks the order in which they
    // were appended.
    std::vector<std::string> lines;
    for (const SysStatusList& row : rows)
        lines.push_back(Line(row));
    return lines;
}

ActivityInfo Activity(int32_t nType, int64_t nId, const char* pszOwner, int64_t nItems = 0, int64_t nBytes = 0)
{
    // The owner goes into the client number, which AppendActivityRows shows as the row's name.
    // snprintf cuts a text at its field's size and always ends it with a zero byte. The fixed
    // start time lets the expected lines be written out as constants.
    ActivityInfo info;
    info.m_nActivityType = nType;
    info.m_nActivityId = nId;
    info.m_nStartTime = 1700000000;
    info.m_nQueuedItems = nItems;
    info.m_nQueuedBytes = nBytes;
    std::snprintf(info.m_szDescription, sizeof info.m_szDescription, "type %d", nType);
    std::snprintf(info.m_szClientNumber, sizeof info.m_szClientNumber, "%s", pszOwner);
    return info;
}

} // namespace

// Activities keep their order, the private library thread's type has none;
// wide counts are sent as their low 32 bits; an owner name beyond the
// field is cut at a character boundary.
TEST(StatusRows, ActivitiesButThePrivateThreadWithTheirOwnersCut)
{
    std::string sLong;
    for (int i = 0; i < 40; ++i)
        sLong += "\xC3\xA9";   // 40 two-byte characters
    std::vector<SysStatusList> rows;
    // Three activities give two rows, as the middle one has the private thread's type. The first
    // has 2^32 + 9 queued bytes, whose low 32 bits are 9. The id is not narrowed: 2^40 comes back
    // whole.
    statusrows::AppendActivityRows({Activity(101, 7, "CLIENT-1", 5, (int64_t{1} << 32) + 9),
                                    Activity(statusrows::kPrivateThreadActivityType, 8, ""),
                                    Activity(135, int64_t{1} << 40, sLong.c_str())},
                                   rows);
    // Asserted, not just expected, because the lines below index both rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Line(rows[0]), "101|5|9|1700000000|type 101|CLIENT-1|7");
    EXPECT_EQ(rows[1].m_nConnectionId, int64_t{1} << 40);
    const std::string sName = rows[1].m_szUser;
    // The owner has 40 characters of two bytes, 80 bytes in all. The first 60 bytes are 30 whole
    // characters, so the cut may not leave half a character at the end.
    EXPECT_EQ(sName, sLong.substr(0, 60)) << "30 characters, whole";
}

// Database connections: the bad ones marked; the library threads' texts;
// the debug tables in key order; the socket row's rates in KiB, received
// first.
TEST(StatusRows, DatabaseThreadsDebugAndSocketRows)
{
    // Fields not set here are expected as 0 in the rows, such as the counters and the time of the
    // second connection.
    std::vector<DBConnectionState> states(2);
    states[0].m_nState = 1;
    states[0].m_nCallsInProgress = 3;
    states[0].m_tLastStatement = 1600000000;
    states[0].m_sLastStatement = "SELECT 1";
    // The state -1 puts "Bad Connection: " before the statement; the state 1 above leaves the
    // statement as it is.
    states[1].m_nState = -1;
    states[1].m_sLastStatement = "SELECT 2";
    std::vector<SysStatusList> rows;
    statusrows::AppendDatabaseRows(states, rows);
    statusrows::AppendPublicThreadRow(12, rows);
    statusrows::AppendPrivateThreadRow(0, rows);
    // Key 9 is given before key 3, yet the row of 3 comes first. The key becomes the row's id.
    statusrows::AppendDebugRows(statusrows::kThreadKind, {{9, "b.cpp(2) - 5"}, {3, "a.cpp(1) - 4"}}, rows);
    statusrows::AppendDebugRows(statusrows::kObjectKind, {{21, "1/2 Create"}}, rows);
    // Bytes become whole KiB, rounded down: 1023 gives 0, and 2048 + 1023 = 3071 gives 2.
    statusrows::AppendSocketRow(1023, 2048 + 1023, 1234, rows);
    // 5 * 2^40 bytes are 5 * 2^30 KiB, which needs more than 32 bits. The low 32 bits are 2^30 =
    // 1073741824, the value in the last expected row.
    statusrows::AppendSocketRow(uint64_t{5} << 40, 0, 1234, rows);
    // Looked up in the same way as the row's text is expected to be, so the test does not depend
    // on the wording of the translation.
    const std::string sPublic =
        CTranslatedLocalizedString("STATUS_INFO_PUB_THREAD", CFormattableData(int64_t{12})).m_sText;
    const std::string sPrivate =
        CTranslatedLocalizedString("STATUS_INFO_PRI_THREAD", CFormattableData(int64_t{0})).m_sText;
    // The Append functions add to the rows already there, so the expected order is the order of
    // the calls above, apart from the sorting by key within one debug table.
    const std::vector<std::string> expected = {
        "2|3|0|1600000000|SELECT 1||0",
        "2|0|0|0|Bad Connection: SELECT 2||0",
        "4|0|0|0|" + sPublic + "||0",
        "4|0|0|0|" + sPrivate + "||0",
        "4|0|0|0|a.cpp(1) - 4||3",
        "4|0|0|0|b.cpp(2) - 5||9",
        "6|0|0|0|1/2 Create||21",
        "3|0|2|1234|Socket thread(s)||0",
        "3|1073741824|0|1234|Socket thread(s)||0",
    };
    EXPECT_EQ(Lines(rows), expected);
    // Checked on its own, since a text that lost its number would be equal on both sides of the
    // comparison above.
    EXPECT_NE(sPublic.find("12"), std::string::npos) << sPublic;
}

// Locks (persistent first, as the director lists them) and the numbered
// replication work with each kind's text.
TEST(StatusRows, LocksAndReplicationWork)
{
    // The unique id is not set and shows as 0 in the row's last column.
    LockListItem persistent;
    persistent.ids = {4, 5, 0};
    persistent.sKind = "Persistent";
    persistent.sDetail = "admin(type=2)";
    LockListItem set;
    set.nUniqueId = 77;
    set.ids = {4, 5, 6};
    set.sKind = "Generic Activity Lock(Waiting)";
    set.sDetail = "Backup(lock_type=1, priority=0, act=9)";
    std::vector<SysStatusList> rows;
    statusrows::AppendLockRows({persistent, set}, rows);
    std::vector<ReplicationRequest> work;
    // Kinds 1 to 5 have a text of their own; 0 and 6 lie just outside on either side and must give
    // "Unknown". Account and member ids grow with the kind, so entries that were mixed up or out
    // of order would show.
    for (int32_t nKind = 0; nKind <= 6; ++nKind) {
        ReplicationRequest entry;
        entry.nAccountId = 10 + nKind;
        entry.nBoxId = 20;
        entry.nSetId = 30;
        entry.nKind = nKind;
        entry.nMemberId = 900 + nKind;
        work.push_back(entry);
    }
    statusrows::AppendReplicationRows(work, rows);
    // A lock row has its three ids in the counters and the time, its detail as the text, its kind
    // as the name and its unique id last. A replication row has its account, box and set there,
    // the kind's text, then the kind's number as the name and the member id last.
    const std::vector<std::string> expected = {
        "5|4|5|0|admin(type=2)|Persistent|0",
        "5|4|5|6|Backup(lock_type=1, priority=0, act=9)|Generic Activity Lock(Waiting)|77",
        "7|10|20|30|Unknown|0|900",
        "7|11|20|30|Delete|1|901",
        "7|12|20|30|Send|2|902",
        "7|13|20|30|Receive|3|903",
        "7|14|20|30|Sync Native Size|4|904",
        "7|15|20|30|Corrupted|5|905",
        "7|16|20|30|Unknown|6|906",
    };
    EXPECT_EQ(Lines(rows), expected);
}

// Called directly: a code the body does not serve answers
// "QVERR_INVALID_OPERATION" and nothing else; Version answers its twelve
// items for any code.
TEST(StatusBodies, OperationCodesWithoutListenerOrDispatcher)
{
    // The first two arguments are null, so each body must refuse the code before it needs either
    // of them. The call still returns 0: the refusal is carried only by the error in the answer.
    // Messages are made anew in each pass, so no error or item is left over from the code before.
    for (const int nOperation : {1, -1, 7}) {
        SysStatus_Request_Msg status;
        SysStatus_Response_Msg statusAnswer;
        EXPECT_EQ(OperOnSysStatus(nullptr, nullptr, &status, &statusAnswer, nOperation), 0);
        EXPECT_TRUE(HasKey(statusAnswer.m_Error, "QVERR_INVALID_OPERATION"));
        EXPECT_TRUE(statusAnswer.m_Items.empty());

        RestoreMedia_Request_Msg media;
        RestoreMedia_Response_Msg mediaAnswer;
        EXPECT_EQ(OperOnRestoreMedia(nullptr, nullptr, &media, &mediaAnswer, nOperation), 0);
        EXPECT_TRUE(HasKey(mediaAnswer.m_Error, "QVERR_INVALID_OPERATION"));
        EXPECT_TRUE(mediaAnswer.m_Items.empty());

        StoredSize_Request_Msg size;
        StoredSize_Response_Msg sizeAnswer;
        EXPECT_EQ(OperOnStoredSize(nullptr, nullptr, &size, &sizeAnswer, nOperation), 0);
        EXPECT_TRUE(HasKey(sizeAnswer.m_Error, "QVERR_INVALID_OPERATION"));
        EXPECT_TRUE(sizeAnswer.m_Items.empty());
    }
    // Holds the items of the first code, which those of the later codes must equal.
    std::vector<std::string> first;
    for (const int nOperation : {0, 3, 99}) {
        Version_Request_Msg request;
        Version_Response_Msg answer;
        EXPECT_EQ(OperOnVersion(nullptr, nullptr, &request, &answer, nOperation), 0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0);
        std::vector<std::string> items;
        for (const VersionList& item : answer.m_Items)
            items.push_back(item.m_sName + "=" + item.m_sVersion);
        // Asserted because items[0] is read next. It also means that first is filled after the
        // first pass and is not replaced later.
        ASSERT_EQ(items.size(), 12u);
        EXPECT_EQ(items[0], "Platform=LINUX");
        if (first.empty())
            first = items;
        EXPECT_EQ(items, first) << nOperation;
    }
}

} // namespace statusrows_test
