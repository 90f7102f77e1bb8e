// Arbitrary bytes as the bodies of the client messages of the client
// database's backup and recovery, sizes, SLA data, versions, billing,
// quotas, the upgrade check, the configuration update and its download, the
// error report and the library re-send, request or response, with any of
// their parts, read as the transport reads them (body limit set).  The
// messages are made by the client table's rows.  Checked on every input: the
// read finishes; every text ends within its field and every counted value
// within its buffer; a verdict ends within its field; a block holds at most
// 32800 bytes; a body read cleanly, written again with the same parts, takes
// the bytes its size says, reads back cleanly to as many items and is
// written to the same bytes again.
//
// Input: control byte (bits 0-4 modulo 18 the family, in the order of
// kFamilies below; bit 5 the response rather than the request; bits 6-7
// modulo 3 the parts: header, list or both), then the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/buffersender.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "fuzzsupport.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "process/apimessagetable.h"
#include "qvsystem/listeners/clientmessages.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "client update: %s\n", pszWhat);
    abort();
}

// Calls that may answer false before a message is done: an archive over
// memory finishes long before this.
constexpr int kGuard = 100000;

FuzzBytes Written(CFuzzMemoryXdr& xdr)
{
    FuzzBytes bytes;
    if (!xdr.Written(bytes))
        Fail("the memory archive does not flush");
    return bytes;
}

// The families read, each a row of the client table.
struct Family {
    const char* pszName;
    int32_t nId;
    int32_t nVersion;
};
constexpr Family kFamilies[] = {
    {"upgrade", 4104, 1},          {"config", 4166, 1},        {"config-data", 4168, 2},
    {"resend", 4294, 1},           {"admin-file", 220, 27},    {"recovery", 254, 4},
    {"stored-size", 406, 5},       {"detailed-size", 466, 1},  {"pub-file", 362, 1},
    {"sla-credit-scale", 390, 5},  {"system-calendar", 376, 3}, {"version", 324, 3},
    {"process-time", 374, 2},      {"billing", 408, 5},        {"sla-event", 594, 3},
    {"customer-quota", 482, 5},    {"client-quota", 484, 6},   {"error-report", 4290, 1},
};
constexpr uint8_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];
constexpr uint8_t kResponse = 1 << 5;

uint8_t FamilyOf(uint8_t nControl) { return (nControl & 31) % kFamilyCount; }

std::unique_ptr<Abstract_Api_Structure> MakeMessage(uint8_t nControl)
{
    const Family& family = kFamilies[FamilyOf(nControl)];
    const ApiMessageEntry* pRow = g_ClientCreator.Find(family.nId, family.nVersion);
    if (pRow == nullptr)
        Fail("a family has no row in the client table");
    std::unique_ptr<Abstract_Api_Structure> pMessage((nControl & kResponse) ? pRow->pfnResponse()
                                                                            : pRow->pfnRequest());
    if (dynamic_cast<Api_RecordMessage*>(pMessage.get()) == nullptr)
        Fail("a row makes a message that is not one of records");
    return pMessage;
}

Api_RecordMessage& Records(const std::unique_ptr<Abstract_Api_Structure>& pMessage)
{
    return static_cast<Api_RecordMessage&>(*pMessage);
}

int PartsOf(uint8_t nControl)
{
    switch ((nControl >> 6) % 3) {
    case 0: return API_FLAG_REQ_HEADER;
    case 1: return API_FLAG_REQ_LIST;
    default: return API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
    }
}

// Reads the body; true when it was read cleanly (every byte, no error).
bool ReadBody(Api_RecordMessage& message, const FuzzBytes& body, int nParts)
{
    CFuzzMemoryXdr xdr(body);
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
    CFuzzMemoryXdr out({}, static_cast<size_t>(nSize) + 16);
    message.ResetWrite();
    for (int i = 0; !message.Write(out.Archive(), nParts); ++i)
        if (i > kGuard)
            Fail("a write does not finish");
    FuzzBytes bytes = Written(out);
    if (static_cast<int64_t>(bytes.size()) != nSize)
        Fail("a message written takes other bytes than its size");
    return bytes;
}

// Every text of the record ends within its field, every counted value
// (but an announced block, which the checks below bound) within its buffer.
void CheckRecord(const ApiRecordLayout& layout, const void* pRecord)
{
    if (const char* pszFault = FuzzRecordFieldFault(layout, pRecord))
        Fail(pszFault);
}

void CheckValues(Api_RecordMessage& message)
{
    CheckRecord(message.HeaderLayout(), message.HeaderData());
    for (size_t n = 0; n < message.ItemCount(); ++n)
        CheckRecord(message.ItemLayout(), message.ItemData(n));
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
    const std::unique_ptr<Abstract_Api_Structure> pOwned = MakeMessage(nControl);
    Api_RecordMessage& message = Records(pOwned);
    const bool bClean = ReadBody(message, body, nParts);
    CheckValues(message);
    if (!bClean)
        return;

    const FuzzBytes again = WriteBody(message, nParts);
    const std::unique_ptr<Abstract_Api_Structure> pBackOwned = MakeMessage(nControl);
    Api_RecordMessage& back = Records(pBackOwned);
    if (!ReadBody(back, again, nParts))
        Fail("a message written again does not read cleanly");
    // A verdict is sent up to its first zero byte, so what follows the zero
    // in the field does not come back: the bytes written are the measure.
    if (back.ItemCount() != message.ItemCount() || WriteBody(back, nParts) != again)
        Fail("a message written again reads back to other values");
}

FuzzBytes Encoded(Api_RecordMessage& message, uint8_t nControl)
{
    CFuzzMemoryXdr xdr({}, static_cast<size_t>(message.GetSize(nullptr, PartsOf(nControl))) + 16);
    message.ResetWrite();
    while (!message.Write(xdr.Archive(), PartsOf(nControl))) {
    }
    return Written(xdr);
}

FuzzBytes Prefixed(uint8_t nControl, const FuzzBytes& body)
{
    FuzzBytes input{nControl};
    FuzzAppend(input, body);
    return input;
}

uint8_t ControlOf(const char* pszFamily, bool bResponse, int nParts)
{
    for (uint8_t n = 0; n < kFamilyCount; ++n)
        if (strcmp(kFamilies[n].pszName, pszFamily) == 0)
            return static_cast<uint8_t>(n | (bResponse ? kResponse : 0) | (nParts - 1) << 6);
    Fail("a seed names no family");
}

void WriteSeeds(CFuzzSeedWriter& writer)
{
    constexpr int kHeader = 1, kList = 2, kBoth = 3;
    // Each family's request and response, header and two items filled.
    for (uint8_t n = 0; n < kFamilyCount; ++n) {
        for (bool bResponse : {false, true}) {
            const uint8_t nControl = ControlOf(kFamilies[n].pszName, bResponse, kBoth);
            const std::unique_ptr<Abstract_Api_Structure> pOwned = MakeMessage(nControl);
            Api_RecordMessage& message = Records(pOwned);
            FuzzFillRecord(message.HeaderLayout(), message.MutableHeaderData());
            for (int nItem = 0; nItem < 2; ++nItem)
                FuzzFillRecord(message.ItemLayout(), message.ItemList().AppendDefault());
            writer.Write(std::string(kFamilies[n].pszName) + (bResponse ? "-response" : "-request"),
                         Prefixed(nControl, Encoded(message, nControl)));
        }
    }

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
        {"upgrade-report", ControlOf("upgrade", false, kBoth), &report},
        {"upgrade-verdict", ControlOf("upgrade", true, kBoth), &verdict},
        {"config-chunk", ControlOf("config-data", true, kBoth), &piece},
        {"resend-files", ControlOf("resend", true, kBoth), &files},
    };
    for (const Seed& s : seeds)
        writer.Write(s.pszName, Prefixed(s.nControl, Encoded(*s.pMessage, s.nControl)));
    // A verdict announced with 300 bytes, a block announced with 32801.
    FuzzBytes longVerdict;
    FuzzAppendBE32(longVerdict, 300);
    longVerdict.resize(4 + 300, 'V');
    FuzzAppendBE32(longVerdict, 1);
    FuzzAppendBE32(longVerdict, 2);
    writer.Write("upgrade-verdict-300", Prefixed(ControlOf("upgrade", true, kHeader), longVerdict));
    FuzzBytes longBlock;
    FuzzAppendBE32(longBlock, 1);
    FuzzAppendBE32(longBlock, 32801);
    longBlock.resize(8 + 32804, 'B');
    writer.Write("upgrade-block-32801", Prefixed(ControlOf("upgrade", true, kList), longBlock));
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
