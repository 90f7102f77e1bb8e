// The operator's QvLibs through the operator table's dispatcher on
// temporary copies of the library tables: totals equal PostgreSQL's own
// aggregates over the same rows, each list selector with its order and
// limit, the references of one library file, the invalidation, and the
// refusals (an unknown selector, an unknown operation).
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/librarylistmessages.h"
#include "activity/maintenance/cleanlibraryactivity.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"

namespace operlibs_pg {

namespace {

// The lines of a text in sorted order (rows whose order the database
// chooses).
std::string SortedLines(const std::string& sText)
{
    std::vector<std::string> lines;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);)
        lines.push_back(sLine);
    std::sort(lines.begin(), lines.end());
    std::string sSorted;
    for (const std::string& sLine : lines)
        sSorted += sLine + "\n";
    return sSorted;
}

class OperLibsPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"public_files", "lib_files", "customer", "qvbox"})
            ShadowTable(pszTable);
        // System library: 1, 2, 3 (3 without references, no stored size);
        // account 7's own: 10, 11; client 70 (account 7): 20, 21, 22;
        // client 80 (account 8): 30 (without references).
        Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (7, 'A-7', 'Seven Ltd'), "
             "(8, 'A-8', 'Eight''s')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (70, 'A-7', 'C-70'), (80, 'A-8', 'C-80')");
        Exec("INSERT INTO public_files (pub_id, account_id, box_id, status, pub_date, file_size, qv_size) VALUES "
             "(1, 0, 0, 1, 1001, 100, 50), (2, 0, 0, 1, 1002, 300, 120), (3, 0, 0, 0, 1003, 7, NULL), "
             "(10, 7, 0, 1, 1010, 1000, 400), (11, 7, 0, 2, 1011, 2000, 900), "
             "(20, 7, 70, 1, 1020, 50, 20), (21, 7, 70, 1, 1021, 500, 200), (22, 7, 70, 1, 1022, 5000, 2500), "
             "(30, 8, 80, 1, 1030, 60, 30)");
        // References: 1 x2, 2 x1, 10 x3, 11 x1, 20 x1, 21 x2, 22 x1.
        Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) VALUES "
             "(1, 7, 70, 501, 1, 41, 61, 3), (1, 8, 80, 502, 2, 42, 62, 4), (2, 7, 70, 503, 1, 43, 63, 5), "
             "(10, 7, 70, 504, 1, 44, 64, 6), (10, 7, 70, 505, 1, 45, 65, 7), (10, 8, 80, 506, 1, 46, 66, 8), "
             "(11, 7, 70, 507, 1, 47, 67, 9), (20, 7, 70, 508, 1, 48, 68, 10), (21, 7, 70, 509, 1, 49, 69, 11), "
             "(21, 8, 80, 510, 3, 50, 70, 12), (22, 7, 70, 511, 1, 51, 71, 13)");
        m_pOperator = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pOperator->SetLoginEx("dataop", "", "127.0.0.1");
        m_pOperator->SetRoleBits(COperatorServerManager::kRoleDataOperator);
    }

    QvLibs_Response_Msg Ask(const QvLibsReq& header, int nOperation = 0)
    {
        QvLibs_Request_Msg request;
        request.m_Header = header;
        QvLibs_Response_Msg response;
        EXPECT_EQ(m_pOperator->Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    static QvLibsReq Header(int64_t nKind, int64_t nClient, int64_t nAccount = 0, int64_t nLimit = 0,
                            int64_t nOrder = 0, const char* pszAccountNum = "", const char* pszClientNum = "")
    {
        QvLibsReq header;
        header.m_nKind = nKind;
        header.m_nClientID = nClient;
        header.m_nAccountID = nAccount;
        header.m_nMaxItems = nLimit;
        header.m_nSortOrder = nOrder;
        CopyRecordText(header.m_szAccountNum, pszAccountNum);
        CopyRecordText(header.m_szBoxSnum, pszClientNum);
        return header;
    }
    // Totals as "id|file size|stored size|count" lines (the id is field 5).
    static std::string Totals(const QvLibs_Response_Msg& response)
    {
        std::string sRows;
        for (const QvLibsList& row : response.m_Items)
            sRows += std::to_string(row.m_nClientID) + "|" +
                     std::to_string(static_cast<int64_t>(row.m_dFileSize)) + "|" +
                     std::to_string(static_cast<int64_t>(row.m_dStoredSizeOrUsers)) + "|" +
                     std::to_string(row.m_nFileCount) + "\n";
        return sRows;
    }
    // List rows as "id|size|references|account|client|date|status" lines.
    static std::string Listed(const QvLibs_Response_Msg& response)
    {
        std::string sRows;
        for (const QvLibsList& row : response.m_Items)
            sRows += std::to_string(row.m_nClientID) + "|" +
                     std::to_string(static_cast<int64_t>(row.m_dFileSize)) + "|" +
                     std::to_string(static_cast<int64_t>(row.m_dStoredSizeOrUsers)) + "|" +
                     RecordFieldText(row.m_szCompany) + "|" + RecordFieldText(row.m_szBoxSnum) + "|" +
                     std::to_string(row.m_nPubDate) + "|" + std::to_string(row.m_nStatus) + "\n";
        return sRows;
    }

    std::unique_ptr<COperatorServerManager> m_pOperator;
};

TEST_F(OperLibsPg, TotalsEqualTheDatabasesAggregatesOverTheSameRows)
{
    const struct {
        const char* pszCase;
        QvLibsReq header;
        const char* pszOracle;  // id, sum of file sizes, sum of stored sizes, count
    } cases[] = {
        {"no scope: the system library only", Header(0, 0, 0),
         "SELECT 0, SUM(file_size)::bigint, SUM(COALESCE(qv_size, 0))::bigint, COUNT(*) FROM public_files "
         "WHERE account_id = 0 AND box_id = 0"},
        {"one client", Header(0, 70, 8),
         "SELECT 0, SUM(file_size)::bigint, SUM(qv_size)::bigint, COUNT(*) FROM public_files WHERE box_id = 70"},
        {"one account's own library", Header(0, 0, 7),
         "SELECT 0, SUM(file_size)::bigint, SUM(qv_size)::bigint, COUNT(*) FROM public_files "
         "WHERE account_id = 7 AND box_id = 0"},
        {"a client without libraries: zero totals", Header(0, 99),
         "SELECT 0, 0, 0, 0"},
        {"per client", Header(7, 0),
         "SELECT box_id, SUM(file_size)::bigint, SUM(qv_size)::bigint, COUNT(*) FROM public_files "
         "WHERE box_id != 0 GROUP BY box_id ORDER BY box_id"},
        {"per client of one account", Header(7, 0, 8),
         "SELECT box_id, SUM(file_size)::bigint, SUM(qv_size)::bigint, COUNT(*) FROM public_files "
         "WHERE box_id != 0 AND account_id = 8 GROUP BY box_id"},
        {"per client, one client", Header(7, 70, 8),
         "SELECT box_id, SUM(file_size)::bigint, SUM(qv_size)::bigint, COUNT(*) FROM public_files "
         "WHERE box_id = 70 GROUP BY box_id"},
        {"per account", Header(8, 0),
         "SELECT account_id, SUM(file_size)::bigint, SUM(qv_size)::bigint, COUNT(*) FROM public_files "
         "WHERE box_id = 0 AND account_id != 0 GROUP BY account_id ORDER BY account_id"},
        {"per account, an account without its own library", Header(8, 0, 8), "SELECT 1 WHERE false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const QvLibs_Response_Msg response = Ask(c.header);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(SortedLines(Totals(response)), SortedLines(Rows(c.pszOracle, 4)));
    }
}

TEST_F(OperLibsPg, EachSelectorListsItsLibraryFilesInTheAskedOrderAndLimit)
{
    const struct {
        const char* pszCase;
        QvLibsReq header;
        const char* pszRows;
    } cases[] = {
        {"system library, most referenced first", Header(1, -1, 0, 0, 1),
         "1|100|2| | |1001|1\n2|300|1| | |1002|1\n"},
        {"client libraries, the two largest", Header(1, -3, 0, 2, 2),
         "22|5000|1| | |1022|1\n21|500|2| | |1021|1\n"},
        {"client libraries, every row, smallest first", Header(1, -3, 0, 0, -2),
         "20|50|1| | |1020|1\n21|500|2| | |1021|1\n22|5000|1| | |1022|1\n"},
        {"client libraries of another client", Header(1, -3, 0, 0, 2, "", "C-80"), ""},
        {"account libraries of every account, least referenced first", Header(1, -4, 0, 0, -1),
         "11|2000|1| | |1011|2\n10|1000|3| | |1010|1\n"},
        {"account libraries of account A-7, largest first", Header(1, -4, 0, 1, 2, "A-7"),
         "11|2000|1| | |1011|2\n"},
        {"account libraries of an unknown account", Header(1, -4, 0, 0, 2, "A-9"), ""},
        {"unreferenced files ignore order and limit", Header(1, -2, 0, 1, 2),
         "30|60|1|A-8|C-80|1030|1\n3|7|1|||1003|0\n"},
        {"one library file", Header(1, -5, 21), "21|500|1|A-7|C-70|1021|1\n"},
        {"one library file that does not exist", Header(1, -5, 999), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const QvLibs_Response_Msg response = Ask(c.header);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        // The unreferenced list has no order of its own.
        const std::string sAnswer = Listed(response);
        EXPECT_EQ(c.header.m_nClientID == -2 ? SortedLines(sAnswer) : sAnswer, c.pszRows);
    }
}

TEST_F(OperLibsPg, TheReferencesOfALibraryFileCarryTheirOwnersAndPlaces)
{
    const QvLibs_Response_Msg response = Ask(Header(2, 0, 21));
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    std::string sRows;
    for (const QvLibsList& row : response.m_Items)
        sRows += std::to_string(static_cast<int64_t>(row.m_dFileSize)) + "|" +
                 std::to_string(static_cast<int64_t>(row.m_dStoredSizeOrUsers)) + "|" +
                 std::to_string(row.m_nField3) + "|" + std::to_string(row.m_nFileCount) + "|" +
                 std::to_string(row.m_nClientID) + "|" + std::to_string(row.m_nField6) + "|" +
                 RecordFieldText(row.m_szCompany) + "|" + RecordFieldText(row.m_szBoxSnum) + "|" +
                 std::to_string(row.m_nField9) + "|" + std::to_string(row.m_nField10) + "|" +
                 RecordFieldText(row.m_szAccountNum) + "\n";
    // The order of the rows is the database's.
    EXPECT_EQ(SortedLines(sRows), "21|7|11|69|70|509|Seven Ltd|C-70|1|49|A-7\n"
                     "21|8|12|70|80|510|Eight's|C-80|3|50|A-8\n");
    EXPECT_TRUE(Ask(Header(2, 0, 3)).m_Items.empty());
}

TEST_F(OperLibsPg, InvalidationMarksOneFileAndAnUnknownIdChangesNothing)
{
    const std::string sBefore = Rows("SELECT pub_id, status, pub_date FROM public_files ORDER BY pub_id", 3);
    QvLibsReq header;
    header.m_nMaxItems = 999;
    QvLibs_Response_Msg response = Ask(header, 1);
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT pub_id, status, pub_date FROM public_files ORDER BY pub_id", 3), sBefore);

    const int64_t nStart = static_cast<int64_t>(std::time(nullptr));
    header.m_nMaxItems = 21;
    header.m_nClientID = 1;   // the other fields play no part
    header.m_nAccountID = 10;
    response = Ask(header, 1);
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT pub_id, status FROM public_files WHERE status = 0 ORDER BY pub_id", 2), "3|0\n21|0\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM public_files WHERE pub_id = 21 AND pub_date >= " + std::to_string(nStart), 1),
              "1\n");
}

TEST_F(OperLibsPg, AnUnknownSelectorOrOperationIsRefusedAndOtherKindsAnswerNothing)
{
    for (const int64_t nSelector : {0, -6, 5}) {
        SCOPED_TRACE(nSelector);
        const QvLibs_Response_Msg response = Ask(Header(1, nSelector));
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Error.m_nType, 0x301);
        EXPECT_TRUE(response.m_Items.empty());
    }
    for (const int64_t nKind : {3, 4, 5, 9, -1}) {
        SCOPED_TRACE(nKind);
        const QvLibs_Response_Msg response = Ask(Header(nKind, -1, 7));
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_TRUE(response.m_Items.empty());
    }
    const std::string sBefore = Rows("SELECT pub_id, status, pub_date FROM public_files ORDER BY pub_id", 3);
    QvLibsReq header;
    header.m_nMaxItems = 21;
    // The table states no right for it: the administrator reaches the handler.
    m_pOperator->SetRoleBits(COperatorServerManager::kRoleAdministrator);
    const QvLibs_Response_Msg response = Ask(header, 2);
    EXPECT_EQ(response.m_Error.m_nType, 0x301);
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT pub_id, status, pub_date FROM public_files ORDER BY pub_id", 3), sBefore);
}

// The clean-up is a data operator's: a log viewer is refused before any
// lock is asked for; a data operator meets the lock a running clean-up
// holds (the director's refusal) and nothing starts.
TEST_F(OperLibsPg, TheCleanUpIsRefusedToAViewerAndWhileAnotherHoldsTheLibraryLock)
{
    m_pOperator->SetRoleBits(COperatorServerManager::kRoleViewLogs);
    QvLibs_Response_Msg response = Ask(Header(6, 0));
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << response.m_Error.m_sText;
    // A viewer reads.
    response = Ask(Header(0, 0));
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Items.size(), 1u);

    CApiError error;
    std::shared_ptr<CBackupSetLock> pRunning;
    ASSERT_TRUE(LockLibraryForCleaning(pRunning, error)) << error.m_sText;
    CApiError expected;
    std::shared_ptr<CBackupSetLock> pSecond;
    ASSERT_FALSE(LockLibraryForCleaning(pSecond, expected));
    m_pOperator->SetRoleBits(COperatorServerManager::kRoleDataOperator);
    response = Ask(Header(6, 0));
    EXPECT_NE(response.m_Error.m_nNumber, 0);
    EXPECT_EQ(response.m_Error.m_nNumber, expected.m_nNumber) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Error.m_sText, expected.m_sText);
    pRunning.reset();
}

} // namespace

} // namespace operlibs_pg
