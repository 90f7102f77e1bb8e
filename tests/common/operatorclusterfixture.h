// Test support: a case with three real server programs (common/
// servercluster.h) whose operators log in through the test's host
// (common/operatorservertest.h), started and settled before the case runs;
// consoles log in on the director (or a node named).
//
//   class MyCase : public COperatorClusterTest {
//   protected:
//       MyCase() : COperatorClusterTest("qvmycase_") { m_NodeLines = {...}; }
//   };
//   COperatorConsole root;
//   ASSERT_TRUE(LogIn(root, "root"));
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/clusternodefixture.h"
#include "common/filetree.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/records/systemadminrecords.h"

// A case that needs more than three nodes or lines of its own in a node's
// configuration says so in its constructor (m_nPrepared installations, of which the
// node list names the first three; m_NodeLines: configuration lines of one
// node each).
class COperatorClusterTest : public CClusterNodeTest {
protected:
    explicit COperatorClusterTest(const char* pszPrefix) : CClusterNodeTest(pszPrefix) {}
    void SetUp() override
    {
        CClusterNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const char* pszReason = OperatorTestWrappersMissing())
            GTEST_SKIP() << pszReason;
        WriteOperatorTestHost(Dir());
        ASSERT_TRUE(m_pCluster->Prepare(m_nPrepared, "", true));
        if (m_nPrepared > kListed) {
            ASSERT_TRUE(KeepListedNodes());
        }
        for (size_t i = 0; i < m_NodeLines.size() && i < m_nPrepared; ++i) {
            std::ofstream config(m_pCluster->Node(i).pInstall->ConfigPath(), std::ios::app);
            config << m_NodeLines[i];
            ASSERT_TRUE(config.good());
        }
        ASSERT_TRUE(m_pCluster->Db().Exec(OperatorTestRoleRows()));
        m_pCluster->SetEnvironment(OperatorTestEnvironment(Dir()));
        for (size_t i = 0; i < kListed; ++i)
            ASSERT_TRUE(m_pCluster->Start(i));
        ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(m_nDirector); }, std::chrono::seconds(90)))
            << m_pCluster->ErrorTexts();
        ASSERT_TRUE(LeavesTakeForwards()) << m_pCluster->ErrorTexts();
    }

    // Whether every running leaf takes what the director forwards to it
    // (a leaf installs its director's link a moment after it logs that it
    // joined, and refuses forwards until then); waited for.
    bool LeavesTakeForwards()
    {
        COperatorConsole root;
        if (!LogIn(root, "root"))
            return false;
        for (size_t i = 0; i < m_pCluster->Size(); ++i) {
            if (i == m_nDirector || !m_pCluster->IsRunning(i))
                continue;
            const bool bTaken = WaitUntil(
                [&] {
                    SysStatus_Request_Msg request;
                    request.m_Header.m_nNodeId = m_pCluster->Node(i).nClusterId;
                    SysStatus_Response_Msg response;
                    return root.Call(request, response, 0).m_nNumber == 0;
                },
                std::chrono::seconds(30));
            if (!bTaken)
                return false;
        }
        return true;
    }

    // The node list's path and its text.
    std::string NodeListPath() const { return m_pCluster->BackupRoot() + "cluster/config"; }
    std::string NodeListText() const { return ReadFileText(NodeListPath()); }
    // Cuts the node list to its first kListed lines (the installations
    // beyond wait to be added).
    bool KeepListedNodes()
    {
        std::ifstream in(NodeListPath());
        std::string sLine;
        std::string sKept;
        for (size_t i = 0; i < kListed && std::getline(in, sLine); ++i)
            sKept += sLine + "\n";
        in.close();
        std::ofstream out(NodeListPath(), std::ios::trunc);
        out << sKept;
        return out.good();
    }

    // A console logged in on the director (or the given node) as the
    // account.
    bool LogIn(COperatorConsole& console, const char* pszAccount, size_t nNode = SIZE_MAX)
    {
        CApiError error;
        if (!console.Connect(m_pCluster->Node(nNode == SIZE_MAX ? m_nDirector : nNode).nOperatorPort, error)) {
            ADD_FAILURE() << error.m_sText;
            return false;
        }
        error = console.LoginW(pszAccount, OperatorTestPassword(pszAccount));
        EXPECT_EQ(error.m_nNumber, 0) << pszAccount << ": " << error.m_sText;
        return error.m_nNumber == 0;
    }

    // The worker process of node i (-1: none now).
    pid_t WorkerOf(size_t i) const
    {
        const std::vector<pid_t> children =
            LiveGroupMembers(m_pCluster->Node(i).pRun->Pid(), m_pCluster->Node(i).pRun->Pid());
        return children.size() == 1 ? children[0] : -1;
    }

    static constexpr size_t kListed = 3;
    size_t m_nPrepared = kListed;
    std::vector<std::string> m_NodeLines;
    size_t m_nDirector = 0;
};
