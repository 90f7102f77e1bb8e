// The header and name readers of stored files: every header kind by path
// and over a shared reader, names of every width (the empty name, a name of
// the longest length in three-byte characters), records cut short, where
// errors go, and the same reading from a plain file through the platform
// layer with its ACL block.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/readerref.h"
#include "storeditems/storeditemsfixture.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"

namespace storedheaderreaders_test {

using namespace storeditemstest;

const std::string kPath = "data/1/7/3/2/1/1/5/9";

// Open descriptors of the process.
int OpenDescriptors()
{
    int n = 0;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (readdir(pDir) != nullptr)
            ++n;
        closedir(pDir);
    }
    return n;
}

class StoredHeaderReaders : public CStoredItemsTest {};

TEST_F(StoredHeaderReaders, EveryHeaderKindGivesItsFieldsNameAndSizes)
{
    const struct {
        int nVersion;
        uint32_t nHeaderFlags;
        int nKind;
    } cases[] = {{10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {56, 0, 0}, {22, 0, 1}, {23, 0, 2}, {23, 8, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nVersion) + "/" + std::to_string(c.nHeaderFlags));
        SStoredHead h;
        h.version = c.nVersion;
        h.headerFlags = c.nHeaderFlags;
        h.flags = 0x400;
        h.fileSize = 5000;
        h.streamSize = 5100;
        h.backupTime = 1600000000;
        h.linkId = 77;
        h.name = u"report.txt";
        h.acl = Bytes(9, 0xA1);
        const Bytes file = Concat(HeadBytes(h), Bytes(100, 0x11));
        Put(kPath, file);

        extendfs::CDataHeader header;
        int nKind = -1;
        CApiError err;
        ASSERT_TRUE(LoadFileHeaderAndKindByPath(kPath, header, nKind, err, 0, nullptr)) << err.m_sText;
        EXPECT_EQ(nKind, c.nKind);
        EXPECT_EQ(header.version, c.nVersion);
        EXPECT_EQ(header.fileFlags, 0x400u);
        EXPECT_EQ(header.fileSize, 5000u);
        EXPECT_EQ(header.backupTime, 1600000000);
        EXPECT_EQ(header.libraryLinkId, 77);
        EXPECT_EQ(header.aclLength, 9u);
        EXPECT_EQ(header.userValue, static_cast<int64_t>(file.size()));

        std::string sName;
        ASSERT_TRUE(ReadFileHeaderAndNameByPath(kPath, header, sName, err, 1)) << err.m_sText;
        EXPECT_EQ(sName, "report.txt");
        sName.clear();
        EXPECT_TRUE(ReadFileNameByPath(kPath, sName));
        EXPECT_EQ(sName, "report.txt");

        int64_t nStored = -1, nSecond = -1;
        ASSERT_TRUE(ReadStoredFileSizes(kPath, nStored, nSecond));
        EXPECT_EQ(nStored, static_cast<int64_t>(file.size()));
        EXPECT_EQ(nSecond, 5100);
    }
}

TEST_F(StoredHeaderReaders, NameBufferLeavesRoomForTheTerminatorAtEveryLength)
{
    const struct {
        size_t nBytes, nBuffer;
    } cases[] = {{0, 1024}, {1, 2048}, {1023, 2048}, {1024, 2048}, {1025, 3072}, {2046, 3072}, {2048, 3072}};
    for (const auto& c : cases)
        EXPECT_EQ(storeditems::NameBufferSize(c.nBytes), c.nBuffer) << c.nBytes;
}

TEST_F(StoredHeaderReaders, NamesOfEveryWidthBecomeUtf8)
{
    const std::u16string sLongest(1024, u'\u4E2D');  // three UTF-8 bytes each
    std::string sLongestUtf8;
    for (int i = 0; i < 1024; ++i)
        sLongestUtf8 += "\xE4\xB8\xAD";
    const struct {
        const char* pszWhat;
        int nVersion;
        std::u16string sName;
        std::string sExpected;
    } cases[] = {
        {"empty, wide", 23, u"", ""},
        {"empty, 8-bit", 12, u"", ""},
        {"8-bit text stays as stored", 56, u"plain name", "plain name"},
        {"UTF-16 with umlauts", 22, u"Gr\u00FC\u00DFe.doc", "Gr\xC3\xBC\xC3\x9F" "e.doc"},
        {"the longest name, three bytes a character", 23, sLongest, sLongestUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SStoredHead h;
        h.version = c.nVersion;
        h.name = c.sName;
        Put(kPath, HeadBytes(h));
        extendfs::CDataHeader header;
        std::string sName = "old";
        CApiError err;
        ASSERT_TRUE(ReadFileHeaderAndNameByPath(kPath, header, sName, err, 0)) << err.m_sText;
        EXPECT_EQ(sName, c.sExpected);
    }
}

TEST_F(StoredHeaderReaders, NameCutShortFailsWithThePath)
{
    SStoredHead h;
    h.name = u"abcdefgh";
    Bytes file = HeadBytes(h);
    file.resize(file.size() - 3);
    Put(kPath, file);

    extendfs::CDataHeader header;
    std::string sName = "untouched";
    CApiError err;
    EXPECT_FALSE(ReadFileHeaderAndNameByPath(kPath, header, sName, err, 0));
    EXPECT_TRUE(HasKey(err, "QVERR_SHORT_FILE_NAME_READ")) << err.m_sText;
    EXPECT_NE(err.m_sText.find("(" + kPath + ")"), std::string::npos) << err.m_sText;
    EXPECT_EQ(sName, "untouched");
    EXPECT_FALSE(ReadFileNameByPath(kPath, sName));
}

TEST_F(StoredHeaderReaders, ErrorsGoToTheHolderWhenOneIsGiven)
{
    Bytes bad = HeadBytes(SStoredHead{});
    bad[0] = 'X';
    Put(kPath, bad);
    const std::string sMissing = "data/1/7/3/2/1/1/5/404";

    CSimpleErrorHolder holder;
    extendfs::CDataHeader header;
    EXPECT_FALSE(ReadFileHeaderByPath(sMissing, header, 0, extendfs::g_DefaultScanModeInfo, &holder));
    EXPECT_FALSE(ReadFileHeaderByPath(kPath, header, 0, extendfs::g_DefaultScanModeInfo, &holder));
    EXPECT_FALSE(ReadFileHeaderByPath(kPath, header, 0, extendfs::g_DefaultScanModeInfo, nullptr));
    ASSERT_EQ(holder.m_Errors.size(), 2u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, 2) << holder.m_Errors[0].m_sText;  // ENOENT
    EXPECT_TRUE(HasKey(holder.m_Errors[1], "QVERR_INVALID_HEADER_INVALID_START")) << holder.m_Errors[1].m_sText;
    EXPECT_NE(holder.m_Errors[1].m_sText.find("(" + kPath + ")"), std::string::npos);

    int64_t nStored = 5, nSecond = 6;
    EXPECT_FALSE(ReadStoredFileSizes(sMissing, nStored, nSecond));
    EXPECT_EQ(nStored, 0);
    EXPECT_EQ(nSecond, 0);

    CApiError err;
    EXPECT_FALSE(LoadFileHeaderByPath(kPath, header, err, 0, nullptr));
    EXPECT_NE(err.m_sText.find("(" + kPath + ")"), std::string::npos) << err.m_sText;
}

TEST_F(StoredHeaderReaders, SharedReaderStaysWithItsHolderBehindTheName)
{
    SStoredHead h;
    h.version = 22;
    h.name = u"abc";
    h.acl = Bytes(5, 1);
    const Bytes file = Concat(HeadBytes(h), Bytes(10, 2));
    QvDataReaderRef* pRef = QvDataReaderRef::Create(new QvBufferReader(file.data(), static_cast<int32_t>(file.size())));
    extendfs::CDataHeader header;
    std::string sName;
    CApiError err;
    ASSERT_TRUE(ReadFileHeaderAndName(*pRef, header, sName, err)) << err.m_sText;
    EXPECT_EQ(sName, "abc");
    EXPECT_EQ(pRef->GetCount(), 1);
    EXPECT_EQ(pRef->Get()->GetPosition(), 59 + 6);
    EXPECT_EQ(header.userValue, static_cast<int64_t>(file.size()));

    ASSERT_TRUE(pRef->Get()->Seek(0, 0, err));
    ASSERT_TRUE(ReadFileHeaderFromSharedReader(*pRef, header, err));
    EXPECT_EQ(pRef->Get()->GetPosition(), 59);
    EXPECT_EQ(pRef->GetCount(), 1);
    EXPECT_EQ(pRef->Release(), 0);
}

TEST_F(StoredHeaderReaders, PlainFileGivesNameAndAclAndClosesOnEveryPath)
{
    SStoredHead h;
    h.name = u"mail.eml";
    h.acl = {1, 2, 3, 4, 5, 6, 7};
    const Bytes full = Concat(HeadBytes(h), Bytes(20, 9));
    const std::string sPlain = Path("plain.bin");
    auto write = [&](const Bytes& b) {
        std::ofstream out(sPlain, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    const int nBefore = OpenDescriptors();

    write(full);
    extendfs::CDataHeader header;
    std::string sName;
    std::vector<unsigned char> acl(2, 0xFF);
    CApiError err;
    ASSERT_TRUE(ReadStoredFileName(sPlain, header, sName, err, &acl)) << err.m_sText;
    EXPECT_EQ(sName, "mail.eml");
    EXPECT_EQ(acl, h.acl);
    EXPECT_EQ(header.userValue, static_cast<int64_t>(full.size()));
    ASSERT_TRUE(ReadStoredFileName(sPlain, header, sName, err, nullptr)) << err.m_sText;

    const struct {
        const char* pszWhat;
        Bytes bytes;
        const char* pszKey;
    } failures[] = {
        {"ACL cut short", Bytes(full.begin(), full.begin() + 79 + 16 + 3), "QVERR_SHORT_ACL_READ"},
        {"name cut short", Bytes(full.begin(), full.begin() + 79 + 5), "QVERR_SHORT_FILE_NAME_READ"},
        {"header cut short (the header reader closes)", Bytes(full.begin(), full.begin() + 40),
         "QVERR_SHORT_FILE_HEADER_READ"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.pszWhat);
        write(f.bytes);
        CApiError failure;
        EXPECT_FALSE(ReadStoredFileName(sPlain, header, sName, failure, &acl));
        EXPECT_TRUE(HasKey(failure, f.pszKey)) << failure.m_sText;
        EXPECT_NE(failure.m_sText.find("(" + sPlain + ")"), std::string::npos) << failure.m_sText;
        EXPECT_EQ(OpenDescriptors(), nBefore);
    }
    CApiError missing;
    EXPECT_FALSE(ReadStoredFileName(Path("none.bin"), header, sName, missing, nullptr));
    EXPECT_NE(missing.m_nNumber, 0);
    EXPECT_EQ(OpenDescriptors(), nBefore);
}

}  // namespace storedheaderreaders_test
