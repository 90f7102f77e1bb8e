// The storage groups, the fill-level limits and the watched file systems
// (ExtStorageGroup 4306/3, ExtFillLevels 624/1, ExtFSMonitor 4174/1): against
// the real server program with consoles of each role, the rows and audit
// rows read by psql (groups in use, duplicates, the web portal's group, the
// storage check, refusals by role that change nothing); the watched file
// systems on a tmpfs the test mounts (skipped where it cannot mount); and
// in this process, the fill levels that the replace makes the extended file
// system reload, and the save of the watched set with its invalidation and
// cluster event.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cluster/clustermanager.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/operator/storagelocationmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/storage/operstoragewatch.h"

namespace operstoragegroups_pg {

namespace {

constexpr int kDelete = 0, kSet = 1, kSetPortal = 2, kList = 3, kReadPortal = 4, kCheck = 5;

ExtStorageGroupList Group(int64_t nId, const std::string& sName, const std::string& sDesc = "")
{
    ExtStorageGroupList item;
    item.m_nGroupId = nId;
    item.m_sGroupName = sName;
    item.m_sDescription = sDesc;
    return item;
}

std::string Describe(const CApiError& error)
{
    return std::to_string(error.m_nNumber) + " " + error.m_sText;
}

template <class Request, class Response>
CApiError Call(COperatorConsole& console, Request& request, Response& response, int nOperation)
{
    console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
    return response.m_Error;
}

CApiError Groups(COperatorConsole& console, int nOperation, const std::vector<ExtStorageGroupList>& items,
                 std::vector<ExtStorageGroupList>* pAnswer = nullptr, int64_t nPortal = 0)
{
    ExtStorageGroup_Request_Msg request;
    request.m_Header.m_nPortalGroupId = nPortal;
    for (const ExtStorageGroupList& item : items)
        request.m_Items.push_back(item);
    ExtStorageGroup_Response_Msg response;
    const CApiError error = Call(console, request, response, nOperation);
    if (pAnswer != nullptr)
        pAnswer->assign(response.m_Items.begin(), response.m_Items.end());
    return error;
}

std::string Lines(const std::vector<ExtStorageGroupList>& items)
{
    std::string s;
    for (const ExtStorageGroupList& item : items)
        s += std::to_string(item.m_nGroupId) + "|" + item.m_sGroupName + "|" + item.m_sDescription + "\n";
    return s;
}

class StorageGroupsServer : public COperatorServerTest {
protected:
    // The server stops before the case's tmpfs goes.
    void TearDown() override
    {
        COperatorServerTest::TearDown();
        if (!m_sMount.empty())
            umount2(m_sMount.c_str(), MNT_DETACH);
    }
    // What a refused request must leave as it was.
    std::string State()
    {
        return Query("SELECT ext_group_id, ext_group_name, ext_group_desc FROM storage_groups ORDER BY 1") +
               Query("SELECT portal_ext_group_id FROM var_data") + Query("SELECT count(*) FROM qv_audit") +
               Query("SELECT levellim FROM storage_levels ORDER BY 1") + Query("SELECT filesys FROM qv_filesys");
    }
    std::string IdOf(const std::string& sName)
    {
        std::string s = Query("SELECT ext_group_id FROM storage_groups WHERE ext_group_name = '" + sName + "'");
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    // The audit rows of the storage groups after the given audit id: "type|remark".
    std::string AuditAfter(const std::string& sId, int nTable = 37)
    {
        return Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = " + std::to_string(nTable) +
                     " AND id > " + sId + " ORDER BY id");
    }
    std::string LastAuditId()
    {
        std::string s = Query("SELECT COALESCE(MAX(id), 0) FROM qv_audit");
        s.pop_back();
        return s;
    }

    std::string m_sMount;   // a tmpfs of the case, unmounted after the server's stop
};

}  // namespace

// Adding and changing: new groups take ids of the director's sequence and
// one audit row each; a name that another stored group has refuses the
// whole request before anything is written (two new items of one request
// may share a name); renaming to the own name passes; an unchanged item
// writes no audit row, nor does a new description alone (the audit rows
// show the id and the name).  The list is by name for any operator; the web
// portal's group is set (audited on var_data) and read back.  Changes by
// the data operator and the viewer are refused and change nothing.
TEST_F(StorageGroupsServer, GroupsAreAddedChangedListedWithoutDuplicatesAndTheirAuditRows)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root, data, viewer;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // Refused by role, nothing changed.
    const std::string sEmpty = State();
    for (COperatorConsole* pConsole : {&data, &viewer})
        for (int nOperation : {kDelete, kSet, kSetPortal}) {
            SCOPED_TRACE(nOperation);
            EXPECT_TRUE(HasKey(Groups(*pConsole, nOperation, {Group(0, "Mine")}, nullptr, 5),
                               "QVERR_USER_NOT_ALLOWED_OPERATION"));
            EXPECT_EQ(State(), sEmpty);
        }

    std::string sMark = LastAuditId();
    CApiError error = Groups(root, kSet, {Group(0, "Beta", "second"), Group(-1, "Alpha", "first")});
    ASSERT_EQ(error.m_nNumber, 0) << Describe(error);
    const std::string sAlpha = IdOf("Alpha"), sBeta = IdOf("Beta");
    ASSERT_FALSE(sAlpha.empty());
    ASSERT_FALSE(sBeta.empty());
    EXPECT_LT(std::stol(sBeta), std::stol(sAlpha)) << "ids in the order of the items";
    EXPECT_EQ(AuditAfter(sMark), "root|1|Insert: ext_group_id='" + sBeta + "', ext_group_name='Beta'\n"
                                 "root|1|Insert: ext_group_id='" + sAlpha + "', ext_group_name='Alpha'\n");

    struct Case {
        const char* pszWhat;
        std::vector<ExtStorageGroupList> items;
        const char* pszKey;          // null: passes
        std::string sRows;           // storage_groups afterwards (id order)
        std::string sAudit;          // audit rows it writes
    };
    const std::string sA = sAlpha, sB = sBeta;
    const std::string sBothRows = sB + "|Beta|second\n" + sA + "|Alpha|first\n";
    const Case cases[] = {
        {"new item named like a stored group", {Group(0, "Gamma"), Group(0, "Alpha")}, "QVERR_EXT_GROUP_DUPLICATE",
         sBothRows, ""},
        {"renamed to another group's name", {Group(std::stol(sB), "Alpha", "x")}, "QVERR_EXT_GROUP_DUPLICATE",
         sBothRows, ""},
        {"names compare exactly", {Group(0, "alpha ")}, nullptr, "", ""},
        {"unchanged", {Group(std::stol(sA), "Alpha", "first")}, nullptr, sBothRows, ""},
        // The audit rows compare the id and the name only.
        {"own name, new description", {Group(std::stol(sA), "Alpha", "changed")}, nullptr,
         sB + "|Beta|second\n" + sA + "|Alpha|changed\n", ""},
        {"renamed", {Group(std::stol(sB), "Bravo", "second")}, nullptr,
         sB + "|Bravo|second\n" + sA + "|Alpha|changed\n",
         "root|3|Update: ext_group_id='" + sB + "', ext_group_name: 'Beta'->'Bravo'\n"},
        {"an id without a row changes nothing", {Group(999999, "Nobody")}, nullptr,
         sB + "|Bravo|second\n" + sA + "|Alpha|changed\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        sMark = LastAuditId();
        error = Groups(root, kSet, c.items);
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << Describe(error);
            EXPECT_TRUE(error.m_sText.ends_with(" (" + c.items.back().m_sGroupName + ")")) << error.m_sText;
        } else {
            EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
        }
        if (!c.sRows.empty()) {
            EXPECT_EQ(Query("SELECT ext_group_id, ext_group_name, ext_group_desc FROM storage_groups "
                            "WHERE ext_group_name NOT LIKE 'alpha%' ORDER BY 1"),
                      c.sRows);
        }
        if (c.items[0].m_sGroupName != "alpha ") {
            EXPECT_EQ(AuditAfter(sMark), c.sAudit);
        }
    }
    const std::string sLower = IdOf("alpha ");
    ASSERT_FALSE(sLower.empty());

    // Two new items with one name both go in.
    error = Groups(root, kSet, {Group(0, "Twin"), Group(0, "Twin", "other")});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Query("SELECT count(DISTINCT ext_group_id), string_agg(ext_group_desc, ',' ORDER BY ext_group_id) "
                    "FROM storage_groups WHERE ext_group_name = 'Twin'"),
              "2|,other\n");

    // The list by name, for any operator.
    std::vector<ExtStorageGroupList> listed;
    error = Groups(viewer, kList, {}, &listed);
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    std::vector<std::string> names;
    for (const ExtStorageGroupList& item : listed)
        names.push_back(item.m_sGroupName);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Bravo", "Twin", "Twin", "alpha "}));
    EXPECT_EQ(Lines({listed[0]}), sA + "|Alpha|changed\n");

    // The web portal's group: none first, then Bravo.
    error = Groups(data, kReadPortal, {}, &listed);
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Lines(listed), "0||\n");
    sMark = LastAuditId();
    error = Groups(root, kSetPortal, {}, nullptr, std::stol(sB));
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Query("SELECT portal_ext_group_id FROM var_data"), sB + "\n");
    EXPECT_EQ(AuditAfter(sMark, 15), "root|3|Update: portal_ext_group_id: '0'->'" + sB + "'\n");
    error = Groups(viewer, kReadPortal, {}, &listed);
    EXPECT_EQ(Lines(listed), sB + "|Bravo|second\n") << Describe(error);
}

// Deleting: a group in use is refused with the first of the checks that
// finds a use (storage location, client, customer, web portal), groups of
// earlier items stay deleted, an item with id 0 or below is skipped; a free
// group goes with one audit row.  The storage check passes the default
// group while a location has group 0 and names an empty group.
TEST_F(StorageGroupsServer, GroupsInUseAreNotDeletedAndTheStorageCheckNamesEmptyGroups)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root, viewer;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO storage_groups (ext_group_id, ext_group_name) VALUES (901, 'Stored'), (902, 'Clients'), "
        "(903, 'Customers'), (904, 'Portal'), (905, 'Free'), (906, 'Free too'), (907, 'Everything');"
        "INSERT INTO customer (account_id, account_num, company_name, ext_group_id) VALUES "
        "(100, 'ACC1', 'Alpha', 903), (101, 'ACC2', 'Beta', 907);"
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum, ext_group_id) VALUES (1000, 'ACC1', 'C-1', 902), "
        "(1001, 'ACC2', 'C-2', 907);"
        "UPDATE var_data SET portal_ext_group_id = 904"));
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO storage_locations (path, total_size, guard_size, used_size, used_files, max_files, "
        "ext_group_id) VALUES ('" + Path("stored/") + "', 1, 0, 0, 0, 1, 901), ('" + Path("all/") +
        "', 1, 0, 0, 0, 1, 907), ('" + Path("default/") + "', 1, 0, 0, 0, 1, 0)"));

    struct Case {
        const char* pszWhat;
        std::vector<int64_t> ids;
        const char* pszKey;
        std::string sGone;   // the groups the request deleted
    };
    const Case cases[] = {
        {"storage location", {901}, "QVERR_EXT_GROUP_USED_BY_STORAGE", ""},
        {"location, client and customer", {907}, "QVERR_EXT_GROUP_USED_BY_STORAGE", ""},
        {"client", {902}, "QVERR_EXT_GROUP_USED_BY_CLIENT", ""},
        {"customer", {903}, "QVERR_EXT_GROUP_USED_BY_CUSTOMER", ""},
        {"web portal", {904}, "QVERR_EXT_GROUP_USED_BY_WEBPORTAL", ""},
        {"free, then used", {0, 905, 902, 906}, "QVERR_EXT_GROUP_USED_BY_CLIENT", "905\n"},
        {"zero and below skipped", {0, -3, 906}, nullptr, "906\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const std::string sBefore = Query("SELECT ext_group_id FROM storage_groups ORDER BY 1");
        const std::string sMark = LastAuditId();
        std::vector<ExtStorageGroupList> items;
        for (int64_t nId : c.ids)
            items.push_back(Group(nId, "ignored"));
        const CApiError error = Groups(root, kDelete, items);
        if (c.pszKey != nullptr)
            EXPECT_TRUE(HasKey(error, c.pszKey)) << Describe(error);
        else
            EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
        std::string sGone;
        for (int64_t nId : c.ids)
            if (sBefore.find(std::to_string(nId) + "\n") != std::string::npos &&
                Query("SELECT count(*) FROM storage_groups WHERE ext_group_id = " + std::to_string(nId)) == "0\n")
                sGone += std::to_string(nId) + "\n";
        EXPECT_EQ(sGone, c.sGone);
        std::string sAudit;
        for (size_t i = 0; i < c.sGone.size(); i = c.sGone.find('\n', i) + 1) {
            const std::string sId = c.sGone.substr(i, c.sGone.find('\n', i) - i);
            sAudit += "root|2|Delete: ext_group_id='" + sId + "', ext_group_name='" +
                      (sId == "905" ? "Free" : "Free too") + "'\n";
        }
        EXPECT_EQ(AuditAfter(sMark), sAudit);
    }

    // The storage check, for any operator.
    EXPECT_EQ(Groups(viewer, kCheck, {Group(901, ""), Group(0, "")}).m_nNumber, 0);
    CApiError error = Groups(viewer, kCheck, {Group(901, ""), Group(902, ""), Group(903, "")});
    EXPECT_TRUE(HasKey(error, "QVERR_EXT_GROUP_EMPTY")) << Describe(error);
    EXPECT_TRUE(error.m_sText.ends_with(" (Clients)")) << error.m_sText;
    ASSERT_TRUE(m_Install.Database().Exec("UPDATE storage_locations SET ext_group_id = 901 WHERE ext_group_id = 0"));
    error = Groups(viewer, kCheck, {Group(0, "")});
    EXPECT_TRUE(HasKey(error, "QVERR_EXT_GROUP_EMPTY")) << Describe(error);
    EXPECT_TRUE(error.m_sText.ends_with(" (Default)")) << error.m_sText;
}

// The fill-level limits over the wire: replaced by the administrator (an
// empty list empties them), listed for any operator; the data operator's
// replace changes nothing.  The watched file systems on a tmpfs that holds
// a new storage location: listed unwatched, saved (unflagged items and
// unmounted paths left out), listed watched; the viewer's save is refused;
// a save without flags empties the set.
TEST_F(StorageGroupsServer, FillLevelsAndWatchedFileSystemsAreSavedByTheAdministrator)
{
    const std::string sMount = Path("watched");
    ASSERT_EQ(mkdir(sMount.c_str(), 0700), 0);
    if (mount("tmpfs", sMount.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount tmpfs on " << sMount << " (needs root)";
    m_sMount = sMount;
    char* pResolved = realpath(sMount.c_str(), nullptr);
    ASSERT_NE(pResolved, nullptr);
    const std::string sReal = pResolved;
    free(pResolved);

    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root, data, viewer;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // Fill levels.
    auto Levels = [](COperatorConsole& console, int nOperation, const std::vector<double>& values,
                     std::vector<double>* pAnswer = nullptr) {
        ExtFillLevels_Request_Msg request;
        for (double d : values) {
            ExtFillLevelsList item;
            item.m_dLevelLimit = d;
            request.m_Items.push_back(item);
        }
        ExtFillLevels_Response_Msg response;
        const CApiError error = Call(console, request, response, nOperation);
        if (pAnswer != nullptr) {
            pAnswer->clear();
            for (const ExtFillLevelsList& item : response.m_Items)
                pAnswer->push_back(item.m_dLevelLimit);
        }
        return error;
    };
    CApiError error = Levels(root, 0, {0.9, 0.5, 0.75});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Query("SELECT levellim FROM storage_levels ORDER BY 1"), "0.5\n0.75\n0.9\n");
    std::vector<double> levels;
    error = Levels(viewer, 1, {}, &levels);
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (std::vector<double>{0.5, 0.75, 0.9}));
    std::string sBefore = State();
    EXPECT_TRUE(HasKey(Levels(data, 0, {0.1}), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(State(), sBefore);
    error = Levels(root, 0, {});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Query("SELECT count(*) FROM storage_levels"), "0\n");

    // A storage location on the tmpfs, through the operator's request.
    {
        ExtStorageLoc_Request_Msg request;
        ExtStorageLocList item;
        item.m_sPath = sReal;
        item.m_dTotalSize = 8.0 * 1024 * 1024;
        item.m_dGuardSize = 1024 * 1024;
        item.m_nMaxFiles = 1000;
        request.m_Items.push_back(item);
        ExtStorageLoc_Response_Msg response;
        error = Call(root, request, response, 0);
        ASSERT_EQ(error.m_nNumber, 0) << Describe(error);
    }

    auto Watched = [](COperatorConsole& console, int nOperation, const std::vector<ExtFSMonitorList>& items,
                      std::string* pListed = nullptr) {
        ExtFSMonitor_Request_Msg request;
        for (const ExtFSMonitorList& item : items)
            request.m_Items.push_back(item);
        ExtFSMonitor_Response_Msg response;
        const CApiError error = Call(console, request, response, nOperation);
        if (pListed != nullptr) {
            pListed->clear();
            for (const ExtFSMonitorList& item : response.m_Items)
                *pListed += item.m_sFileSystem + "|" + std::to_string(item.m_nWatched) + "\n";
        }
        return error;
    };
    std::string sListed;
    error = Watched(viewer, 1, {}, &sListed);
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_TRUE(sListed.starts_with(sReal + "|0\n")) << "the last mounted first:\n" << sListed;

    ExtFSMonitorList watched, unflagged;
    watched.m_sFileSystem = sReal;
    watched.m_nWatched = 7;
    unflagged.m_sFileSystem = "/";
    sBefore = State();
    EXPECT_TRUE(HasKey(Watched(viewer, 0, {watched}), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(State(), sBefore);
    error = Watched(root, 0, {unflagged, watched});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Query("SELECT filesys FROM qv_filesys"), sReal + "\n");
    error = Watched(data, 1, {}, &sListed);
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_TRUE(sListed.starts_with(sReal + "|1\n")) << sListed;
    EXPECT_EQ(sListed.find("|1\n", sReal.size() + 3), std::string::npos) << "only the tmpfs is watched:\n" << sListed;

    unflagged.m_sFileSystem = sReal;
    error = Watched(root, 0, {unflagged});
    EXPECT_EQ(error.m_nNumber, 0) << Describe(error);
    EXPECT_EQ(Query("SELECT count(*) FROM qv_filesys"), "0\n");
    error = Watched(viewer, 1, {}, &sListed);
    EXPECT_TRUE(sListed.starts_with(sReal + "|0\n")) << sListed << Describe(error);
}

// In this process: the replace makes the live storage's extended file
// system take the new limits (sorted), also when the list is empty.
class FillLevelsReload : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("storage_locations");
        ShadowTable("storage_levels");
        Exec("INSERT INTO storage_locations (id, path, total_size, guard_size, used_size, used_files, max_files) "
             "VALUES (1, '/nonexistent/fill/', 1000, 0, 0, 0, 10)");
    }
    void TearDown() override
    {
        g_sPathManager.GetExtendFS()->ClearLocations();
        g_sPathManager.GetExtendFS()->SetFillLevels(extendfs::CExtendFSManager::BuiltInFillLevels());
        CPgTestFixture::TearDown();
    }
};

TEST_F(FillLevelsReload, TheReplaceReloadsTheLimitsOfTheLiveStorage)
{
    extendfs::CExtendFSManager& fs = *g_sPathManager.GetExtendFS();
    fs.SetFillLevels({0.25f});
    for (const std::vector<double>& values : {std::vector<double>{0.9, 0.5, 0.75}, std::vector<double>{}}) {
        ExtFillLevels_Request_Msg request;
        for (double d : values) {
            ExtFillLevelsList item;
            item.m_dLevelLimit = d;
            request.m_Items.push_back(item);
        }
        ExtFillLevels_Response_Msg response;
        EXPECT_EQ(OperOnExtFillLevels(nullptr, nullptr, &request, &response, 0), 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << Describe(response.m_Error);
        std::vector<float> expected(values.begin(), values.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(fs.GetFillLevels(), expected);
    }
}

// In this process: a save stores the flagged items in one transaction (a
// refused row keeps the old set and answers the database error); whatever
// it answered, the monitor's set is stale and, in a cluster, event 4 with
// the operator's name goes to the other nodes.
class WatchedFileSystemsSave : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("qv_filesys");
        Exec("ALTER TABLE qv_filesys ADD CONSTRAINT refused_here CHECK (filesys <> '/refused')");
        m_pDispatcher = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pDispatcher->SetLoginEx("root", "", "127.0.0.1");
        g_ClusterManager.SetClusterEventObserver(
            [this](int nEvent, const std::string& sText) { m_Events.push_back(std::to_string(nEvent) + " " + sText); });
    }
    void TearDown() override
    {
        g_ClusterManager.SetClusterEventObserver(nullptr);
        g_ClusterManager.SetClusterConfiguration(0, {});
        CPgTestFixture::TearDown();
    }

    CApiError Save(const std::vector<std::pair<std::string, int32_t>>& items)
    {
        ExtFSMonitor_Request_Msg request;
        for (const auto& [sPath, nFlag] : items) {
            ExtFSMonitorList item;
            item.m_sFileSystem = sPath;
            item.m_nWatched = nFlag;
            request.m_Items.push_back(item);
        }
        ExtFSMonitor_Response_Msg response;
        EXPECT_EQ(OperOnExtFSMonitor(nullptr, m_pDispatcher.get(), &request, &response, 0), 0);
        return response.m_Error;
    }
    std::string Rows()
    {
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery("SELECT filesys FROM qv_filesys ORDER BY 1"));
        std::string s;
        while (rows && rows->Next() == 0)
            s += sysdb::ColumnText(*rows, 0) + "\n";
        return s;
    }

    std::unique_ptr<COperatorServerManager> m_pDispatcher;
    std::vector<std::string> m_Events;
};

TEST_F(WatchedFileSystemsSave, TheSetIsStaleAfterEverySaveAndTheClusterIsToldOnlyWhenClustered)
{
    struct Case {
        const char* pszWhat;
        int nClusterId;
        std::vector<std::pair<std::string, int32_t>> items;
        bool bFails;
        std::string sRows;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"stand-alone", 0, {{"/a", 1}, {"/b", 0}, {"/c", -1}}, false, "/a\n/c\n", {}},
        {"clustered", 3, {{"/d", 2}}, false, "/d\n", {"4 root"}},
        {"refused row keeps the old set", 3, {{"/e", 1}, {"/refused", 1}}, true, "/d\n", {"4 root"}},
        {"no flag empties the set", 0, {{"/d", 0}}, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        g_ClusterManager.SetClusterConfiguration(c.nClusterId, c.nClusterId > 0 ? std::vector<std::string>{"n1", "n2"}
                                                                                 : std::vector<std::string>{});
        m_Events.clear();
        const int64_t nStale = g_FileSysMonitor.InvalidationCount();
        const CApiError error = Save(c.items);
        EXPECT_EQ(error.m_nNumber != 0, c.bFails) << Describe(error);
        if (c.bFails) {
            EXPECT_EQ(error.m_nType, 0x304) << Describe(error);
        }
        EXPECT_EQ(Rows(), c.sRows);
        EXPECT_EQ(g_FileSysMonitor.InvalidationCount(), nStale + 1);
        EXPECT_EQ(m_Events, c.events);
    }
}

}  // namespace operstoragegroups_pg
