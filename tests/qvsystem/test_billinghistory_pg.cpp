// The billing service's pulls of renumbered accounts and clients and of the
// service-level history on the test PostgreSQL (the tables shadowed by the
// case's own rows): the rows above the marker in rising id, the server's own
// and unknown clients' intervals with box id 0, refusals and database
// errors; then the same pulls over a billing listener's real socket and
// over the running server's billing port after a login, read with the test
// client's own records of the wire format.
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/listenertest.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/testrsakey.h"
#include "common/timezone.h"
#include "common/waituntil.h"
#include "ombrixapi/records/tovhistoryrecords.h"
#include "qvsystem/billing/billinghistory.h"
#include "qvsystem/billing/billingmessages.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/billing/billingsizes.h"
#include "util/datetime.h"

// The billing service's side of the history pulls, written from the wire
// format: a marker (int32) in the request's header, the rows in the
// response's list.
namespace historywire {
// Header of the four pull requests. The marker is 4 bytes on the wire, while the direct calls in
// Ask pass an int64_t.
struct Marker {
    int32_t m_nMarker = 0;
    static const ApiRecordLayout& Layout();
};
// Stands where a message has no record of its own: the list of a pull request and the header of
// its response.
struct NoFields {
    static const ApiRecordLayout& Layout();
};
// The member order doesn't matter to the wire; the field list below does. There the new id and
// number come before the old ones, so a test that mixed up the two pairs would still read valid
// rows with swapped contents.
struct AccountRow {
    int32_t m_nId = 0, m_nNewAcc = 0;
    std::string m_sNew;
    int32_t m_nOldAcc = 0;
    std::string m_sOld;
    static const ApiRecordLayout& Layout();
};
// Ten int32 fields, 40 bytes, named by position. They follow the order that Line prints for
// TovSLAHistoryList: idx_id, box id, from_date, to_date, qvi_errors, ssp_errors, minutes,
// min_credit, status, reboot. So m_n4 holds qvi_errors and m_n9 reboot.
struct SlaRow {
    int32_t m_n0 = 0, m_n1 = 0, m_n2 = 0, m_n3 = 0, m_n4 = 0, m_n5 = 0, m_n6 = 0, m_n7 = 0, m_n8 = 0, m_n9 = 0;
    static const ApiRecordLayout& Layout();
};
// The longer storage item: three int32 and six doubles make 60 bytes, and the last int32 and
// double bring it to 72.
struct StorageRow {
    int32_t m_nBox = 0, m_nReq = 0, m_nDay = 0;
    double m_dP = 0, m_dS = 0, m_dN = 0, m_dLP = 0, m_dLS = 0, m_dLN = 0;
    // Gathers the six doubles in wire order, so that one comparison covers them and shows a shift
    // by a field at once.
    std::vector<double> Sizes() const { return {m_dP, m_dS, m_dN, m_dLP, m_dLS, m_dLN}; }
    int32_t m_nVmCount = 0;
    double m_dVmNative = 0;
    static const ApiRecordLayout& Layout();
};
// Inherits the members but hides Layout() with its own, which stops after the six sizes, at 60
// bytes. The two members left out of it keep their zeros. Because it is a StorageRow, code that
// reads the common fields can take either kind by reference.
struct StorageRowV1 : StorageRow {
    static const ApiRecordLayout& Layout();
};
// The order and types in these lists are what is read from and written to the socket. They are
// spelled out here instead of being taken from the server's records, so a change to a server
// layout makes the wire tests fail rather than moving both sides together.
QV_LOCAL_RECORD_FIELDS(Marker, QV_INT32(m_nMarker));
QV_LOCAL_RECORD_FIELDS(NoFields);
QV_LOCAL_RECORD_FIELDS(AccountRow, QV_INT32(m_nId), QV_INT32(m_nNewAcc), QV_WSTRING(m_sNew), QV_INT32(m_nOldAcc),
                       QV_WSTRING(m_sOld));
QV_LOCAL_RECORD_FIELDS(SlaRow, QV_INT32(m_n0), QV_INT32(m_n1), QV_INT32(m_n2), QV_INT32(m_n3), QV_INT32(m_n4),
                       QV_INT32(m_n5), QV_INT32(m_n6), QV_INT32(m_n7), QV_INT32(m_n8), QV_INT32(m_n9));
QV_LOCAL_RECORD_FIELDS(StorageRow, QV_INT32(m_nBox), QV_INT32(m_nReq), QV_INT32(m_nDay), QV_DOUBLE(m_dP),
                       QV_DOUBLE(m_dS), QV_DOUBLE(m_dN), QV_DOUBLE(m_dLP), QV_DOUBLE(m_dLS), QV_DOUBLE(m_dLN),
                       QV_INT32(m_nVmCount), QV_DOUBLE(m_dVmNative));
// Has to stay equal to the first nine fields of StorageRow's list; adding the last two would make
// the reader take 12 bytes of the next item with each row.
QV_LOCAL_RECORD_FIELDS(StorageRowV1, QV_INT32(m_nBox), QV_INT32(m_nReq), QV_INT32(m_nDay), QV_DOUBLE(m_dP),
                       QV_DOUBLE(m_dS), QV_DOUBLE(m_dN), QV_DOUBLE(m_dLP), QV_DOUBLE(m_dLS), QV_DOUBLE(m_dLN));
}  // namespace historywire

// The numbers are the message id and its version, and they must equal those of the server's rows
// that OpenHistoryTable looks up. Request and response of one pull share them. The type names
// differ from the server's, so both sets can live in one program.
QV_DECLARE_MESSAGE(HistoryWireAccounts_Request_Msg, historywire::Marker, historywire::NoFields, 4806, 2);
QV_DECLARE_MESSAGE(HistoryWireAccounts_Response_Msg, historywire::NoFields, historywire::AccountRow, 4806, 2);
QV_DECLARE_MESSAGE(HistoryWireSla_Request_Msg, historywire::Marker, historywire::NoFields, 4754, 2);
QV_DECLARE_MESSAGE(HistoryWireSla_Response_Msg, historywire::NoFields, historywire::SlaRow, 4754, 2);
// Two ids carry the storage series: 5096 with the 60-byte items and 5538 with the 72-byte ones.
// The item type has to fit the id.
QV_DECLARE_MESSAGE(HistoryWireStorage_Request_Msg, historywire::Marker, historywire::NoFields, 5096, 1);
QV_DECLARE_MESSAGE(HistoryWireStorage_Response_Msg, historywire::NoFields, historywire::StorageRowV1, 5096, 1);
QV_DECLARE_MESSAGE(HistoryWireStorageV2_Request_Msg, historywire::Marker, historywire::NoFields, 5538, 1);
QV_DECLARE_MESSAGE(HistoryWireStorageV2_Response_Msg, historywire::NoFields, historywire::StorageRow, 5538, 1);
QV_DEFINE_MESSAGE(HistoryWireAccounts_Request_Msg);
QV_DEFINE_MESSAGE(HistoryWireAccounts_Response_Msg);
QV_DEFINE_MESSAGE(HistoryWireSla_Request_Msg);
QV_DEFINE_MESSAGE(HistoryWireSla_Response_Msg);
QV_DEFINE_MESSAGE(HistoryWireStorage_Request_Msg);
QV_DEFINE_MESSAGE(HistoryWireStorage_Response_Msg);
QV_DEFINE_MESSAGE(HistoryWireStorageV2_Request_Msg);
QV_DEFINE_MESSAGE(HistoryWireStorageV2_Response_Msg);

namespace billinghistorypg {
namespace {

// Prints the new account before the old one, the column order of the SELECT that the renumbering
// test compares with.
std::string Line(const TovCustomerHistoryList& item)
{
    return std::to_string(item.m_nId) + "|" + std::to_string(item.m_nNewAccId) + "|" + item.m_sNewAccountNum + "|" +
           std::to_string(item.m_nOldAccId) + "|" + item.m_sOldAccountNum + "\n";
}
// Unlike the account line, the text stands before the id in each pair. The expected strings of the
// cases rely on this order.
std::string Line(const TovQvBoxHistoryList& item)
{
    return std::to_string(item.m_nId) + "|" + item.m_sNewBoxNum + "|" + std::to_string(item.m_nNewBoxId) + "|" +
           item.m_sOldBoxNum + "|" + std::to_string(item.m_nOldBoxId) + "\n";
}
std::string Line(const TovSLAHistoryList& item)
{
    // The list widens each field to int64_t, so fields of different integer types can go through
    // one loop. The separator is put before each number but the first, which is known by the line
    // still being empty.
    std::string sLine;
    for (const int64_t n : {item.m_nIdxId, item.m_nBoxId, item.m_nFromDate, item.m_nToDate, item.m_nQviErrors,
                            item.m_nSspErrors, item.m_nMinutes, item.m_nMinCredit, item.m_nStatus, item.m_nReboot})
        sLine += (sLine.empty() ? "" : "|") + std::to_string(n);
    return sLine + "\n";
}
// Keeps the order of the answer, so comparing the text checks the sorting too. An empty answer
// gives an empty string, which is what the cases with a marker past the last id expect.
template <typename Items>
std::string Lines(const Items& items)
{
    std::string sLines;
    for (const auto& item : items)
        sLines += Line(item);
    return sLines;
}

// Calls the pulls inside the test process, without a socket: SetUp fills shadow tables and fixes
// the billing clock, Ask hands a request to m_Billing, and the tests compare the answer as text.
// BillingHistoryWire builds on the same rows.
class BillingHistoryPulls : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The shadowing has to come before the inserts below, which would otherwise go to the real
        // tables of the test database.
        for (const char* pszTable : {"history_customer_num", "history_box_num", "slahistory", "qvbox"})
            ShadowTable(pszTable);
        m_Billing.SetLoginEx("Billing", "", "127.0.0.1");
        m_nNow = time(nullptr);
        // Ids out of insertion order, to see the answer sorted.
        Exec("INSERT INTO history_customer_num (id, old_account_num, new_account_num, old_acc_id, new_acc_id) VALUES "
             "(3, 'ACC-2', 'ACC-3', 12, 13), (1, 'A-0', 'Äcc-1', 10, 11), (2, 'ACC-1', 'ACC-2', 11, 12)");
        Exec("INSERT INTO history_box_num (id, old_box_num, old_box_id, new_box_num, new_box_id) VALUES "
             "(7, 'B-7', 70, 'B-8', 80), (4, 'B-4', 40, 'B-5', 50)");
        Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (501, 'BOX-A'), (502, 'BOX-B'), (504, 'System')");
        // With the clock fixed, the 31-day edge can be tested to the second. 2678400 is 31 *
        // 86400, so the limit is 1780000000 - 2678400 = 1777321600: row 5 ends exactly there and
        // stays out, row 3 ends at 1777321601 and comes.
        SetBillingClock(&FixedNow);
        m_nNow = FixedNow();
        const std::string sMonth = std::to_string(m_nNow - 30 * 86400);
        const std::string sRecent = std::to_string(m_nNow - 3600);
        // 6: a year-old interval, 5: one that ended 31 days ago to the
        // second, 3: a second later; 2: the server's own (a client named
        // "System" in qvbox does not claim it); 9: a number no client has;
        // 4: another client.
        Exec("INSERT INTO slahistory (idx_id, from_date, to_date, client, qvi_errors, ssp_errors, minutes, "
             "min_credit, status, reboot) VALUES "
             "(6, 100, " + std::to_string(m_nNow - 365 * 86400) + ", 'BOX-A', 1, 2, 3, 4, 5, 0), "
             "(5, 150, " + std::to_string(m_nNow - 2678400) + ", 'BOX-A', 0, 0, 1, 0, 0, 0), "
             "(3, 160, " + std::to_string(m_nNow - 2678399) + ", 'BOX-B', 0, 0, 2, 0, 0, 0), "
             "(2, 200, " + sMonth + ", 'System', 0, 0, 60, 0, 0, 1), "
             "(9, 300, " + sRecent + ", 'GONE', 7, 0, 0, 0, 2, 0), "
             "(4, 400, " + sRecent + ", 'BOX-B', 0, 3, 10, 5, 1, 0), "
             "(8, 500, " + sRecent + ", 'BOX-A', 0, 0, 0, 0, 0, 0)");
    }

    // Runs one pull through the manager's dispatch with no server connection. Dispatch is expected
    // to return 0 even when a pull fails, since the failure is told in the response's m_Error;
    // callers have to look there. The marker is 64 bits here, so values beyond the wire's int32
    // could be asked for as well.
    template <typename Request, typename Response>
    Response Ask(int64_t nMarker, int nOperation = 0)
    {
        Request request;
        request.m_Header = {nMarker};
        Response response;
        EXPECT_EQ(m_Billing.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }

    // GoogleTest runs this even after SetUp stopped early. The clock is a setting outside the
    // fixture, so it's given back here, or later tests in the same process would go on with the
    // fixed time.
    void TearDown() override
    {
        SetBillingClock(nullptr);
        CPgTestFixture::TearDown();
    }

    // Static, so that its address fits the plain function pointer that SetBillingClock takes.
    static int64_t FixedNow() { return 1780000000; }

    // The time from which SetUp and the tests both derive the end dates; the expected lines match
    // the inserted rows only while the two use the same value.
    int64_t m_nNow = 0;
    CBillingServerManager m_Billing{nullptr};
};

// Every row above the marker, in rising id; the id leads the account rows
// and closes the client rows on the wire, but each column lands in its own
// field.
TEST_F(BillingHistoryPulls, RenumberingAnswersTheRowsAboveTheMarkerInIdOrder)
{
    struct Case {
        int64_t nMarker;
        const char* pszAccounts;
        const char* pszClients;
    };
    // The marker itself is excluded: 4 leaves client row 7 but not row 4, and 7 leaves none. The
    // account ids end at 3, so 4 already gives an empty account list. A marker past all ids is an
    // empty answer without an error, and a negative one acts like 0.
    const Case cases[] = {
        {0, "1|11|Äcc-1|10|A-0\n2|12|ACC-2|11|ACC-1\n3|13|ACC-3|12|ACC-2\n", "4|B-5|50|B-4|40\n7|B-8|80|B-7|70\n"},
        {1, "2|12|ACC-2|11|ACC-1\n3|13|ACC-3|12|ACC-2\n", "4|B-5|50|B-4|40\n7|B-8|80|B-7|70\n"},
        {4, "", "7|B-8|80|B-7|70\n"},
        {7, "", ""},
        {1000, "", ""},
        {-5, "1|11|Äcc-1|10|A-0\n2|12|ACC-2|11|ACC-1\n3|13|ACC-3|12|ACC-2\n", "4|B-5|50|B-4|40\n7|B-8|80|B-7|70\n"},
    };
    for (const Case& c : cases) {
        const auto accounts = Ask<TovCustomerHistory_Request_Msg, TovCustomerHistory_Response_Msg>(c.nMarker);
        EXPECT_EQ(accounts.m_Error.m_nNumber, 0) << accounts.m_Error.m_sText;
        EXPECT_EQ(Lines(accounts.m_Items), c.pszAccounts) << "marker " << c.nMarker;
        const auto clients = Ask<TovQvBoxHistory_Request_Msg, TovQvBoxHistory_Response_Msg>(c.nMarker);
        EXPECT_EQ(clients.m_Error.m_nNumber, 0) << clients.m_Error.m_sText;
        EXPECT_EQ(Lines(clients.m_Items), c.pszClients) << "marker " << c.nMarker;
    }
    // The same rows psql finds, and nothing was changed by answering.
    EXPECT_EQ(Lines(Ask<TovCustomerHistory_Request_Msg, TovCustomerHistory_Response_Msg>(0).m_Items),
              Rows("SELECT id, new_acc_id, new_account_num, old_acc_id, old_account_num FROM history_customer_num "
                   "ORDER BY id",
                   5));
}

// Every interval above the marker that ended within the last 31 days (one
// older, however high its idx_id, does not come), in rising idx_id.
TEST_F(BillingHistoryPulls, SlaHistoryAnswersTheMonthsIntervalsAboveTheMarkerWithTheClientsBoxId)
{
    const std::string sMonth = std::to_string(m_nNow - 30 * 86400);
    const std::string sRecent = std::to_string(m_nNow - 3600);
    // Box id 0 although qvbox has a client 'System' with id 504: the name in slahistory means the
    // server itself. Row 9 gets 0 for the other reason, that 'GONE' is not in qvbox.
    const std::string s2 = "2|0|200|" + sMonth + "|0|0|60|0|0|1\n";
    const std::string s3 = "3|502|160|" + std::to_string(m_nNow - 2678399) + "|0|0|2|0|0|0\n";
    const std::string s4 = "4|502|400|" + sRecent + "|0|3|10|5|1|0\n";
    const std::string s8 = "8|501|500|" + sRecent + "|0|0|0|0|0|0\n";
    const std::string s9 = "9|0|300|" + sRecent + "|7|0|0|0|2|0\n";
    struct Case {
        int64_t nMarker;
        std::string sExpected;
    };
    // Rows 5 and 6 are missing throughout because of their age. Marker 3 shows it best: both are
    // above it, yet the answer goes from row 4 straight to row 8.
    const Case cases[] = {
        {0, s2 + s3 + s4 + s8 + s9},
        {3, s4 + s8 + s9},
        {5, s8 + s9},
        {9, ""},
    };
    for (const Case& c : cases) {
        const auto answer = Ask<TovSLAHistory_Request_Msg, TovSLAHistory_Response_Msg>(c.nMarker);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(Lines(answer.m_Items), c.sExpected) << "marker " << c.nMarker;
    }
}

// Another operation code reaches no table; a table the database cannot read
// is its error, and no items.
TEST_F(BillingHistoryPulls, OtherOperationsAreRefusedAndAFailedQueryAnswersTheDatabaseError)
{
    using Handler = int (*)(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    // Holds the messages by their common base, so one table serves three pulls with different
    // types. The unique_ptr members make a Case movable but not copyable, hence the loops by
    // reference.
    struct Case {
        const char* pszName;
        Handler handler;
        std::unique_ptr<Abstract_Api_Structure> pRequest;
        std::unique_ptr<Abstract_Api_Structure> pResponse;
    };
    Case cases[] = {
        {"accounts", &BillingOnTovCustomerHistory, std::make_unique<TovCustomerHistory_Request_Msg>(),
         std::make_unique<TovCustomerHistory_Response_Msg>()},
        {"clients", &BillingOnTovQvBoxHistory, std::make_unique<TovQvBoxHistory_Request_Msg>(),
         std::make_unique<TovQvBoxHistory_Response_Msg>()},
        {"sla", &BillingOnTovSLAHistory, std::make_unique<TovSLAHistory_Request_Msg>(),
         std::make_unique<TovSLAHistory_Response_Msg>()},
    };
    for (Case& c : cases) {
        for (const int nOperation : {1, -1}) {
            // The responses are used again in every round; without the reset, an error left by the
            // round before could satisfy the checks.
            c.pResponse->m_Error = CApiError();
            EXPECT_EQ(c.handler(nullptr, &m_Billing, c.pRequest.get(), c.pResponse.get(), nOperation), 0);
            EXPECT_TRUE(HasKey(c.pResponse->m_Error, "QVERR_INVALID_OPERATION")) << c.pszName;
            EXPECT_EQ(c.pResponse->m_Error.m_nType, 0x301) << c.pszName;
            EXPECT_EQ(static_cast<Api_RecordMessage*>(c.pResponse.get())->ItemCount(), 0u) << c.pszName;
        }
    }
    for (const char* pszTable : {"history_customer_num", "history_box_num", "slahistory"}) {
        // Dropping the shadow alone would uncover the real table of that name and the query could
        // succeed. The replacement keeps the name hidden but has none of the expected columns, so
        // the query fails in the database.
        Exec(std::string("DROP TABLE pg_temp.") + pszTable);
        Exec(std::string("CREATE TEMP TABLE ") + pszTable + " (unrelated integer)");
    }
    for (Case& c : cases) {
        c.pResponse->m_Error = CApiError();
        EXPECT_EQ(c.handler(nullptr, &m_Billing, c.pRequest.get(), c.pResponse.get(), 0), 0);
        EXPECT_EQ(c.pResponse->m_Error.m_nType, 0x304) << c.pszName << ": " << c.pResponse->m_Error.m_sText;
        EXPECT_NE(c.pResponse->m_Error.m_nNumber, 0) << c.pszName;
        EXPECT_FALSE(c.pResponse->m_Error.m_sText.empty()) << c.pszName;
    }
}

// The server's history rows opened to a connection that has not logged in
// (the login is another request's), and the client's rows for them.
CApiMessageTable& OpenHistoryTable()
{
    // The table is built on a span, which does not own its rows, so they are static too and stay
    // alive as long as the table.
    static const std::vector<ApiMessageEntry> s_Rows = [] {
        std::vector<ApiMessageEntry> rows;
        for (const auto& [nId, nVersion] :
             {std::pair{10, 1}, std::pair{4806, 2}, std::pair{4754, 2}, std::pair{5096, 1}, std::pair{5538, 1}}) {
            // A copy, so that opening the access below leaves the server's own table as it is.
            // Each pair has to be present in BillingMessages(), since the result of Find is
            // dereferenced at once.
            ApiMessageEntry row = *BillingMessages().Find(nId, nVersion);
            row.eAccess = ApiAccess::kAny;
            rows.push_back(row);
        }
        return rows;
    }();
    static CApiMessageTable s_Table({std::span<const ApiMessageEntry>(s_Rows)});
    return s_Table;
}

// The shape shared by the four pulls: a header in the request and a list in the response. A
// different set of flags would no longer fit the records declared above.
constexpr int kPull = API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST;
// The client side takes any operation code, so a call with a code the server does not know still
// goes out and the refusal can be seen coming back.
const ApiMessageEntry kHistoryClientRows[] = {
    QV_MESSAGE_ROW(HistoryWireAccounts, {{kAnyOperation, kPull}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(HistoryWireSla, {{kAnyOperation, kPull}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(HistoryWireStorage, {{kAnyOperation, kPull}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(HistoryWireStorageV2, {{kAnyOperation, kPull}}, ApiAccess::kAny, nullptr),
};
// Adds the four pulls to the rows the test client needs for its own calls. Both tables are static,
// so references to them stay valid for every client.
CApiMessageTable& HistoryClientTable()
{
    static CApiMessageTable s_Table({BillingTestClientRows(), kHistoryClientRows});
    return s_Table;
}

// Puts a real listener and a client connection on top of the rows of BillingHistoryPulls. The
// server runs in this process on its own thread, so it works with the same fixed clock.
class BillingHistoryWire : public BillingHistoryPulls {
protected:
    void SetUp() override
    {
        BillingHistoryPulls::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("storage_history");
        m_pConfig = std::make_unique<CListenerConfigGuard>("0");
        m_pServer = std::make_shared<CQvSysBillingServer>(TestRsaKey().m_PrivateKeyDer, OpenHistoryTable());
        // AcceptLoop holds its thread until EndAcceptLoop is called, so it can't run on the test's
        // own. Port 0 lets the system choose a free port, which is read back from
        // GetListeningPorts below.
        m_Loop = std::thread([this] { m_pServer->AcceptLoop({0}, "BillingHistoryWire", "tov", 0, false); });
        // The port is known only once the listener is up, so connecting earlier would have nothing
        // to connect to.
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_pServer->IsListening(); }));
        CApiError error;
        m_pClient = std::make_unique<CBillingTestClient>(HistoryClientTable());
        ASSERT_TRUE(m_pClient->Connect(m_pServer->GetListeningPorts().at(0), error)) << error.m_sText;
    }
    // Takes things down in the reverse order of SetUp. The thread uses m_pServer through this, so
    // it must have ended before the server is released. If SetUp returned before starting the
    // thread, joinable() is false and there is no loop to end.
    void TearDown() override
    {
        m_pClient.reset();
        if (m_Loop.joinable()) {
            m_pServer->EndAcceptLoop();
            m_Loop.join();
        }
        m_pServer.reset();
        m_pConfig.reset();
        BillingHistoryPulls::TearDown();
    }

    std::unique_ptr<CListenerConfigGuard> m_pConfig;
    std::shared_ptr<CQvSysBillingServer> m_pServer;
    // Must be joined before the fixture is destroyed: the destructor of a std::thread that is
    // still joinable ends the whole process.
    std::thread m_Loop;
    std::unique_ptr<CBillingTestClient> m_pClient;
};

// Ids of 2^31 and more arrive as their low 32 bits, sign-extended; a text
// beyond 15,150 bytes is cut and the next field stays in step; the list
// items are 40, 60 and 72 bytes, so a stream that drifted would show in
// the fields after them and in the KeepAlive that follows.
TEST_F(BillingHistoryWire, RowsTravelAsTheBillingServiceReadsThem)
{
    // The id is 2^32 + 5, so its low 32 bits are 5; 2147483648 is 2^31, which reads as INT32_MIN.
    // The text takes two bytes a character on the wire, so 15,150 bytes leave 7575 of the 8000.
    Exec("INSERT INTO history_customer_num (id, old_account_num, new_account_num, old_acc_id, new_acc_id) VALUES "
         "(4294967301, 'after', repeat('x', 8000), 7, 2147483648)");
    HistoryWireAccounts_Request_Msg accounts;
    // Leaves out the three rows of SetUp. The new row is selected by its full 64-bit id and is cut
    // to 5 only on its way out.
    accounts.m_Header.m_nMarker = 3;
    HistoryWireAccounts_Response_Msg accountRows;
    const CApiError accountError = m_pClient->Console().Call(accounts, accountRows, 0);
    ASSERT_EQ(accountError.m_nNumber, 0) << accountError.m_sText;
    ASSERT_EQ(accountRows.m_Items.size(), 1u);
    EXPECT_EQ(accountRows.m_Items[0].m_nId, 5);
    EXPECT_EQ(accountRows.m_Items[0].m_nNewAcc, INT32_MIN);
    EXPECT_EQ(accountRows.m_Items[0].m_sNew, std::string(7575, 'x'));
    EXPECT_EQ(accountRows.m_Items[0].m_nOldAcc, 7);
    EXPECT_EQ(accountRows.m_Items[0].m_sOld, "after");

    HistoryWireSla_Request_Msg sla;
    sla.m_Header.m_nMarker = 6;
    HistoryWireSla_Response_Msg slaRows;
    const CApiError slaError = m_pClient->Console().Call(sla, slaRows, 0);
    ASSERT_EQ(slaError.m_nNumber, 0) << slaError.m_sText;
    ASSERT_EQ(slaRows.m_Items.size(), 2u);
    EXPECT_EQ(slaRows.m_Items[0].m_n0, 8);
    EXPECT_EQ(slaRows.m_Items[0].m_n1, 501);
    EXPECT_EQ(slaRows.m_Items[0].m_n2, 500);
    EXPECT_EQ(slaRows.m_Items[1].m_n0, 9);
    EXPECT_EQ(slaRows.m_Items[1].m_n1, 0);
    EXPECT_EQ(slaRows.m_Items[1].m_n4, 7);
    EXPECT_EQ(slaRows.m_Items[1].m_n8, 2);

    // One client on two days (midnights in the process's zone).
    Exec("INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, native_size, "
         "local_prot_size, local_stored_size, local_native_size, vm_rep_count_used, vm_rep_native_size) VALUES "
         "(501, 1000000000, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 2, 7.5), "
         "(501, 1000172800, 10, 20, 30, 40, 50, 60, 3, 70)");
    HistoryWireStorage_Request_Msg storage;
    HistoryWireStorage_Response_Msg storageRows;
    const CApiError storageError = m_pClient->Console().Call(storage, storageRows, 0);
    ASSERT_EQ(storageError.m_nNumber, 0) << storageError.m_sText;
    // Two recordings, 172800 seconds or two days apart, give three items: the day between has no
    // recording and repeats the sizes of the first, as the check of item 1 shows.
    ASSERT_EQ(storageRows.m_Items.size(), 3u);
    int64_t nFirstDay = 1000000000;
    EXPECT_EQ(storageRows.m_Items[0].m_nDay, GetStartOfDay(nFirstDay));
    EXPECT_EQ(storageRows.m_Items[0].m_nBox, 501);
    EXPECT_EQ(storageRows.m_Items[1].Sizes(),
              (std::vector<double>{1.5, 2.5, 3.5, 4.5, 5.5, 6.5}));
    EXPECT_EQ(storageRows.m_Items[2].m_dLN, 60.0);

    // The same rows through the longer item. The day between repeats the two added fields as well:
    // item 1 has the count 2 and the size 7.5 of the first recording.
    HistoryWireStorageV2_Request_Msg storage2;
    HistoryWireStorageV2_Response_Msg storage2Rows;
    const CApiError storage2Error = m_pClient->Console().Call(storage2, storage2Rows, 0);
    ASSERT_EQ(storage2Error.m_nNumber, 0) << storage2Error.m_sText;
    ASSERT_EQ(storage2Rows.m_Items.size(), 3u);
    EXPECT_EQ(storage2Rows.m_Items[1].m_nVmCount, 2);
    EXPECT_EQ(storage2Rows.m_Items[1].m_dVmNative, 7.5);
    EXPECT_EQ(storage2Rows.m_Items[2].m_nVmCount, 3);
    EXPECT_EQ(storage2Rows.m_Items[2].m_dVmNative, 70.0);

    EXPECT_EQ(m_pClient->Console().Client().KeepAlive().m_nNumber, 0) << "the stream stays in step";
}

// The running server's billing port: a logged-in billing service pulls the
// three histories and a storage series of the server's database, the
// server in Europe/Berlin; the gate refuses these pulls before the login
// and operations outside the table after it.
class BillingHistoryRun : public COperatorServerTest {};

TEST_F(BillingHistoryRun, ALoggedInServicePullsTheServersRows)
{
    // The expected midnights are computed in this process and the items' days in the server, so
    // both need the same zone; the TZ entry below sets it for the server.
    CScopedTimeZone zone("Europe/Berlin");
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0", "TZ=Europe/Berlin"});
    ASSERT_FALSE(HasFatalFailure());
    // This test sets no fixed clock, so the ages of 20 and 60 days stay well away from the 31-day
    // limit, and the time the test takes cannot change the outcome.
    const int64_t nNow = time(nullptr);
    const std::string sOld = std::to_string(nNow - 20 * 86400);
    const std::string sTooOld = std::to_string(nNow - 60 * 86400);
    ASSERT_NE(Query("DELETE FROM billing_server; INSERT INTO billing_server (ip, status, register_until) VALUES "
                    "('127.0.0.1', 0, extract(epoch from now())::bigint + 3600)"),
              "<failed>");
    ASSERT_NE(Query("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (9001, 'RUN-1'), (9002, 'RUN-2'); "
                    "INSERT INTO history_customer_num (id, old_account_num, new_account_num, old_acc_id, new_acc_id) "
                    "VALUES (4294967301, 'OLD', 'NEW', 1, 2147483648); "
                    "INSERT INTO slahistory (idx_id, from_date, to_date, client, minutes, reboot) VALUES "
                    "(1000002, 10, " + sOld + ", 'RUN-2', 5, 0), (1000001, 20, " + sOld + ", 'System', 60, 1), "
                    "(1000003, 30, " + sTooOld + ", 'RUN-1', 7, 0); "
                    "INSERT INTO storage_history (box_id, record_time, protected_size) VALUES "
                    "(9001, " + std::to_string(LocalTime(2026, 3, 27, 8)) + ", 1), "
                    "(9001, " + std::to_string(LocalTime(2026, 3, 27, 20)) + ", 2), "
                    "(9001, " + std::to_string(LocalTime(2026, 3, 30, 9)) + ", 3), "
                    "(9002, " + std::to_string(LocalTime(2026, 3, 28, 9)) + ", 4), "
                    "(9003, " + std::to_string(LocalTime(2026, 3, 28, 9)) + ", 5)"),
              "<failed>");

    CBillingTestClient billing(HistoryClientTable());
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error, "127.0.0.1"); }, kServerDeadline))
        << error.m_sText;
    HistoryWireSla_Request_Msg sla;
    // The inserted intervals start at 1000001, so this marker keeps out any rows with lower ids in
    // the server's own table.
    sla.m_Header.m_nMarker = 1000000;
    HistoryWireSla_Response_Msg early;
    // The same request is sent again after the login, on the same connection: the refusal comes
    // from the missing login, not from the request, and does not close the connection.
    EXPECT_TRUE(HasKey(billing.Console().Call(sla, early, 0), "QVERR_UNAUTHORIZED_REQUEST"));
    const CApiError login = billing.LoginCookie(2, "history-cookie");
    ASSERT_EQ(login.m_nNumber, 0) << login.m_sText;

    HistoryWireAccounts_Request_Msg accounts;
    accounts.m_Header.m_nMarker = 4;
    HistoryWireAccounts_Response_Msg accountRows;
    const CApiError accountError = billing.Console().Call(accounts, accountRows, 0);
    ASSERT_EQ(accountError.m_nNumber, 0) << accountError.m_sText;
    ASSERT_EQ(accountRows.m_Items.size(), 1u);
    EXPECT_EQ(accountRows.m_Items[0].m_nId, 5);
    EXPECT_EQ(accountRows.m_Items[0].m_nNewAcc, INT32_MIN);
    EXPECT_EQ(accountRows.m_Items[0].m_sOld, "OLD");

    // The two intervals that ended 20 days ago, in rising idx_id; the one
    // that ended 60 days ago does not come.
    HistoryWireSla_Response_Msg slaRows;
    const CApiError slaError = billing.Console().Call(sla, slaRows, 0);
    ASSERT_EQ(slaError.m_nNumber, 0) << slaError.m_sText;
    ASSERT_EQ(slaRows.m_Items.size(), 2u);
    EXPECT_EQ(slaRows.m_Items[0].m_n0, 1000001);
    EXPECT_EQ(slaRows.m_Items[0].m_n1, 0);
    EXPECT_EQ(slaRows.m_Items[0].m_n9, 1);
    EXPECT_EQ(slaRows.m_Items[1].m_n0, 1000002);
    EXPECT_EQ(slaRows.m_Items[1].m_n1, 9002);

    // Two clients in one answer, the spring change between; 9003 is no
    // client.  Items of the server's own recordings (after 2026) are not
    // looked at.
    HistoryWireStorage_Request_Msg storage;
    // For the storage series the marker is a time, not a row id: here midnight of 1 March 2026 in
    // Berlin, 1772319600, which fits in an int32.
    storage.m_Header.m_nMarker = static_cast<int32_t>(LocalTime(2026, 3, 1));
    HistoryWireStorage_Response_Msg storageRows;
    const CApiError storageError = billing.Console().Call(storage, storageRows, 0);
    ASSERT_EQ(storageError.m_nNumber, 0) << storageError.m_sText;
    std::string sSeries;
    // Binds each 60-byte item as its base, since only common fields are read. The cast to int
    // prints a size as "1" instead of "1.000000".
    for (const historywire::StorageRow& item : storageRows.m_Items)
        if (item.m_nDay < LocalTime(2026, 12, 1))
            sSeries += std::to_string(item.m_nBox) + " " + std::to_string(item.m_nDay) + " " +
                       std::to_string(static_cast<int>(item.m_dP)) + "\n";
    const auto day = [](int nDay) { return std::to_string(LocalTime(2026, 3, nDay)); };
    // Client 9001 has two recordings on the 27th: that day shows the first, 1, and the days
    // without one carry on the last, 2. The clocks change on the 29th, so midnight of the 30th
    // comes 23 hours after the one before; adding 86400 a day would miss it.
    EXPECT_EQ(sSeries, "9001 " + day(27) + " 1\n9001 " + day(28) + " 2\n9001 " + day(29) + " 2\n9001 " + day(30) +
                           " 3\n9002 " + day(28) + " 4\n");

    // The table's operations only; the stream stays in step.
    HistoryWireStorage_Response_Msg refused;
    // A refusal still has to be read completely by the client, or the next call would start in the
    // middle of an answer; the calls that follow on this connection would show that.
    EXPECT_TRUE(HasKey(billing.Console().Call(storage, refused, 2), "QVERR_UNKNOWN_OPERATION"));
    HistoryWireSla_Response_Msg refusedSla;
    EXPECT_TRUE(HasKey(billing.Console().Call(sla, refusedSla, 1), "QVERR_UNKNOWN_OPERATION"));
    EXPECT_TRUE(refusedSla.m_Items.empty());
    EXPECT_EQ(billing.Console().Client().KeepAlive().m_nNumber, 0);
}

}  // namespace
}  // namespace billinghistorypg
