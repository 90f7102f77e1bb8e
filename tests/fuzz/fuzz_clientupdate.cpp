// Arbitrary bytes as the bodies of the upgrade check, the configuration
// update and its download and the library re-send, request or response,
// with any of their parts, read as the transport reads them (body limit
// set).  Checked on every input: the read finishes; a verdict ends within
// its field; a block holds at most 32800 bytes; a body read cleanly, written
// again with the same parts, takes the bytes its size says, reads back
// cleanly to as many items and is written to the same bytes again.
//
// Input: control byte (bits 0-2 the message: AutoUpgrade, ConfigUpdate,
// ConfigUpdateData, CheckResendLib, each request then response; bits 3-4 the
// parts: header, list or both), then the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/apimanager.h"
#include "api/buffersender.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "fuzzsupport.h"
#include "ombrixapi/records/clientupdaterecords.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "client update: %s\n", pszWhat);
    abort();
}

// Calls that may answer false before a message is done: an archive over
// memory finishes long before this.
constexpr int kGuard = 100000;

// An XDR archive reading the bytes as one message body (zeros past their
// end) and writing into a block of its own.
class CMemoryXdr {
public:
    explicit CMemoryXdr(const FuzzBytes& input, size_t nOutput = 16)
        : m_Input(input), m_Output(nOutput)
    {
        m_pSender = new BufferSender(m_Input.data(), static_cast<int>(m_Input.size()), m_Output.data(),
                                     static_cast<int>(m_Output.size()));
        m_pArchive = std::make_unique<XDRArchive>(new CSendReceiveBuffer(m_pSender, 1024, 1024), 4096, 4096);
        m_pArchive->m_nMessageRemaining = static_cast<int64_t>(m_Input.size());
    }
    XDRArchive* Archive() { return m_pArchive.get(); }
    FuzzBytes Written()
    {
        if (!m_pArchive->Flush())
            Fail("the memory archive does not flush");
        return FuzzBytes(m_Output.begin(), m_Output.begin() + m_pSender->GetWritePosition());
    }

private:
    FuzzBytes m_Input;
    FuzzBytes m_Output;
    BufferSender* m_pSender;  // owned by the archive's channel
    std::unique_ptr<XDRArchive> m_pArchive;
};

std::unique_ptr<Abstract_Api_Structure> MakeMessage(int nWhich)
{
    switch (nWhich) {
    case 0: return std::make_unique<AutoUpgrade_Request_Msg>();
    case 1: return std::make_unique<AutoUpgrade_Response_Msg>();
    case 2: return std::make_unique<ConfigUpdate_Request_Msg>();
    case 3: return std::make_unique<ConfigUpdate_Response_Msg>();
    case 4: return std::make_unique<ConfigUpdateData_Request_Msg>();
    case 5: return std::make_unique<ConfigUpdateData_Response_Msg>();
    case 6: return std::make_unique<CheckResendLib_Request_Msg>();
    default: return std::make_unique<CheckResendLib_Response_Msg>();
    }
}

int PartsOf(uint8_t nControl)
{
    switch ((nControl >> 3) % 3) {
    case 0: return API_FLAG_REQ_HEADER;
    case 1: return API_FLAG_REQ_LIST;
    default: return API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
    }
}

// Reads the body; true when it was read cleanly (every byte, no error).
bool ReadBody(Api_RecordMessage& message, const FuzzBytes& body, int nParts)
{
    CMemoryXdr xdr(body);
    message.ResetRead();
    for (int i = 0; !message.Read(xdr.Archive(), nParts); ++i)
        if (i > kGuard)
            Fail("a read does not finish");
    const XDRArchive* pArchive = xdr.Archive();
    return !pArchive->m_bProtocolError && !pArchive->m_bReadPastEnd && pArchive->m_nMessageRemaining == 0;
}

// Writes the parts of the message; fails unless the bytes are as many as
// its size says.
FuzzBytes WriteBody(Api_RecordMessage& message, int nParts)
{
    const int64_t nSize = message.GetSize(nullptr, nParts);
    CMemoryXdr out({}, static_cast<size_t>(nSize) + 16);
    message.ResetWrite();
    for (int i = 0; !message.Write(out.Archive(), nParts); ++i)
        if (i > kGuard)
            Fail("a write does not finish");
    FuzzBytes bytes = out.Written();
    if (static_cast<int64_t>(bytes.size()) != nSize)
        Fail("a message written takes other bytes than its size");
    return bytes;
}

void CheckValues(Api_RecordMessage& message)
{
    if (auto* pVerdict = MessageHeader<AutoUpgradeResp>(&message))
        if (memchr(pVerdict->m_szVerdict, 0, sizeof pVerdict->m_szVerdict) == nullptr)
            Fail("a verdict does not end within its field");
    if (auto* pPiece = MessageHeader<ConfigUpdateDataResp>(&message))
        if (pPiece->m_nDataLength < 0 || pPiece->m_nDataLength > kMaxFileBlock)
            Fail("a piece holds more than its field");
    if (auto* pItems = MessageItems<AutoUpgradeList>(&message))
        for (const AutoUpgradeList& block : *pItems)
            if (block.m_nDataLength < 0 || block.m_nDataLength > kMaxFileBlock)
                Fail("a block holds more than its field");
}

void CheckBody(uint8_t nControl, const FuzzBytes& body)
{
    const int nParts = PartsOf(nControl);
    const std::unique_ptr<Abstract_Api_Structure> pOwned = MakeMessage(nControl & 7);
    auto* pMessage = static_cast<Api_RecordMessage*>(pOwned.get());
    const bool bClean = ReadBody(*pMessage, body, nParts);
    CheckValues(*pMessage);
    if (!bClean)
        return;

    const FuzzBytes again = WriteBody(*pMessage, nParts);
    const std::unique_ptr<Abstract_Api_Structure> pBackOwned = MakeMessage(nControl & 7);
    auto* pBack = static_cast<Api_RecordMessage*>(pBackOwned.get());
    if (!ReadBody(*pBack, again, nParts))
        Fail("a message written again does not read cleanly");
    // A verdict is sent up to its first zero byte, so what follows the zero
    // in the field does not come back: the bytes written are the measure.
    if (pBack->ItemCount() != pMessage->ItemCount() || WriteBody(*pBack, nParts) != again)
        Fail("a message written again reads back to other values");
}

FuzzBytes Prefixed(uint8_t nControl, const FuzzBytes& body)
{
    FuzzBytes input{nControl};
    FuzzAppend(input, body);
    return input;
}

void WriteSeeds(CFuzzSeedWriter& writer)
{
    constexpr uint8_t kBoth = 2 << 3;
    AutoUpgrade_Request_Msg report;
    report.m_Header.m_nVersion1 = 9;
    report.m_Header.m_nClientType = 2;
    AutoUpgrade_Response_Msg verdict;
    strcpy(verdict.m_Header.m_szVerdict, "NOSILENT_SP");
    verdict.m_Items.resize(2);
    verdict.m_Items[1].m_nDataLength = 7;
    ConfigUpdateData_Response_Msg piece;
    piece.m_Header.m_nDataLength = 5;
    memcpy(piece.m_Header.m_Data, "abcde", 5);
    CheckResendLib_Response_Msg files;
    files.m_Items.push_back(CheckResendLibList{10, 3, 1700000000});
    files.m_Items.push_back(CheckResendLibList{11, 1, 0});
    struct Seed {
        const char* pszName;
        uint8_t nControl;
        Api_RecordMessage* pMessage;
    } seeds[] = {
        {"upgrade-report", kBoth | 0, &report},
        {"upgrade-verdict", kBoth | 1, &verdict},
        {"config-piece", kBoth | 5, &piece},
        {"resend-files", kBoth | 7, &files},
    };
    for (const Seed& s : seeds) {
        CMemoryXdr xdr({}, static_cast<size_t>(s.pMessage->GetSize(nullptr, PartsOf(s.nControl))) + 16);
        s.pMessage->ResetWrite();
        while (!s.pMessage->Write(xdr.Archive(), PartsOf(s.nControl))) {
        }
        writer.Write(s.pszName, Prefixed(s.nControl, xdr.Written()));
    }
    // A verdict announced with 300 bytes, a block announced with 32801.
    FuzzBytes longVerdict;
    FuzzAppendBE32(longVerdict, 300);
    longVerdict.resize(4 + 300, 'V');
    FuzzAppendBE32(longVerdict, 1);
    FuzzAppendBE32(longVerdict, 2);
    writer.Write("upgrade-verdict-300", Prefixed(1, longVerdict));
    FuzzBytes longBlock;
    FuzzAppendBE32(longBlock, 1);
    FuzzAppendBE32(longBlock, 32801);
    longBlock.resize(8 + 32804, 'B');
    writer.Write("upgrade-block-32801", Prefixed(1 << 3 | 1, longBlock));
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
    const uint8_t nControl = input.Byte();
    CheckBody(nControl, input.Rest());
    return 0;
}
