// A leaf's link-cache entries reach the director's extfs_root_cache: the
// leaf's flush posts them over a real loopback link (the join's part done by
// hand), the director merges them into its g_ExtLinkCache, leaving out
// locations it does not hold, and its own flush writes them.  The director
// refuses the message on another node, on a link that is not a node's, and
// for another operation.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/extfslink.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/buildpaths.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/serverconnection.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/extfslinkrecords.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/apiapplication.h"

using extendfs::LinkCacheKey;

namespace extfslinktest {

// The leaf's place in the node list {"director", "leaf"}, counted from 1; the director is
// configured as node 1 of the same list.
constexpr int64_t kLeafNode = 2;

// The arguments come in the order of a LinkCacheKey (account, client, set) with the location last,
// so a call reads like an Insert into the link cache.
ExtFSLinkList Item(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nLocation)
{
    ExtFSLinkList item;
    item.m_nAccountId = nAccount;
    item.m_nBoxId = nClient;
    item.m_nSetId = nSet;
    item.m_nLocationId = nLocation;
    return item;
}

// The director node in this process: a cluster manager of its own, the
// live storage's locations 1 and 2, the process's g_ExtLinkCache.
class ExtFSLinkPg : public CServerDatabaseTest {
protected:
    // The service takes the director, the application and the proxies, and the listener takes the
    // service. Members are built in the order of their declaration below, so that order must stay
    // as it is.
    ExtFSLinkPg() : CServerDatabaseTest(buildpaths::SqlDir(), false), m_Proxies(m_Application.Activities()),
                    m_Service(m_Director, m_Application, m_Proxies), m_Listener(m_Service) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // The base may skip or fail the test. GoogleTest still calls TearDown after this return,
        // so TearDown must cope with a listener that was not started.
        if (IsSkipped() || HasFatalFailure())
            return;
        // No join runs here, so the node's number and its director role are set by hand.
        m_Director.SetClusterConfiguration(1, {"director", "leaf"});
        m_Director.SetDirector(true);
        // The path manager and g_ExtLinkCache belong to the whole process: what is added here has
        // to go again in TearDown, or later tests would see it.
        g_sPathManager.GetExtendFS()->AddLocation(new extendfs::CStorageLocation(1, "/srv/one/"));
        g_sPathManager.GetExtendFS()->AddLocation(new extendfs::CStorageLocation(2, "/srv/two/"));
        extendfs::g_ExtLinkCache.Clear();
        ASSERT_TRUE(m_Listener.Start());
    }
    void TearDown() override
    {
        // The listener ends first, because a message still being served would use the locations
        // and the cache cleared below.
        m_Listener.Finish();
        g_sPathManager.GetExtendFS()->ClearLocations();
        extendfs::g_ExtLinkCache.Clear();
        CServerDatabaseTest::TearDown();
    }

    CClusterManager m_Director;
    CApiApplication m_Application;
    CActivityArray m_Proxies;
    CNodeService m_Service;
    CNodeLinkListener m_Listener;
};

} // namespace extfslinktest

using extfslinktest::ExtFSLinkPg;
using extfslinktest::kLeafNode;

TEST_F(ExtFSLinkPg, ALeafsEntriesReachTheDirectorsTableThroughItsCache)
{
    // The leaf and its link; the director takes it as the leaf's.
    CClusterManager leafCluster;
    leafCluster.SetClusterConfiguration(kLeafNode, {"director", "leaf"});
    CListenerTestClient link(NodeMessages());
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    // The client can be through its handshake before the listener has handed over its end, and the
    // next step needs that end.
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener.Accepted() != nullptr; }));
    // Stands in for the join's result. The director refuses entries from a connection that is not
    // registered as a node's.
    m_Director.SetNodeConnection(kLeafNode, m_Listener.Accepted());

    // A cache of its own for the leaf: both nodes live in one process, and g_ExtLinkCache plays
    // the director's.
    extendfs::CLinkCache leaf;
    const time_t tNow = time(nullptr);
    // Without a director link the batch stays for the next flush.
    leaf.Insert(9, 9, 9, 1);
    // Having nobody to send to is no failure: the flush returns true and the entry stays pending.
    ASSERT_TRUE(leaf.Flush(false, DirectorLinkSender(leafCluster), tNow));
    EXPECT_EQ(leaf.Pending(), (std::map<LinkCacheKey, int64_t>{{{9, 9, 9}, 1}}));

    leaf.Insert(1, 2, 3, 1);
    leaf.Insert(1, 2, 4, 2);
    leaf.Insert(4, 0, 0, 2);
    leaf.Insert(1, 2, 5, 7);             // a location the director does not hold
    // 0x100000001 is 2^32 + 1. Cut to 32 bits it would become 1, a location the director holds,
    // and would show up as a wrong entry for (1, 2, 0).
    leaf.Insert(1, 2, 0, 0x100000001);   // more than an item carries
    leafCluster.SetDirectorConnection(link.Manager());
    // The time is an argument, so the test moves 121 seconds on without waiting.
    ASSERT_TRUE(leaf.Flush(false, DirectorLinkSender(leafCluster), tNow + 121));
    // The entry (9, 9, 9) left over from the first flush travels with this batch; sets 5 and 0 of
    // client 2 are missing.
    const std::map<LinkCacheKey, int64_t> expected{{{1, 2, 3}, 1}, {{1, 2, 4}, 2}, {{4, 0, 0}, 2}, {{9, 9, 9}, 1}};
    // The post gets no answer, so the merge can only be awaited. Comparing the whole map catches
    // surplus entries as well as missing ones.
    ASSERT_TRUE(ListenerWaitUntil([&] { return extendfs::g_ExtLinkCache.Pending() == expected; }))
        << extendfs::g_ExtLinkCache.Pending().size();

    ASSERT_TRUE(extendfs::g_ExtLinkCache.Flush(true, nullptr, time(nullptr) + 121));
    EXPECT_EQ(m_Db.Query("SELECT acc_id, box_id, req_id, loc_id FROM extfs_root_cache ORDER BY 1, 2, 3"),
              "1|2|3|1\n1|2|4|2\n4|0|0|2\n9|9|9|1\n");

    // leafCluster is declared before the link and outlives it, so it lets go of the connection
    // before that closes.
    leafCluster.SetDirectorConnection(nullptr);
    link.Close();
}

// 500 set roots a leaf found within the interval leave in one message and
// reach the director's table; a root the table knew on another location is
// moved with one warning.
TEST_F(ExtFSLinkPg, FiveHundredRootsOfALeafReachTheTableInOneMessage)
{
    // The row that will conflict: the leaf finds set 250 on 1 + 250 % 2 = 1, while the table says
    // 2.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO extfs_root_cache (acc_id, box_id, req_id, loc_id) VALUES (3, 7, 250, 2)"));
    CClusterManager leafCluster;
    leafCluster.SetClusterConfiguration(kLeafNode, {"director", "leaf"});
    CListenerTestClient link(NodeMessages());
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener.Accepted() != nullptr; }));
    m_Director.SetNodeConnection(kLeafNode, m_Listener.Accepted());
    leafCluster.SetDirectorConnection(link.Manager());

    extendfs::CLinkCache leaf;
    const time_t tNow = time(nullptr);
    // A flush with nothing pending fixes the starting time, so that the 500 entries wait together
    // for the one 121 seconds later.
    ASSERT_TRUE(leaf.Flush(false, DirectorLinkSender(leafCluster), tNow));
    for (int64_t nSet = 1; nSet <= 500; ++nSet)
        leaf.Insert(3, 7, nSet, 1 + nSet % 2);   // set 250 on location 1, the table says 2
    std::vector<size_t> messages;
    const extendfs::LinkCacheSender director = DirectorLinkSender(leafCluster);
    // The wrapper notes the size of each batch and passes the real sender's result back to the
    // flush.
    ASSERT_TRUE(leaf.Flush(false,
                           [&](const std::vector<extendfs::LinkCacheEntry>& entries) {
                               messages.push_back(entries.size());
                               return director(entries);
                           },
                           tNow + 121));
    EXPECT_EQ(messages, (std::vector<size_t>{500}));
    ASSERT_TRUE(ListenerWaitUntil([&] { return extendfs::g_ExtLinkCache.Pending().size() == 500; }))
        << extendfs::g_ExtLinkCache.Pending().size();
    ASSERT_TRUE(extendfs::g_ExtLinkCache.Flush(true, nullptr, time(nullptr) + 121));
    // 250 even sets on location 1 and 250 odd ones on 2 add up to 750. Had set 250 kept its old
    // location the sum would be 751, and a second row for it would make the count 501.
    EXPECT_EQ(m_Db.Query("SELECT count(*), sum(loc_id) FROM extfs_root_cache WHERE acc_id = 3 AND box_id = 7"),
              "500|750\n");
    // Logged events have to be written out before the table can be queried for them.
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE error = " +
                         std::to_string(CTranslatedLocalizedString("QVERR_DETECT_MODIFIED_EXTLINK").m_nNumber)),
              "1\n");
    leafCluster.SetDirectorConnection(nullptr);
    link.Close();
}

// Calls the handler directly, so that its return value and response can be seen. Each refused case
// differs from the taken one in a single condition.
TEST_F(ExtFSLinkPg, TheDirectorTakesTheMessageOnlyAsDirectorFromANodesLinkWithOperation0)
{
    CListenerTestClient link(NodeMessages());
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Listener.Accepted() != nullptr; }));
    // The cases below hold plain pointers, so these two shared pointers must live as long as the
    // loop.
    const std::shared_ptr<CNodeDispatcher> pNodeLink = m_Service.MakeDispatcher(m_Listener.Accepted());
    const std::shared_ptr<CNodeDispatcher> pOtherLink = m_Service.MakeDispatcher(nullptr);
    const int64_t nRefused = CTranslatedLocalizedString("QVERR_INVALID_OPERATION").m_nNumber;

    const struct {
        const char* pszCase;
        bool bNodeLink, bDirector;
        CNodeDispatcher* pDispatcher;
        int nOperation;
        bool bTaken;
    } cases[] = {
        {"not yet a node's link", false, true, pNodeLink.get(), 0, false},
        {"no link at all", true, true, pOtherLink.get(), 0, false},
        {"not the director", true, false, pNodeLink.get(), 0, false},
        {"another operation", true, true, pNodeLink.get(), 1, false},
        {"taken", true, true, pNodeLink.get(), 0, true},
    };
    for (const auto& c : cases) {
        // Link and role are set anew for each case, as the director keeps them from one case to
        // the next.
        m_Director.SetNodeConnection(kLeafNode, c.bNodeLink ? m_Listener.Accepted() : nullptr);
        m_Director.SetDirector(c.bDirector);
        extendfs::g_ExtLinkCache.Clear();
        ExtFSLink_Request_Msg request;
        request.m_Items.push_back(extfslinktest::Item(1, 1, 1, 1));
        ExtFSLink_Response_Msg response;
        const int nResult = m_Service.HandleExtFSLink(*c.pDispatcher, &request, &response, c.nOperation);
        if (c.bTaken) {
            // The sender waits for no reply, so success suppresses the response; a refusal returns
            // 0 and carries its error in the response.
            EXPECT_EQ(nResult, Api_Server_Manager::kResultNoSend) << c.pszCase << ": no answer";
            EXPECT_EQ(response.m_Error.m_nNumber, 0) << c.pszCase;
            EXPECT_EQ(extendfs::g_ExtLinkCache.Lookup(1, 1, 1), 1) << c.pszCase;
        } else {
            EXPECT_EQ(nResult, 0) << c.pszCase;
            EXPECT_EQ(response.m_Error.m_nNumber, nRefused) << c.pszCase;
            EXPECT_TRUE(extendfs::g_ExtLinkCache.Known().empty()) << c.pszCase;
        }
    }
    link.Close();
}

// Items are taken in order. Key (1, 2, 3) goes from location 1 to 2, (5, 0, 0) is dropped for
// location 9, and (1, 2, 4) keeps 2 because its later item names the unknown 9.
TEST(ExtFSLinkItems, TheLaterOfTwoItemsWithOneKeyWinsAndUnknownLocationsAreLeftOut)
{
    ExtFSLink_Request_Msg request;
    request.m_Items.push_back(extfslinktest::Item(1, 2, 3, 1));
    request.m_Items.push_back(extfslinktest::Item(5, 0, 0, 9));
    request.m_Items.push_back(extfslinktest::Item(1, 2, 3, 2));
    request.m_Items.push_back(extfslinktest::Item(1, 2, 4, 2));
    request.m_Items.push_back(extfslinktest::Item(1, 2, 4, 9));
    EXPECT_EQ(ExtFSLinkEntries(request, {1, 2}),
              (std::map<LinkCacheKey, int64_t>{{{1, 2, 3}, 2}, {{1, 2, 4}, 2}}))
        << "an unknown location does not undo a known one";

    // A message of another type yields an empty map.
    ExtFSLink_Response_Msg other;
    EXPECT_TRUE(ExtFSLinkEntries(other, {1, 2}).empty());
}

TEST(ExtFSLinkItems, NothingIsPostedWithoutAConnectedLinkOrWithoutAnItemThatFits)
{
    EXPECT_FALSE(PostExtFSLink(nullptr, {{1, 1, 1, 1}}));
    CListenerTestServer director(NodeMessages());
    ASSERT_TRUE(director.Start());
    CListenerTestClient link(NodeMessages());
    CApiError error;
    ASSERT_TRUE(link.ConnectEncrypted(director.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
    EXPECT_FALSE(PostExtFSLink(link.Manager(), {})) << "empty";
    // Each entry has one value just outside the signed 32-bit range: 2^31 as the account, and
    // -2^31 - 1 as the client. Both are left out, and with no item remaining nothing is posted.
    EXPECT_FALSE(PostExtFSLink(link.Manager(), {{int64_t{1} << 31, 1, 1, 1}, {1, -(int64_t{1} << 31) - 1, 1, 1}}));
    // The same link takes an entry that fits, so the refusals above were due to the entries.
    EXPECT_TRUE(PostExtFSLink(link.Manager(), {{1, 1, 1, 1}}));
    link.Close();
    EXPECT_FALSE(PostExtFSLink(link.Manager(), {{1, 1, 1, 1}})) << "closed";
    director.Finish();
}
