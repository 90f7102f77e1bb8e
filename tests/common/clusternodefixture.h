// Test support: a case with a cluster of real server programs
// (common/servercluster.h) in a directory of its own and, once it joins,
// this process as one more node of it (common/clustertestnode.h).
//
//   class MyCase : public CClusterNodeTest {
//   protected:
//       MyCase() : CClusterNodeTest("qvmycase_") {}
//   };
//   ASSERT_TRUE(m_pCluster->Prepare(3, "", true));   // start nodes, then
//   ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(nDirector); }, 60s));
//   ASSERT_TRUE(JoinTestNode(3));                     // m_pTestNode is a leaf
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cluster/nodelist.h"
#include "common/clustertestnode.h"
#include "common/servercluster.h"
#include "common/serverdatabase.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

class CClusterNodeTest : public ::testing::Test, protected CTestDir {
protected:
    explicit CClusterNodeTest(const char* pszPrefix) : CTestDir(pszPrefix) {}
    // Skips the case when no PostgreSQL server is there; the cluster is
    // made but not prepared.
    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        m_pCluster = std::make_unique<CServerCluster>(Dir());
    }
    // This process's node leaves before the programs are killed.
    void TearDown() override
    {
        m_pTestNode.reset();
        m_pCluster.reset();
    }
    // This process joined as node nId (1-based) of the backup root's node
    // list; false (the list's error added as a failure) when the list does
    // not read or the join does not end as a leaf.
    bool JoinTestNode(int64_t nId)
    {
        std::vector<NodeEntry> nodes;
        CApiError error;
        if (!ReadNodeListFile(m_pCluster->BackupRoot() + "cluster/config", nodes, error)) {
            ADD_FAILURE() << "node list: " << error.m_sText;
            return false;
        }
        m_pTestNode = std::make_unique<CTestNode>(nId);
        return m_pTestNode->Join(nodes);
    }

    std::unique_ptr<CServerCluster> m_pCluster;
    std::unique_ptr<CTestNode> m_pTestNode;
};
