// Arbitrary bytes as an operator frame: its message id, version, operation
// code and body, looked up in the operator table (OperatorMessages(), every
// row that the families add included) as the operator listener looks a
// request up, and the body read by the row's message, request or answer,
// in the parts the row's flags give that operation on a logged-in
// connection.  Checked on every input: the factory makes a message exactly
// for the table's rows, in the id and version asked for; before a login
// only an open row's operation 0 passes (its flags), everything else, an
// unknown message too, answers -2; the read finishes;
// it takes no byte past the body (the bytes after it, the next frame's, are
// read next untouched); every text ends within its field and every counted
// value within its buffer; a body read cleanly, written again in the same
// parts, takes the bytes its size says, reads back cleanly to as many items
// and is written to the same bytes again.
//
// Input: message id, version and operation code (big-endian int32 each),
// a control byte (bit 0: the answer rather than the request), then the
// body (cut to whole 4-byte units, as XDR bodies come).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "fuzzsupport.h"
#include "ombrixapi/api_message.h"
#include "process/apimessagetable.h"
#include "qvsystem/operator/operatormessages.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "operator frames: %s\n", pszWhat);
    abort();
}

// Calls that may answer false before a message is done: an archive over
// memory finishes long before this.
constexpr int kGuard = 100000;
constexpr uint8_t kAnswer = 1;
// The bytes after the body in the stream: the next frame's, read after the
// body as they were.
const unsigned char kNextFrame[16] = {'n', 'e', 'x', 't', ' ', 'f', 'r', 'a',
                                      'm', 'e', ' ', 'h', 'e', 'a', 'd', '!'};

struct SFrame {
    int32_t nId = 0;
    int32_t nVersion = 0;
    int32_t nOperation = 0;
    bool bAnswer = false;
    FuzzBytes body;
};

int32_t BE32(CFuzzInput& input)
{
    const uint32_t nHigh = input.Uint16();
    return static_cast<int32_t>(nHigh << 16 | input.Uint16());
}

// The dispatchers whose logged-in flags the table's classifier reads.
COperatorServerManager& LoggedIn()
{
    static COperatorServerManager* s_pManager = [] {
        auto* pManager = new COperatorServerManager(nullptr);
        pManager->SetLoginEx("operator", "", "127.0.0.1");
        return pManager;
    }();
    return *s_pManager;
}
COperatorServerManager& NotLoggedIn()
{
    static COperatorServerManager* s_pManager = new COperatorServerManager(nullptr);
    return *s_pManager;
}

std::unique_ptr<Abstract_Api_Structure> Make(const SFrame& frame)
{
    return std::unique_ptr<Abstract_Api_Structure>(
        OperatorMessages().Create(frame.nId, frame.nVersion, frame.bAnswer ? 0 : 1));
}

// Reads the body in the parts from a stream that goes on with the next
// frame's head; true when it was read cleanly (every byte, no error).
bool ReadBody(Api_RecordMessage& message, const FuzzBytes& body, int nParts)
{
    FuzzBytes stream = body;
    stream.insert(stream.end(), std::begin(kNextFrame), std::end(kNextFrame));
    CFuzzMemoryXdr xdr(stream);
    XDRArchive* pArchive = xdr.Archive();
    pArchive->m_nMessageRemaining = static_cast<int64_t>(body.size());
    message.ResetRead();
    for (int i = 0; !message.Read(pArchive, nParts); ++i) {
        if (pArchive->m_bProtocolError)
            break;
        if (i > kGuard)
            Fail("a read does not finish");
    }
    const int64_t nLeft = pArchive->m_nMessageRemaining;
    if (nLeft < 0 || nLeft > static_cast<int64_t>(body.size()))
        Fail("a read took bytes past the body");
    const bool bClean = !pArchive->m_bProtocolError && !pArchive->m_bReadPastEnd && nLeft == 0;
    if (pArchive->m_bProtocolError)
        return false;
    // The transport drains what is left of the body; the next frame's head
    // follows as it was sent.
    pArchive->m_nMessageRemaining = -1;
    FuzzBytes rest(static_cast<size_t>(nLeft) + sizeof kNextFrame);
    if (!pArchive->GetFixedBytes(rest.data(), static_cast<int>(rest.size())))
        Fail("the stream after a body cannot be read");
    if (memcmp(rest.data() + nLeft, kNextFrame, sizeof kNextFrame) != 0)
        Fail("a read took bytes of the next frame");
    return bClean;
}

FuzzBytes WriteBody(Api_RecordMessage& message, int nParts)
{
    const int64_t nSize = message.GetSize(nullptr, nParts);
    CFuzzMemoryXdr out({}, static_cast<size_t>(nSize) + 16);
    message.ResetWrite();
    for (int i = 0; !message.Write(out.Archive(), nParts); ++i)
        if (i > kGuard)
            Fail("a write does not finish");
    FuzzBytes bytes;
    if (!out.Written(bytes))
        Fail("the memory archive does not flush");
    if (static_cast<int64_t>(bytes.size()) != nSize)
        Fail("a message written takes other bytes than its size");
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

// The parts of the body for the frame's direction: the request's bits 1
// and 2, the answer's 4 and 8 (as 1 and 2).
int PartsOf(const SFrame& frame, int nFlags)
{
    return frame.bAnswer ? (nFlags >> 2) & 3 : nFlags & 3;
}

void CheckFrame(const SFrame& frame)
{
    CApiMessageTable& table = OperatorMessages();
    const ApiMessageEntry* pRow = table.Find(frame.nId, frame.nVersion);
    std::unique_ptr<Abstract_Api_Structure> pMessage = Make(frame);
    if ((pRow == nullptr) != (pMessage == nullptr))
        Fail("the factory and the table disagree on a message");
    const int nFlags = table.GetOperationFlags(&LoggedIn(), frame.nId, frame.nVersion, frame.nOperation);
    const int nEarly = table.GetOperationFlags(&NotLoggedIn(), frame.nId, frame.nVersion, frame.nOperation);
    if (pRow == nullptr) {
        if (nFlags != -1)
            Fail("an unknown message has flags");
        if (nEarly != -2)
            Fail("an unknown message is not refused before the login");
        return;
    }
    if (pMessage->m_nMessageId != frame.nId || pMessage->m_nVersion != frame.nVersion)
        Fail("a message made reports another id or version");
    if (nFlags < -1 || nFlags > 15)
        Fail("a logged-in connection gets flags out of range");
    const bool bOpen = pRow->eAccess == ApiAccess::kAny && frame.nOperation == 0 && nFlags >= 0;
    if (nEarly != (bOpen ? nFlags : -2))
        Fail("the login gate does not follow the row's access");
    if (nFlags < 0)
        return;   // refused before the body: the transport drains it

    auto* pRecords = dynamic_cast<Api_RecordMessage*>(pMessage.get());
    if (pRecords == nullptr)
        Fail("a row makes a message that is not one of records");
    const int nParts = PartsOf(frame, nFlags);
    const bool bClean = ReadBody(*pRecords, frame.body, nParts);
    CheckValues(*pRecords);
    if (!bClean)
        return;

    const FuzzBytes again = WriteBody(*pRecords, nParts);
    std::unique_ptr<Abstract_Api_Structure> pBack = Make(frame);
    auto& back = static_cast<Api_RecordMessage&>(*pBack);
    if (!ReadBody(back, again, nParts))
        Fail("a message written again does not read cleanly");
    if (back.ItemCount() != pRecords->ItemCount() || WriteBody(back, nParts) != again)
        Fail("a message written again reads back to other values");
}

FuzzBytes Encoded(const SFrame& frame)
{
    FuzzBytes bytes;
    FuzzAppendBE32(bytes, static_cast<uint32_t>(frame.nId));
    FuzzAppendBE32(bytes, static_cast<uint32_t>(frame.nVersion));
    FuzzAppendBE32(bytes, static_cast<uint32_t>(frame.nOperation));
    bytes.push_back(frame.bAnswer ? kAnswer : 0);
    FuzzAppend(bytes, frame.body);
    return bytes;
}

// The number of parts in the bits.
int PartCount(int nParts)
{
    return (nParts & 1) + ((nParts >> 1) & 1);
}

// Seeds: for every row its request and its answer, each in the operation
// that carries most of its parts, the header and two items filled.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    for (const ApiMessageEntry* pRow : OperatorMessages().Entries()) {
        for (const bool bAnswer : {false, true}) {
            SFrame frame;
            frame.nId = pRow->nMessageId;
            frame.nVersion = pRow->nVersion;
            frame.bAnswer = bAnswer;
            int nParts = 0;
            for (size_t i = 0; i < pRow->operations.Count(); ++i) {
                const int nThese = PartsOf(frame, pRow->operations[i].nFlags);
                if (PartCount(nThese) > PartCount(nParts)) {
                    nParts = nThese;
                    const int32_t nOperation = pRow->operations[i].nOperation;
                    frame.nOperation = nOperation == kAnyOperation ? 0 : nOperation;
                }
            }
            std::unique_ptr<Abstract_Api_Structure> pMessage = Make(frame);
            auto* pRecords = dynamic_cast<Api_RecordMessage*>(pMessage.get());
            if (pRecords == nullptr || nParts == 0)
                continue;
            FuzzFillRecord(pRecords->HeaderLayout(), pRecords->MutableHeaderData());
            for (int nItem = 0; nItem < 2; ++nItem)
                FuzzFillRecord(pRecords->ItemLayout(), pRecords->ItemList().AppendDefault());
            frame.body = WriteBody(*pRecords, nParts);
            writer.Write(std::to_string(frame.nId) + "-" + std::to_string(frame.nVersion) +
                             (bAnswer ? "-answer" : "-request"),
                         Encoded(frame));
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
    SFrame frame;
    frame.nId = BE32(input);
    frame.nVersion = BE32(input);
    frame.nOperation = BE32(input);
    frame.bAnswer = (input.Byte() & kAnswer) != 0;
    frame.body = input.Rest();
    frame.body.resize(frame.body.size() & ~size_t{3});
    CheckFrame(frame);
    return 0;
}
