// ZekArchiveRequests (4296 v2) from consoles of the real server program:
// the listing with its filters (each a LIKE pattern whose "_" and "%" are
// wildcards and "\" escapes one, quotes change nothing, 0 is no time
// bound) and each item's
// fields against the rows, with the set's name from its description; the
// deletion as a data operator's, audited per row, giving the set's lock
// back and removing the spool file, stopped at the first failure; the
// start again refused without an archiving link, with nothing changed;
// viewers and account managers list only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clienttools.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/archivingadminmessages.h"

namespace operzekarchiverequests_pg {

namespace fs = std::filesystem;

constexpr int kDelete = 0;
constexpr int kList = 1;
constexpr int kRunAgain = 2;

struct Listing {
    CApiError error;
    std::vector<ZekArchiveRequestsList> items;
};

Listing List(COperatorConsole& console, const std::string& sAccount, const std::string& sClient, int64_t nFrom = 0,
             int64_t nTo = 0)
{
    ZekArchiveRequests_Request_Msg request;
    request.m_Header.m_sAccountNum = sAccount;
    request.m_Header.m_sQvBoxSnum = sClient;
    request.m_Header.m_nFromTime = nFrom;
    request.m_Header.m_nToTime = nTo;
    ZekArchiveRequests_Response_Msg response;
    Listing listing;
    listing.error = console.Call(request, response, kList);
    for (const ZekArchiveRequestsList& item : response.m_Items)
        listing.items.push_back(item);
    return listing;
}

// Asks for the operation on the requests of the ids (label and option bits
// for a start again).
CApiError Ask(COperatorConsole& console, int nOperation, const std::vector<int64_t>& ids, int64_t nOptions = 0)
{
    ZekArchiveRequests_Request_Msg request;
    for (const int64_t nId : ids) {
        ZekArchiveRequestsList& item = request.m_Items.emplace_back();
        item.m_nArchiveId = nId;
        item.m_sSessionLabel = "again";
        item.m_nArchiveOptions = nOptions;
    }
    ZekArchiveRequests_Response_Msg response;
    return console.Call(request, response, nOperation);
}

std::string Fields(const ZekArchiveRequestsList& item)
{
    return std::to_string(item.m_nArchiveId) + "|" + std::to_string(item.m_nRequestTime) + "|" +
           std::to_string(item.m_nBoxId) + "|" + std::to_string(item.m_nSetId) + "|" + item.m_sQvBoxSnum + "|" +
           item.m_sAccountNum + "|" + item.m_sSessionLabel + "|" + std::to_string(item.m_nArchiveOptions) + "|" +
           std::to_string(item.m_nZekArchiveId) + "|" + std::to_string(item.m_nStatus) + "|" +
           item.m_sCompanyName + "|" + item.m_sSetName;
}

class OperZekArchiveRequests : public COperatorServerTest {
protected:
    // The server with six requests of five customers whose numbers hold
    // "_", "%" and "\" or a plain character in their place; request 501's
    // set has a description and a spool file, and the persistent lock of
    // its request, which the director loads at its start.
    void Start()
    {
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (41, 'AB_1', 'Alpha'), "
             "(42, 'ABX1', 'Beta'), (43, 'C%D', 'Gamma'), (44, 'CXD', 'Delta'), (45, 'E\\F', 'Eps')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (141, 'AB_1', 'QV_01'), "
             "(142, 'ABX1', 'QVX01'), (143, 'C%D', 'QV%02'), (144, 'CXD', 'QVY02'), (145, 'E\\F', 'QV\\05')");
        Exec("INSERT INTO archive_request (archive_id, request_time, box_id, set_id, session_label, "
             "archive_options, zek_archive_id, status) VALUES "
             "(501, 1000, 141, 1, 'weekly', 131090, 0, 2), (502, 2000, 142, 1, 'b', 0, 0, 0), "
             "(503, 3000, 143, 2, 'c', 0, 0, 0), (504, 4000, 144, 1, 'd', 0, 0, 0), "
             "(505, 5000, 141, 3, 'monthly', 4, 77, 65540), (506, 6000, 145, 1, 'f', 0, 0, 0)");
        Exec("INSERT INTO persistent_locks (account_id, box_id, req_id, lock_type, status, message) "
             "VALUES (41, 141, 1, 7, 0, 'archiving')");
        std::string sRoot = QueryText("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!sRoot.empty() && sRoot.back() == '/')
            sRoot.pop_back();
        ASSERT_FALSE(sRoot.empty());
        CDirDesc desc(nullptr);
        desc.text1 = "Docs";
        const std::vector<unsigned char> file = desc.BuildFile(3);
        fs::create_directories(sRoot + "/data/1/41/141/1");
        WriteFileBytes(sRoot + "/data/1/41/141/1/_dirdesc", std::string(file.begin(), file.end()));
        m_sSpool = m_Install.BackupRoot() + "/zek_pitc/";
        fs::create_directories(m_sSpool);
        WriteFileBytes(m_sSpool + "pitc_501.dat", std::string("items"));
        WriteFileBytes(m_sSpool + "pitc_503.dat", std::string("items"));
        RestartServer();
    }
    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }

    std::string Requests() { return QueryText("SELECT archive_id FROM archive_request ORDER BY archive_id"); }
    std::string Locks() { return Query("SELECT account_id, box_id, req_id, lock_type FROM persistent_locks"); }
    std::string Audits()
    {
        return Query("SELECT userid, type, table_id, table_name, remark FROM qv_audit WHERE table_id = 21 "
                     "ORDER BY id");
    }

    std::string m_sSpool;
};

TEST_F(OperZekArchiveRequests, TheFiltersArePatternsOfTheWholeNumberAndEachItemCarriesItsRow)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    struct Case {
        const char* pszAccount;
        const char* pszClient;
        int64_t nFrom;
        int64_t nTo;
        const char* pszIds;
    };
    const Case cases[] = {
        {"", "", 0, 0, "501 502 503 504 505 506"},
        {"AB_1", "", 0, 0, "501 502 505"},  // ABX1 too
        {"AB\\_1", "", 0, 0, "501 505"},    // an escaped "_" is itself
        {"AB", "", 0, 0, ""},               // the whole number, not a part
        {"AB%", "", 0, 0, "501 502 505"},
        {"_", "", 0, 0, ""},
        {"%", "", 0, 0, "501 502 503 504 505 506"},
        {"C%D", "", 0, 0, "503 504"},
        {"E\\\\F", "", 0, 0, "506"},
        {"", "QV_01", 0, 0, "501 502 505"},
        {"", "%0_", 0, 0, "501 502 503 504 505 506"},
        {"", "QV%02", 0, 0, "503 504"},
        {"ab_1", "", 0, 0, ""},             // the case counts
        {"x' OR '1'='1", "", 0, 0, ""},     // a quote is a character
        {"", "", 2000, 0, "502 503 504 505 506"},
        {"", "", 0, 3000, "501 502 503"},
        {"", "", 2000, 4000, "502 503 504"},
        {"AB%", "QV_%", 0, 1000, "501"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszAccount) + " / " + c.pszClient + " / " + std::to_string(c.nFrom) + "-" +
                     std::to_string(c.nTo));
        const Listing listing = List(viewer, c.pszAccount, c.pszClient, c.nFrom, c.nTo);
        EXPECT_EQ(listing.error.m_nNumber, 0) << listing.error.m_sText;
        std::vector<std::string> sorted;
        std::string sIds;
        for (const ZekArchiveRequestsList& item : listing.items)
            sorted.push_back(std::to_string(item.m_nArchiveId));
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& s : sorted)
            sIds += (sIds.empty() ? "" : " ") + s;
        EXPECT_EQ(sIds, c.pszIds);
    }
    // Every field of the row; the set's name only where its folder has a
    // description.
    const Listing alpha = List(viewer, "AB\\_1", "");
    ASSERT_EQ(alpha.items.size(), 2u);
    std::vector<std::string> rows = {Fields(alpha.items[0]), Fields(alpha.items[1])};
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows[0], "501|1000|141|1|QV_01|AB_1|weekly|131090|0|2|Alpha|Docs");
    EXPECT_EQ(rows[1], "505|5000|141|3|QV_01|AB_1|monthly|4|77|65540|Alpha|");
}

TEST_F(OperZekArchiveRequests, DeletionsAreAuditedGiveTheLockBackAndStopAtTheFirstFailure)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer, acctmgr, dataop;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(acctmgr, "acctmgr"));
    ASSERT_TRUE(LogIn(dataop, "dataop"));
    ASSERT_EQ(Locks(), "41|141|1|7\n");

    // Only data operators (and the administrator) delete.
    for (COperatorConsole* pConsole : {&viewer, &acctmgr}) {
        const CApiError refused = Ask(*pConsole, kDelete, {501});
        EXPECT_TRUE(HasKey(refused, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_sText;
    }
    EXPECT_EQ(Requests(), "501\n502\n503\n504\n505\n506");

    // One request: its row with one audit row of the operator, its set's
    // lock and its spool file go; another's spool file stays.
    const CApiError one = Ask(dataop, kDelete, {501});
    ASSERT_EQ(one.m_nNumber, 0) << one.m_sText;
    EXPECT_EQ(Requests(), "502\n503\n504\n505\n506");
    EXPECT_EQ(Audits(), "dataop|2|21|archive_request|Delete: archive_id='501', box_id='141', set_id='1', "
                        "session_label='weekly', zek_archive_id='0'\n");
    EXPECT_EQ(Locks(), "");
    EXPECT_FALSE(fs::exists(m_sSpool + "pitc_501.dat"));
    EXPECT_TRUE(fs::exists(m_sSpool + "pitc_503.dat"));

    // Three, the second of which the database refuses: the first is
    // deleted, the second's error answers, the third stays.
    Exec("CREATE FUNCTION keep_503() RETURNS trigger LANGUAGE plpgsql AS "
         "$$BEGIN RAISE EXCEPTION 'request kept by the case'; END$$");
    Exec("CREATE TRIGGER keep_503 BEFORE DELETE ON archive_request FOR EACH ROW WHEN (OLD.archive_id = 503) "
         "EXECUTE FUNCTION keep_503()");
    const CApiError stopped = Ask(dataop, kDelete, {502, 503, 504});
    EXPECT_EQ(stopped.m_nType, 0x304);
    EXPECT_NE(stopped.m_sText.find("request kept by the case"), std::string::npos) << stopped.m_sText;
    EXPECT_EQ(Requests(), "503\n504\n505\n506");
    EXPECT_EQ(QueryText("SELECT string_agg(remark, ';' ORDER BY id) FROM qv_audit WHERE table_id = 21 AND "
                        "remark LIKE '%archive_id=''50_''%'"),
              "Delete: archive_id='501', box_id='141', set_id='1', session_label='weekly', zek_archive_id='0';"
              "Delete: archive_id='502', box_id='142', set_id='1', session_label='b', zek_archive_id='0'");
    EXPECT_TRUE(fs::exists(m_sSpool + "pitc_503.dat"));

    // An id without a row deletes nothing and is no failure (its missing
    // row goes to the event log); an empty list does nothing.
    const CApiError missing = Ask(dataop, kDelete, {999});
    EXPECT_EQ(missing.m_nNumber, 0) << missing.m_sText;
    EXPECT_TRUE(EventsBecome("QVERR_LOAD_ARCHIVE_REQUEST_FAILED", "|\n"))
        << EventsOf("QVERR_LOAD_ARCHIVE_REQUEST_FAILED");
    const CApiError none = Ask(dataop, kDelete, {});
    EXPECT_EQ(none.m_nNumber, 0) << none.m_sText;
    EXPECT_EQ(Requests(), "503\n504\n505\n506");
}

TEST_F(OperZekArchiveRequests, AStartAgainIsRefusedWithoutAnArchivingLinkAndChangesNothing)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // Client 142 may archive (tool 13), 141 may not.
    Exec("INSERT INTO clients_tools (box_id, tools) VALUES (141, " + StoredToolsValue(0x1) + "), (142, " +
         StoredToolsValue(1u << 13) + ")");
    COperatorConsole viewer, dataop;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(dataop, "dataop"));
    struct Case {
        COperatorConsole* pConsole;
        std::vector<int64_t> ids;
        const char* pszKey;
    };
    const Case cases[] = {
        {&viewer, {502}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&dataop, {999}, "QVERR_LOAD_ARCHIVE_REQUEST_FAILED"},
        {&dataop, {501}, "QVERR_CLN_ZEK_NOT_ALLOWED"},
        {&dataop, {502, 501}, "QVERR_NOT_REGISTERED_TO_ZEK"},  // the first ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszKey);
        const CApiError error = Ask(*c.pConsole, kRunAgain, c.ids, 0x18);
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
    }
    const CApiError none = Ask(dataop, kRunAgain, {});
    EXPECT_EQ(none.m_nNumber, 0) << none.m_sText;
    EXPECT_EQ(Requests(), "501\n502\n503\n504\n505\n506");
    EXPECT_EQ(QueryText("SELECT status FROM archive_request WHERE archive_id = 502"), "0");
    EXPECT_EQ(Locks(), "41|141|1|7\n");
    EXPECT_EQ(Audits(), "");
    // No lock of the request is left behind: its deletion is granted.
    const CApiError deleted = Ask(dataop, kDelete, {502});
    EXPECT_EQ(deleted.m_nNumber, 0) << deleted.m_sText;
    EXPECT_EQ(Requests(), "501\n503\n504\n505\n506");
}

}  // namespace operzekarchiverequests_pg
