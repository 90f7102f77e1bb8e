// The file deletion log from consoles of the real server program: pages of
// DeleteLogs follow (delete_time, idx_id), so rows whose ids run against
// their times are neither lost nor repeated; each filter (the set type 0 a
// value, -1 none) and the summary, which ignores the limit and the last
// id.  Only log viewers read it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/filedeletionlogmessages.h"

namespace operdeletelogs_pg {

namespace {

// Ids 1 to 6 with times that run against them for 3 to 6, and two rows of
// one second; types, users and clients for the filters.
const char kSeed[] =
    "INSERT INTO file_delete_logs (idx_id, delete_time, delete_type, bset_type, qvbox_snum, bset_name, "
    "  dir_name, file_name, user_name, backup_time, modify_time, file_size) VALUES "
    "  (1, 100, 1, 0, 'S1', 'docs', '/a', 'f1', 'ann', 90, 80, 10),"
    "  (2, 200, 2, 1, 'S1', 'docs', '/a', 'f2', 'bob', 91, 81, 20),"
    "  (3, 600, 1, 0, 'S2', 'mail', '/b', 'f3', 'ann', 92, 82, 30),"
    "  (4, 500, 1, 0, 'S2', 'mail', '/b', 'f4', 'ann', 93, 83, 40),"
    "  (5, 400, 2, 1, 'S1', 'docs', '/c', 'f5', 'bob', 94, 84, 50),"
    "  (6, 400, 1, 0, 'S1', 'docs', '/c', 'f6', 'ann', 95, 85, 5000000000)";

class DeleteLogsServer : public COperatorServerTest {
protected:
    static DeleteLogs_Response_Msg Logs(COperatorConsole& console, int nOperation, const DeleteLogsReq& filter)
    {
        DeleteLogs_Request_Msg request;
        request.m_Header = filter;
        DeleteLogs_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static DeleteLogsReq Open()
    {
        DeleteLogsReq filter;
        filter.m_lBsetType = -1;
        return filter;
    }
    static std::string Ids(const DeleteLogs_Response_Msg& answer)
    {
        std::string sIds;
        for (const DeleteLogsList& item : answer.m_Items)
            sIds += (sIds.empty() ? "" : ",") + std::to_string(item.m_lIdxID);
        return sIds;
    }
};

} // namespace

TEST_F(DeleteLogsServer, PagesFollowTheTimeOrderWithoutLossOrRepeat)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec(kSeed));
    COperatorConsole viewer, data;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(data, "dataop"));

    const DeleteLogs_Response_Msg all = Logs(viewer, 0, Open());
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    EXPECT_EQ(Ids(all), "1,2,5,6,4,3");
    const DeleteLogsList& six = all.m_Items[3];
    EXPECT_EQ(six.m_sQvBoxNumber, "S1");
    EXPECT_EQ(six.m_sBsetName, "docs");
    EXPECT_EQ(six.m_lDeleteTime, 400);
    EXPECT_EQ(six.m_lDeleteType, 1);
    EXPECT_EQ(six.m_sUserName, "ann");
    EXPECT_EQ(six.m_sDirName, "/c");
    EXPECT_EQ(six.m_sFileName, "f6");
    EXPECT_EQ(six.m_lBackupTime, 95);
    EXPECT_EQ(six.m_lModifyTime, 85);
    EXPECT_EQ(six.m_dFileSize, 5000000000.0);

    // Every page size walks the whole list once, in order.
    for (const int64_t nPage : {1, 2, 4}) {
        SCOPED_TRACE(nPage);
        DeleteLogsReq filter = Open();
        filter.m_lMaxRows = nPage;
        std::string sWalked;
        for (int nPages = 0; nPages < 10; ++nPages) {
            const DeleteLogs_Response_Msg page = Logs(viewer, 0, filter);
            ASSERT_EQ(page.m_Error.m_nNumber, 0) << page.m_Error.m_sText;
            ASSERT_LE(page.m_Items.size(), static_cast<size_t>(nPage));
            if (page.m_Items.empty())
                break;
            sWalked += (sWalked.empty() ? "" : ",") + Ids(page);
            filter.m_lIdxID = page.m_Items.back().m_lIdxID;
        }
        EXPECT_EQ(sWalked, "1,2,5,6,4,3");
    }

    // The last row of a page removed before the next page is asked for:
    // the rows above its id follow, not none.
    ASSERT_TRUE(m_Install.Database().Exec("DELETE FROM file_delete_logs WHERE idx_id = 5"));
    DeleteLogsReq afterGone = Open();
    afterGone.m_lIdxID = 5;
    const DeleteLogs_Response_Msg gone = Logs(viewer, 0, afterGone);
    ASSERT_EQ(gone.m_Error.m_nNumber, 0) << gone.m_Error.m_sText;
    EXPECT_EQ(Ids(gone), "6");
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO file_delete_logs (idx_id, delete_time, delete_type, bset_type, qvbox_snum, bset_name, "
        "dir_name, file_name, user_name, backup_time, modify_time, file_size) VALUES "
        "(5, 400, 2, 1, 'S1', 'docs', '/c', 'f5', 'bob', 94, 84, 50)"));

    // The filters, each alone and some together.
    struct FilterCase {
        const char* pszName;
        void (*pfnSet)(DeleteLogsReq&);
        const char* pszIds;
    };
    const FilterCase kFilters[] = {
        {"start", [](DeleteLogsReq& f) { f.m_lStart = 400; }, "5,6,4,3"},
        {"end", [](DeleteLogsReq& f) { f.m_lEnd = 400; }, "1,2,5,6"},
        {"window", [](DeleteLogsReq& f) { f.m_lStart = 200; f.m_lEnd = 500; }, "2,5,6,4"},
        {"client", [](DeleteLogsReq& f) { f.m_sQvBoxNumber = "S2"; }, "4,3"},
        {"set", [](DeleteLogsReq& f) { f.m_sBsetName = "docs"; }, "1,2,5,6"},
        {"user", [](DeleteLogsReq& f) { f.m_sUserName = "bob"; }, "2,5"},
        {"set type 0", [](DeleteLogsReq& f) { f.m_lBsetType = 0; }, "1,6,4,3"},
        {"set type 1", [](DeleteLogsReq& f) { f.m_lBsetType = 1; }, "2,5"},
        {"delete type", [](DeleteLogsReq& f) { f.m_lDeleteType = 2; }, "2,5"},
        {"delete type 0", [](DeleteLogsReq& f) { f.m_lDeleteType = 0; }, "1,2,5,6,4,3"},
        {"client and user", [](DeleteLogsReq& f) { f.m_sQvBoxNumber = "S1"; f.m_sUserName = "ann"; }, "1,6"},
        {"an injection is a value", [](DeleteLogsReq& f) { f.m_sUserName = "x' OR '1'='1"; }, ""},
    };
    for (const FilterCase& c : kFilters) {
        SCOPED_TRACE(c.pszName);
        DeleteLogsReq filter = Open();
        c.pfnSet(filter);
        const DeleteLogs_Response_Msg answer = Logs(viewer, 0, filter);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(Ids(answer), c.pszIds);
    }

    // The summary: distinct combinations, limit and last id not applied.
    DeleteLogsReq summary = Open();
    summary.m_lMaxRows = 1;
    summary.m_lIdxID = 3;
    const DeleteLogs_Response_Msg combined = Logs(viewer, 1, summary);
    EXPECT_EQ(combined.m_Error.m_nNumber, 0) << combined.m_Error.m_sText;
    std::set<std::string> combinations;
    for (const DeleteLogsList& item : combined.m_Items) {
        combinations.insert(item.m_sQvBoxNumber + "|" + item.m_sBsetName + "|" + std::to_string(item.m_lDeleteType) +
                            "|" + item.m_sUserName + "|" + std::to_string(item.m_lBsetType));
        EXPECT_EQ(item.m_lIdxID, 0);
        EXPECT_EQ(item.m_sFileName, "");
        EXPECT_EQ(item.m_lDeleteTime, 0);
    }
    EXPECT_EQ(combined.m_Items.size(), combinations.size());
    EXPECT_EQ(combinations, (std::set<std::string>{"S1|docs|1|ann|0", "S1|docs|2|bob|1", "S2|mail|1|ann|0"}));
    summary.m_lBsetType = 1;
    EXPECT_EQ(Logs(viewer, 1, summary).m_Items.size(), 1u);

    // Only log viewers (and the administrator) read it.
    const DeleteLogs_Response_Msg refused = Logs(data, 0, Open());
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_TRUE(refused.m_Items.empty());
}

} // namespace operdeletelogs_pg
