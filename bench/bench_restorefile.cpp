// Single-file restore responses at their largest (319 full pieces of 32800
// bytes, 10 MiB of content) over loopback TCP through the message stack,
// plain and encrypted, against references measured in the same run.
//
// Stack: two Api_Managers on the two ends of a 127.0.0.1 connection
// (bench/benchstack.h: SocketSender, the channel, XDRArchive, driven by
// tests/common/apipump.h).  The client sends a RestoreFile request (its
// header) and waits for the response; the server's handler answers with the
// header and 319 pieces, each filled with its 32800 content bytes from a
// block in memory (what a handler that has read the file still has to do).
// The client checks the header, the number of pieces, their places and
// lengths and the first and last byte of each.  "plain": the plain channel;
// "encrypted": the encrypted channel (Salsa20/12), its key exchange done
// before the clock starts.
//
// References, each on a loopback connection of its own (blocking sockets,
// TCP_NODELAY, as the stack's have), moving the bytes the stack moves: the
// request and response frames are taken from the wire at start (a stack
// client and a stack server with this program between them).
// - raw (against plain): a client thread send()s the request frame and
//   recv()s the response frame, a server thread recv()s the request and
//   send()s the response;
// - direct (against encrypted): the same, and every sender enciphers what
//   it sends with Crypto++ Salsa20/12 (the response in chunks of 64 KiB) and
//   every receiver deciphers in place what arrives: the least that any
//   channel costs which enciphers on the sending thread and deciphers on the
//   receiving one (no framing, no checksum).
// Every repetition moves its responses in slices that take turns between
// raw, plain stack, direct and encrypted stack, so that a change of the
// machine's load hits them alike; ratios (stack time / reference time) are
// taken per repetition and their medians reported.  "cpu" = CPU seconds of
// the process (all threads) for the stack / for its reference.
//
// Where the plain case's time goes (the cipher hides it in the encrypted
// one), from --cpu and a profile: the handler builds the 10 MiB of records
// in place (each piece's bytes copied once into a record staged behind the
// list, room for the response taken at once, the block reused from the
// record store) in 1.7 to 2.0 ms while the client waits, elapsed time the
// raw reference, which sends prepared bytes, does not have.  The client's
// response list reserves at most MAX_RESERVE_BYTES of records before the
// items arrive and then grows to four times what has come (31, 124, 319
// records: 5 MB moved per response, 3% of the samples; 15 MB while it
// doubled); its blocks come back from the record store, so no page faults.
// Of each piece's bytes, those that came in with the read of its three
// fields (up to 4 KiB of the receive block) are copied twice, the rest goes
// straight from the socket into the record; the server writes each piece's
// block straight from the record, 319 sends against the raw reference's one.
// The rest is the kernel's copies on both ends, as in the reference.
//
// Usage: bench_restorefile [--mib N] [--reps N] [--quick] [--cpu] [--case plain|encrypted]
//   --mib N   response bytes per measurement, in MiB (default 320: 32
//             responses)
//   --reps N  repetitions; the median is reported (default 5)
//   --quick   --mib 40 --reps 1
//   --cpu     also where the CPU time goes, in milliseconds per response:
//             the client's caller thread, the server's handler filling the
//             pieces, the rest of the process; the references' two threads
//   --case C  only this case and its reference (for a profile)
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/apiframe.h"
#include "bench/benchcommon.h"
#include "bench/benchkeys.h"
#include "bench/benchstack.h"
#include "common/loopbacklistener.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "process/apimessagetable.h"
#include "process/apiservermanager.h"
#include "qvlocale/keytranslator.h"

namespace {

constexpr unsigned kMiB = 1024 * 1024;
constexpr int kPieces = 319;
static_assert(int64_t(kPieces) * kMaxFileBlock <= kRestoreFileResponseBytes);
static_assert(int64_t(kPieces + 1) * kMaxFileBlock > kRestoreFileResponseBytes);
constexpr size_t kContentBytes = size_t(kPieces) * kMaxFileBlock;
// The direct reference's cipher and send unit for the response.
constexpr size_t kDirectChunk = 65536;
// Slices of one repetition: the four take turns this many times.
constexpr unsigned kSlices = 4;

// The file's content: every byte a function of its place.
const std::vector<char>& Content()
{
    static const std::vector<char> s_Content = [] {
        std::vector<char> v(kContentBytes);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<char>(i * 131 + (i >> 13));
        return v;
    }();
    return s_Content;
}

// The request every client sends.
void FillRequest(RestoreFile_Request_Msg& request)
{
    request.m_Header.m_nBackupSet = 3;
    request.m_Header.m_nAppId = 1;
    request.m_Header.m_nDirId = 4711;
    request.m_Header.m_nFileId = 815;
    request.m_Header.m_nGeneration = 2;
    request.m_Header.m_dOffset = 0;
}

// Answers every RestoreFile request with the first 319 pieces of the
// content, more data set; counts the handler's CPU time.
class CRestoreFileServer : public Api_Server_Manager {
public:
    explicit CRestoreFileServer(std::shared_ptr<Api_Manager> pConnection)
        : Api_Server_Manager(std::move(pConnection))
    {
    }
    ~CRestoreFileServer() override { WaitForActiveCalls(); }

    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override;

    static int OnRestoreFile(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int)
    {
        const double dCpu0 = ThreadCpuSeconds();
        const auto& request = static_cast<RestoreFile_Request_Msg*>(pRequest)->m_Header;
        auto& response = *static_cast<RestoreFile_Response_Msg*>(pResponse);
        response.m_Header.m_nMoreData = 1;
        response.m_Header.m_nCompression = 1;
        response.m_Header.m_nFileFlags = request.m_nFileId;
        response.m_Header.m_nEncryption = 0;
        const char* pContent = Content().data() + static_cast<size_t>(request.m_dOffset);
        // As the server's handler does: each piece's bytes go straight into
        // its record, made behind the list (the copy stands for the read).
        response.m_Items.reserve(kPieces + 1);
        for (int i = 0; i < kPieces; ++i) {
            auto& piece = *static_cast<RestoreFileList*>(response.m_Items.Stage());
            std::memcpy(piece.m_Data, pContent + size_t(i) * kMaxFileBlock, kMaxFileBlock);
            piece.m_nPiece = i;
            piece.m_nLength = kMaxFileBlock;
            piece.m_nDataLength = kMaxFileBlock;
            response.m_Items.Commit();
        }
        auto* pSelf = static_cast<CRestoreFileServer*>(pDispatcher);
        pSelf->m_nHandlerNs += static_cast<uint64_t>((ThreadCpuSeconds() - dCpu0) * 1e9);
        return 0;
    }

    std::atomic<uint64_t> m_nHandlerNs{0};
};

const ApiMessageEntry kRows[] = {
    QV_MESSAGE_ROW(RestoreFile, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kAny, &CRestoreFileServer::OnRestoreFile),
};

CApiMessageTable& RestoreFileMessages()
{
    static CApiMessageTable s_Table({kRows});
    return s_Table;
}

int CRestoreFileServer::Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure* pResponse, int nOperation)
{
    return DispatchByTable(RestoreFileMessages(), pListener, pRequest, pResponse, nOperation);
}

using CEnd = CStackEnd<CRestoreFileServer>;

// One request and its response through a stack client; empty when the
// response is what the server sends, else what is wrong.  bFull compares
// every content byte, otherwise the first and last of each piece.
std::string CallRestoreFile(CEnd& client, bool bFull)
{
    RestoreFile_Request_Msg request;
    FillRequest(request);
    RestoreFile_Response_Msg response;
    client.m_pManager->CallOperation(&request, &response, 0, 0);
    if (response.m_Error.m_nNumber != 0)
        return "request failed: " + response.m_Error.m_sText;
    if (response.m_Header.m_nMoreData != 1 || response.m_Header.m_nFileFlags != 815)
        return "wrong response header";
    if (response.m_Items.size() != size_t(kPieces))
        return std::to_string(response.m_Items.size()) + " pieces";
    const char* pContent = Content().data();
    for (int i = 0; i < kPieces; ++i) {
        const RestoreFileList& piece = response.m_Items[size_t(i)];
        const char* pWant = pContent + size_t(i) * kMaxFileBlock;
        if (piece.m_nPiece != i || piece.m_nLength != kMaxFileBlock || piece.m_nDataLength != kMaxFileBlock ||
            piece.m_Data[0] != pWant[0] || piece.m_Data[kMaxFileBlock - 1] != pWant[kMaxFileBlock - 1] ||
            (bFull && std::memcmp(piece.m_Data, pWant, kMaxFileBlock) != 0))
            return "piece " + std::to_string(i) + " differs";
    }
    return {};
}

[[noreturn]] void Fail(const std::string& sWhat)
{
    std::fprintf(stderr, "%s\n", sWhat.c_str());
    std::exit(1);
}

// A connected pair of blocking loopback sockets with TCP_NODELAY.
std::pair<int, int> SocketPair()
{
    CLoopbackListener listener(4);
    const std::pair<int, int> sockets = listener.ConnectPair(true);
    if (sockets.first < 0)
        Fail("cannot connect on 127.0.0.1");
    return sockets;
}

// Reads one frame (its prefix and the bytes its length gives) from a
// blocking socket.
bool ReadFrame(int nSocket, std::vector<char>& frame)
{
    frame.resize(API_FRAME_PREFIX_SIZE);
    if (!RecvAll(nSocket, frame.data(), frame.size()) || static_cast<unsigned char>(frame[0]) != 0xFF)
        return false;
    uint32_t nLength = 0;
    std::memcpy(&nLength, frame.data() + 12, sizeof(nLength));
    frame.resize(API_FRAME_PREFIX_SIZE + ntohl(nLength));
    return RecvAll(nSocket, frame.data() + API_FRAME_PREFIX_SIZE, frame.size() - API_FRAME_PREFIX_SIZE);
}

// The request and response frames as the plain stack puts them on the wire.
struct CFrames {
    std::vector<char> request;
    std::vector<char> response;
};

// A stack client and a stack server, each on a connection of its own, with
// this program passing one request and its response between them.
CFrames CaptureFrames()
{
    const auto [nClientStack, nClientPeer] = SocketPair();
    const auto [nServerPeer, nServerStack] = SocketPair();
    CFrames frames;
    std::string sError;
    {
        CEnd client(nClientStack, false, RestoreFileMessages(), NewPlainBenchChannel);
        CEnd server(nServerStack, true, RestoreFileMessages(), NewPlainBenchChannel);
        std::thread caller([&] { sError = CallRestoreFile(client, true); });
        const bool bPassed = ReadFrame(nClientPeer, frames.request) &&
                             SendAll(nServerPeer, frames.request.data(), frames.request.size()) &&
                             ReadFrame(nServerPeer, frames.response) &&
                             SendAll(nClientPeer, frames.response.data(), frames.response.size());
        if (!bPassed)
            shutdown(nClientPeer, SHUT_RDWR);
        caller.join();
        if (!bPassed)
            Fail("cannot take the frames from the wire");
    }
    close(nClientPeer);
    close(nServerPeer);
    if (!sError.empty())
        Fail(sError);
    return frames;
}

// CPU seconds of the parts of one measurement (see --cpu).
struct CParts {
    double dClient = 0;   // the client's calling thread
    double dServer = 0;   // stack: the handler; references: the server thread
    CParts& operator+=(const CParts& other)
    {
        dClient += other.dClient;
        dServer += other.dServer;
        return *this;
    }
};

// A reference: a client thread and a server thread on blocking sockets
// moving the frames, with Salsa20/12 on every sending and receiving end
// when bCipher.
class CReferenceLink {
public:
    CReferenceLink(const CFrames& frames, bool bCipher)
        : m_Frames(frames), m_bCipher(bCipher), m_RequestOut(frames.request.size()),
          m_RequestIn(frames.request.size()), m_ResponseOut(kDirectChunk), m_ResponseIn(frames.response.size())
    {
        std::tie(m_nClient, m_nServer) = SocketPair();
        for (auto* pCipher : {&m_ClientOut, &m_ClientIn, &m_ServerOut, &m_ServerIn})
            KeySalsa20(*pCipher);
    }
    ~CReferenceLink()
    {
        close(m_nClient);
        close(m_nServer);
    }
    CReferenceLink(const CReferenceLink&) = delete;
    CReferenceLink& operator=(const CReferenceLink&) = delete;

    // Time for nCount requests and responses.
    Timing Run(unsigned nCount, CParts& parts)
    {
        std::atomic<bool> bFailed{false};
        const CStopwatch watch;
        const double dClientCpu0 = ThreadCpuSeconds();
        std::thread server([&] {
            const double dCpu0 = ThreadCpuSeconds();
            for (unsigned i = 0; i < nCount && !bFailed; ++i) {
                if (!Serve())
                    bFailed = true;
            }
            parts.dServer += ThreadCpuSeconds() - dCpu0;
        });
        for (unsigned i = 0; i < nCount && !bFailed; ++i) {
            if (!Ask()) {
                bFailed = true;
                shutdown(m_nClient, SHUT_RDWR);
            }
        }
        parts.dClient += ThreadCpuSeconds() - dClientCpu0;
        server.join();
        const Timing timing = watch.Stop();
        if (bFailed || std::memcmp(m_ResponseIn.data(), m_Frames.response.data(), m_ResponseIn.size()) != 0)
            Fail(m_bCipher ? "direct reference failed" : "raw reference failed");
        return timing;
    }

private:
    // The client's part: the request goes, the response comes.
    bool Ask()
    {
        const char* pRequest = m_Frames.request.data();
        if (m_bCipher) {
            m_ClientOut.ProcessData(m_RequestOut.data(), reinterpret_cast<const unsigned char*>(pRequest),
                                    m_RequestOut.size());
            pRequest = reinterpret_cast<const char*>(m_RequestOut.data());
        }
        if (!SendAll(m_nClient, pRequest, m_Frames.request.size()))
            return false;
        if (!m_bCipher)
            return RecvAll(m_nClient, m_ResponseIn.data(), m_ResponseIn.size());
        for (size_t nGot = 0; nGot < m_ResponseIn.size();) {
            unsigned char* p = reinterpret_cast<unsigned char*>(m_ResponseIn.data()) + nGot;
            const ssize_t r = recv(m_nClient, p, std::min(kDirectChunk, m_ResponseIn.size() - nGot), 0);
            if (r <= 0)
                return false;
            m_ClientIn.ProcessData(p, p, static_cast<size_t>(r));
            nGot += static_cast<size_t>(r);
        }
        return true;
    }

    // The server's part.
    bool Serve()
    {
        if (!RecvAll(m_nServer, reinterpret_cast<char*>(m_RequestIn.data()), m_RequestIn.size()))
            return false;
        if (!m_bCipher)
            return SendAll(m_nServer, m_Frames.response.data(), m_Frames.response.size());
        m_ServerIn.ProcessData(m_RequestIn.data(), m_RequestIn.data(), m_RequestIn.size());
        if (std::memcmp(m_RequestIn.data(), m_Frames.request.data(), m_RequestIn.size()) != 0)
            return false;
        const auto* pPlain = reinterpret_cast<const unsigned char*>(m_Frames.response.data());
        for (size_t nSent = 0; nSent < m_Frames.response.size();) {
            const size_t n = std::min(kDirectChunk, m_Frames.response.size() - nSent);
            m_ServerOut.ProcessData(m_ResponseOut.data(), pPlain + nSent, n);
            if (!SendAll(m_nServer, reinterpret_cast<const char*>(m_ResponseOut.data()), n))
                return false;
            nSent += n;
        }
        return true;
    }

    const CFrames& m_Frames;
    bool m_bCipher;
    std::vector<unsigned char> m_RequestOut, m_RequestIn, m_ResponseOut;
    std::vector<char> m_ResponseIn;
    CryptoPP::Salsa20::Encryption m_ClientOut, m_ClientIn, m_ServerOut, m_ServerIn;
    int m_nClient = -1;
    int m_nServer = -1;
};

// The stack on one connection, plain or encrypted.
class CStackLink {
public:
    explicit CStackLink(const ChannelMaker& makeChannel) : m_Pair(RestoreFileMessages(), makeChannel)
    {
        // Warm-up (and, encrypted, the key exchange): every byte checked.
        for (int i = 0; i < 2; ++i)
            Check(CallRestoreFile(*m_Pair.m_pClient, true));
    }

    Timing Run(unsigned nCount, CParts& parts)
    {
        std::atomic<uint64_t>& handlerNs = m_Pair.m_pServer->m_pDispatcher->m_nHandlerNs;
        const uint64_t nHandler0 = handlerNs.load();
        const CStopwatch watch;
        const double dClientCpu0 = ThreadCpuSeconds();
        for (unsigned i = 0; i < nCount; ++i)
            Check(CallRestoreFile(*m_Pair.m_pClient, false));
        parts.dClient += ThreadCpuSeconds() - dClientCpu0;
        const Timing timing = watch.Stop();
        parts.dServer += static_cast<double>(handlerNs.load() - nHandler0) * 1e-9;
        return timing;
    }

private:
    static void Check(const std::string& sError)
    {
        if (!sError.empty())
            Fail(sError);
    }

    CStackPair<CRestoreFileServer> m_Pair;
};

// The figures of one case over the repetitions.
struct CCaseFigures {
    std::vector<double> stackMiBs, referenceMiBs, ratio, cpu;
    std::vector<double> stackClient, stackHandler, stackRest, refClient, refServer;

    void Add(double dMiB, unsigned nCount, const Timing& stack, const CParts& stackParts, const Timing& reference,
             const CParts& referenceParts)
    {
        stackMiBs.push_back(dMiB / stack.dWall);
        referenceMiBs.push_back(dMiB / reference.dWall);
        ratio.push_back(stack.dWall / reference.dWall);
        cpu.push_back(stack.dCpu / reference.dCpu);
        const double dMs = 1e3 / nCount;
        stackClient.push_back(stackParts.dClient * dMs);
        stackHandler.push_back(stackParts.dServer * dMs);
        stackRest.push_back((stack.dCpu - stackParts.dClient - stackParts.dServer) * dMs);
        refClient.push_back(referenceParts.dClient * dMs);
        refServer.push_back(referenceParts.dServer * dMs);
    }

    void Print(const char* pszCase, const char* pszReference, bool bCpu) const
    {
        std::printf("%-10s %12.0f %10s %9.0f %8.2fx %8.2fx\n", pszCase, Median(stackMiBs), pszReference,
                    Median(referenceMiBs), Median(ratio), Median(cpu));
        if (bCpu) {
            std::printf("%10s cpu ms/response: stack client %.2f, handler %.2f, rest %.2f; "
                        "%s client %.2f, server %.2f\n",
                        "", Median(stackClient), Median(stackHandler), Median(stackRest), pszReference,
                        Median(refClient), Median(refServer));
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    CBenchOptions opt{320, 5, 40};
    bool bCpu = false;
    bool bPlain = true, bEncrypted = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cpu") {
            bCpu = true;
            continue;
        }
        if (arg == "--case" && i + 1 < argc && (std::string(argv[i + 1]) == "plain" ||
                                                std::string(argv[i + 1]) == "encrypted")) {
            bPlain = std::string(argv[++i]) == "plain";
            bEncrypted = !bPlain;
            continue;
        }
        if (!TakeCommonOption(argc, argv, i, opt)) {
            std::fprintf(stderr, "usage: %s [--mib N] [--reps N] [--quick] [--cpu] [--case plain|encrypted]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;

    const CFrames frames = CaptureFrames();
    const Keys keys = bEncrypted ? MakeKeys() : Keys();
    const ChannelMaker encrypted = [&keys](SocketSender* pSender, bool bAccepting) {
        return bAccepting ? NewServerBenchChannel(keys, pSender) : NewClientBenchChannel(keys, pSender);
    };
    std::unique_ptr<CReferenceLink> pRaw, pDirect;
    std::unique_ptr<CStackLink> pPlainStack, pEncryptedStack;
    if (bPlain) {
        pRaw = std::make_unique<CReferenceLink>(frames, false);
        pPlainStack = std::make_unique<CStackLink>(NewPlainBenchChannel);
    }
    if (bEncrypted) {
        pDirect = std::make_unique<CReferenceLink>(frames, true);
        pEncryptedStack = std::make_unique<CStackLink>(encrypted);
    }

    const size_t nFrameBytes = frames.response.size();
    const unsigned nCount =
        std::max<unsigned>(kSlices, static_cast<unsigned>(opt.nMiB * kMiB / nFrameBytes));
    const double dMiB = static_cast<double>(nCount) * static_cast<double>(nFrameBytes) / kMiB;
    std::printf("RestoreFile responses of %d pieces of %d bytes over 127.0.0.1: response frame %zu bytes, "
                "request frame %zu\n",
                kPieces, kMaxFileBlock, nFrameBytes, frames.request.size());
    std::printf("%u responses (%.0f MiB) per measurement, median of %u; ratio = stack time / reference time, "
                "cpu = process CPU likewise\n",
                nCount, dMiB, opt.nReps);
    std::printf("%-10s %12s %10s %9s %9s %9s\n", "case", "stack MiB/s", "reference", "MiB/s", "ratio", "cpu");

    CCaseFigures plain, encryptedFigures;
    for (unsigned r = 0; r < opt.nReps; ++r) {
        Timing tRaw, tPlain, tDirect, tEncrypted;
        CParts partsRaw, partsPlain, partsDirect, partsEncrypted;
        for (unsigned nSlice = 0; nSlice < kSlices; ++nSlice) {
            const unsigned nPart = nCount / kSlices + (nSlice < nCount % kSlices ? 1 : 0);
            if (bPlain) {
                tRaw += pRaw->Run(nPart, partsRaw);
                tPlain += pPlainStack->Run(nPart, partsPlain);
            }
            if (bEncrypted) {
                tDirect += pDirect->Run(nPart, partsDirect);
                tEncrypted += pEncryptedStack->Run(nPart, partsEncrypted);
            }
        }
        if (bPlain)
            plain.Add(dMiB, nCount, tPlain, partsPlain, tRaw, partsRaw);
        if (bEncrypted)
            encryptedFigures.Add(dMiB, nCount, tEncrypted, partsEncrypted, tDirect, partsDirect);
    }
    if (bPlain)
        plain.Print("plain", "raw", bCpu);
    if (bEncrypted)
        encryptedFigures.Print("encrypted", "direct", bCpu);
    if (bPlain)
        PrintRatioLine("RestoreFile responses, plain", "raw socket pair", Median(plain.ratio));
    if (bEncrypted)
        PrintRatioLine("RestoreFile responses, encrypted", "direct cipher and send", Median(encryptedFigures.ratio));
    return 0;
}
