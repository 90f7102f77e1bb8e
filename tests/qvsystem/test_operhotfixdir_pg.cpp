// HotfixDir against the real server program: the save (an insert, then an
// update of the same entry, each with its audit row; names that are not
// one plain directory refused with the items before them kept; the
// administrator's alone), the list of customers and clients with their own
// entries, and the upgrade directory's subdirectories (missing, empty,
// with files and a link beside them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/brandingdirmessages.h"

namespace operhotfixdir_pg {
namespace {

namespace fs = std::filesystem;

struct SEntry {
    int64_t nCustomer;
    int64_t nClient;
    std::string sPath;
};

class OperHotfixDirPg : public COperatorServerTest {
protected:
    static HotfixDir_Response_Msg Call(COperatorConsole& console, int nOperation,
                                       const std::vector<SEntry>& entries = {})
    {
        HotfixDir_Request_Msg request;
        for (const SEntry& e : entries) {
            HotfixDirList& item = request.m_Items.emplace_back();
            item.m_lCustID = e.nCustomer;
            item.m_lBoxID = e.nClient;
            item.m_sPath = e.sPath;
        }
        HotfixDir_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
};

} // namespace

TEST_F(OperHotfixDirPg, SavesAreAuditedPlainNamesOnlyAndTheListShowsEachOwnEntry)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'AC1', 'One'), (2, 'AC2', 'Two')");
    Query("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (11, 'AC1', 'S11'), (12, 'AC1', 'S12')");
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    EXPECT_EQ(Call(root, 0, {{1, 0, "hf-one"}, {1, 11, "hf-client"}}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Call(root, 0, {{1, 0, "hf-two"}}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT cust_id, box_id, hotfix_dir FROM hotfix_dir ORDER BY box_id"),
              "1|0|hf-two\n1|11|hf-client\n");
    EXPECT_EQ(Query("SELECT type, table_id, userid FROM qv_audit ORDER BY id"),
              "1|53|root\n1|53|root\n3|53|root\n");
    EXPECT_NE(QueryText("SELECT remark FROM qv_audit ORDER BY id DESC LIMIT 1").find("hf-two"), std::string::npos);
    // No items: nothing to do and no error.
    EXPECT_EQ(Call(root, 0).m_Error.m_nNumber, 0);

    for (const std::string& sBad : {std::string("a/b"), std::string("a\\b"), std::string(".."), std::string("."),
                                    std::string("/abs")}) {
        SCOPED_TRACE(sBad);
        const HotfixDir_Response_Msg refused = Call(root, 0, {{2, 0, "kept"}, {1, 12, sBad}, {2, 0, "never"}});
        EXPECT_EQ(refused.m_Error.m_nNumber, KeyNumber("QVERR_HOTFIX_DIR_NOT_PLAIN")) << refused.m_Error.m_sText;
    }
    EXPECT_EQ(Query("SELECT cust_id, box_id, hotfix_dir FROM hotfix_dir ORDER BY cust_id, box_id"),
              "1|0|hf-two\n1|11|hf-client\n2|0|kept\n");

    // An empty path clears the entry.
    EXPECT_EQ(Call(root, 0, {{1, 11, ""}}).m_Error.m_nNumber, 0);
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    EXPECT_EQ(Call(data, 0, {{1, 0, "x"}}).m_Error.m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION"));

    // Any operator lists: each customer with its own entry, then its clients
    // with theirs ("" where none is set, whatever the customer's).
    const HotfixDir_Response_Msg listed = Call(data, 1);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::string sRows;
    for (const HotfixDirList& item : listed.m_Items)
        sRows += std::to_string(item.m_lCustID) + "|" + item.m_szCompanyName + "|" + item.m_szAccountNum + "|" +
                 std::to_string(item.m_lBoxID) + "|" + item.m_szQvBoxNumber + "|" + item.m_sPath + "\n";
    EXPECT_EQ(sRows, "1|One|AC1|0||hf-two\n1|One|AC1|11|S11|\n1|One|AC1|12|S12|\n2|Two|AC2|0||kept\n");
    EXPECT_EQ(Call(data, 3).m_Error.m_nNumber != 0, true);
}

TEST_F(OperHotfixDirPg, TheUpgradeDirectorysSubdirectoriesAreListedAndAMissingOneIsNamed)
{
    const std::string sUpgrade = Path("upgrade");
    m_sConfigLines = "Upgrade Path : " + sUpgrade + "\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // Missing: the error names the directory.
    fs::remove_all(sUpgrade);
    const HotfixDir_Response_Msg missing = Call(viewer, 2);
    EXPECT_EQ(missing.m_Error.m_nNumber, KeyNumber("QVERR_BROWSE_GETDIRECTORIES_FAILURE"));
    EXPECT_NE(missing.m_Error.m_sText.find(sUpgrade), std::string::npos) << missing.m_Error.m_sText;
    EXPECT_TRUE(missing.m_Items.empty());

    fs::create_directories(sUpgrade);
    const HotfixDir_Response_Msg empty = Call(viewer, 2);
    EXPECT_EQ(empty.m_Error.m_nNumber, 0) << empty.m_Error.m_sText;
    EXPECT_TRUE(empty.m_Items.empty());

    fs::create_directories(sUpgrade + "/hf-a");
    fs::create_directories(sUpgrade + "/hf b");
    std::ofstream(sUpgrade + "/package.bin") << "x";
    fs::create_directories(Path("elsewhere"));
    fs::create_directory_symlink(Path("elsewhere"), sUpgrade + "/link");
    const HotfixDir_Response_Msg listed = Call(viewer, 2);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::set<std::string> names;
    for (const HotfixDirList& item : listed.m_Items) {
        names.insert(item.m_sPath);
        EXPECT_EQ(item.m_lCustID, 0);
        EXPECT_EQ(item.m_lBoxID, 0);
    }
    EXPECT_EQ(names, (std::set<std::string>{"hf-a", "hf b"}));
}

} // namespace operhotfixdir_pg
