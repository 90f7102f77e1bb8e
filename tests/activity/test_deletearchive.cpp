// A deletion session's archiving before it deletes and its archive-stub
// records, over one storage location in a temporary directory: the marks an
// item gives, the stub records read from stored files (plain and in the
// directory's file store) and written to the directory's real stub file,
// and archive-then-delete of real stored files through the server's link
// (no archiver configured) and through a link of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activity/deletion/archivestub.h"
#include "activity/deletion/deleteactivity.h"
#include "activity/deletion/deletearchive.h"
#include "activity/archiving/sessionarchiver.h"
#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "common/testchannel.h"
#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/chain/activity.h"
#include "system/stores/filestore.h"
#include "system/stores/mailiteminfo.h"
#include "system/stores/zekstub.h"
#include "fakearchivinglink.h"

namespace deletearchivetest {
namespace {

constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr int64_t kSet = 7;
constexpr int64_t kApp = 3;
constexpr int64_t kDir = 4;
constexpr int64_t kOtherDir = 5;
// The two halves form 0x01D9A00089ABCDEF once they are joined. The low half has its top bit set,
// so joining the halves with a sign extension would damage the high half and fail the comparison
// in the stub record test.
constexpr uint32_t kFileTimeLow = 0x89ABCDEFu;
constexpr uint32_t kFileTimeHigh = 0x01D9A000u;

// The bytes of a stored generation: a version 23 header (header flags
// nHeaderFlags; 0x10 selects the legacy item layout), the UTF-16LE name,
// nAclLength as the header's item block length (the block's own length when
// negative), the block, then the data.
std::string StoredBytes(const std::string& sName, const std::string& sBlock, int64_t nBackupTime,
                        uint64_t nAttributes, int64_t nAclLength = -1, uint32_t nHeaderFlags = 0)
{
    extendfs::CDataHeader header = NoCipherHeader(1000 + sName.size());   // one cipher pair: 79 header bytes
    // A length above the block's own size claims bytes that the block does not have. Together with
    // a cut of the returned string this gives the short-read cases; with -1 the header and the
    // block agree.
    header.aclLength = nAclLength < 0 ? sBlock.size() : static_cast<uint64_t>(nAclLength);
    header.fileFlags = 0x20;
    header.fileAttributes = nAttributes;
    header.fileTime1Low = kFileTimeLow;
    header.fileTime1High = kFileTimeHigh;
    header.streamSize = 600 + sName.size();
    header.backupTime = nBackupTime;
    header.headerFlags = nHeaderFlags;
    // The block is followed directly by "stored data", so a reader that takes too many bytes for
    // the block picks up part of this text and the comparison of the item data fails.
    return StoredFileOf(header, sName, sBlock + "stored data", false);
}

// The values differ from field to field, so two swapped fields change the serialized bytes. Int2
// is negative, Text4 is empty, and Text6 ends in a two-byte UTF-8 character: 19 characters but 20
// bytes, which tells a character count from a byte count.
MailItemInfo SampleMail()
{
    MailItemInfo mail;
    mail.Text1 = "Inbox";
    mail.Int1 = 11;
    mail.Int2 = -12;
    mail.Short1 = 13;
    mail.Text2 = "from@example.org";
    mail.Text3 = "to@example.org";
    mail.Text4 = "";
    mail.Text5 = "cc";
    mail.Short2 = 14;
    mail.Text6 = "Quarterly figures \xc3\xa4";
    mail.Short3 = 15;
    mail.Int3 = 999;       // replaced by the file id
    mail.UInt4 = 0xABCDEF;
    mail.Text7 = "Subject";
    mail.Text8 = "msg-id";
    mail.Text9 = "x";
    mail.Int5 = 17;
    mail.Int6 = 18;
    mail.Int7 = 888;       // replaced by the generation
    mail.Text10 = "last";
    mail.WideLayout = true;
    return mail;
}

std::string SerializedMail(const MailItemInfo& mail)
{
    std::vector<unsigned char> bytes;
    mail.Serialize(bytes);
    // Built from the iterator range because the serialized block can hold zero bytes, which would
    // end a string made from a plain character pointer.
    return std::string(bytes.begin(), bytes.end());
}

// One archiving job of the test's link: records what it was given.
using testarchive::FakeJob;
using testarchive::FakeLink;

// Tests put stored files straight on disk with PutStored, hand the session ids from which the
// logical paths follow, and look at the disk again with Stored and ReadBack. The session is made
// on demand by Session and kept in m_pSession, so every call within one test works on the same
// one.
class DeleteArchiveTest : public ::testing::Test, protected CTestDir {
protected:
    DeleteArchiveTest() : CTestDir("qvdeletearchive_") {}

    void SetUp() override
    {
        // A fatal failure here also keeps the test body from running, so no test works on a
        // directory that was not created.
        ASSERT_TRUE(IsCreated());
        // With file and generation left at 0 the path is that of the directory itself. Both
        // directories exist before a test opens a stub or a file store in them.
        std::filesystem::create_directories(Physical(Logical(kApp, kDir)));
        std::filesystem::create_directories(Physical(Logical(kApp, kOtherDir)));
        m_Locations.Make(*this);
    }
    void TearDown() override
    {
        // The session goes before the locations are cleared, so its destructor still finds them in
        // place.
        m_pSession.reset();
        m_Locations.Clear();
    }

    // The logical path is the one that error texts carry, so tests search for it there. Physical
    // puts the same path below loc1 to reach the file on disk.
    static std::string Logical(int64_t nApp, int64_t nDir, int64_t nFile = 0, int64_t nGeneration = 0)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, nApp, nDir, nFile, nGeneration);
        return s;
    }
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    std::string StoredFile(int64_t nFile, int64_t nGeneration, int64_t nDir = kDir) const
    {
        return Physical(Logical(kApp, nDir, nFile, nGeneration));
    }
    bool Stored(int64_t nFile, int64_t nGeneration, int64_t nDir = kDir) const
    {
        return std::filesystem::exists(StoredFile(nFile, nGeneration, nDir));
    }
    void PutStored(int64_t nFile, int64_t nGeneration, const std::string& sBytes, int64_t nDir = kDir)
    {
        const std::string sPath = StoredFile(nFile, nGeneration, nDir);
        // The file may lie deeper than the directory made in SetUp, so its parent is created on
        // demand. The stream is a temporary: it is closed at the end of the statement, and the
        // bytes are on disk when the method returns. A second call for the same generation
        // replaces the content.
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << sBytes;
    }

    // A session on an open connection, deletion flags nFlags.
    CDeleteActivity& Session(int32_t nFlags = 0)
    {
        // The flags take effect on the first call of a test; a later call returns the existing
        // session and ignores its argument. A test that needs flags must therefore pass them the
        // first time it asks for the session.
        if (!m_pSession) {
            m_pConnection = std::make_shared<Api_Manager>(0, false);
            m_pConnection->Attach(std::make_shared<XDRArchive>(new CTestChannel(), 1024, 1024), nullptr);
            // The two clock readings enclose the construction of the session. The deletion time in
            // a stub record is expected to lie between them, both ends included.
            m_tBefore = time(nullptr);
            m_pSession = std::make_shared<CDeleteActivity>("Documents", "label of the deletion", kClient, kSet,
                                                           nFlags, m_pConnection);
            m_tAfter = time(nullptr);
            m_pSession->SetAccountId(kAccount);
            // The owner name comes back as sOwnerName in the request for an archiving job.
            m_pSession->SetOwner(kSystemOwnerId, "100000000020");
        }
        return *m_pSession;
    }

    // The directory's stub opened for update (created with the push time).
    std::shared_ptr<CZekStub> OpenStub(int64_t nDir = kDir)
    {
        auto pStub = std::make_shared<CZekStub>(&g_sPathManager);
        CApiError error;
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns one. After a failed open the caller still gets the object, and its next
        // step fails as well.
        EXPECT_TRUE(pStub->Open(kAccount, kClient, kSet, kApp, nDir, error, 0, 1700000500,
                                extendfs::g_DefaultScanModeInfo))
            << error.m_sText;
        return pStub;
    }
    // The record of (file, generation) in the directory's stub file as it
    // is on disk; false when there is none.
    static bool ReadBack(int64_t nFile, int64_t nGeneration, ZekStubRecord& record, int64_t nDir = kDir)
    {
        // A second stub object reads the file independently of the one the test wrote with.
        // Records must have reached the disk before this is called, so the tests first compact or
        // release their own stub.
        CZekStub stub(&g_sPathManager);
        CApiError error;
        if (!stub.Open(kAccount, kClient, kSet, kApp, nDir, error, 0, 0, extendfs::g_DefaultScanModeInfo))
            return false;
        uint8_t nFlags = 0;
        return stub.Read(nFile, nGeneration, record, nFlags, error);
    }
    static std::string ItemData(const ZekStubRecord& record)
    {
        // A record without item data may have a null pointer, from which a string must not be
        // built. The length is passed explicitly because mail blocks contain zero bytes.
        return std::string(record.ItemData.m_pData == nullptr ? "" : record.ItemData.m_pData,
                           record.ItemData.m_nUsedLength);
    }

    // Deletes the listed stored files of the file: the test's stand-in for
    // the deletion of a file's marked generations.
    std::function<bool(CApiError&)> Deleter(int64_t nFile, std::vector<int64_t> generations, int64_t nDir,
                                            int& nCalls)
    {
        // The generation list is copied into the function, but the counter is held by reference
        // and must outlive it. The counter shows whether the deletion was reached at all, which
        // the tests check after a failure. The function reports success even when a listed file
        // was not there.
        return [this, nFile, generations, nDir, &nCalls](CApiError&) {
            ++nCalls;
            for (int64_t nGeneration : generations)
                std::filesystem::remove(StoredFile(nFile, nGeneration, nDir));
            return true;
        };
    }

    std::shared_ptr<Api_Manager> m_pConnection;
    std::shared_ptr<CDeleteActivity> m_pSession;
    time_t m_tBefore = 0;
    time_t m_tAfter = 0;

    CLiveLocations m_Locations;
};

// ---- the marks of an item ----------------------------------------------------

TEST(DeleteArchiveMarks, ItemAndSessionFlagsChooseDeleteArchiveAndStub)
{
    using namespace deletearchive;
    // Keep takes away the delete mark with bAll set too: {0, kItemKeep, true} leaves no mark at
    // all. For a named generation it also brings the archive mark. kItemArchiveFirst and
    // kItemArchived have no effect with bAll set, and in these cases the stub mark comes from
    // kItemArchived alone.
    struct Case {
        int32_t nSession;
        int32_t nItem;
        bool bAll;
        uint8_t nMarks;
    } cases[] = {
        {0, 0, false, kMarkDelete},
        {0, 0, true, kMarkDelete},
        // The session's flag (forced by a delete lock) archives everything.
        {kSessionArchiveFirst, 0, false, kMarkDelete | kMarkArchive},
        {kSessionArchiveFirst, 0, true, kMarkDelete | kMarkArchive},
        {kSessionArchiveFirst, kItemKeep, true, kMarkArchive},
        // Item flags count for a named generation only.
        {0, kItemArchiveFirst, false, kMarkDelete | kMarkArchive},
        {0, kItemArchiveFirst, true, kMarkDelete},
        {0, kItemKeep, false, kMarkArchive},
        {0, kItemKeep, true, 0},
        {0, kItemKeep | kItemArchiveFirst, false, kMarkArchive},
        {0, kItemArchived, false, kMarkDelete | kMarkArchive | kMarkStub},
        {0, kItemArchived, true, kMarkDelete},
        {0, kItemArchived | kItemKeep, false, kMarkArchive | kMarkStub},
        {kSessionArchiveOption, 0, false, kMarkDelete},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ItemMarks(c.nSession, c.nItem, c.bAll), c.nMarks)
            << std::hex << "session 0x" << c.nSession << " item 0x" << c.nItem << " all " << c.bAll;
    // The result follows kSessionArchiveOption: with it the options are 2, and
    // kSessionArchiveFirst by itself gives 0. The same 2 is expected as nOptions in the job
    // request of a session that has both flags.
    EXPECT_EQ(ArchiveOptions(kSessionArchiveOption | kSessionArchiveFirst), 2);
    EXPECT_EQ(ArchiveOptions(kSessionArchiveFirst), 0);
}

TEST(DeleteArchiveMarks, ItemTypesChooseTheBlock)
{
    using archivestub::ItemBlock;
    // The list takes both sides of the limits: 12 and 18 around 13 to 17, 28 after 27, 33 after
    // 32, and 49 and 69 around 50 to 68. Type 16 lies among the mail types but has a block of its
    // own kind.
    const std::vector<std::pair<int, ItemBlock>> cases = {
        {13, ItemBlock::MailInfo},      {14, ItemBlock::MailInfo},      {15, ItemBlock::MailInfo},
        {17, ItemBlock::MailInfo},      {16, ItemBlock::As400Info},     {27, ItemBlock::AccessControl},
        {30, ItemBlock::AccessControl}, {32, ItemBlock::AccessControl}, {40, ItemBlock::AccessControl},
        {50, ItemBlock::AccessControl}, {68, ItemBlock::AccessControl}, {0, ItemBlock::None},
        {12, ItemBlock::None},          {18, ItemBlock::None},          {20, ItemBlock::None},
        {28, ItemBlock::None},          {33, ItemBlock::None},          {49, ItemBlock::None},
        {69, ItemBlock::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archivestub::ItemBlockOf(c.first), c.second) << c.first;
}

// ---- stub records --------------------------------------------------------------

TEST_F(DeleteArchiveTest, StubRecordsCarryTheHeaderTheNameTheJobAndTheDeletionTime)
{
    PutStored(10, 1, StoredBytes("report.doc", "ACLBYTES", 1700000001, 0x21));
    PutStored(10, 2, StoredBytes("report.doc", "", 1700000002, 0x80));
    CDeleteActivity& session = Session();
    std::shared_ptr<CZekStub> pStub = OpenStub();
    CApiError error;
    // The null store makes the session read the single stored files. The generations are given in
    // descending order, and each must still be found under its own number afterwards.
    ASSERT_TRUE(session.AddStubRecords(*pStub, nullptr, kApp, kDir, 10, {2, 1}, 27, error,
                                       extendfs::g_DefaultScanModeInfo))
        << error.m_sText;
    // ReadBack opens the stub file separately, so the records are written out here while pStub is
    // still open.
    ASSERT_TRUE(pStub->Compact(error)) << error.m_sText;

    ZekStubRecord record;
    ASSERT_TRUE(ReadBack(10, 1, record));
    EXPECT_EQ(record.sName, "report.doc");
    EXPECT_EQ(record.nBackupTime, 1700000001);
    EXPECT_EQ(record.nFileTime, static_cast<uint64_t>(kFileTimeHigh) << 32 | kFileTimeLow);
    // Both sizes come from the ten characters of "report.doc": StoredBytes passes 1000 + 10 to the
    // header and sets the stream size to 600 + 10. Two different values show that the sizes are
    // not mixed up.
    EXPECT_EQ(record.nFirstSize, 1010);
    EXPECT_EQ(record.nSecondSize, 610);
    EXPECT_EQ(record.nAttributes, 0x21u);
    EXPECT_EQ(record.nFirstReference, 0);   // no archiving job
    EXPECT_GE(record.nSecondReference, m_tBefore);
    EXPECT_LE(record.nSecondReference, m_tAfter);
    EXPECT_EQ(ItemData(record), "ACLBYTES");
    ASSERT_TRUE(ReadBack(10, 2, record));
    EXPECT_EQ(record.nBackupTime, 1700000002);
    EXPECT_EQ(record.nAttributes, 0x80u);
    // The header gives a block length of 0 here, so the stored data that follows the name must not
    // end up in the record.
    EXPECT_EQ(ItemData(record), "");
    // The stored files stay: a stub record deletes nothing.
    EXPECT_TRUE(Stored(10, 1));
    EXPECT_TRUE(Stored(10, 2));
}

TEST_F(DeleteArchiveTest, ItemBlocksByTheDirectorysItemType)
{
    // One stored generation serves every case and the item type is the only thing that changes.
    // The types with a block take over the same ten bytes unchanged; for the others the record has
    // no item data although the file holds a block.
    struct Case {
        int nItemType;
        std::string sExpected;
    } cases[] = {
        {16, "AS400-INFO"},
        {30, "AS400-INFO"},
        {55, "AS400-INFO"},
        // A type without a block: nothing behind the name is read.
        {20, ""},
        {0, ""},
    };
    PutStored(30, 1, StoredBytes("member", "AS400-INFO", 1700000001, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nItemType);
        // Without this a record left by the case before would satisfy ReadBack, even if the
        // current call had written nothing.
        std::filesystem::remove(Physical(Logical(kApp, kDir)) + CZekStub::kFileName);
        std::shared_ptr<CZekStub> pStub = OpenStub();
        CApiError error;
        ASSERT_TRUE(Session().AddStubRecords(*pStub, nullptr, kApp, kDir, 30, {1}, c.nItemType, error,
                                             extendfs::g_DefaultScanModeInfo))
            << error.m_sText;
        pStub.reset();
        ZekStubRecord record;
        ASSERT_TRUE(ReadBack(30, 1, record));
        EXPECT_EQ(ItemData(record), c.sExpected);
    }
}

TEST_F(DeleteArchiveTest, MailInformationIsRewrittenWithTheFileIdAndTheGeneration)
{
    const MailItemInfo mail = SampleMail();
    // A block exactly as long as its fields (UTF-16 layout of a version 23
    // header), and one in the legacy layout (header flag 0x10).
    const std::string sWide = SerializedMail(mail);
    // The ids 40 and 3 differ from the 999 and 888 in the sample, so a block that is merely copied
    // does not match the expected one.
    PutStored(40, 3, StoredBytes("mail.eml", sWide, 1700000001, 0));
    // A zero-filled block with the text at its very start; the zeros after "Inbox" end the text.
    // The replacement covers exactly five bytes and so keeps the length of the block.
    std::string sLegacy(MailItemInfo::LEGACY_MIN_LENGTH, '\0');
    sLegacy.replace(0, 5, "Inbox");
    PutStored(41, 6, StoredBytes("old.eml", sLegacy, 1700000001, 0, -1, 0x10));

    CDeleteActivity& session = Session();
    std::shared_ptr<CZekStub> pStub = OpenStub();
    CApiError error;
    ASSERT_TRUE(session.AddStubRecords(*pStub, nullptr, kApp, kDir, 40, {3}, 13, error,
                                       extendfs::g_DefaultScanModeInfo))
        << error.m_sText;
    ASSERT_TRUE(session.AddStubRecords(*pStub, nullptr, kApp, kDir, 41, {6}, 17, error,
                                       extendfs::g_DefaultScanModeInfo))
        << error.m_sText;
    pStub.reset();

    // Two fields are changed and the rest is compared byte for byte, so the rewriting may not lose
    // or alter any other field.
    MailItemInfo expected = mail;
    expected.Int3 = 40;
    expected.Int7 = 3;
    ZekStubRecord record;
    ASSERT_TRUE(ReadBack(40, 3, record));
    const std::string sRewritten = ItemData(record);
    EXPECT_EQ(sRewritten, SerializedMail(expected));
    EXPECT_EQ(record.nDataLength, expected.GetSerializedSize());
    MailItemInfo parsed;
    // Set before parsing, and left unchanged when the same object parses the record of the legacy
    // item below.
    parsed.WideLayout = true;
    ASSERT_TRUE(parsed.Parse(reinterpret_cast<const unsigned char*>(sRewritten.data()),
                             static_cast<uint32_t>(sRewritten.size())));
    EXPECT_EQ(parsed.Int3, 40);
    EXPECT_EQ(parsed.Int7, 3);
    EXPECT_EQ(parsed.Text6, mail.Text6);

    // The legacy record comes out in the length-prefixed layout too.
    ASSERT_TRUE(ReadBack(41, 6, record));
    const std::string sFromLegacy = ItemData(record);
    ASSERT_TRUE(parsed.Parse(reinterpret_cast<const unsigned char*>(sFromLegacy.data()),
                             static_cast<uint32_t>(sFromLegacy.size())));
    EXPECT_EQ(parsed.Text1, "Inbox");
    EXPECT_EQ(parsed.Int3, 41);
    EXPECT_EQ(parsed.Int7, 6);
    // Equal sizes mean that nothing of the legacy block is left behind the rewritten fields.
    EXPECT_EQ(sFromLegacy.size(), parsed.GetSerializedSize());
}

TEST_F(DeleteArchiveTest, GenerationsInTheFileStoreAreReadFromTheStore)
{
    const std::string sBytes = StoredBytes("small.txt", "ACL", 1700000009, 0x7);
    {
        // The inner scope destroys this store object, and with it the writer, before the store is
        // opened again for the session.
        CFileStore store(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kApp, kDir, error, CFileStore::MODE_READ_WRITE))
            << error.m_sText;
        ASSERT_TRUE(store.WriteEntry(50, 2, sBytes.data(), static_cast<int32_t>(sBytes.size()), error))
            << error.m_sText;
    }
    CFileStore store(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kApp, kDir, error, CFileStore::MODE_WRITE_EXISTING))
        << error.m_sText;
    // No single stored file exists for this generation, so the record checked below can have its
    // content from nowhere but the store.
    ASSERT_FALSE(Stored(50, 2));
    std::shared_ptr<CZekStub> pStub = OpenStub();
    ASSERT_TRUE(Session().AddStubRecords(*pStub, &store, kApp, kDir, 50, {2}, 40, error,
                                         extendfs::g_DefaultScanModeInfo))
        << error.m_sText;
    pStub.reset();
    ZekStubRecord record;
    ASSERT_TRUE(ReadBack(50, 2, record));
    EXPECT_EQ(record.sName, "small.txt");
    EXPECT_EQ(record.nBackupTime, 1700000009);
    EXPECT_EQ(ItemData(record), "ACL");
}

TEST_F(DeleteArchiveTest, AnUnreadableGenerationEndsTheCallAndKeepsTheRecordsBeforeIt)
{
    // The cuts follow the layout. The header takes 79 bytes, so 30 ends inside it. "a long name"
    // takes 22 bytes up to offset 101, so 85 ends inside the name. "a" takes 2 bytes, so 81 ends
    // right behind the name while the header promises 5000 more. Those three files are identical
    // and the item type alone selects the error. The last case reads its four-byte block
    // completely, but the block gives a text length of 1000 (E8 03, low byte first).
    struct Case {
        const char* pszWhat;
        std::string sBytes;   // empty: no stored file
        int nItemType;
        const char* pszKey;   // null: the open's own error
        bool bLoad;
    } cases[] = {
        {"missing", "", 27, nullptr, false},
        {"header cut", StoredBytes("a", "", 1, 0).substr(0, 30), 27, "QVERR_SHORT_FILE_HEADER_READ", false},
        {"name cut", StoredBytes("a long name", "", 1, 0).substr(0, 85), 27, "QVERR_SHORT_FILE_NAME_READ", false},
        {"acl cut", StoredBytes("a", "", 1, 0, 5000).substr(0, 81), 27, "QVERR_SHORT_ACL_READ", false},
        {"as400 cut", StoredBytes("a", "", 1, 0, 5000).substr(0, 81), 16, "QVERR_SHORT_AS400_READ", false},
        {"mail cut", StoredBytes("a", "", 1, 0, 5000).substr(0, 81), 14, "QVERR_SHORT_MAIL_INFO_READ", false},
        // A text length beyond the block: the information does not parse.
        {"mail unparsed", StoredBytes("a", std::string("\xE8\x03\0\0", 4), 1, 0), 15, "QVERR_SHORT_MAIL_INFO_READ",
         true},
    };
    // The first generation reads under every item type.
    PutStored(60, 1, StoredBytes("first", SerializedMail(SampleMail()), 1700000001, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Each case starts with generation 1 and no stub file, so neither a record nor a
        // generation 2 of the case before can influence it.
        std::filesystem::remove(Physical(Logical(kApp, kDir)) + CZekStub::kFileName);
        std::filesystem::remove(StoredFile(60, 2));
        if (!c.sBytes.empty())
            PutStored(60, 2, c.sBytes);
        std::shared_ptr<CZekStub> pStub = OpenStub();
        CApiError error;
        EXPECT_FALSE(Session().AddStubRecords(*pStub, nullptr, kApp, kDir, 60, {1, 2}, c.nItemType, error,
                                              extendfs::g_DefaultScanModeInfo));
        // For the missing file the text comes from the failed open and is not fixed here; a set
        // error number is enough.
        if (c.pszKey != nullptr)
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        else
            EXPECT_NE(error.m_nNumber, 0);
        // The path names the generation that failed, here 2, and not the first one of the call.
        EXPECT_NE(error.m_sText.find(Logical(kApp, kDir, 60, 2)), std::string::npos) << error.m_sText;
        EXPECT_EQ(error.m_sText.find("Load") != std::string::npos, c.bLoad) << error.m_sText;
        pStub.reset();
        ZekStubRecord record;
        // Generation 1 comes first in the list and is finished before 2 is read. Its record must
        // survive the failure, since the call does not take back what it has written.
        EXPECT_TRUE(ReadBack(60, 1, record));
        EXPECT_FALSE(ReadBack(60, 2, record));
    }
}

TEST_F(DeleteArchiveTest, AStoppingSessionWritesNoStubRecord)
{
    PutStored(70, 1, StoredBytes("x", "", 1700000001, 0));
    CDeleteActivity& session = Session();
    std::shared_ptr<CZekStub> pStub = OpenStub();
    // The connection is closed after the stub was opened, and the stored file itself is readable,
    // so the stop is what ends the call.
    m_pConnection->Close(true);
    CApiError error;
    EXPECT_FALSE(session.AddStubRecords(*pStub, nullptr, kApp, kDir, 70, {1}, 27, error,
                                        extendfs::g_DefaultScanModeInfo));
    EXPECT_TRUE(HasKey(error, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << error.m_sText;
    EXPECT_NE(error.m_sText.find(Logical(kApp, kDir, 70, 1)), std::string::npos) << error.m_sText;
    pStub.reset();
    ZekStubRecord record;
    EXPECT_FALSE(ReadBack(70, 1, record));
}

// ---- archive, then delete --------------------------------------------------------

TEST_F(DeleteArchiveTest, WithoutAnArchiverADeleteLockedFileFailsAndStaysStored)
{
    // A delete lock forces the session's archive-first flag: every marked
    // generation is to be archived, and the server's link has no archiver.
    PutStored(80, 1, StoredBytes("kept", "", 1700000001, 0));
    PutStored(80, 2, StoredBytes("kept", "", 1700000002, 0));
    CDeleteActivity& session = Session(deletearchive::kSessionArchiveFirst);
    // The plan below is filled by hand. This check ties it to the session's flags: with no item
    // flags and bAll set, they do give the archive mark.
    ASSERT_EQ(deletearchive::ItemMarks(session.GetDeleteFlags(), 0, true) & deletearchive::kMarkArchive,
              deletearchive::kMarkArchive);
    deletearchive::FilePlan plan;
    plan.archive = {1, 2};
    int nDeletes = 0;
    CApiError error;
    // Archiving comes first, so its refusal must end the call before the deletion function runs.
    // The null stub does not matter, as the plan asks for no stub records.
    EXPECT_FALSE(session.ArchiveThenDelete(nullptr, nullptr, kApp, kDir, 80, plan, 27,
                                           extendfs::g_DefaultScanModeInfo, Deleter(80, {1, 2}, kDir, nDeletes),
                                           error));
    EXPECT_TRUE(HasKey(error, "QVERR_CLN_ZEK_NOT_ALLOWED")) << error.m_sText;
    EXPECT_EQ(nDeletes, 0);
    EXPECT_TRUE(Stored(80, 1));
    EXPECT_TRUE(Stored(80, 2));
    EXPECT_EQ(session.GetArchiveJobId(), 0);
    // Every later file is refused the same way: no job was kept.
    error.Clear();
    // An empty generation list still needs a job, so this call tests the request for one without
    // any file. The error was cleared first, so the key checked next comes from this call.
    EXPECT_FALSE(session.ArchiveGenerations(nullptr, kApp, kDir, 80, {}, error));
    EXPECT_TRUE(HasKey(error, "QVERR_CLN_ZEK_NOT_ALLOWED")) << error.m_sText;
    EXPECT_TRUE(session.WaitForArchiver(error, false));
}

TEST_F(DeleteArchiveTest, ArchivedFilesAreDeletedAndTheJobServesTheWholeSession)
{
    PutStored(90, 1, StoredBytes("a", "", 1700000001, 0));
    PutStored(90, 4, StoredBytes("a", "", 1700000004, 0));
    PutStored(91, 2, StoredBytes("b", "", 1700000002, 0), kOtherDir);
    auto pLink = std::make_shared<FakeLink>();
    CDeleteActivity& session =
        Session(deletearchive::kSessionArchiveFirst | deletearchive::kSessionArchiveOption);
    // Set before the first file is archived, because the session keeps the job it gets then and
    // uses it for the files that follow.
    session.SetArchivingLink(pLink);

    deletearchive::FilePlan plan;
    plan.archive = {4, 1};
    int nDeletes = 0;
    CApiError error;
    ASSERT_TRUE(session.ArchiveThenDelete(nullptr, nullptr, kApp, kDir, 90, plan, 27,
                                          extendfs::g_DefaultScanModeInfo, Deleter(90, {1, 4}, kDir, nDeletes),
                                          error))
        << error.m_sText;
    EXPECT_EQ(nDeletes, 1);
    EXPECT_FALSE(Stored(90, 1));
    EXPECT_FALSE(Stored(90, 4));
    // A second directory goes to the same job.
    plan.archive = {2};
    ASSERT_TRUE(session.ArchiveThenDelete(nullptr, nullptr, kApp, kOtherDir, 91, plan, 27,
                                          extendfs::g_DefaultScanModeInfo, Deleter(91, {2}, kOtherDir, nDeletes),
                                          error))
        << error.m_sText;
    // The plan was reused with a new archive list, and the counter is shared by both deletion
    // functions.
    EXPECT_FALSE(Stored(91, 2, kOtherDir));

    // Two files in two directories led to a single request, so the job was asked for once and then
    // reused.
    ASSERT_EQ(pLink->requests.size(), 1u);
    const ArchivingJobRequest& request = pLink->requests[0];
    EXPECT_EQ(request.nAccountId, kAccount);
    EXPECT_EQ(request.nClientId, kClient);
    EXPECT_EQ(request.nSetId, kSet);
    EXPECT_EQ(request.sLabel, "label of the deletion");
    EXPECT_EQ(request.nOptions, 2);
    EXPECT_EQ(request.sOwnerName, "100000000020");
    EXPECT_EQ(request.nFlag, 1);
    EXPECT_EQ(session.GetArchiveJobId(), 501);

    // The link keeps its jobs, so this reference stays valid after the session has let go of the
    // job and the test can still read its counters.
    const FakeJob& job = *pLink->jobs[0];
    ASSERT_EQ(job.archived.size(), 2u);
    EXPECT_EQ(job.archived[0].nApplicationId, kApp);
    EXPECT_EQ(job.archived[0].nDirectoryId, kDir);
    EXPECT_EQ(job.archived[0].nFileId, 90);
    EXPECT_EQ(job.archived[0].generations, (std::vector<int64_t>{4, 1}));   // in the order given
    EXPECT_EQ(job.archived[1].nDirectoryId, kOtherDir);
    EXPECT_TRUE(job.queued.empty());

    // The session's end waits for the job and lets go of it.
    EXPECT_TRUE(session.WaitForArchiver(error, false));
    EXPECT_EQ(job.nWaits, 1);
    EXPECT_TRUE(job.bDetached);
}

TEST_F(DeleteArchiveTest, AFailedArchivingLeavesTheFileStored)
{
    PutStored(100, 1, StoredBytes("a", "", 1700000001, 0));
    auto pLink = std::make_shared<FakeLink>();
    CDeleteActivity& session = Session();
    session.SetArchivingLink(pLink);
    CApiError error;
    ASSERT_TRUE(session.ArchiveGenerations(nullptr, kApp, kDir, 100, {}, error)) << error.m_sText;
    // The job comes into being with the first request. The call above makes that request with an
    // empty list, so the test has a job to set to failure before a real generation is archived.
    pLink->jobs[0]->bFailArchive = true;

    deletearchive::FilePlan plan;
    plan.archive = {1};
    int nDeletes = 0;
    EXPECT_FALSE(session.ArchiveThenDelete(nullptr, nullptr, kApp, kDir, 100, plan, 27,
                                           extendfs::g_DefaultScanModeInfo, Deleter(100, {1}, kDir, nDeletes),
                                           error));
    EXPECT_TRUE(HasKey(error, "QVERR_ARCHIVING_OF_FILE_FAILED")) << error.m_sText;
    EXPECT_EQ(nDeletes, 0);
    EXPECT_TRUE(Stored(100, 1));
    // The failure did not lead to a second request: the session went on with the job it already
    // had.
    EXPECT_EQ(pLink->requests.size(), 1u);
}

TEST_F(DeleteArchiveTest, ArchivedByTheClientGetsItsStubRecordBeforeTheDeletion)
{
    PutStored(110, 3, StoredBytes("client-archived", "ACL", 1700000003, 0));
    auto pLink = std::make_shared<FakeLink>();
    CDeleteActivity& session = Session();
    session.SetArchivingLink(pLink);
    deletearchive::FilePlan plan;
    plan.archive = {3};
    // The same generation is in both lists, as it is for an item with kItemArchived, which gets
    // the delete, archive and stub marks.
    plan.stub = {3};
    int nDeletes = 0;
    CApiError error;
    // Without a stub open for update nothing is deleted.
    EXPECT_FALSE(session.ArchiveThenDelete(nullptr, nullptr, kApp, kDir, 110, plan, 30,
                                           extendfs::g_DefaultScanModeInfo, Deleter(110, {3}, kDir, nDeletes),
                                           error));
    EXPECT_TRUE(HasKey(error, "QVERR_FILE_ALREADY_CLOSED")) << error.m_sText;
    EXPECT_EQ(nDeletes, 0);
    EXPECT_TRUE(Stored(110, 3));

    error.Clear();
    std::shared_ptr<CZekStub> pStub = OpenStub();
    // The session borrows the stub through a plain pointer; pStub has to stay alive during the
    // call and is used again afterwards.
    ASSERT_TRUE(session.ArchiveThenDelete(nullptr, pStub.get(), kApp, kDir, 110, plan, 30,
                                          extendfs::g_DefaultScanModeInfo, Deleter(110, {3}, kDir, nDeletes),
                                          error))
        << error.m_sText;
    EXPECT_EQ(nDeletes, 1);
    EXPECT_FALSE(Stored(110, 3));
    ASSERT_TRUE(pStub->Compact(error)) << error.m_sText;
    ZekStubRecord record;
    ASSERT_TRUE(ReadBack(110, 3, record));
    EXPECT_EQ(record.sName, "client-archived");
    // Records written without an archiving job have 0 here.
    EXPECT_EQ(record.nFirstReference, 501);   // the job of the session
    EXPECT_EQ(ItemData(record), "ACL");

    // A generation that cannot be read for its record is not deleted.
    PutStored(110, 4, StoredBytes("x", "", 1, 0, 100).substr(0, 81));
    pStub = OpenStub();
    // With the archive list empty, the failure can only come from the stub record: the header
    // promises a block of 100 bytes, but the file ends right behind the name. The counter still
    // stands at 1 from the deletion before.
    plan.stub = {4};
    plan.archive.clear();
    EXPECT_FALSE(session.ArchiveThenDelete(nullptr, pStub.get(), kApp, kDir, 110, plan, 30,
                                           extendfs::g_DefaultScanModeInfo, Deleter(110, {4}, kDir, nDeletes),
                                           error));
    EXPECT_EQ(nDeletes, 1);
    EXPECT_TRUE(Stored(110, 4));
}

TEST_F(DeleteArchiveTest, AJobStoppedWithAReasonStopsTheSession)
{
    auto pLink = std::make_shared<FakeLink>();
    CDeleteActivity& session = Session();
    session.SetArchivingLink(pLink);
    CApiError error;
    // The call is made to get a job, and with it the stop callback that the link collects in
    // stopped. With an empty list the file does not have to exist.
    ASSERT_TRUE(session.ArchiveGenerations(nullptr, kApp, kDir, 1, {}, error)) << error.m_sText;
    ASSERT_EQ(pLink->stopped.size(), 1u);

    // An end without a reason is no stop of the session.
    pLink->stopped[0](*pLink->jobs[0], 0);
    EXPECT_FALSE(session.IsStopRequested());
    // The test calls the callback as the link would. The session does not pass on the job's reason
    // but stops with its own code, kStopReasonArchiveLink.
    pLink->stopped[0](*pLink->jobs[0], kStopReasonUser);
    EXPECT_TRUE(session.IsStopRequested());
    EXPECT_EQ(session.GetStopReasonCode(), kStopReasonArchiveLink);
    EXPECT_TRUE(pLink->jobs[0]->bDetached);
    // The stopped job is let go of: the session's end does not wait for it.
    EXPECT_TRUE(session.WaitForArchiver(error, false));
    EXPECT_EQ(pLink->jobs[0]->nWaits, 0);
}

// ---- the holder both client sessions use -------------------------------------------

TEST(SessionArchiver, AJobThatIsGoneIsReplacedAndOnlyTheHeldOneIsWaitedFor)
{
    auto pLink = std::make_shared<FakeLink>();
    std::vector<int32_t> stops;
    // The holder is on the heap so that the test can destroy it and call a stop callback
    // afterwards. The list of stops is declared earlier and so outlives it.
    auto pHolder =
        std::make_unique<CSessionArchiver>(pLink, [&stops](int32_t nReason) { stops.push_back(nReason); });
    ArchivingJobRequest request;
    CApiError error;
    EXPECT_EQ(pHolder->Current(), nullptr);
    std::shared_ptr<IArchivingJob> pFirst = pHolder->Get(request, error);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pHolder->Get(request, error), pFirst);

    // Idle checks come at most every few seconds; a job gone afterwards is
    // let go of.
    pHolder->CheckIdle(1000);
    // One second short of the interval, so this call is skipped and the count stays at 1. The next
    // call comes exactly at the interval and is carried out.
    pHolder->CheckIdle(1000 + CSessionArchiver::kCheckSeconds - 1);
    EXPECT_EQ(pLink->jobs[0]->nIdleChecks, 1);
    pLink->jobs[0]->bGone = true;
    pHolder->CheckIdle(1000 + CSessionArchiver::kCheckSeconds);
    EXPECT_EQ(pHolder->Current(), nullptr);
    EXPECT_TRUE(pLink->jobs[0]->bDetached);

    std::shared_ptr<IArchivingJob> pSecond = pHolder->Get(request, error);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_NE(pSecond, pFirst);
    // No idle check runs between this and the next Get, so Get itself has to notice that the job
    // is gone.
    pLink->jobs[1]->bGone = true;
    std::shared_ptr<IArchivingJob> pThird = pHolder->Get(request, error);
    // The test still owns the second job, so its address cannot be reused and a different pointer
    // really means a different job.
    EXPECT_NE(pThird, pSecond);
    EXPECT_TRUE(pLink->jobs[1]->bDetached);
    // One request for each of the three jobs; the repeated Get for the first job made none.
    EXPECT_EQ(pLink->requests.size(), 3u);

    // A stop of a job no longer held is nobody's business.
    pLink->stopped[1](*pLink->jobs[1], kStopReasonUser);
    EXPECT_TRUE(stops.empty());

    // A failed wait is reported, but the job is still released. The second WaitAndRelease
    // therefore finds no job and succeeds.
    pLink->jobs[2]->bFailWait = true;
    EXPECT_FALSE(pHolder->WaitAndRelease(error, true));
    EXPECT_TRUE(HasKey(error, "QVERR_ARCHIVING_OF_FILE_FAILED")) << error.m_sText;
    EXPECT_EQ(pLink->jobs[2]->nInterrupts, 1);
    EXPECT_TRUE(pLink->jobs[2]->bDetached);
    EXPECT_TRUE(pHolder->WaitAndRelease(error, true));

    // After the holder is gone a late stop reaches nobody.
    std::shared_ptr<IArchivingJob> pLast = pHolder->Get(request, error);
    ASSERT_NE(pLast, nullptr);
    pHolder.reset();
    EXPECT_TRUE(pLink->jobs[3]->bDetached);
    // The link still has the callback although its holder is destroyed. Calling it must be
    // harmless and must not reach the session's function either.
    pLink->stopped[3](*pLink->jobs[3], kStopReasonUser);
    EXPECT_TRUE(stops.empty());
}

TEST(SessionArchiver, TheServersLinkRefusesEveryClientWhileNoArchiverIsConfigured)
{
    CSessionArchiver holder(ZekArchivingLink(), [](int32_t) {});
    ArchivingJobRequest request;
    request.nAccountId = kAccount;
    request.nClientId = kClient;
    request.nSetId = kSet;
    CApiError error;
    // A refusal shows as a null job with the reason in the error, and the holder keeps nothing
    // that a later call could take for a job.
    EXPECT_EQ(holder.Get(request, error), nullptr);
    EXPECT_TRUE(HasKey(error, "QVERR_CLN_ZEK_NOT_ALLOWED")) << error.m_sText;
    EXPECT_EQ(holder.Current(), nullptr);
}

}  // namespace
}  // namespace deletearchivetest
