// The operator requests that act on this node's data, run here on a server
// database of the test's own and real files: media orders (RestoreCD) with
// their buffers and activities, the seeded-import listing (StartInitImport)
// and the standby-VM restore's checks (VUVRestore).  The paths a request
// names are checked against the node's roots, which the tests set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/media/mediaorderactivities.h"
#include "api/apimessagebase.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/mediaitemset.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "qvsystem/operator/media/noderoots.h"
#include "qvsystem/operator/media/operinitimport.h"
#include "qvsystem/operator/media/operrestorecd.h"
#include "qvsystem/operator/vuvsets/opervuvrestore.h"
#include "system/chain/activitymanager.h"
#include "system/streams/cqvregno.h"

namespace opernoderequests {

namespace fs = std::filesystem;

// Fixture that gives a test a database and a temporary directory whose folders serve as the node's
// roots. Removals and the writer run as activities in m_Activities, beside the test body, so a
// test calls WaitForActivities before it looks at the rows or files they change. Requests go
// through the RestoreCD helper, which prepares and then runs them the way a node that handles its
// own request would.
class OperNodeRequestsPg : public CServerDatabaseTest, protected CTestDir {
protected:
    OperNodeRequestsPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    // "media" and "import" become the node's roots, while "outside" is their sibling in the same
    // temporary directory. A path that strays there is a real folder under no root, so its refusal
    // cannot be mistaken for a missing folder.
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure in the base's SetUp returns only from that function, so it has
        // to be asked for here before anything builds on the database.
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::create_directories(Path("media"));
        fs::create_directories(Path("import"));
        fs::create_directories(Path("outside"));
        // The roots are kept outside the fixture and would carry over into the next test, which is
        // why TearDown empties both lists.
        noderoots::SetMediaRoots({Path("media")});
        noderoots::SetImportRoots({Path("import")});
    }
    void TearDown() override
    {
        // Wait first: an activity still at work may need the roots, the files and the database
        // that go away after this.
        m_Activities.WaitForActivities();
        noderoots::SetMediaRoots({});
        noderoots::SetImportRoots({});
    }

    // Runs one statement whose values are already pasted into the text, so they must not contain
    // quotes. A failed ASSERT leaves only this helper; the calling test goes on with the failure
    // recorded.
    void Exec(const std::string& sSQL)
    {
        CApiError error;
        ApiDatabase* pDb = sysdb::Connection(error);
        ASSERT_NE(pDb, nullptr) << error.m_sText;
        ASSERT_EQ(pDb->ExecuteSQL(sSQL.c_str(), 0), 0) << sSQL << ": " << pDb->GetErrorString();
    }
    // Gives the first column of each row, each followed by a newline. One row with state 5 reads
    // "5\n", one row with an empty text reads "\n", and no row at all reads "". A query that
    // yields no result set also reads "".
    std::string Query(const std::string& sSQL)
    {
        CApiError error;
        ApiPreparedStatement query;
        query.m_sSQL = sSQL;
        std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
        std::string sOut;
        while (rows && rows->Next() == 0)
            sOut += sysdb::ColumnText(*rows, 0) + "\n";
        return sOut;
    }

    // An order in the given state whose buffer is <media>/buf/, of backup
    // set 11 of client 7 (which exists unless bSetGone).
    void AddOrder(int64_t nId, int nState, const std::string& sMedia = "DVD", const std::string& sBuffer = "",
                  bool bSetGone = false)
    {
        // With bSetGone the order names set 12, for which no backup_sets row is made; otherwise it
        // names set 11. The 2048 bytes are what the listing test expects back as 2.0 kilobytes.
        Exec("INSERT INTO cdrequests (id, state, boxid, accountid, setid, media, fbytes, username, buf_dir) VALUES (" +
             std::to_string(nId) + ", " + std::to_string(nState) + ", 7, 3, " + (bSetGone ? "12" : "11") + ", '" +
             sMedia + "', 2048, 'op', '" + sBuffer + "')");
        // Several orders of one test share set 11, so the second insert has to pass quietly over
        // the existing row.
        Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (7, 11) ON CONFLICT DO NOTHING");
    }

    // Takes a request through both steps, as user "console" on a node whose own id is 0, and
    // returns the error of whichever step refused it. Pass pOut to see the items or header of the
    // answer; without it they are dropped with the local response.
    CApiError RestoreCD(RestoreCD_Request_Msg& request, int nOperation, RestoreCD_Response_Msg* pOut = nullptr)
    {
        RestoreCD_Response_Msg response;
        RestoreCD_Response_Msg& out = pOut != nullptr ? *pOut : response;
        int64_t nNode = 0;
        if (!PrepareRestoreCD(request, nOperation, 0, "console", nNode, out.m_Error))
            return out.m_Error;
        // Node 0 as the result means "run here". A node with own id 0 gets it whatever node the
        // order or the request names.
        EXPECT_EQ(nNode, 0);
        EXPECT_EQ(RunRestoreCD(m_Activities, 0, request, out, nOperation), 0);
        return out.m_Error;
    }
    // nState is the state the operator's console last saw, not the row's. Tests set the two apart
    // on purpose to play an operator with an outdated list.
    RestoreCD_Request_Msg Order(int64_t nId, int nState)
    {
        RestoreCD_Request_Msg request;
        request.m_Header.m_nRequestId = nId;
        request.m_Header.m_nState = nState;
        return request;
    }

    CActivityManager m_Activities;
};

// ---- the node's roots ----

TEST_F(OperNodeRequestsPg, RequestPathsMustResolveInsideARoot)
{
    // Two links cross the border in opposite directions: media/out leads to outside, and
    // outside/in leads to media/orders. They show that the place a path resolves to counts, not
    // the way it is spelled.
    fs::create_directories(Path("media/orders"));
    fs::create_directory_symlink(Path("outside"), Path("media/out"));
    fs::create_directory_symlink(Path("media/orders"), Path("outside/in"));
    const std::vector<std::string> roots = {Path("media")};
    struct Case {
        std::string sPath;
        bool bInside;
    };
    // Each path is judged after links and ".." are resolved. "outside/in/x" becomes media/orders/x
    // and passes, while "media/orders/../../outside" climbs two levels and fails. "mediax" begins
    // with the same characters as the root, so a plain comparison of string prefixes would wrongly
    // let it in.
    const Case cases[] = {
        {Path("media"), true},
        {Path("media/orders"), true},
        {Path("media/orders/new/deeper"), true},  // not made yet
        {Path("media/./orders/"), true},
        {Path("outside/in/x"), true},  // a link that leads in
        {Path("media/orders/../../outside"), false},
        {Path("media/.."), false},
        {Path("media/out"), false},  // a link that leads out
        {Path("media/out/new"), false},
        {Path("mediax"), false},
        {Path("outside"), false},
        {"media/orders", false},  // relative
        {"", false},
    };
    for (const Case& c : cases) {
        CApiError error;
        EXPECT_EQ(noderoots::CheckUnderRoots(c.sPath, roots, error), c.bInside) << c.sPath;
        // The key must be present exactly when the path is refused, so an accepted path leaves no
        // stale error and the empty path gets the same key as the others.
        EXPECT_EQ(HasKey(error, "QVERR_PATH_OUTSIDE_ROOTS"), !c.bInside) << c.sPath;
    }
    // Entries are separated by semicolons, trimmed of blanks and dropped when nothing is left: the
    // four pieces " /a ", " ", "/b/c" and "" give two roots.
    EXPECT_EQ(noderoots::SplitRoots(" /a ; ;/b/c;"), (std::vector<std::string>{"/a", "/b/c"}));
}

// ---- RestoreCD ----

TEST_F(OperNodeRequestsPg, ListingGivesEveryOrderWithItsMediaCapacityAndKilobytes)
{
    RestoreCD_Request_Msg request;
    RestoreCD_Response_Msg empty;
    // Operation 2 lists the orders. An empty table is an empty list, not an error.
    ASSERT_EQ(RestoreCD(request, 2, &empty).m_nNumber, 0);
    EXPECT_EQ(empty.m_Items.size(), 0u);

    // The three media cover the cases for capacity: DVD has one, OLD has a row with 0, and TAPE,
    // used below, has no row.
    Exec("INSERT INTO cdspecs (media, capacity) VALUES ('DVD', 4400), ('OLD', 0)");
    // Inserted as 3, 1, 2 so that the checks below also prove the order by id: item 0 is order 1,
    // item 1 the TAPE order 2, item 2 the OLD order 3.
    AddOrder(3, 0, "OLD");
    AddOrder(1, 0, "DVD");
    AddOrder(2, 0, "TAPE");
    // The 60 characters must arrive uncut in the item's character array. The 1024 volume bytes
    // become 1.0 kilobytes, and cluster_id comes back as the item's node.
    Exec("UPDATE cdrequests SET username = '" + std::string(60, 'u') + "', vbytes = 1024, cluster_id = 2 WHERE id = 1");
    RestoreCD_Response_Msg listed;
    ASSERT_EQ(RestoreCD(request, 2, &listed).m_nNumber, 0);
    ASSERT_EQ(listed.m_Items.size(), 3u);
    EXPECT_EQ(listed.m_Items[0].m_nRequestId, 1);
    EXPECT_EQ(listed.m_Items[0].m_nMediaWithoutCapacity, 0);
    EXPECT_EQ(listed.m_Items[0].m_dFileKBytes, 2.0);
    EXPECT_EQ(listed.m_Items[0].m_dVolumeKBytes, 1.0);
    EXPECT_EQ(listed.m_Items[0].m_nNodeId, 2);
    EXPECT_EQ(std::string(listed.m_Items[0].m_szUserName), std::string(60, 'u'));
    EXPECT_EQ(listed.m_Items[1].m_nMediaWithoutCapacity, 1) << "no cdspecs row";
    EXPECT_EQ(listed.m_Items[2].m_nMediaWithoutCapacity, 1) << "capacity 0";
    EXPECT_EQ(listed.m_Items[2].m_nSpare1, 0);

    // A node's buffer path: none, then the recorded one.
    request.m_Header.m_nNodeId = 4;
    // Operation 3 asks for the buffer path of the node named in the header. Node 4 has no row yet,
    // which gives no items and no error.
    RestoreCD_Response_Msg none;
    ASSERT_EQ(RestoreCD(request, 3, &none).m_nNumber, 0);
    EXPECT_EQ(none.m_Items.size(), 0u);
    Exec("INSERT INTO cd_buffer_path (cluster_id, buffer_path) VALUES (4, '/srv/buf/')");
    RestoreCD_Response_Msg one;
    ASSERT_EQ(RestoreCD(request, 3, &one).m_nNumber, 0);
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(one.m_Items[0].m_sBufferDir, "/srv/buf/");
    // The item of a buffer path belongs to no order, so its request id stays 0.
    EXPECT_EQ(one.m_Items[0].m_nRequestId, 0);
}

// Operation 5 reads the image state from the file system: no row is inserted for order 12, yet the
// request succeeds.
TEST_F(OperNodeRequestsPg, ImageStateFollowsTheOrdersFolderAndItsCatalogue)
{
    RestoreCD_Request_Msg request = Order(12, 0);
    request.m_Header.m_sBufferDir = Path("media");  // no trailing '/'
    struct Step {
        const char* pszMake;
        int64_t nState;
    };
    // The steps build on each other and must keep this order: nothing there gives 0, the folder
    // media/12 alone gives -3, and the same folder with meta.db in it gives -1.
    const Step steps[] = {{nullptr, 0}, {"media/12", -3}, {"media/12/meta.db", -1}};
    for (const Step& step : steps) {
        if (step.pszMake != nullptr && std::string(step.pszMake).ends_with(".db"))
            std::ofstream(Path(step.pszMake)) << "x";
        else if (step.pszMake != nullptr)
            fs::create_directory(Path(step.pszMake));
        RestoreCD_Response_Msg response;
        // A value that no step expects shows that the answer is really written, even when it is 0.
        response.m_Header.m_nImageState = 99;
        ASSERT_EQ(RestoreCD(request, 5, &response).m_nNumber, 0);
        EXPECT_EQ(response.m_Header.m_nImageState, step.nState) << (step.pszMake ? step.pszMake : "none");
    }
}

// Operation 0 cancels or deletes an order and operation 1 marks it produced. Both first claim the
// order and leave the removal of its buffer folder to an activity, so the final state of the row
// shows only after the wait.
TEST_F(OperNodeRequestsPg, CancelAndMarkRefuseAnOrderInUseAndRemoveTheBufferOnce)
{
    // The trailing slash matters to the paths checked below: the folder of order 1 is media/buf/1.
    const std::string sBuffer = Path("media/buf/");
    // The operator's copy says -3 or -4: refused, nothing changes.
    AddOrder(1, 2, "DVD", sBuffer);
    for (int nState : {-3, -4})
        for (int nOperation : {0, 1}) {
            // A new request for each try, because preparing one may fill in its header, as the
            // user name further down shows.
            RestoreCD_Request_Msg request = Order(1, nState);
            EXPECT_TRUE(HasKey(RestoreCD(request, nOperation), "QVERR_CD_USED_BY_ANOTHER_ACTIVITY"));
        }
    // The row says 2, a state that could be cancelled, so the refusal came from the operator's -3
    // or -4 alone.
    EXPECT_EQ(Query("SELECT state FROM cdrequests WHERE id = 1"), "2\n");

    // Mark produced: prices, counts and the time stored, a history copy, the
    // buffer removed and state 5.
    fs::create_directories(Path("media/buf/1/disk1"));
    RestoreCD_Request_Msg mark = Order(1, 2);
    mark.m_Header.m_dPrice = 12.5;
    mark.m_Header.m_nDiskCount = 2;
    mark.m_Header.m_nCopies = 3;
    mark.m_Header.m_dUnitPrice = 4.5;
    mark.m_Header.m_dFixedPrice = 1;
    ASSERT_EQ(RestoreCD(mark, 1).m_nNumber, 0);
    // The request itself is changed: the empty user name is replaced by the one passed to
    // PrepareRestoreCD, and the produce time is set in the same header.
    EXPECT_EQ(std::string(mark.m_Header.m_szUserName), "console") << "the connection's user filled in";
    EXPECT_EQ(std::strlen(mark.m_Header.m_szProduceTime), 19u);
    // The request has returned, but the folder's removal and the step to state 5 are the
    // activity's work; without this wait the row could still be read at -4.
    m_Activities.WaitForActivities();
    EXPECT_EQ(Query("SELECT state || ' ' || price || ' ' || disknums || ' ' || copies || ' ' || unitprice || ' ' || "
                    "fixedprice FROM cdrequests WHERE id = 1"),
              "5 12.5 2 3 4.5 1\n");
    // The copy shows -4 where the row ends at 5, so it is taken while the order is claimed and
    // before the removal finishes. Its time is the one written back into the request.
    EXPECT_EQ(Query("SELECT state || ' ' || producetime FROM cdrequests_history WHERE id = 1"),
              "-4 " + std::string(mark.m_Header.m_szProduceTime) + "\n");
    EXPECT_FALSE(fs::exists(Path("media/buf/1")));
    // Only the order's own folder goes. The buffer directory is shared with other orders and has
    // to stay.
    EXPECT_TRUE(fs::exists(Path("media/buf")));

    // The mailed order, deleted by an operator who sees it mailed: its row
    // goes, its history copy stays.
    RestoreCD_Request_Msg remove = Order(1, 5);
    // The row is at 5 and the operator's copy says 5 too, which is what permits this. With a copy
    // that still says 2 the same request is refused, as the next test checks for order 55.
    ASSERT_EQ(RestoreCD(remove, 0).m_nNumber, 0);
    m_Activities.WaitForActivities();
    EXPECT_EQ(Query("SELECT count(*) FROM cdrequests WHERE id = 1"), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM cdrequests_history WHERE id = 1"), "1\n");

    // An order whose backup set has gone is closed all the same, without a
    // history copy.
    AddOrder(4, 2, "DVD", sBuffer, true);
    RestoreCD_Request_Msg orphan = Order(4, 2);
    ASSERT_EQ(RestoreCD(orphan, 1).m_nNumber, 0);
    m_Activities.WaitForActivities();
    EXPECT_EQ(Query("SELECT state FROM cdrequests WHERE id = 4"), "5\n");
    EXPECT_EQ(Query("SELECT count(*) FROM cdrequests_history WHERE id = 4"), "0\n");

    // Cancel: the buffer and the row go.
    AddOrder(2, 2, "DVD", sBuffer);
    fs::create_directories(Path("media/buf/2"));
    // The operator's copy says 0 while the row is at 2. The two need not be equal for a cancel to
    // go through.
    RestoreCD_Request_Msg cancel = Order(2, 0);
    ASSERT_EQ(RestoreCD(cancel, 0).m_nNumber, 0);
    m_Activities.WaitForActivities();
    EXPECT_EQ(Query("SELECT count(*) FROM cdrequests WHERE id = 2"), "0\n");
    EXPECT_FALSE(fs::exists(Path("media/buf/2")));

    // A link in the buffer is removed, never what it leads to.
    AddOrder(3, 2, "DVD", sBuffer);
    fs::create_directories(Path("media/buf/3"));
    std::ofstream(Path("outside/keep")) << "x";
    fs::create_directory_symlink(Path("outside"), Path("media/buf/3/link"));
    RestoreCD_Request_Msg linked = Order(3, 0);
    ASSERT_EQ(RestoreCD(linked, 0).m_nNumber, 0);
    m_Activities.WaitForActivities();
    EXPECT_FALSE(fs::exists(Path("media/buf/3")));
    EXPECT_TRUE(fs::exists(Path("outside/keep")));

    // A missing order.
    RestoreCD_Request_Msg missing = Order(99, 0);
    EXPECT_TRUE(HasKey(RestoreCD(missing, 0), "QVERR_CD_REQUEST_NOT_FOUND"));
}

// Cancel and mark are sent for the same order at the same moment, twelve times over. Exactly one
// of each pair may win, whichever it is, and the row, the history and the buffer must then agree
// with the winner.
TEST_F(OperNodeRequestsPg, ConcurrentCancelAndMarkProducedOneWinsAndABufferInUseStays)
{
    const std::string sBuffer = Path("media/buf/");
    constexpr int kOrders = 12;
    for (int i = 1; i <= kOrders; ++i) {
        AddOrder(i, 2, "DVD", sBuffer);
        fs::create_directories(Path("media/buf/" + std::to_string(i)));
    }
    // The transaction held by the test, the two request threads and the removals all need the
    // database at once, so a single connection would not do.
    ASSERT_TRUE(m_Connection.AddPooled(m_Db, 3)) << m_Connection.Error();
    std::atomic<int> nWins{0};
    std::atomic<int> nRefused{0};
    for (int i = 1; i <= kOrders; ++i) {
        // The test holds the order's row, so both requests reach their
        // update before either can change it.
        CApiError error;
        ApiDatabase* pHolder = sysdb::Connection(error);
        ASSERT_NE(pHolder, nullptr) << error.m_sText;
        sysdb::CTransaction hold(*pHolder);
        ASSERT_TRUE(hold.Begin(error)) << error.m_sText;
        // The result set is dropped at once; the row lock does not depend on it and lasts until
        // the transaction commits.
        std::unique_ptr<ApiResultSet>(
            pHolder->ExecuteQuery(("SELECT id FROM cdrequests WHERE id = " + std::to_string(i) + " FOR UPDATE").c_str()));
        std::vector<std::thread> threads;
        // The operation is captured by value, since the loop variable moves on while the first
        // thread is still running. The counters are shared by reference and therefore atomic.
        for (int nOperation : {0, 1})
            threads.emplace_back([&, i, nOperation] {
                RestoreCD_Request_Msg request = Order(i, 2);
                const CApiError result = RestoreCD(request, nOperation);
                // An error other than the two expected ones adds to neither counter, so the totals
                // after the loop would reveal it.
                if (result.m_nNumber == 0)
                    ++nWins;
                // The loser finds the winner's state, or no order at all once
                // a winning cancel's removal has deleted it.
                else if (HasKey(result, "QVERR_CD_USED_BY_ANOTHER_ACTIVITY") ||
                         HasKey(result, "QVERR_CD_REQUEST_NOT_FOUND"))
                    ++nRefused;
            });
        // Gives both threads time to block on the held row. The counts do not depend on it: a
        // thread that comes late still finds the winner's state or no row and is refused. The
        // pause only makes a true collision likely.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Releases the row, and only then can the threads be joined: joining before the commit
        // would wait forever on updates blocked by this transaction.
        ASSERT_TRUE(hold.Commit(error)) << error.m_sText;
        for (std::thread& t : threads)
            t.join();
    }
    m_Activities.WaitForActivities();
    // Of the 24 requests 12 win and 12 are refused. Two winners for one order would push the first
    // count above 12.
    EXPECT_EQ(nWins.load(), kOrders);
    EXPECT_EQ(nRefused.load(), kOrders);
    // Each order either went (cancelled) or was mailed; never both.
    EXPECT_EQ(Query("SELECT count(*) FROM cdrequests WHERE state <> 5"), "0\n");
    // The rows left over are the marked orders, and each must have exactly one history copy. If 7
    // marks won, 7 rows and 7 copies remain and the 5 cancelled orders left neither.
    const int nMailed = std::stoi(Query("SELECT count(*) FROM cdrequests"));
    EXPECT_EQ(Query("SELECT count(*) FROM cdrequests_history"), std::to_string(nMailed) + "\n");
    for (int i = 1; i <= kOrders; ++i)
        EXPECT_FALSE(fs::exists(Path("media/buf/" + std::to_string(i))));

    // An order the writer works on (state 3), or one already mailed (5) that
    // the operator's copy shows unmailed, is neither cancelled nor marked
    // again, and its buffer stays.
    for (const int nState : {3, 5}) {
        // Ids 53 and 55 lie above the twelve orders of the race, so the final history query can
        // tell them apart with "id >= 50".
        const int nId = 50 + nState;
        AddOrder(nId, nState, "DVD", sBuffer);
        fs::create_directories(Path("media/buf/" + std::to_string(nId)));
        for (int nOperation : {0, 1}) {
            RestoreCD_Request_Msg request = Order(nId, 2);
            EXPECT_TRUE(HasKey(RestoreCD(request, nOperation), "QVERR_CD_USED_BY_ANOTHER_ACTIVITY")) << nState;
        }
        m_Activities.WaitForActivities();
        EXPECT_EQ(Query("SELECT state FROM cdrequests WHERE id = " + std::to_string(nId)), std::to_string(nState) + "\n");
        EXPECT_TRUE(fs::exists(Path("media/buf/" + std::to_string(nId))));
    }
    EXPECT_EQ(Query("SELECT count(*) FROM cdrequests_history WHERE id >= 50"), "0\n");
}

// Operation 4 takes a buffer path from the operator, and its steps have a fixed order: check the
// path against the roots, then make and record the folder, then start the writer. A refusal must
// leave neither a folder nor a record.
TEST_F(OperNodeRequestsPg, ProduceChecksTheBufferBeforeTouchingItThenRecordsItAndStartsTheWriter)
{
    AddOrder(5, 2);
    fs::create_directory_symlink(Path("outside"), Path("media/out"));
    // Four ways to miss the root: plainly outside, through "..", through a link that leads out,
    // and relative.
    const std::string refused[] = {Path("outside/buf"), Path("media/../outside/buf"), Path("media/out/buf"),
                                   "relative/buf"};
    for (const std::string& sBuffer : refused) {
        RestoreCD_Request_Msg request = Order(5, 2);
        request.m_Header.m_sBufferDir = sBuffer;
        EXPECT_TRUE(HasKey(RestoreCD(request, 4), "QVERR_PATH_OUTSIDE_ROOTS")) << sBuffer;
    }
    EXPECT_FALSE(fs::exists(Path("outside/buf")));
    // A single newline means the row is there and its buf_dir is still empty.
    EXPECT_EQ(Query("SELECT buf_dir FROM cdrequests WHERE id = 5"), "\n");
    EXPECT_EQ(Query("SELECT count(*) FROM cd_buffer_path"), "0\n");

    // Inside the media root: made, proven writable (no test file left),
    // stored on the order and as the node's buffer path; the writer claims
    // the order and, as the set has no stored description, stops it (6)
    // before it lays anything out.
    Exec("INSERT INTO cdspecs (media, capacity, blocksize) VALUES ('DVD', 4400, 2048)");
    RestoreCD_Request_Msg request = Order(5, 2);
    request.m_Header.m_sBufferDir = Path("media/new/buf");
    request.m_Header.m_nNodeId = 0;
    // The request succeeds although the writer stops soon after. What becomes of the writer is
    // seen only in the order's state, here 6.
    ASSERT_EQ(RestoreCD(request, 4).m_nNumber, 0);
    m_Activities.WaitForActivities();
    // The request named the folder without a trailing slash; it is stored with one, both on the
    // order and as the node's path.
    const std::string sStored = Path("media/new/buf/");
    EXPECT_EQ(Query("SELECT buf_dir || ' ' || cluster_id FROM cdrequests WHERE id = 5"), sStored + " 0\n");
    EXPECT_EQ(Query("SELECT cluster_id || ' ' || buffer_path FROM cd_buffer_path"), "0 " + sStored + "\n");
    EXPECT_TRUE(fs::is_directory(Path("media/new/buf")));
    // An empty directory proves two things: the file used to try writing was removed, and the
    // writer made no folder for the order.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("media/new/buf")), fs::directory_iterator()), 0);
    EXPECT_EQ(Query("SELECT state FROM cdrequests WHERE id = 5"), "6\n");

    // The recorded buffer path is a root of its own for the next order.
    noderoots::SetMediaRoots({});
    // No media root is configured any more, so order 6 can pass only because its path lies below
    // the one recorded for order 5.
    AddOrder(6, 2);
    RestoreCD_Request_Msg next = Order(6, 2);
    next.m_Header.m_sBufferDir = sStored + "more";
    ASSERT_EQ(RestoreCD(next, 4).m_nNumber, 0);
    m_Activities.WaitForActivities();
    // The result is a single line, so the new path replaced the node's old one and did not add a
    // second row.
    EXPECT_EQ(Query("SELECT buffer_path FROM cd_buffer_path"), sStored + "more/\n");

    // A cancelled order is not claimed by a writer.
    AddOrder(7, -3);
    // Started directly, without a request, so that nothing but the writer's own claim stands
    // between it and the cancelled order.
    auto pWriter = std::make_shared<CCDWriterActivity>(7, 0, 0, 0, 0, nullptr, 0);
    // The zeros passed above leave the writer with its default number of threads.
    EXPECT_EQ(pWriter->GetThreads(), CCDWriterActivity::kDefaultThreads);
    CApiError error;
    // Starting succeeds; the claim is tried once the activity runs, and the unchanged -3 below
    // shows that it did not take the order.
    ASSERT_TRUE(m_Activities.StartActivity(pWriter, error)) << error.m_sText;
    m_Activities.WaitForActivities();
    EXPECT_EQ(Query("SELECT state FROM cdrequests WHERE id = 7"), "-3\n");
}

// Only PrepareRestoreCD is called, to look at the node it picks. 0 means that the request is
// handled here; another number is the node to send it to.
TEST_F(OperNodeRequestsPg, RestoreCDRoutingNamesTheBufferNode)
{
    AddOrder(8, 2);
    Exec("UPDATE cdrequests SET cluster_id = 3 WHERE id = 8");
    struct Case {
        int nOperation;
        int64_t nOwn;
        int64_t nRequestNode;
        int64_t nExpected;
    };
    // For operations 0 and 1 the order's node 3 decides: own node 1 gives 3, own node 3 gives 0.
    // For 4 and 5 the request's node decides, and 0 or -1 names no other node. Operations 2 and 3
    // run here even when the request names node 2. A node with own id 0 sends nothing away.
    const Case cases[] = {
        {0, 1, 0, 3}, {1, 1, 0, 3}, {0, 3, 0, 0}, {0, 0, 0, 0},  // 0 and 1: the order's node
        {4, 1, 2, 2}, {4, 2, 2, 0}, {4, 0, 2, 0}, {4, 1, 0, 0},  // 4 and 5: the request's
        {5, 1, 2, 2}, {5, 1, -1, 0}, {2, 1, 2, 0}, {3, 1, 2, 0},
    };
    for (const Case& c : cases) {
        RestoreCD_Request_Msg request = Order(8, 2);
        request.m_Header.m_nNodeId = c.nRequestNode;
        // A value that is no valid answer, so a result that was not set cannot pass for 0.
        int64_t nNode = -7;
        CApiError error;
        ASSERT_TRUE(PrepareRestoreCD(request, c.nOperation, c.nOwn, "", nNode, error)) << error.m_sText;
        EXPECT_EQ(nNode, c.nExpected) << c.nOperation << " own " << c.nOwn << " node " << c.nRequestNode;
    }
}

// ---- the removal of a media request's buffer ----

class MediaRequestRemovalPg : public OperNodeRequestsPg {
protected:
    // Adds what a removal touches besides the order: locks kept in the database, which Locks()
    // counts, and selection files below the test's own directory.
    void SetUp() override
    {
        OperNodeRequestsPg::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        extendfs::SetMediaItemSetRoot(Path("root"));
    }
    void TearDown() override
    {
        // Some tests end with the lock still held. It is given back while the store is still
        // attached; after that the store and the selection root, which outlive the fixture, are
        // reset for later tests.
        GetQvDirector().PersistentUnlock(3, 7, 11, CDelCDActivity::kPersistentLockType);
        g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
        extendfs::SetMediaItemSetRoot("");
        OperNodeRequestsPg::TearDown();
    }
    // Request nId of set (3, 7, 11) with its lock, its buffer folder
    // <sBuffer><id> holding a file, and its selection file.
    void AddFullOrder(int64_t nId, const std::string& sBuffer)
    {
        // State -3 is where a cancel leaves an order before its removal runs. Account 3, client 7
        // and set 11 from AddOrder are also the key of the lock taken below.
        AddOrder(nId, -3, "DVD", sBuffer);
        // The removal's audit row has to quote these values, and the set name also appears in the
        // activity's description.
        Exec("UPDATE cdrequests SET accountnum = 'ACC3', qvboxnumber = '100000000007', bsetname = 'Set K' "
             "WHERE id = " + std::to_string(nId));
        CApiError error;
        ASSERT_TRUE(GetQvDirector().PersistentLock(3, 7, 11, CDelCDActivity::kPersistentLockType, 4, "media", error,
                                                   false))
            << error.m_sText;
        // A buffer text shorter than two characters stands for "no usable buffer", so no folder is
        // made for it.
        if (sBuffer.size() >= 2) {
            // The folder's name comes from the same function the checks use, which accepts the
            // buffer with or without a trailing slash: "media/buf" and order 31 give media/buf/31.
            fs::create_directories(MediaOrderImagePath(sBuffer, nId) + "/disk1");
            std::ofstream(MediaOrderImagePath(sBuffer, nId) + "/disk1/f") << "data";
        }
        extendfs::CMediaItemSet selection;
        selection.Insert({1, 2, 3, 4});
        ASSERT_TRUE(selection.Save(static_cast<int32_t>(nId), error)) << error.m_sText;
    }
    // Answers false both when the file is missing and when its path cannot be formed.
    bool HasSelectionFile(int64_t nId)
    {
        std::string sPath;
        CApiError error;
        return extendfs::GetMediaItemSetPath(static_cast<int32_t>(nId), sPath, error) && fs::exists(sPath);
    }
    std::string Locks() { return Query("SELECT count(*) FROM persistent_locks"); }
};

// Mode 0 deletes the request and mode 1 marks it mailed. Mode 0 also drops the selection file and
// the lock; mode 1 keeps both. The folder goes in either mode.
TEST_F(MediaRequestRemovalPg, EachModeFreesTheBufferAndLeavesRowSelectionAndLockAsItSays)
{
    // A buffer outside the roots makes the removal fail in either mode: one error, state -2, and
    // folder, selection and lock all kept. A buffer that is too short is no error, and the rest of
    // the work is still done. Mode 2 changes nothing, so the row stays at -3.
    const struct {
        const char* pszCase;
        int32_t nMode;
        const char* pszBuffer;  // below Path(); "" keeps it empty, "x" one character
        bool bBufferGone;
        const char* pszRow;  // the row's state afterwards, "" when deleted
        bool bSelection;
        const char* pszLocks;
        int nErrors;
    } cases[] = {
        {"delete", 0, "media/buf", true, "", false, "0\n", 0},
        {"mailed", 1, "media/buf/", true, "5\n", true, "1\n", 0},
        {"delete, short buffer", 0, "x", false, "", false, "0\n", 0},
        {"mailed, no buffer", 1, "", false, "5\n", true, "1\n", 0},
        {"delete, buffer outside the roots", 0, "outside/buf", false, "-2\n", true, "1\n", 1},
        {"mailed, buffer outside the roots", 1, "outside/buf", false, "-2\n", true, "1\n", 1},
        {"other mode", 2, "media/buf", false, "-3\n", true, "1\n", 0},
    };
    // Each case gets an id of its own, so a folder or selection file left by an earlier case
    // cannot affect it.
    int64_t nId = 20;
    for (const auto& c : cases) {
        ++nId;
        // The short texts are used as they are; Path() would turn them into long, usable paths and
        // defeat the case.
        const std::string sBuffer = std::string(c.pszBuffer).size() >= 2 ? Path(c.pszBuffer) : c.pszBuffer;
        AddFullOrder(nId, sBuffer);
        auto pRemoval = std::make_shared<CDelCDActivity>(nId, "console", c.nMode);
        // For a mode other than the two known ones the description has nothing in front of the
        // dash.
        if (c.nMode == 2) {
            EXPECT_EQ(pRemoval->GetDescription(), " - Set K") << c.pszCase;
        }
        // Run is called directly on this thread, so the results can be read at once, without a
        // wait.
        pRemoval->Run();
        EXPECT_EQ(pRemoval->GetErrorCount(), c.nErrors) << c.pszCase;
        if (sBuffer.size() >= 2) {
            EXPECT_EQ(fs::exists(MediaOrderImagePath(sBuffer, nId) + "/disk1/f"), !c.bBufferGone) << c.pszCase;
        }
        EXPECT_EQ(Query("SELECT state FROM cdrequests WHERE id = " + std::to_string(nId)), c.pszRow) << c.pszCase;
        EXPECT_EQ(HasSelectionFile(nId), c.bSelection) << c.pszCase;
        EXPECT_EQ(Locks(), c.pszLocks) << c.pszCase;
        // The buffer directory itself stays.
        if (c.bBufferGone) {
            EXPECT_TRUE(fs::exists(sBuffer)) << c.pszCase;
        }
        // The mailed and failed cases keep their lock, and every case uses the same account,
        // client and set. Without this the next AddFullOrder would meet a lock that is still held.
        GetQvDirector().PersistentUnlock(3, 7, 11, CDelCDActivity::kPersistentLockType);
        Exec("DELETE FROM cdrequests");
    }
    // Each deletion left one audit row with the request's old values, as
    // the operator.
    EXPECT_EQ(Query("SELECT userid || ' ' || type || ' ' || table_id || ' ' || table_name FROM qv_audit"),
              "console 2 25 cdrequests\nconsole 2 25 cdrequests\n");
    const std::string sRemark = Query("SELECT remark FROM qv_audit LIMIT 1");
    for (const char* pszValue : {"ACC3", "100000000007", "11", "Set K"})
        EXPECT_NE(sRemark.find(pszValue), std::string::npos) << sRemark;
}

TEST_F(MediaRequestRemovalPg, AMissingRequestTouchesNothing)
{
    // Another request's buffer folder and selection under the same id
    // stay, and no lock is given back.
    AddFullOrder(31, Path("media/buf"));
    // Moves the row to id 32 while the folder and the selection file keep the name 31. The removal
    // of 31 then finds files but no request to go with them.
    Exec("UPDATE cdrequests SET id = 32 WHERE id = 31");
    auto pRemoval = std::make_shared<CDelCDActivity>(31, "console", CDelCDActivity::kModeDelete);
    pRemoval->Run();
    // The missing row counts as one error, and the removal must stop there instead of cleaning up
    // by id alone.
    EXPECT_EQ(pRemoval->GetErrorCount(), 1);
    EXPECT_TRUE(fs::exists(Path("media/buf/31/disk1/f")));
    EXPECT_TRUE(HasSelectionFile(31));
    EXPECT_EQ(Locks(), "1\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");
}

// ---- StartInitImport ----

TEST_F(OperNodeRequestsPg, InitialImportRunsHereForNodeZeroAndChecksItsFolder)
{
    // The second argument is the node's own id and 0 as the result means "here". Only a named node
    // other than the own one, on a node whose own id is not 0, is passed on: node 2 asked on node
    // 1 gives 2.
    StartInitImport_Request_Msg request;
    request.m_Header.m_nNodeId = 0;
    EXPECT_EQ(StartInitImportNode(request, 1), 0) << "node 0 on a clustered node: here";
    request.m_Header.m_nNodeId = 2;
    EXPECT_EQ(StartInitImportNode(request, 1), 2);
    EXPECT_EQ(StartInitImportNode(request, 2), 0);
    EXPECT_EQ(StartInitImportNode(request, 0), 0);

    // A folder whose name is no number and a plain file: the listing has to step over both without
    // an error.
    fs::create_directories(Path("import/seed/notanumber"));
    std::ofstream(Path("import/seed/readme")) << "x";
    fs::create_directory_symlink(Path("outside"), Path("import/out"));
    struct Case {
        std::string sPath;
        int nOperation;
        const char* pszKey;  // null: no error
    };
    // The last case fixes the order of the checks: a missing folder with the unknown operation 3
    // reports the folder. With an existing folder the same operation is reported as invalid.
    const Case cases[] = {
        {Path("import/seed"), 0, nullptr},
        {Path("import/seed"), 2, nullptr},
        {Path("import/missing"), 0, "RODOZIRIZ_DIR_NOT_FOUND_ERR"},
        {Path("outside"), 0, "QVERR_PATH_OUTSIDE_ROOTS"},
        {Path("import/../outside"), 0, "QVERR_PATH_OUTSIDE_ROOTS"},
        {Path("import/out"), 1, "QVERR_PATH_OUTSIDE_ROOTS"},
        {Path("import/seed"), 3, "QVERR_INVALID_OPERATION"},
        {Path("import/missing"), 3, "RODOZIRIZ_DIR_NOT_FOUND_ERR"},  // the folder before the operation
    };
    for (const Case& c : cases) {
        StartInitImport_Request_Msg ask;
        ask.m_Header.m_sPath = c.sPath;
        StartInitImport_Response_Msg response;
        // Starting from 77 tells "set to 0" apart from "not touched": a listing that succeeds
        // writes 0, and the failed one further down must leave 77.
        response.m_Header.m_nSuggestedLocationId = 77;
        // The return value is 0 for refusals too; the outcome is in the response's error.
        EXPECT_EQ(RunStartInitImport(m_Activities, ask, response, c.nOperation), 0);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(response.m_Error.m_nNumber, 0) << c.sPath << ": " << response.m_Error.m_sText;
            EXPECT_EQ(response.m_Items.size(), 0u) << "entries whose name is not a number are skipped";
            if (c.nOperation == 0) {
                EXPECT_EQ(response.m_Header.m_nSuggestedLocationId, 0) << "no sets: no suggestion";
            }
        } else
            EXPECT_TRUE(HasKey(response.m_Error, c.pszKey)) << c.sPath << ": " << response.m_Error.m_sText;
    }

    // A seeded set without its registration stops the listing with the
    // read error naming the file; registering a set whose folder does not
    // exist writes nothing and starts no import.
    fs::create_directories(Path("import/seed/17"));
    StartInitImport_Request_Msg list;
    list.m_Header.m_sPath = Path("import/seed");
    StartInitImport_Response_Msg listed;
    listed.m_Header.m_nSuggestedLocationId = 77;
    RunStartInitImport(m_Activities, list, listed, 0);
    EXPECT_NE(listed.m_Error.m_nNumber, 0);
    EXPECT_NE(listed.m_Error.m_sText.find(Path("import/seed/17/reg.qv")), std::string::npos) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Header.m_nSuggestedLocationId, 77) << "a failed listing leaves the suggestion unset";
    // Copies the folder path. Set 17 has its folder and set 18 does not, so the request is half
    // valid.
    StartInitImport_Request_Msg import = list;
    import.m_Items.emplace_back().m_nSetNumber = 17;
    import.m_Items.emplace_back().m_nSetNumber = 18;
    StartInitImport_Response_Msg imported;
    RunStartInitImport(m_Activities, import, imported, 1);
    EXPECT_TRUE(HasKey(imported.m_Error, "RODOZIRIZ_DIR_NOT_FOUND_ERR")) << imported.m_Error.m_sText;
    // Set 17 comes first and could have been registered, yet it has no file: the missing folder of
    // 18 is found before anything is written.
    EXPECT_FALSE(fs::exists(Path("import/seed/17/reg.qv")));
    std::vector<ActivityInfo> running;
    m_Activities.ListActivities(running);
    EXPECT_TRUE(running.empty());
}

// Each case puts one set folder in place and lists it with operation 0. A set that cannot be read
// fails the whole listing with an error that names its folder, and no items are returned.
TEST_F(OperNodeRequestsPg, InitialImportListingReadsEachSetsRegistrationAndDescription)
{
    // A set folder: a registration file (the bytes given; none when empty)
    // and a description named after the folder (none when not asked).
    const auto makeSet = [&](const std::string& sName, const std::string& sReg, bool bDesc) {
        const std::string sFolder = Path("import/seed/" + sName);
        fs::create_directories(sFolder);
        if (!sReg.empty())
            std::ofstream(sFolder + "/reg.qv", std::ios::binary) << sReg;
        if (bDesc) {
            CDirDesc desc(nullptr);
            desc.text1 = "Set " + sName;
            CApiError error;
            ASSERT_TRUE(desc.SaveToEncStream(sFolder, error, nullptr, 0)) << error.m_sText;
        }
    };
    // The magic, a version, the type.
    const auto header = [](uint16_t nVersion, uint16_t nType) {
        // The text has 14 bytes; version and type follow as two bytes each, low byte first, and 44
        // zero bytes bring the file to 62. Version 1 with type 2 therefore has the bytes 1, 0, 2,
        // 0 after the text.
        std::string s = "OMBRIX INITIAL";
        s += static_cast<char>(nVersion & 0xff);
        s += static_cast<char>(nVersion >> 8);
        s += static_cast<char>(nType & 0xff);
        s += static_cast<char>(nType >> 8);
        return s + std::string(44, '\0');
    };
    struct Case {
        const char* pszWhat;
        std::string sReg;
        bool bDesc;
        int32_t nKind;       // the listed kind when pszKey is null
        const char* pszKey;  // null: listed; "": an error without a key of ours
    };
    // A file that does not begin with the magic is accepted and listed as kind 0. Once the magic
    // is there, the version counts: 2 is refused, and 1 passes with the type taken over as the
    // kind.
    const Case cases[] = {
        {"no magic: a bare payload", std::string(64, 'x'), true, 0, nullptr},
        {"kind 2 in the header", header(1, 2), true, 2, nullptr},
        {"another version", header(2, 0), true, 0, "QVERR_VERSION_MISMATCH"},
        {"no description", header(1, 0), false, 0, ""},
        {"no registration", "", true, 0, ""},
    };
    for (const Case& c : cases) {
        // Clears the previous case's set, whose files would otherwise hide that this case lacks a
        // registration or a description.
        fs::remove_all(Path("import/seed"));
        makeSet("4", c.sReg, c.bDesc);
        fs::create_directories(Path("import/seed/0"));  // no set is numbered 0
        // The ASSERT inside makeSet leaves only the lambda, so a set that could not be written has
        // to be caught here.
        ASSERT_FALSE(HasFatalFailure());
        StartInitImport_Request_Msg list;
        list.m_Header.m_sPath = Path("import/seed");
        StartInitImport_Response_Msg listed;
        RunStartInitImport(m_Activities, list, listed, 0);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(listed.m_Error.m_nNumber, 0) << c.pszWhat << ": " << listed.m_Error.m_sText;
            // Exactly one item: the folder "0" next to the set is skipped like a name that is no
            // number.
            ASSERT_EQ(listed.m_Items.size(), 1u) << c.pszWhat;
            EXPECT_EQ(listed.m_Items[0].m_nSetNumber, 4);
            EXPECT_EQ(listed.m_Items[0].m_sDescName, "Set 4");
            EXPECT_EQ(listed.m_Items[0].m_nKeyKind, c.nKind) << c.pszWhat;
            EXPECT_EQ(listed.m_Items[0].m_sKey, "");
        } else {
            // An empty key in the table means that only the error number and the path in its text
            // are checked.
            if (*c.pszKey != '\0') {
                EXPECT_TRUE(HasKey(listed.m_Error, c.pszKey)) << c.pszWhat << ": " << listed.m_Error.m_sText;
            }
            EXPECT_NE(listed.m_Error.m_nNumber, 0) << c.pszWhat;
            EXPECT_NE(listed.m_Error.m_sText.find(Path("import/seed/4/")), std::string::npos)
                << c.pszWhat << ": " << listed.m_Error.m_sText;
            EXPECT_EQ(listed.m_Items.size(), 0u);
        }
    }
}

TEST_F(OperNodeRequestsPg, ARegistrationForAClientWithoutARowHasAnEmptyNumberAndAZeroCookie)
{
    fs::create_directories(Path("import/seed/2"));
    StartInitImport_Request_Msg request;
    request.m_Header.m_sPath = Path("import/seed");
    // No client with this id is inserted, and operation 2 must write the registration all the
    // same.
    request.m_Header.m_nBoxId = 404;
    StartInitImportList& item = request.m_Items.emplace_back();
    item.m_nSetNumber = 2;
    item.m_nKeyKind = 1;
    StartInitImport_Response_Msg response;
    RunStartInitImport(m_Activities, request, response, 2);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    const unsigned char zero[16] = {};
    CQvRegNo client;
    client.SetKey(1, zero, sizeof zero);
    CApiError error;
    // The file is judged by reading it back through CQvRegNo, so the test does not depend on the
    // layout of its bytes.
    EXPECT_TRUE(client.Check(Path("import/seed/2").c_str(), error)) << error.m_sText;
}

TEST_F(OperNodeRequestsPg, RenameTargetIsTheFirstLocationOfTheGroupOnTheSameFileSystem)
{
    fs::create_directories(Path("loc1"));
    fs::create_directories(Path("import/seed"));
    // Location 41 comes first in group 5, but /proc is a file system of its own and a rename
    // cannot cross from one to another. Location 42 lies in the same temporary directory as the
    // import folder and is chosen. Group 0 is matched like any other and gives 43.
    Exec("INSERT INTO storage_locations (id, path, ext_group_id) VALUES (41, '/proc', 5), (42, '" + Path("loc1") +
         "', 5), (43, '" + Path("loc1") + "', 0)");
    CApiError error;
    EXPECT_EQ(FindRenameTargetLocation(5, Path("import/seed"), error), 42) << error.m_sText;
    EXPECT_EQ(FindRenameTargetLocation(0, Path("import/seed"), error), 43);
    // A group without a location gives 0, which is an answer and not an error.
    EXPECT_EQ(FindRenameTargetLocation(9, Path("import/seed"), error), 0);
    EXPECT_EQ(error.m_nNumber, 0);
}

// ---- VUVRestore ----

TEST_F(OperNodeRequestsPg, StandbyRestoreNeedsTheSetsStandbyConfigurationBeforeAnyRouting)
{
    // The client belongs to account 5 through the account number 'A-5'. Account 6 exists but does
    // not own it, which separates "another account's client" from "no such account", the case with
    // account 0.
    Exec("INSERT INTO customer (account_id, account_num) VALUES (5, 'A-5'), (6, 'A-6')");
    Exec("INSERT INTO qvbox (box_id, account_num) VALUES (7, 'A-5')");
    Exec("INSERT INTO backup_sets (box_id, req_id, set_type, lastbkup_time) VALUES (7, 1, 29, 10), (7, 2, 24, 10), "
         "(7, 3, 1, 10), (7, 4, 32, 10)");
    // Set 1 has flags 4, which lack the bit 2; set 2 has 2, and set 4 has 6, which is 4 + 2. Set 3
    // has no row because it is no standby-VM set.
    Exec("INSERT INTO vuv_vbs (box_id, req_id, flags) VALUES (7, 1, 4), (7, 2, 2), (7, 4, 6)");
    struct Case {
        int64_t nAccount;
        int64_t nSet;
        int nOperation;
        const char* pszKey;
        bool bKeyOfTheStart = false;  // answered only where the restore would start
    };
    // Operation 1 starts a restore and operation 0 lists what could be restored. The configuration
    // matters only for the start: set 1 is refused with operation 1 but gives an empty list with
    // operation 0.
    const Case cases[] = {
        {5, 1, 1, "ERR_VUV_VBS_CONFIG"},              // flags without 2
        {5, 5, 1, nullptr},                           // no set: nothing to start
        // Configured Hyper-V sets reach the start.
        {5, 2, 1, nullptr, true},
        {5, 4, 1, nullptr, true},
        {5, 3, 1, nullptr},                           // no standby-VM set: nothing, no error
        {5, 3, 0, nullptr},
        {5, 1, 0, nullptr},                           // VMware set without stored data: no items
        {5, 2, 0, nullptr},                           // Hyper-V set without stored data: no items
        {6, 2, 1, "QVERR_BACKUPSET_NOT_IN_DB"},       // another account's client
        {6, 1, 0, "QVERR_BACKUPSET_NOT_IN_DB"},
        {0, 2, 1, "QVERR_BACKUPSET_NOT_IN_DB"},
    };
    // The expected error is the same for the three nodes, so a bad request is turned down here
    // before it could be sent on.
    for (const Case& c : cases)
        for (int64_t nNode : {0, 1, 2}) {
            VUVRestore_Request_Msg request;
            request.m_Header.m_nAccountId = c.nAccount;
            request.m_Header.m_nBoxId = 7;
            request.m_Header.m_nSetId = c.nSet;
            request.m_Header.m_nNodeId = nNode;
            request.m_Header.m_nStrictCheck = 2;
            VUVRestore_Response_Msg response;
            bool bElsewhere = true;
            // On node 1 of a cluster: checked here, whatever node is named.
            if (PrepareVUVRestore(request, c.nOperation, 1, bElsewhere, response.m_Error)) {
                // Only a start can go elsewhere, and then for any named node but the own one, 0
                // included. A listing stays here even when the request names node 2.
                EXPECT_EQ(bElsewhere, c.nOperation == 1 && nNode != 1) << c.nSet << " node " << nNode;
                // A request meant for another node ends after the preparation, so the errors
                // expected for nodes 0 and 2 with operation 1 must come from PrepareVUVRestore.
                if (!bElsewhere)
                    RunVUVRestore(request, response, c.nOperation);
            }
            const char* pszKey = c.bKeyOfTheStart && bElsewhere ? nullptr : c.pszKey;
            if (pszKey == nullptr)
                EXPECT_EQ(response.m_Error.m_nNumber, 0) << c.nSet << ": " << response.m_Error.m_sText;
            else
                EXPECT_TRUE(HasKey(response.m_Error, pszKey))
                    << c.nSet << " node " << nNode << ": " << response.m_Error.m_sText;
            EXPECT_EQ(response.m_Items.size(), 0u);
        }
    // Nothing was written by any of them.
    EXPECT_EQ(Query("SELECT box_id || '|' || req_id || '|' || flags FROM vuv_vbs ORDER BY req_id"), "7|1|4\n7|2|2\n7|4|6\n");
}

}  // namespace opernoderequests
