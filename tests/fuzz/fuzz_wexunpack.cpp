// Arbitrary bytes as a tunnelled operator request of the billing link: the
// carrier's chunks and body size, unpacked into the carried kind's message
// (wexchunks::UnpackMarshalledRequest) as the carrier does it.  Checked on
// every input: the unpacking returns; a refusal carries an error of type
// 0x301; an accepted body holds valid values, items only while the count
// was below the size (the last item reaching it), none for a kind whose
// items have no fields; packed again and unpacked again it gives the same
// items and the same bytes.
//
// Input: a control byte (the carried kind: an index into the carrier's
// rows; bit 7: its answer rather than its request), the body size
// (big-endian int32), a chunk-size byte (0: full chunks of 32,800, else
// chunks of that many times 129 bytes), then the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/xdrarchive.h"
#include "fuzzsupport.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/wexrecords.h"
#include "process/apimessagetable.h"
#include "qvsystem/billing/billingtunnel.h"
#include "qvsystem/billing/wexchunks.h"
#include "qvsystem/operator/operatormessages.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "tunnelled request: %s\n", pszWhat);
    abort();
}

constexpr uint8_t kAnswer = 0x80;

struct SCarried {
    uint8_t nControl = 0;
    int32_t nSize = 0;
    uint8_t nChunkStep = 0;
    FuzzBytes body;
};

// A carried message and its records' view.
struct SMessage {
    std::unique_ptr<Abstract_Api_Structure> pOwned;
    Api_RecordMessage* pRecords = nullptr;
    Api_RecordMessage* operator->() const { return pRecords; }
    Api_RecordMessage& operator*() const { return *pRecords; }
};

SMessage Make(uint8_t nControl)
{
    const auto rows = BillingTunnelRows();
    const BillingTunnelRow& row = rows[(nControl & 0x7f) % rows.size()];
    Abstract_Api_Structure* pMessage =
        OperatorMessages().Create(row.nMessageId, row.nVersion, (nControl & kAnswer) != 0 ? 0 : 1);
    auto* pRecords = dynamic_cast<Api_RecordMessage*>(pMessage);
    if (pRecords == nullptr)
        Fail("a carried kind has no message of records");
    return {std::unique_ptr<Abstract_Api_Structure>(pMessage), pRecords};
}

// The carrier with the body cut into chunks of nStep bytes (the last the
// rest).
void Fill(WexMessageMarshaller_Request_Msg& carrier, const FuzzBytes& body, size_t nStep, int64_t nSize)
{
    carrier.m_Header.m_nDataSize = nSize;
    for (size_t nAt = 0; nAt < body.size(); nAt += nStep) {
        const size_t nLength = std::min(nStep, body.size() - nAt);
        auto* pChunk = static_cast<WexMessageMarshallerList*>(carrier.m_Items.AppendDefault());
        pChunk->m_nLength = static_cast<int32_t>(nLength);
        memcpy(pChunk->m_Chunk, body.data() + nAt, nLength);
    }
}

FuzzBytes Joined(const WexMessageMarshaller_Response_Msg& packed)
{
    FuzzBytes bytes;
    for (size_t i = 0; i < packed.m_Items.size(); ++i) {
        const WexMessageMarshallerList& chunk = packed.m_Items[i];
        bytes.insert(bytes.end(), chunk.m_Chunk, chunk.m_Chunk + chunk.m_nLength);
    }
    return bytes;
}

void CheckValues(Api_RecordMessage& message)
{
    if (const char* pszFault = FuzzRecordFieldFault(message.HeaderLayout(), message.HeaderData()))
        Fail(pszFault);
    for (size_t n = 0; n < message.ItemCount(); ++n)
        if (const char* pszFault = FuzzRecordFieldFault(message.ItemLayout(), message.ItemData(n)))
            Fail(pszFault);
}

void Check(const SCarried& input)
{
    const size_t nStep = input.nChunkStep == 0 ? wexchunks::kChunkBytes : size_t{input.nChunkStep} * 129;
    WexMessageMarshaller_Request_Msg carrier;
    Fill(carrier, input.body, nStep, input.nSize);
    SMessage pCarried = Make(input.nControl);
    CApiError error;
    if (!wexchunks::UnpackMarshalledRequest(carrier, *pCarried, error)) {
        if (error.m_nNumber == 0 || error.m_nType != 0x301)
            Fail("a refusal carries no error");
        return;
    }
    if (error.m_nNumber != 0)
        Fail("an accepted body sets an error");
    CheckValues(*pCarried);

    // Items only while the count was below the size.
    int64_t nCount = apirecord::GetSize(pCarried->HeaderLayout(), pCarried->HeaderData(), nullptr);
    if (apirecord::MinWireSize(pCarried->ItemLayout()) == 0 && pCarried->ItemCount() != 0)
        Fail("items without fields were read");
    for (size_t n = 0; n < pCarried->ItemCount(); ++n) {
        if (nCount >= input.nSize)
            Fail("an item was read at or past the size");
        nCount += apirecord::GetSize(pCarried->ItemLayout(), pCarried->ItemData(n), nullptr);
    }
    if (pCarried->ItemCount() != 0 && nCount < input.nSize)
        Fail("the items stop below the size");

    // Packed and unpacked again: the same items and bytes.
    WexMessageMarshaller_Response_Msg packed;
    if (!wexchunks::PackMarshalledResponse(packed, *pCarried))
        Fail("an accepted body cannot be packed again");
    const FuzzBytes again = Joined(packed);
    if (static_cast<int64_t>(again.size()) != packed.m_Header.m_nDataSize)
        Fail("the packed size and the chunks disagree");
    WexMessageMarshaller_Request_Msg carrierAgain;
    Fill(carrierAgain, again, wexchunks::kChunkBytes, packed.m_Header.m_nDataSize);
    SMessage pBack = Make(input.nControl);
    if (!wexchunks::UnpackMarshalledRequest(carrierAgain, *pBack, error))
        Fail("a packed body does not unpack");
    if (pBack->ItemCount() != pCarried->ItemCount())
        Fail("a packed body unpacks to another item count");
    WexMessageMarshaller_Response_Msg packedAgain;
    if (!wexchunks::PackMarshalledResponse(packedAgain, *pBack) || Joined(packedAgain) != again)
        Fail("a packed body unpacks to other values");
}

FuzzBytes Encoded(const SCarried& input)
{
    FuzzBytes bytes;
    bytes.push_back(input.nControl);
    FuzzAppendBE32(bytes, static_cast<uint32_t>(input.nSize));
    bytes.push_back(input.nChunkStep);
    FuzzAppend(bytes, input.body);
    return bytes;
}

// Seeds: every carried kind's request and answer, the header and two items
// filled, packed as the billing side packs them.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    const auto rows = BillingTunnelRows();
    for (size_t nRow = 0; nRow < rows.size(); ++nRow) {
        for (const uint8_t nDirection : {uint8_t{0}, kAnswer}) {
            SCarried input;
            input.nControl = static_cast<uint8_t>(nRow) | nDirection;
            SMessage pMessage = Make(input.nControl);
            FuzzFillRecord(pMessage->HeaderLayout(), pMessage->MutableHeaderData());
            for (int nItem = 0; nItem < 2; ++nItem)
                FuzzFillRecord(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault());
            WexMessageMarshaller_Response_Msg packed;
            if (!wexchunks::PackMarshalledResponse(packed, *pMessage))
                continue;
            input.body = Joined(packed);
            input.nSize = static_cast<int32_t>(input.body.size());
            writer.Write(std::to_string(rows[nRow].nMessageId) + (nDirection != 0 ? "-answer" : "-request"),
                         Encoded(input));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    SCarried carried;
    carried.nControl = input.Byte();
    const uint32_t nHigh = input.Uint16();
    carried.nSize = static_cast<int32_t>(nHigh << 16 | input.Uint16());
    carried.nChunkStep = input.Byte();
    carried.body = input.Rest();
    Check(carried);
    return 0;
}
