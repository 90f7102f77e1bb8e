// The running server's size and session read-outs over the billing port,
// read with the test billing service's own records: each list equals the
// rows psql finds for the same selection (ids beyond 32 bits as their low
// 32 bits, sign-extended), daily samples by the server's zone
// (Europe/Berlin); sessions after markers 100, 90 and 95 before and after
// 90 and 95 end; one client's sessions; a backup the test client holds open
// listed as running under its client's box id; and the requests refused
// before the login or outside the table.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/backupclient/heldbackup.h"
#include "common/backupclient/sessionsender.h"
#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "system/chain/genericactivity.h"

namespace billingsizesrun {

// The wire forms as the billing service reads them: XDR int32 and doubles.
struct SetSizeItem {
    // The field order here recurs in three more places: the field list below, `Lines()` and the
    // SELECT in the test. They have to change together, as the comparison is purely by position.
    // Stored comes before prot here, but after it in the local records.
    int32_t m_nBox = 0, m_nSet = 0;
    double m_dStored = 0, m_dProt = 0, m_dNative = 0;
    static const ApiRecordLayout& Layout();
};
struct SessionAsk {
    // Goes out as the request header of operation 2 alone. The type is matched against
    // `session_type` and the client against `qvbox_snum`, not against a box id.
    int32_t m_nType = 0;
    std::string m_sClient;
    static const ApiRecordLayout& Layout();
};
struct SessionItem {
    // Serves in both directions. As a request item of operation 0 only `m_nId` is filled and the
    // rest stay 0; in an answer an `m_nEnd` of 0 means the session is still open.
    int32_t m_nBox = 0, m_nId = 0, m_nStart = 0, m_nEnd = 0, m_nType = 0;
    static const ApiRecordLayout& Layout();
};
struct SampleItem {
    int32_t m_nBox = 0, m_nTime = 0;
    double m_dStored = 0, m_dProt = 0, m_dZekStored = 0, m_dZekProt = 0;
    static const ApiRecordLayout& Layout();
};
struct LocalItem {
    int32_t m_nBox = 0;
    double m_dProt = 0, m_dStored = 0, m_dNative = 0;
    static const ApiRecordLayout& Layout();
};
struct LocalToolsItem {
    // Repeats the four figures of LocalItem in the same order and appends the two tool figures,
    // which are 0 for a client without tool data.
    int32_t m_nBox = 0;
    double m_dProt = 0, m_dStored = 0, m_dNative = 0;
    int32_t m_nVmCount = 0;
    double m_dVmNative = 0;
    static const ApiRecordLayout& Layout();
};

QV_LOCAL_RECORD_FIELDS(SetSizeItem, QV_INT32(m_nBox), QV_INT32(m_nSet), QV_DOUBLE(m_dStored), QV_DOUBLE(m_dProt),
                       QV_DOUBLE(m_dNative));
QV_LOCAL_RECORD_FIELDS(SessionAsk, QV_INT32(m_nType), QV_WSTRING(m_sClient));
QV_LOCAL_RECORD_FIELDS(SessionItem, QV_INT32(m_nBox), QV_INT32(m_nId), QV_INT32(m_nStart), QV_INT32(m_nEnd),
                       QV_INT32(m_nType));
QV_LOCAL_RECORD_FIELDS(SampleItem, QV_INT32(m_nBox), QV_INT32(m_nTime), QV_DOUBLE(m_dStored), QV_DOUBLE(m_dProt),
                       QV_DOUBLE(m_dZekStored), QV_DOUBLE(m_dZekProt));
QV_LOCAL_RECORD_FIELDS(LocalItem, QV_INT32(m_nBox), QV_DOUBLE(m_dProt), QV_DOUBLE(m_dStored), QV_DOUBLE(m_dNative));
QV_LOCAL_RECORD_FIELDS(LocalToolsItem, QV_INT32(m_nBox), QV_DOUBLE(m_dProt), QV_DOUBLE(m_dStored),
                       QV_DOUBLE(m_dNative), QV_INT32(m_nVmCount), QV_DOUBLE(m_dVmNative));

}  // namespace billingsizesrun

// Request and response of a pair carry the same number and version, and both name the same item
// type even where the request sends no items. The table rows further down refer to a pair by its
// common stem, so the two names may differ only in their ending.
QV_DECLARE_MESSAGE(BillingRunSetSize_Request_Msg, billingclient::NoFields, billingsizesrun::SetSizeItem, 4728, 1);
QV_DECLARE_MESSAGE(BillingRunSetSize_Response_Msg, billingclient::NoFields, billingsizesrun::SetSizeItem, 4728, 1);
// The one request here with a header type of its own. Which part travels, header or items, is
// decided by the operation's flags in `kRunRows`.
QV_DECLARE_MESSAGE(BillingRunSessions_Request_Msg, billingsizesrun::SessionAsk, billingsizesrun::SessionItem, 4730,
                   2);
QV_DECLARE_MESSAGE(BillingRunSessions_Response_Msg, billingclient::NoFields, billingsizesrun::SessionItem, 4730, 2);
QV_DECLARE_MESSAGE(BillingRunSamples_Request_Msg, billingclient::NoFields, billingsizesrun::SampleItem, 4834, 1);
QV_DECLARE_MESSAGE(BillingRunSamples_Response_Msg, billingclient::NoFields, billingsizesrun::SampleItem, 4834, 1);
QV_DECLARE_MESSAGE(BillingRunLocal_Request_Msg, billingclient::NoFields, billingsizesrun::LocalItem, 5094, 1);
QV_DECLARE_MESSAGE(BillingRunLocal_Response_Msg, billingclient::NoFields, billingsizesrun::LocalItem, 5094, 1);
QV_DECLARE_MESSAGE(BillingRunLocalTools_Request_Msg, billingclient::NoFields, billingsizesrun::LocalToolsItem, 5542,
                   1);
QV_DECLARE_MESSAGE(BillingRunLocalTools_Response_Msg, billingclient::NoFields, billingsizesrun::LocalToolsItem,
                   5542, 1);
QV_DEFINE_MESSAGE(BillingRunSetSize_Request_Msg);
QV_DEFINE_MESSAGE(BillingRunSetSize_Response_Msg);
QV_DEFINE_MESSAGE(BillingRunSessions_Request_Msg);
QV_DEFINE_MESSAGE(BillingRunSessions_Response_Msg);
QV_DEFINE_MESSAGE(BillingRunSamples_Request_Msg);
QV_DEFINE_MESSAGE(BillingRunSamples_Response_Msg);
QV_DEFINE_MESSAGE(BillingRunLocal_Request_Msg);
QV_DEFINE_MESSAGE(BillingRunLocal_Response_Msg);
QV_DEFINE_MESSAGE(BillingRunLocalTools_Request_Msg);
QV_DEFINE_MESSAGE(BillingRunLocalTools_Response_Msg);

namespace billingsizesrun {
namespace {

// What travels for each operation, as the format gives it; any other
// operation sends nothing and takes a list.
constexpr ApiMessageEntry kRunRows[] = {
    QV_MESSAGE_ROW(BillingRunSetSize, {{kAnyOperation, API_FLAG_RESP_LIST}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingRunSessions,
                   {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST},
                    {2, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                    {kAnyOperation, API_FLAG_RESP_LIST}},
                   ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingRunSamples, {{kAnyOperation, API_FLAG_RESP_LIST}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingRunLocal, {{kAnyOperation, API_FLAG_RESP_LIST}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingRunLocalTools, {{kAnyOperation, API_FLAG_RESP_LIST}}, ApiAccess::kAny, nullptr),
};

// Joins the rows of the shared test client, which the login needs, with the five of this test. The
// static is built on the first call and lives until the process ends, so several clients can be
// constructed from the one table.
CApiMessageTable& RunMessages()
{
    static CApiMessageTable s_Table({BillingTestClientRows(), kRunRows});
    return s_Table;
}

// 17 significant digits tell any two doubles apart, and the default format drops trailing zeros:
// 100 + 5 gives "105", 1.5 + 0.25 gives "1.75", 1e12 gives "1000000000000". A value without an
// exact binary form would not match psql's text, since 0.1 becomes "0.10000000000000001". New rows
// should therefore use whole numbers or fractions such as 0.5 and 0.25.
std::string Number(double d)
{
    std::ostringstream out;
    out.precision(17);
    out << d;
    return out.str();
}
std::string Int(int32_t n)
{
    return std::to_string(n);
}

// The Lines overloads turn an answer into text shaped like psql's unaligned output, with one line
// per item and '|' between fields. Items keep the order in which they arrived, so a caller can
// check that too.
std::vector<std::string> Lines(const BillingRunSetSize_Response_Msg& m)
{
    std::vector<std::string> lines;
    for (const SetSizeItem& i : m.m_Items)
        lines.push_back(Int(i.m_nBox) + "|" + Int(i.m_nSet) + "|" + Number(i.m_dStored) + "|" + Number(i.m_dProt) +
                        "|" + Number(i.m_dNative));
    return lines;
}
// Start, end and type are integers here, so no rounding of doubles can enter the comparison.
std::vector<std::string> Lines(const BillingRunSessions_Response_Msg& m)
{
    std::vector<std::string> lines;
    for (const SessionItem& i : m.m_Items)
        lines.push_back(Int(i.m_nBox) + "|" + Int(i.m_nId) + "|" + Int(i.m_nStart) + "|" + Int(i.m_nEnd) + "|" +
                        Int(i.m_nType));
    return lines;
}
std::vector<std::string> Lines(const BillingRunSamples_Response_Msg& m)
{
    std::vector<std::string> lines;
    for (const SampleItem& i : m.m_Items)
        lines.push_back(Int(i.m_nBox) + "|" + Int(i.m_nTime) + "|" + Number(i.m_dStored) + "|" + Number(i.m_dProt) +
                        "|" + Number(i.m_dZekStored) + "|" + Number(i.m_dZekProt));
    return lines;
}
std::vector<std::string> Lines(const BillingRunLocal_Response_Msg& m)
{
    std::vector<std::string> lines;
    for (const LocalItem& i : m.m_Items)
        lines.push_back(Int(i.m_nBox) + "|" + Number(i.m_dProt) + "|" + Number(i.m_dStored) + "|" +
                        Number(i.m_dNative));
    return lines;
}
std::vector<std::string> Lines(const BillingRunLocalTools_Response_Msg& m)
{
    std::vector<std::string> lines;
    for (const LocalToolsItem& i : m.m_Items)
        lines.push_back(Int(i.m_nBox) + "|" + Number(i.m_dProt) + "|" + Number(i.m_dStored) + "|" +
                        Number(i.m_dNative) + "|" + Int(i.m_nVmCount) + "|" + Number(i.m_dVmNative));
    return lines;
}

// For lists whose order is not part of the check. Duplicates survive the sort, so a row sent twice
// still makes the comparison fail.
std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The integer as the wire carries it: its low 32 bits, sign-extended (SQL).
std::string Wire(const std::string& sColumn)
{
    // Shifting by 2^31 before the modulo and back after it wraps into the signed 32-bit range.
    // 4294967301 becomes 6442450949, then 2147483653, then 5; 2147483648 becomes 4294967296, then
    // 0, then -2147483648. PostgreSQL's % takes the sign of its left operand, so the result holds
    // for inputs from -2^31 upwards. The outer parentheses let the text stand inside a larger
    // expression.
    return "(((" + sColumn + ") + 2147483648) % 4294967296 - 2147483648)";
}

// The same record creates the client's rows and later opens the backup, and its box id is what
// both session lists are expected to show.
const backupclient::SHeldClient kHeld = {7301, 8301, "SIZE-RUN-CLIENT", "SIZERUNACC"};

class BillingSizesRun : public COperatorServerTest {
protected:
    void Start()
    {
        // TZ fixes where the server's days begin. The sample rows and the expected query spell out
        // the same zone in SQL, so a change here must be made there as well.
        StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0", "TZ=Europe/Berlin"});
    }
    // ASSERT leaves only the function it stands in. After a failed statement a helper or test
    // carries on, which is why the tests look at `HasFatalFailure()` after the helpers that must
    // have worked.
    void Exec(const std::string& sSQL) { ASSERT_NE(Query(sSQL), "<failed>") << sSQL; }
    // Connects from 127.0.0.1 and logs in with a cookie of its own.
    void ConnectAndLogIn(CBillingTestClient& billing)
    {
        Exec("DELETE FROM billing_server");
        Exec("INSERT INTO billing_server (ip, status, register_until) VALUES ('127.0.0.1', 0, "
             "extract(epoch from now())::bigint + 3600)");
        CApiError error;
        // Connecting is retried until the deadline, because the billing port may not be open yet
        // when the test gets here. `error` is captured by reference, so the message shows the last
        // attempt's text.
        ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error, "127.0.0.1"); }, kServerDeadline))
            << error.m_sText;
        const CApiError login = billing.LoginCookie(2, "size-run-cookie");
        ASSERT_EQ(login.m_nNumber, 0) << login.m_sText;
    }
    // The query's rows, one line each.
    std::vector<std::string> Rows(const std::string& sSQL)
    {
        // An empty result gives an empty vector, and the final newline adds no blank line. A
        // failed query gives the single line "<failed>", which holds no '|' and so cannot equal
        // the lines of an answer or pass for an empty list.
        std::vector<std::string> lines;
        std::istringstream in(Query(sSQL));
        for (std::string s; std::getline(in, s);)
            lines.push_back(s);
        return lines;
    }
    // Uses EXPECT, not ASSERT, because the function returns a value; after an error the caller
    // still gets the response and goes on to compare it. Response cannot be deduced from the
    // arguments, so callers name both types.
    template <typename Request, typename Response>
    Response Ask(CBillingTestClient& billing, Request& request, int nOperation)
    {
        Response response;
        const CApiError error = billing.Console().Call(request, response, nOperation);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        return response;
    }
    // Operation 0 sends the ids as a list in the order given. The calls here put the highest id
    // first as the marker and then the older sessions being waited for. An empty vector sends an
    // empty list.
    BillingRunSessions_Response_Msg After(CBillingTestClient& billing, const std::vector<int32_t>& ids)
    {
        BillingRunSessions_Request_Msg request;
        for (const int32_t nId : ids) {
            SessionItem item;
            item.m_nId = nId;
            request.m_Items.push_back(item);
        }
        return Ask<BillingRunSessions_Request_Msg, BillingRunSessions_Response_Msg>(billing, request, 0);
    }
    // psql's rows of the sessions after the marker and the named ones.
    std::vector<std::string> AfterRows(int32_t nMarker, const std::string& sNamed)
    {
        // 2678400 seconds are 31 days: an ended session older than that drops out, an open one
        // stays. Sessions up to the marker count only if named and ended. The inner join removes
        // sessions whose client has no `qvbox` row. Comparison and sorting use the full id, so
        // 2^31 lies above marker 100 and comes last although it is sent as a negative number.
        // `sNamed` lands inside IN (...) and must not be empty; "0" is passed to name none.
        return Rows("SELECT " + Wire("b.box_id") + ", " + Wire("c.session_id") + ", " +
                    Wire("c.start_session_time") + ", " + Wire("coalesce(c.end_session_time, 0)") +
                    ", c.session_type FROM connection_log c JOIN qvbox b ON b.qvbox_snum = c.qvbox_snum "
                    "WHERE (c.session_id > " + std::to_string(nMarker) + " OR (c.session_id IN (" + sNamed +
                    ") AND c.end_session_time IS NOT NULL)) AND (c.end_session_time IS NULL OR "
                    "c.end_session_time > extract(epoch from now())::bigint - 2678400) ORDER BY c.session_id");
    }
};

// Two clients (one deactivated, one with a box id beyond 32 bits), a size
// row without its set and one without its client, local figures with and
// without tool rows, samples around the local midnight and one 32 days old:
// each list is psql's rows of the same selection.
TEST_F(BillingSizesRun, EachSizeListEqualsTheDatabasesRows)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // Beyond 32 bits on purpose: its low 32 bits are 5, so this client appears as box 5 in the
    // answers.
    const std::string sBig = "4294967301";   // 2^32 + 5
    // Removing the clients first lets the insert run on a database that already holds them. Box 13
    // gets no client here, so its size rows below have nothing to join to.
    Exec("DELETE FROM qvbox WHERE box_id IN (11, 12, " + sBig + ")");
    Exec("INSERT INTO qvbox (box_id, qvbox_snum, status) VALUES (11, 'SZ-A', 0), (12, 'SZ-B', 3), (" + sBig +
         ", 'SZ-BIG', 0)");
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (11, 1), (11, 2147483648), (12, 1), (" + sBig + ", 1)");
    // Of these six rows three should be listed: 11|1|105|300|400, 11|-2147483648|1.75|2|3 and
    // 5|1|8|6|5. Set 3 of box 11 has no `backup_sets` row, box 12 has status 3 and box 13 has no
    // client.
    Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size, prot_size, native_size) VALUES "
         "(11, 1, 100, 5, 300, 400), (11, 2147483648, 1.5, 0.25, 2, 3), (11, 3, 9, 9, 9, 9), (12, 1, 8, 8, 8, 8), "
         "(" + sBig + ", 1, 7, 1, 6, 5), (13, 1, 4, 4, 4, 4)");
    // The upsert overwrites figures that already exist for a box instead of failing on the key, so
    // the values below apply either way.
    Exec("INSERT INTO qvbox_size (box_id, local_prot_size, local_stored_size, local_native_size) VALUES "
         "(11, 10, 20, 30), (12, 0.5, 0, 1), (" + sBig + ", 1e12, 2e12, 3e12), (13, 9, 9, 9) "
         "ON CONFLICT (box_id) DO UPDATE SET local_prot_size = excluded.local_prot_size, "
         "local_stored_size = excluded.local_stored_size, local_native_size = excluded.local_native_size");
    // Covers the three ways to reach the tool figures: box 11 has values, the big box has a row of
    // NULLs, and box 12 has no row at all. The last two must both read as 0|0.
    Exec("INSERT INTO clients_tools (box_id, vm_rep_count_used, vm_rep_native_size) VALUES (11, 4, 4096), "
         "(" + sBig + ", NULL, NULL), (13, 1, 1)");
    // Samples: client 11 at 23:30 and 23:50 yesterday and 00:10 today
    // (local), and 32 days ago; client 2^32 + 5 twice today.
    Exec("INSERT INTO storage_history (box_id, record_time, stored_size, protected_size, zek_qv_size, zek_prot_size) "
         "SELECT box_id, extract(epoch from (date_trunc('day', now() AT TIME ZONE 'Europe/Berlin') + "
         "interval) AT TIME ZONE 'Europe/Berlin')::bigint, s, p, zq, zp FROM (VALUES "
         "(11, interval '-30 minutes', 1, 2, 3, 4), (11, interval '-10 minutes', 5, 6, 7, 8), "
         "(11, interval '10 minutes', 9, 10, 11, 12), (11, interval '-32 days', 13, 14, 15, 16), "
         "(" + sBig + ", interval '1 minute', 17, 18, 19, 20), (" + sBig + ", interval '2 minutes', 21, 22, 23, 24)) "
         "AS v(box_id, interval, s, p, zq, zp)");
    CBillingTestClient billing(RunMessages());
    ConnectAndLogIn(billing);
    ASSERT_FALSE(HasFatalFailure());

    BillingRunSetSize_Request_Msg setSizes;
    // The stored figure is the sum of `qv_size` and `lib_size`, so the answer has one column fewer
    // than the table has sizes.
    EXPECT_EQ(Sorted(Lines(Ask<BillingRunSetSize_Request_Msg, BillingRunSetSize_Response_Msg>(billing, setSizes, 0))),
              Sorted(Rows("SELECT " + Wire("s.box_id") + ", " + Wire("s.req_id") +
                          ", s.qv_size + s.lib_size, s.prot_size, s.native_size FROM qvset_size s "
                          "JOIN backup_sets bs ON bs.box_id = s.box_id AND bs.req_id = s.req_id "
                          "JOIN qvbox c ON c.box_id = s.box_id WHERE c.status != 3")));

    BillingRunLocal_Request_Msg local;
    // Unlike the set sizes, this selection has no status condition, so the deactivated box 12 is
    // expected in it, and in the list with tool figures too.
    EXPECT_EQ(Sorted(Lines(Ask<BillingRunLocal_Request_Msg, BillingRunLocal_Response_Msg>(billing, local, 0))),
              Sorted(Rows("SELECT " + Wire("s.box_id") + ", s.local_prot_size, s.local_stored_size, "
                          "s.local_native_size FROM qvbox_size s JOIN qvbox b ON b.box_id = s.box_id")));
    BillingRunLocalTools_Request_Msg tools;
    EXPECT_EQ(
        Sorted(Lines(Ask<BillingRunLocalTools_Request_Msg, BillingRunLocalTools_Response_Msg>(billing, tools, 0))),
        Sorted(Rows("SELECT " + Wire("s.box_id") + ", s.local_prot_size, s.local_stored_size, s.local_native_size, "
                    "coalesce(t.vm_rep_count_used, 0), coalesce(t.vm_rep_native_size, 0) FROM qvbox_size s "
                    "JOIN qvbox b ON b.box_id = s.box_id LEFT JOIN clients_tools t ON t.box_id = b.box_id")));

    // The rows around midnight show whose days count. 23:30, 23:50 and 00:10 in Berlin fall on one
    // UTC day in summer and winter alike, so grouping by UTC would give one line for them where
    // the local zone gives two.
    BillingRunSamples_Request_Msg samples;
    const std::vector<std::string> answered =
        Lines(Ask<BillingRunSamples_Request_Msg, BillingRunSamples_Response_Msg>(billing, samples, 0));
    // Compared without sorting, so the order is checked too. DISTINCT ON keeps the first row of
    // each box and day, and PostgreSQL wants its expressions to lead the ORDER BY; the trailing
    // `record_time` makes that first row the earliest. Sorting is by the full box id, not by the 5
    // that is sent.
    EXPECT_EQ(answered,
              Rows("SELECT DISTINCT ON (s.box_id, (to_timestamp(s.record_time) AT TIME ZONE 'Europe/Berlin')::date) " +
                   Wire("s.box_id") + ", " + Wire("s.record_time") + ", s.stored_size, s.protected_size, "
                   "s.zek_qv_size, s.zek_prot_size FROM storage_history s JOIN qvbox b ON b.box_id = s.box_id "
                   "WHERE s.record_time > extract(epoch from now())::bigint - 2678400 "
                   "ORDER BY s.box_id, (to_timestamp(s.record_time) AT TIME ZONE 'Europe/Berlin')::date, "
                   "s.record_time"));
    // Of client 11 the first sample of yesterday and today's, not the
    // 32-day-old one; of the big client today's first, as box 5.
    const auto count = [&](const std::string& sPrefix) {
        // A match at position 0 means "starts with". The prefixes end in '|' so that "11|" does
        // not also count a box 110.
        return std::count_if(answered.begin(), answered.end(),
                             [&](const std::string& s) { return s.rfind(sPrefix, 0) == 0; });
    };
    // Fixed expectations beside the comparison with psql, which would also hold if both lists were
    // empty. Box 11 keeps 23:30 and 00:10; 23:50 is second on its day and the old sample lies
    // outside the 31 days.
    EXPECT_EQ(count("11|"), 2);
    EXPECT_EQ(count("5|"), 1);
    EXPECT_TRUE(std::any_of(answered.begin(), answered.end(),
                            [](const std::string& s) { return s.find("|1|2|3|4") != std::string::npos; }));
}

// Sessions 101 to 104 of a client, 90 and 95 open, 96 ended 32 days ago,
// 2^31 open: markers 100, 90, 95 list the open and lately ended ones above
// 100 (2^31 as -2^31), and 90 and 95 once they have ended; one client's
// sessions newest first, none of another client; the refusals.
TEST_F(BillingSizesRun, SessionsAfterMarkersAndOfOneClient)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    Exec("DELETE FROM qvbox WHERE box_id IN (21, 22)");
    // SESS-GONE is left out on purpose: its session 103 below then has no client to join to.
    Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (21, 'SESS-A'), (22, 'SESS-QUIET')");
    Exec("DELETE FROM connection_log WHERE qvbox_snum IN ('SESS-A', 'SESS-QUIET', 'SESS-GONE')");
    // `ago` is how many seconds back the session ended, with NULL for one still open. The starts
    // spread over the last hour by id: 90 gives now - 3510, and 2147483648 gives now - 2952. The
    // old sessions ended 32 and 40 days back, a full day or more past the limit, so the seconds
    // between the server's answer and psql's query cannot change the selection.
    Exec("INSERT INTO connection_log (session_id, qvbox_snum, session_type, start_session_time, end_session_time) "
         "SELECT id, snum, kind, now_s - 3600 + id % 1000, CASE WHEN ago IS NULL THEN NULL ELSE now_s - ago END "
         "FROM (SELECT extract(epoch from now())::bigint AS now_s) n, (VALUES "
         "(90, 'SESS-A', 1, NULL), (95, 'SESS-A', 1, NULL), (96, 'SESS-A', 1, 32 * 86400), "
         "(100, 'SESS-A', 1, 60), (101, 'SESS-A', 1, NULL), (102, 'SESS-A', 2, 30), (103, 'SESS-GONE', 1, 10), "
         "(104, 'SESS-A', 1, 40 * 86400), (2147483648, 'SESS-A', 1, NULL)) AS v(id, snum, kind, ago)");
    CBillingTestClient billing(RunMessages());
    ConnectAndLogIn(billing);
    ASSERT_FALSE(HasFatalFailure());

    // Of the rows above, 101, 102 and 2^31 should come back. 100 is the marker itself, 103 has no
    // client, 104 ended too long ago, and 90 and 95 are named but still open.
    const std::vector<std::string> open = Lines(After(billing, {100, 90, 95}));
    EXPECT_EQ(open, AfterRows(100, "90, 95"));
    EXPECT_EQ(Lines(After(billing, {100})), open) << "90 and 95 not listed while open";
    EXPECT_TRUE(std::any_of(open.begin(), open.end(),
                            [](const std::string& s) { return s.rfind("21|-2147483648|", 0) == 0; }));

    // Ending 96 again, now five seconds ago, brings it back inside the 31 days, so naming it must
    // list it as well.
    Exec("UPDATE connection_log SET end_session_time = extract(epoch from now())::bigint - 5 "
         "WHERE session_id IN (90, 95, 96)");
    const std::vector<std::string> ended = Lines(After(billing, {100, 90, 95, 96}));
    EXPECT_EQ(ended, AfterRows(100, "90, 95, 96"));
    // Guards the two index accesses below, which would read past the end of a shorter list.
    ASSERT_GE(ended.size(), 2u);
    EXPECT_EQ(ended[0].substr(0, 6), "21|90|");
    EXPECT_EQ(ended[1].substr(0, 6), "21|95|");
    // Without a marker nothing is listed; an empty request does not mean every session.
    EXPECT_TRUE(After(billing, {}).m_Items.empty());

    // Returns the error beside the rows instead of expecting success, because the refusals below
    // go through it too.
    const auto of = [&](int32_t nType, const std::string& sClient) {
        BillingRunSessions_Request_Msg request;
        request.m_Header.m_nType = nType;
        request.m_Header.m_sClient = sClient;
        BillingRunSessions_Response_Msg response;
        const CApiError error = billing.Console().Call(request, response, 2);
        return std::pair<CApiError, std::vector<std::string>>(error, Lines(response));
    };
    const auto [aError, aRows] = of(1, "SESS-A");
    EXPECT_EQ(aError.m_nNumber, 0) << aError.m_sText;
    // Box and type are expected as 0 in this read-out, since the caller already named both. There
    // is no age limit and no join to the client. Sorting uses the full id, so 2^31 comes first
    // despite its negative wire form.
    EXPECT_EQ(aRows, Rows("SELECT 0, " + Wire("session_id") + ", " + Wire("start_session_time") + ", " +
                          Wire("coalesce(end_session_time, 0)") + ", 0 FROM connection_log WHERE session_type = 1 "
                          "AND qvbox_snum = 'SESS-A' ORDER BY session_id DESC"));
    // The seven are 90, 95, 96, 100, 101, 104 and 2^31; 102 has type 2 and 103 belongs to another
    // client.
    EXPECT_EQ(aRows.size(), 7u);
    // A known client without sessions is a success with an empty list, not an error.
    const auto [quietError, quietRows] = of(1, "SESS-QUIET");
    EXPECT_EQ(quietError.m_nNumber, 0) << quietError.m_sText;
    EXPECT_TRUE(quietRows.empty());
    // A client number beyond 15,150 bytes arrives cut; the request after it
    // is read in step.
    const auto [longError, longRows] = of(1, std::string(8000, 'x'));
    // The shortened number matches no client, so the outcome is the same empty success as for a
    // quiet one.
    EXPECT_EQ(longError.m_nNumber, 0) << longError.m_sText;
    EXPECT_TRUE(longRows.empty());
    EXPECT_EQ(billing.Console().Client().KeepAlive().m_nNumber, 0);
    // Each pair lacks one of the two values: type 0 with a good client, then a good type with an
    // empty client.
    for (const auto& [nType, sClient] : {std::pair<int32_t, std::string>{0, "SESS-A"}, {1, ""}}) {
        const auto [error, rows] = of(nType, sClient);
        EXPECT_TRUE(HasKey(error, "QVERR_MISSING_PARAMETER")) << error.m_sText;
        EXPECT_TRUE(rows.empty());
    }
    BillingRunSessions_Request_Msg unknown;
    BillingRunSessions_Response_Msg refused;
    // Operation 3 falls under `kAnyOperation` in the table, so neither header nor items are sent
    // and the refusal can rest on the operation number alone.
    EXPECT_TRUE(HasKey(billing.Console().Call(unknown, refused, 3), "QVERR_UNKNOWN_OPERATION"));
    EXPECT_EQ(billing.Console().Client().KeepAlive().m_nNumber, 0);

    // Comes from the same registered address but skips the login, so the refusal shows that a
    // registration alone does not open the read-outs.
    CBillingTestClient stranger(RunMessages());
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return stranger.Connect(m_nBillingPort, error, "127.0.0.1"); }, kServerDeadline));
    BillingRunSetSize_Request_Msg ask;
    BillingRunSetSize_Response_Msg none;
    EXPECT_TRUE(HasKey(stranger.Console().Call(ask, none, 0), "QVERR_UNAUTHORIZED_REQUEST"));
}

// The test client holds a backup open: the running activities list it with
// its client's box id (not the owner id 100 the backup activity is given),
// its session id, its start, end 0 and type 101; the sessions after the one
// before it list its open row under its client's box id.
TEST_F(BillingSizesRun, ARunningBackupIsListedAsRunningAndAsAnOpenSession)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The client's rows have to exist before `HoldBackup` logs in as that client.
    ASSERT_TRUE(backupclient::AddHeldClientRows(m_Install.Database(), kHeld));
    CBillingTestClient billing(RunMessages());
    ConnectAndLogIn(billing);
    ASSERT_FALSE(HasFatalFailure());
    // Stays empty: operation 1 has no entry of its own for this message and so sends nothing.
    BillingRunSessions_Request_Msg running;

    // The sender works on `client`, so it is declared after it and destroyed before it.
    CTestClient client;
    backupclient::CSessionSender sender(client);
    std::string sWhy;
    const int64_t nSession =
        backupclient::HoldBackup(m_Install.Database(), client, sender, m_nClientPort, kHeld, 3, 0, sWhy);
    ASSERT_GT(nSession, 0) << sWhy;
    // The log's own start time is the expected value. The text from `Query` ends in a newline,
    // which the `substr` calls below cut off.
    const std::string sStart =
        Query("SELECT start_session_time FROM connection_log WHERE session_id = " + std::to_string(nSession));
    const BillingRunSessions_Response_Msg now =
        Ask<BillingRunSessions_Request_Msg, BillingRunSessions_Response_Msg>(billing, running, 1);
    // Other activities may be running, so only the held session's entries are collected, while the
    // end of 0 is required of each one. Comparing whole vectors also catches the backup being
    // listed twice.
    std::vector<std::string> held;
    for (const SessionItem& item : now.m_Items) {
        EXPECT_EQ(item.m_nEnd, 0);
        if (item.m_nId == nSession)
            held.push_back(Int(item.m_nBox) + "|" + Int(item.m_nStart) + "|" + Int(item.m_nType));
    }
    EXPECT_EQ(held, std::vector<std::string>{std::to_string(kHeld.nBoxId) + "|" +
                                             sStart.substr(0, sStart.size() - 1) + "|101"});

    // Using the id just below as the marker makes the held session the first possible row. The
    // cast needs a session id that fits in 32 bits, as does the match on `m_nId` above.
    const std::vector<std::string> open = Lines(After(billing, {static_cast<int32_t>(nSession - 1)}));
    EXPECT_EQ(open, AfterRows(static_cast<int32_t>(nSession - 1), "0"));
    ASSERT_FALSE(open.empty());
    // The same backup has type 1 here, the `session_type` of its log row, but 101 in the list of
    // running activities.
    EXPECT_EQ(open.front(), std::to_string(kHeld.nBoxId) + "|" + std::to_string(nSession) + "|" +
                                sStart.substr(0, sStart.size() - 1) + "|0|1");
    // Must come after both read-outs, which expect the backup to be still running and its log row
    // still open.
    sender.End();
}

}  // namespace
}  // namespace billingsizesrun
