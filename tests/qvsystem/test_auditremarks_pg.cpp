// The audit manager's remarks for each kind of parameter, its one
// transaction per change and the audited tools update, against the test
// PostgreSQL server: each case works on temporary var_data, clients_tools
// and qv_audit tables of the process database manager's one connection.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/database/auditmanager.h"
#include "util/bytescrambler.h"

namespace {

// Comes back as table_id in the expected rows of var_data, as in "1|15|Insert: ...".
constexpr int kVarData = 15;  // var_data in the audit table list

// Expected times are formatted by GetTimeString itself, so no case depends on a written-out date
// or on the time zone it runs in. The returned string holds its own copy, since szTime ends with
// the call.
std::string TimeText(long nSeconds)
{
    char szTime[64];
    return GetTimeString(nSeconds, szTime, sizeof(szTime));
}

class AuditRemarks : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so it has to be
        // asked for here before the connection is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // One column per kind of parameter, so a case fills its own and leaves the others NULL.
        // The unsigned columns are numeric(20) because bigint ends at 9223372036854775807, while
        // 18446744073709551615 has 20 digits. Temporary tables are found before permanent ones of
        // the same name and vanish with the connection.
        Exec("CREATE TEMP TABLE var_data (id integer PRIMARY KEY, v_long bigint, v_unsigned numeric(20), "
             "v_uint64 numeric(20), v_time bigint, v_double double precision, v_string text, v_text text, "
             "v_binary bytea, v_null text)");
        Exec("CREATE TEMP TABLE qv_audit (id bigserial PRIMARY KEY, time bigint NOT NULL, "
             "userid varchar(255) NOT NULL DEFAULT '', type integer NOT NULL, "
             "table_id integer NOT NULL, table_name varchar(64) NOT NULL DEFAULT '', "
             "remark text NOT NULL DEFAULT '')");
    }
    // Rows come in the order of the bigserial id, that is, as they were written, with columns
    // parted by '|' and each row ended by a newline. The time is left out because it differs from
    // run to run.
    std::string Audit() { return Rows("SELECT type, table_id, remark FROM qv_audit ORDER BY id", 3); }
};

using Binder = std::function<void(ApiPreparedStatement&, const char*)>;

// Fills type and value of the parameter by hand, so the case decides which type tag the audit
// manager sees. GetParameter is called here for a name the statement has not been given before.
Binder Unsigned(unsigned long n)
{
    return [n](ApiPreparedStatement& s, const char* p) {
        ApiParameter* pParameter = s.GetParameter(p);
        pParameter->m_nType = ApiParameter::TYPE_UNSIGNED_LONG;
        pParameter->m_nUnsignedLongValue = n;
    };
}
// Differs from Unsigned in the type tag and the field it fills; the remark code has to handle both
// tags.
Binder UInt64(uint64_t n)
{
    return [n](ApiPreparedStatement& s, const char* p) {
        ApiParameter* pParameter = s.GetParameter(p);
        pParameter->m_nType = ApiParameter::TYPE_UINT64;
        pParameter->m_nUInt64Value = n;
    };
}

// Each kind of parameter through insert, an update to the same value
// (nothing audited), an update to another value and the delete, the
// context entry and the row id around the column under test.
TEST_F(AuditRemarks, EachParameterTypeThroughInsertUpdateAndDelete)
{
    const long t1 = 1700000000;
    // One day (86400 seconds) after t1, so the two texts differ.
    const long t2 = 1700086400;
    const std::string sLong(1024, 'x');
    // Differs from sLong only in character 1024, while the remark shows the first 1023. The
    // expected update therefore has the same text on both sides of the arrow: the full values are
    // compared and only the remark is cut.
    const std::string sLong2 = std::string(1023, 'x') + "y";
    // The zero byte in the middle is why SetBinary gets the length 3. The two values differ only
    // behind it (7f and 7e), so a comparison that stopped at the zero would miss the change.
    const char bin1[] = {'\x01', '\x00', '\x7f'};
    const char bin2[] = {'\x01', '\x00', '\x7e'};
    // The insert and update remarks may render a value differently: 2.5 is '2.5' after the insert
    // but '2.500000' in the update, and binary data is shown as hex only by the insert. The
    // v_uint64 pair lies above the signed range and differs by one, which a comparison as double
    // would lose. Time 0 gives an empty text.
    struct Case {
        const char* pszColumn;
        Binder first;
        Binder second;
        std::string sInserted;  // the column's remark text after the insert
        std::string sUpdated;   // and after the update from first to second
    } const cases[] = {
        {"v_long", [](auto& s, auto p) { s.SetLong(p, -42); }, [](auto& s, auto p) { s.SetLong(p, 5000000000); },
         "v_long='-42'", "v_long: '-42'->'5000000000'"},
        {"v_unsigned", Unsigned(18446744073709551615UL), Unsigned(7), "v_unsigned='18446744073709551615'",
         "v_unsigned: '18446744073709551615'->'7'"},
        {"v_uint64", UInt64(9223372036854775808ULL), UInt64(9223372036854775809ULL),
         "v_uint64='9223372036854775808'", "v_uint64: '9223372036854775808'->'9223372036854775809'"},
        {"v_time", [t1](auto& s, auto p) { s.SetTime(p, t1); }, [t2](auto& s, auto p) { s.SetTime(p, t2); },
         "v_time='" + TimeText(t1) + "'", "v_time: '" + TimeText(t1) + "'->'" + TimeText(t2) + "'"},
        {"v_time", [](auto& s, auto p) { s.SetTime(p, 0); }, [t1](auto& s, auto p) { s.SetTime(p, t1); },
         "v_time=''", "v_time: ''->'" + TimeText(t1) + "'"},
        {"v_double", [](auto& s, auto p) { s.SetDouble(p, 2.5); }, [](auto& s, auto p) { s.SetDouble(p, -0.25); },
         "v_double='2.5'", "v_double: '2.500000'->'-0.250000'"},
        {"v_string", [](auto& s, auto p) { s.SetString(p, "it's"); },
         [](auto& s, auto p) { s.SetString(p, "new, one"); }, "v_string='it's'", "v_string: 'it's'->'new, one'"},
        {"v_text", [](auto& s, auto p) { s.SetText(p, "a"); }, [](auto& s, auto p) { s.SetText(p, "b"); },
         "v_text='a'", "v_text: 'a'->'b'"},
        {"v_string", [&](auto& s, auto p) { s.SetString(p, sLong); }, [&](auto& s, auto p) { s.SetString(p, sLong2); },
         "v_string='" + sLong.substr(0, 1023) + "'",
         "v_string: '" + sLong.substr(0, 1023) + "'->'" + sLong2.substr(0, 1023) + "'"},
        {"v_binary", [&](auto& s, auto p) { s.SetBinary(p, bin1, 3); }, [&](auto& s, auto p) { s.SetBinary(p, bin2, 3); },
         "v_binary='\\x01007f'", "v_binary: '<BINARY DATA>'"},
        {"v_null", [](auto& s, auto p) { s.SetString(p, "abc"); }, [](auto& s, auto p) { s.SetNull(p); },
         "v_null='abc'", "v_null: 'abc'->'NULL'"},
    };
    int nId = 0;
    for (const Case& c : cases) {
        ++nId;
        SCOPED_TRACE(std::string(c.pszColumn) + " " + c.sInserted.substr(0, 40));
        Exec("DELETE FROM qv_audit");
        const std::string sId = "id='" + std::to_string(nId) + "'";
        CApiError error;

        ApiPreparedStatement insert;
        insert.SetLong(":Id", nId);
        c.first(insert, ":Value");
        // The map pairs columns with parameters; the list after it names what the remark shows, in
        // that order. An entry in single quotes is context and no column: 'why=first,by=op' is
        // split at the comma into why='first',by='op'.
        ASSERT_TRUE(g_sAuditManager.AuditedInsert(error, "op", insert, kVarData,
                                                  {{"id", ":Id"}, {c.pszColumn, ":Value"}},
                                                  {"id", c.pszColumn, "'why=first,by=op'"}))
            << error.m_sText;

        // The same value again: nothing to audit.
        ApiPreparedStatement same;
        // For updates and deletes m_sSQL holds just the condition; the table comes from kVarData
        // and the columns from the map.
        same.m_sSQL = "id = :Id";
        same.SetLong(":Id", nId);
        c.first(same, ":Value");
        ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "op", same, kVarData, {{c.pszColumn, ":Value"}},
                                                  {"id", c.pszColumn}))
            << error.m_sText;

        ApiPreparedStatement update;
        update.m_sSQL = "id = :Id";
        update.SetLong(":Id", nId);
        c.second(update, ":Value");
        ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "op", update, kVarData, {{c.pszColumn, ":Value"}},
                                                  {"id", c.pszColumn}))
            << error.m_sText;

        ApiPreparedStatement remove;
        remove.m_sSQL = "id = :Id";
        remove.SetLong(":Id", nId);
        // Here the context entry stands before the id, and the remark has to keep that order.
        ASSERT_TRUE(g_sAuditManager.AuditedDelete(error, "op", remove, kVarData, {"'reason=cleanup'", "id"}))
            << error.m_sText;

        // Type 1 is the insert, 3 the update and 2 the delete. Exactly one type 3 row shows that
        // the update to the same value wrote none.
        EXPECT_EQ(Audit(), "1|15|Insert: " + sId + ", " + c.sInserted + ", why='first',by='op'\n" +
                               "3|15|Update: " + sId + ", " + c.sUpdated + "\n" +
                               "2|15|Delete: reason='cleanup', " + sId + "\n");
        EXPECT_EQ(Rows("SELECT count(*) FROM var_data", 1), "0\n");
    }
}

// NULL to NULL is no change; the new value of a column that is set but not
// listed is never compared; an expression that is no parameter always is.
TEST_F(AuditRemarks, NullsUnlistedColumnsAndLiteralExpressions)
{
    // Both rows match v_long = 10, but only row 2 has a v_null that setting NULL changes.
    Exec("INSERT INTO var_data (id, v_long, v_null) VALUES (1, 10, NULL), (2, 10, 'x')");
    ApiPreparedStatement statement;
    statement.m_sSQL = "v_long = :Long";
    statement.SetLong(":Long", 10);
    statement.SetNull(":Null");
    statement.SetString(":Str", "s");
    CApiError error;
    ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "op", statement, kVarData,
                                              {{"v_null", ":Null"}, {"v_string", ":Str"}}, {"id", "v_null"}))
        << error.m_sText;
    EXPECT_EQ(Audit(), "3|15|Update: id='2', v_null: 'x'->'NULL'\n");
    // Row 1 got no audit row, yet its v_string is written: the comparison decides about the audit,
    // not about the update.
    EXPECT_EQ(Rows("SELECT id, v_string FROM var_data ORDER BY id", 2), "1|s\n2|s\n");

    Exec("DELETE FROM qv_audit");
    // "v_long + 1" names no parameter, so there is no new value to compare or show, and both
    // matching rows are audited. The list has no id, which makes their remarks alike.
    ASSERT_TRUE(g_sAuditManager.AuditedUpdate(error, "op", statement, kVarData, {{"v_long", "v_long + 1"}},
                                              {"v_long"}))
        << error.m_sText;
    EXPECT_EQ(Audit(), "3|15|Update: v_long: '<Invalid><Invalid value>'\n"
                       "3|15|Update: v_long: '<Invalid><Invalid value>'\n");
    EXPECT_EQ(Rows("SELECT id, v_long FROM var_data ORDER BY id", 2), "1|11\n2|11\n");

    // A condition that matches nothing: no audit row, success.
    Exec("DELETE FROM qv_audit");
    ApiPreparedStatement none;
    none.m_sSQL = "id = :Id";
    none.SetLong(":Id", 99);
    none.SetLong(":Long", 1);
    EXPECT_TRUE(g_sAuditManager.AuditedUpdate(error, "op", none, kVarData, {{"v_long", ":Long"}}, {"id"}));
    // The delete reuses the statement although its condition has no use for :Long.
    EXPECT_TRUE(g_sAuditManager.AuditedDelete(error, "op", none, kVarData, {"id"}));
    EXPECT_EQ(Audit(), "");
}

// A context entry is read as a bound constant: quotes and SQL in it change
// nothing but the remark.
TEST_F(AuditRemarks, ContextEntriesAreBoundNotPasted)
{
    // Row 2 must survive: it shows that the condition still limits the delete and that the table
    // was not dropped.
    Exec("INSERT INTO var_data (id) VALUES (1), (2)");
    ApiPreparedStatement condition;
    condition.m_sSQL = "id = :Id";
    condition.SetLong(":Id", 1);
    CApiError error;
    ASSERT_TRUE(g_sAuditManager.AuditedDelete(error, "op", condition, kVarData,
                                              {"id", "'name=x'' FROM var_data; DROP TABLE var_data; --'"}))
        << error.m_sText;
    // The doubled quote stays doubled in the remark, and everything after the '=' is the value.
    EXPECT_EQ(Audit(), "2|15|Delete: id='1', name='x'' FROM var_data; DROP TABLE var_data; --'\n");
    EXPECT_EQ(Rows("SELECT id FROM var_data", 1), "2\n");
}

// A trigger fails the n-th statement of a change (the audit rows first, the
// change last): the change and its audit rows go together, nothing stays.
TEST_F(AuditRemarks, AFailingStatementLeavesNothingHalfWritten)
{
    // A sequence counts across rollbacks, since nextval is not undone with its transaction. A
    // counter in a table would be.
    Exec("CREATE TEMP SEQUENCE audit_statement");
    Exec("CREATE TEMP TABLE audit_fail (n integer)");
    // Returning NEW lets the audit row through; a row trigger that returned NULL would silently
    // drop it. For the statement trigger on var_data the return value is ignored, so a delete,
    // which has no NEW, works too.
    Exec("CREATE FUNCTION pg_temp.audit_fail_nth() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF nextval('audit_statement') = (SELECT n FROM audit_fail) THEN RAISE EXCEPTION 'statement failed'; "
         "END IF; RETURN NEW; END $$");
    // Audit rows are counted one by one, but the change counts once however many rows it touches.
    // An update of two rows thus counts 1, 2 for its audit rows and 3 for itself.
    Exec("CREATE TRIGGER fail_audit BEFORE INSERT ON qv_audit FOR EACH ROW EXECUTE FUNCTION pg_temp.audit_fail_nth()");
    Exec("CREATE TRIGGER fail_change BEFORE INSERT OR UPDATE OR DELETE ON var_data FOR EACH STATEMENT "
         "EXECUTE FUNCTION pg_temp.audit_fail_nth()");
    // The sequence starts at 1, so 0 matches no statement and switches the failure off.
    Exec("INSERT INTO audit_fail VALUES (0)");
    Exec("INSERT INTO var_data (id, v_long) VALUES (1, 1), (2, 2)");

    using Change = std::function<bool(CApiError&)>;
    const struct {
        const char* pszChange;
        Change change;
        int nStatements;  // audit rows and the change
    } changes[] = {
        {"update",
         [](CApiError& error) {
             ApiPreparedStatement s;
             // Matches both rows, and 7 differs from both old values, which gives two audit rows.
             s.m_sSQL = "1=1";
             s.SetLong(":Long", 7);
             return g_sAuditManager.AuditedUpdate(error, "op", s, kVarData, {{"v_long", ":Long"}}, {"id", "v_long"});
         },
         3},
        {"delete",
         [](CApiError& error) {
             ApiPreparedStatement s;
             s.m_sSQL = "1=1";
             return g_sAuditManager.AuditedDelete(error, "op", s, kVarData, {"id"});
         },
         3},
        {"insert",
         [](CApiError& error) {
             ApiPreparedStatement s;
             s.SetLong(":Id", 3);
             return g_sAuditManager.AuditedInsert(error, "op", s, kVarData, {{"id", ":Id"}}, {"id"});
         },
         2},
    };
    for (const auto& c : changes) {
        for (int n = 1; n <= c.nStatements; ++n) {
            SCOPED_TRACE(std::string(c.pszChange) + " failing statement " + std::to_string(n));
            Exec("UPDATE audit_fail SET n = " + std::to_string(n));
            // With false as the last argument the next nextval returns 1 itself, so n counts from
            // the first statement of this change.
            Exec("SELECT setval('audit_statement', 1, false)");
            CApiError error;
            EXPECT_FALSE(c.change(error));
            EXPECT_EQ(error.m_nType, 0x304);
            EXPECT_NE(error.m_sText.find("statement failed"), std::string::npos) << error.m_sText;
            // Also the starting point of the next round: each change needs rows 1 and 2 back as
            // they were.
            EXPECT_EQ(Rows("SELECT id, v_long FROM var_data ORDER BY id", 2), "1|1\n2|2\n");
            EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
        }
    }
    // Without the failure each change goes through whole.
    Exec("UPDATE audit_fail SET n = 0");
    // The order counts now that the changes stay: the update and the delete each audit rows 1 and
    // 2, then the insert leaves row 3 alone, its v_long NULL.
    for (const auto& c : changes) {
        CApiError error;
        EXPECT_TRUE(c.change(error)) << c.pszChange << ": " << error.m_sText;
    }
    EXPECT_EQ(Rows("SELECT id, v_long FROM var_data ORDER BY id", 2), "3|\n");
    EXPECT_EQ(Rows("SELECT type, count(*) FROM qv_audit GROUP BY type ORDER BY type", 2), "1|1\n2|2\n3|2\n");
}

// The tools bytes: only a change of the enabled-tools mask (the first four
// bytes, unscrambled) is audited; the stored bytes always take the new value.
TEST_F(AuditRemarks, ClientToolsMasks)
{
    Exec("CREATE TEMP TABLE clients_tools (box_id bigint PRIMARY KEY, tools bytea, local_type integer)");
    // Takes the bytes by value, so the caller's list stays plain for the later comparison. The
    // string is built from iterators and keeps zero bytes.
    const auto scrambled = [](std::vector<unsigned char> bytes) {
        ScrambleBuffer(bytes.data(), bytes.size());
        return std::string(bytes.begin(), bytes.end());
    };
    // Reads the six bytes back unscrambled, to be compared with a case's plain list.
    const auto stored = [&](long nBox) {
        std::unique_ptr<ApiResultSet> rows(
            m_pDb->ExecuteQuery(("SELECT tools FROM clients_tools WHERE box_id = " + std::to_string(nBox)).c_str()));
        unsigned char bytes[6] = {};
        if (rows && rows->Next() == 0)
            rows->getBinary(0, reinterpret_cast<char*>(bytes), 6);
        UnscrambleBuffer(bytes, 6);
        return std::vector<unsigned char>(bytes, bytes + 6);
    };
    {
        // Stored directly, without the audit manager, so the first case starts from mask 0x0003
        // with no audit row.
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO clients_tools (box_id, tools, local_type) VALUES (:Box, :Tools, 1)";
        insert.SetLong(":Box", 100000000020);
        const std::string sTools = scrambled({0x03, 0x00, 0x00, 0x00, 0x09, 0x09});
        insert.SetBinary(":Tools", sTools.data(), 6);
        ASSERT_EQ(insert.ExecuteSQL(m_pDb), 0) << m_pDb->GetErrorString();
    }
    // The cases build on each other, as the row is not reset between them. The mask is read lowest
    // byte first: 05 01 00 00 is 0x0105 and 05 01 00 80 is 0x80000105, with at least four hex
    // digits shown.
    const struct {
        const char* pszCase;
        std::vector<unsigned char> tools;
        std::string sAudit;
    } cases[] = {
        {"mask changes", {0x05, 0x01, 0x00, 0x00, 0x09, 0x09},
         "3|26|Update: box_id='100000000020', tools: 0x0003 -> 0x0105\n"},
        {"only bytes 4 and 5 change", {0x05, 0x01, 0x00, 0x00, 0x01, 0x02}, ""},
        {"the high bytes of the mask", {0x05, 0x01, 0x00, 0x80, 0x01, 0x02},
         "3|26|Update: box_id='100000000020', tools: 0x0105 -> 0x80000105\n"},
    };
    for (const auto& c : cases) {
        Exec("DELETE FROM qv_audit");
        const std::string sTools = scrambled(c.tools);
        CApiError error;
        // Only a pointer is passed, no length, so the buffer must hold all six bytes.
        ASSERT_TRUE(g_sAuditManager.UpdateClientTools(error, "op", 100000000020UL, sTools.data())) << error.m_sText;
        EXPECT_EQ(Audit(), c.sAudit) << c.pszCase;
        // Holds for the case without an audit row too: bytes 4 and 5 are stored though nothing is
        // logged.
        EXPECT_EQ(stored(100000000020), c.tools) << c.pszCase;
    }
    // No value: nothing runs; a client without a row: nothing changes.
    Exec("DELETE FROM qv_audit");
    CApiError error;
    EXPECT_TRUE(g_sAuditManager.UpdateClientTools(error, "op", 100000000020UL, nullptr));
    const std::string sTools = scrambled({0xff, 0, 0, 0, 0, 0});
    // Box 7 has no row, and none is added for it: the count below stays 1.
    EXPECT_TRUE(g_sAuditManager.UpdateClientTools(error, "op", 7UL, sTools.data())) << error.m_sText;
    EXPECT_EQ(Audit(), "");
    EXPECT_EQ(Rows("SELECT count(*) FROM clients_tools", 1), "1\n");
    // Still the bytes of the last case, so neither call touched the existing client.
    EXPECT_EQ(stored(100000000020), (std::vector<unsigned char>{0x05, 0x01, 0x00, 0x80, 0x01, 0x02}));
}

}  // namespace
