// Tunnelled operator requests on PostgreSQL.  The running server's billing
// port: the carrier known to MessageStatus, refused until the billing
// service has logged in, the stream staying in step after a refused carrier
// with a body of several chunks.  In process, on a database of the test's
// own: carried requests (a customer list of 1,000, bandwidth, the server's
// version) answer body for body what the operator handlers answer an
// operator.  Logged in on the real server: a carried customer list of
// 1,000 answers body for body as on the operator port, ClusterStatus'
// changes are refused with the cluster's read-out unchanged, nesting is
// refused, a carried MessageStatus answers.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "common/billingclient.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/rawframes.h"
#include "common/serverconnection.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/records/clusterrecords.h"
#include "ombrixapi/records/wexrecords.h"
#include "process/apimessagetable.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/billing/billingtunnel.h"
#include "qvsystem/operator/operatormessages.h"

namespace billingtunnelruntest {
namespace {

class BillingTunnelRun : public COperatorServerTest {};

TEST_F(BillingTunnelRun, CarrierIsKnownAndRefusedBeforeLogin)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    CBillingTestClient billing;
    CApiError error;
    ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error); }, kServerDeadline))
        << error.m_sText;
    COperatorConsole& console = billing.Console();
    EXPECT_EQ(console.MessageStatus(4780, 3), 1);
    EXPECT_EQ(console.MessageStatus(4780, 2), 0);

    // A carried MessageStatus, and a body of two chunks and a half.
    for (const size_t nBody : {size_t(8), size_t(80000)}) {
        CBillingTestClient::Tunnelled sent;
        sent.nId = 5562;
        sent.nVersion = 1;
        sent.body.assign(nBody, 0);
        CBillingTestClient::TunnelAnswer answer;
        EXPECT_TRUE(HasKey(billing.Tunnel(sent, answer), "QVERR_UNAUTHORIZED_REQUEST")) << nBody;
        EXPECT_TRUE(answer.chunkLengths.empty());
        EXPECT_EQ(console.Client().KeepAlive().m_nNumber, 0) << nBody;
    }
}

// ---- in process ----

// The bytes of one record as it goes on the wire.
Bytes RecordBytes(const ApiRecordLayout& layout, const void* pRecord)
{
    CMemoryArchive memory(nullptr, 0, static_cast<size_t>(apirecord::GetSize(layout, pRecord, nullptr)) + 16);
    int32_t nField = 0;
    for (int nGuard = 0; !apirecord::Write(layout, pRecord, nField, &memory.Archive()); ++nGuard)
        if (nGuard > 100000)
            return {};
    EXPECT_TRUE(memory.Archive().Flush());
    return memory.Written();
}

// The carried body of a message: its header's bytes and its items'.
Bytes CarriedBody(Api_RecordMessage& message)
{
    Bytes body = RecordBytes(message.HeaderLayout(), message.HeaderData());
    for (size_t i = 0; i < message.ItemCount(); ++i) {
        const Bytes item = RecordBytes(message.ItemLayout(), message.ItemData(i));
        body.insert(body.end(), item.begin(), item.end());
    }
    return body;
}

class BillingTunnelBodies : public CServerDatabaseTest {
protected:
    BillingTunnelBodies() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    // The operator request tunnelled by the billing service over the
    // server's tables, as the server reads it off the wire; the answer.
    void Tunnel(int32_t nId, int32_t nVersion, int32_t nOperation, Api_RecordMessage& request,
                WexMessageMarshaller_Response_Msg& answer)
    {
        CBillingTestClient::Tunnelled sent;
        sent.nId = nId;
        sent.nVersion = nVersion;
        sent.nOperation = nOperation;
        sent.body = CarriedBody(request);
        BillingClientWex_Request_Msg clientRequest;
        CBillingTestClient::BuildTunnel(sent, clientRequest);
        clientRequest.ResetWrite();
        const int64_t nSize = clientRequest.GetSize(nullptr, 3);
        CMemoryArchive out(nullptr, 0, static_cast<size_t>(nSize) + 16);
        for (int nGuard = 0; !clientRequest.Write(&out.Archive(), 3); ++nGuard)
            ASSERT_LT(nGuard, 100000);
        ASSERT_TRUE(out.Archive().Flush());
        const Bytes wire = out.Written();
        CMemoryArchive in(wire.data(), wire.size());
        in.Archive().m_nMessageRemaining = static_cast<int64_t>(wire.size());
        WexMessageMarshaller_Request_Msg carrier;
        for (int nGuard = 0; !carrier.Read(&in.Archive(), 3); ++nGuard)
            ASSERT_LT(nGuard, 100000);
        CBillingServerManager billingSide(nullptr);
        billingSide.SetLoginEx("Billing", "", "127.0.0.1");
        ASSERT_EQ(BillingOnWexMessageMarshaller(nullptr, &billingSide, &carrier, &answer, 0), 0);
    }
};

// The carried body joined from the answer's chunks (every one but the
// last full).
Bytes JoinedBody(const WexMessageMarshaller_Response_Msg& answer)
{
    Bytes body;
    for (size_t i = 0; i < answer.m_Items.size(); ++i) {
        const WexMessageMarshallerList& chunk = answer.m_Items[i];
        if (i + 1 < answer.m_Items.size()) {
            EXPECT_EQ(chunk.m_nLength, 32800) << i;
        }
        body.insert(body.end(), chunk.m_Chunk, chunk.m_Chunk + chunk.m_nLength);
    }
    EXPECT_EQ(answer.m_Header.m_nDataSize, static_cast<int64_t>(body.size()));
    return body;
}

TEST_F(BillingTunnelBodies, CarriedRequestsAnswerAsTheOperatorHandlers)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status) "
                          "SELECT 1000 + n, 'T' || n, 'Company ' || n || ' äöü', 'Contact ' || n, n % 3 "
                          "FROM generate_series(1, 1000) AS n"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO bandwidth (box_id, limit_toclient) "
                          "VALUES (5, 128), (6, 512)"));

    // The customer list (1,000 and more items, several chunks), the
    // bandwidth list, and the server's version (a kind only the tunnel
    // brings to the billing link).
    struct Case {
        int32_t nId;
        int32_t nVersion;
        int32_t nOperation;
        size_t nMinimumItems;
    };
    for (const Case& c : {Case{122, 60, 4, 1000}, Case{428, 4, 1, 2}, Case{324, 3, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.nId));
        const ApiMessageEntry* pRow = OperatorMessages().Find(c.nId, c.nVersion);
        ASSERT_NE(pRow, nullptr);
        std::unique_ptr<Abstract_Api_Structure> pRequest(pRow->pfnRequest());
        std::unique_ptr<Abstract_Api_Structure> pExpected(pRow->pfnResponse());
        auto& request = dynamic_cast<Api_RecordMessage&>(*pRequest);
        auto& expected = dynamic_cast<Api_RecordMessage&>(*pExpected);

        // The operator's answer.
        COperatorServerManager operatorSide(nullptr, OperatorMessages());
        operatorSide.SetLoginEx("root", "", "127.0.0.1");
        ASSERT_EQ(pRow->pfnHandler(nullptr, &operatorSide, &request, &expected, c.nOperation), 0);
        ASSERT_EQ(expected.m_Error.m_nNumber, 0) << expected.m_Error.m_sText;
        ASSERT_GE(expected.ItemCount(), c.nMinimumItems);

        WexMessageMarshaller_Response_Msg answer;
        Tunnel(c.nId, c.nVersion, c.nOperation, request, answer);
        ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        const Bytes body = JoinedBody(answer);
        const Bytes expectedBody = CarriedBody(expected);
        EXPECT_EQ(body == expectedBody, true) << body.size() << " bytes against " << expectedBody.size();
        if (c.nId == 122) {
            EXPECT_GT(answer.m_Items.size(), 1u);
        }
    }

    // Bandwidth at version 5 is not the carried kind: refused, no handler.
    Bandwidth_Request_Msg request;
    WexMessageMarshaller_Response_Msg answer;
    Tunnel(428, 5, 1, request, answer);
    EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_OPER_GET_FAILED")) << answer.m_Error.m_sText;
    EXPECT_NE(answer.m_Error.m_sText.find("(number 428 version 5 operation 1)"), std::string::npos)
        << answer.m_Error.m_sText;
    EXPECT_TRUE(answer.m_Items.empty());
}


// ---- the real server, logged in ----

class BillingTunnelLoggedIn : public COperatorServerTest {
protected:
    // A billing connection from 127.0.0.1, registered and logged in.
    void LogInBilling(CBillingTestClient& billing)
    {
        EXPECT_NE(Query("DELETE FROM billing_server"), "<failed>");
        EXPECT_NE(Query("INSERT INTO billing_server (ip, status, register_until) VALUES ('127.0.0.1', 0, "
                        "extract(epoch from now())::bigint + 3600)"),
                  "<failed>");
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error, "127.0.0.1"); }, kServerDeadline))
            << error.m_sText;
        ASSERT_EQ(billing.LoginCookie(0, "tunnel-cookie").m_nNumber, 0);
        ASSERT_EQ(billing.LoginCookie(2, "tunnel-cookie").m_nNumber, 0);
    }
};

TEST_F(BillingTunnelLoggedIn, CarriedRequestsAnswerAsOnTheOperatorPortAndClusterChangesAreRefused)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(Query("INSERT INTO customer (account_id, account_num, company_name, contact, status) "
                    "SELECT 5000 + n, 'W' || n, 'Firm ' || n || ' äöü', 'Contact ' || n, n % 3 "
                    "FROM generate_series(1, 1000) AS n"),
              "<failed>");
    COperatorConsole console;
    ASSERT_TRUE(LogIn(console, "root"));
    CBillingTestClient billing;
    LogInBilling(billing);
    ASSERT_FALSE(HasFatalFailure());

    // The customer list: the operator port's answer, then the same request
    // tunnelled, body for body, in several chunks.
    Customer_Request_Msg request;
    Customer_Response_Msg expected;
    ASSERT_EQ(console.Call(request, expected, 4).m_nNumber, 0) << console.LastError().m_sText;
    ASSERT_GE(expected.m_Items.size(), 1000u);
    CBillingTestClient::Tunnelled sent;
    sent.nId = 122;
    sent.nVersion = 60;
    sent.nOperation = 4;
    sent.body = CarriedBody(request);
    CBillingTestClient::TunnelAnswer answer;
    CApiError error = billing.Tunnel(sent, answer);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    const Bytes expectedBody = CarriedBody(expected);
    EXPECT_EQ(answer.nSize, static_cast<int32_t>(expectedBody.size()));
    EXPECT_GT(answer.chunkLengths.size(), 1u);
    EXPECT_EQ(answer.body == expectedBody, true) << answer.body.size() << " bytes against " << expectedBody.size();

    // The cluster's read-out as the operator port answers it, before and
    // after a tunnelled change that is refused.
    auto ClusterReadOut = [&] {
        ClusterStatus_Request_Msg status;
        ClusterStatus_Response_Msg reply;
        const CApiError readError = console.Call(status, reply, 2);
        return std::to_string(readError.m_nNumber) + ":" + ToHex(CarriedBody(reply));
    };
    const std::string sBefore = ClusterReadOut();
    for (const int nOperation : {5, 0, 1}) {
        CBillingTestClient::Tunnelled change;
        change.nId = 610;
        change.nVersion = 5;
        change.nOperation = nOperation;
        change.body = Bytes(8, 0);
        error = billing.Tunnel(change, answer);
        EXPECT_TRUE(HasKey(error, "QVERR_OPER_GET_FAILED")) << nOperation << ": " << error.m_sText;
        EXPECT_TRUE(answer.chunkLengths.empty());
    }
    EXPECT_EQ(ClusterReadOut(), sBefore);

    // A carrier in a carrier; a carried MessageStatus; the stream in step.
    CBillingTestClient::Tunnelled nested;
    nested.nId = 4780;
    nested.nVersion = 3;
    EXPECT_TRUE(HasKey(billing.Tunnel(nested, answer), "QVERR_OPER_GET_FAILED"));
    CBillingTestClient::Tunnelled status;
    status.nId = 5562;
    status.nVersion = 1;
    status.body = FromHex("000001ac" "00000000");
    ASSERT_EQ(billing.Tunnel(status, answer).m_nNumber, 0);
    EXPECT_EQ(ToHex(answer.body), "00000001");
    status.body = FromHex("0000125c" "00000000");
    ASSERT_EQ(billing.Tunnel(status, answer).m_nNumber, 0);
    EXPECT_EQ(ToHex(answer.body), "00000000");
    EXPECT_EQ(billing.Console().Client().KeepAlive().m_nNumber, 0);
}

}  // namespace
}  // namespace billingtunnelruntest
