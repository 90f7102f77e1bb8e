// The two-factor users handler on a server database of its own: the times
// and users of shared clients only, placeholders for clients without users,
// replacement of shared clients' users only with the first entry's time, and
// a failure part-way through a client's replacement that keeps its old users
// and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "group/groupclient2fa.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpstatusrecords.h"
#include "twoserverdatabases.h"

namespace {

// Calls the two-factor handler GrpOnClient2FA on server A's database and checks both its response
// and the rows it leaves in clients_users and clients_tools. Before a test the fixture seeds four
// clients that differ in their shared flag, users and tools row. Request entries are built here,
// sent through Call or straight to the handler, and the outcome is flattened into tuples or text
// lines for comparison. The last test also covers CollectNewerClient2FABoxes, which works on two
// time lists without a database.
GrpClient2FAList TwoFactorItem(int64_t nBoxId, int64_t nTime, const char* pszUser = "", const char* pszMail = "")
{
    GrpClient2FAList entry;
    entry.m_nBoxId = nBoxId;
    entry.m_nLastUsersUpdate = nTime;
    entry.m_sUserName = pszUser;
    entry.m_sEmailAddr = pszMail;
    return entry;
}

using TwoFactorRow = std::tuple<int64_t, int64_t, std::string, std::string>;

// Tuples compare field by field, so rows can be sorted by client, time, name and mail and matched
// against a literal list in one step.
std::vector<TwoFactorRow> TwoFactorRows(const GrpClient2FA_Response_Msg& response)
{
    std::vector<TwoFactorRow> rows;
    for (const GrpClient2FAList& entry : response.m_Items)
        rows.emplace_back(entry.m_nBoxId, entry.m_nLastUsersUpdate, entry.m_sUserName, entry.m_sEmailAddr);
    return rows;
}

class GroupClient2FA : public CTwoServerDatabases {
protected:
    // The shared bit is 32: 33 = 32 + 1 has it, while 102 with flags 1 does not. 103 has neither a
    // tools row nor users, which gives the tests a shared client with nothing stored.
    void AddRows() override
    {
        // 100 and 101 shared, 102 not, 103 shared without a tools row.
        ASSERT_TRUE(Db(kServerA).Exec("INSERT INTO qvbox (box_id, flags) VALUES (100, 33), (101, 32), (102, 1), "
                                      "(103, 32)"));
        ASSERT_TRUE(Db(kServerA).Exec("INSERT INTO clients_tools (box_id, last_users_update) VALUES (100, 10), "
                                      "(101, 20), (102, 30)"));
        // Without a column list the values depend on the table's order: client, user name, mail
        // address.
        ASSERT_TRUE(Db(kServerA).Exec("INSERT INTO clients_users VALUES (100, 'ann', 'a@x'), (100, 'bob', 'b@x'), "
                                      "(101, 'old', 'o@x'), (102, 'carl', 'c@x')"));
    }

    // Without entries the request goes out empty, which the tests use for the times operation and
    // for the empty cases of the other two.
    GrpClient2FA_Response_Msg Call(int nOperation, std::initializer_list<GrpClient2FAList> entries = {})
    {
        auto request = RequestOf<GrpClient2FA_Request_Msg>(entries);
        GrpClient2FA_Response_Msg response;
        RunOn(kServerA, GrpOnClient2FA, request, response, nOperation);
        return response;
    }
    // Sorted by all three columns, so the text does not depend on the order in which rows were
    // inserted or replaced.
    std::string Users()
    {
        return Db(kServerA).Query("SELECT box_id, user_name, email_addr FROM clients_users ORDER BY 1, 2, 3");
    }
    std::string Times() { return Db(kServerA).Query("SELECT box_id, last_users_update FROM clients_tools ORDER BY 1"); }
};

TEST_F(GroupClient2FA, TimesAndUsersAreThoseOfSharedClientsWithAPlaceholderForNone)
{
    std::vector<TwoFactorRow> times = TwoFactorRows(Call(kClient2FATimes));
    // The order of the times is not part of what is checked, hence the sort. 102 is missing
    // because it is not shared, 103 because it has no tools row.
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<TwoFactorRow>{{100, 10, "", ""}, {101, 20, "", ""}}));

    // 101 asked twice keeps the later time; 102 is not shared here and 103
    // has no users: placeholders in ascending order after the users.
    GrpClient2FA_Response_Msg users = Call(kClient2FAUsers, {TwoFactorItem(103, 7), TwoFactorItem(100, 55),
                                                             TwoFactorItem(102, 77), TwoFactorItem(101, 60),
                                                             TwoFactorItem(101, 66)});
    ASSERT_EQ(users.m_Error.m_nNumber, 0) << users.m_Error.m_sText;
    std::vector<TwoFactorRow> rows = TwoFactorRows(users);
    ASSERT_EQ(rows.size(), 5u);
    // Only the three user rows are sorted. The two placeholders stay where the handler put them,
    // so the comparison also proves that they come last and in ascending order. The size check
    // above keeps begin() + 3 within the vector. The times are those of the request: 100 shows 55,
    // not its stored 10.
    std::sort(rows.begin(), rows.begin() + 3);
    EXPECT_EQ(rows, (std::vector<TwoFactorRow>{{100, 55, "ann", "a@x"}, {100, 55, "bob", "b@x"},
                                                {101, 66, "old", "o@x"}, {102, 77, "", ""}, {103, 7, "", ""}}));
    EXPECT_TRUE(Call(kClient2FAUsers).m_Items.empty());
}

TEST_F(GroupClient2FA, ReplacingTouchesSharedClientsOnlyAndRecordsTheFirstEntrysTime)
{
    GrpClient2FA_Response_Msg none = Call(kClient2FAReplace);
    ASSERT_EQ(none.m_Error.m_nNumber, 0);
    const std::string sUsers = Users();

    // An entry with both name and mail empty is a placeholder that just clears the client, as for
    // 101. One filled field is enough for a user, so 100 gets "only@x" without a name and 103 gets
    // "fay" without a mail address. 100 comes with times 90 and 95, and the first one, 90, is
    // recorded.
    GrpClient2FA_Response_Msg done =
        Call(kClient2FAReplace, {TwoFactorItem(100, 90, "dan", "d@x"), TwoFactorItem(102, 90, "eve", "e@x"),
                                 TwoFactorItem(101, 91), TwoFactorItem(100, 95, "", "only@x"),
                                 TwoFactorItem(103, 92, "fay", ""), TwoFactorItem(300, 92, "gil", "g@x")});
    ASSERT_EQ(done.m_Error.m_nNumber, 0) << done.m_Error.m_sText;
    EXPECT_TRUE(done.m_Items.empty());
    // 100's entries, not adjacent, all added; 101 emptied by its
    // placeholder; 102 (not shared) and 300 (unknown) untouched; 103 has no
    // tools row, so no time is recorded for it.
    EXPECT_EQ(Users(), "100||only@x\n100|dan|d@x\n102|carl|c@x\n103|fay|\n");
    EXPECT_EQ(Times(), "100|90\n101|91\n102|30\n");
}

TEST_F(GroupClient2FA, AFailureMidReplaceKeepsThatClientsOldUsersAndTime)
{
    // The triggers make one chosen statement fail inside the server: inserting the user "boom" or
    // setting the time 666. Other rows pass through RETURN NEW, so the work before the failure
    // really takes place and has to be undone.
    ASSERT_TRUE(Db(kServerA).Exec(
        "CREATE FUNCTION twofa_fail_user() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.user_name = 'boom' THEN RAISE EXCEPTION 'injected user'; END IF; RETURN NEW; END $$"));
    ASSERT_TRUE(Db(kServerA).Exec(
        "CREATE FUNCTION twofa_fail_time() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.last_users_update = 666 THEN RAISE EXCEPTION 'injected time'; END IF; RETURN NEW; END $$"));
    ASSERT_TRUE(Db(kServerA).Exec("CREATE TRIGGER twofa_users BEFORE INSERT ON clients_users FOR EACH ROW "
                                  "EXECUTE FUNCTION twofa_fail_user()"));
    ASSERT_TRUE(Db(kServerA).Exec("CREATE TRIGGER twofa_tools BEFORE UPDATE ON clients_tools FOR EACH ROW "
                                  "EXECUTE FUNCTION twofa_fail_time()"));
    struct {
        const char* pszCase;
        std::vector<GrpClient2FAList> entries;
    } const kCases[] = {
        // 100 replaced first; 101's second user fails after its removal and
        // first insert.
        {"an insert fails",
         {TwoFactorItem(100, 90, "dan", "d@x"), TwoFactorItem(101, 91, "gus", "g@x"),
          TwoFactorItem(101, 91, "boom", "b@x")}},
        // 101's users are in, its time fails.
        {"the time fails", {TwoFactorItem(100, 90, "dan", "d@x"), TwoFactorItem(101, 666, "gus", "g@x")}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        // Both cases replace client 100, so the rows are put back before each. The times become
        // box_id - 90, that is 10, 11 and 12, which differ from the 90, 91 and 666 sent. The reset
        // runs through the triggers too and must avoid their two values.
        ASSERT_TRUE(Db(kServerA).Exec("DELETE FROM clients_users; INSERT INTO clients_users VALUES "
                                      "(100, 'ann', 'a@x'), (101, 'old', 'o@x'); UPDATE clients_tools SET "
                                      "last_users_update = box_id - 90"));
        GrpClient2FA_Request_Msg request;
        for (const GrpClient2FAList& entry : c.entries)
            request.m_Items.push_back(entry);
        GrpClient2FA_Response_Msg response;
        On(kServerA);
        GrpOnClient2FA(nullptr, nullptr, &request, &response, kClient2FAReplace);
        EXPECT_NE(response.m_Error.m_nNumber, 0);
        EXPECT_EQ(response.m_Error.m_nType, 0x304);
        // Each client is replaced as a unit of its own: 100 was finished before the failure and
        // keeps "dan" and 90, while 101 is back at "old" and 11 although "gus" had already been
        // inserted. 102 has no users because the reset removed them.
        EXPECT_EQ(Users(), "100|dan|d@x\n101|old|o@x\n");
        EXPECT_EQ(Times(), "100|90\n101|11\n102|12\n");
    }
}

TEST_F(GroupClient2FA, OtherOperationsAreRefusedAndNewerClientsCollectedInOrder)
{
    // An unknown operation number is refused with error type 0x301, unlike the 0x304 of a database
    // failure, and the valid entry sent along changes no time.
    GrpClient2FA_Response_Msg refused = Call(3, {TwoFactorItem(100, 90, "dan", "d@x")});
    EXPECT_EQ(refused.m_Error.m_nType, 0x301);
    EXPECT_NE(refused.m_Error.m_nNumber, 0);
    EXPECT_EQ(Times(), "100|10\n101|20\n102|30\n");

    const Client2FATimes first{{1, 10}, {2, 20}, {3, 5}, {5, 0}};
    const Client2FATimes second{{1, 10}, {2, 15}, {4, 99}};
    GrpClient2FA_Request_Msg request;
    // Collects the clients whose time in the first list is later than in the second. 1 is equal
    // (10 and 10) and left out, 2 is newer (20 against 15), and 3 is missing from the second and
    // taken with its 5. 4 is in the second list only and ignored; 5 is missing there too, but its
    // time 0 is not newer than nothing.
    CollectNewerClient2FABoxes(first, second, request.m_Items);
    ASSERT_EQ(request.m_Items.size(), 2u);
    EXPECT_EQ(request.m_Items[0].m_nBoxId, 2);
    EXPECT_EQ(request.m_Items[0].m_nLastUsersUpdate, 20);
    EXPECT_EQ(request.m_Items[1].m_nBoxId, 3);
    EXPECT_EQ(request.m_Items[1].m_nLastUsersUpdate, 5);
}

}  // namespace
