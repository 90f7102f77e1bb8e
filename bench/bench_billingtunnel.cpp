// The customer list (Customer 122/60, operation 4, no filter) of 1,000 to
// 100,000 customers carried through the billing link's tunnel
// (WexMessageMarshaller 4780/3: the request body in one chunk, the answer
// in chunks of 32,800 bytes) against the same list on the operator port of
// the same server in the same run.
//
// The server: qvsystem_dc of this build on an installation of the run's own
// (common/serverinstall.h, a database of its own on the server the PG*
// environment names, else a throw-away cluster), its operator logged in
// once as the administrator through the test host
// (common/operatorservertest.h), the billing service connected from
// 127.0.0.1 over the billing port and logged in with a cookie (the tests'
// billing client, common/billingclient.h).  Ours: the billing client's
// tunnel request to its answer with every chunk read and joined; the
// reference: the console's Customer request to its answer with every item
// read.  Both carry the same query and the same encoding of the records;
// the tunnel adds the carried body's packing, the chunks and their
// joining.  Each figure is the best of three.  ratio = tunnel / operator
// port (larger is slower); growth = tunnel time per customer / that at the
// first size (1.00: linear).
//
// The console's stack refuses an operator answer whose records would take
// more memory than its bound for the answer's bytes allows (and closes the
// connection): the customer list of 100,000 is such an answer, so from the
// first size it refuses the tunnel is timed alone ("refused", growth only).
// The run checks the chunks (32,800 bytes each but the last, the size
// announced) and, where the operator answer came, the body byte for byte.
//
// Usage: bench_billingtunnel [--quick] [--rows N]
//   --quick  1,000 and 10,000 customers;  --rows N  one size
//   (default: 1,000, 10,000 and 100,000)
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcluster.h"
#include "benchcommon.h"
#include "benchoperatorserver.h"
#include "benchratio.h"
#include "common/billingclient.h"
#include "common/operatorconsole.h"
#include "common/rawframes.h"
#include "common/serverdatabase.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/coremessages.h"

namespace benchbillingtunnel {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int32_t kCustomerId = 122;
constexpr int32_t kCustomerVersion = 60;
constexpr int32_t kListCustomers = 4;
constexpr int64_t kFirstAccount = 5000;

struct SFigures {
    int64_t nRows = 0;
    size_t nBytes = 0;
    size_t nChunks = 0;
    double dTunnel = std::numeric_limits<double>::infinity();
    double dOperator = std::numeric_limits<double>::infinity();
};

using Bytes = std::vector<unsigned char>;

// The bytes of one record as it goes on the wire; empty when it cannot be
// encoded.
Bytes RecordBytes(const ApiRecordLayout& layout, const void* pRecord)
{
    CMemoryArchive memory(nullptr, 0, static_cast<size_t>(apirecord::GetSize(layout, pRecord, nullptr)) + 16);
    int32_t nField = 0;
    for (int nGuard = 0; !apirecord::Write(layout, pRecord, nField, &memory.Archive()); ++nGuard)
        if (nGuard > 100000)
            return {};
    if (!memory.Archive().Flush())
        return {};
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

// The customers of the size, replacing those of an earlier size.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    return db.Exec("DELETE FROM customer WHERE account_id >= " + std::to_string(kFirstAccount)) &&
           db.Exec("INSERT INTO customer (account_id, account_num, company_name, contact, status) "
                   "SELECT " + std::to_string(kFirstAccount) + " + n, 'W' || n, 'Firm ' || n, 'Contact ' || n, "
                   "n % 3 FROM generate_series(1, " + std::to_string(nRows) + ") AS n") &&
           db.Exec("ANALYZE customer");
}

// The billing service from 127.0.0.1, registered and logged in.
bool LogInBilling(CBenchOperatorServer& server, CBillingTestClient& billing)
{
    CServerDatabase& db = server.Database();
    if (!db.Exec("DELETE FROM billing_server") ||
        !db.Exec("INSERT INTO billing_server (ip, status, register_until) VALUES ('127.0.0.1', 0, "
                 "extract(epoch from now())::bigint + 3600)"))
        return false;
    CApiError error;
    if (!WaitUntil([&] { return billing.Connect(server.BillingPort(), error, "127.0.0.1"); },
                   std::chrono::seconds(120))) {
        std::fprintf(stderr, "the billing port does not accept: %s\n", error.m_sText.c_str());
        return false;
    }
    error = billing.LoginCookie(2, "bench-billing-cookie");
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "billing login: %s\n", error.m_sText.c_str());
        return false;
    }
    return true;
}

// One list on the operator port; seconds, or -1 on an error or a short
// answer.  The answer stays in response.
double OperatorList(COperatorConsole& console, int64_t nRows, Customer_Response_Msg& response)
{
    Customer_Request_Msg request;
    response = Customer_Response_Msg();
    const Clock::time_point tStart = Clock::now();
    const CApiError error = console.Call(request, response, kListCustomers);
    const double dSeconds = SecondsSince(tStart);
    if (error.m_nNumber != 0 || static_cast<int64_t>(response.m_Items.size()) < nRows) {
        std::fprintf(stderr, "operator Customer list: %s, %zu items\n", error.m_sText.c_str(),
                     response.m_Items.size());
        return -1;
    }
    return dSeconds;
}

// One carried list; seconds, or -1 on an error.  The answer stays in answer.
double TunnelList(CBillingTestClient& billing, CBillingTestClient::TunnelAnswer& answer)
{
    Customer_Request_Msg request;
    CBillingTestClient::Tunnelled sent;
    sent.nId = kCustomerId;
    sent.nVersion = kCustomerVersion;
    sent.nOperation = kListCustomers;
    sent.body = CarriedBody(request);
    const Clock::time_point tStart = Clock::now();
    const CApiError error = billing.Tunnel(sent, answer);
    const double dSeconds = SecondsSince(tStart);
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "tunnelled Customer list: %s\n", error.m_sText.c_str());
        return -1;
    }
    return dSeconds;
}

bool RunSize(CBenchOperatorServer& server, CBillingTestClient& billing, int64_t nRows, bool& bOperatorOpen,
             SFigures& f)
{
    f.nRows = nRows;
    if (!Fill(server.Database(), nRows))
        return false;
    for (int n = 0; n < kRuns; ++n) {
        Customer_Response_Msg listed;
        double dOperator = -1;
        if (bOperatorOpen) {
            dOperator = OperatorList(server.Console(), nRows, listed);
            // The console's stack refuses an answer whose records would take
            // more memory than its bound allows for the bytes (and closes
            // the connection): from here on the tunnel alone is timed.
            bOperatorOpen = dOperator >= 0;
        }
        CBillingTestClient::TunnelAnswer carried;
        const double dTunnel = TunnelList(billing, carried);
        if (dTunnel < 0)
            return false;
        if (n == 0) {
            f.nBytes = carried.body.size();
            f.nChunks = carried.chunkLengths.size();
            if (carried.nSize != static_cast<int32_t>(carried.body.size()) ||
                f.nChunks != (f.nBytes + billingclient::WexChunk::kBytes - 1) / billingclient::WexChunk::kBytes) {
                std::fprintf(stderr, "%lld customers: %zu bytes in %zu chunks, %d announced\n",
                             static_cast<long long>(nRows), f.nBytes, f.nChunks, carried.nSize);
                return false;
            }
            if (dOperator >= 0 && carried.body != CarriedBody(listed)) {
                std::fprintf(stderr, "%lld customers: the carried body is not the operator answer's records\n",
                             static_cast<long long>(nRows));
                return false;
            }
        }
        if (dOperator >= 0)
            f.dOperator = std::min(f.dOperator, dOperator);
        f.dTunnel = std::min(f.dTunnel, dTunnel);
    }
    return true;
}

}  // namespace benchbillingtunnel

int main(int argc, char** argv)
{
    using namespace benchbillingtunnel;
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_billingtunnel [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::string sDir = "/tmp/qvbench_billingtunnel_XXXXXX";
    if (mkdtemp(sDir.data()) == nullptr)
        return 1;
    std::string sClusterDir;
    std::vector<SFigures> figures;
    int nResult = 1;
    if (benchcluster::StartClusterUnlessNamed("/tmp/qvbench_billingtunnel_pg_XXXXXX", sClusterDir)) {
        CBenchOperatorServer server(sDir + "/server");
        CBillingTestClient billing;
        if (server.Start("root", "", {"QV_TEST_BILLING_PAUSE_MS=0"}) && LogInBilling(server, billing)) {
            nResult = 0;
            bool bOperatorOpen = true;
            for (const int64_t nSize : sizes) {
                SFigures f;
                if (!RunSize(server, billing, nSize, bOperatorOpen, f)) {
                    nResult = 1;
                    break;
                }
                figures.push_back(f);
            }
        }
    }
    if (!sClusterDir.empty())
        benchcluster::StopCluster(sClusterDir);
    std::error_code ec;
    std::filesystem::remove_all(sDir, ec);
    if (figures.empty())
        return 1;
    std::printf("customer list (Customer operation 4) carried through the billing tunnel against the operator "
                "port (ratio = tunnel / operator port; growth = tunnel time per customer / that at the first "
                "size; best of %d):\n",
                kRuns);
    std::printf("%9s %12s %7s %11s %11s %7s %7s\n", "customers", "body bytes", "chunks", "tunnel s", "operator s",
                "ratio", "growth");
    for (const SFigures& f : figures) {
        const double dGrowth = PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dTunnel,
                                             static_cast<double>(f.nRows), f.dTunnel);
        if (!std::isfinite(f.dOperator)) {
            std::printf("%9lld %12zu %7zu %11.4f %11s %7s %7.2f\n", static_cast<long long>(f.nRows), f.nBytes,
                        f.nChunks, f.dTunnel, "refused", "-", dGrowth);
            continue;
        }
        std::printf("%9lld %12zu %7zu %11.4f %11.4f %7.2f %7.2f\n", static_cast<long long>(f.nRows), f.nBytes,
                    f.nChunks, f.dTunnel, f.dOperator, f.dTunnel / f.dOperator, dGrowth);
        NoteRatio("Customer list carried through the billing tunnel, " + std::to_string(f.nRows) + " customers",
                  "the same list on the operator port", f.dTunnel / f.dOperator, dGrowth);
    }
    PrintRatioLines();
    std::printf("(\"refused\": the console's own stack refuses the operator port's answer of that size, whose "
                "records would take more memory than its bound for the bytes allows.)\n");
    return nResult;
}
