// Arbitrary bytes as the blocks a client sends at the start and at the end
// of a session: the item list of a Complete request with its event blocks,
// one event block alone, and the LoginW request and answer with the blocks
// and scrambled texts inside them.  Checked on every input:
//  - Complete list: each block decoded as the server takes it; one whose
//    length is over 32800 bytes is refused whole (nothing read); the
//    decoder keeps within the block and its texts within their limit;
//  - event block: the same for a block of up to 32800 bytes given directly;
//  - login: the request's login block, client number and client type, the
//    answer's first-exchange block and assigned number decode without
//    reading outside their fields, texts end within their buffers, and a
//    decoded client number sent again decodes to itself; scrambling the
//    bytes and descrambling them gives them back (but for 0xFF 0xFF units,
//    which come back as the constant's unit).
//
// Input: control byte (value modulo 3: 0 Complete list, 1 event block,
// 2 login), for the login two more bytes (scrambler byte and rotation,
// folded into their valid ranges), then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/buffersender.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "fuzzsupport.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/loginblocks.h"
#include "ombrixapi/records/loginrecords.h"
#include "system/chain/clienteventlog.h"
#include "util/loginscrambler.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "client blocks: %s\n", pszWhat);
    abort();
}

// Calls that may answer false before a record or message is done: an
// archive over memory finishes long before this.
constexpr int kGuard = 100000;

FuzzBytes Written(CFuzzMemoryXdr& xdr)
{
    FuzzBytes bytes;
    if (!xdr.Written(bytes))
        Fail("the memory archive does not flush");
    return bytes;
}

template <class R>
void ReadRecord(XDRArchive* pArchive, R& record)
{
    int32_t nField = 0;
    for (int i = 0; !apirecord::Read(record, nField, pArchive); ++i)
        if (i > kGuard)
            Fail("a record read does not finish");
}

template <class R>
FuzzBytes WriteRecord(const R& record)
{
    CFuzzMemoryXdr xdr({}, 16384);
    int32_t nField = 0;
    for (int i = 0; !apirecord::Write(record, nField, xdr.Archive()); ++i)
        if (i > kGuard)
            Fail("a record write does not finish");
    return Written(xdr);
}

// ---- event blocks ----

// Decodes a block of nLength bytes at pData (which holds at least
// min(nLength, kClientEventBlockMax) bytes).
void CheckEventBlock(const unsigned char* pData, int32_t nLength)
{
    std::vector<ClientEventRecord> records;
    const bool bWhole = ParseClientEventBlock(pData, nLength, records);
    if (nLength > kClientEventBlockMax && (bWhole || !records.empty()))
        Fail("a block longer than 32800 bytes is read");
    for (const ClientEventRecord& record : records)
        if (record.m_sText.size() > 3 * kClientEventTextMax / 2 || record.m_sExText.size() > 3 * kClientEventTextMax / 2)
            Fail("an event text exceeds its limit");
}

void CheckCompleteList(const FuzzBytes& body)
{
    CFuzzMemoryXdr xdr(body);
    Complete_Request_Msg request;
    request.ResetRead();
    for (int i = 0; !request.Read(xdr.Archive(), API_FLAG_REQ_LIST); ++i)
        if (i > kGuard)
            Fail("a Complete list read does not finish");
    // Each block as the server takes it: the length the item holds, over
    // its data field.
    for (const CompleteList& block : request.m_Items)
        CheckEventBlock(reinterpret_cast<const unsigned char*>(block.m_Data), block.m_nDataLength);
}

// ---- login ----

bool HasMarkerUnit(const FuzzBytes& bytes)
{
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xFF)
            return true;
    return false;
}

void CheckScramblerRoundTrip(const LoginScramblerKey& key, const FuzzBytes& plain)
{
    FuzzBytes bytes = plain;
    ScrambleLoginBytes(key, bytes.data(), bytes.size());
    DescrambleLoginBytes(key, bytes.data(), bytes.size());
    if (bytes != plain && (bytes.size() % 2 != 0 || !HasMarkerUnit(plain)))
        Fail("scrambled bytes do not descramble to themselves");
}

void CheckLogin(const LoginScramblerKey& key, const FuzzBytes& body)
{
    CheckScramblerRoundTrip(key, body);

    CFuzzMemoryXdr xdr(body);
    auto pRequest = std::make_unique<LoginWReq>();
    auto pAnswer = std::make_unique<LoginWResp>();
    ReadRecord(xdr.Archive(), *pRequest);
    ReadRecord(xdr.Archive(), *pAnswer);

    LoginBlock block;
    GetLoginBlock(*pRequest, block);
    unsigned char aNonce[4];
    GetFirstExchangeNonce(key, block, aNonce);
    GetLoginClientType(*pRequest);

    char szText[kLoginTextBufferSize];
    GetLoginText(key, *pRequest, szText);
    if (memchr(szText, 0, sizeof szText) == nullptr)
        Fail("a client number is not terminated in its buffer");
    // Sent again, the number decodes to itself.  (Only an odd count of
    // descrambled bytes leaves a 0xFF 0xFF unit in the text, which the
    // unit rule would turn into the constant's unit on the way back.)
    const std::string sText(szText);
    if (sText.find("\xEF\xBF\xBF") == std::string::npos) {
        auto pAgain = std::make_unique<LoginWReq>();
        if (!PutLoginText(key, sText, *pAgain))
            Fail("a decoded client number does not fit the field again");
        char szAgain[kLoginTextBufferSize];
        GetLoginText(key, *pAgain, szAgain);
        if (sText != szAgain)
            Fail("a decoded client number sent again decodes to another text");
        ClearLoginSecret(szAgain, sizeof szAgain);
    }
    ClearLoginSecret(szText, sizeof szText);

    FirstExchangeBlock exchange;
    if (GetFirstExchangeBlock(key, *pAnswer, exchange)) {
        auto pAgain = std::make_unique<LoginWResp>();
        PutFirstExchangeBlock(key, exchange, *pAgain);
        FirstExchangeBlock back;
        if (!GetFirstExchangeBlock(key, *pAgain, back) || back.nSessionValue != exchange.nSessionValue ||
            back.nBandwidthLimit != exchange.nBandwidthLimit || back.nConnectionId != exchange.nConnectionId ||
            back.nMultiple != exchange.nMultiple || memcmp(back.aNonce, exchange.aNonce, 4) != 0)
            Fail("a first-exchange block written again decodes to other values");
    }
    char szNumber[100];
    const size_t nNumber = GetAssignedClientNumber(key, *pAnswer, szNumber, sizeof szNumber);
    if (nNumber >= sizeof szNumber || szNumber[nNumber] != '\0')
        Fail("an assigned number is not terminated in its buffer");
}

// ---- seeds ----

// Little-endian bytes of an event block.
class CEventBlock {
public:
    CEventBlock& U16(uint32_t n) { return Put(n, 2); }
    CEventBlock& U32(uint32_t n) { return Put(n, 4); }
    CEventBlock& Text(const std::string& sAscii)
    {
        U16(static_cast<uint32_t>(sAscii.size() * 2));
        for (char c : sAscii)
            U16(static_cast<unsigned char>(c));
        return *this;
    }
    CEventBlock& Record(uint32_t nTime, const std::string& sText)
    {
        return U32(nTime).U16(2).U16(4).U32(0xFFFFFFF9).U32(55).Text("ex").Text(sText).U32(9);
    }
    const FuzzBytes& Bytes() const { return m_Bytes; }

private:
    CEventBlock& Put(uint32_t n, int nBytes)
    {
        for (int i = 0; i < nBytes; ++i)
            m_Bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
        return *this;
    }
    FuzzBytes m_Bytes;
};

FuzzBytes Prefixed(uint8_t nControl, const FuzzBytes& body, std::initializer_list<uint8_t> extra = {})
{
    FuzzBytes input{nControl};
    input.insert(input.end(), extra.begin(), extra.end());
    FuzzAppend(input, body);
    return input;
}

void WriteSeeds(CFuzzSeedWriter& writer)
{
    const FuzzBytes events = CEventBlock().U16(2).Record(1766041200, "Backup started").Record(1766041260, "done").Bytes();
    writer.Write("event-block", Prefixed(1, events));

    // Complete lists: two blocks; a block of 32800 bytes; one announced
    // 32801 bytes long (refused whole).
    auto pList = std::make_unique<Complete_Request_Msg>();
    for (int i = 0; i < 2; ++i) {
        CompleteList item;
        item.m_nDataLength = static_cast<int32_t>(events.size());
        memcpy(item.m_Data, events.data(), events.size());
        pList->m_Items.push_back(item);
    }
    CFuzzMemoryXdr xdr({}, 1 << 20);
    pList->ResetWrite();
    while (!pList->Write(xdr.Archive(), API_FLAG_REQ_LIST)) {
    }
    writer.Write("complete-two-blocks", Prefixed(0, Written(xdr)));
    for (uint32_t nLength : {32800u, 32801u}) {
        FuzzBytes body;
        FuzzAppendBE32(body, 1);
        FuzzAppendBE32(body, nLength);
        FuzzBytes block = events;
        block.resize((nLength + 3) & ~3u, 0);
        FuzzAppend(body, block);
        writer.Write("complete-block-" + std::to_string(nLength), Prefixed(0, body));
    }

    // A first exchange and its answer; a second exchange and an answer with
    // an assigned number.
    const LoginScramblerKey key = kDefaultLoginScramblerKey;
    const unsigned char aNonce[4] = {0xF7, 0xF7, 0x12, 0x34};
    LoginBlock block;
    SetFirstExchangeNonce(key, aNonce, block);
    auto pRequest = std::make_unique<LoginWReq>();
    PutLoginBlock(block, *pRequest);
    SetLoginClientType(kFirstExchangeClientType, *pRequest);
    PutLoginText(key, "SNUM-20", *pRequest);
    strcpy(pRequest->m_szAccountNum, "ACC-1");
    auto pAnswer = std::make_unique<LoginWResp>();
    FirstExchangeBlock exchange;
    exchange.nSessionValue = 1766041200;
    memcpy(exchange.aNonce, aNonce, 4);
    exchange.nBandwidthLimit = 2048;
    PutFirstExchangeBlock(key, exchange, *pAnswer);
    FuzzBytes first = WriteRecord(*pRequest);
    FuzzAppend(first, WriteRecord(*pAnswer));
    writer.Write("login-first-exchange", Prefixed(2, first, {key.nXor, key.nRotation}));

    SetSessionValue(exchange.nSessionValue, block);
    PutLoginBlock(block, *pRequest);
    SetLoginClientType('e', *pRequest);
    PutAssignedClientNumber(key, "NEW-\xE2\x82\xAC" "7", *pAnswer);
    FuzzBytes second = WriteRecord(*pRequest);
    FuzzAppend(second, WriteRecord(*pAnswer));
    writer.Write("login-second-exchange", Prefixed(2, second, {key.nXor, key.nRotation}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    switch (input.Byte() % 3) {
    case 0:
        CheckCompleteList(input.Rest());
        break;
    case 1: {
        // The block alone on the heap, so that a read beyond it is reported.
        const FuzzBytes rest = input.Rest();
        const int32_t nLength = static_cast<int32_t>(std::min<size_t>(rest.size(), kClientEventBlockMax));
        const std::unique_ptr<unsigned char[]> pBlock(new unsigned char[nLength > 0 ? nLength : 1]);
        if (nLength > 0)
            memcpy(pBlock.get(), rest.data(), static_cast<size_t>(nLength));
        CheckEventBlock(pBlock.get(), nLength);
        break;
    }
    default: {
        LoginScramblerKey key;
        key.nXor = static_cast<uint8_t>(1 + input.Byte() % 254);
        key.nRotation = static_cast<uint8_t>(1 + input.Byte() % 7);
        CheckLogin(key, input.Rest());
        break;
    }
    }
    return 0;
}
