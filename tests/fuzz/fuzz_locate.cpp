// An arbitrary datagram to the locate responder: the reading of the request
// (frame prefix and request header) and, for a well-formed request, the
// answer, which must fit a datagram and carry the request's sequence number.
//
// Input: the datagram (at most one UDP block is ever read).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/apiframe.h"
#include "api/buffersender.h"
#include "api/xdrarchive.h"
#include "fuzzsupport.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/udpresponder.h"

namespace {

constexpr size_t kDatagramBlock = 2048;

// The answer of an operator listener's responder inside a cluster.
Locate_Response_Msg& Response()
{
    static std::unique_ptr<Locate_Response_Msg> s_pResponse = [] {
        _tag_st_udp_info info;
        info.m_nPort = 4000;
        info.m_sHostName = "fuzz-host";
        snprintf(info.m_szServiceName, sizeof(info.m_szServiceName), "operator");
        snprintf(info.m_szShortName, sizeof(info.m_szShortName), "OP");
        info.m_Strings = {"fuzz-host.example"};
        info.m_Announcement.m_sServerHostName = "fuzz-host.example";
        info.m_Announcement.m_sVersionText = "1.0";
        info.m_Announcement.m_nClusterId = 3;
        info.m_Announcement.m_nClusterNodeCount = 2;
        return std::unique_ptr<Locate_Response_Msg>(BuildLocateResponse(&info));
    }();
    return *s_pResponse;
}

// Seeds: locate requests as the frame writer writes them, with bodies of a
// few sizes, and one of another message id.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    writer.Write("locate", FuzzRequestFrame(Locate_Response_Msg::MESSAGE_ID, 0, {}));
    writer.Write("locate-body", FuzzRequestFrame(Locate_Response_Msg::MESSAGE_ID, 0, FuzzBytes(12, 0)));
    writer.Write("locate-large-body", FuzzRequestFrame(Locate_Response_Msg::MESSAGE_ID, 0, FuzzBytes(1500, 7)));
    writer.Write("other-message", FuzzRequestFrame(40, 0, {1, 2, 3}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    Response();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > kDatagramBlock)
        return 0;
    int64_t nSequence = 0;
    if (!ReadLocateRequest(pData, static_cast<int>(nSize), nSequence))
        return 0;
    unsigned char answer[kDatagramBlock];
    const int nAnswer = WriteLocateAnswer(Response(), nSequence, answer, sizeof(answer));
    if (nAnswer <= 0) {
        fprintf(stderr, "no answer to a well-formed locate request\n");
        abort();
    }
    // The answer's prefix reads back with the request's sequence number.
    unsigned char unused[1];
    XDRArchive archive(new CSendReceiveBuffer(new BufferSender(answer, nAnswer, unused, 0), 1024, 1024), 4096, 4096);
    ApiFramePrefix prefix;
    bool bBad = false;
    if (!prefix.Read(&archive, bBad) || bBad || prefix.m_nSequence != nSequence ||
        prefix.m_nLength != nAnswer - API_FRAME_PREFIX_SIZE) {
        fprintf(stderr, "the answer's prefix does not match the request\n");
        abort();
    }
    return 0;
}
