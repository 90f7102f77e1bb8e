// The archiving link over loopback against the scripted archiving server of
// the tests (common/zekarchiver/testzekarchiver.h), encrypted with the test
// key, in the same run:
//   - UpdateClientStatus of 10,000 and 100,000 clients (the full list in
//     the second form, an archiving server of version 14.1) against psql
//     running COPY of the link's SELECT, and against a raw blocking
//     send()/recv() on another loopback connection moving the same number
//     of bytes (the list's encoded size) with a one-byte answer;
//   - 10,000 SendRequest round trips (ZekSize with an empty answer) from 8
//     threads that hold one pooled link, against 10,000 round trips of the
//     same bytes (the request's and the answer's encoded sizes) of a raw
//     ping-pong on one loopback connection.
// The server: the one the PG* environment names, else a throw-away cluster
// (common/serverdatabase.h).  Each figure is the best of three.  ratio =
// our time / the reference's (larger is slower); growth = our time per
// client / that at the first size.
//
// Usage: bench_zeklink [--quick] [--rows N]
//   --quick  1,000 and 10,000 clients;  --rows N  one size
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/encryptedvalue.h"
#include "api/managerhandler.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/bytes.h"
#include "common/loopbacklistener.h"
#include "common/serverdatabase.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/zeksizerecords.h"
#include "ombrixapi/zek/zeklinkmessages.h"
#include "ombrixapi/zek/zekmessageset.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekcookie.h"
#include "system/links/zekprotocol.h"

namespace benchzeklink {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int kThreads = 8;
constexpr int kRoundTrips = 10000;
constexpr int64_t kSystemId = 17;
const char kSelectSQL[] = "select box_id, qvbox_snum, type, description, flags, account_num from qvbox";

struct SFigures {
    int64_t nRows = 0;
    int64_t nBytes = 0;
    double dOurs = 1e30, dPsql = 1e30, dRaw = 1e30;
};

// N clients; their list item as the link builds it, for the byte count.
bool Fill(CServerDatabase& db, int64_t nRows)
{
    return db.Exec("TRUNCATE qvbox") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, type, description, flags) SELECT "
                   "2000000 + g, 'CL' || (1000000 + g), 'S' || (2000000 + g), g % 4, 'Client ' || g, g % 8 "
                   "FROM generate_series(1, " + std::to_string(nRows) + ") g") &&
           db.Exec("VACUUM ANALYZE qvbox");
}

int64_t ListBytes(int64_t nRows)
{
    ZekUpdateClientStatus_v2_Request_Msg request;
    for (int64_t g = 1; g <= nRows; ++g) {
        ZekUpdateClientStatus_v2List item;
        item.m_lBoxId = 2000000 + g;
        item.m_sSnum = "S" + std::to_string(2000000 + g);
        item.m_lType = g % 4;
        item.m_sDescription = "Client " + std::to_string(g);
        item.m_lFlags = g % 8;
        item.m_sAccountNum = "CL" + std::to_string(1000000 + g);
        request.m_Items.push_back(item);
    }
    return request.GetSize(nullptr, 3);
}

// nBytes one way and nAnswer back, nCount times, on a raw loopback pair.
double RawExchange(int64_t nBytes, int64_t nAnswer, int nCount)
{
    CLoopbackListener listener(4);
    const auto [nSend, nRecv] = listener.ConnectPair(true);
    if (nSend < 0)
        return -1;
    std::vector<char> out(static_cast<size_t>(nBytes), 'x'), in(static_cast<size_t>(nBytes));
    std::vector<char> answer(static_cast<size_t>(nAnswer), 'y'), back(static_cast<size_t>(nAnswer));
    std::atomic<bool> bOk{true};
    const Clock::time_point t = Clock::now();
    std::thread receiver([&, nRecv = nRecv] {
        for (int i = 0; i < nCount && bOk; ++i)
            if (!RecvAll(nRecv, in.data(), in.size()) || !SendAll(nRecv, answer.data(), answer.size()))
                bOk = false;
    });
    for (int i = 0; i < nCount && bOk; ++i)
        if (!SendAll(nSend, out.data(), out.size()) || !RecvAll(nSend, back.data(), back.size()))
            bOk = false;
    receiver.join();
    const double dSeconds = SecondsSince(t);
    close(nSend);
    close(nRecv);
    return bOk ? dSeconds : -1;
}

bool Best(double dSeconds, double& dBest)
{
    if (dSeconds < 0)
        return false;
    dBest = std::min(dBest, dSeconds);
    return true;
}

// The scripted archiving server, this server's registration in zek_server
// (the cookie in stored form) and the link's settings.
struct SArchiver {
    CTestZekArchiver archiver;
    bool bStarted = false;
};
SArchiver& Archiver()
{
    static SArchiver s_Archiver;
    return s_Archiver;
}

bool Register(CServerDatabase& db)
{
    SArchiver& a = Archiver();
    if (!a.bStarted) {
        if (!a.archiver.Start())
            return false;
        a.bStarted = true;
        const Bytes cookie = Pattern(16, 17);
        a.archiver.AddSystem(kSystemId, "bench", cookie);
        a.archiver.SetVersion({14, 1, 0, 0});
        CTestZekArchiver::InstallTestKey();
        const Bytes key = Pattern(32, 4242);
        CEncryptedValue::SetStoredSecretsKey(key.data());
        SetZekVersionTextSource([](int32_t nProduct) { return std::string(nProduct == 9 ? "13.2.0.0" : "14.1.0.2"); });
    }
    std::string sStored;
    CApiError error;
    const Bytes cookie = Pattern(16, 17);
    if (!EncodeZekCookie(cookie.data(), sStored, error)) {
        std::fprintf(stderr, "cookie: %s\n", error.m_sText.c_str());
        return false;
    }
    return db.Exec("DELETE FROM zek_server") &&
           db.Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
                   std::to_string(a.archiver.Port()) + ", " + std::to_string(kSystemId) + ", decode('" +
                   ToHex(FromText(sStored)) + "', 'hex'), 1)");
}

// One pooled link; null (the error on standard error) when none.
std::shared_ptr<CZekArchiverConnection> Link()
{
    std::shared_ptr<CZekArchiverConnection> pConnection;
    CApiError error;
    if (!GetZekArchiverConnection(pConnection, error, false))
        std::fprintf(stderr, "link: %s\n", error.m_sText.c_str());
    return pConnection;
}

double ClientList(CZekArchiverConnection& link, int64_t nRows)
{
    CTestZekArchiver& archiver = Archiver().archiver;
    archiver.ClearRequests();
    const Clock::time_point t = Clock::now();
    link.UpdateClientStatus(nullptr);
    const double dSeconds = SecondsSince(t);
    const std::vector<CTestZekArchiver::Request> requests = archiver.Requests();
    if (requests.empty() || requests.back().nId != zekmessageset::kUpdateClientStatusV2 ||
        static_cast<int64_t>(requests.back().nItems) != nRows) {
        std::fprintf(stderr, "client list: %zu requests\n", requests.size());
        return -1;
    }
    return dSeconds;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f)
{
    f.nRows = nRows;
    f.nBytes = ListBytes(nRows);
    if (!Fill(db, nRows) || !Register(db))
        return false;
    std::shared_ptr<CZekArchiverConnection> pLink = Link();
    if (!pLink)
        return false;
    const std::string sCopy = std::string("COPY (") + kSelectSQL + ") TO STDOUT";
    for (int n = 0; n < kRuns; ++n)
        if (!Best(ClientList(*pLink, nRows), f.dOurs) ||
            !Best(benchserverdb::PsqlSeconds(db, sDir, "clients.sql", sCopy), f.dPsql) ||
            !Best(RawExchange(f.nBytes, 1, 1), f.dRaw))
            return false;
    return true;
}

// 10,000 round trips from kThreads holders of one pooled link.
double PooledRoundTrips()
{
    std::vector<std::shared_ptr<CZekArchiverConnection>> holders;
    for (int t = 0; t < kThreads; ++t) {
        holders.push_back(Link());
        if (!holders.back() || holders.back().get() != holders[0].get()) {
            std::fprintf(stderr, "round trips: no shared pooled link\n");
            return -1;
        }
    }
    std::atomic<int> nFailed{0};
    const Clock::time_point t = Clock::now();
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            for (int i = n; i < kRoundTrips; i += kThreads) {
                ZekSize_Request_Msg request;
                ZekSize_Response_Msg answer;
                holders[static_cast<size_t>(n)]->SendRequest(request, answer, kZekSizeOpPerClient);
                if (answer.m_Error.m_nNumber != 0)
                    ++nFailed;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const double dSeconds = SecondsSince(t);
    if (nFailed != 0) {
        std::fprintf(stderr, "round trips: %d failed\n", nFailed.load());
        return -1;
    }
    return dSeconds;
}

}  // namespace benchzeklink

int main(int argc, char** argv)
{
    using namespace benchzeklink;
    std::vector<int64_t> sizes = {10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_zeklink [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    double dPooled = 1e30, dPingPong = 1e30;
    int nResult = benchserverdb::CollectSizes(
        "qvbench_zeklink", sizes,
        [&](CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f) {
            if (!RunSize(db, sDir, nRows, f))
                return false;
            if (figures.empty()) {
                // Once, on the first size's database.
                const int64_t nAsk = ZekSize_Request_Msg().GetSize(nullptr, 3);
                const int64_t nAnswer = ZekSize_Response_Msg().GetSize(nullptr, 3);
                for (int n = 0; n < kRuns; ++n)
                    if (!Best(PooledRoundTrips(), dPooled) ||
                        !Best(RawExchange(nAsk, nAnswer, kRoundTrips), dPingPong))
                        return false;
            }
            return true;
        },
        figures);
    if (figures.empty())
        return 1;
    std::printf("UpdateClientStatus, full list (best of %d; ratio = ours / reference; growth per client):\n",
                kRuns);
    std::printf("%9s %12s %10s %10s %10s %8s %8s %7s\n", "clients", "bytes", "ours s", "psql s", "raw s",
                "/psql", "/raw", "growth");
    for (const SFigures& f : figures) {
        const double dGrowth = PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].dOurs,
                                             static_cast<double>(f.nRows), f.dOurs);
        std::printf("%9lld %12lld %10.4f %10.4f %10.4f %8.2f %8.2f %7.2f\n", static_cast<long long>(f.nRows),
                    static_cast<long long>(f.nBytes), f.dOurs, f.dPsql, f.dRaw, f.dOurs / f.dPsql,
                    f.dOurs / f.dRaw, dGrowth);
        NoteRatio("UpdateClientStatus, " + std::to_string(f.nRows) + " clients", "psql COPY of its SELECT",
                  f.dOurs / f.dPsql, dGrowth);
        NoteRatio("UpdateClientStatus, " + std::to_string(f.nRows) + " clients",
                  "raw loopback send of the same bytes", f.dOurs / f.dRaw, dGrowth);
    }
    std::printf("%d SendRequest round trips, %d threads on one pooled link: %.4f s; raw ping-pong: %.4f s; "
                "ratio %.2f\n",
                kRoundTrips, kThreads, dPooled, dPingPong, dPooled / dPingPong);
    NoteRatio(std::to_string(kRoundTrips) + " SendRequest round trips, 8 threads, one pooled link",
              "raw ping-pong of the same bytes", dPooled / dPingPong);
    PrintRatioLines();
    g_zekManagerHandler.Stop();
    g_zekManagerHandler.JoinThreads();
    return nResult;
}
