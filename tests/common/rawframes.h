// Frames as bytes, for tests that play a peer without a message manager:
// request frames built in memory, and the head of a response frame read back
// from bytes, both through an XDR archive over memory.
//
//   CRawRequest request;
//   request.body = {1, 2, 3};
//   const std::vector<char> frame = EncodeRequestFrame<char>(request);
//   (or EncodeRequestHead<char>(request, nBodySize), then the body in pieces)
//   ...
//   CMemoryArchive memory(reply.data(), reply.size());
//   CRawResponseHead response;
//   ASSERT_TRUE(ReadResponseHead(memory.Archive(), response));
//
// And a message's frame as the manager sends it, against a layout written
// out by hand after the prefix:
//
//   EXPECT_EQ(ToHex(ResponseFrameBytes(answer, 7, 0x4)),
//             ToHex(FrameWithPrefix(2, 7, FromHex("0000155b c0100120 ..."))));
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"

#include "api/apiframe.h"
#include "api/apimessagebase.h"
#include "api/buffersender.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"

// An XDR archive over memory: reads the input bytes (zeros past their end)
// and writes into an output block of nOutput bytes.  The input must outlive
// the object.
class CMemoryArchive {
public:
    CMemoryArchive(const void* pInput, size_t nInput, size_t nOutput = 4096) : m_Output(nOutput)
    {
        m_pSender = new BufferSender(pInput, static_cast<int>(nInput), m_Output.data(),
                                     static_cast<int>(m_Output.size()));
        m_pArchive = std::make_unique<XDRArchive>(new CSendReceiveBuffer(m_pSender, 1024, 1024), 4096, 4096);
    }
    CMemoryArchive(const CMemoryArchive&) = delete;
    CMemoryArchive& operator=(const CMemoryArchive&) = delete;

    XDRArchive& Archive() { return *m_pArchive; }
    // Bytes taken from the input so far.
    int ReadPosition() const { return m_pSender->GetReadPosition(); }
    // The bytes written so far (flush the archive first).
    template <typename Byte = unsigned char>
    std::vector<Byte> Written() const
    {
        const auto itEnd = m_Output.begin() + m_pSender->GetWritePosition();
        return std::vector<Byte>(m_Output.begin(), itEnd);
    }

private:
    // Declared before the archive, which writes into it until it goes.
    std::vector<unsigned char> m_Output;
    BufferSender* m_pSender;   // owned by the archive's channel
    std::unique_ptr<XDRArchive> m_pArchive;
};

// A request frame: prefix, request header and body.  The defaults are
// distinct and non-zero, so that a reply that carries a field back shows
// which one it is.
struct CRawRequest {
    int32_t nVersion = 3;
    int64_t nSequence = 12345;
    int32_t nMessageId = 40;
    int32_t nOperation = 7;
    int32_t nStatus = 9;
    std::vector<char> body;
};

// The prefix and request header of a frame whose body of nBodySize bytes the
// caller sends itself (request.body is not used): a body too large to build
// in memory goes out in pieces behind it.
template <typename Byte = unsigned char>
std::vector<Byte> EncodeRequestHead(const CRawRequest& request, int64_t nBodySize)
{
    CMemoryArchive memory(nullptr, 0);
    XDRArchive& archive = memory.Archive();
    ApiFramePrefix prefix;
    prefix.m_nVersion = request.nVersion;
    prefix.m_nSequence = request.nSequence;
    prefix.m_nLength = API_REQUEST_HEADER_SIZE + nBodySize;
    ApiRequestHeader header;
    header.m_nMessageId = request.nMessageId;
    header.m_nOperation = request.nOperation;
    header.m_nStatus = request.nStatus;
    header.m_nBodySize = nBodySize;
    EXPECT_TRUE(prefix.Write(&archive));
    EXPECT_TRUE(header.Write(&archive));
    EXPECT_TRUE(archive.Flush());
    return memory.Written<Byte>();
}

template <typename Byte = unsigned char>
std::vector<Byte> EncodeRequestFrame(const CRawRequest& request)
{
    std::vector<Byte> frame = EncodeRequestHead<Byte>(request, static_cast<int64_t>(request.body.size()));
    frame.insert(frame.end(), request.body.begin(), request.body.end());
    return frame;
}

// A KeepAlive request (message 10, version 1, operation 0) of the sequence
// number.
inline std::vector<char> KeepAliveFrame(int64_t nSequence)
{
    CRawRequest request;
    request.nVersion = 1;
    request.nMessageId = 10;
    request.nOperation = 0;
    request.nStatus = 0;
    request.nSequence = nSequence;
    return EncodeRequestFrame<char>(request);
}

// The head of a response frame: prefix, message id and response header
// (the header is large: kept on the heap).
struct CRawResponseHead {
    ApiFramePrefix prefix;
    int32_t nMessageId = 0;
    std::unique_ptr<ApiResponseHeader> pHeader = std::make_unique<ApiResponseHeader>();
};

// Reads the head of the next response frame; false when the bytes do not
// hold one (a bad prefix included).
inline bool ReadResponseHead(XDRArchive& archive, CRawResponseHead& head)
{
    bool bBad = false;
    return head.prefix.Read(&archive, bBad) && !bBad && archive.GetInt32(&head.nMessageId) &&
           head.pHeader->Read(&archive);
}

// The frame of a response message as the manager sends it (ApiSendFrame:
// error form, extra value, the body parts the operation flags select), with
// the sequence number given.
inline Bytes ResponseFrameBytes(Abstract_Api_Structure& response, uint64_t nSequence, int nOperationFlags)
{
    CMemoryArchive memory(nullptr, 0, 1 << 20);
    XDRArchive& archive = memory.Archive();
    ApiSendFrame frame;
    frame.PrepareResponse(&archive, &response, nSequence, nOperationFlags);
    for (int i = 0; i < 100000 && !frame.Write(&archive); ++i)
        archive.Flush();
    EXPECT_TRUE(archive.Flush());
    return memory.Written();
}

// The same for a request message with its operation code.
inline Bytes RequestFrameBytes(Abstract_Api_Structure& request, uint64_t nSequence, int nOperation,
                               int nOperationFlags)
{
    CMemoryArchive memory(nullptr, 0, 1 << 20);
    XDRArchive& archive = memory.Archive();
    ApiSendFrame frame;
    frame.PrepareRequest(&archive, &request, nSequence, nOperation, nOperationFlags);
    for (int i = 0; i < 100000 && !frame.Write(&archive); ++i)
        archive.Flush();
    EXPECT_TRUE(archive.Flush());
    return memory.Written();
}

// The hex text of an int32 on the wire (the low 32 bits of n), for layouts
// with values the test does not know by heart (a message key's number).
inline std::string Int32Hex(int64_t n)
{
    const uint32_t u = static_cast<uint32_t>(n);
    const unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    return ToHex(b, 4);
}

// A frame of the bytes after its prefix: the prefix (marker, checksum,
// version, sequence, continuation 0, length) put in front.
inline Bytes FrameWithPrefix(int32_t nVersion, int64_t nSequence, const Bytes& afterPrefix)
{
    const int64_t nLength = static_cast<int64_t>(afterPrefix.size());
    Bytes frame = {0xFF, ApiFramePrefix::Checksum(nVersion, nSequence, 0, nLength),
                   static_cast<unsigned char>(nVersion & 0xFF), static_cast<unsigned char>((nVersion >> 8) & 0xFF)};
    for (const int64_t nValue : {nSequence, int64_t(0), nLength})
        for (int nShift = 24; nShift >= 0; nShift -= 8)
            frame.push_back(static_cast<unsigned char>((static_cast<uint32_t>(nValue) >> nShift) & 0xFF));
    frame.insert(frame.end(), afterPrefix.begin(), afterPrefix.end());
    return frame;
}
