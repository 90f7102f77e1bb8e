// Tunnelled operator requests on PostgreSQL.  The running server's billing
// port: the carrier known to MessageStatus, refused until the billing
// service has logged in, the stream staying in step after a refused carrier
// with a body of several chunks.  In process, on a database of the test's
// own: a carried customer list answers body for body what the operator
// handler answers an operator.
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
#include "ombrixapi/records/wexrecords.h"
#include "process/apimessagetable.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/billing/billingtunnel.h"
#include "qvsystem/operator/customers/opercustomer.h"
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

// Customer's list open on the billing link as the billing table opens it.
const ApiMessageEntry kDirectCustomerRows[] = {
    QV_MESSAGE_ROW(Customer, {{4, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}}, ApiAccess::kLoggedIn, &OperOnCustomer),
};
const CApiMessageTable& DirectCustomerTable()
{
    static const CApiMessageTable s_Table({kDirectCustomerRows});
    return s_Table;
}

class BillingTunnelBodies : public CServerDatabaseTest {
protected:
    BillingTunnelBodies() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
};

TEST_F(BillingTunnelBodies, CarriedCustomerListAnswersAsTheOperatorHandler)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status) "
                          "SELECT 1000 + n, 'T' || n, 'Company ' || n || ' äöü', 'Contact ' || n, n % 3 "
                          "FROM generate_series(1, 1000) AS n"));

    // The operator's answer.
    COperatorServerManager operatorSide(nullptr, OperatorMessages());
    operatorSide.SetLoginEx("root", "", "127.0.0.1");
    Customer_Request_Msg request;
    Customer_Response_Msg expected;
    ASSERT_EQ(OperOnCustomer(nullptr, &operatorSide, &request, &expected, 4), 0);
    ASSERT_EQ(expected.m_Error.m_nNumber, 0) << expected.m_Error.m_sText;
    ASSERT_GE(expected.m_Items.size(), 1000u);
    const Bytes expectedBody = CarriedBody(expected);

    // The same request tunnelled by the billing service.
    CBillingTestClient::Tunnelled sent;
    sent.nId = 122;
    sent.nVersion = 60;
    sent.nOperation = 4;
    sent.body = CarriedBody(request);
    BillingClientWex_Request_Msg clientRequest;
    CBillingTestClient::BuildTunnel(sent, clientRequest);
    WexMessageMarshaller_Request_Msg carrier;
    {
        clientRequest.ResetWrite();
        const int64_t nSize = clientRequest.GetSize(nullptr, 3);
        CMemoryArchive out(nullptr, 0, static_cast<size_t>(nSize) + 16);
        for (int nGuard = 0; !clientRequest.Write(&out.Archive(), 3); ++nGuard)
            ASSERT_LT(nGuard, 100000);
        ASSERT_TRUE(out.Archive().Flush());
        const Bytes wire = out.Written();
        CMemoryArchive in(wire.data(), wire.size());
        in.Archive().m_nMessageRemaining = static_cast<int64_t>(wire.size());
        for (int nGuard = 0; !carrier.Read(&in.Archive(), 3); ++nGuard)
            ASSERT_LT(nGuard, 100000);
    }
    CBillingServerManager billingSide(nullptr);
    billingSide.SetLoginEx("Billing", "", "127.0.0.1");
    WexMessageMarshaller_Response_Msg answer;
    ASSERT_EQ(BillingTunnelRequest(DirectCustomerTable(), OperatorMessages(), nullptr, &billingSide, &carrier,
                                   &answer, 0),
              0);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;

    Bytes body;
    for (size_t i = 0; i < answer.m_Items.size(); ++i) {
        const WexMessageMarshallerList& chunk = answer.m_Items[i];
        if (i + 1 < answer.m_Items.size())
            EXPECT_EQ(chunk.m_nLength, 32800) << i;
        body.insert(body.end(), chunk.m_Chunk, chunk.m_Chunk + chunk.m_nLength);
    }
    EXPECT_GT(answer.m_Items.size(), 1u);
    EXPECT_EQ(answer.m_Header.m_nDataSize, static_cast<int64_t>(expectedBody.size()));
    EXPECT_EQ(body == expectedBody, true) << body.size() << " bytes against " << expectedBody.size();
}

}  // namespace
}  // namespace billingtunnelruntest
