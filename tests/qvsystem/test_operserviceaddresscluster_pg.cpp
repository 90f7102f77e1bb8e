// ServiceAddress on three real nodes on 127.0.0.1, each with an "External
// IP Addr" of its own: a console on the director lists the leaves (their
// ids ascending) and then the director, each with the address it was
// configured with.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/clusternodefixture.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/serverfactsmessages.h"

using namespace std::chrono_literals;

namespace operserviceaddresscluster_pg {

namespace {

std::string AddressOf(int64_t nNodeId)
{
    return "192.0.2." + std::to_string(10 + nNodeId);
}

class OperServiceAddressCluster : public CClusterNodeTest {
protected:
    OperServiceAddressCluster() : CClusterNodeTest("qvserviceaddress_") {}
    void SetUp() override
    {
        CClusterNodeTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the cluster is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const char* pszReason = OperatorTestWrappersMissing())
            GTEST_SKIP() << pszReason;
        WriteOperatorTestHost(Dir());
        ASSERT_TRUE(m_pCluster->Prepare(3, "", true));
        ASSERT_TRUE(m_pCluster->Db().Exec(OperatorTestRoleRows()));
        // The address lines go in after Prepare and before Start, so each node has its own when it
        // first reads its configuration. Append mode keeps what the file already holds.
        for (size_t i = 0; i < 3; ++i) {
            std::ofstream config(m_pCluster->Node(i).pInstall->ConfigPath(), std::ios::app);
            config << "External IP Addr : " << AddressOf(m_pCluster->Node(i).nClusterId) << "\n";
            ASSERT_TRUE(config.good());
        }
        m_pCluster->SetEnvironment(OperatorTestEnvironment(Dir()));
        for (size_t i = 0; i < 3; ++i)
            ASSERT_TRUE(m_pCluster->Start(i));
        ASSERT_TRUE(WaitUntil([&] { return m_pCluster->Settled(m_nDirector); }, 90s)) << m_pCluster->ErrorTexts();
    }

    // An index into the cluster's nodes, not a cluster id; the two are kept apart throughout.
    size_t m_nDirector = 0;
};

// The answer's rows as (node id, address).
std::vector<std::pair<int64_t, std::string>> Rows(COperatorConsole& console, CApiError& error)
{
    ServiceAddress_Request_Msg request;
    ServiceAddress_Response_Msg response;
    // The caller's error is overwritten on every call, so a retry that succeeds does not keep an
    // earlier failure.
    error = console.Call(request, response, 0);
    std::vector<std::pair<int64_t, std::string>> rows;
    for (const ServiceAddressList& row : response.m_Items)
        rows.emplace_back(row.m_nNodeId, row.m_sExternalAddress);
    return rows;
}

}  // namespace

TEST_F(OperServiceAddressCluster, TheDirectorListsItsLinkedLeavesThenItselfWithTheirOwnAddresses)
{
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::pair<int64_t, std::string>> expected;
    // Leaves are added in index order, which is the ascending id order only while ids rise with
    // the index.
    for (size_t i = 0; i < 3; ++i)
        if (i != m_nDirector)
            expected.emplace_back(m_pCluster->Node(i).nClusterId, AddressOf(m_pCluster->Node(i).nClusterId));
    const int64_t nDirectorId = m_pCluster->Node(m_nDirector).nClusterId;
    // The director comes last in the answer although its index is 0.
    expected.emplace_back(nDirectorId, AddressOf(nDirectorId));

    COperatorConsole viewer;
    CApiError error;
    ASSERT_TRUE(viewer.Connect(m_pCluster->Node(m_nDirector).nOperatorPort, error)) << error.m_sText;
    error = viewer.LoginW("viewer", OperatorTestPassword("viewer"));
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    // The leaves report their addresses once they have joined.
    std::vector<std::pair<int64_t, std::string>> rows;
    // Rows and error are captured by reference, so after a timeout the comparison below still runs
    // and shows the last answer received.
    EXPECT_TRUE(WaitUntil(
        [&] {
            rows = Rows(viewer, error);
            // Vector equality covers count and order too, so a partial list keeps the wait going.
            return error.m_nNumber == 0 && rows == expected;
        },
        60s))
        << error.m_sText << m_pCluster->ErrorTexts();
    EXPECT_EQ(rows, expected);
}

}  // namespace operserviceaddresscluster_pg
