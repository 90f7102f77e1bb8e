// SelfHealingMonitor from consoles of the real server program: the queue's
// positions under every filter (they count the whole queue), names from
// backup_sets, from a set's stored description or the set path; the
// history's filters and the per-set summary; the database's error when a
// table is missing; queue changes; healing started and stopped (the
// activities seen in SysStatus) and a set a live activity holds listed at
// position 0; the refusals of a log viewer and of a start with nothing
// selected, which change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/selfhealingmessages.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvsystem/operator/healing/settypefilter.h"
#include "serv/clnt/recordtext.h"

namespace operselfhealingmonitor_pg {

namespace {

// HealingActivityIds keeps only the SysStatus rows whose m_nKind equals this value, so every count
// of activities below rests on it. With a wrong value the waits for zero activities would pass at
// once, and only the check for two running ones would fail.
constexpr int32_t kHealingType = 130;

// The case tables fill this by position, so the order of the members is part of every case: {0, 0,
// "", "C-12"} sets the client filter and {21} sets just the mode. Members left out keep their
// defaults, which filter nothing. Swapping two members of the same type would still compile and
// quietly turn the cases into others.
struct MonitorAsk {
    // The meaning depends on the operation. For operation 0, 0 changes priorities and 1 changes
    // options; for the start (4), 0 takes every set and 1 the selected ones; for the stop (5) it
    // is the sub type to end, or a negative number for all. The list cases leave it at 0.
    int32_t nMode = 0;
    // In the queue and the history 1 keeps the rows with errors and 2 those with errors or
    // warnings. The start uses the same field for the number of activities, so {0, 2} starts two.
    int32_t nErrorFilter = 0;
    const char* pszAccount = "";
    const char* pszSnum = "";
    // Filters by the set number alone, without a client. Zero and negative numbers both mean no
    // filter, as the history case with -5 shows.
    int64_t nSetId = 0;
    // The lower bound is exclusive and the upper one inclusive, and zero leaves either end open.
    // From 1000 to 2500 therefore leaves out the run that started at 1000 and keeps the one that
    // started at 2500.
    int64_t nFrom = 0;
    int64_t nTo = 0;
    // An empty text means no type filter, but a text without any digits, such as "(,)", is a
    // filter that no set passes. The two must not be treated alike.
    const char* pszTypes = "";
};

class OperSelfHealingMonitorPg : public COperatorServerTest {
protected:
    // Makes one round trip and checks nothing itself, so that the same helper serves the
    // successful calls and the refusals; the caller has to look at m_Error. The operations used
    // here are 0 change, 1 queue, 2 history, 3 summary per set, 4 start and 5 stop.
    static SelfHealingMonitor_Response_Msg Ask(COperatorConsole& console, int nOperation, const MonitorAsk& ask,
                                               const std::vector<SelfHealingMonitorList>& items = {})
    {
        SelfHealingMonitor_Request_Msg request;
        request.m_Header.m_nMode = ask.nMode;
        request.m_Header.m_nErrorFilter = ask.nErrorFilter;
        CopyRecordText(request.m_Header.m_szAccountNum, ask.pszAccount);
        CopyRecordText(request.m_Header.m_szBoxSnum, ask.pszSnum);
        request.m_Header.m_nSetId = ask.nSetId;
        request.m_Header.m_nFromTime = ask.nFrom;
        request.m_Header.m_nToTime = ask.nTo;
        request.m_Header.m_sSetTypes = ask.pszTypes;
        for (const SelfHealingMonitorList& item : items)
            request.m_Items.push_back(item);
        SelfHealingMonitor_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // The queue rows as "client/set:position" apart by blanks.
    static std::string Positions(const SelfHealingMonitor_Response_Msg& answer)
    {
        // The rows stay in the order of the answer, so a comparison with this text checks the
        // sorting as well as the positions. An answer without rows gives an empty text.
        std::string s;
        for (const SelfHealingMonitorList& row : answer.m_Items)
            s += (s.empty() ? "" : " ") + std::to_string(row.m_nBoxId) + "/" + std::to_string(row.m_nSetId) + ":" +
                 std::to_string(row.m_nPlace);
        return s;
    }
    // The history rows' start times, ascending, apart by blanks.
    static std::string StartTimes(const SelfHealingMonitor_Response_Msg& answer)
    {
        std::vector<int64_t> times;
        for (const SelfHealingMonitorList& row : answer.m_Items)
            times.push_back(row.m_nStartTime);
        // Sorted as numbers before they become text, so the history cases check which runs are
        // listed and do not depend on the order in which the server lists them.
        std::sort(times.begin(), times.end());
        std::string s;
        for (int64_t n : times)
            s += (s.empty() ? "" : " ") + std::to_string(n);
        return s;
    }
    // The ids of the healing activities SysStatus reports.
    static std::vector<int64_t> HealingActivityIds(COperatorConsole& console)
    {
        // Every call asks the server anew, which lets WaitUntil poll through HealingActivities
        // until a stopped activity has disappeared. The ids are also written into queue rows to
        // make a set look held by a live activity.
        SysStatus_Request_Msg request;
        SysStatus_Response_Msg response;
        console.Call(request, response, 0);
        std::vector<int64_t> ids;
        for (const SysStatusList& row : response.m_Items)
            if (row.m_nKind == kHealingType)
                ids.push_back(row.m_nConnectionId);
        return ids;
    }
    static int HealingActivities(COperatorConsole& console)
    {
        return static_cast<int>(HealingActivityIds(console).size());
    }

    // Accounts A-1 (clients 11, 12 and the deactivated 13) and A-2 (21).
    void SeedClients()
    {
        Query("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A-1', 'First Ltd'), "
              "(2, 'A-2', 'Second plc')");
        // Status 3 is what makes client 13 the deactivated one. The account number ties each
        // client to its customer row, from which the expected account names come.
        Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (11, 'A-1', 'C-11', 0), "
              "(12, 'A-1', 'C-12', 0), (13, 'A-1', 'C-13', 3), (21, 'A-2', 'C-21', 0)");
    }
};

} // namespace

// Calls the parser directly, without a server. Whatever is not a digit only separates runs, so
// brackets, commas, blanks and letters need no cases of their own in the parser.
TEST(HealingSetTypeFilter, EveryRunOfDigitsIsOneTypeAndALongRunIsSplit)
{
    // In " 3;3 x12" the second 3 disappears because the result is a set. The run of 31 digits is
    // cut after thirty: 29 zeros and a 4 give 4, and the remaining digit gives 2. Twenty nines
    // exceed the largest 64-bit value, 9223372036854775807, so that run is dropped while the 8
    // after it still counts.
    const struct {
        const char* pszText;
        std::set<int64_t> types;
    } cases[] = {
        {"", {}},
        {"(1,5)", {1, 5}},
        {"abc", {}},
        {"7", {7}},
        {" 3;3 x12", {3, 12}},
        // 31 digits: thirty, then one more.
        {"0000000000000000000000000000042", {4, 2}},
        // Beyond the 64-bit range: no type.
        {"99999999999999999999,8", {8}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(healingmonitor::ParseSetTypes(c.pszText), c.types) << c.pszText;
}

TEST_F(OperSelfHealingMonitorPg, TheQueueCountsEveryEntryWhateverTheFiltersLeaveOut)
{
    StartServer();
    // A fatal assertion inside StartServer only returns from StartServer, not from the test.
    // Without this check the test would go on against a server that is not running.
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    Query("INSERT INTO backup_sets (box_id, req_id, set_name, set_type, files, prot_size, qv_size, lastbkup_time, "
          "active) VALUES (11, 101, 'Documents', 1, 40, 4000, 1500, 10, 1), (12, 201, 'Mail', 5, 7, 700, 300, 11, 1), "
          "(21, 301, 'Photos', 2, 9, 900, 800, 12, 1), (11, 102, 'Old', 1, 1, 10, 5, 13, 1), "
          "(13, 131, 'Gone', 7, 1, 1, 1, 14, 1)");
    // Set 21/302 has only its stored description, 21/303 nothing at all.
    CLiveLocations locations;
    // The test process writes the set's description itself, into the backup root the server reads
    // from. The root has to be known here first, because Save below is given only the folder
    // relative to it.
    locations.UseRoot(1, m_Install.BackupRoot() + "/");
    std::filesystem::create_directories(m_Install.BackupRoot() + "/tmp");
    std::string sFolder;
    // The numbers are account, client and set, in the order in which they also appear in the set
    // paths of the answers.
    g_sPathManager.GetSetPath(sFolder, 2, 21, 302);
    std::filesystem::create_directories(m_Install.BackupRoot() + "/" + sFolder);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.text1 = "Described";
    // The value also carries bits above the type. The answer is expected to show 6, not 0x3006, so
    // the server has to mask them off before it reports or filters by the type.
    desc.headerValue3 = 0x3000 | 6;
    desc.stats.counts[0] = 2;
    desc.stats.counts[3] = 3;
    desc.stats.counts[4] = 100;   // the fifth category is not counted
    // The counts and both sizes are put into different categories on purpose: reading only the
    // first one would give 2 files and no sizes. The sums expected below are 2 + 3 = 5 files, 50
    // protected and 20 stored.
    desc.stats.firstSizes[1] = 50;
    desc.stats.secondSizes[2] = 20;
    CApiError saveError;
    ASSERT_TRUE(desc.Save(sFolder, saveError)) << saveError.m_sText;
    // Queue: 11/101, 12/201, 21/301, 21/302, 21/303 ready by priority; 11/102
    // completed a moment ago; 13/131 of a deactivated client.
    Query("INSERT INTO qvset_healing (box_id, req_id, priority, original_priority, errors, warnings, options, "
          "last_end, description) VALUES (11, 101, 9, 0, 0, 1, 0, 0, 'a'), (12, 201, 7, 0, 2, 0, 0, 0, 'b'), "
          "(21, 301, 5, 0, 0, 0, 0, 0, 'c'), (21, 302, 4, 0, 0, 0, 0, 0, 'd'), (21, 303, 3, 0, 0, 0, 0, 0, 'e'), "
          "(11, 102, 0, 0, 1, 0, 131072, extract(epoch from now())::bigint, 'f'), (13, 131, 0, 0, 0, 0, 0, 0, 'g')");
    // The whole table is read in a fixed order before the first listing and again after the last
    // one. Any row a listing touched would make the two texts differ.
    const std::string sQueue = "SELECT * FROM qvset_healing ORDER BY box_id, req_id";
    const std::string sBefore = Query(sQueue);

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // A filter removes rows but never renumbers the rest: account A-2 alone still shows 3, 4 and
    // 5. Entries that are not ready have -1 and come last. With error filter 1, 12/201 (2 errors)
    // and 11/102 (1 error) remain; filter 2 adds 11/101 for its one warning. Types 1 and 5 leave
    // out 13/131, whose type is 7. Filters given together must all match.
    const struct {
        const char* pszCase;
        MonitorAsk ask;
        const char* pszRows;
    } cases[] = {
        {"everything", {}, "11/101:1 12/201:2 21/301:3 21/302:4 21/303:5 11/102:-1 13/131:-1"},
        {"one account", {0, 0, "A-2"}, "21/301:3 21/302:4 21/303:5"},
        {"one client", {0, 0, "", "C-12"}, "12/201:2"},
        {"an unknown client", {0, 0, "", "C-99"}, ""},
        {"errors", {0, 1}, "12/201:2 11/102:-1"},
        {"errors or warnings", {0, 2}, "11/101:1 12/201:2 11/102:-1"},
        {"another result filter", {0, 3}, ""},
        {"types 1 and 5", {0, 0, "", "", 0, 0, 0, "(1,5)"}, "11/101:1 12/201:2 11/102:-1"},
        {"the described type", {0, 0, "", "", 0, 0, 0, "6"}, "21/302:4"},
        {"types without digits", {0, 0, "", "", 0, 0, 0, "(,)"}, ""},
        {"an account and a type", {0, 0, "A-1", "", 0, 0, 0, "5"}, "12/201:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const SelfHealingMonitor_Response_Msg answer = Ask(viewer, 1, c.ask);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(Positions(answer), c.pszRows);
    }

    const SelfHealingMonitor_Response_Msg all = Ask(viewer, 1, {});
    // Fatal, because the rows are taken by index below. The indexes follow the first case: 0 is
    // 11/101, 3 is 21/302, 4 is 21/303 and 5 is 11/102.
    ASSERT_EQ(all.m_Items.size(), 7u);
    const SelfHealingMonitorList& first = all.m_Items[0];
    EXPECT_EQ(RecordFieldText(first.m_szSetName), "Documents");
    EXPECT_EQ(RecordFieldText(first.m_szAccountNum), "A-1");
    EXPECT_EQ(RecordFieldText(first.m_szAccountName), "First Ltd");
    EXPECT_EQ(RecordFieldText(first.m_szBoxSnum), "C-11");
    EXPECT_EQ(first.m_sSetPath, "\\1\\11\\101");
    EXPECT_EQ(first.m_nAccountId, 1);
    EXPECT_EQ(first.m_nSetType, 1);
    EXPECT_EQ(first.m_nSetFiles, 40);
    EXPECT_EQ(first.m_dSetProtSize, 4000);
    EXPECT_EQ(first.m_dSetQvSize, 1500);
    EXPECT_EQ(first.m_nPriority, 9);
    EXPECT_EQ(first.m_nWarnings, 1);
    EXPECT_EQ(RecordFieldText(first.m_szDescription), "a");
    // Set 21/302 has no row in backup_sets, so its name, type, file count and sizes can only have
    // come from the description saved above.
    const SelfHealingMonitorList& described = all.m_Items[3];
    EXPECT_EQ(RecordFieldText(described.m_szSetName), "Described");
    EXPECT_EQ(described.m_nSetType, 6);
    EXPECT_EQ(described.m_nSetFiles, 5);
    EXPECT_EQ(described.m_dSetProtSize, 50);
    EXPECT_EQ(described.m_dSetQvSize, 20);
    // With neither a backup_sets row nor a description, the set path takes the place of the name,
    // so the row still tells which set it is.
    EXPECT_EQ(RecordFieldText(all.m_Items[4].m_szSetName), "\\2\\21\\303");
    // This is 11/102, attempted a moment ago. A set held by a live activity answers 3 instead,
    // which the last test checks.
    EXPECT_EQ(all.m_Items[5].m_nQueueState, 2);
    // The listing changed no row.
    EXPECT_EQ(Query(sQueue), sBefore);
}

TEST_F(OperSelfHealingMonitorPg, TheHistoryFiltersAndTheSummaryPerSet)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // This test seeds no customers, clients or sets: the names it expects back are the ones stored
    // with each run, as is the type used by the type filter.
    Query("INSERT INTO healing_history (acc_id, box_id, req_id, start_time, end_time, errors, warnings, fixed, "
          "checked_files, checked_size, checked_qvsize, description, account_num, account_name, qvbox_snum, "
          "qvset_name, activity_id, type) VALUES "
          "(1, 11, 101, 1000, 1100, 0, 1, 1, 10, 100, 50, 'r1', 'A-1', 'First Ltd', 'C-11', 'Documents', 71, 1), "
          "(1, 11, 101, 2000, 2100, 2, 0, 2, 20, 200, 60, 'r2', 'A-1', 'First Ltd', 'C-11', 'Documents', 72, 1), "
          "(1, 11, 101, 3000, 3100, 1, 0, 3, 30, 300, 70, 'r3', 'A-1', 'First Ltd', 'C-11', 'Documents', 73, 1), "
          "(1, 12, 201, 1500, 1600, 0, 0, 0, 5, 50, 25, 'r4', 'A-1', 'First Ltd', 'C-12', 'Mail', 74, 5), "
          "(2, 21, 301, 2500, 2600, 0, 0, 0, 8, 80, 40, 'r5', 'A-2', 'Second plc', 'C-21', 'Photos', 75, 2)");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // The bounds are tested on exact start times: from 1500 drops the run that started at 1500,
    // and up to 2000 keeps the one at 2000. Client C-12 with the error filter gives nothing,
    // because its only run had no errors.
    const struct {
        const char* pszCase;
        MonitorAsk ask;
        const char* pszStarts;
    } cases[] = {
        {"everything", {}, "1000 1500 2000 2500 3000"},
        {"one account", {0, 0, "A-2"}, "2500"},
        {"one client", {0, 0, "", "C-12"}, "1500"},
        {"one set", {0, 0, "", "", 101}, "1000 2000 3000"},
        {"a negative set is none", {0, 0, "", "", -5}, "1000 1500 2000 2500 3000"},
        {"after a time", {0, 0, "", "", 0, 1500}, "2000 2500 3000"},
        {"up to a time, inclusive", {0, 0, "", "", 0, 0, 2000}, "1000 1500 2000"},
        {"a window", {0, 0, "", "", 0, 1000, 2500}, "1500 2000 2500"},
        {"errors", {0, 1}, "2000 3000"},
        {"errors or warnings", {0, 2}, "1000 2000 3000"},
        {"types 1 and 5", {0, 0, "", "", 0, 0, 0, "(1,5)"}, "1000 1500 2000 3000"},
        {"an unknown type", {0, 0, "", "", 0, 0, 0, "9"}, ""},
        {"types without digits", {0, 0, "", "", 0, 0, 0, "abc"}, ""},
        {"a client and errors", {0, 1, "", "C-12"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const SelfHealingMonitor_Response_Msg answer = Ask(viewer, 2, c.ask);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(StartTimes(answer), c.pszStarts);
    }
    const SelfHealingMonitor_Response_Msg one = Ask(viewer, 2, {0, 0, "A-2"});
    ASSERT_EQ(one.m_Items.size(), 1u);
    const SelfHealingMonitorList& run = one.m_Items[0];
    EXPECT_EQ(run.m_nEndTime, 2600);
    EXPECT_EQ(run.m_nCheckedFiles, 8);
    EXPECT_EQ(run.m_dCheckedQvSize, 40);
    EXPECT_EQ(RecordFieldText(run.m_szDescription), "r5");
    EXPECT_EQ(RecordFieldText(run.m_szAccountName), "Second plc");
    EXPECT_EQ(RecordFieldText(run.m_szSetName), "Photos");
    EXPECT_EQ(run.m_nActivityId, 75);
    EXPECT_EQ(run.m_nSetType, 2);
    EXPECT_EQ(run.m_sSetPath, "\\2\\21\\301");

    // The summary: one row per set in ascending order, the runs counted and
    // their counters summed.
    const SelfHealingMonitor_Response_Msg summary = Ask(viewer, 3, {});
    EXPECT_EQ(summary.m_Error.m_nNumber, 0) << summary.m_Error.m_sText;
    // The sizes are cast to whole numbers because std::to_string writes a floating value with six
    // decimals. In this operation m_nPlace holds the number of runs, not a queue position.
    std::string sRows;
    for (const SelfHealingMonitorList& row : summary.m_Items)
        sRows += std::to_string(row.m_nBoxId) + "/" + std::to_string(row.m_nSetId) + " runs " +
                 std::to_string(row.m_nPlace) + " errors " + std::to_string(row.m_nErrors) + " warnings " +
                 std::to_string(row.m_nWarnings) + " fixed " + std::to_string(row.m_nFixed) + " files " +
                 std::to_string(row.m_nCheckedFiles) + " size " +
                 std::to_string(static_cast<int64_t>(row.m_dCheckedSize)) + "/" +
                 std::to_string(static_cast<int64_t>(row.m_dCheckedQvSize)) + " " +
                 RecordFieldText(row.m_szSetName) + "\n";
    // For 11/101 the three runs add up to errors 0 + 2 + 1 = 3, fixed 1 + 2 + 3 = 6, files 10 + 20
    // + 30 = 60, and sizes 600 and 50 + 60 + 70 = 180. The text also fixes the order of the sets,
    // since the rows are not sorted here.
    EXPECT_EQ(sRows, "11/101 runs 3 errors 3 warnings 1 fixed 6 files 60 size 600/180 Documents\n"
                     "12/201 runs 1 errors 0 warnings 0 fixed 0 files 5 size 50/25 Mail\n"
                     "21/301 runs 1 errors 0 warnings 0 fixed 0 files 8 size 80/40 Photos\n");
    // An operation the message does not serve.
    const SelfHealingMonitor_Response_Msg unknown = Ask(viewer, 6, {});
    // Operation 6 is still among the seven the message's table row lists, so the request gets as
    // far as the handler, and the refusal is the handler's own key rather than the one for an
    // unlisted operation.
    EXPECT_TRUE(HasKey(unknown.m_Error, "QVERR_INVALID_OPERATION")) << unknown.m_Error.m_sText;
    EXPECT_TRUE(unknown.m_Items.empty());

    // Without the history table each list answers the database's error and
    // no rows; so does the queue without the client tables.
    Query("ALTER TABLE healing_history RENAME TO healing_history_away");
    // Operation 1 fails for lack of this table, operations 2 and 3 for lack of the history.
    // Renaming keeps the rows, so both tables can be put back afterwards.
    Query("ALTER TABLE qvbox RENAME TO qvbox_away");
    for (int nOperation : {1, 2, 3}) {
        SCOPED_TRACE(nOperation);
        const SelfHealingMonitor_Response_Msg failed = Ask(viewer, nOperation, {});
        // The type marks the error as the database's. The number is only required not to be zero,
        // so the test does not depend on a particular database error code.
        EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
        EXPECT_NE(failed.m_Error.m_nNumber, 0);
        EXPECT_TRUE(failed.m_Items.empty());
    }
    Query("ALTER TABLE qvbox_away RENAME TO qvbox");
    Query("ALTER TABLE healing_history_away RENAME TO healing_history");
}

TEST_F(OperSelfHealingMonitorPg, ADataOperatorChangesStartsAndStopsAViewerChangesNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    // 11/101 and 12/201 queued.
    Query("INSERT INTO qvset_healing (box_id, req_id, priority, original_priority, options, description) VALUES "
          "(11, 101, 1, 0, 0, ''), (12, 201, 4, 0, 0, '')");
    // The columns are named so that the text holds only what an operator's change may touch; the
    // activity and the end time, which healing itself writes, stay out of the comparison.
    const std::string sQueue =
        "SELECT box_id, req_id, priority, original_priority, options, description FROM qvset_healing "
        "ORDER BY box_id, req_id";
    const std::string sBefore = Query(sQueue);
    SelfHealingMonitorList priority;
    priority.m_nBoxId = 11;
    priority.m_nSetId = 101;
    // Only the operator's priority is sent. The queue's own priority is left unset in the request,
    // so the 6 expected in both columns shows that the server raised it.
    priority.m_nOriginalPriority = 6;
    SelfHealingMonitorList selected;
    selected.m_nBoxId = 12;
    selected.m_nSetId = 201;
    selected.m_nOptions = 0x8;
    // A copy, so it asks for the same option 0x8 on another set. The only difference that matters
    // is the running bit in that set's row, which is inserted after the refusals.
    SelfHealingMonitorList running = selected;
    running.m_nBoxId = 21;
    running.m_nSetId = 301;

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    // The first four cases are refused for the viewer's role. The last one is sent by the data
    // operator, who may start healing, and fails only because no queued set has been selected yet;
    // the option 0x8 is set further down.
    const struct {
        const char* pszCase;
        COperatorConsole* pConsole;
        int nOperation;
        MonitorAsk ask;
        const char* pszKey;
    } refusals[] = {
        {"a viewer's priorities", &viewer, 0, {}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a viewer's options", &viewer, 0, {1}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a viewer's start", &viewer, 4, {0, 1}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a viewer's stop", &viewer, 5, {-1}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a selected start with nothing selected", &data, 4, {1, 1}, "QVERR_START_HEALING_NO_BACKUPSET"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.pszCase);
        const SelfHealingMonitor_Response_Msg answer = Ask(*c.pConsole, c.nOperation, c.ask, {priority, selected});
        EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << answer.m_Error.m_sText;
        // Checked after every refusal, together with the activity count, so a request that is
        // answered with an error but has already changed something is noticed in the case that
        // caused it.
        EXPECT_EQ(Query(sQueue), sBefore);
        EXPECT_EQ(HealingActivities(data), 0);
    }

    // The priority is the operator's, lower priorities raised to it; the
    // options change where the set is not running (21/301: the running bit;
    // no list runs before the change, which would clear a bit without an
    // activity).
    Query("INSERT INTO qvset_healing (box_id, req_id, priority, original_priority, options, description) VALUES "
          "(21, 301, 0, 0, 262144, '')");
    SelfHealingMonitor_Response_Msg changed = Ask(data, 0, {0}, {priority});
    EXPECT_EQ(changed.m_Error.m_nNumber, 0) << changed.m_Error.m_sText;
    changed = Ask(data, 0, {1}, {selected, running});
    EXPECT_EQ(changed.m_Error.m_nNumber, 0) << changed.m_Error.m_sText;
    // 11/101 had priority 1 and now has 6 in both columns, with a description naming the operator.
    // 12/201 keeps priority 4 and gets option 8. 21/301 was sent the same option but still has
    // just its running bit, 262144, and the request as a whole succeeds all the same.
    EXPECT_EQ(Query(sQueue), "11|101|6|6|0|Priority changed by dataop.\n"
                             "12|201|4|0|8|\n"
                             "21|301|0|0|262144|\n");
    // The selected set waits: the selected start runs, and the stop of its
    // sub type (21) ends it.
    const SelfHealingMonitor_Response_Msg selectedStart = Ask(data, 4, {1, 1});
    EXPECT_EQ(selectedStart.m_Error.m_nNumber, 0) << selectedStart.m_Error.m_sText;
    EXPECT_EQ(Ask(data, 5, {21}).m_Error.m_nNumber, 0);
    // The test does not count on the activity being gone when the stop is answered, so it polls.
    // The count must be back at zero here, or the check for exactly two activities below would be
    // wrong.
    EXPECT_TRUE(WaitUntil([&] { return HealingActivities(data) == 0; }));
    // Two activities of every set (they wait for work until stopped): the
    // stop of the selected sub type leaves them, a negative mode ends both.
    const SelfHealingMonitor_Response_Msg started = Ask(data, 4, {0, 2});
    EXPECT_EQ(started.m_Error.m_nNumber, 0) << started.m_Error.m_sText;
    EXPECT_EQ(HealingActivities(data), 2);
    EXPECT_EQ(Ask(data, 5, {21}).m_Error.m_nNumber, 0);
    const std::vector<int64_t> ids = HealingActivityIds(data);
    // Fatal, because ids[0] goes into the next insert. Finding both ids after the stop of sub type
    // 21 also shows that it did not end the activities of every set.
    ASSERT_EQ(ids.size(), 2u);
    // A set one of them holds is listed as running, at position 0, before
    // a set attempted a moment ago; neither can be taken by the waiting
    // activities.  (What they did with the sets before is theirs: without
    // stored trees the sets are attempted or taken out of the queue.)
    Query("DELETE FROM qvset_healing");
    // The activity id has to be that of a live activity: a listing clears the running bit of a set
    // whose activity does not exist, and 11/105 would then lose its position 0. The end time of
    // 12/205 is taken from the database's clock, which keeps it recent.
    Query("INSERT INTO qvset_healing (box_id, req_id, priority, original_priority, options, activity_id, last_end, "
          "description) VALUES (11, 105, 0, 0, 262144, " + std::to_string(ids[0]) + ", 0, ''), "
          "(12, 205, 0, 0, 131072, 0, extract(epoch from now())::bigint, '')");
    const SelfHealingMonitor_Response_Msg queue = Ask(viewer, 1, {});
    EXPECT_EQ(queue.m_Error.m_nNumber, 0) << queue.m_Error.m_sText;
    EXPECT_EQ(Positions(queue), "11/105:0 12/205:-1");
    ASSERT_EQ(queue.m_Items.size(), 2u);
    EXPECT_EQ(queue.m_Items[0].m_nQueueState, 3);
    EXPECT_EQ(queue.m_Items[0].m_nActivityId, ids[0]);
    // The negative mode ends both activities, although the sub type given before did not match
    // them. Waiting for zero then shows that they really ended and leaves none running at the end
    // of the test.
    EXPECT_EQ(Ask(data, 5, {-1}).m_Error.m_nNumber, 0);
    EXPECT_TRUE(WaitUntil([&] { return HealingActivities(data) == 0; }));
}

} // namespace operselfhealingmonitor_pg
