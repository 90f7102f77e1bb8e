// The attribute text of cloud-mailbox item records, and the ACL block that
// wraps it in stored items.
#include "system/stores/clouditemrecord.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clouditemrecord_test
{

const std::string HEAD = R"(name="Office365" aclversion="1.0.0.0" )";

bool Parse(const std::string& sText, CloudItemRecord& record)
{
    return record.Parse(sText.data(), static_cast<uint32_t>(sText.size()));
}

TEST(CloudItemRecord, ReadsTextsAndNumbersInOrder)
{
    const std::string sText = HEAD +
        R"(dirname="Inbox" dirindent="70000" reqid="-12" username="ann" itemtype="3" itemid="AAMk" )"
        R"(itemname="Budget" itempath="/Inbox/Budget" subject="say \"hi\" ok" sentdate="1700000000x" )"
        R"(toaddr="bob" attachmentcount="" webspace="w" size="123456789012" mailreferences="<r@x>" )"
        R"(fileid="77" backuptype="2")";
    CloudItemRecord record;
    ASSERT_TRUE(Parse(sText, record));
    EXPECT_EQ(record.nStreamBytes, sText.size());
    EXPECT_EQ(record.dirname, "Inbox");
    EXPECT_EQ(record.dirindent, static_cast<int16_t>(70000)); // kept in 16 bits
    EXPECT_EQ(record.reqid, -12);
    EXPECT_EQ(record.username, "ann");
    EXPECT_EQ(record.itemtype, 3);
    EXPECT_EQ(record.itemid, "AAMk");
    EXPECT_EQ(record.itemname, "Budget");
    EXPECT_EQ(record.itempath, "/Inbox/Budget");
    // A quote behind a backslash belongs to the value, backslashes stay, and
    // the attributes behind it are still found.
    EXPECT_EQ(record.subject, R"(say \"hi\" ok)");
    EXPECT_EQ(record.sentdate, 1700000000);
    EXPECT_EQ(record.toaddr, "bob");
    EXPECT_EQ(record.attachmentcount, 0);
    EXPECT_EQ(record.size, 123456789012);
    EXPECT_EQ(record.mailreferences, "<r@x>");
    EXPECT_EQ(record.fileid, 77);
    EXPECT_EQ(record.backuptype, 2);
    // Absent: empty texts, zero numbers.
    EXPECT_EQ(record.baseitemid, "");
    EXPECT_EQ(record.duration, "");
    EXPECT_EQ(record.eventtime, 0);
}

TEST(CloudItemRecord, AttributesBeforeTheCursorCountAsAbsent)
{
    // itemname stands before dirname, which is looked up first.
    CloudItemRecord record;
    ASSERT_TRUE(Parse(HEAD + R"(itemname="early" dirname="d" itempath="p")", record));
    EXPECT_EQ(record.dirname, "d");
    EXPECT_EQ(record.itemname, "");
    EXPECT_EQ(record.itempath, "p");
}

TEST(CloudItemRecord, RefusesWrongNameVersionOrUnclosedText)
{
    const struct
    {
        const char* pszWhat;
        std::string sText;
        bool bAccepted;
    } cases[] = {
        {"empty", "", false},
        {"no version", R"(name="Office365")", false},
        {"another version", R"(name="Office365" aclversion="1.0.0.1")", false},
        {"another name", R"(name="Other" aclversion="1.0.0.0")", false},
        {"version before name", R"(aclversion="1.0.0.0" name="Office365")", false},
        {"head only", HEAD, true},
        {"a text without its closing quote", HEAD + R"(dirname="Inbox)", false},
        {"a closing quote behind a backslash only", HEAD + R"(dirname="Inbox\")", false},
        {"a number without its closing quote", HEAD + R"(dirname="d" reqid="12)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CloudItemRecord record;
        EXPECT_EQ(Parse(c.sText, record), c.bAccepted);
    }
}

TEST(CloudItemRecord, LookupsStayWithinTheGivenBytes)
{
    // The value's closing quote lies one byte past the length given.
    const std::string sText = HEAD + R"(dirname="Inbox")";
    CloudItemRecord record;
    EXPECT_FALSE(record.Parse(sText.data(), static_cast<uint32_t>(sText.size() - 1)));
    // The whole attribute past the length: absent.
    EXPECT_TRUE(record.Parse(sText.data(), static_cast<uint32_t>(HEAD.size() + 5)));
    EXPECT_EQ(record.dirname, "");
}

// The fields of a hand-built ACL block: the checksummed block's header
// words and lengths, the stored payload, its CRC-32 and bytes behind it.
struct BlockShape
{
    uint16_t nVersion = 1;
    uint16_t nKind = 1;
    std::string sStored;      // the stored payload bytes
    std::optional<int32_t> nStored;     // the stored length written (none: sStored's size)
    std::optional<int32_t> nMeaningful; // the meaningful length written (none: sStored's size)
    int nCrcDelta = 0;        // added to the right CRC-32
    size_t nTrailing = 0;     // zero bytes behind the CRC word
};

std::vector<unsigned char> BuildBlock(const BlockShape& shape)
{
    std::vector<unsigned char> v;
    auto put = [&v](uint32_t n, int nWidth) {
        for (int i = 0; i < nWidth; ++i)
            v.push_back(static_cast<unsigned char>(n >> (8 * i)));
    };
    put(shape.nVersion, 2);
    put(0xFFFF, 2);
    put(0, 2);
    put(shape.nKind, 2);
    const auto nSize = static_cast<int32_t>(shape.sStored.size());
    put(static_cast<uint32_t>(shape.nStored.value_or(nSize)), 4);
    put(static_cast<uint32_t>(shape.nMeaningful.value_or(nSize)), 4);
    v.insert(v.end(), shape.sStored.begin(), shape.sStored.end());
    const auto nCrc = crc32(0, reinterpret_cast<const Bytef*>(shape.sStored.data()), static_cast<uInt>(nSize));
    put(static_cast<uint32_t>(nCrc + static_cast<uLong>(shape.nCrcDelta)), 4);
    v.resize(v.size() + shape.nTrailing, 0);
    return v;
}

// Parses nLength bytes of a heap copy holding exactly those bytes, so that a
// read past them is reported by the address sanitizer.
bool ParseBlock(const std::vector<unsigned char>& v, size_t nLength, CloudItemRecord& record)
{
    std::unique_ptr<unsigned char[]> pExact(new unsigned char[nLength + 1]);
    std::memcpy(pExact.get(), v.data(), std::min(nLength, v.size()));
    return record.ParseAclBlock(pExact.get(), nLength);
}

const std::string TEXT = HEAD + R"(dirname="Inbox" itemname="Budget" subject="q")";

TEST(CloudItemRecord, AclBlockParsesItsMeaningfulPayload)
{
    // The text from the payload's first byte; the stored tail behind the
    // meaningful length (padding here, or stale bytes) is not parsed; bytes
    // behind the block, such as the unwritten rest of the area, are ignored.
    BlockShape shape;
    shape.sStored = TEXT + R"( webspace="tail")";
    shape.nMeaningful = static_cast<int32_t>(TEXT.size());
    shape.nTrailing = 12;
    const std::vector<unsigned char> v = BuildBlock(shape);
    CloudItemRecord record;
    ASSERT_TRUE(ParseBlock(v, v.size(), record));
    EXPECT_EQ(record.itemname, "Budget");
    EXPECT_EQ(record.dirname, "Inbox");
    EXPECT_EQ(record.subject, "q");
    EXPECT_EQ(record.webspace, "");
    EXPECT_EQ(record.nStreamBytes, v.size());

    // A value whose closing quote lies only in the tail is cut off: refused.
    shape.sStored = TEXT.substr(0, TEXT.size() - 1) + R"("   )";
    shape.nMeaningful = static_cast<int32_t>(TEXT.size() - 1);
    CloudItemRecord cut;
    const std::vector<unsigned char> w = BuildBlock(shape);
    EXPECT_FALSE(ParseBlock(w, w.size(), cut));
}

TEST(CloudItemRecord, AclBlockRefusesDamagedBlocks)
{
    // Each case changes a sound block holding TEXT.
    const struct
    {
        const char* pszWhat;
        void (*pfnChange)(BlockShape& shape);
        size_t nCut; // bytes taken off the end of the block
        bool bAccepted;
    } cases[] = {
        {"sound", [](BlockShape&) {}, 0, true},
        {"block kind 0", [](BlockShape& b) { b.nKind = 0; }, 0, true},
        {"block kind 2", [](BlockShape& b) { b.nKind = 2; }, 0, false},
        {"version 0", [](BlockShape& b) { b.nVersion = 0; }, 0, false},
        {"version 2", [](BlockShape& b) { b.nVersion = 2; }, 0, false},
        {"bad CRC", [](BlockShape& b) { b.nCrcDelta = 1; }, 0, false},
        {"CRC word cut", [](BlockShape&) {}, 1, false},
        {"payload cut", [](BlockShape&) {}, 5, false},
        {"header only", [](BlockShape&) {}, TEXT.size() + 4, false},
        {"shorter than a header", [](BlockShape&) {}, TEXT.size() + 5, false},
        {"meaningful length above the stored one",
         [](BlockShape& b) { b.nMeaningful = static_cast<int32_t>(TEXT.size()) + 1; }, 0, false},
        {"negative meaningful length", [](BlockShape& b) { b.nMeaningful = -2; }, 0, false},
        {"negative stored length", [](BlockShape& b) { b.nStored = -4; }, 0, false},
        {"stored length past the input", [](BlockShape& b) { b.nStored = 0x7FFFFF00; }, 0, false},
        {"no name key", [](BlockShape& b) { b.sStored = R"(aclversion="1.0.0.0" itemname="Budget")"; }, 0, false},
        {"empty payload", [](BlockShape& b) { b.sStored.clear(); }, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        BlockShape shape;
        shape.sStored = TEXT;
        c.pfnChange(shape);
        const std::vector<unsigned char> v = BuildBlock(shape);
        CloudItemRecord record;
        record.itemname = "before";
        const bool bAccepted = ParseBlock(v, v.size() - c.nCut, record);
        EXPECT_EQ(bAccepted, c.bAccepted);
        // A block that does not decode leaves the record as it was.
        if (!bAccepted && shape.sStored == TEXT) {
            EXPECT_EQ(record.itemname, "before");
        }
    }
    CloudItemRecord record;
    EXPECT_FALSE(record.ParseAclBlock(nullptr, 0));
}

} // namespace clouditemrecord_test
