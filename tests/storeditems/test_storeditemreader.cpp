// The stored item reader: the fields of the item from its header, the
// display name of every item kind (mail item info in both layouts, the XML
// item, the cloud item record, kinds whose ACL block is not read), the
// faults of the ACL block, the directory's file store before the stored
// file, and the library chain a stub points along.
#include <gtest/gtest.h>

#include <string>

#include "extendfs/checksummedblock.h"
#include "extendfs/pathmanager.h"
#include "storeditems/storeditemsfixture.h"
#include "system/stores/filestore.h"
#include "system/stores/ombrixitemxml.h"
#include "system/stores/storeditemreader.h"

namespace storeditemreader_test {

using namespace storeditemstest;

constexpr int64_t kAccount = 7, kBox = 3, kSet = 2, kApp = 1, kDir = 5, kFile = 9, kGen = 4;

std::string ItemPath()
{
    std::string s;
    g_sPathManager.GetSetPath(s, kAccount, kBox, kSet, kApp, kDir, kFile, kGen);
    return s;
}

// The extended-data block around a payload, as stored in an ACL block.
Bytes Block(const Bytes& payload)
{
    extendfs::CChecksummedBlock block;
    EXPECT_TRUE(block.SetPayload(payload.data(), payload.size()));
    Bytes b(static_cast<size_t>(block.storedLength) + 32, 0);
    EXPECT_GT(block.Encode(b.data(), static_cast<unsigned>(b.size())), 0);
    return b;
}

// An XML item block: 4 bytes, then the item's text (optionally without its
// closing tag).
Bytes XmlItemBlock(bool bClosingTag)
{
    Ombrix::Item item;
    item.ItemData.itemName = "Quarterly report";
    item.ItemData.itemId = "id-7";
    std::string sText;
    EXPECT_TRUE(Ombrix::SaveItemToXml(item, sText));
    if (!bClosingTag) {
        const size_t nAt = sText.rfind(Ombrix::XML_CLOSING_TAG);
        EXPECT_NE(nAt, std::string::npos);
        sText.resize(nAt);
    }
    Bytes payload(4, 0);
    payload.insert(payload.end(), sText.begin(), sText.end());
    return Block(payload);
}

Bytes CloudBlock(const std::string& sRecordName)
{
    const std::string sText = "name=\"" + sRecordName + "\" aclversion=\"1.0.0.0\" itemname=\"Inbox mail\"";
    return Block(Bytes(sText.begin(), sText.end()));
}

// A legacy mail record (2594 bytes) with Text7 at 1560.
Bytes LegacyMail(const std::string& sText7)
{
    Bytes b(2594, 0);
    std::copy(sText7.begin(), sText7.end(), b.begin() + 1560);
    return b;
}

// A UTF-16 mail record: every text empty but Text7, every number 0.
Bytes WideMail(const std::u16string& sText7)
{
    Bytes b;
    auto text = [&b](const std::u16string& s) {
        PutLE(b, 2 * s.size(), 4);
        for (char16_t c : s)
            PutLE(b, c, 2);
    };
    text(u"");                 // Text1
    b.insert(b.end(), 4 + 4 + 2, 0);  // Int1, Int2, Short1
    for (int i = 0; i < 4; ++i)
        text(u"");             // Text2 to Text5
    PutLE(b, 0, 2);            // Short2
    text(u"");                 // Text6
    b.insert(b.end(), 2 + 4 + 4, 0);  // Short3, Int3, UInt4
    text(sText7);
    text(u"");                 // Text8
    text(u"");                 // Text9
    PutLE(b, 0, 4);            // Int5
    PutLE(b, 0, 4);            // Int6
    PutLE(b, 0, 4);            // Int7
    text(u"");                 // Text10
    return b;
}

class StoredItemReader : public CStoredItemsTest {
protected:
    bool ReadItem(StoredItemInfo& info, CApiError& err, int nKind, bool bFollow = false, CFileStore* pStore = nullptr)
    {
        return ReadStoredItemInfo(pStore, info, err, kAccount, kBox, kSet, kApp, kDir, kFile, kGen, nKind, 0,
                                  bFollow);
    }
    std::string Library(uint32_t nLinkValue, int64_t nId)
    {
        std::string s;
        const bool bAccount = nLinkValue != 0x20000;
        g_sPathManager.GetIdDirName(s, bAccount ? kAccount : 0, nLinkValue == 0x40000 ? kBox : 0, nId);
        return s;
    }
};

TEST_F(StoredItemReader, FieldsComeFromTheHeader)
{
    SStoredHead h;
    h.compression = 2;
    h.encryption = 3;
    h.flags = 0x20000400;
    h.attributes = 0x80000021;
    // 2023-11-14 22:13:20 UTC and 0.9999999 s; and the file-time origin.
    h.fileTime1 = 116444736000000000ull + 1700000000ull * 10000000ull + 9999999ull;
    h.modifyTime = 0;
    h.fileSize = 1ull << 40;
    h.streamSize = 12345;
    h.backupTime = -1;  // 0xFFFFFFFF on disk
    h.linkId = 66;
    h.name = u"notes.txt";
    const Bytes file = Concat(HeadBytes(h), Bytes(33, 0));
    Put(ItemPath(), file);

    StoredItemInfo info;
    CApiError err;
    ASSERT_TRUE(ReadItem(info, err, 0)) << err.m_sText;
    EXPECT_EQ(info.name, "notes.txt");
    EXPECT_EQ(info.firstFileTime, 1700000000);
    EXPECT_EQ(info.secondFileTime, -11644473600);
    EXPECT_EQ(info.backupTime, -1);
    EXPECT_EQ(info.firstSize, 1LL << 40);
    EXPECT_EQ(info.secondSize, 12345);
    EXPECT_EQ(info.storedSize, static_cast<int64_t>(file.size()));
    EXPECT_EQ(info.flags, 0x20000400u);
    EXPECT_EQ(info.secondFlags, 0x80000021u);
    EXPECT_EQ(info.linkId, 66);
    EXPECT_EQ(info.compressionType, 2);
    EXPECT_EQ(info.encryptionType, 3);

    // Times around 1970 are truncated toward zero; the extremes of a damaged
    // header convert without overflow.
    const struct {
        uint64_t nTicks;
        int64_t nSeconds;
    } times[] = {
        {116444736000000000ull - 5000000ull, 0},
        {116444736000000000ull - 15000000ull, -1},
        {116444736000000000ull + 15000000ull, 1},
        {0, -11644473600LL},
        {0x8000000000000000ull, -933981677285LL},
        {0xFFFFFFFFFFFFFFFFull, -11644473600LL},
        {0x7FFFFFFFFFFFFFFFull, 910692730085LL},
    };
    for (const auto& t : times)
        EXPECT_EQ(storeditems::FileTimeToUnix(static_cast<uint32_t>(t.nTicks), static_cast<uint32_t>(t.nTicks >> 32)),
                  t.nSeconds)
            << t.nTicks;
}

TEST_F(StoredItemReader, EveryItemKindFormsItsDisplayName)
{
    const Bytes garbage(40, 0x7E);
    const struct {
        const char* pszWhat;
        int nKind;
        int nVersion;
        Bytes acl;
        std::string sName;
        uint32_t nHeaderFlags = 0;
    } cases[] = {
        {"mail, legacy layout (8-bit ACL text)", 13, 12, LegacyMail("Hello"), "Hello - stored.eml"},
        {"mail, UTF-16 layout", 17, 23, WideMail(u"Gr\u00FC\u00DF"), "Gr\xC3\xBC\xC3\x9F - stored.eml"},
        {"mail kind 15, legacy layout under a UTF-16 name (header flag 0x10)", 15, 23, LegacyMail("Re: x"),
         "Re: x - stored.eml", 0x10},
        {"XML item", 50, 23, XmlItemBlock(true), "Quarterly report (id-7)"},
        {"XML item without its closing tag", 55, 23, XmlItemBlock(false), "Quarterly report (id-7)"},
        {"cloud item", 56, 23, CloudBlock("Office365"), "Inbox mail (stored.eml)"},
        {"cloud item, last kind", 68, 23, CloudBlock("Office365"), "Inbox mail (stored.eml)"},
        {"kind 16 does not read the ACL", 16, 23, garbage, "stored.eml"},
        {"kind 49", 49, 23, garbage, "stored.eml"},
        {"kind 69", 69, 23, garbage, "stored.eml"},
        {"kind 0", 0, 23, garbage, "stored.eml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SStoredHead h;
        h.version = c.nVersion;
        h.headerFlags = c.nHeaderFlags;
        h.name = u"stored.eml";
        h.acl = c.acl;
        Put(ItemPath(), Concat(HeadBytes(h), Bytes(10, 1)));
        StoredItemInfo info;
        CApiError err;
        ASSERT_TRUE(ReadItem(info, err, c.nKind)) << err.m_sText;
        EXPECT_EQ(info.name, c.sName);
    }
}

TEST_F(StoredItemReader, AclRecordsThatDoNotParseFailWithPathAndLoad)
{
    Bytes broken = XmlItemBlock(true);
    broken[20] ^= 1;  // the CRC no longer matches
    const struct {
        const char* pszWhat;
        int nKind;
        int nVersion;
        Bytes acl;
        const char* pszKey;
    } cases[] = {
        {"mail with an empty ACL block", 14, 23, Bytes(), "QVERR_SHORT_MAIL_INFO_READ"},
        {"legacy mail record too short", 13, 12, Bytes(2593, 0), "QVERR_SHORT_MAIL_INFO_READ"},
        {"XML item block damaged", 51, 23, broken, "RODOZIRIZ_BAD_ACL_ERR"},
        {"XML item block empty", 52, 23, Bytes(), "RODOZIRIZ_BAD_ACL_ERR"},
        {"cloud record of another name", 60, 23, CloudBlock("Other"), "QVERR_SHORT_ACL_READ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SStoredHead h;
        h.version = c.nVersion;
        h.name = u"x";
        h.acl = c.acl;
        Put(ItemPath(), HeadBytes(h));
        StoredItemInfo info;
        CApiError err;
        EXPECT_FALSE(ReadItem(info, err, c.nKind));
        EXPECT_TRUE(HasKey(err, c.pszKey)) << err.m_sText;
        EXPECT_NE(err.m_sText.find("(" + ItemPath() + ") (Load)"), std::string::npos) << err.m_sText;
    }
}

TEST_F(StoredItemReader, ReadFaultsFailWithThePath)
{
    SStoredHead h;
    h.name = u"abcdef";
    h.acl = LegacyMail("subject");
    const Bytes full = HeadBytes(h);
    const struct {
        const char* pszWhat;
        size_t nKeep;
        int nKind;
        const char* pszKey;
    } cases[] = {
        {"ACL block cut short", full.size() - 1, 13, "QVERR_SHORT_ACL_READ"},
        {"name cut short", 79 + 5, 0, "QVERR_SHORT_FILE_NAME_READ"},
        {"header cut short", 50, 0, "QVERR_SHORT_FILE_HEADER_READ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Put(ItemPath(), Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(c.nKeep)));
        StoredItemInfo info;
        CApiError err;
        EXPECT_FALSE(ReadItem(info, err, c.nKind));
        EXPECT_TRUE(HasKey(err, c.pszKey)) << err.m_sText;
        EXPECT_NE(err.m_sText.find("(" + ItemPath() + ")"), std::string::npos) << err.m_sText;
    }
    std::filesystem::remove(Physical(ItemPath()));
    StoredItemInfo info;
    CApiError err;
    EXPECT_FALSE(ReadItem(info, err, 0));
    EXPECT_EQ(err.m_nNumber, 2) << err.m_sText;
}

TEST_F(StoredItemReader, TheFileStoreIsAskedBeforeTheStoredFile)
{
    SStoredHead inStore;
    inStore.name = u"from-store";
    SStoredHead onDisk;
    onDisk.name = u"from-file";
    Put(ItemPath(), HeadBytes(onDisk));
    CFileStore store(&g_sPathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(kAccount, kBox, kSet, kApp, kDir, err, CFileStore::MODE_READ_WRITE)) << err.m_sText;
    const Bytes entry = HeadBytes(inStore);
    ASSERT_TRUE(store.WriteEntry(kFile, kGen, entry.data(), static_cast<int32_t>(entry.size()), err)) << err.m_sText;

    StoredItemInfo info;
    ASSERT_TRUE(ReadItem(info, err, 0, false, &store)) << err.m_sText;
    EXPECT_EQ(info.name, "from-store");
    EXPECT_EQ(info.storedSize, static_cast<int64_t>(entry.size()));

    ASSERT_TRUE(store.DeleteEntry(kFile, kGen, err));
    ASSERT_TRUE(ReadItem(info, err, 0, false, &store)) << err.m_sText;
    EXPECT_EQ(info.name, "from-file");
    store.Close();
    ASSERT_TRUE(ReadItem(info, err, 0, false, &store)) << err.m_sText;
    EXPECT_EQ(info.name, "from-file");
}

TEST_F(StoredItemReader, LibraryChainsClimbToTheLastFile)
{
    // Library files: each header names the next link by its flags and id.
    auto library = [this](uint32_t nAt, int64_t nId, uint32_t nNextFlags, int32_t nNextId, uint8_t nCompression) {
        SStoredHead h;
        h.flags = nNextFlags;
        h.linkId = nNextId;
        h.compression = nCompression;
        h.encryption = static_cast<uint8_t>(nCompression + 1);
        Put(Library(nAt, nId), HeadBytes(h));
    };
    auto stub = [this](uint32_t nFlags, int32_t nId) {
        SStoredHead h;
        h.flags = 0x400 | nFlags;
        h.linkId = nId;
        h.name = u"stub";
        Put(ItemPath(), HeadBytes(h));
    };
    struct Case {
        const char* pszWhat;
        uint32_t nStubFlags;
        int32_t nStubId;
        bool bOk;
        const char* pszKey;
        uint64_t nFlags;
        int nCompression;
    };
    library(0x40000, 11, 0, 0, 2);                // client library, end of chain
    library(0x40000, 21, 0x80000, 22, 0);         // client -> account
    library(0x80000, 22, 0x20000, 23, 0);         // account -> public
    library(0x20000, 23, 0, 0, 4);                // public, end of chain
    library(0x20000, 31, 0x40000, 32, 0);         // public -> client: does not climb
    library(0x80000, 41, 0x80000, 42, 0);         // account -> account: same level
    library(0x40000, 51, 0x80000, 52, 0);         // client -> missing account file
    const Case cases[] = {
        {"one hop to the client library", 0x40000, 11, true, nullptr, 0x40400, 2},
        {"three hops up to the public library", 0x40000, 21, true, nullptr, 0x20400, 4},
        {"public library linking down to a client library", 0x20000, 31, false, "QVERR_RECURSIVE_LIB_LINK", 0, 0},
        {"account library linking to its own level", 0x80000, 41, false, "QVERR_RECURSIVE_LIB_LINK", 0, 0},
        {"two link bits at once", 0x60000, 11, false, "QVERR_RECURSIVE_LIB_LINK", 0, 0},
        {"a link id below 1 is not followed", 0x40000, 0, true, nullptr, 0x40400, 0},
        {"missing library file", 0x40000, 51, false, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        stub(c.nStubFlags, c.nStubId);
        StoredItemInfo info;
        CApiError err;
        EXPECT_EQ(ReadItem(info, err, 0, true), c.bOk) << err.m_sText;
        if (c.bOk) {
            EXPECT_EQ(info.flags, c.nFlags);
            EXPECT_EQ(info.compressionType, c.nCompression);
            EXPECT_EQ(info.name, "stub");
        } else if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(err, c.pszKey)) << err.m_sText;
            EXPECT_NE(err.m_sText.find("(" + ItemPath() + ")"), std::string::npos) << err.m_sText;
        } else {
            EXPECT_EQ(err.m_nNumber, 2) << err.m_sText;
            EXPECT_NE(err.m_sText.find(Library(0x80000, 52)), std::string::npos) << err.m_sText;
        }
    }

    // Without the follow flag the stub's own flags and types stay.
    stub(0x40000, 11);
    StoredItemInfo info;
    CApiError err;
    ASSERT_TRUE(ReadItem(info, err, 0, false)) << err.m_sText;
    EXPECT_EQ(info.flags, 0x40400u);
    EXPECT_EQ(info.compressionType, 0);
}

}  // namespace storeditemreader_test
