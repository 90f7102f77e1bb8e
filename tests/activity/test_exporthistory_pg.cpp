// The customer history export on a server database of its own: the XML
// document of the installation's description for one account (golden),
// tables whose description is refused or whose selection fails passed over
// with the others still written, an unknown account that writes no file,
// and the export targets: inside the export root only (no "..", no
// outside path, no link that leads out).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "activity/maintenance/exporthistoryactivity.h"
#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/timezone.h"
#include "ombrixapi/apierror.h"

namespace {

class ExportHistoryPg : public CServerDatabaseTest {
protected:
    ExportHistoryPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Dir.IsCreated());
        m_sRoot = m_Dir.Dir() + "/export/";
        Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status, status_date) VALUES "
             "(7, 'ACC7', 'A<b> & \"c\"', 'Jo', 1, " + std::to_string(LocalTime(2020, 5, 1, 10, 0, 0)) + "), "
             "(8, 'ACC8', 'Other', '', 1, 0)");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, status, creation_date) VALUES "
             "(70, 'ACC7', 'BOX70', 'first', 2, 0), (80, 'ACC8', 'BOX80', 'not this', 1, 0)");
        Exec("INSERT INTO connection_log (qvbox_snum, account_num, start_session_time, session_id, description, "
             "completion, files, online_amount) VALUES ('BOX70', 'ACC7', " +
             std::to_string(LocalTime(2021, 1, 2, 3, 4, 5)) + ", 1, 'Backup', 0, 3, 12.9), "
             "('BOX80', 'ACC8', 5, 2, 'Backup', 0, 1, 1)");
    }
    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }
    // Runs an export of the account into the target; the activity.
    std::unique_ptr<CExportHistory> Export(const std::string& sAccount, const std::string& sTarget)
    {
        std::string sDirectory;
        CApiError error;
        EXPECT_TRUE(ResolveExportTarget(m_sRoot, sTarget, sDirectory, error)) << error.m_sText;
        auto pActivity = std::make_unique<CExportHistory>("test", sAccount, sDirectory);
        pActivity->Run();
        return pActivity;
    }

    CScopedTimeZone m_Zone{"Europe/Berlin"};
    CTestDir m_Dir{"qvhistory_"};
    std::string m_sRoot;
};

const char* const kGolden =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "\n"
    "<customer_history>\n"
    "  <table name=\"connection_log\">\n"
    "    <tr>\n"
    "      <th>qvbox_snum</th>\n"
    "      <th>start_session_time</th>\n"
    "      <th>end_session_time</th>\n"
    "      <th>description</th>\n"
    "      <th>completion</th>\n"
    "      <th>files</th>\n"
    "      <th>online_amount</th>\n"
    "    </tr>\n"
    "    <tr>\n"
    "      <td>BOX70</td>\n"
    "      <td>Sat Jan  2 03:04:05 2021</td>\n"
    "      <td>NULL</td>\n"
    "      <td>Backup</td>\n"
    "      <td>0</td>\n"
    "      <td>3</td>\n"
    "      <td>12</td>\n"
    "    </tr>\n"
    "  </table>\n"
    "  <table name=\"customer\">\n"
    "    <tr>\n"
    "      <th>account_id</th>\n"
    "      <th>account_num</th>\n"
    "      <th>company_name</th>\n"
    "      <th>contact</th>\n"
    "      <th>status</th>\n"
    "      <th>status_date</th>\n"
    "    </tr>\n"
    "    <tr>\n"
    "      <td>7</td>\n"
    "      <td>ACC7</td>\n"
    "      <td>A b  &amp; \"c\"</td>\n"
    "      <td>Jo</td>\n"
    "      <td>1</td>\n"
    "      <td>Fri May  1 10:00:00 2020</td>\n"
    "    </tr>\n"
    "  </table>\n"
    "  <table name=\"qvbox\">\n"
    "    <tr>\n"
    "      <th>box_id</th>\n"
    "      <th>qvbox_snum</th>\n"
    "      <th>description</th>\n"
    "      <th>status</th>\n"
    "      <th>creation_date</th>\n"
    "    </tr>\n"
    "    <tr>\n"
    "      <td>70</td>\n"
    "      <td>BOX70</td>\n"
    "      <td>first</td>\n"
    "      <td>2</td>\n"
    "      <td>NULL</td>\n"
    "    </tr>\n"
    "  </table>\n"
    "</customer_history>\n";

} // namespace

TEST_F(ExportHistoryPg, TheAccountsRowsOfEachDescribedTableInNameOrder)
{
    auto pActivity = Export("ACC7", "acc7");
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    // The activity shows the account it exports and status flags 3.
    EXPECT_EQ(pActivity->GetClientNumber(), "ACC7");
    EXPECT_EQ(pActivity->GetSubType(), 3);
    EXPECT_EQ(pActivity->GetOutputFile(), m_sRoot + "acc7/history_7.xml");
    EXPECT_EQ(ReadFileText(pActivity->GetOutputFile()), kGolden);
    // A second export replaces the first.
    auto pAgain = Export("ACC7", m_sRoot + "acc7");
    EXPECT_EQ(ReadFileText(pAgain->GetOutputFile()), kGolden);
}

TEST_F(ExportHistoryPg, RefusedAndFailingTablesArePassedOver)
{
    Exec("INSERT INTO exp_history VALUES ('aaa_missing', 2, 'x'), "
         "('clients_event_log', 0, 'no_such_column = :AccountNum'), ('clients_event_log', 2, 'type'), "
         "('qv_audit', 0, 'userid = :AccountNum'), "
         "('customer', 6, 'contact FROM customer; --')");
    auto pActivity = Export("ACC7", "x");
    // The missing table, the failing condition, the table without columns
    // and the name that is no column.
    EXPECT_EQ(pActivity->GetErrorCount(), 4);
    const std::string sText = ReadFileText(pActivity->GetOutputFile());
    EXPECT_EQ(sText.find("customer\">"), std::string::npos) << sText;
    EXPECT_NE(sText.find("<table name=\"qvbox\">"), std::string::npos) << sText;
    EXPECT_NE(sText.find("<table name=\"connection_log\">"), std::string::npos) << sText;
    EXPECT_EQ(sText.substr(sText.size() - 20), "</customer_history>\n");

    // An unknown account: the error, no file.
    auto pUnknown = Export("NOPE", "y");
    EXPECT_EQ(pUnknown->GetErrorCount(), 1);
    EXPECT_FALSE(std::filesystem::exists(pUnknown->GetOutputFile())) << pUnknown->GetOutputFile();
    EXPECT_FALSE(std::filesystem::exists(m_sRoot + "y/history_0.xml"));

    // The description can't be read once the document is open: the
    // document is still finished, empty, and the error ends the export.
    Exec("ALTER TABLE exp_history RENAME TO exp_history_gone");
    auto pNoDescription = Export("ACC7", "z");
    Exec("ALTER TABLE exp_history_gone RENAME TO exp_history");
    EXPECT_EQ(pNoDescription->GetErrorCount(), 1);
    CApiError last;
    pNoDescription->GetLastError(last);
    EXPECT_EQ(last.m_nType, 0x304) << last.m_sText;
    EXPECT_EQ(ReadFileText(m_sRoot + "z/history_7.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<customer_history>\n</customer_history>\n");
}

TEST_F(ExportHistoryPg, TargetsLieInsideTheExportRoot)
{
    const std::string sOutside = m_Dir.Dir() + "/outside";
    std::filesystem::create_directories(sOutside);
    std::filesystem::create_directories(m_sRoot);
    std::filesystem::create_directory_symlink(sOutside, m_sRoot + "out");
    struct Case {
        std::string sTarget;
        bool bAccepted;
        std::string sResolved;
    } const cases[] = {
        {"a/b", true, m_sRoot + "a/b/"},
        {m_sRoot + "c", true, m_sRoot + "c/"},
        {m_sRoot + "d/", true, m_sRoot + "d/"},
        {"", false, ""},
        {"../x", false, ""},
        {"a/../../x", false, ""},
        {m_sRoot + "..", false, ""},
        {sOutside, false, ""},
        {"/etc", false, ""},
        {m_sRoot.substr(0, m_sRoot.size() - 1) + "2/e", false, ""}, // a neighbour sharing the prefix
        {"out", false, ""},
        {"out/deeper", false, ""},
    };
    for (const Case& c : cases) {
        std::string sResolved = "stale";
        CApiError error;
        EXPECT_EQ(ResolveExportTarget(m_sRoot, c.sTarget, sResolved, error), c.bAccepted) << c.sTarget;
        EXPECT_EQ(sResolved, c.sResolved) << c.sTarget;
    }
    EXPECT_FALSE(std::filesystem::exists(sOutside + "/deeper"));
    // A link in the output file's place is not written through.
    const std::string sVictim = sOutside + "/victim";
    std::ofstream(sVictim) << "keep";
    std::filesystem::create_directories(m_sRoot + "f");
    std::filesystem::create_symlink(sVictim, m_sRoot + "f/history_7.xml");
    auto pActivity = Export("ACC7", "f");
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    EXPECT_EQ(ReadFileText(sVictim), "keep");
}
