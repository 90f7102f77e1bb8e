// Storage usage across a cluster: a director and two leaves store and trash
// files in the same two storage locations at once, each through an extended
// file system of its own over the same directories; the leaves sync their
// changes over real loopback links (the join's part done by hand) while the
// director flushes into the test's database on a clock the test moves an
// hour at a time.  Once quiet, storage_locations equals a rescan of the
// directories, each leaf's used figures equal the director's, and the
// hours' history rows add up to the changes.  A leaf whose link is cut
// keeps its changes until a link is back; an exchange the director refused
// is not given back.  Operation 1 reloads the locations of the node that
// receives it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "cluster/usagesync.h"
#include "common/buildpaths.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/serverconnection.h"
#include "common/storageusagescan.h"
#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/apiapplication.h"
#include "util/datetime.h"

namespace usagesynctest {

namespace fs = std::filesystem;

constexpr int64_t kTimeoutMs = 20000;

using Usage = SStorageUsage;

Usage Figures(extendfs::CExtendFSManager& manager, int64_t nId)
{
    std::vector<extendfs::StorageLocationInfo> list;
    manager.GetLocationList(list);
    for (const extendfs::StorageLocationInfo& l : list)
        if (l.id == nId)
            return {l.usedFiles, l.usedSize, l.trashFiles, l.trashSize};
    return {-1, -1, -1, -1};
}

extendfs::LocationUsageDelta Pending(extendfs::CExtendFSManager& manager, int64_t nId)
{
    std::vector<extendfs::LocationUsageDelta> deltas;
    manager.TakeUsageDeltas(deltas);
    manager.ReturnUsageDeltas(deltas);
    for (const extendfs::LocationUsageDelta& d : deltas)
        if (d.id == nId)
            return d;
    return {};
}

// Stores a file of nSize bytes at the path; true when committed.
bool Store(extendfs::CExtendFSManager& manager, const std::string& sPath, size_t nSize, std::string& sWhy)
{
    CApiError error;
    CStoredFileWriter* pWriter = manager.CreateFile(sPath.c_str(), extendfs::CExtendFSManager::CREATE_REPLACE, error);
    if (pWriter == nullptr) {
        sWhy = error.m_sText;
        return false;
    }
    const std::string sData(nSize, 'q');
    bool bDone = pWriter->Write(sData.data(), static_cast<int32_t>(sData.size()), error);
    CSimpleErrorHolder holder;
    bDone = pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder) && bDone;
    delete pWriter;
    if (!bDone)
        sWhy = error.m_sText + (holder.m_Errors.empty() ? "" : holder.m_Errors.front().m_sText);
    return bDone;
}

bool MakeDirectory(extendfs::CExtendFSManager& manager, const std::string& sPath)
{
    CSimpleErrorHolder holder;
    return manager.CreateDirectory(sPath.c_str(), &holder, 0, 0, false);
}

bool Trash(extendfs::CExtendFSManager& manager, const std::string& sPath, std::string& sWhy)
{
    CSimpleErrorHolder holder;
    if (manager.DeleteFile(sPath.c_str(), &holder))
        return true;
    sWhy = holder.m_Errors.empty() ? "?" : holder.m_Errors.front().m_sText;
    return false;
}

// A director that takes a usage sync and answers it only once released
// (at the latest after 20 s).
std::atomic<bool> g_bReleaseSilentDirector{false};

int OnSilentSync(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    for (int n = 0; n < 2000 && !g_bReleaseSilentDirector.load(); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

CApiMessageTable& SilentDirectorMessages()
{
    static constexpr ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
        QV_MESSAGE_ROW(ExtendFSSync, {{0, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}}, ApiAccess::kAny,
                       &OnSilentSync),
    };
    static CApiMessageTable s_Table({kRows});
    return s_Table;
}

// One leaf in this process: a cluster manager of its own, its extended
// file system over the test's locations, its link to the director.
struct SLeaf {
    int64_t nId = 0;
    CClusterManager cluster;
    extendfs::CExtendFSManager fs;
    std::unique_ptr<CListenerTestClient> pLink;
};

// The director node in this process: a cluster manager of its own, the live
// storage's extended file system, the node links' listener; two locations
// of the test's temporary directory in storage_locations.
class UsageSyncPg : public CServerDatabaseTest, protected CTestDir {
protected:
    UsageSyncPg()
        : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir("qvusagesync_"),
          m_Proxies(m_Application.Activities()), m_Service(m_Director, m_Application, m_Proxies),
          m_Listener(m_Service)
    {
    }

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        for (int64_t nId : {1, 2}) {
            fs::create_directories(Root(nId));
            ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (id, path, total_size, guard_size, used_size, "
                                  "used_files, max_files, trash_size, trash_files, ext_group_id) VALUES (" +
                                  std::to_string(nId) + ", '" + Root(nId) + "/', " + std::to_string(1LL << 40) +
                                  ", 0, 0, 0, 10000000, 0, 0, 0)"));
        }
        m_Director.SetClusterConfiguration(1, {"director", "leaf2", "leaf3"});
        m_Director.SetDirector(true);
        CApiError error;
        g_sPathManager.GetExtendFS()->ClearLocations();
        ASSERT_TRUE(m_Director.LoadStorageLocations(error)) << error.m_sText;
        ASSERT_TRUE(m_Listener.Start());
    }
    void TearDown() override
    {
        for (std::unique_ptr<SLeaf>& pLeaf : m_Leaves)
            if (pLeaf->pLink)
                pLeaf->pLink->Close();
        m_Listener.Finish();
        g_sPathManager.GetExtendFS()->ClearLocations();
    }

    std::string Root(int64_t nId) const { return Path("loc" + std::to_string(nId)); }

    // A leaf with its locations loaded from the table and its link taken by
    // the director as the node's.
    SLeaf& AddLeaf(int64_t nId)
    {
        m_Leaves.push_back(std::make_unique<SLeaf>());
        SLeaf& leaf = *m_Leaves.back();
        leaf.nId = nId;
        leaf.cluster.SetClusterConfiguration(static_cast<int>(nId), {"director", "leaf2", "leaf3"});
        CApiError error;
        EXPECT_TRUE(leaf.fs.FillStorageLocations(error)) << error.m_sText;
        Link(leaf);
        return leaf;
    }
    void Link(SLeaf& leaf)
    {
        const std::shared_ptr<Api_Manager> pBefore = m_Listener.Accepted();
        leaf.pLink = std::make_unique<CListenerTestClient>(NodeMessages());
        CApiError error;
        ASSERT_TRUE(leaf.pLink->ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener.Accepted() != pBefore; }));
        m_Director.SetNodeConnection(leaf.nId, m_Listener.Accepted());
        leaf.cluster.SetDirectorConnection(leaf.pLink->Manager());
    }

    extendfs::CExtendFSManager& DirectorFS() { return *g_sPathManager.GetExtendFS(); }
    Usage Stored(int64_t nId)
    {
        const std::string s = m_Db.Query("SELECT used_files, used_size, trash_files, trash_size FROM "
                                         "storage_locations WHERE id = " + std::to_string(nId));
        Usage u;
        if (sscanf(s.c_str(), "%ld|%ld|%ld|%ld", &u.usedFiles, &u.usedSize, &u.trashFiles, &u.trashSize) != 4)
            return {-1, -1, -1, -1};
        return u;
    }

    CClusterManager m_Director;
    CApiApplication m_Application;
    CActivityArray m_Proxies;
    CNodeService m_Service;
    CNodeLinkListener m_Listener;
    std::vector<std::unique_ptr<SLeaf>> m_Leaves;
};

} // namespace usagesynctest

using usagesynctest::Usage;
using usagesynctest::UsageSyncPg;

TEST_F(UsageSyncPg, ThreeNodesStoringAndTrashingAtOnceAddUpToARescan)
{
    using namespace usagesynctest;
    SLeaf& leaf2 = AddLeaf(2);
    SLeaf& leaf3 = AddLeaf(3);
    ASSERT_FALSE(HasFatalFailure());

    // The director's flushes run on a clock that moves ten minutes a pass.
    const time_t tStart = GetPeriodBoundary(PeriodUnitHour, true, time(nullptr)) + 1;
    std::atomic<int> nFlushes{0};
    std::mutex flushLock;
    auto flushDirector = [&] {
        std::lock_guard<std::mutex> lock(flushLock);
        CApiError error;
        const time_t tNow = tStart + 600 * nFlushes.fetch_add(1);
        EXPECT_TRUE(m_Director.UpdateStorageLocationUsage(error, tNow)) << error.m_sText;
        return tNow;
    };

    constexpr int kFiles = 60;
    std::atomic<int> nSyncFailures{0};
    // Each node its own tree: files stored, every third one trashed again,
    // the leaves syncing and the director flushing every fifth file.
    auto work = [&](extendfs::CExtendFSManager& manager, const std::string& sTop, SLeaf* pLeaf) {
        for (int n = 0; n < 4; ++n)
            EXPECT_TRUE(MakeDirectory(manager, sTop + "/d" + std::to_string(n)));
        for (int n = 0; n < kFiles; ++n) {
            const std::string sPath = sTop + "/d" + std::to_string(n % 4) + "/f" + std::to_string(n);
            std::string sWhy;
            EXPECT_TRUE(Store(manager, sPath, 100 + 37 * static_cast<size_t>(n), sWhy)) << sPath << ": " << sWhy;
            if (n % 3 == 2) {
                EXPECT_TRUE(Trash(manager, sPath, sWhy)) << sPath << ": " << sWhy;
            }
            if (n % 5 != 4)
                continue;
            if (pLeaf == nullptr) {
                flushDirector();
                continue;
            }
            CApiError error;
            if (SyncLocationUsage(manager, pLeaf->pLink->Manager(), kTimeoutMs, error) != UsageSyncOutcome::kDone)
                ++nSyncFailures;
        }
    };
    std::thread director([&] { work(DirectorFS(), "n1", nullptr); });
    std::thread second([&] { work(leaf2.fs, "n2", &leaf2); });
    std::thread third([&] { work(leaf3.fs, "n3", &leaf3); });
    director.join();
    second.join();
    third.join();
    EXPECT_EQ(nSyncFailures.load(), 0);

    // Quiet: the leaves' last changes, the director's flush, and the
    // leaves once more for the totals that include the other leaf's.
    for (SLeaf* pLeaf : {&leaf2, &leaf3}) {
        CApiError error;
        ASSERT_EQ(SyncLocationUsage(pLeaf->fs, pLeaf->pLink->Manager(), kTimeoutMs, error), UsageSyncOutcome::kDone)
            << error.m_sText;
    }
    const time_t tLast = flushDirector();
    for (SLeaf* pLeaf : {&leaf2, &leaf3}) {
        CApiError error;
        ASSERT_EQ(SyncLocationUsage(pLeaf->fs, pLeaf->pLink->Manager(), kTimeoutMs, error), UsageSyncOutcome::kDone)
            << error.m_sText;
    }

    int64_t nAllFiles = 0;
    for (int64_t nId : {1, 2}) {
        SCOPED_TRACE("location " + std::to_string(nId));
        const Usage found = RescanStorage(Root(nId));
        nAllFiles += found.usedFiles;
        EXPECT_EQ(Stored(nId), found);
        EXPECT_EQ(Figures(DirectorFS(), nId), found);
        for (SLeaf* pLeaf : {&leaf2, &leaf3}) {
            const Usage figures = Figures(pLeaf->fs, nId);
            EXPECT_EQ(figures.usedFiles, found.usedFiles) << "leaf " << pLeaf->nId;
            EXPECT_EQ(figures.usedSize, found.usedSize) << "leaf " << pLeaf->nId;
        }
        // The hours' rows: the changes of every node add up to the totals
        // (the locations started empty), the last row holds them.
        const std::string sSums = m_Db.Query(
            "SELECT sum(online_file_add - online_file_del), sum(online_size_add - online_size_del), "
            "sum(trash_file_add - trash_file_del), sum(trash_size_add - trash_size_del) FROM "
            "storage_usage_history WHERE id = " + std::to_string(nId));
        EXPECT_EQ(sSums, std::to_string(found.usedFiles) + "|" + std::to_string(found.usedSize) + "|" +
                             std::to_string(found.trashFiles) + "|" + std::to_string(found.trashSize) + "\n");
        const std::string sLast = m_Db.Query(
            "SELECT online_file_total, online_size_total, trash_file_total, trash_size_total FROM "
            "storage_usage_history WHERE id = " + std::to_string(nId) + " ORDER BY time DESC LIMIT 1");
        EXPECT_EQ(sLast, std::to_string(found.usedFiles) + "|" + std::to_string(found.usedSize) + "|" +
                             std::to_string(found.trashFiles) + "|" + std::to_string(found.trashSize) + "\n");
    }
    // Each node's tree: its top, four directories, the files not trashed.
    EXPECT_GE(nAllFiles, 3 * (1 + 4 + kFiles - kFiles / 3)) << "every node stored";
    // One row per location and hour the flushes touched.
    const int nHours = static_cast<int>((tLast - tStart) / 3600) + 1;
    EXPECT_GE(nHours, 3);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage_usage_history"), std::to_string(2 * nHours) + "\n");
    EXPECT_EQ(m_Db.Query("SELECT count(DISTINCT time) FROM storage_usage_history"), std::to_string(nHours) + "\n");
}

TEST_F(UsageSyncPg, ACutLinkLosesNothingAndARefusedExchangeIsNotGivenBack)
{
    using namespace usagesynctest;
    SLeaf& leaf = AddLeaf(2);
    ASSERT_FALSE(HasFatalFailure());
    std::string sWhy;
    ASSERT_TRUE(MakeDirectory(leaf.fs, "n2"));
    ASSERT_TRUE(Store(leaf.fs, "n2/a", 1000, sWhy)) << sWhy;
    ASSERT_TRUE(Store(leaf.fs, "n2/b", 3000, sWhy)) << sWhy;

    // The link cut: nothing leaves, everything stays pending, also through
    // the manager's flush of a leaf.
    leaf.pLink->Close();
    CApiError error;
    EXPECT_EQ(SyncLocationUsage(leaf.fs, leaf.pLink->Manager(), kTimeoutMs, error), UsageSyncOutcome::kNotSent);
    EXPECT_EQ(SyncLocationUsage(leaf.fs, nullptr, kTimeoutMs, error), UsageSyncOutcome::kNotSent);
    ASSERT_TRUE(Trash(leaf.fs, "n2/a", sWhy)) << sWhy;
    int64_t nPendingFiles = 0;
    for (int64_t nId : {1, 2})
        nPendingFiles += Pending(leaf.fs, nId).filesAdded;
    EXPECT_GE(nPendingFiles, 3) << "a directory and two files";

    // A new link: the changes kept reach the director in one exchange.
    Link(leaf);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(SyncLocationUsage(leaf.fs, leaf.pLink->Manager(), kTimeoutMs, error), UsageSyncOutcome::kDone)
        << error.m_sText;
    ASSERT_TRUE(m_Director.UpdateStorageLocationUsage(error)) << error.m_sText;
    for (int64_t nId : {1, 2}) {
        EXPECT_EQ(Stored(nId), RescanStorage(Root(nId))) << "location " << nId;
        EXPECT_TRUE(Pending(leaf.fs, nId).IsZero()) << "location " << nId;
    }

    // A director that is no longer one refuses; the leaf's changes were
    // sent and are not put back.
    ASSERT_TRUE(Store(leaf.fs, "n2/c", 500, sWhy)) << sWhy;
    m_Director.SetDirector(false);
    EXPECT_EQ(SyncLocationUsage(leaf.fs, leaf.pLink->Manager(), kTimeoutMs, error), UsageSyncOutcome::kFailed);
    EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("QVERR_N1_NOT_DIRECTOR").m_nNumber) << error.m_sText;
    for (int64_t nId : {1, 2})
        EXPECT_TRUE(Pending(leaf.fs, nId).IsZero()) << "location " << nId;
}

TEST_F(UsageSyncPg, AQuietLeafGetsEveryTotalAndUnknownLocationsAreDroppedOnBothSides)
{
    using namespace usagesynctest;
    SLeaf& leaf = AddLeaf(2);
    ASSERT_FALSE(HasFatalFailure());
    CApiError error;
    extendfs::CStorageLocation* pOne = DirectorFS().FindLocation(1, error);
    ASSERT_NE(pOne, nullptr);
    pOne->UpdateData(3700000000, 4);
    // A location the director does not hold, on the leaf only.
    leaf.fs.AddLocation(new extendfs::CStorageLocation(9, Path("loc9"), 100, 1000, 1, 10, 0, 0, 0));

    // Directly: a request of no items gets every director location.
    ExtendFSSync_Request_Msg request;
    ExtendFSSync_Response_Msg response;
    ASSERT_TRUE(ApplyUsageSync(DirectorFS(), request, response));
    ASSERT_EQ(response.m_Items.size(), 2u);
    EXPECT_EQ(response.m_Items[0].m_nLocationId, 1);
    EXPECT_EQ(response.m_Items[0].m_dAddedSize, 3700000000.0);
    EXPECT_EQ(response.m_Items[0].m_nAddedFiles, 4);
    EXPECT_EQ(response.m_Items[0].m_dRemovedSize, 0.0);

    // Over the link: the leaf's change of location 9 is dropped by the
    // director, its own location 9 keeps its figures, 1 takes the director's.
    leaf.fs.FindLocation(9, error)->UpdateData(5, 1);
    ASSERT_EQ(SyncLocationUsage(leaf.fs, leaf.pLink->Manager(), kTimeoutMs, error), UsageSyncOutcome::kDone)
        << error.m_sText;
    EXPECT_EQ(Figures(leaf.fs, 1), (Usage{4, 3700000000, 0, 0}));
    EXPECT_EQ(Figures(leaf.fs, 9), (Usage{2, 15, 0, 0}));
    EXPECT_EQ(Figures(DirectorFS(), 1), (Usage{4, 3700000000, 0, 0}));

    // A size beyond 32 bits arrives as the same integer.
    leaf.fs.FindLocation(2, error)->UpdateData(3700000000, 1);
    ASSERT_EQ(SyncLocationUsage(leaf.fs, leaf.pLink->Manager(), kTimeoutMs, error), UsageSyncOutcome::kDone)
        << error.m_sText;
    EXPECT_EQ(Figures(DirectorFS(), 2), (Usage{1, 3700000000, 0, 0}));
    EXPECT_EQ(Pending(DirectorFS(), 2).sizeAdded, 3700000000) << "counted for the director's history";
}

// Only a node's link reaches the figures: another connection is refused
// for either operation, and a third operation is not one of the message.
TEST_F(UsageSyncPg, TheHandlerTakesOnlyNodeLinksAndItsTwoOperations)
{
    using namespace usagesynctest;
    const std::shared_ptr<CNodeDispatcher> pOther = m_Service.MakeDispatcher(nullptr);
    const struct {
        const char* pszCase;
        int nOperation;
        const char* pszRefusal;
        int nResult;
    } cases[] = {
        {"sync from another connection", kUsageSyncOperation, "QVERR_N1_NOT_NODE_CONNECTION", 0},
        {"reload from another connection", kLocationReloadOperation, nullptr, Api_Server_Manager::kResultNoSend},
        {"another operation", 2, "QVERR_INVALID_OPERATION", 0},
    };
    for (const auto& c : cases) {
        ExtendFSSync_Request_Msg request;
        ExtendFSSyncList item;
        item.m_nLocationId = 1;
        item.m_dAddedSize = 500;
        item.m_nAddedFiles = 5;
        request.m_Items.push_back(item);
        ExtendFSSync_Response_Msg response;
        EXPECT_EQ(m_Service.HandleExtendFSSync(*pOther, &request, &response, c.nOperation), c.nResult) << c.pszCase;
        EXPECT_EQ(response.m_Error.m_nNumber,
                  c.pszRefusal ? CTranslatedLocalizedString(c.pszRefusal).m_nNumber : 0)
            << c.pszCase;
        EXPECT_TRUE(response.m_Items.empty()) << c.pszCase;
        EXPECT_EQ(Figures(DirectorFS(), 1), (Usage{0, 0, 0, 0})) << c.pszCase << ": nothing applied";
    }
}

// Operation 1 on a node: its locations read again from the table (a new
// row loaded), no answer; posted by the director to every linked node.
TEST_F(UsageSyncPg, OperationOneReloadsTheReceivingNodesLocations)
{
    using namespace usagesynctest;
    m_Director.SetDirector(false);
    CListenerTestClient link(NodeMessages());
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener.Accepted() != nullptr; }));
    m_Director.SetDirectorConnection(m_Listener.Accepted());
    m_Director.SetDirectorNodeId(1);
    fs::create_directories(Root(3));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (id, path, total_size, guard_size, used_size, used_files, "
                          "max_files, ext_group_id) VALUES (3, '" + Root(3) + "/', 1000, 0, 7, 1, 100, 0)"));
    link.Manager()->PostRequest(new ExtendFSSync_Request_Msg(), kLocationReloadOperation, 0);
    EXPECT_TRUE(ListenerWaitUntil([&] { return Figures(DirectorFS(), 3).usedSize == 7; }));

    // The director's side: one post per connected node link.
    CClusterManager director;
    director.SetClusterConfiguration(1, {"director", "leaf2", "leaf3"});
    director.SetNodeConnection(2, link.Manager());
    EXPECT_EQ(BroadcastLocationReload(director), 1u);
    link.Close();
    EXPECT_EQ(BroadcastLocationReload(director), 0u);
}

// The manager's flush on a leaf: without a director link, and while the
// node joins, the changes stay pending and nothing is written.
TEST_F(UsageSyncPg, ALeafsFlushWithoutALinkOrWhileJoiningKeepsItsChanges)
{
    using namespace usagesynctest;
    CClusterManager leaf;
    leaf.SetClusterConfiguration(2, {"director", "leaf2", "leaf3"});
    CApiError error;
    DirectorFS().FindLocation(1, error)->UpdateData(700, 3);
    for (bool bJoining : {true, false}) {
        leaf.SetJoining(bJoining);
        ASSERT_TRUE(leaf.UpdateStorageLocationUsage(error)) << error.m_sText;
        const extendfs::LocationUsageDelta pending = Pending(DirectorFS(), 1);
        EXPECT_EQ(pending.sizeAdded, 700) << "joining " << bJoining;
        EXPECT_EQ(pending.filesAdded, 3) << "joining " << bJoining;
    }
    EXPECT_EQ(Stored(1), (Usage{0, 0, 0, 0}));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage_usage_history"), "0\n");
}

// The run's end on a leaf whose director is linked but does not answer: the
// flush waits its bound, not the director call time (configuration -40, 600
// s by default), and the exchange counts as failed - logged, the changes
// not given back, as for any sync the director may have applied.
TEST_F(UsageSyncPg, ALeafsFlushWithinItsBoundEndsOnTimeWithASilentDirector)
{
    using namespace usagesynctest;
    g_bReleaseSilentDirector = false;
    CListenerTestServer silent(SilentDirectorMessages());
    ASSERT_TRUE(silent.Start());
    CListenerTestClient link(NodeMessages());
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(silent.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    CClusterManager leaf;
    leaf.SetClusterConfiguration(2, {"director", "leaf2", "leaf3"});
    leaf.SetDirectorConnection(link.Manager());
    DirectorFS().FindLocation(1, error)->UpdateData(700, 3);

    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(leaf.UpdateStorageLocationUsageWithin(error, std::chrono::milliseconds(300)));
    const auto elapsed = std::chrono::steady_clock::now() - tStart;
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_TRUE(Pending(DirectorFS(), 1).IsZero());
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ex_text = 'flush storage status' AND error = " +
                         std::to_string(CTranslatedLocalizedString("QVERR_N1_DIRECTOR_CALL_TIMEOUT").m_nNumber)),
              "1\n");
    // The bound is in the text, in whole seconds.
    EXPECT_EQ(m_Db.Query("SELECT ev_text FROM event_log WHERE ex_text = 'flush storage status'"),
              "The director did not answer within 0 seconds\n");

    g_bReleaseSilentDirector = true;
    leaf.SetDirectorConnection(nullptr);
    link.Close();
    silent.Finish();
}
