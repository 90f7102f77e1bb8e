// Large-body throughput of the message stack over loopback TCP, against a
// plain blocking socket pair measured in the same run.
//
// Stack: two Api_Managers on the two ends of a 127.0.0.1 connection
// (SocketSender, CSendReceiveBuffer, XDRArchive), each driven by a manager
// thread and a processing thread (tests/common/apipump.h, event-driven).
// Caller threads on the connecting side send requests whose list carries
// the body bytes; the accepting side's dispatcher checks the length and
// answers with an empty response.  Each caller waits for its response
// before sending its next request, so the number of callers is the number
// of requests in flight.
//
// Reference: a blocking send()/recv() pair on another loopback connection
// (TCP_NODELAY, like the stack's sockets) moving the same number of bytes in
// chunks of the body size ("stream"),
// and the same with a one-byte answer after every chunk ("ping-pong", the
// counterpart of one request in flight).  Every repetition moves its bytes
// in slices that take turns between the references and the stack (each on
// a connection of its own, set up once per case), and the ratios are taken
// per repetition (the median is reported), so that a changing load of other
// processes hits both sides alike.  Besides elapsed time, the CPU time of
// the whole process (all threads, user and system) is compared: "cpu" =
// stack CPU seconds / raw stream CPU seconds.
//
// "--stack-only" leaves the references out and reports, per message, the
// stack's CPU time and the thread switches the process made (voluntary:
// waits that a wake-up ended, from getrusage): for profiling the stack
// alone and counting its hand-offs, which a loaded machine does not move.
//
// Why the figures are what they are: a round trip hands off twice, as the
// plain ping-pong does (the caller woken by the socket with its response, the
// server's processing thread by the socket with the next request), since a
// caller or processing thread with nothing queued ahead writes its frame
// itself and the thread that answered a request reads the connection's next
// one (api/README.md, "who reads a socket").  With 1 MiB bodies the further
// thread switches, 4 to 8 per message, are waits for the socket while a body
// larger than its buffers streams through, as in the reference.  The cases
// with four callers (eight busy threads) move most with the machine's load.
// A Release build has no frame pointers; profile it with
//   perf record --call-graph dwarf,16384 bench_transport --quick --body 1024 --one-item
//
// Usage: bench_transport [--mib N] [--reps N] [--quick] [--body KiB]
//                        [--callers N] [--one-item] [--stack-only]
//   --mib N       bytes moved per measurement, in MiB (default 512)
//   --reps N      repetitions of every measurement; the median is reported
//                 (default 5)
//   --quick       --mib 64 --reps 1 (for profiling runs)
//   --body KiB    only this body size (1024 or 64)
//   --callers N   only this number of requests in flight (1 or 4)
//   --one-item    only bodies of one item (not the 4 KiB items)
//   --stack-only  only the stack: MiB/s, CPU and thread switches per message
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/apimanager.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "bench/benchcommon.h"
#include "bench/benchstack.h"
#include "common/apipump.h"
#include "common/loopbacklistener.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/apierror.h"
#include "process/apimessagetable.h"
#include "process/apiservermanager.h"
#include "qvlocale/keytranslator.h"

namespace {

constexpr unsigned kKiB = 1024;
constexpr unsigned kMiB = 1024 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// the bench protocol: one item record per item size, a byte block each; the
// message table gives the factory, the operation flags and the dispatch.
namespace benchtransport {

template <unsigned N>
struct BlockItem {
    int32_t m_nLength = 0;
    char m_Data[N];
    static const ApiRecordLayout& Layout();
};
template <unsigned N>
QV_LOCAL_RECORD_FIELDS(BlockItem<N>, QV_COUNTED_BYTES(m_nLength, m_Data));

// Requests and responses of one item size share a class; requests carry
// the list, responses nothing.
template <unsigned N>
using BlockMsg = Api_Structure<__EmptySendItem, BlockItem<N>>;

QV_DECLARE_MESSAGE(Block4K_Request_Msg, __EmptySendItem, BlockItem<4 * kKiB>, 200, 1);
QV_DECLARE_MESSAGE(Block4K_Response_Msg, __EmptySendItem, BlockItem<4 * kKiB>, 200, 1);
QV_DECLARE_MESSAGE(Block64K_Request_Msg, __EmptySendItem, BlockItem<64 * kKiB>, 202, 1);
QV_DECLARE_MESSAGE(Block64K_Response_Msg, __EmptySendItem, BlockItem<64 * kKiB>, 202, 1);
QV_DECLARE_MESSAGE(Block1M_Request_Msg, __EmptySendItem, BlockItem<kMiB>, 204, 1);
QV_DECLARE_MESSAGE(Block1M_Response_Msg, __EmptySendItem, BlockItem<kMiB>, 204, 1);
QV_DEFINE_MESSAGE(Block4K_Request_Msg);
QV_DEFINE_MESSAGE(Block4K_Response_Msg);
QV_DEFINE_MESSAGE(Block64K_Request_Msg);
QV_DEFINE_MESSAGE(Block64K_Response_Msg);
QV_DEFINE_MESSAGE(Block1M_Request_Msg);
QV_DEFINE_MESSAGE(Block1M_Response_Msg);

// The message classes of an item size.
template <unsigned N>
struct BlockMessages;
template <>
struct BlockMessages<4 * kKiB> {
    using Request = Block4K_Request_Msg;
    using Response = Block4K_Response_Msg;
};
template <>
struct BlockMessages<64 * kKiB> {
    using Request = Block64K_Request_Msg;
    using Response = Block64K_Response_Msg;
};
template <>
struct BlockMessages<kMiB> {
    using Request = Block1M_Request_Msg;
    using Response = Block1M_Response_Msg;
};
template <unsigned N>
using BlockRequest = typename BlockMessages<N>::Request;
template <unsigned N>
using BlockResponse = typename BlockMessages<N>::Response;

}  // namespace benchtransport

namespace {

using namespace benchtransport;

// Counts the body bytes that arrived; a request whose items are not full
// blocks counts as an error.
class CBenchDispatcher : public Api_Server_Manager {
public:
    explicit CBenchDispatcher(std::shared_ptr<Api_Manager> pConnection)
        : Api_Server_Manager(std::move(pConnection))
    {
    }
    ~CBenchDispatcher() override { WaitForActiveCalls(); }

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    // The handler of the requests with items of N bytes.
    template <unsigned N>
    static int OnBlock(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure*, int)
    {
        static_cast<CBenchDispatcher*>(pDispatcher)->Count<N>(pRequest);
        return 0;
    }

    std::atomic<uint64_t> m_nBytes{0};
    std::atomic<uint64_t> m_nErrors{0};

private:
    template <unsigned N>
    void Count(Abstract_Api_Structure* pRequest)
    {
        auto* pMsg = static_cast<BlockMsg<N>*>(pRequest);
        for (const BlockItem<N>& item : pMsg->m_Items) {
            if (item.m_nLength != static_cast<int32_t>(N) || item.m_Data[N - 1] != static_cast<char>(N - 1))
                ++m_nErrors;
            m_nBytes += static_cast<uint64_t>(item.m_nLength);
        }
    }
};

constexpr ApiOperations kRequestList{{kAnyOperation, API_FLAG_REQ_LIST}};

constexpr ApiMessageEntry kBenchRows[] = {
    QV_MESSAGE_ROW(Block4K, kRequestList, ApiAccess::kAny, &CBenchDispatcher::OnBlock<4 * kKiB>),
    QV_MESSAGE_ROW(Block64K, kRequestList, ApiAccess::kAny, &CBenchDispatcher::OnBlock<64 * kKiB>),
    QV_MESSAGE_ROW(Block1M, kRequestList, ApiAccess::kAny, &CBenchDispatcher::OnBlock<kMiB>),
};

CApiMessageTable& BenchMessages()
{
    static CApiMessageTable s_Table({kBenchRows});
    return s_Table;
}

int CBenchDispatcher::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure* pResponse, int nOperation)
{
    return DispatchByTable(BenchMessages(), pListener, pRequest, pResponse, nOperation);
}

// ---------------------------------------------------------------------------
// loopback connections

// A listener on 127.0.0.1; the program ends when there can be none.
class CListener : public CLoopbackListener {
public:
    CListener() : CLoopbackListener(4)
    {
        if (!IsListening()) {
            perror("bind/listen on 127.0.0.1");
            std::exit(1);
        }
    }
};

// A plain blocking socket pair on 127.0.0.1: first connects, second accepts.
// TCP_NODELAY, as on the stack's sockets: a one-byte answer is not held back.
std::pair<int, int> RawPair()
{
    CListener listener;
    const std::pair<int, int> sockets = listener.ConnectPair(true);
    if (sockets.first < 0) {
        perror("connect to 127.0.0.1");
        std::exit(1);
    }
    return sockets;
}

// A raw connection moving chunks of nChunk bytes; with bAnswer the receiver
// answers every chunk with one byte and the sender waits for it.
class CRawLink {
public:
    CRawLink(unsigned nChunk, bool bAnswer) : m_nChunk(nChunk), m_bAnswer(bAnswer), m_Out(nChunk, 'x'), m_In(nChunk)
    {
        std::tie(m_nSend, m_nRecv) = RawPair();
    }
    ~CRawLink()
    {
        close(m_nSend);
        close(m_nRecv);
    }
    CRawLink(const CRawLink&) = delete;
    CRawLink& operator=(const CRawLink&) = delete;

    // Time to move nCount chunks.
    Timing Run(uint64_t nCount)
    {
        bool bOk = true;
        const CStopwatch watch;
        std::thread receiver([&] {
            for (uint64_t i = 0; i < nCount; ++i) {
                if (!RecvAll(m_nRecv, m_In.data(), m_nChunk)) {
                    bOk = false;
                    return;
                }
                if (m_bAnswer) {
                    const char c = 1;
                    if (!SendAll(m_nRecv, &c, 1)) {
                        bOk = false;
                        return;
                    }
                }
            }
        });
        for (uint64_t i = 0; i < nCount; ++i) {
            if (!SendAll(m_nSend, m_Out.data(), m_nChunk))
                break;
            if (m_bAnswer) {
                char c = 0;
                if (!RecvAll(m_nSend, &c, 1))
                    break;
            }
        }
        receiver.join();
        const Timing timing = watch.Stop();
        if (!bOk) {
            std::fprintf(stderr, "raw loopback transfer failed\n");
            std::exit(1);
        }
        return timing;
    }

private:
    unsigned m_nChunk;
    bool m_bAnswer;
    std::vector<char> m_Out;
    std::vector<char> m_In;
    int m_nSend = -1;
    int m_nRecv = -1;
};

// ---------------------------------------------------------------------------
// the stack

using CBenchStackPair = CStackPair<CBenchDispatcher>;

// One caller's request: nItems items of N bytes each.
template <unsigned N>
std::unique_ptr<BlockRequest<N>> MakeRequest(unsigned nItems)
{
    auto pRequest = std::make_unique<BlockRequest<N>>();
    pRequest->m_Items.resize(nItems);
    for (BlockItem<N>& item : pRequest->m_Items) {
        item.m_nLength = static_cast<int32_t>(N);
        for (unsigned i = 0; i < N; ++i)
            item.m_Data[i] = static_cast<char>(i);
    }
    return pRequest;
}

// The stack with the requests of its callers: nBody bytes in items of N
// bytes, sent by nCallers threads that each wait for their response.
template <unsigned N>
class CStackLink {
public:
    CStackLink(unsigned nBody, unsigned nCallers) : m_nBody(nBody), m_nCallers(nCallers)
    {
        for (unsigned c = 0; c < nCallers; ++c)
            m_Requests.push_back(MakeRequest<N>(nBody / N));
        // Warm-up: every caller once (blocks and socket buffers grow).
        for (unsigned c = 0; c < nCallers; ++c)
            Call(c);
    }

    // Time for nCount requests.
    Timing Run(uint64_t nCount)
    {
        CBenchDispatcher& server = *m_Pair.m_pServer->m_pDispatcher;
        const uint64_t nBytesBefore = server.m_nBytes.load();
        const CStopwatch watch;
        std::vector<std::thread> callers;
        for (unsigned c = 0; c < m_nCallers; ++c) {
            const uint64_t nMine = nCount / m_nCallers + (c < nCount % m_nCallers ? 1 : 0);
            callers.emplace_back([this, c, nMine] {
                for (uint64_t i = 0; i < nMine && !m_bFailed; ++i)
                    Call(c);
            });
        }
        for (std::thread& t : callers)
            t.join();
        const Timing timing = watch.Stop();

        const uint64_t nArrived = server.m_nBytes.load() - nBytesBefore;
        if (m_bFailed || server.m_nErrors.load() != 0 || nArrived != nCount * m_nBody) {
            std::fprintf(stderr, "stack transfer incomplete: %llu of %llu bytes, %llu bad requests\n",
                         static_cast<unsigned long long>(nArrived),
                         static_cast<unsigned long long>(nCount * m_nBody),
                         static_cast<unsigned long long>(server.m_nErrors.load()));
            std::exit(1);
        }
        return timing;
    }

private:
    void Call(unsigned c)
    {
        auto pResponse = std::make_unique<BlockResponse<N>>();
        m_Pair.m_pClient->m_pManager->CallOperation(m_Requests[c].get(), pResponse.get(), 0, 0);
        if (pResponse->m_Error.m_nNumber != 0) {
            if (!m_bFailed.exchange(true))
                std::fprintf(stderr, "request failed: %s\n", pResponse->m_Error.m_sText.c_str());
        }
    }

    CBenchStackPair m_Pair{BenchMessages()};
    unsigned m_nBody;
    unsigned m_nCallers;
    std::vector<std::unique_ptr<BlockRequest<N>>> m_Requests;
    std::atomic<bool> m_bFailed{false};
};

std::string SizeText(unsigned n)
{
    return n >= kMiB ? std::to_string(n / kMiB) + " MiB" : std::to_string(n / kKiB) + " KiB";
}

struct Options : CBenchOptions {
    Options() : CBenchOptions{512, 5, 64} {}
    unsigned nOnlyBodyKiB = 0;   // 0: both body sizes
    unsigned nOnlyCallers = 0;   // 0: 1 and 4
    bool bSkipItems = false;     // only the one-item layout
    bool bStackOnly = false;     // no references: per-message figures of the stack
};

// Slices of one repetition: raw and stack take turns this many times.
constexpr unsigned kSlices = 8;

// One stack case.  Every repetition moves the bytes in kSlices slices, each
// slice over the raw stream, (for one request in flight) the raw ping-pong
// and the stack in turn, so that a change of the machine's load hits the
// three alike; the ratios are those of the same repetition, and their
// medians are reported.
// The stack alone: MiB/s, CPU microseconds and voluntary thread switches
// per message (medians).
template <unsigned N>
void StackOnlyCase(const char* pszLayout, unsigned nBody, unsigned nCallers, const Options& opt,
                   uint64_t nCount)
{
    CStackLink<N> stack(nBody, nCallers);
    std::vector<double> mibs, cpu, switches;
    const double dMiB = static_cast<double>(nCount) * nBody / kMiB;
    for (unsigned r = 0; r < opt.nReps; ++r) {
        const Timing stacked = stack.Run(nCount);
        mibs.push_back(dMiB / stacked.dWall);
        cpu.push_back(stacked.dCpu * 1e6 / static_cast<double>(nCount));
        switches.push_back(stacked.dSwitches / static_cast<double>(nCount));
    }
    std::printf("  stack %-22s %2u in flight %9.1f MiB/s   cpu %8.1f us/message   %5.2f switches/message\n",
                pszLayout, nCallers, Median(mibs), Median(cpu), Median(switches));
    std::fflush(stdout);
}

template <unsigned N>
void StackCase(const char* pszLayout, unsigned nBody, unsigned nCallers, const Options& opt,
               uint64_t nCount)
{
    if (opt.bStackOnly) {
        StackOnlyCase<N>(pszLayout, nBody, nCallers, opt, nCount);
        return;
    }
    CRawLink rawStream(nBody, false);
    std::unique_ptr<CRawLink> pRawPingPong;
    if (nCallers == 1)
        pRawPingPong = std::make_unique<CRawLink>(nBody, true);
    CStackLink<N> stack(nBody, nCallers);

    std::vector<double> ratios, pingpong, cpu, mibs, stream;
    const double dMiB = static_cast<double>(nCount) * nBody / kMiB;
    for (unsigned r = 0; r < opt.nReps; ++r) {
        Timing raw, answered, stacked;
        for (unsigned nSlice = 0; nSlice < kSlices; ++nSlice) {
            const uint64_t nPart = nCount / kSlices + (nSlice < nCount % kSlices ? 1 : 0);
            if (nPart == 0)
                continue;
            raw += rawStream.Run(nPart);
            if (pRawPingPong)
                answered += pRawPingPong->Run(nPart);
            stacked += stack.Run(nPart);
        }
        ratios.push_back(stacked.dWall / raw.dWall);
        if (pRawPingPong)
            pingpong.push_back(stacked.dWall / answered.dWall);
        cpu.push_back(stacked.dCpu / raw.dCpu);
        mibs.push_back(dMiB / stacked.dWall);
        stream.push_back(dMiB / raw.dWall);
    }
    std::printf("  stack %-22s %2u in flight %9.1f MiB/s (raw %7.1f)   ratio %5.2f x stream", pszLayout,
                nCallers, Median(mibs), Median(stream), Median(ratios));
    if (nCallers == 1)
        std::printf("  %5.2f x ping-pong", Median(pingpong));
    else
        std::printf("                   ");
    std::printf("   cpu %5.2f x\n", Median(cpu));
    std::fflush(stdout);
    const std::string sWhat = std::string("message stack, ") + pszLayout + ", " + std::to_string(nCallers) + " in flight";
    NoteRatio(sWhat, "blocking send/recv stream", Median(ratios));
    if (nCallers == 1)
        NoteRatio(sWhat, "blocking send/recv ping-pong", Median(pingpong));
}

void BodySize(unsigned nBody, const Options& opt)
{
    const uint64_t nCount = std::max<uint64_t>(1, opt.nMiB * kMiB / nBody);
    const double dMiB = static_cast<double>(nCount) * nBody / kMiB;
    std::printf("body %s, %llu messages (%.0f MiB), median of %u\n", SizeText(nBody).c_str(),
                static_cast<unsigned long long>(nCount), dMiB, opt.nReps);
    std::fflush(stdout);

    const std::string sOne = "1 item of " + SizeText(nBody);
    const std::string sMany = std::to_string(nBody / (4 * kKiB)) + " items of 4 KiB";
    for (unsigned nCallers : {1u, 4u}) {
        if (opt.nOnlyCallers != 0 && nCallers != opt.nOnlyCallers)
            continue;
        if (nBody == kMiB)
            StackCase<kMiB>(sOne.c_str(), nBody, nCallers, opt, nCount);
        else
            StackCase<64 * kKiB>(sOne.c_str(), nBody, nCallers, opt, nCount);
        if (!opt.bSkipItems)
            StackCase<4 * kKiB>(sMany.c_str(), nBody, nCallers, opt, nCount);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakeCommonOption(argc, argv, i, opt))
            continue;
        if (arg == "--body" && i + 1 < argc)
            opt.nOnlyBodyKiB = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--callers" && i + 1 < argc)
            opt.nOnlyCallers = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--one-item")
            opt.bSkipItems = true;
        else if (arg == "--stack-only")
            opt.bStackOnly = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--mib N] [--reps N] [--quick] [--body 1024|64] [--callers 1|4] "
                         "[--one-item] [--stack-only]\n",
                         argv[0]);
            return 2;
        }
    }

    if (!InstallBenchResources())
        return 1;

    std::printf("loopback throughput, 127.0.0.1; ratio = stack time / raw time (1.00 = raw speed)\n");
    if (opt.nOnlyBodyKiB == 0 || opt.nOnlyBodyKiB == 1024)
        BodySize(kMiB, opt);
    if (opt.nOnlyBodyKiB == 0 || opt.nOnlyBodyKiB == 64)
        BodySize(64 * kKiB, opt);
    PrintRatioLines();
    return 0;
}
