// The audited delete against the test PostgreSQL server: each test works on
// temporary storage_locations and qv_audit tables of the one connection of
// the process's database manager.
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/database/auditmanager.h"

namespace {

// The order here is the order of the column='value' parts in the delete remarks expected below.
// The id column is not listed, so it appears in none of them.
const std::vector<std::string> kLocationColumns = {"path", "total_size", "guard_size", "max_files",
                                                   "ext_group_id"};

// Fixture behind all tests here, since AuditedUpdate and AuditedInsert are aliases of it. SetUp
// runs before each test, so every test starts from the same three rows. PostgreSQL keeps temporary
// tables per session: the rows are visible only on the connection that created them, and CREATE
// TEMP TABLE fails if that session still holds a table of the same name.
class AuditedDelete : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be asked for here; otherwise the statements below would still run.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The serial id numbers the seeded rows 1 to 3 in insert order. max_files is left to its
        // default, which is why 10000000 turns up in the delete remarks.
        Exec("CREATE TEMP TABLE storage_locations (id serial PRIMARY KEY, path text NOT NULL, "
             "total_size bigint NOT NULL DEFAULT 0, guard_size bigint NOT NULL DEFAULT 0, "
             "max_files bigint NOT NULL DEFAULT 10000000, ext_group_id integer NOT NULL DEFAULT 0)");
        // time, type and table_id have no default, so an audit insert that leaves one of them out
        // fails.
        Exec("CREATE TEMP TABLE qv_audit (id bigserial PRIMARY KEY, time bigint NOT NULL, "
             "userid varchar(255) NOT NULL DEFAULT '', type integer NOT NULL, "
             "table_id integer NOT NULL, table_name varchar(64) NOT NULL DEFAULT '', "
             "remark text NOT NULL DEFAULT '')");
        // Group -2 holds two rows and group 0 one, so a condition on -2 must leave /srv/a alone.
        // The doubled quote stores a single one, to test quoting in values, and 5000000000 does
        // not fit in 32 bits.
        Exec("INSERT INTO storage_locations (path, total_size, guard_size, ext_group_id) VALUES "
             "('/srv/a', 100, 10, 0), ('/srv/O''Brien', 5000000000, 20, -2), ('/srv/c', 300, 30, -2)");
    }

    // Returns the first column of each result row as text, so numbers are compared as strings such
    // as "3". Expected lists with more than one row rely on an ORDER BY in the query.
    std::vector<std::string> Column(const std::string& sSQL)
    {
        std::vector<std::string> values;
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(sSQL.c_str()));
        // A query without a result marks the test as failed but goes on, and an empty list is
        // returned. The ASSERT macros cannot be used here because they need a function that
        // returns void.
        EXPECT_TRUE(rows) << sSQL;
        std::string sValue;
        // Next() returns 0 while there is a row to read; any other value ends the loop.
        while (rows && rows->Next() == 0) {
            rows->getString(0, sValue);
            values.push_back(sValue);
        }
        return values;
    }
    // The condition "ext_group_id = :GrpID" with :GrpID bound.
    static void GroupCondition(ApiPreparedStatement& condition, long nGroup)
    {
        // The statement text is the bare condition, without WHERE or a verb; the audit manager is
        // given the table and columns separately.
        condition.m_sSQL = "ext_group_id = :GrpID";
        condition.SetLong(":GrpID", nGroup);
    }
};

TEST_F(AuditedDelete, DeletesTheMatchingRowsAndAuditsEachOne)
{
    ApiPreparedStatement condition;
    GroupCondition(condition, -2);
    CApiError error;
    // Taken before the call as the lower bound for the audit time. Both bounds are inclusive
    // because the whole call can fall within one second.
    const long tBefore = static_cast<long>(time(nullptr));
    ASSERT_TRUE(g_sAuditManager.AuditedDelete(error, "qvsys", condition,
                                              CAuditManager::kStorageLocations, kLocationColumns))
        << error.m_sText;
    EXPECT_EQ(Column("SELECT path FROM storage_locations ORDER BY id"),
              std::vector<std::string>{"/srv/a"});
    // Sorting by remark keeps the check independent of the order in which the rows were audited.
    // The quote in O'Brien stands undoubled: the remark shows the stored text, not an SQL literal.
    EXPECT_EQ(Column("SELECT remark FROM qv_audit ORDER BY remark"),
              (std::vector<std::string>{
                  "Delete: path='/srv/O'Brien', total_size='5000000000', guard_size='20', "
                  "max_files='10000000', ext_group_id='-2'",
                  "Delete: path='/srv/c', total_size='300', guard_size='30', "
                  "max_files='10000000', ext_group_id='-2'"}));
    // DISTINCT folds the two audit rows into one, so a single expected string also proves that
    // they agree in user, type, table number and table name. A delete is recorded as type 2.
    EXPECT_EQ(Column("SELECT DISTINCT userid || '|' || type || '|' || table_id || '|' || table_name "
                     "FROM qv_audit"),
              std::vector<std::string>{"qvsys|2|29|storage_locations"});
    const std::vector<std::string> times = Column("SELECT time FROM qv_audit");
    for (const std::string& sTime : times) {
        EXPECT_GE(std::stol(sTime), tBefore);
        EXPECT_LE(std::stol(sTime), static_cast<long>(time(nullptr)));
    }
    // The caller's statement is as it was.
    EXPECT_EQ(condition.m_sSQL, "ext_group_id = :GrpID");
}

TEST_F(AuditedDelete, NoMatchingRowWritesNoAuditRowAndSucceeds)
{
    ApiPreparedStatement condition;
    // No seeded row has group -7, so the delete finds nothing, which counts as success rather than
    // as an error.
    GroupCondition(condition, -7);
    CApiError error;
    EXPECT_TRUE(g_sAuditManager.AuditedDelete(error, "qvsys", condition,
                                              CAuditManager::kStorageLocations, kLocationColumns));
    EXPECT_EQ(Column("SELECT count(*) FROM storage_locations"), std::vector<std::string>{"3"});
    EXPECT_EQ(Column("SELECT count(*) FROM qv_audit"), std::vector<std::string>{"0"});
}

TEST_F(AuditedDelete, FailuresLeaveTheTableAsItWas)
{
    // The expected error type tells two kinds of failure apart: 0x304 where the database rejects a
    // statement, 0x301 where the arguments themselves are refused. Table numbers 0 and kTableCount
    // both lie outside the accepted range.
    struct Case {
        const char* pszCase;
        int nTable;
        std::vector<std::string> entries;
        int nType;
    } const cases[] = {
        {"unknown column: the read fails", CAuditManager::kStorageLocations, {"path", "no_such"}, 0x304},
        {"table number 0", 0, kLocationColumns, 0x301},
        {"table number past the list", CAuditManager::kTableCount, kLocationColumns, 0x301},
        {"no entries", CAuditManager::kStorageLocations, {}, 0x301},
        {"an empty entry", CAuditManager::kStorageLocations, {"path", ""}, 0x301},
    };
    // Statement and error are new for each case, so an error type left by an earlier case cannot
    // satisfy a later check.
    for (const Case& c : cases) {
        ApiPreparedStatement condition;
        GroupCondition(condition, -2);
        CApiError error;
        EXPECT_FALSE(g_sAuditManager.AuditedDelete(error, "qvsys", condition, c.nTable, c.entries))
            << c.pszCase;
        EXPECT_EQ(error.m_nType, c.nType) << c.pszCase;
        EXPECT_NE(error.m_nNumber, 0) << c.pszCase;
        // This also shows that the connection still answers after a failure: PostgreSQL rejects
        // further queries in an aborted transaction until it is rolled back.
        EXPECT_EQ(Column("SELECT count(*) FROM storage_locations"), std::vector<std::string>{"3"})
            << c.pszCase;
    }
    EXPECT_EQ(Column("SELECT count(*) FROM qv_audit"), std::vector<std::string>{"0"});
}

TEST_F(AuditedDelete, AFailedAuditRowStopsTheDelete)
{
    // The replacement table has a CHECK that rejects type 2, the type of a delete. Reading the
    // locations still works and writing the audit row fails, so the rows must survive whichever of
    // the two steps comes first.
    Exec("DROP TABLE qv_audit");
    Exec("CREATE TEMP TABLE qv_audit (time bigint, userid text, type integer CHECK (type <> 2), "
         "table_id integer, table_name text, remark text)");
    ApiPreparedStatement condition;
    GroupCondition(condition, -2);
    CApiError error;
    EXPECT_FALSE(g_sAuditManager.AuditedDelete(error, "qvsys", condition,
                                               CAuditManager::kStorageLocations, kLocationColumns));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(Column("SELECT count(*) FROM storage_locations"), std::vector<std::string>{"3"});
}

// The audited update works on the same tables.
using AuditedUpdate = AuditedDelete;

// total_size := :Total and path := :Path on the rows of group :GrpID.
void SetUpdateValues(ApiPreparedStatement& statement, long nTotal, const std::string& sPath)
{
    // The parameter names must match the value expressions in the column lists of the tests. For
    // an update, these values share one statement with the condition's :GrpID.
    statement.SetLong(":Total", nTotal);
    statement.SetString(":Path", sPath);
}

// Each pair is a column and the SQL expression for its new value, here a bound parameter. With no
// separate entry list, this order is also the order of the columns in the update remark.
const std::vector<std::pair<std::string, std::string>> kUpdateColumns = {{"total_size", ":Total"},
                                                                         {"path", ":Path"}};

TEST_F(AuditedUpdate, UpdatesTheMatchingRowsAndAuditsOnlyTheChangedColumns)
{
    ApiPreparedStatement statement;
    GroupCondition(statement, -2);
    // The total of 300 is chosen so that row 2 changes from 5000000000 while row 3 already has it.
    // Both rows get a new path.
    SetUpdateValues(statement, 300, "/srv/it's new");
    CApiError error;
    ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "System", statement, CAuditManager::kStorageLocations,
                                              kUpdateColumns))
        << error.m_sText;
    EXPECT_EQ(Column("SELECT id || '|' || path || '|' || total_size FROM storage_locations ORDER BY id"),
              (std::vector<std::string>{"1|/srv/a|100", "2|/srv/it's new|300", "3|/srv/it's new|300"}));
    // A changed column is written as 'old'->'new' and an unchanged one as a plain column='value'.
    // Row 3 therefore shows total_size='300' without an arrow, yet is audited because its path
    // changed.
    EXPECT_EQ(Column("SELECT remark FROM qv_audit ORDER BY remark"),
              (std::vector<std::string>{
                  "Update: total_size: '5000000000'->'300', path: '/srv/O'Brien'->'/srv/it's new'",
                  "Update: total_size='300', path: '/srv/c'->'/srv/it's new'"}));
    EXPECT_EQ(Column("SELECT DISTINCT userid || '|' || type || '|' || table_id || '|' || table_name "
                     "FROM qv_audit"),
              std::vector<std::string>{"System|3|29|storage_locations"});

    // The same values again change nothing: no audit row.
    ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "System", statement, CAuditManager::kStorageLocations,
                                              kUpdateColumns))
        << error.m_sText;
    // The second call reuses the statement, so its condition and bound values must outlast the
    // first. It matches the same two rows, as their group was not updated, and the count stays at
    // 2.
    EXPECT_EQ(Column("SELECT count(*) FROM qv_audit"), std::vector<std::string>{"2"});
}

TEST_F(AuditedUpdate, RefusalsAndFailuresLeaveTheTableAsItWas)
{
    struct Case {
        const char* pszCase;
        int nTable;
        std::vector<std::pair<std::string, std::string>> assignments;
        int nType;
    } const cases[] = {
        {"unknown column: the read fails", CAuditManager::kStorageLocations, {{"no_such", ":Total"}}, 0x304},
        {"table number 0", 0, kUpdateColumns, 0x301},
        {"no assignments", CAuditManager::kStorageLocations, {}, 0x301},
        {"context entry as a column", CAuditManager::kStorageLocations, {{"'x'", ":Total"}}, 0x301},
        {"empty value expression", CAuditManager::kStorageLocations, {{"total_size", ""}}, 0x301},
    };
    for (const Case& c : cases) {
        ApiPreparedStatement statement;
        GroupCondition(statement, -2);
        // These values differ from every seeded one, so an update that slipped through would show
        // in the sum below.
        SetUpdateValues(statement, 1, "/x");
        CApiError error;
        EXPECT_FALSE(g_sAuditManager.AuditedUpdate(error, "System", statement, c.nTable, c.assignments))
            << c.pszCase;
        EXPECT_EQ(error.m_nType, c.nType) << c.pszCase;
        EXPECT_NE(error.m_nNumber, 0) << c.pszCase;
    }
    // 100 + 5000000000 + 300 gives 5000000400. Had group -2 been updated to 1, the sum would be
    // 102.
    EXPECT_EQ(Column("SELECT sum(total_size) FROM storage_locations"), std::vector<std::string>{"5000000400"});
    EXPECT_EQ(Column("SELECT count(*) FROM qv_audit"), std::vector<std::string>{"0"});
}

using AuditedInsert = AuditedDelete;

// The row is read back by the values it was given (an empty text not at
// all, a value that is no parameter as IS NULL) and every row that reads
// back is audited.
TEST_F(AuditedInsert, InsertsTheRowAndAuditsWhatReadsBackWithItsValues)
{
    // This row gets id 4 and shares the total of 7 with the row inserted next.
    Exec("INSERT INTO storage_locations (path, total_size) VALUES ('/srv/n', 7)");
    const std::vector<std::pair<std::string, std::string>> columns = {{"path", ":Path"}, {"total_size", ":Total"}};
    ApiPreparedStatement values;
    // With an empty path, the read-back looks for total_size = 7 alone. It finds both row 4 and
    // the new row 5, so one insert writes two audit rows.
    SetUpdateValues(values, 7, "");
    CApiError error;
    ASSERT_TRUE(g_sAuditManager.AuditedInsert(error, "qvsys", values, CAuditManager::kStorageLocations, columns,
                                              {"path", "total_size"}))
        << error.m_sText;
    EXPECT_EQ(Column("SELECT path || '|' || total_size FROM storage_locations WHERE id > 3 ORDER BY id"),
              (std::vector<std::string>{"/srv/n|7", "|7"}));
    EXPECT_EQ(Column("SELECT userid || '|' || type || '|' || table_id || '|' || table_name || '|' || remark "
                     "FROM qv_audit ORDER BY remark"),
              (std::vector<std::string>{"qvsys|1|29|storage_locations|Insert: path='', total_size='7'",
                                        "qvsys|1|29|storage_locations|Insert: path='/srv/n', total_size='7'"}));

    // A literal value reads back as IS NULL: the row is there, unaudited.
    ApiPreparedStatement literal;
    // :Total is bound but unused in the next call, which gives total_size as the literal 9. The
    // read-back then asks for total_size IS NULL, which the stored 9 does not meet.
    SetUpdateValues(literal, 0, "/srv/it's");
    ASSERT_TRUE(g_sAuditManager.AuditedInsert(error, "qvsys", literal, CAuditManager::kStorageLocations,
                                              {{"path", ":Path"}, {"total_size", "9"}}, {"path"}))
        << error.m_sText;
    EXPECT_EQ(Column("SELECT total_size FROM storage_locations WHERE path = '/srv/it''s'"),
              std::vector<std::string>{"9"});
    EXPECT_EQ(Column("SELECT count(*) FROM qv_audit"), std::vector<std::string>{"2"});

    // A failing insert writes nothing; refusals run nothing.
    ApiPreparedStatement bad;
    SetUpdateValues(bad, 1, "/x");
    EXPECT_FALSE(g_sAuditManager.AuditedInsert(error, "qvsys", bad, CAuditManager::kStorageLocations,
                                               {{"no_such", ":Total"}}, {"path"}));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_FALSE(g_sAuditManager.AuditedInsert(error, "qvsys", bad, CAuditManager::kStorageLocations,
                                               {{"path", ":Path"}}, {""}));
    EXPECT_EQ(error.m_nType, 0x301);
    EXPECT_FALSE(g_sAuditManager.AuditedInsert(error, "qvsys", bad, 0, columns, {"path"}));
    // Three seeded rows, the extra /srv/n row and two successful inserts make 6; the three failed
    // calls add none.
    EXPECT_EQ(Column("SELECT count(*) FROM storage_locations"), std::vector<std::string>{"6"});
    EXPECT_EQ(Column("SELECT count(*) FROM qv_audit"), std::vector<std::string>{"2"});
}

// A secret column ("*path" here) never shows its value: an insert says
// "password changed"; an update that sets it counts as a change, also when
// the value is the same, and one that does not set it says "password
// unchanged" and audits only when another column changed.
TEST_F(AuditedUpdate, SecretColumnsShowNoValueAndASetOneIsAChange)
{
    // The star belongs to the entry list alone; the assignments name the same column as plain
    // path.
    const std::vector<std::string> entries = {"*path", "total_size"};
    ApiPreparedStatement values;
    SetUpdateValues(values, 8, "/srv/secret");
    CApiError error;
    ASSERT_TRUE(g_sAuditManager.AuditedInsert(error, "qvsys", values, CAuditManager::kStorageLocations,
                                              {{"path", ":Path"}, {"total_size", ":Total"}}, entries))
        << error.m_sText;

    ApiPreparedStatement same;
    // The condition is a literal here, so no group is bound. It keeps matching in the later
    // updates because the path never takes another value.
    same.m_sSQL = "path = '/srv/secret'";
    SetUpdateValues(same, 8, "/srv/secret");
    ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "qvsys", same, CAuditManager::kStorageLocations,
                                              {{"path", ":Path"}, {"total_size", ":Total"}}, entries))
        << error.m_sText;
    ApiPreparedStatement kept;
    kept.m_sSQL = "path = '/srv/secret'";
    // The empty :Path is not used by the assignments, so the stored path stays. The total is still
    // 8, so this call must write no audit row.
    SetUpdateValues(kept, 8, "");
    ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "qvsys", kept, CAuditManager::kStorageLocations,
                                              {{"total_size", ":Total"}}, entries))
        << error.m_sText;
    // Binding :Total again replaces the 8 in the same statement, and the change to 9 is what gets
    // this update audited.
    SetUpdateValues(kept, 9, "");
    ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "qvsys", kept, CAuditManager::kStorageLocations,
                                              {{"total_size", ":Total"}}, entries))
        << error.m_sText;
    // Sorted by id, the remarks follow the order of writing. Four calls leave three rows; the
    // update that changed nothing would show up as a fourth.
    EXPECT_EQ(Column("SELECT remark FROM qv_audit ORDER BY id"),
              (std::vector<std::string>{"Insert: password changed, total_size='8'",
                                        "Update: password changed, total_size='8'",
                                        "Update: password unchanged, total_size: '8'->'9'"}));
    EXPECT_EQ(Column("SELECT total_size FROM storage_locations WHERE path = '/srv/secret'"),
              std::vector<std::string>{"9"});
}

}  // namespace
