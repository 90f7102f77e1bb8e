// The client look-ups and listings against the real server: GetQvBox,
// GlobalListCustomer, ExportBoxInfo, ClientInfo and BoxExtraInfo, asked by
// consoles of different roles over a small mixed set of customers, clients,
// sizes, delete locks, tools, history rows, attributes and invoices the
// test writes.  Each answer is compared with the test's own query of the
// same tables; the in-process loaders (as the scheduled reports call them)
// give the console's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverconnection.h"
#include "common/timezone.h"
#include "ombrixapi/operator/clientinfomessages.h"
#include "ombrixapi/operator/clientlistmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "process/apiservermanager.h"
#include "qvsystem/operator/clients/operclientlists.h"
#include "qvsystem/operator/clients/quotatools.h"

namespace operclientlists_pg {

// Local times of Europe/Berlin.
int64_t Local(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    // Starts zeroed, so the fields of struct tm that are not set below hold 0 and not stack
    // garbage.
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so February 2024 goes in as 124 and 1.
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    t.tm_sec = nSecond;
    // With -1, mktime works out from the zone's rules whether summer time holds on that date. A
    // fixed 0 would put a summer date an hour off. The result depends on the process's time zone,
    // so a caller must have set Europe/Berlin first; the fixture does this with m_Zone.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// The scrambled tools value of a mask and stamp, as bytea hex.
std::string ToolsHex(uint32_t nMask, uint16_t nStamp)
{
    // Scramble fills this buffer from the mask and the stamp. The bytes are then written as hex so
    // that they can stand inside an SQL string literal.
    char tools[quotatools::kToolsSize];
    quotatools::Scramble({nMask, nStamp}, tools);
    // PostgreSQL reads a bytea literal that begins with \x as two hex digits per byte.
    std::string s = "\\x";
    for (const char c : tools) {
        char sz[3];
        // The cast matters where char is signed. The byte 0xEF would otherwise be widened to
        // ffffffef and cut to "ff" by the three-byte buffer.
        std::snprintf(sz, sizeof sz, "%02x", static_cast<unsigned char>(c));
        s += sz;
    }
    return s;
}

// Seventeen significant digits tell any two doubles apart, and %g drops trailing zeros: 100 gives
// "100" and 20.5 gives "20.5". The text is compared with what the database prints, so the
// fixture's fractions should be exact in binary, as 0.5 is. A value such as 0.1 would come out as
// 0.10000000000000001.
std::string Number(double d)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.17g", d);
    return sz;
}

// Writes the rows in the shape Query returns them: fields parted by "|" and a newline after each
// row. The field order is that of the SELECT list in the global list's test, so a change to one
// needs the same change to the other.
std::string GlobalRows(const GlobalListCustomer_Response_Msg& response)
{
    std::string s;
    for (const GlobalListCustomerList& i : response.m_Items)
        s += std::string(i.m_szBoxSerial) + "|" + i.m_szCompanyName + "|" + i.m_szAccountNum + "|" +
             Number(i.m_dProtectedSize) + "|" + Number(i.m_dStoredSize) + "|" + Number(i.m_dNativeSize) + "|" +
             std::to_string(i.m_nCreationDate) + "|" + std::to_string(i.m_nStatus) + "|" +
             std::to_string(i.m_nFlags) + "\n";
    return s;
}

// The fields follow the look-up test's own SELECT: account id, account number, client id, client
// number.
std::string LookupRows(const GetQvBox_Response_Msg& response)
{
    std::string s;
    for (const GetQvBoxList& i : response.m_Items)
        s += std::to_string(i.m_nAccountId) + "|" + i.m_szAccountNum + "|" + std::to_string(i.m_nBoxId) + "|" +
             i.m_szBoxSerial + "\n";
    return s;
}

// Writes the full export row, compared with a literal text and with the in-process rows. The
// stored size comes fifth and its two parts, m_dQvSize and m_dLibSize, follow after the tools. The
// native size is followed by its maximum and then its average, unlike the other sizes, where the
// average comes first.
std::string ExportRows(const ExportBoxInfo_Response_Msg& response)
{
    std::string s;
    for (const ExportBoxInfoList& i : response.m_Items)
        s += std::to_string(i.m_nBoxId) + "|" + i.m_szQvBoxSnum + "|" + i.m_szCompanyName + "|" +
             Number(i.m_dProtSize) + "|" + Number(i.m_dStoredSize) + "|" + std::to_string(i.m_nCreationDate) + "|" +
             std::to_string(i.m_nServiceStartDate) + "|" + std::to_string(i.m_nServiceEndDate) + "|" +
             std::to_string(i.m_nStatus) + "|" + i.m_szAccountNum + "|" + i.m_szContact + "|" +
             std::to_string(i.m_nTools) + "|" + Number(i.m_dQvSize) + "|" + Number(i.m_dLibSize) + "|" +
             Number(i.m_dProtAvg) + "|" + Number(i.m_dQvAvg) + "|" + Number(i.m_dProtMax) + "|" +
             Number(i.m_dQvMax) + "|" + Number(i.m_dZekProtSize) + "|" + Number(i.m_dZekQvSize) + "|" +
             Number(i.m_dZekProtSizeAvg) + "|" + Number(i.m_dZekQvSizeAvg) + "|" + Number(i.m_dZekProtSizeMax) +
             "|" + Number(i.m_dZekQvSizeMax) + "|" + Number(i.m_dNativeSize) + "|" + Number(i.m_dNativeMax) + "|" +
             Number(i.m_dNativeAvg) + "|" + i.m_sDescription + "\n";
    return s;
}

// The fields follow the SELECT over qvclientinfo in the attributes' test.
std::string InfoRows(const ClientInfo_Response_Msg& response)
{
    std::string s;
    for (const ClientInfoList& i : response.m_Items)
        s += std::to_string(i.m_nBoxId) + "|" + std::to_string(i.m_nBoxClusterID) + "|" +
             std::to_string(i.m_nAttrId) + "|" + i.m_szAttrName + "|" + i.m_szAttrValue + "\n";
    return s;
}

// The row text that the extra information's cases spell out in pszRows. The test cuts it apart
// again at the newlines, so no field may contain one.
std::string ExtraRows(const BoxExtraInfo_Response_Msg& response)
{
    std::string s;
    for (const BoxExtraInfoList& i : response.m_Items)
        s += std::to_string(i.m_nBoxId) + "|" + i.m_szBoxSerial + "|" + std::to_string(i.m_nAccountId) + "|" +
             i.m_szAccountNum + "|" + i.m_szCompanyName + "|" + i.m_sDescription + "|" + i.m_szLocationName + "|" +
             i.m_szComputerName + "|" + i.m_sLocationEmail + "|" + std::to_string(i.m_nHistoryInterval) + "|" +
             std::to_string(i.m_nLimitToSystem) + "|" + std::to_string(i.m_nLimitToClient) + "|" +
             std::to_string(i.m_nScheduleToSystem) + "|" + std::to_string(i.m_nScheduleToClient) + "\n";
    return s;
}

// Takes the field by reference to an array, so N is its real size and a plain pointer does not
// compile. At most N - 1 characters are copied and the last byte stays as it was: text that fills
// the field is terminated only if the field was zeroed before.
template <size_t N>
void Put(char (&field)[N], const char* psz)
{
    std::strncpy(field, psz, N - 1);
}

// Starts the server, writes one fixed set of rows and logs in two consoles for each test. The
// expected texts below are worked out from these rows, so another client, lock, size or invoice
// here changes the results of several tests at once.
class OperClientListsServer : public COperatorServerTest {
protected:
    // The order counts: the server is started first, the rows are written next, and the consoles
    // log in last. A fatal failure in here keeps the test body from running.
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp ends that function alone, so it has to be
        // looked at here before the server is started. The same goes for the check after
        // StartServer.
        if (IsSkipped() || HasFatalFailure())
            return;
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        // The two instants are one second apart on either side of a local month's end, in a leap
        // year. Read in another zone they could fall into the same month, and the history and
        // invoice cases would lose their meaning.
        m_tFeb29 = Local(2024, 2, 29, 23, 59, 59);
        m_tMar1 = Local(2024, 3, 1, 0, 0, 0);
        // Run one by one in this order. The four clients differ on purpose: 101 has sizes and a
        // row in every table below, 102 has a size row of zeros, 103 has a fraction in its library
        // size, and 104 has no size row and no location. Stored size is qv_size plus lib_size, so
        // 101 has 50 + 5 = 55 and 103 has 20 + 0.5 = 20.5.
        const std::string rows[] = {
            "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A1', 'Alpha Co'), "
            "(2, 'B2', 'Beta Ltd'), (3, 'C3', 'Gamma')",
            "INSERT INTO location (id, name, email_addr) VALUES (10, 'Loc A', 'a@example.org'), (20, 'Loc B', '')",
            "INSERT INTO qvbox (box_id, account_num, qvbox_snum, creation_date, status, flags, location_id, "
            "description, contact, service_start_date, service_end_date) VALUES "
            "(101, 'A1', 'S01', 1000, 1, 1, 10, 'first', 'Ann', 500, 0), "
            "(102, 'A1', 'S02', 3000, 2, 0, 10, 'second', '', 0, 9000), "
            "(103, 'B2', 'S03', 2000, 0, 4, 20, '', 'Bo', 0, 0), "
            "(104, 'B2', 'S04', 4000, 0, 0, 0, 'no sizes', '', 0, 0)",
            "INSERT INTO qvbox_size (box_id, prot_size, qv_size, lib_size, native_size, prot_avg, qv_avg, "
            "prot_max, qv_max, zek_prot_size, zek_qv_size, zek_prot_size_avg, zek_qv_size_avg, zek_prot_size_max, "
            "zek_qv_size_max, native_max, native_avg) VALUES "
            "(101, 100, 50, 5, 70, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12), "
            "(102, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "
            "(103, 300, 20, 0.5, 10, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32)",
            // 101 locked itself, 102 only by a lock no longer active, 103 by
            // its customer's lock (no client named).
            "INSERT INTO delete_lock (account_id, box_id, state) VALUES (1, 101, 1), (1, 102, 0), (2, NULL, 1), "
            "(1, NULL, 2)",
            "INSERT INTO clients_tools (box_id, tools) VALUES (101, '" + ToolsHex(0x00012345, 0xBEEF) + "')",
            // History: 101 one row at the last second of February and one a
            // second later; 103 one in January; 102 and 104 none.
            "INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, protected_size_avg, "
            "stored_size_avg, protected_size_max, stored_size_max, native_size) VALUES "
            "(101, " + std::to_string(m_tFeb29) + ", 11, 12, 13, 14, 15, 16, 17), "
            "(101, " + std::to_string(m_tMar1) + ", 99, 99, 99, 99, 99, 99, 99), "
            "(103, " + std::to_string(Local(2024, 1, 15, 12, 0, 0)) + ", 33, 34, 35, 36, 37, 38, 39)",
            // Client 101 has three nodes, the third reported earlier.
            "INSERT INTO qvclientinfo (box_id, box_cluster_id, attr_id, attrname, attrvalue) VALUES "
            "(101, 1, 1, 'Computer Name', 'PC-A1'), (101, 1, 10, 'Received At', '1700000100'), "
            "(101, 1, 5, 'OS', 'Linux'), (101, 2, 1, 'Computer Name', 'PC-A2'), "
            "(101, 2, 10, 'Received At', '1700000100'), (101, 2, 5, 'OS', 'BSD'), "
            "(101, 3, 1, 'Computer Name', 'PC-A3'), (101, 3, 10, 'Received At', '1700000000'), "
            "(103, 1, 1, 'Computer Name', 'PC-C'), (103, 1, 10, 'Received At', '1600000000')",
            "INSERT INTO storage_his_settings (box_id, interval) VALUES (101, 60), (103, 30), (104, 15)",
            "INSERT INTO bandwidth (box_id, limit_tosystem, limit_toclient, schedid_tosystem, schedid_toclient) "
            "VALUES (101, 1, 2, 3, 4)",
            // Invoices: GONE1 twice on its latest day (end of February), once
            // in January; GONE2 in December; S01 still registered; one
            // without a client.
            "INSERT INTO head_inv (invoice_num, b_qvbox_snum, c_account_id, b_account_num, c_company_name, l_name, "
            "to_date) VALUES "
            "(1, 'GONE1', 7, 'G7', 'Gone Jan', 'Old loc', " + std::to_string(Local(2024, 1, 31, 23, 59, 59)) + "), "
            "(2, 'GONE1', 7, 'G7', 'Gone Feb', 'New loc', " + std::to_string(m_tFeb29) + "), "
            "(3, 'GONE1', 7, 'G7', 'Gone Feb bis', 'New loc', " + std::to_string(m_tFeb29) + "), "
            "(4, 'S01', 1, 'A1', 'Alpha Co', 'Loc A', " + std::to_string(m_tFeb29) + "), "
            "(5, NULL, 1, 'A1', 'Alpha Co', 'Loc A', " + std::to_string(m_tFeb29) + "), "
            "(6, 'GONE2', 8, 'G8', 'Gone Dec', 'Far', " + std::to_string(Local(2023, 12, 31, 23, 59, 59)) + ")",
        };
        // The statement is added to the failure text, which shows which of the inserts was
        // refused.
        for (const std::string& s : rows)
            ASSERT_TRUE(m_Install.Database().Exec(s)) << s;
        ASSERT_TRUE(LogIn(m_Viewer, "viewer"));
        ASSERT_TRUE(LogIn(m_Data, "dataop"));
    }

    // Built with the fixture and so before SetUp runs, which lets SetUp call Local. It is declared
    // ahead of the consoles and is destroyed after them.
    CScopedTimeZone m_Zone{"Europe/Berlin"};
    COperatorConsole m_Viewer;
    COperatorConsole m_Data;
    // Set in SetUp, before the rows that use them are put together.
    int64_t m_tFeb29 = 0;
    int64_t m_tMar1 = 0;
};

// The global list: every client with a size row, the lock bit from an
// active lock of the client or of its whole customer, each figure equal to
// the test's own query; the report's variant without empty clients and
// every sort code in process.
TEST_F(OperClientListsServer, TheGlobalListCarriesSizesAndLockBitsAndTheReportVariantMatches)
{
    GlobalListCustomer_Request_Msg request;
    GlobalListCustomer_Response_Msg console;
    m_Viewer.Call(request, console, 0);
    ASSERT_EQ(console.m_Error.m_nNumber, 0) << console.m_Error.m_sText;
    // Client 101 has flag 1 and its own active lock: 1 | 128 = 129. Client 103 has flag 4 and its
    // customer's lock: 4 | 128 = 132. Client 102 keeps 0, because its own lock has state 0 and the
    // lock on the whole of customer 1 has state 2. Client 104 is missing for want of a size row.
    EXPECT_EQ(GlobalRows(console), "S01|Alpha Co|A1|100|55|70|1000|1|129\n"
                                   "S02|Alpha Co|A1|0|0|0|3000|2|0\n"
                                   "S03|Beta Ltd|B2|300|20.5|10|2000|0|132\n");
    // Works out the same figures with its own joins. A lock that names a client counts for that
    // client alone; one without a client counts for the customer's clients. Were the test for NULL
    // left out, the lock on 101 would mark 102 too, as both belong to customer 1.
    const std::string sIndependent = Query(
        "SELECT b.qvbox_snum, c.company_name, c.account_num, s.prot_size, s.qv_size + s.lib_size, s.native_size, "
        "b.creation_date, b.status, b.flags | CASE WHEN EXISTS (SELECT 1 FROM delete_lock l WHERE l.state = 1 AND "
        "(l.box_id = b.box_id OR (l.box_id IS NULL AND l.account_id = c.account_id))) THEN 128 ELSE 0 END "
        "FROM qvbox b JOIN customer c USING (account_num) JOIN qvbox_size s USING (box_id) ORDER BY 1");
    // Compared without sorting, so the answer must come in the order of the client numbers as the
    // query does.
    EXPECT_EQ(GlobalRows(console), sIndependent);

    // Opened before the loaders run in this process, since they are handed no connection of their
    // own.
    CServerConnection connection;
    ASSERT_TRUE(connection.Connect(m_Install.Database())) << connection.Error();
    GlobalListCustomer_Response_Msg same;
    ASSERT_TRUE(LoadGlobalClientList(same, 0, true));
    EXPECT_EQ(GlobalRows(same), GlobalRows(console));

    // One call of the loader: the sort code, whether clients with empty sizes are kept, and the
    // client numbers expected, each followed by a space.
    struct Order {
        int nCode;
        bool bIncludeEmpty;
        const char* pszSerials;
    };
    // Without empty clients S02 drops out, its sizes being 0. Code 2 gives the order of falling
    // protected size: 300, 100, 0. S01 S03 S02 is the order of falling stored size (55, 20.5, 0),
    // of falling native size (70, 10, 0) and of rising creation date (1000, 2000, 3000), so a
    // change to any of these figures in SetUp can change the expected texts.
    const Order orders[] = {
        {0, false, "S01 S03 "}, {1, true, "S01 S02 S03 "}, {2, true, "S03 S01 S02 "},
        {3, true, "S01 S03 S02 "}, {4, true, "S01 S03 S02 "}, {8, true, "S01 S03 S02 "},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(o.nCode);
        GlobalListCustomer_Response_Msg sorted;
        ASSERT_TRUE(LoadGlobalClientList(sorted, o.nCode, o.bIncludeEmpty));
        std::string sSerials;
        for (const GlobalListCustomerList& i : sorted.m_Items)
            sSerials += std::string(i.m_szBoxSerial) + " ";
        EXPECT_EQ(sSerials, o.pszSerials);
    }
    // For code 5 no order is expected. The count shows that the call still succeeds and gives the
    // three clients with a size row.
    GlobalListCustomer_Response_Msg unordered;
    ASSERT_TRUE(LoadGlobalClientList(unordered, 5, true));
    EXPECT_EQ(unordered.m_Items.size(), 3u);
}

// Look-ups: the first criterion set chooses, all empty lists every client
// with a customer, an unknown one nothing.
TEST_F(OperClientListsServer, ALookUpTakesTheFirstCriterionSet)
{
    // The four criteria as the request carries them, 0 or empty meaning not set, and the condition
    // that picks the same rows in the test's own query.
    struct Case {
        const char* pszName;
        int64_t nAccountId;
        const char* pszAccount;
        int64_t nBoxId;
        const char* pszSerial;
        const char* pszWhere;  // the test's own choice of rows
    };
    // The criteria are set against each other to show their rank: client id, client number,
    // customer id, customer number. In the first case the id 103 wins although S01 and customer 1
    // point elsewhere; in the third, customer id 2 wins over A1. With nothing set, client 104 is
    // listed too, as a look-up needs no size row. The unknown client gives an empty list with
    // error number 0, not a refusal.
    const Case cases[] = {
        {"client id over customer id", 1, "A1", 103, "S01", "box_id = 103"},
        {"client number over customer", 1, "B2", 0, "S02", "qvbox_snum = 'S02'"},
        {"customer id over number", 2, "A1", 0, "", "account_id = 2"},
        {"customer number", 0, "A1", 0, "", "c.account_num = 'A1'"},
        {"nothing set", 0, "", 0, "", "true"},
        {"unknown client", 0, "", 0, "S99", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        GetQvBox_Request_Msg request;
        request.m_Header.m_nAccountId = c.nAccountId;
        Put(request.m_Header.m_szAccountNum, c.pszAccount);
        request.m_Header.m_nBoxId = c.nBoxId;
        Put(request.m_Header.m_szBoxSerial, c.pszSerial);
        GetQvBox_Response_Msg response;
        m_Viewer.Call(request, response, 0);
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::vector<GetQvBoxList> items(response.m_Items.begin(), response.m_Items.end());
        // The order of the answer is not what is tested here, so both sides are put in order of
        // client id, which is unique.
        std::sort(items.begin(), items.end(),
                  [](const GetQvBoxList& a, const GetQvBoxList& b) { return a.m_nBoxId < b.m_nBoxId; });
        // LookupRows takes a whole response, so the sorted items go into a fresh one.
        GetQvBox_Response_Msg sorted;
        for (const GetQvBoxList& i : items)
            sorted.m_Items.push_back(i);
        EXPECT_EQ(LookupRows(sorted), Query(std::string("SELECT c.account_id, c.account_num, b.box_id, "
                                                         "b.qvbox_snum FROM qvbox b JOIN customer c USING "
                                                         "(account_num) WHERE ") +
                                            c.pszWhere + " ORDER BY b.box_id"));
    }
}

// The export: current sizes (a client without a size row left out) with
// the tool mask alone, the account filter winning over the client number,
// the newest first under order 4; last month's history on the first of a
// month reads up to the last second of the month before, a client without
// history listed with zeros; the console equals the in-process rows.
TEST_F(OperClientListsServer, TheExportListsCurrentSizesOrLastMonthsHistoryWithTheToolMaskOnly)
{
    ExportBoxInfo_Request_Msg request;
    ExportBoxInfo_Response_Msg console;
    m_Viewer.Call(request, console, 0);
    ASSERT_EQ(console.m_Error.m_nNumber, 0) << console.m_Error.m_sText;
    // In the first row 55 is 50 + 5, and the two parts stand again after the tools value 74565,
    // which is 0x12345. Client 102 shows an empty contact and, having no tools row, the mask 0.
    // The figures 1 to 12 were inserted as distinct numbers so that two columns exchanged by
    // mistake would show.
    EXPECT_EQ(ExportRows(console),
              "101|S01|Alpha Co|100|55|1000|500|0|1|A1|Ann|74565|50|5|1|2|3|4|5|6|7|8|9|10|70|11|12|first\n"
              "102|S02|Alpha Co|0|0|3000|0|9000|2|A1||0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|second\n"
              "103|S03|Beta Ltd|300|20.5|2000|0|0|0|B2|Bo|0|20|0.5|21|22|23|24|25|26|27|28|29|30|10|31|32|\n");
    // The joins leave out a client without a size row, here 104, and so count 3.
    EXPECT_EQ(Query("SELECT count(*) FROM qvbox b JOIN customer c USING (account_num) JOIN qvbox_size USING (box_id)"),
              std::to_string(console.m_Items.size()) + "\n");
    // The mask is the stored value's first four plain bytes; its stamp stays.
    EXPECT_EQ(console.m_Items[0].m_nTools, 0x12345);

    CServerConnection connection;
    ASSERT_TRUE(connection.Connect(m_Install.Database())) << connection.Error();
    ExportBoxInfo_Response_Msg same;
    ASSERT_TRUE(LoadExportBoxInfoRows(request.m_Header, same, 0));
    EXPECT_EQ(ExportRows(same), ExportRows(console));

    // The two filters, the sort order and the expected clients. Under order 1 pszIds holds the
    // first letters of the company names instead of client ids.
    struct Case {
        const char* pszName;
        const char* pszAccount;
        const char* pszSerial;
        int nOrder;
        const char* pszIds;
    };
    // B2 together with S01 gives 103 and not 101, so the account decides. Newest first follows the
    // creation dates 3000, 2000, 1000. By company name 101 and 102 tie on Alpha Co and may come in
    // either order, so that case compares letters: "A A B ".
    const Case cases[] = {
        {"account over client number", "B2", "S01", 0, "103 "},
        {"client number", "", "S02", 0, "102 "},
        {"newest first", "", "", 4, "102 103 101 "},
        {"company name", "", "", 1, "A A B "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ExportBoxInfoReq header;
        Put(header.m_szAccountNum, c.pszAccount);
        Put(header.m_szQvBoxSnum, c.pszSerial);
        ExportBoxInfo_Response_Msg rows;
        ASSERT_TRUE(LoadExportBoxInfoRows(header, rows, c.nOrder));
        std::string sIds;
        for (const ExportBoxInfoList& i : rows.m_Items)
            sIds += c.nOrder == 1 ? std::string(1, i.m_szCompanyName[0]) + " " : std::to_string(i.m_nBoxId) + " ";
        EXPECT_EQ(sIds, c.pszIds);
    }

    // Run on the first of March at 00:30: February's last second counts,
    // March's first does not; 102 and 104 have no history.
    ExportBoxInfoReq history;
    // Flag 4 asks for the figures from storage_history in place of the current sizes.
    history.m_nFlags = 4;
    ExportBoxInfo_Response_Msg lastMonth;
    // The last argument stands in for the present time: 1800 seconds after midnight is 00:30.
    // Without it the result would depend on the day the test runs.
    ASSERT_TRUE(LoadExportBoxInfoRows(history, lastMonth, 0, m_tMar1 + 1800));
    std::string sHistory;
    // Writes the fields the history fills, then m_dQvSize, which is 0 in these rows, and the tools
    // mask, which still comes through for client 101.
    for (const ExportBoxInfoList& i : lastMonth.m_Items)
        sHistory += std::to_string(i.m_nBoxId) + "|" + Number(i.m_dProtSize) + "|" + Number(i.m_dStoredSize) + "|" +
                    Number(i.m_dProtAvg) + "|" + Number(i.m_dQvAvg) + "|" + Number(i.m_dProtMax) + "|" +
                    Number(i.m_dQvMax) + "|" + Number(i.m_dNativeSize) + "|" + Number(i.m_dQvSize) + "|" +
                    std::to_string(i.m_nTools) + "\n";
    // Client 101 shows 11 to 17 from its February row and none of the 99s of March. The row of 103
    // dates from January and is still used: the newest one before the month's start counts,
    // however old. Client 104, left out of the current export, is listed here with zeros.
    EXPECT_EQ(sHistory, "101|11|12|13|14|15|16|17|0|74565\n102|0|0|0|0|0|0|0|0|0\n103|33|34|35|36|37|38|39|0|0\n"
                        "104|0|0|0|0|0|0|0|0|0\n");
    // Picks the newest record strictly before the first of March, and COALESCE turns a client
    // without one into 0. It checks the protected size; the literal above covers the other
    // columns.
    EXPECT_EQ(Query("SELECT b.box_id, COALESCE((SELECT h.protected_size FROM storage_history h WHERE h.box_id = "
                    "b.box_id AND h.record_time < " + std::to_string(m_tMar1) +
                    " ORDER BY h.record_time DESC LIMIT 1), 0) FROM qvbox b ORDER BY b.qvbox_snum"),
              "101|11\n102|0\n103|33\n104|0\n");
}

// Attributes: each operation's cases, ordered as stated; the latest report
// covers every node that reported at the client's latest time.
TEST_F(OperClientListsServer, AttributesOfNodesClientsAndTheLatestReport)
{
    // One ClientInfo call with its operation and filters, node 0 meaning no node given, and the
    // condition that selects the same attributes in the test's own query.
    struct Case {
        const char* pszName;
        int nOperation;
        const char* pszAccount;
        const char* pszSerial;
        int64_t nNode;
        const char* pszWhere;  // the test's own selection
        const char* pszOrder;
    };
    // Operation 0 gives the computer names (attribute 1), operation 1 the attributes in general,
    // operation 2 the latest report. Nodes 1 and 2 of client 101 both reported at 1700000100 and
    // node 3 at 1700000000, so the latest report covers 1 and 2; naming node 3 gives its own rows
    // all the same. A node without a client number selects nothing. Customer A1 yields rows of 101
    // alone, as 102 has no attributes.
    const Case cases[] = {
        {"computer names of all", 0, "", "", 0, "attr_id = 1", "box_id, box_cluster_id"},
        {"computer names of a client", 0, "", "S01", 0, "attr_id = 1 AND box_id = 101", "box_cluster_id"},
        {"a node", 1, "", "S01", 2, "box_id = 101 AND box_cluster_id = 2", "attr_id"},
        {"a node without client number", 1, "", "", 2, "false", "attr_id"},
        {"a client", 1, "B2", "S03", 0, "box_id = 103", "box_cluster_id, attr_id"},
        {"a customer", 1, "A1", "", 0, "box_id IN (101, 102)", "box_id, box_cluster_id, attr_id"},
        {"all", 1, "", "", 0, "box_id IN (SELECT box_id FROM qvbox)", "box_id, box_cluster_id, attr_id"},
        {"latest report", 2, "", "S01", 0, "box_id = 101 AND box_cluster_id IN (1, 2)", "box_cluster_id, attr_id"},
        {"latest report of a node", 2, "", "S01", 3, "box_id = 101 AND box_cluster_id = 3", "attr_id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ClientInfo_Request_Msg request;
        Put(request.m_Header.m_szAccountNum, c.pszAccount);
        Put(request.m_Header.m_szBoxSnum, c.pszSerial);
        request.m_Header.m_nBoxClusterID = c.nNode;
        ClientInfo_Response_Msg response;
        m_Data.Call(request, response, c.nOperation);
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        // The statements order by client and node only: within a node the
        // test orders by attribute.
        std::vector<ClientInfoList> items(response.m_Items.begin(), response.m_Items.end());
        std::stable_sort(items.begin(), items.end(), [](const ClientInfoList& a, const ClientInfoList& b) {
            // std::tie compares client first, then node, then attribute, the same keys as the
            // ORDER BY of the query below.
            return std::tie(a.m_nBoxId, a.m_nBoxClusterID, a.m_nAttrId) <
                   std::tie(b.m_nBoxId, b.m_nBoxClusterID, b.m_nAttrId);
        });
        ClientInfo_Response_Msg sorted;
        for (const ClientInfoList& i : items)
            sorted.m_Items.push_back(i);
        EXPECT_EQ(InfoRows(sorted), Query(std::string("SELECT box_id, box_cluster_id, attr_id, attrname, attrvalue "
                                                      "FROM qvclientinfo WHERE ") +
                                          c.pszWhere + " ORDER BY box_id, box_cluster_id, attr_id"));
        // The unsorted answer is checked here. It can be compared exactly because operation 0
        // gives one row per node, which leaves nothing open once client and node are in order.
        if (c.nOperation == 0 && c.pszSerial[0] == '\0') {
            EXPECT_EQ(InfoRows(response), InfoRows(sorted)) << "ordered by client, then node";
        }
    }
}

// Extra information: registered clients with a location and history
// settings (one row per computer name of a node), the client number winning
// over the account; clients gone, from their latest invoices, or from
// their latest within a local month.
TEST_F(OperClientListsServer, ExtraInformationOfRegisteredClientsAndOfClientsOnlyOnInvoices)
{
    // The kind is 0 for registered clients and 1 for clients found on invoices alone. The month is
    // a moment inside the wanted month, or 0 for none. pszRows holds the expected lines in byte
    // order, as they are sorted before the comparison.
    struct Case {
        const char* pszName;
        int32_t nKind;
        int64_t nMonth;
        const char* pszAccount;
        const char* pszSerial;
        const char* pszRows;
    };
    // Client 101 comes three times, once per node's computer name. Client 102 is missing for want
    // of history settings, 104 for want of a location; 103 has no bandwidth row and shows zeros.
    // The gone clients are listed although A1 and S01 are set, so these filters have no effect
    // there. January gives the invoice of that month and not the later ones. "Gone Feb bis" stands
    // before "Gone Feb" because in the line a space sorts before "|".
    const Case cases[] = {
        {"registered", 0, 0, "", "",
         "101|S01|1|A1|Alpha Co|first|Loc A|PC-A1|a@example.org|60|1|2|3|4\n"
         "101|S01|1|A1|Alpha Co|first|Loc A|PC-A2|a@example.org|60|1|2|3|4\n"
         "101|S01|1|A1|Alpha Co|first|Loc A|PC-A3|a@example.org|60|1|2|3|4\n"
         "103|S03|2|B2|Beta Ltd||Loc B|PC-C||30|0|0|0|0\n"},
        {"client number over account", 0, 0, "A1", "S03", "103|S03|2|B2|Beta Ltd||Loc B|PC-C||30|0|0|0|0\n"},
        {"account", 0, 0, "B2", "", "103|S03|2|B2|Beta Ltd||Loc B|PC-C||30|0|0|0|0\n"},
        {"gone, latest invoices", 1, 0, "A1", "S01",
         "0|GONE1|7|G7|Gone Feb bis| |New loc|||0|0|0|0|0\n0|GONE1|7|G7|Gone Feb| |New loc|||0|0|0|0|0\n"
         "0|GONE2|8|G8|Gone Dec| |Far|||0|0|0|0|0\n"},
        {"gone, in January", 1, Local(2024, 1, 15, 12, 0, 0), "", "", "0|GONE1|7|G7|Gone Jan| |Old loc|||0|0|0|0|0\n"},
        {"gone, in February", 1, Local(2024, 2, 1, 0, 0, 0), "", "",
         "0|GONE1|7|G7|Gone Feb bis| |New loc|||0|0|0|0|0\n0|GONE1|7|G7|Gone Feb| |New loc|||0|0|0|0|0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        BoxExtraInfo_Request_Msg request;
        request.m_Header.m_nListKind = c.nKind;
        request.m_Header.m_nMonth = c.nMonth;
        Put(request.m_Header.m_szAccountNum, c.pszAccount);
        Put(request.m_Header.m_szBoxSerial, c.pszSerial);
        BoxExtraInfo_Response_Msg response;
        m_Viewer.Call(request, response, 0);
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::vector<std::string> lines;
        const std::string sRows = ExtraRows(response);
        // Cuts the text into lines that keep their newline. The loop relies on ExtraRows ending
        // each row with one: if find gave npos, e + 1 would wrap to 0 and the loop would start
        // over.
        for (size_t n = 0, e; n < sRows.size(); n = e + 1) {
            e = sRows.find('\n', n);
            lines.push_back(sRows.substr(n, e - n + 1));
        }
        // Compares bytes and not by a locale, so the order of pszRows does not depend on the
        // machine's settings.
        std::sort(lines.begin(), lines.end());
        std::string sSorted;
        for (const std::string& s : lines)
            sSorted += s;
        EXPECT_EQ(sSorted, c.pszRows);
    }
    // The gone clients as the test counts them: client numbers not in
    // qvbox, rows of their latest invoice date.
    EXPECT_EQ(Query("SELECT count(*) FROM head_inv h WHERE h.b_qvbox_snum NOT IN (SELECT qvbox_snum FROM qvbox) "
                    "AND h.to_date = (SELECT max(to_date) FROM head_inv g WHERE g.b_qvbox_snum = h.b_qvbox_snum)"),
              "3\n");
}

// A statement that fails gives the connection's error (type 772, a
// number) and no items, from every body and both loaders.
TEST_F(OperClientListsServer, AFailedStatementAnswersTheDatabaseErrorAndNoItems)
{
    // With the tables renamed, statements that name them fail while the connection itself works.
    // This gives an error from the statement and not one from connecting.
    ASSERT_TRUE(m_Install.Database().Exec("ALTER TABLE customer RENAME TO customer_away"));
    ASSERT_TRUE(m_Install.Database().Exec("ALTER TABLE qvclientinfo RENAME TO qvclientinfo_away"));
    CServerConnection connection;
    ASSERT_TRUE(connection.Connect(m_Install.Database())) << connection.Error();

    GetQvBox_Request_Msg lookUp;
    GetQvBox_Response_Msg lookUpAnswer;
    ClientInfo_Request_Msg info;
    ClientInfo_Response_Msg infoAnswer;
    BoxExtraInfo_Request_Msg extra;
    BoxExtraInfo_Response_Msg extraAnswer;
    // The bodies are called directly with null for their first two arguments. Their return values
    // are not looked at here; the outcome is read from the responses below.
    OperOnGetQvBox(nullptr, nullptr, &lookUp, &lookUpAnswer, 0);
    OperOnClientInfo(nullptr, nullptr, &info, &infoAnswer, 0);
    OperOnBoxExtraInfo(nullptr, nullptr, &extra, &extraAnswer, 0);
    // The loaders tell of the failure twice, by returning false and by the error in the response.
    // A caller in this process may rely on either.
    GlobalListCustomer_Response_Msg listAnswer;
    EXPECT_FALSE(LoadGlobalClientList(listAnswer, 0, true));
    ExportBoxInfoReq exportRequest;
    ExportBoxInfo_Response_Msg exportAnswer;
    EXPECT_FALSE(LoadExportBoxInfoRows(exportRequest, exportAnswer, 0));
    // The history export is asked for separately, so that both variants of the loader are seen to
    // fail in the same way.
    ExportBoxInfoReq historyRequest;
    historyRequest.m_nFlags = 4;
    ExportBoxInfo_Response_Msg historyAnswer;
    EXPECT_FALSE(LoadExportBoxInfoRows(historyRequest, historyAnswer, 0));

    // Holds pointers to the common base, through which the loop can read m_Error of the different
    // response types.
    const std::pair<const char*, const Abstract_Api_Structure*> answers[] = {
        {"GetQvBox", &lookUpAnswer},     {"ClientInfo", &infoAnswer},       {"BoxExtraInfo", &extraAnswer},
        {"global list", &listAnswer},    {"export", &exportAnswer},         {"export of history", &historyAnswer},
    };
    for (const auto& [pszName, pAnswer] : answers) {
        SCOPED_TRACE(pszName);
        // 0x304 is the type 772 named above.
        EXPECT_EQ(pAnswer->m_Error.m_nType, 0x304);
        EXPECT_NE(pAnswer->m_Error.m_nNumber, 0);
        EXPECT_FALSE(pAnswer->m_Error.m_sText.empty());
    }
    // m_Items belongs to the separate response types and not to the base pointer used in the loop,
    // so the lists are looked at here by name.
    EXPECT_TRUE(lookUpAnswer.m_Items.empty() && infoAnswer.m_Items.empty() && extraAnswer.m_Items.empty() &&
                listAnswer.m_Items.empty() && exportAnswer.m_Items.empty() && historyAnswer.m_Items.empty());
}

// Called in process (the billing link, the reports), each body answers an
// operation it does not serve itself, before any database work.
TEST(OperClientListsBody, AnOperationABodyDoesNotServeIsInvalid)
{
    // A plain TEST without the fixture: no server is started and no connection is opened. A body
    // that went to the database before checking its operation would not get its expected answer
    // this way.
    GetQvBox_Request_Msg lookUp;
    GetQvBox_Response_Msg lookUpAnswer;
    GlobalListCustomer_Request_Msg list;
    GlobalListCustomer_Response_Msg listAnswer;
    ExportBoxInfo_Request_Msg exportRequest;
    ExportBoxInfo_Response_Msg exportAnswer;
    ClientInfo_Request_Msg info;
    ClientInfo_Response_Msg infoAnswer;
    BoxExtraInfo_Request_Msg extra;
    BoxExtraInfo_Response_Msg extraAnswer;
    // One direct call. The bodies share the handler signature, so a single table can hold them
    // with their requests and responses passed as base pointers.
    struct Case {
        const char* pszName;
        ApiHandlerFunc pfnBody;
        Abstract_Api_Structure* pRequest;
        Abstract_Api_Structure* pResponse;
        int nOperation;
    };
    // ClientInfo serves 0 to 2, as the attributes' test uses them, so 3 and -1 lie just outside on
    // either side. For the other bodies 1 is the first number after operation 0.
    const Case cases[] = {
        {"GetQvBox", &OperOnGetQvBox, &lookUp, &lookUpAnswer, 1},
        {"GlobalListCustomer", &OperOnGlobalListCustomer, &list, &listAnswer, 1},
        {"ExportBoxInfo", &OperOnExportBoxInfo, &exportRequest, &exportAnswer, 1},
        {"ClientInfo", &OperOnClientInfo, &info, &infoAnswer, 3},
        {"ClientInfo below", &OperOnClientInfo, &info, &infoAnswer, -1},
        {"BoxExtraInfo", &OperOnBoxExtraInfo, &extra, &extraAnswer, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Both ClientInfo cases share one response. Without the reset, the error left by the first
        // would let the second pass even if the body set none.
        c.pResponse->m_Error = CApiError();
        // The body returns 0 for a refused operation too; the refusal is carried in the response's
        // error, with type 0x301, which is 769.
        EXPECT_EQ(c.pfnBody(nullptr, nullptr, c.pRequest, c.pResponse, c.nOperation), 0);
        EXPECT_TRUE(HasKey(c.pResponse->m_Error, "QVERR_INVALID_OPERATION")) << c.pResponse->m_Error.m_sText;
        EXPECT_EQ(c.pResponse->m_Error.m_nType, 0x301);
    }
    EXPECT_TRUE(lookUpAnswer.m_Items.empty() && listAnswer.m_Items.empty() && exportAnswer.m_Items.empty() &&
                infoAnswer.m_Items.empty() && extraAnswer.m_Items.empty());
}

}  // namespace operclientlists_pg
