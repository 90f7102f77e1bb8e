// DeleteLock from consoles of the real server program: an account manager's
// lock and unlock of a client and of a customer move exactly the scope's
// current rows to history (a customer's scope holds its clients' rows) and
// add the new row with the operator and the description; a failing insert
// leaves every row as it was; the history list's filters give what psql
// gives for the same conditions; every refusal (rights, states other than
// 0 and 1, unknown numbers, a client named under another customer) writes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/lockschedulemessages.h"

namespace operdeletelock_pg {

// Drives lock changes and history listings through logged-in consoles and checks each against the
// delete_lock table read by SQL, so the server's answer is never its own proof. Set and List send
// the two operations; LockRows and Expected read the same table through Query. Both tests start
// the server first, then seed customers and clients, then log consoles in. In the first test the
// table carries over from step to step, so the steps, the refusals and the failing insert must
// stay in that order. The second fills the table directly, with fixed times.
class OperDeleteLockServer : public COperatorServerTest {
protected:
    // Customer 11 gets two clients and customer 12 one, which gives the tests both a neighbour
    // under the same customer and a client under another. The ASSERTs leave only this helper, so a
    // caller has to look at HasFatalFailure afterwards.
    void SeedCustomers()
    {
        CServerDatabase& db = m_Install.Database();
        ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
                            "(11, 'A011', 'Acme'), (12, 'A012', 'Bolt')"));
        ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES "
                            "(21, 'A011', 'QV21'), (22, 'A011', 'QV22'), (23, 'A012', 'QV23')"));
    }

    // Operation 0 is the change. An empty sClient addresses the customer itself, whose row then
    // has no box_id; a number there addresses that one client. Only the error is returned, as the
    // effect is read from the table.
    static CApiError Set(COperatorConsole& console, const std::string& sAccount, const std::string& sClient,
                         int64_t nState, const std::string& sDescription = "")
    {
        DeleteLock_Request_Msg request;
        request.m_Header.account_num = sAccount;
        request.m_Header.qvbox_snum = sClient;
        request.m_Header.description = sDescription;
        request.m_Header.state = nState;
        DeleteLock_Response_Msg response;
        return console.Call(request, response, 0);
    }

    // The history rows as "account|client|state|user|description", sorted.
    static std::vector<std::string> List(COperatorConsole& console, const DeleteLockReq& filter, CApiError& error)
    {
        DeleteLock_Request_Msg request;
        request.m_Header = filter;
        DeleteLock_Response_Msg response;
        error = console.Call(request, response, 1);
        std::vector<std::string> rows;
        // The operation time goes in as the last field, matching the last column Expected selects;
        // both must build the same text or no row would compare equal.
        for (const DeleteLockList& item : response.m_Items)
            rows.push_back(item.account_num + "|" + item.qvbox_snum + "|" + std::to_string(item.state) + "|" +
                           item.userid + "|" + item.description + "|" + std::to_string(item.opertime));
        // Sorted here and in Expected by the same string comparison, so neither the server's row
        // order nor the database's collation affects the result.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The same rows as psql reads them under the condition.
    std::vector<std::string> Expected(const std::string& sCondition)
    {
        // The LEFT JOIN keeps the customers' own rows, which have no box. COALESCE is needed there
        // because joining text with NULL gives NULL, which would lose the whole line.
        const std::string sRows =
            Query("SELECT c.account_num || '|' || COALESCE(b.qvbox_snum, '') || '|' || l.state || '|' || l.userid "
                  "|| '|' || l.description || '|' || l.opertime FROM delete_lock l JOIN customer c ON "
                  "c.account_id = l.account_id LEFT JOIN qvbox b ON b.box_id = l.box_id WHERE " +
                  sCondition);
        std::vector<std::string> rows;
        // Cuts the answer at its newlines: "a\nb\n" gives "a" and "b", and an empty answer gives
        // no rows.
        for (size_t nStart = 0; nStart < sRows.size();) {
            const size_t nEnd = sRows.find('\n', nStart);
            rows.push_back(sRows.substr(nStart, nEnd - nStart));
            nStart = nEnd + 1;
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The whole table as one text, with box 0 for a customer's own row. The time is left out
    // because it differs from run to run; ordering by state last gives a client's several rows a
    // fixed order.
    std::string LockRows()
    {
        return Query("SELECT account_id, COALESCE(box_id, 0), state, userid, description FROM delete_lock "
                     "ORDER BY account_id, box_id NULLS FIRST, state");
    }
};

TEST_F(OperDeleteLockServer, ChangesMoveOnlyTheScopesCurrentRowsAndAFailedInsertKeepsThemAll)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedCustomers();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // Logged in as a viewer, who may not change locks, to show that the notices also reach
    // operators without that right.
    COperatorConsole watcher;
    ASSERT_TRUE(LogIn(watcher, "viewer"));
    // The watcher's own gate lets the server's notices in.
    watcher.Client().Dispatcher().SetLoginEx("", "", "");

    struct Step {
        const char* pszWhat;
        COperatorConsole* pConsole;
        const char* pszAccount;
        const char* pszClient;
        int64_t nState;
        const char* pszRows;  // account|box|state|user|description, after the step
    };
    // Whole seconds, like the stored times, so a row written within this same second still lies
    // inside the window checked after the steps.
    const int64_t tBefore = std::time(nullptr);
    // Going to history adds 2 to a row's state: a lock 1 becomes 3, an unlock 0 becomes 2. In the
    // last step QV21's 0 turns into 2 and QV22's 1 into 3, while QV21's older 3 stays 3 and
    // customer 12's row is untouched.
    const Step steps[] = {
        {"lock one client", &manager, "A011", "QV21", 1, "11|21|1|acctmgr|lock QV21\n"},
        {"lock its neighbour", &manager, "A011", "QV22", 1,
         "11|21|1|acctmgr|lock QV21\n11|22|1|acctmgr|lock QV22\n"},
        {"unlock the first: the neighbour stays", &manager, "A011", "QV21", 0,
         "11|21|0|acctmgr|unlock QV21\n11|21|3|acctmgr|lock QV21\n11|22|1|acctmgr|lock QV22\n"},
        {"lock another customer", &root, "A012", "", 1,
         "11|21|0|acctmgr|unlock QV21\n11|21|3|acctmgr|lock QV21\n11|22|1|acctmgr|lock QV22\n"
         "12|0|1|root|lock A012\n"},
        {"unlock the customer: its clients' rows go to history too", &manager, "A011", "", 0,
         "11|0|0|acctmgr|unlock A011\n11|21|2|acctmgr|unlock QV21\n11|21|3|acctmgr|lock QV21\n"
         "11|22|3|acctmgr|lock QV22\n12|0|1|root|lock A012\n"},
    };
    for (const Step& s : steps) {
        // The text names the action and its scope, such as "unlock QV21", so a row that has moved
        // to history can still be matched to the step that wrote it.
        const std::string sDescription =
            std::string(s.nState == 1 ? "lock " : "unlock ") + (*s.pszClient != '\0' ? s.pszClient : s.pszAccount);
        const CApiError error = Set(*s.pConsole, s.pszAccount, s.pszClient, s.nState, sDescription);
        EXPECT_EQ(error.m_nNumber, 0) << s.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(LockRows(), s.pszRows) << s.pszWhat;
    }
    // Every console is told of each change: kind 2 for a client, 1 for a
    // customer.
    const std::vector<std::string> notices = {"2|11|A011|21|QV21", "2|11|A011|22|QV22", "2|11|A011|21|QV21",
                                              "1|12|A012|0|", "1|11|A011|0|"};
    // Waiting for at least the expected number lets a surplus notice through to the comparison
    // below, which then fails on it. A notice carries no state, so the lock and the unlock of QV21
    // read the same.
    EXPECT_TRUE(WaitUntil([&] { return watcher.Client().Dispatcher().TreeRefreshes().size() >= notices.size(); },
                          kServerDeadline));
    EXPECT_EQ(watcher.Client().Dispatcher().TreeRefreshes(), notices);
    EXPECT_EQ(Query("SELECT count(*) FROM delete_lock WHERE opertime < " + std::to_string(tBefore) +
                    " OR opertime > " + std::to_string(std::time(nullptr))),
              "0\n");

    // Refusals change nothing.
    struct Refusal {
        const char* pszWhat;
        COperatorConsole* pConsole;
        const char* pszAccount;
        const char* pszClient;
        int64_t nState;
        const char* pszKey;
    };
    const Refusal refusals[] = {
        {"a viewer", &viewer, "A011", "QV21", 1, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a data operator", &data, "A011", "", 1, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"state 2", &manager, "A011", "QV21", 2, "QVERR_INVALID_STATUS_CODE"},
        {"state -1", &manager, "A011", "", -1, "QVERR_INVALID_STATUS_CODE"},
        {"an unknown customer", &manager, "A099", "", 1, "QVERR_FAILED_TO_GET_ACC_INFO"},
        {"an unknown client", &manager, "A011", "QV99", 1, "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {"another customer's client", &manager, "A011", "QV23", 1, "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {"its own customer's client under the other", &manager, "A012", "QV21", 0,
         "QVERR_FAILED_TO_GET_QVBOX_INFO"},
    };
    // Taken from the table and not from the last step's expected text, so these checks hold on
    // their own even if a step above has failed.
    const std::string sBefore = LockRows();
    for (const Refusal& r : refusals) {
        const CApiError error = Set(*r.pConsole, r.pszAccount, r.pszClient, r.nState, "refused");
        EXPECT_TRUE(HasKey(error, r.pszKey)) << r.pszWhat << ": " << error.m_nNumber << " " << error.m_sText;
        // Refusals carry type 0x301, unlike the 0x304 of the failed insert further down.
        EXPECT_EQ(error.m_nType, 0x301) << r.pszWhat;
        EXPECT_EQ(LockRows(), sBefore) << r.pszWhat;
    }
    DeleteLock_Request_Msg unknown;
    DeleteLock_Response_Msg unknownAnswer;
    EXPECT_NE(manager.Call(unknown, unknownAnswer, 2).m_nNumber, 0);

    // The insert fails after both history moves: neither move stays.
    ASSERT_TRUE(m_Install.Database().Exec(
        "CREATE FUNCTION refuse_lock() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'no new locks'; END$$; "
        "CREATE TRIGGER refuse_lock BEFORE INSERT ON delete_lock FOR EACH ROW EXECUTE FUNCTION refuse_lock()"));
    // Customer 12 still has its lock in force from the fourth step, so there is a row to move. The
    // trigger fires on inserts only: the move from 1 to 3 goes through and must be undone when the
    // new row is refused.
    const CApiError failed = Set(manager, "A012", "", 0, "refused by the database");
    EXPECT_EQ(failed.m_nType, 0x304) << failed.m_sText;
    // The database's own message has to reach the operator.
    EXPECT_NE(failed.m_sText.find("no new locks"), std::string::npos) << failed.m_sText;
    EXPECT_EQ(LockRows(), sBefore);
    // Neither a refusal nor the failed change told the consoles anything.
    EXPECT_EQ(watcher.Client().Dispatcher().TreeRefreshes(), notices);
}

TEST_F(OperDeleteLockServer, TheHistoryFiltersListWhatPsqlSelects)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedCustomers();
    ASSERT_FALSE(HasFatalFailure());
    // Fixed times put rows exactly on the bounds used below, and the seven rows cover all four
    // states, 0 to 3.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO delete_lock (account_id, box_id, opertime, userid, description, state) VALUES "
        "(11, NULL, 1000, 'u1', 'account old', 2), (11, NULL, 3000, 'u1', 'account now', 1), "
        "(11, 21, 1500, 'u2', 'client old', 3), (11, 21, 2500, 'u2', 'client now', 0), "
        "(11, 22, 2000, 'u3', 'other client', 1), (12, 23, 2200, 'u4', 'other customer', 1), "
        "(12, NULL, 4000, 'u4', 'other account', 0)"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    struct Filter {
        const char* pszWhat;
        const char* pszAccount;
        const char* pszClient;
        int64_t nState;
        int64_t nFrom;
        int64_t nTo;
        const char* pszCondition;
    };
    // A negative state means no state filter, since 0 is itself a state; a time of 0 or less
    // leaves that end open. Bounds are inclusive: 1500 to 2500 lists the rows at 1500, 2000, 2200
    // and 2500. Filters combine, so a client given with another customer lists nothing.
    const Filter filters[] = {
        {"no filter, state -1", "", "", -1, 0, 0, "true"},
        {"no filter, state -5 and negative times", "", "", -5, -1, -1, "true"},
        {"one customer", "A011", "", -1, 0, 0, "c.account_num = 'A011'"},
        {"one client: never the customer's own rows", "", "QV21", -1, 0, 0, "b.qvbox_snum = 'QV21'"},
        {"a client with another customer", "A012", "QV21", -1, 0, 0, "false"},
        {"the locks in force", "", "", 1, 0, 0, "l.state = 1"},
        {"state 0", "A012", "", 0, 0, 0, "l.state = 0 AND c.account_num = 'A012'"},
        {"a time window", "", "", -1, 1500, 2500, "l.opertime BETWEEN 1500 AND 2500"},
        {"from a time", "A011", "", -1, 2500, 0, "l.opertime >= 2500 AND c.account_num = 'A011'"},
        {"up to a time", "", "", 3, 0, 1500, "l.opertime <= 1500 AND l.state = 3"},
        {"an unknown customer", "A099", "", -1, 0, 0, "false"},
    };
    for (const Filter& f : filters) {
        DeleteLockReq filter;
        filter.account_num = f.pszAccount;
        filter.qvbox_snum = f.pszClient;
        filter.state = f.nState;
        filter.opertime_from = f.nFrom;
        filter.opertime_to = f.nTo;
        CApiError error;
        const std::vector<std::string> rows = List(viewer, filter, error);
        // An unknown customer gives an empty list without an error here, whereas a lock change for
        // the same number is refused.
        EXPECT_EQ(error.m_nNumber, 0) << f.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(rows, Expected(f.pszCondition)) << f.pszWhat;
    }
    // Guards the comparisons above: had the seeding or the SQL yielded nothing, empty lists would
    // have matched each other.
    EXPECT_EQ(Expected("true").size(), 7u);
}

}  // namespace operdeletelock_pg
