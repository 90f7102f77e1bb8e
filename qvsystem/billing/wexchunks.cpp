// The carried body of WexMessageMarshaller: joined from and cut into chunks.
#include "qvsystem/billing/wexchunks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "api/apimessagebase.h"
#include "api/buffersender.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/wexrecords.h"
#include "qvlocale/keyerror.h"

static_assert(wexchunks::kChunkBytes == WexMessageMarshallerList::kChunkBytes, "one chunk size");

namespace wexchunks {
namespace {

constexpr int32_t kErrorType = 0x301;
// The channel's and the archive's block sizes.
constexpr unsigned kBlockBytes = 64 * 1024;
// The most calls one record's Read or Write may take without finishing.
constexpr int kMaxStalledCalls = 64;

// An XDR archive over memory: reads come from the input bytes (zeros past
// their end, each such read marked m_bReadPastEnd), writes go into the
// output area.  Both blocks belong to the caller and outlive the object.
class CMemoryStream {
public:
    CMemoryStream(const unsigned char* pInput, size_t nInput, unsigned char* pOutput, size_t nOutput)
    {
        m_pSender = new BufferSender(pInput, static_cast<int>(nInput), pOutput, static_cast<int>(nOutput));
        m_pArchive = std::make_unique<XDRArchive>(new CSendReceiveBuffer(m_pSender, kBlockBytes, kBlockBytes),
                                                  kBlockBytes, kBlockBytes);
        m_pArchive->m_nMessageRemaining = static_cast<int64_t>(nInput);
    }
    XDRArchive& Archive() { return *m_pArchive; }
    // Bytes the output area holds so far.
    size_t Written() const { return static_cast<size_t>(m_pSender->GetWritePosition()); }
    // Bytes taken from the input so far.
    size_t ReadPosition() const { return static_cast<size_t>(m_pSender->GetReadPosition()); }

private:
    BufferSender* m_pSender;   // owned by the archive's channel
    std::unique_ptr<XDRArchive> m_pArchive;
};

// One record read whole; false when it does not finish or the input broke
// the stream (a count beyond the input).
bool ReadWhole(const ApiRecordLayout& layout, void* pRecord, CMemoryStream& stream)
{
    int32_t nField = 0;
    int nStalled = 0;
    size_t nBefore = stream.ReadPosition();
    while (!apirecord::Read(layout, pRecord, nField, &stream.Archive())) {
        const size_t nNow = stream.ReadPosition();
        nStalled = nNow == nBefore ? nStalled + 1 : 0;
        nBefore = nNow;
        if (nStalled > kMaxStalledCalls)
            return false;
    }
    return !stream.Archive().m_bProtocolError && !stream.Archive().m_bCountPastEnd;
}

// One record written whole into the stream's area; false when the area
// takes no more.
bool WriteWhole(const ApiRecordLayout& layout, const void* pRecord, CMemoryStream& stream)
{
    int32_t nField = 0;
    int nStalled = 0;
    size_t nBefore = stream.Written();
    while (!apirecord::Write(layout, pRecord, nField, &stream.Archive())) {
        const size_t nNow = stream.Written();
        nStalled = nNow == nBefore ? nStalled + 1 : 0;
        nBefore = nNow;
        if (nStalled > kMaxStalledCalls)
            return false;
    }
    return true;
}

void SetBroken(CApiError& error, int64_t nMessageId, int64_t nDataSize, size_t nCarried)
{
    SetKeyError(error, kErrorType, "QVERR_TUNNEL_REQUEST_BROKEN", nMessageId, nDataSize,
                static_cast<int64_t>(nCarried));
}

}  // namespace

bool UnpackMarshalledRequest(const WexMessageMarshaller_Request_Msg& carrier, Api_RecordMessage& carried,
                             CApiError& error)
{
    const WexMessageMarshallerReq& head = carrier.m_Header;
    const ApiItems<WexMessageMarshallerList>& chunks = carrier.m_Items;
    const size_t nChunks = chunks.size();
    size_t nCarried = 0;
    for (size_t i = 0; i < nChunks; ++i) {
        const size_t nLength = static_cast<size_t>(std::clamp<int64_t>(chunks[i].m_nLength, 0, kChunkBytes));
        if (i + 1 < nChunks && nLength != kChunkBytes) {
            SetKeyError(error, kErrorType, "QVERR_TUNNEL_CHUNK_SHORT", static_cast<int64_t>(i),
                        static_cast<int64_t>(nLength), static_cast<int64_t>(kChunkBytes));
            return false;
        }
        nCarried += nLength;
    }
    const int64_t nDataSize = head.m_nDataSize;
    if ((nDataSize > 0 && static_cast<uint64_t>(nDataSize) > nCarried) || nCarried > static_cast<size_t>(INT_MAX)) {
        SetBroken(error, head.m_nMessageId, nDataSize, nCarried);
        return false;
    }

    std::vector<unsigned char> body(nCarried);
    for (size_t i = 0; i < nChunks; ++i) {
        const size_t nLength = std::min(nCarried - i * kChunkBytes, kChunkBytes);
        std::memcpy(body.data() + i * kChunkBytes, chunks[i].m_Chunk, nLength);
    }
    CMemoryStream stream(body.data(), body.size(), nullptr, 0);
    XDRArchive& archive = stream.Archive();

    // The header: a body shorter than it reads the rest as zeros.
    if (!ReadWhole(carried.HeaderLayout(), carried.MutableHeaderData(), stream)) {
        SetBroken(error, head.m_nMessageId, nDataSize, nCarried);
        return false;
    }
    archive.m_bReadPastEnd = false;
    int64_t nOffset = apirecord::GetSize(carried.HeaderLayout(), carried.HeaderData(), &archive);

    // The items: never for a record without wire bytes, which could not
    // advance the count.
    const ApiRecordLayout& item = carried.ItemLayout();
    if (nOffset >= nDataSize || apirecord::MinWireSize(item) <= 0)
        return true;
    const int64_t nMemoryLimit = apimessage::ItemMemoryLimit(nDataSize);
    ApiRecordList& list = carried.ItemList();
    while (nOffset < nDataSize) {
        if (static_cast<int64_t>(list.size() + 1) * item.nSize > nMemoryLimit) {
            SetBroken(error, head.m_nMessageId, nDataSize, nCarried);
            return false;
        }
        void* pItem = list.Stage();
        if (!ReadWhole(item, pItem, stream) || archive.m_bReadPastEnd) {
            list.Unstage();
            SetBroken(error, head.m_nMessageId, nDataSize, nCarried);
            return false;
        }
        list.Commit();
        nOffset += apirecord::GetSize(item, list.At(list.size() - 1), &archive);
    }
    return true;
}

bool PackMarshalledResponse(WexMessageMarshaller_Response_Msg& carrier, Api_RecordMessage& carried)
{
    carrier.m_Header.m_nDataSize = 0;
    carrier.m_Items.clear();
    carrier.m_Error.m_nType = carried.m_Error.m_nType;
    carrier.m_Error.m_nNumber = carried.m_Error.m_nNumber;
    carrier.m_Error.m_sText = carried.m_Error.m_sText;

    // The body's size from the records (XDR sizes), then the body into an
    // area of exactly that size.
    const ApiRecordLayout& header = carried.HeaderLayout();
    const ApiRecordLayout& item = carried.ItemLayout();
    uint64_t nSize = static_cast<uint64_t>(apirecord::GetSize(header, carried.HeaderData(), nullptr));
    for (size_t i = 0; i < carried.ItemCount(); ++i)
        nSize += static_cast<uint64_t>(apirecord::GetSize(item, carried.ItemData(i), nullptr));

    bool bWhole = nSize <= static_cast<uint64_t>(INT_MAX);
    std::vector<unsigned char> area;
    if (bWhole) {
        area.resize(static_cast<size_t>(nSize));
        CMemoryStream stream(nullptr, 0, area.data(), area.size());
        bWhole = WriteWhole(header, carried.HeaderData(), stream);
        for (size_t i = 0; bWhole && i < carried.ItemCount(); ++i)
            bWhole = WriteWhole(item, carried.ItemData(i), stream);
        bWhole = bWhole && stream.Archive().Flush() && !stream.Archive().GetChannel()->HasPendingSend() &&
                 stream.Written() == area.size();
    }
    if (!bWhole) {
        SetKeyError(carrier.m_Error, kErrorType, "QVERR_TUNNEL_RESPONSE_BROKEN",
                    static_cast<int64_t>(carried.m_nMessageId), static_cast<int64_t>(nSize));
        return false;
    }

    carrier.m_Header.m_nDataSize = static_cast<int64_t>(nSize);
    const size_t nChunks = (area.size() + kChunkBytes - 1) / kChunkBytes;
    carrier.m_Items.reserve(nChunks);
    for (size_t i = 0; i < nChunks; ++i) {
        const size_t nLength = std::min(area.size() - i * kChunkBytes, kChunkBytes);
        auto* pChunk = static_cast<WexMessageMarshallerList*>(carrier.m_Items.AppendDefault());
        pChunk->m_nLength = static_cast<int32_t>(nLength);
        std::memcpy(pChunk->m_Chunk, area.data() + i * kChunkBytes, nLength);
    }
    return true;
}

}  // namespace wexchunks
