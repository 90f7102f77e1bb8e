// The Customer request against the real server: an account manager's add
// of a customer of a storage group with a location makes its row, its
// directories and its audit row; a log viewer is refused; an exporter's history export below
// the export root runs and "../x" is refused; the delete removes the rows
// and the stored tree.  A second console hears the add, the update and the
// delete (tree refreshes 3, 4 and 5); the customer's record file follows
// the add and the update.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/coremessages.h"

namespace {

class OperCustomerServer : public COperatorServerTest {};

Customer_Request_Msg Request(const char* pszNumber = "")
{
    Customer_Request_Msg request;
    std::snprintf(request.m_Header.m_szAccountNum, sizeof(request.m_Header.m_szAccountNum), "%s", pszNumber);
    return request;
}

// The text of the first "_cust.ini" below any of the roots; empty when none.
std::string CustomerRecordFile(const std::vector<std::string>& roots)
{
    for (const std::string& sRoot : roots) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(sRoot, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "_cust.ini")
                return ReadWholeTestFile(it->path().string());
    }
    return "";
}

} // namespace

TEST_F(OperCustomerServer, AddExportAndDeleteOnTheServersStorage)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // Two locations in two groups; the server loads them (and labels them)
    // at its restart.
    const std::string sDefault = Path("locA") + "/";
    const std::string sFast = Path("locB") + "/";
    std::filesystem::create_directories(sDefault + "data");
    std::filesystem::create_directories(sFast + "data");
    ASSERT_EQ(Query("INSERT INTO storage_locations (path, total_size, ext_group_id) VALUES ('" + sDefault +
                    "', 1073741824, 0), ('" + sFast + "', 1073741824, 7) RETURNING ext_group_id"),
              "0\n7\n");
    ASSERT_EQ(Query("INSERT INTO storage_groups (ext_group_id, ext_group_name) VALUES (7, 'Fast') RETURNING 1"),
              "1\n");
    // Labels are written for the locations at the next start.
    Query("DELETE FROM qv_config WHERE cfg_id = -18");
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());

    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    COperatorConsole watcher;
    ASSERT_TRUE(LogIn(watcher, "root"));
    // The watcher's own gate lets the server's notices in.
    watcher.Client().Dispatcher().SetLoginEx("", "", "");
    const auto refreshes = [&](size_t nCount) {
        WaitUntil([&] { return watcher.Client().Dispatcher().TreeRefreshes().size() >= nCount; },
                  std::chrono::seconds(10));
        return watcher.Client().Dispatcher().TreeRefreshes();
    };
    const std::vector<std::string> roots = {sDefault, sFast, m_Install.BackupRoot()};

    Customer_Request_Msg add = Request();
    CustomerList& item = add.m_Items.emplace_back();
    std::snprintf(item.m_szCompanyName, sizeof(item.m_szCompanyName), "Acme Widgets");
    item.m_nStatus = 2;
    item.m_nStorageGroupId = 7;
    Customer_Response_Msg refused;
    EXPECT_TRUE(HasKey(viewer.Call(add, refused, 0), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Query("SELECT count(*) FROM customer"), "0\n");

    Customer_Response_Msg added;
    const CApiError addError = manager.Call(add, added, 0);
    ASSERT_EQ(addError.m_nNumber, 0) << addError.m_sText;
    EXPECT_STREQ(added.m_Header.m_szAccountNum, "ACMEW00001");
    const std::string sId = std::to_string(added.m_Header.m_nAccountID);
    EXPECT_EQ(Query("SELECT account_id, ext_group_id FROM customer"), sId + "|7\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id FROM qv_audit WHERE table_id = 3"), "acctmgr|1|3\n");
    // The customer's data folder and its library folder are made (on the
    // location the placement picks: with no fill-level limits set it keeps
    // the parent's).
    const auto folders = [&] {
        int nFound = 0;
        for (const std::string& sRoot : {sDefault, sFast, m_Install.BackupRoot() + "/"})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(sRoot + "data"))
                // data/<bucket>/<id>/ and data/<bucket>/<id>/acc/.
                nFound += entry.is_directory() && ((entry.path().filename() == sId &&
                                                    entry.path().parent_path().parent_path().filename() == "data") ||
                                                   (entry.path().filename() == "acc" &&
                                                    entry.path().parent_path().filename() == sId));
        return nFound;
    };
    EXPECT_EQ(folders(), 2);
    EXPECT_EQ(refreshes(1), std::vector<std::string>{"3|" + sId + "|ACMEW00001|0|"});
    EXPECT_NE(CustomerRecordFile(roots).find("Acme Widgets"), std::string::npos) << CustomerRecordFile(roots);

    // An update: the record file is written again, the consoles are told.
    Customer_Request_Msg update = Request();
    CustomerList& changed = update.m_Items.emplace_back();
    changed = item;
    std::snprintf(changed.m_szAccountNum, sizeof(changed.m_szAccountNum), "ACMEW00001");
    std::snprintf(changed.m_szCompanyName, sizeof(changed.m_szCompanyName), "Acme Gadgets");
    Customer_Response_Msg updated;
    const CApiError updateError = manager.Call(update, updated, 3);
    EXPECT_EQ(updateError.m_nNumber, 0) << updateError.m_sText;
    EXPECT_EQ(refreshes(2).back(), "4|0|ACMEW00001|0|");
    const std::string sRecord = CustomerRecordFile(roots);
    EXPECT_NE(sRecord.find("Acme Gadgets"), std::string::npos) << sRecord;
    EXPECT_EQ(sRecord.find("Acme Widgets"), std::string::npos) << sRecord;

    // The history export: below the export root it runs; outside refused.
    COperatorConsole exporter;
    ASSERT_TRUE(LogIn(exporter, "bigmember"));
    Customer_Request_Msg exportOutside = Request("ACMEW00001");
    exportOutside.m_Header.m_sExportDir = "../x";
    Customer_Response_Msg outside;
    EXPECT_TRUE(HasKey(exporter.Call(exportOutside, outside, 11), "QVERR_EXPORT_TARGET_REFUSED"));
    Customer_Request_Msg exportInside = Request("ACMEW00001");
    exportInside.m_Header.m_sExportDir = "hist";
    Customer_Response_Msg inside;
    const CApiError exportError = exporter.Call(exportInside, inside, 11);
    EXPECT_EQ(exportError.m_nNumber, 0) << exportError.m_sText;
    const std::string sTarget = m_Install.BackupRoot() + "/export/hist";
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::is_directory(sTarget); }, std::chrono::seconds(30)))
        << sTarget;
    Customer_Response_Msg notExporter;
    EXPECT_TRUE(HasKey(manager.Call(exportInside, notExporter, 11), "QVERR_USER_NOT_ALLOWED_OPERATION"));

    // The delete: rows and tree gone.
    Customer_Request_Msg remove = Request("ACMEW00001");
    Customer_Response_Msg removed;
    const CApiError removeError = manager.Call(remove, removed, 1);
    EXPECT_EQ(removeError.m_nNumber, 0) << removeError.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM customer"), "0\n");
    EXPECT_EQ(folders(), 0);
    EXPECT_EQ(refreshes(3).back(), "5|" + sId + "|ACMEW00001|0|");
}
