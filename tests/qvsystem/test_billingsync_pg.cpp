// The running server's billing port and the sync requests, logged in, with
// the test billing service's own records (written from the wire formats):
// the customers and their branding folders, the clients in both forms with
// their re-stamped tool blocks and the start-date repair, the backup sets
// and the archive servers.  Every list is compared with what psql finds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/tovsyncrecords.h"
#include "process/apiservermanager.h"
#include "qvsystem/billing/billingsync.h"
#include "serv/clnt/toolsword.h"
#include "util/bytescrambler.h"

namespace billingsyncpg {

// The billing service's side of the records: int32 for the numbers that
// travel as int32, UTF-16 texts, the 6-byte tool block, doubles.
struct Customer {
    int32_t m_nAccountId = 0;
    std::string m_sAccountNum, m_sCompanyName, m_sContact;
    int32_t m_nStatus = 0;
    std::string m_sBrandingDir;
    int32_t m_nFlag = 0;
    // Only declared here; the body comes from the QV_LOCAL_RECORD_FIELDS line for this type
    // further down, which lists the fields in the order they travel. A member added here but not
    // there would never be read or written.
    static const ApiRecordLayout& Layout();
};
// The eighteen leading fields that both client forms share, under the same names, so that BaseLine
// and ExpectStamped can be templates over either type. The last declaration ends without a
// semicolon; the place of use supplies it.
#define SYNC_CLIENT_MEMBERS                                                                                        \
    int32_t m_nAccountId = 0, m_nBoxId = 0;                                                                        \
    std::string m_sBoxNum;                                                                                         \
    int32_t m_nStart = 0, m_nEnd = 0, m_nStatus = 0, m_nStatusDate = 0;                                            \
    std::string m_sContact;                                                                                        \
    char m_Tools[6] = {};                                                                                          \
    int32_t m_nStamp = 0, m_nActivation = 0, m_nReserved1 = 0;                                                     \
    double m_dCapacity = 0;                                                                                        \
    std::string m_sDescription;                                                                                    \
    int32_t m_nType = 0, m_nFlags = 0, m_nReserved2 = 0, m_nReserved3 = 0
struct Client {
    SYNC_CLIENT_MEMBERS;
    static const ApiRecordLayout& Layout();
};
// The second form is the first with two quota fields after it. They must stay at the end, as in
// the layout, so that the shared fields keep their positions.
struct Client2 {
    SYNC_CLIENT_MEMBERS;
    int32_t m_nVmCount = 0;
    double m_dVmNative = 0;
    static const ApiRecordLayout& Layout();
};
#undef SYNC_CLIENT_MEMBERS
// Both ids are 32 bits wide while the table can hold wider ones, so a wide id in a listed row
// would arrive as its low 32 bits.
struct BackupSet {
    int32_t m_nBoxId = 0, m_nReqId = 0;
    std::string m_sName;
    int32_t m_nType = 0, m_nActive = 0;
    static const ApiRecordLayout& Layout();
};
struct ArchiveServer {
    int32_t m_nId = 0;
    std::string m_sAddress;
    int32_t m_nSystemId = 0;
    // Number of valid bytes in m_Cookie. The two form one counted field in the layout, so the
    // length is not a separate entry there.
    int32_t m_nCookieLength = 0;
    char m_Cookie[256] = {};
    static const ApiRecordLayout& Layout();
};

}  // namespace billingsyncpg

// The messages are declared at global scope, hence the namespace closed above and reopened below.
// A request and its response share a name up to the suffix, because QV_MESSAGE_ROW is given only
// that common part, and they carry the same record type and the same pair of numbers.
QV_DECLARE_MESSAGE(SyncClientCustomer_Request_Msg, billingclient::NoFields, billingsyncpg::Customer, 4706, 2);
QV_DECLARE_MESSAGE(SyncClientCustomer_Response_Msg, billingclient::NoFields, billingsyncpg::Customer, 4706, 2);
QV_DECLARE_MESSAGE(SyncClientBox_Request_Msg, billingclient::NoFields, billingsyncpg::Client, 4708, 9);
QV_DECLARE_MESSAGE(SyncClientBox_Response_Msg, billingclient::NoFields, billingsyncpg::Client, 4708, 9);
QV_DECLARE_MESSAGE(SyncClientBox2_Request_Msg, billingclient::NoFields, billingsyncpg::Client2, 5540, 2);
QV_DECLARE_MESSAGE(SyncClientBox2_Response_Msg, billingclient::NoFields, billingsyncpg::Client2, 5540, 2);
QV_DECLARE_MESSAGE(SyncClientSet_Request_Msg, billingclient::NoFields, billingsyncpg::BackupSet, 4726, 2);
QV_DECLARE_MESSAGE(SyncClientSet_Response_Msg, billingclient::NoFields, billingsyncpg::BackupSet, 4726, 2);
QV_DECLARE_MESSAGE(SyncClientZek_Request_Msg, billingclient::NoFields, billingsyncpg::ArchiveServer, 4756, 1);
QV_DECLARE_MESSAGE(SyncClientZek_Response_Msg, billingclient::NoFields, billingsyncpg::ArchiveServer, 4756, 1);

namespace billingsyncpg {

// Field order is the wire format: nothing in the stream names a field, so swapping two entries or
// leaving one out shifts whatever follows. Keep it in step with SYNC_CLIENT_MEMBERS.
#define SYNC_CLIENT_FIELDS                                                                                         \
    QV_INT32(m_nAccountId), QV_INT32(m_nBoxId), QV_WSTRING(m_sBoxNum), QV_INT32(m_nStart), QV_INT32(m_nEnd),       \
        QV_INT32(m_nStatus), QV_INT32(m_nStatusDate), QV_WSTRING(m_sContact), QV_FIXED_BYTES(m_Tools),             \
        QV_INT32(m_nStamp), QV_INT32(m_nActivation), QV_INT32(m_nReserved1), QV_DOUBLE(m_dCapacity),               \
        QV_WSTRING(m_sDescription), QV_INT32(m_nType), QV_INT32(m_nFlags), QV_INT32(m_nReserved2),                 \
        QV_INT32(m_nReserved3)
QV_LOCAL_RECORD_FIELDS(Customer, QV_INT32(m_nAccountId), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sCompanyName),
                       QV_WSTRING(m_sContact), QV_INT32(m_nStatus), QV_WSTRING(m_sBrandingDir), QV_INT32(m_nFlag));
QV_LOCAL_RECORD_FIELDS(Client, SYNC_CLIENT_FIELDS);
// The shared fields first, then the two quotas, so the start of this record reads exactly like the
// first form's.
QV_LOCAL_RECORD_FIELDS(Client2, SYNC_CLIENT_FIELDS, QV_INT32(m_nVmCount), QV_DOUBLE(m_dVmNative));
QV_LOCAL_RECORD_FIELDS(BackupSet, QV_INT32(m_nBoxId), QV_INT32(m_nReqId), QV_WSTRING(m_sName), QV_INT32(m_nType),
                       QV_INT32(m_nActive));
// The cookie is entered as one counted field made of the length and the buffer, unlike the tool
// block, whose six bytes are entered without a length.
QV_LOCAL_RECORD_FIELDS(ArchiveServer, QV_INT32(m_nId), QV_WSTRING(m_sAddress), QV_INT32(m_nSystemId),
                       QV_COUNTED_BYTES(m_nCookieLength, m_Cookie));
#undef SYNC_CLIENT_FIELDS

}  // namespace billingsyncpg

QV_DEFINE_MESSAGE(SyncClientCustomer_Request_Msg);
QV_DEFINE_MESSAGE(SyncClientCustomer_Response_Msg);
QV_DEFINE_MESSAGE(SyncClientBox_Request_Msg);
QV_DEFINE_MESSAGE(SyncClientBox_Response_Msg);
QV_DEFINE_MESSAGE(SyncClientBox2_Request_Msg);
QV_DEFINE_MESSAGE(SyncClientBox2_Response_Msg);
QV_DEFINE_MESSAGE(SyncClientSet_Request_Msg);
QV_DEFINE_MESSAGE(SyncClientSet_Response_Msg);
QV_DEFINE_MESSAGE(SyncClientZek_Request_Msg);
QV_DEFINE_MESSAGE(SyncClientZek_Response_Msg);

namespace billingsyncpg {
namespace {

namespace fs = std::filesystem;

// Lists are allowed in both directions: requests carry items too, such as the folders to store or
// the boxes to leave out of a client list.
constexpr int kLists = API_FLAG_REQ_LIST | API_FLAG_RESP_LIST;

// Every operation code open on the client's side: whatever refuses is the
// server.
const ApiMessageEntry kSyncClientRows[] = {
    QV_MESSAGE_ROW(SyncClientCustomer, {{kAnyOperation, kLists}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SyncClientBox, {{kAnyOperation, kLists}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SyncClientBox2, {{kAnyOperation, kLists}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SyncClientSet, {{kAnyOperation, kLists}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(SyncClientZek, {{kAnyOperation, kLists}}, ApiAccess::kAny, nullptr),
};

// Joins the test client's general rows with the five sync pairs. The table is a function-local
// static, built once at the first call and kept until the program ends, so the reference handed to
// each fixture's m_Billing stays valid.
CApiMessageTable& SyncClientMessages()
{
    static CApiMessageTable s_Table({BillingTestClientRows(), kSyncClientRows});
    return s_Table;
}

// Seventeen significant digits tell any two doubles apart, and the default format drops trailing
// zeros: 2.5 gives "2.5" and 1073741824 gives "1073741824". The seeds use values that are exact in
// binary; 0.1 would come out as 0.10000000000000001.
std::string Num(double d)
{
    std::ostringstream out;
    out.precision(17);
    out << d;
    return out.str();
}

// Two lower-case digits a byte, the same text as PostgreSQL's encode(..., 'hex'). The bytes must
// come in as unsigned char: a negative plain char would be widened to ffffffxx and cut by the
// three-byte buffer, which is why the cookie is cast before it is passed.
std::string Hex(const unsigned char* p, size_t n)
{
    std::string s;
    char sz[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(sz, sizeof sz, "%02x", p[i]);
        s += sz;
    }
    return s;
}

// The stored form of a tool word and a stamp, as a bytea literal.
std::string StoredTools(uint32_t nWord, uint16_t nStamp)
{
    // MakeToolsBlock fills the six bytes as the table keeps them, so they go into the literal as
    // they are: twelve hex digits behind the \x prefix of PostgreSQL's bytea input.
    unsigned char block[6] = {};
    MakeToolsBlock(nWord, nStamp, block);
    return "'\\x" + Hex(block, sizeof block) + "'::bytea";
}

// Neither the server's order nor psql's is part of the checks, so both sides are sorted here by
// bytes, which also keeps the database's collation out of the comparison. An empty result gives an
// empty vector, matching a list without items.
std::vector<std::string> SortedLines(const std::string& sRows)
{
    std::vector<std::string> lines;
    std::istringstream in(sRows);
    std::string sLine;
    // getline takes the newline as an end and not as a separator, so the newline after the last
    // row does not add an empty line.
    while (std::getline(in, sLine))
        lines.push_back(sLine);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Takes a copy, so the caller's vector keeps its order and contents and can still be searched or
// counted afterwards.
std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The fields stand in the column order of the SELECT in CustomerListEqualsTheTable, joined by "|"
// as in the rows Query returns; a change to one needs the same change in the other.
std::string Line(const Customer& c)
{
    return std::to_string(c.m_nAccountId) + "|" + c.m_sAccountNum + "|" + c.m_sCompanyName + "|" + c.m_sContact +
           "|" + std::to_string(c.m_nStatus) + "|" + c.m_sBrandingDir + "|" + std::to_string(c.m_nFlag);
}

// Fields 1 to 18 but the tool block and its stamp (the reserved fields as
// "000"), then the quotas of the second form.
template <typename Item>
std::string BaseLine(const Item& c)
{
    // Follows the column order of ClientRowsSQL. The tool block and its stamp are missing because
    // they depend on the moment of the answer, which no query can reproduce; ExpectStamped checks
    // them. The three reserved numbers are joined without a separator to match the single column
    // '000', so any value but zero shows up as a difference.
    return std::to_string(c.m_nAccountId) + "|" + std::to_string(c.m_nBoxId) + "|" + c.m_sBoxNum + "|" +
           std::to_string(c.m_nStart) + "|" + std::to_string(c.m_nEnd) + "|" + std::to_string(c.m_nStatus) + "|" +
           std::to_string(c.m_nStatusDate) + "|" + c.m_sContact + "|" + std::to_string(c.m_nActivation) + "|" +
           Num(c.m_dCapacity) + "|" + c.m_sDescription + "|" + std::to_string(c.m_nType) + "|" +
           std::to_string(c.m_nFlags) + "|" + std::to_string(c.m_nReserved1) + std::to_string(c.m_nReserved2) +
           std::to_string(c.m_nReserved3);
}
std::string Line(const Client& c)
{
    return BaseLine(c);
}
std::string Line(const Client2& c)
{
    // The two quotas come last, as in the columns ClientRowsSQL adds when bQuotas is true.
    return BaseLine(c) + "|" + std::to_string(c.m_nVmCount) + "|" + Num(c.m_dVmNative);
}

// The same rows from psql: the client list's join and selection, a zero
// start date read as the creation date, clients_tools' figures 0 without a
// row, the reserved fields "000".
std::string ClientRowsSQL(bool bQuotas, const std::string& sExcluded)
{
    // The inner join drops clients whose account has no customer, the left join keeps those
    // without a tools row, and coalesce also turns NULL figures of an existing row into 0. With
    // nothing excluded the array is '{}', and "<> ALL" of an empty array is true for each row. The
    // CASE gives the same start date whether the zero in the table has already been replaced by
    // the creation date or not.
    return "SELECT c.account_id, b.box_id, b.qvbox_snum, CASE WHEN b.service_start_date = 0 THEN b.creation_date "
           "ELSE b.service_start_date END, b.service_end_date, b.status, b.status_date, b.contact, "
           "b.activation_date, coalesce(t.local_capacity, 0), b.description, b.type, b.flags, '000'" +
           std::string(bQuotas ? ", coalesce(t.vm_rep_count_quota, 0), coalesce(t.vm_rep_native_quota, 0)" : "") +
           " FROM qvbox b JOIN customer c ON c.account_num = b.account_num "
           "LEFT JOIN clients_tools t ON t.box_id = b.box_id WHERE b.box_id <> ALL ('{" +
           sExcluded + "}'::bigint[])";
}

// The plain tool bytes 0 to 3 stored for the box ("00000000" without a
// row), as hex.
std::string StoredToolBits(const std::string& sStoredHex)
{
    // Starts as zeros, so an empty text leaves six zero bytes to be unscrambled.
    unsigned char bytes[6] = {};
    // Two digits make one byte: digits 0 and 1 fill byte 0, digits 10 and 11 fill byte 5. A single
    // digit left over and anything past six bytes are ignored; text that is not hex makes stoi
    // throw, which fails the test.
    for (size_t i = 0; i + 1 < sStoredHex.size() && i / 2 < sizeof bytes; i += 2)
        bytes[i / 2] = static_cast<unsigned char>(std::stoi(sStoredHex.substr(i, 2), nullptr, 16));
    // The whole block is unscrambled in place although only four bytes are returned, so that this
    // side is undone over the same length as the received block in ExpectStamped.
    UnscrambleBuffer(bytes, sizeof bytes);
    return Hex(bytes, 4);
}

// Each test works from two sides: m_Billing sends requests over the billing port to a running
// server, while Exec and Query change and read the same database directly. Expected lists are thus
// worked out without the server's own code.
class BillingSyncRun : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        // A skip or a fatal failure inside a called function only leaves that function, so it has
        // to be asked for here and again after StartServer; otherwise the setup would go on
        // without a database or a server.
        if (IsSkipped() || HasFatalFailure())
            return;
        StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
        if (HasFatalFailure())
            return;
        // Replaces whatever is registered by one row for the loopback address the client connects
        // from, with register_until an hour ahead by the database's clock. It is in place before
        // the first connection attempt.
        Exec("DELETE FROM billing_server");
        Exec("INSERT INTO billing_server (ip, status, register_until) VALUES ('127.0.0.1', 0, "
             "extract(epoch from now())::bigint + 3600)");
        // Connecting is tried again until kServerDeadline, since the server may not be listening
        // yet. The error lives outside the lambda so that its text can be printed if the wait ends
        // without a connection.
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return m_Billing.Connect(m_nBillingPort, error, "127.0.0.1"); },
                              kServerDeadline))
            << error.m_sText;
        const CApiError login = m_Billing.LoginCookie(2, "sync-run-cookie");
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests can
        // rely on a logged-in connection.
        ASSERT_EQ(login.m_nNumber, 0) << login.m_sText;
    }
    // Query reports a refused statement as the text "<failed>". This is an EXPECT, so the test
    // goes on after a failed statement, and the statement's text is printed to tell which one it
    // was.
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }
    static void WriteText(const std::string& sPath, const std::string& sText)
    {
        fs::create_directories(fs::path(sPath).parent_path());
        // Binary mode writes the newlines unchanged. The stream is a temporary that is flushed and
        // closed at the end of this statement, so the content is out before the next request is
        // sent.
        std::ofstream(sPath, std::ios::binary) << sText;
    }
    // Customers 1 (A1, two clients), 2 (A2, one) and an orphan client of an
    // account without customer; tools rows for boxes 11 and 21 only; box 12
    // with a zero start date.
    void SeedClients()
    {
        Exec("DELETE FROM customer; DELETE FROM qvbox; DELETE FROM clients_tools");
        Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status, flag) VALUES "
             "(1, 'A1', 'First Ltd', 'Ann', 1, 4), (2, 'A2', 'Second', '', 0, 0)");
        // Most dates end in the box number, so a value from the wrong row or column shows in the
        // comparison. Box 12 has mostly zeros and empty texts, with a creation date to fall back
        // on; box 99 has one too but belongs to no customer.
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, contact, status, status_date, flags, creation_date, "
             "description, service_end_date, service_start_date, type, activation_date) VALUES "
             "(11, 'A1', 'A1-11', 'c11', 1, 1700000011, 3, 1600000011, 'first', 1900000000, 1650000011, 2, "
             "1650000111), "
             "(12, 'A1', 'A1-12', '', 0, 0, 0, 1600000012, '', 0, 0, 0, 0), "
             "(21, 'A2', 'A2-21', 'c21', 2, 5, 1, 1600000021, 'third', 0, 1650000021, 1, 7), "
             "(99, 'NONE', 'X-99', '', 0, 0, 0, 1600000099, '', 0, 0, 0, 0)");
        // Two ways of having no figures: box 21 has a row with NULLs, box 12 has no row, and both
        // must be listed with zeros. The stored stamps, 0x1234 and 0, must not come back, since
        // the answer carries a new one.
        Exec("INSERT INTO clients_tools (box_id, tools, local_capacity, vm_rep_count_quota, vm_rep_native_quota) "
             "VALUES (11, " + StoredTools(0x02010022, 0x1234) + ", 2.5, 7, 1073741824), (21, " +
             StoredTools(0x00080022, 0) + ", NULL, NULL, NULL)");
    }
    std::string StoredToolsHex(int32_t nBoxId)
    {
        // Read afresh for each item, so the comparison is with what the table holds after the
        // answer.
        return QueryText("SELECT encode(tools, 'hex') FROM clients_tools WHERE box_id = " + std::to_string(nBoxId));
    }
    // The block's plain bytes 0 to 3 equal the stored ones, bytes 4 and 5
    // the stamp's low 16 bits; the stamp is the current time.
    template <typename Item>
    void ExpectStamped(const Item& c, int64_t nBefore, int64_t nAfter)
    {
        // The item is const and unscrambling works in place, so it is done on a copy.
        unsigned char plain[6];
        std::memcpy(plain, c.m_Tools, sizeof plain);
        UnscrambleBuffer(plain, sizeof plain);
        EXPECT_EQ(Hex(plain, 4), StoredToolBits(StoredToolsHex(c.m_nBoxId))) << "box " << c.m_nBoxId;
        // The stamp's low half is stored low byte first. A stamp of 1700000011 is 0x6553F10B, so
        // byte 4 is 0x0B and byte 5 is 0xF1, which together give 0xF10B.
        EXPECT_EQ(plain[4] | (plain[5] << 8), c.m_nStamp & 0xFFFF) << "box " << c.m_nBoxId;
        // The caller reads the clock before and after its requests. The server runs on the same
        // machine and the times are whole seconds, so both ends of the range are allowed.
        EXPECT_GE(c.m_nStamp, nBefore);
        EXPECT_LE(c.m_nStamp, nAfter);
    }
    static int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

    // Constructed with the fixture but connected only in SetUp, once the server is running.
    CBillingTestClient m_Billing{SyncClientMessages()};
};

// The customer list equals psql's rows of customer; an empty table
// answers no items and no error; 64-bit ids travel as their low 32 bits.
TEST_F(BillingSyncRun, CustomerListEqualsTheTable)
{
    ASSERT_FALSE(HasFatalFailure());
    Exec("DELETE FROM customer");
    SyncClientCustomer_Request_Msg ask;
    SyncClientCustomer_Response_Msg none;
    // Operation 1 asks for the list; operation 0 of the same message stores branding folders, as
    // the next test does.
    const CApiError empty = m_Billing.Console().Call(ask, none, 1);
    EXPECT_EQ(empty.m_nNumber, 0) << empty.m_sText;
    EXPECT_TRUE(none.m_Items.empty());

    // The ids 4294967301 and 2147483648 do not fit int32, and the flag -1 and the empty texts
    // check the signs and the zero-length strings in the same pass.
    Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status, flag, branding_dir) VALUES "
         "(1, 'A1', 'First Ltd', 'Ann', 1, 4, 'acme'), (2, 'A2', '', '', 0, 0, ''), "
         "(4294967301, 'BIG', 'Wraps', 'x', 2, -1, ''), (2147483648, 'HALF', 'Sign', '', 0, 0, '')");
    ask.m_Items.emplace_back();   // ignored
    SyncClientCustomer_Response_Msg got;
    const CApiError listed = m_Billing.Console().Call(ask, got, 1);
    ASSERT_EQ(listed.m_nNumber, 0) << listed.m_sText;
    std::vector<std::string> lines;
    for (const Customer& c : got.m_Items)
        lines.push_back(Line(c));
    // The cast through bit(32) keeps the lowest 32 bits and reads them back with their sign, which
    // is what the wire does to a wide id. A direct cast to integer would stop the query with an
    // out-of-range error.
    EXPECT_EQ(Sorted(lines),
              SortedLines(Query("SELECT account_id::bit(32)::integer, account_num, company_name, contact, status, "
                                "branding_dir, flag FROM customer")));
    // 2^32 + 5 arrives as 5, 2^31 as -2^31.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "5|BIG|Wraps|x|2||-1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-2147483648|HALF|Sign||0||0"), lines.end());

    // A failing read is the database error without items.
    Exec("ALTER TABLE customer RENAME COLUMN flag TO flag_gone");
    SyncClientCustomer_Response_Msg failed;
    const CApiError error = m_Billing.Console().Call(ask, failed, 1);
    EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(failed.m_Items.empty());
    Exec("ALTER TABLE customer RENAME COLUMN flag_gone TO flag");
    // A further exchange on the same connection would fail if the refused list had left bytes
    // behind in the stream.
    EXPECT_EQ(m_Billing.Console().Client().KeepAlive().m_nNumber, 0) << "the stream stays in step";
}

// Branding folders: empty or a folder of the branding list is stored by
// account id; a path or an unknown name is refused with its name, nothing
// stored for it or after it; earlier items stay set.
TEST_F(BillingSyncRun, BrandingFoldersOnlyFromTheList)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::string sUpgrade = m_Install.BackupRoot() + "/Upgrade/";
    WriteText(sUpgrade + "acme/description", "BrandingName: Acme\n");
    // A folder below a listed one, with a description of its own: "acme/sub" is there on disk and
    // still has to be refused, so existing is not enough for a name to be accepted.
    WriteText(sUpgrade + "acme/sub/description", "BrandingName: below\n");
    WriteText(sUpgrade + "plain/description", "BrandingName: Plain\n");
    Exec("DELETE FROM customer");
    Exec("INSERT INTO customer (account_id, account_num, branding_dir) VALUES (1, 'A1', 'plain'), (2, 'A2', ''), "
         "(3, '', '')");
    const std::string sSeeded = "1|plain\n2|\n3|\n";
    const char* const kFolders = "SELECT account_id, branding_dir FROM customer ORDER BY account_id";
    // Sends the pairs in the order given as operation 0 and returns the error for the caller to
    // judge. The answer to this operation must carry no items, whether it succeeds or not.
    auto send = [&](const std::vector<std::pair<int32_t, std::string>>& items) {
        SyncClientCustomer_Request_Msg set;
        for (const auto& [nId, sFolder] : items) {
            Customer& c = set.m_Items.emplace_back();
            c.m_nAccountId = nId;
            c.m_sAccountNum = "";   // ignored: an empty number names customer 3
            c.m_sBrandingDir = sFolder;
        }
        SyncClientCustomer_Response_Msg done;
        const CApiError error = m_Billing.Console().Call(set, done, 0);
        EXPECT_TRUE(done.m_Items.empty());
        return error;
    };

    // A request without items is no error and changes nothing.
    const CApiError nothing = send({});
    EXPECT_EQ(nothing.m_nNumber, 0) << nothing.m_sText;
    EXPECT_EQ(Query(kFolders), sSeeded);
    for (const char* pszName : {"../x", "a/b", "unknown", "acme/sub", "..", "ACME"}) {
        // The refused name comes first and a good one for customer 1 second. Customer 1 keeping
        // "plain" shows that the items after a refusal are not carried out.
        const CApiError refused = send({{2, pszName}, {1, "acme"}});
        EXPECT_TRUE(HasKey(refused, "RODOZIRIZ_DIR_NOT_FOUND_ERR")) << pszName << ": " << refused.m_sText;
        EXPECT_NE(refused.m_sText.find(pszName), std::string::npos) << refused.m_sText;
        EXPECT_EQ(Query(kFolders), sSeeded) << pszName;
    }
    // Listed and empty names stored by id (0 and 7 name no customer and
    // change nothing); the refusal ends the items, the earlier ones stay.
    const CApiError partly = send({{2, "acme"}, {0, "acme"}, {7, "plain"}, {1, ""}, {3, "../x"}, {2, "plain"}});
    EXPECT_TRUE(HasKey(partly, "RODOZIRIZ_DIR_NOT_FOUND_ERR")) << partly.m_sText;
    // Item by item: customer 2 gets "acme", ids 0 and 7 match no row, customer 1 is cleared, and
    // "../x" ends the run. Customer 3 therefore stays empty, and customer 2 keeps "acme" because
    // the last item is not reached.
    EXPECT_EQ(Query(kFolders), "1|\n2|acme\n3|\n");
    const CApiError stored = send({{3, "plain"}});
    EXPECT_EQ(stored.m_nNumber, 0) << stored.m_sText;
    EXPECT_EQ(Query(kFolders), "1|\n2|acme\n3|plain\n");

    // Three accounts where the second update fails: the first is set, the
    // third not tried, the database error reported.
    Exec("CREATE FUNCTION refuse_folder() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.account_id = 2 THEN RAISE EXCEPTION 'folder refused'; END IF; RETURN NEW; END $$; "
         "CREATE TRIGGER refuse_folder BEFORE UPDATE ON customer FOR EACH ROW EXECUTE FUNCTION refuse_folder()");
    const CApiError failed = send({{1, "acme"}, {2, "plain"}, {3, ""}});
    EXPECT_EQ(failed.m_nType, 0x304) << failed.m_sText;
    EXPECT_NE(failed.m_sText.find("folder refused"), std::string::npos) << failed.m_sText;
    // Customer 1 went from empty to "acme" and stays so although the next update failed, so the
    // items are not undone as a group. Customer 2 keeps "acme" instead of "plain", and customer 3
    // keeps "plain" instead of being cleared.
    EXPECT_EQ(Query(kFolders), "1|acme\n2|acme\n3|plain\n");
}

// Both client forms against psql's rows of the same join and selection:
// exclusion by the first field only, clients without a customer left out,
// without a tools row listed with zeros; the tool blocks re-stamped.
TEST_F(BillingSyncRun, ClientListsEqualTheJoin)
{
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    // Taken before the first request, to be compared at the end of the test.
    const std::string sStoredBefore = Query("SELECT box_id, encode(tools, 'hex') FROM clients_tools ORDER BY box_id");
    struct Case {
        std::vector<int32_t> excluded;   // first fields of the request's items
        const char* pszSql;              // the same as an array literal's items
    };
    const Case cases[] = {
        {{}, ""},
        {{11, 21}, "11,21"},
        {{12345}, "12345"},
        {{1, 2}, "1,2"},   // customer ids, not boxes: nothing left out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("excluded {" + std::string(c.pszSql) + "}");
        SyncClientBox_Request_Msg ask;
        SyncClientBox2_Request_Msg ask2;
        for (const int32_t nBox : c.excluded) {
            // The box field is 11 in each item, yet box 11 must be missing only where the first
            // field says 11. With {1, 2} all three clients are still expected, since those numbers
            // are no box ids.
            Client& item = ask.m_Items.emplace_back();
            item.m_nAccountId = nBox;
            item.m_nBoxId = 11;   // ignored
            ask2.m_Items.emplace_back().m_nAccountId = nBox;
        }
        // One time window covers both requests, so the stamps of both forms are checked against
        // the same limits.
        const int64_t nBefore = Now();
        SyncClientBox_Response_Msg got;
        const CApiError error = m_Billing.Console().Call(ask, got, 0);
        SyncClientBox2_Response_Msg got2;
        const CApiError error2 = m_Billing.Console().Call(ask2, got2, 0);
        const int64_t nAfter = Now();
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        ASSERT_EQ(error2.m_nNumber, 0) << error2.m_sText;
        std::vector<std::string> lines;
        for (const Client& item : got.m_Items) {
            lines.push_back(Line(item));
            ExpectStamped(item, nBefore, nAfter);
        }
        // Excluding 11 and 21 leaves box 12 alone; 12345 names no box and leaves the list whole.
        // Box 99 never appears, as its account has no customer.
        EXPECT_EQ(Sorted(lines), SortedLines(Query(ClientRowsSQL(false, c.pszSql))));
        std::vector<std::string> lines2;
        for (const Client2& item : got2.m_Items) {
            lines2.push_back(Line(item));
            ExpectStamped(item, nBefore, nAfter);
        }
        EXPECT_EQ(Sorted(lines2), SortedLines(Query(ClientRowsSQL(true, c.pszSql))));
    }
    // The figures as the rows hold them (psql's side checked above).
    SyncClientBox2_Request_Msg all;
    SyncClientBox2_Response_Msg got;
    ASSERT_EQ(m_Billing.Console().Call(all, got, 0).m_nNumber, 0);
    std::vector<std::string> lines;
    for (const Client2& item : got.m_Items)
        lines.push_back(Line(item));
    // Literal rows, so that the test does not rest on ClientRowsSQL alone. Box 12 shows its
    // creation date 1600000012 as the start, and box 21 shows 0 for its three NULL figures. The
    // strings are written in byte order because the other side is sorted.
    EXPECT_EQ(Sorted(lines), (std::vector<std::string>{
                                 "1|11|A1-11|1650000011|1900000000|1|1700000011|c11|1650000111|2.5|first|2|3|000|7|"
                                 "1073741824",
                                 "1|12|A1-12|1600000012|0|0|0||0|0||0|0|000|0|0",
                                 "2|21|A2-21|1650000021|0|2|5|c21|7|0|third|1|1|000|0|0",
                             }));
    // Box 12 has no tools row: its block is six zero bytes re-stamped.
    for (const Client2& item : got.m_Items)
        if (item.m_nBoxId == 12) {
            // The comparison above has already shown that box 12 is in the list, so this check
            // cannot be passed over for want of the item.
            unsigned char plain[6];
            std::memcpy(plain, item.m_Tools, sizeof plain);
            UnscrambleBuffer(plain, sizeof plain);
            EXPECT_EQ(Hex(plain, 4), "00000000");
            EXPECT_EQ(plain[4] | (plain[5] << 8), item.m_nStamp & 0xFFFF);
        }
    // The stored blocks are not changed by the re-stamping.
    EXPECT_EQ(Query("SELECT box_id, encode(tools, 'hex') FROM clients_tools ORDER BY box_id"), sStoredBefore);
}

// Wide values: 2^32 + 5 arrives as 5, 2^31 as -2^31; a description longer
// than 15,150 bytes of UTF-16 is cut and the next field stays in step.
TEST_F(BillingSyncRun, ClientFieldsKeepTheWireLimits)
{
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    // The description has 8000 letters, which are 16000 bytes in UTF-16 and so above the limit.
    // The type is set to 9 because it is the next field on the wire: if the cut text and its
    // length disagreed, the type would be the first to come out wrong.
    Exec("UPDATE qvbox SET status_date = 4294967301, service_end_date = 2147483648, description = repeat('d', "
         "8000), type = 9 WHERE box_id = 21");
    SyncClientBox2_Request_Msg ask;
    SyncClientBox2_Response_Msg got;
    ASSERT_EQ(m_Billing.Console().Call(ask, got, 0).m_nNumber, 0);
    // Searched by box id, since the list has no promised order.
    const auto it = std::find_if(got.m_Items.begin(), got.m_Items.end(),
                                 [](const Client2& c) { return c.m_nBoxId == 21; });
    ASSERT_NE(it, got.m_Items.end());
    EXPECT_EQ(it->m_nStatusDate, 5);
    EXPECT_EQ(it->m_nEnd, INT32_MIN);
    // 15150 bytes at two bytes a letter leave 7575 of the 8000 letters.
    EXPECT_EQ(it->m_sDescription, std::string(15150 / 2, 'd'));
    EXPECT_EQ(it->m_nType, 9);
    EXPECT_EQ(it->m_nFlags, 1);
    EXPECT_EQ(it->m_nVmCount, 0);
    EXPECT_EQ(m_Billing.Console().Client().KeepAlive().m_nNumber, 0) << "the stream stays in step";
}

// A zero start date goes out as the creation date and is then stored; when
// that repair fails (a trigger) the answer is the database error, and the
// list does not travel.
TEST_F(BillingSyncRun, StartDateRepair)
{
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    Exec("UPDATE qvbox SET service_start_date = 0 WHERE box_id = 99");   // not listed, repaired all the same
    SyncClientBox_Request_Msg ask;
    SyncClientBox_Response_Msg got;
    ASSERT_EQ(m_Billing.Console().Call(ask, got, 0).m_nNumber, 0);
    // Boxes 11, 12 and 21. Box 99 has no customer and is not listed, though its start date is
    // repaired with the others.
    ASSERT_EQ(got.m_Items.size(), 3u);
    for (const Client& c : got.m_Items)
        if (c.m_nBoxId == 12) {
            EXPECT_EQ(c.m_nStart, 1600000012);
        }
    // Only the zeros were replaced: boxes 12 and 99 now hold their creation dates, while 11 and 21
    // keep their own start dates.
    EXPECT_EQ(Query("SELECT box_id, service_start_date FROM qvbox ORDER BY box_id"),
              "11|1650000011\n12|1600000012\n21|1650000021\n99|1600000099\n");

    // The zeros have to be written before the trigger exists, because it refuses any update of a
    // qvbox row, this one included. They are also what makes the request fail: a row trigger fires
    // only when there is a row to update.
    Exec("UPDATE qvbox SET service_start_date = 0 WHERE box_id IN (11, 12)");
    Exec("CREATE FUNCTION refuse_start_repair() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "RAISE EXCEPTION 'start dates are not to be repaired'; END $$; "
         "CREATE TRIGGER refuse_start_repair BEFORE UPDATE ON qvbox FOR EACH ROW "
         "EXECUTE FUNCTION refuse_start_repair()");
    SyncClientBox2_Request_Msg ask2;
    SyncClientBox2_Response_Msg got2;
    const CApiError error = m_Billing.Console().Call(ask2, got2, 0);
    EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
    EXPECT_NE(error.m_sText.find("start dates are not to be repaired"), std::string::npos) << error.m_sText;
    EXPECT_TRUE(got2.m_Items.empty());
    // Both rows still hold zero, so a failed repair leaves nothing half done. The limit of 20
    // keeps box 21, which was not reset, out of the result.
    EXPECT_EQ(Query("SELECT box_id, service_start_date FROM qvbox WHERE box_id < 20 ORDER BY box_id"),
              "11|0\n12|0\n");
    EXPECT_EQ(m_Billing.Console().Client().KeepAlive().m_nNumber, 0) << "the stream stays in step";
}

// Backup sets of existing clients, active and deleted; archive servers
// with 16 zero bytes for the stored cookie; operations the table does not
// open refused before a handler.
TEST_F(BillingSyncRun, BackupSetsArchiveServersAndRefusals)
{
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    Exec("DELETE FROM backup_sets");
    // Box 55 does not exist in qvbox. The id 4294967307 is 2^32 + 11: matched by its low 32 bits
    // it would pass for a set of box 11, so it must be compared at full width and left out.
    Exec("INSERT INTO backup_sets (box_id, req_id, set_name, set_type, active) VALUES (11, 1, 'Docs', 1, 1), "
         "(11, 2, 'Old', 3, 0), (21, 1, 'Mail', 2, 1), (55, 1, 'Gone client', 1, 1), (4294967307, 5, 'Wide', 0, 1)");
    SyncClientSet_Request_Msg sets;
    sets.m_Items.emplace_back();   // ignored
    SyncClientSet_Response_Msg gotSets;
    const CApiError setError = m_Billing.Console().Call(sets, gotSets, 0);
    ASSERT_EQ(setError.m_nNumber, 0) << setError.m_sText;
    std::vector<std::string> lines;
    for (const BackupSet& s : gotSets.m_Items)
        lines.push_back(std::to_string(s.m_nBoxId) + "|" + std::to_string(s.m_nReqId) + "|" + s.m_sName + "|" +
                        std::to_string(s.m_nType) + "|" + std::to_string(s.m_nActive));
    EXPECT_EQ(Sorted(lines), SortedLines(Query("SELECT box_id, req_id, set_name, set_type, active FROM backup_sets s "
                                               "WHERE s.box_id IN (SELECT box_id FROM qvbox)")));
    // Two sets of box 11, one of them inactive, and one of box 21. The count also rules out that
    // the comparison above held only because both sides were empty.
    EXPECT_EQ(lines.size(), 3u);

    SyncClientZek_Request_Msg zek;
    SyncClientZek_Response_Msg noServers;
    Exec("DELETE FROM zek_server");
    const CApiError emptyError = m_Billing.Console().Call(zek, noServers, 0);
    EXPECT_EQ(emptyError.m_nNumber, 0) << emptyError.m_sText;
    EXPECT_TRUE(noServers.m_Items.empty());
    Exec("INSERT INTO zek_server (srvid, zek_ip, sys_id, cookie) VALUES "
         "(3, 'archive.example', 17, '\\x00112233445566778899aabbccddeeff'::bytea), (4, '192.0.2.4', 0, NULL)");
    // Server 3 has a stored cookie and server 4 has NULL; the expected rows are the same for both,
    // sixteen zero bytes with the length 16, so the stored value does not travel.
    SyncClientZek_Response_Msg servers;
    const CApiError zekError = m_Billing.Console().Call(zek, servers, 0);
    ASSERT_EQ(zekError.m_nNumber, 0) << zekError.m_sText;
    std::vector<std::string> zekLines;
    for (const ArchiveServer& s : servers.m_Items)
        zekLines.push_back(std::to_string(s.m_nId) + "|" + s.m_sAddress + "|" + std::to_string(s.m_nSystemId) + "|" +
                           std::to_string(s.m_nCookieLength) + "|" +
                           Hex(reinterpret_cast<const unsigned char*>(s.m_Cookie), 16));
    EXPECT_EQ(Sorted(zekLines), (std::vector<std::string>{
                                    "3|archive.example|17|16|00000000000000000000000000000000",
                                    "4|192.0.2.4|0|16|00000000000000000000000000000000",
                                }));

    // Operations outside the table: refused by the gate, nothing changed.
    struct Refused {
        // Pointers to the common base let one loop send four different messages. They point at
        // locals of this test, which have to outlive the loop.
        Abstract_Api_Structure* pRequest;
        Abstract_Api_Structure* pResponse;
        int nOperation;
    };
    SyncClientCustomer_Request_Msg customers;
    customers.m_Items.emplace_back().m_nAccountId = 1;
    SyncClientCustomer_Response_Msg customersGot;
    SyncClientBox_Request_Msg boxes;
    SyncClientBox_Response_Msg boxesGot;
    SyncClientSet_Response_Msg setsGot;
    SyncClientZek_Response_Msg zekGot;
    // Each number is the first one past the operations used for that message: customers have 0 and
    // 1, the others only 0. The client's own table opens any operation, so the refusal comes from
    // the server.
    const Refused refused[] = {
        {&customers, &customersGot, 2}, {&boxes, &boxesGot, 1}, {&sets, &setsGot, 1}, {&zek, &zekGot, 1}};
    for (const Refused& r : refused) {
        const CApiError error = m_Billing.Console().Call(*r.pRequest, *r.pResponse, r.nOperation);
        EXPECT_TRUE(HasKey(error, "QVERR_UNKNOWN_OPERATION")) << r.pRequest->m_nMessageId << ": " << error.m_sText;
    }
    EXPECT_EQ(m_Billing.Console().Client().KeepAlive().m_nNumber, 0);
}

// A read the database refuses is its error (0x304) and no list, for every
// list; the connection goes on.
TEST_F(BillingSyncRun, FailedReadsAreTheDatabaseErrorWithoutItems)
{
    ASSERT_FALSE(HasFatalFailure());
    SeedClients();
    // A set and an archive server are added so that these two lists have something to return once
    // the column is back; the clients come from the seed.
    Exec("INSERT INTO backup_sets (box_id, req_id, set_name) VALUES (11, 1, 'Docs')");
    Exec("INSERT INTO zek_server (zek_ip, sys_id) VALUES ('archive.example', 1)");
    SyncClientBox_Request_Msg boxes;
    SyncClientBox_Response_Msg boxesGot;
    SyncClientBox2_Request_Msg boxes2;
    SyncClientBox2_Response_Msg boxes2Got;
    SyncClientSet_Request_Msg sets;
    SyncClientSet_Response_Msg setsGot;
    SyncClientZek_Request_Msg zek;
    SyncClientZek_Response_Msg zekGot;
    struct Case {
        const char* pszBreak;   // the list; pszColumn of pszTable renamed, then back
        const char* pszTable;
        const char* pszColumn;
        Abstract_Api_Structure* pRequest;
        Abstract_Api_Structure* pResponse;
        // Counts the items of an answer known only by its base type. The lambdas below capture
        // nothing, so they convert to plain function pointers; each casts to the concrete response
        // of its own row and must be paired with that pResponse.
        size_t (*pfnItems)(Abstract_Api_Structure*);
    };
    const Case cases[] = {
        {"clients", "qvbox", "description", &boxes, &boxesGot,
         [](Abstract_Api_Structure* p) { return static_cast<SyncClientBox_Response_Msg*>(p)->m_Items.size(); }},
        {"clients, second form", "clients_tools", "vm_rep_count_quota", &boxes2, &boxes2Got,
         [](Abstract_Api_Structure* p) { return static_cast<SyncClientBox2_Response_Msg*>(p)->m_Items.size(); }},
        {"backup sets", "backup_sets", "set_type", &sets, &setsGot,
         [](Abstract_Api_Structure* p) { return static_cast<SyncClientSet_Response_Msg*>(p)->m_Items.size(); }},
        {"archive servers", "zek_server", "sys_id", &zek, &zekGot,
         [](Abstract_Api_Structure* p) { return static_cast<SyncClientZek_Response_Msg*>(p)->m_Items.size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszBreak);
        const std::string sColumn = std::string(" COLUMN ") + c.pszColumn;
        Exec(std::string("ALTER TABLE ") + c.pszTable + " RENAME" + sColumn + " TO gone");
        const CApiError error = m_Billing.Console().Call(*c.pRequest, *c.pResponse, 0);
        // The column gets its name back straight after the request, since the second request below
        // needs the table whole again.
        Exec(std::string("ALTER TABLE ") + c.pszTable + " RENAME COLUMN gone TO " + c.pszColumn);
        EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
        EXPECT_NE(error.m_nNumber, 0);
        // An empty answer alone could also come from an empty table; the repeated request, which
        // must return items, rules that out.
        EXPECT_EQ(c.pfnItems(c.pResponse), 0u);
        // The same request once the column is back answers its list.
        const CApiError again = m_Billing.Console().Call(*c.pRequest, *c.pResponse, 0);
        EXPECT_EQ(again.m_nNumber, 0) << again.m_sText;
        EXPECT_GT(c.pfnItems(c.pResponse), 0u);
    }
}

// The bodies' own guard behind the gate's: another operation is
// "QVERR_INVALID_OPERATION" (0x301) before anything is read.
TEST(BillingSyncBodies, AnotherOperationIsRefused)
{
    using Body = int (*)(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    struct Case {
        Body pfnBody;
        Abstract_Api_Structure* pRequest;
        Abstract_Api_Structure* pResponse;
        int nOperation;
    };
    // These are the server's own message types, because the bodies are called directly here and no
    // server, connection or database takes part.
    TovCustomer_Request_Msg customerAsk;
    TovCustomer_Response_Msg customerAnswer;
    TovQvBox_Request_Msg boxAsk;
    TovQvBox_Response_Msg boxAnswer;
    TovQvBox_v2_Request_Msg box2Ask;
    TovQvBox_v2_Response_Msg box2Answer;
    TovBackupSet_Request_Msg setAsk;
    TovBackupSet_Response_Msg setAnswer;
    const Case cases[] = {
        {&BillingOnTovCustomer, &customerAsk, &customerAnswer, 2},
        {&BillingOnTovCustomer, &customerAsk, &customerAnswer, -1},
        {&BillingOnTovQvBox, &boxAsk, &boxAnswer, 1},
        {&BillingOnTovQvBox_v2, &box2Ask, &box2Answer, 1},
        {&BillingOnTovBackupSet, &setAsk, &setAnswer, 1},
        // The wrong message for the body.
        {&BillingOnTovQvBox, &setAsk, &setAnswer, 0},
    };
    for (const Case& c : cases) {
        // Some answers serve more than one case, such as customerAnswer and setAnswer. Without the
        // reset, an error left by the earlier case would let the later one pass.
        c.pResponse->m_Error = CApiError();
        // Server and manager are both null, so the refusal has to come before either is needed.
        // The return value is 0 even then: the refusal is reported only through m_Error.
        EXPECT_EQ(c.pfnBody(nullptr, nullptr, c.pRequest, c.pResponse, c.nOperation), 0);
        EXPECT_TRUE(HasKey(c.pResponse->m_Error, "QVERR_INVALID_OPERATION")) << c.pResponse->m_Error.m_sText;
        EXPECT_EQ(c.pResponse->m_Error.m_nType, 0x301);
    }
}

}  // namespace
}  // namespace billingsyncpg
