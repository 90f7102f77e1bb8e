/*
 * Writes a message body into memory, reads it back into a second message and compares the two
 * field by field. CheckRowRoundTrip drives this for one table row: the table creates both
 * messages, FillMessage sets the sent one, WriteBody's bytes go to ReadBody, and RecordDifference
 * judges the result and a clone. Each write or read builds its own channel and archive, so no
 * state passes between them except the bytes.
 */
#include "bodyroundtrip.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "api/xdrarchive.h"
#include "common/testchannel.h"

namespace {

// Calls a resumable step until it finishes; false after too many refusals.
template <class Step>
bool Finish(const Step& step) {
    // The bound turns a step that can never finish, such as a read waiting for bytes nobody will
    // feed, into a failure instead of a hang.
    for (int i = 0; i < 1000000; ++i)
        if (step()) return true;
    return false;
}

// Seeds apart far enough that request and response of a row get other values.
uint32_t Seed(const ApiMessageEntry& row, int nDirection) {
    // With id 10 and version 1, directions 0 and 1 give 1317 and 101320. FillMessage uses up to
    // three seeds after this one, so the step of 7 keeps neighbouring versions apart.
    return static_cast<uint32_t>(row.nMessageId) * 131u + static_cast<uint32_t>(row.nVersion) * 7u +
           static_cast<uint32_t>(nDirection) * 100003u;
}

}  // namespace

std::vector<unsigned char> WriteBody(Abstract_Api_Structure& message, int nParts) {
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    message.ResetWrite();
    // Flush must finish before TakeSent, or bytes still held in the archive would be missing. A
    // failure gives an empty vector, just like an empty body; the caller's comparison with GetSize
    // tells them apart.
    if (!Finish([&] { return message.Write(&archive, nParts); }) || !Finish([&] { return archive.Flush(); }))
        return {};
    return pChannel->TakeSent();
}

bool ReadBody(const std::vector<unsigned char>& bytes, Abstract_Api_Structure& message, int nParts) {
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    pChannel->Feed(bytes);
    // The bytes are a body alone, without anything that states its length, so the limit is set by
    // hand before the read starts.
    archive.m_nMessageRemaining = static_cast<int64_t>(bytes.size());
    message.ResetRead();
    if (!Finish([&] { return message.Read(&archive, nParts); })) return false;
    return !archive.m_bReadPastEnd && pChannel->Pending() == 0;
}

std::string RecordDifference(const Abstract_Api_Structure& a, const Abstract_Api_Structure& b) {
    const auto* pA = dynamic_cast<const Api_RecordMessage*>(&a);
    const auto* pB = dynamic_cast<const Api_RecordMessage*>(&b);
    if (pA == nullptr || pB == nullptr) return "not a record message";
    // Layouts are compared by address. This has to come first, because the comparisons below read
    // both messages through the layout of a.
    if (&pA->HeaderLayout() != &pB->HeaderLayout() || &pA->ItemLayout() != &pB->ItemLayout())
        return "other layouts";
    if (!apirecord::Equal(pA->HeaderLayout(), pA->HeaderData(), pB->HeaderData()))
        return std::string("header ") + pA->HeaderLayout().pszName + " differs";
    // Equal counts also keep the index valid for b in the loop below.
    if (pA->ItemCount() != pB->ItemCount())
        return std::to_string(pA->ItemCount()) + " items against " + std::to_string(pB->ItemCount());
    for (size_t i = 0; i < pA->ItemCount(); ++i)
        if (!apirecord::Equal(pA->ItemLayout(), pA->ItemData(i), pB->ItemData(i)))
            return "item " + std::to_string(i) + " (" + pA->ItemLayout().pszName + ") differs";
    return {};
}

// A failed ASSERT leaves the whole function, so a broken request also skips the response and the
// operations; a failed EXPECT lets the checks go on.
void CheckRowRoundTrip(CApiMessageTable& table, const ApiMessageEntry& row, const MessageFiller& filler) {
    for (const int nDirection : {Api_Creator::kRequest, Api_Creator::kResponse}) {
        SCOPED_TRACE(nDirection == Api_Creator::kRequest ? "request" : "response");
        const std::type_info& expected = *(nDirection == Api_Creator::kRequest ? filler.pRequest : filler.pResponse);
        std::unique_ptr<Abstract_Api_Structure> pSent(table.Create(row.nMessageId, row.nVersion, nDirection));
        // Never filled by hand, so its values can match the sent ones only by way of the bytes.
        std::unique_ptr<Abstract_Api_Structure> pReceived(table.Create(row.nMessageId, row.nVersion, nDirection));
        ASSERT_NE(pSent, nullptr);
        ASSERT_NE(pReceived, nullptr);
        EXPECT_EQ(pSent->m_nMessageId, row.nMessageId);
        EXPECT_EQ(pSent->m_nVersion, row.nVersion);
        Abstract_Api_Structure& sent = *pSent;
        // typeid on a reference gives the object's real class. It is checked before the filling,
        // which would accept any record message.
        ASSERT_TRUE(typeid(sent) == expected) << "the table made " << typeid(sent).name();
        ASSERT_TRUE(FillMessage(sent, Seed(row, nDirection)));

        const std::vector<unsigned char> bytes = WriteBody(*pSent, 3);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), pSent->GetSize(nullptr, 3));
        ASSERT_TRUE(ReadBody(bytes, *pReceived, 3));
        EXPECT_EQ(RecordDifference(*pSent, *pReceived), "");

        std::unique_ptr<Abstract_Api_Structure> pClone(pSent->Clone());
        const Abstract_Api_Structure& clone = *pClone;
        EXPECT_TRUE(typeid(clone) == typeid(sent)) << typeid(clone).name();
        EXPECT_EQ(RecordDifference(*pSent, *pClone), "");
    }

    bool bAnyOperation = false;
    for (size_t i = 0; i < row.operations.Count(); ++i) {
        const ApiOperationParts& parts = row.operations[i];
        bAnyOperation = bAnyOperation || parts.nOperation == kAnyOperation;
        const int nExpected = row.eAccess == ApiAccess::kLoggedIn ? Api_Operation_Manager::kNotAuthorised : parts.nFlags;
        EXPECT_EQ(table.GetOperationFlags(nullptr, row.nMessageId, row.nVersion, parts.nOperation), nExpected)
            << "operation " << parts.nOperation;
    }
    // A row with kAnyOperation would accept 99999 too. The other rows must answer
    // kUnknownOperation, even those for logged-in connections, and none of them may list 99999
    // itself.
    if (!bAnyOperation) {
        EXPECT_EQ(table.GetOperationFlags(nullptr, row.nMessageId, row.nVersion, 99999),
                  Api_Operation_Manager::kUnknownOperation);
    }
}
