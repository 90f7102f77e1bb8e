// Catalogue records of a media run: their spill form in meta.db, the
// reader of that file, and the tab-separated information files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "activity/media/mediacatalog.h"
#include "activity/media/mediainfofiles.h"
#include "common/bytes.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

namespace {

// UTF-16LE bytes of an ASCII text.
std::string Utf16(const std::string& sText)
{
    std::string s;
    for (char c : sText) {
        s += c;
        s += '\0';
    }
    return s;
}

MediaFileRecord SampleFile()
{
    MediaFileRecord r;
    r.nDiskFirst = 1;
    r.nDiskLast = 2;
    r.nDirType = 13;
    r.nPathId = 40;
    r.nFileId = 0x100000005LL;  // cut to 5 in the spill form
    r.nHeaderSize = 64;
    r.nFileSize = 5000000000LL;
    r.nOriginalSize = 4999999999LL;
    r.nStreamSize = 123;
    r.nBackupTime = 1700000000;
    r.sFileName = "report.doc";
    r.nModifyTime = 1600000000;
    r.nGmtTime = 1600003600;
    r.nAttributes = 32;
    r.nHeaderFlags = -1;
    return r;
}

TEST(MediaSpillTest, GoldenBytes)
{
    MediaPathRecord path;
    path.nId = 1;
    path.nShareId = 2;
    path.nDirId = 3;
    path.nDirType = 4;
    path.sShareName = "S";
    path.sDirName = "D";
    std::string s;
    AppendSpillRecord(s, path);
    AppendSpillRecord(s, MediaDiskState{2, 4096});
    AppendSpillKeyRecord(s, 3, "aes");
    EXPECT_EQ("03000000140000000100000002000000030000000400000053004400"
              "010000000c000000020000000010000000000000"
              "06000000080000000300000061657300",
              ToHex(FromText(s)));

    // File record: 69 bytes + the name.
    std::string f;
    AppendSpillRecord(f, SampleFile());
    ASSERT_EQ(8u + 69u + 10u, f.size());
    EXPECT_EQ("020000004f000000", ToHex(FromText(f.substr(0, 8))));
}

TEST(MediaSpillTest, EveryKindReadsBack)
{
    MediaFileRecord file = SampleFile();
    MediaMailRecord mail;
    mail.nFileId = 9;
    mail.sSubject = "Hello";
    mail.sAttachNames = "a.txt";
    mail.nAttachNumber = 1;
    mail.nMailSize = 2048;
    mail.nReceivedTime = 11;
    mail.nCreationTime = 12;
    mail.nSentTime = 13;
    mail.sCategories = "work";
    mail.sCompanies = "co";
    mail.nImportance = 2;
    mail.sTo = "to@x";
    mail.sFrom = "from@x";
    mail.sBcc = "";
    mail.sCc = "cc@x";
    mail.nFlag = -1;
    mail.nPriority = 3;
    MediaAS400Record as400{17, "QGPL/LIB", "*FILE", 1LL << 40};
    MediaComponentRefRecord com{21, 22, 23, 24, "Writer/Component", 7, "", ""};

    std::string s;
    AppendSpillRecord(s, file);
    AppendSpillRecord(s, mail);
    AppendSpillRecord(s, as400);
    AppendSpillRecord(s, com);
    // The mail record's length: 38 + its eight texts (5+5+4+2+4+6+0+4) = 68.
    EXPECT_EQ("0400000044000000", ToHex(FromText(s.substr(8 + 69 + 10, 8))));

    CTestDir dir("qvmediaspill_");
    ASSERT_TRUE(dir.IsCreated());
    std::ofstream(dir.Path("meta.db"), std::ios::binary) << s;
    CMediaSpillReader reader;
    CApiError error;
    ASSERT_TRUE(reader.Open(dir.Path("meta.db"), error));
    int32_t nType = 0;
    std::string sPayload;

    ASSERT_TRUE(reader.Next(nType, sPayload, error));
    EXPECT_EQ(kSpillFile, nType);
    MediaFileRecord fileBack;
    ASSERT_TRUE(ParseSpillPayload(sPayload, fileBack));
    EXPECT_EQ(5, fileBack.nFileId);
    EXPECT_EQ(5000000000LL, fileBack.nFileSize);
    EXPECT_EQ("report.doc", fileBack.sFileName);
    EXPECT_EQ(-1, fileBack.nHeaderFlags);
    EXPECT_EQ(2, fileBack.nDiskLast);

    ASSERT_TRUE(reader.Next(nType, sPayload, error));
    EXPECT_EQ(kSpillMail, nType);
    MediaMailRecord mailBack;
    ASSERT_TRUE(ParseSpillPayload(sPayload, mailBack));
    EXPECT_EQ("Hello", mailBack.sSubject);
    EXPECT_EQ("cc@x", mailBack.sCc);
    EXPECT_EQ(-1, mailBack.nFlag);
    EXPECT_EQ(3, mailBack.nPriority);

    ASSERT_TRUE(reader.Next(nType, sPayload, error));
    EXPECT_EQ(kSpillAS400, nType);
    EXPECT_EQ(14u + 8 + 5, sPayload.size());
    MediaAS400Record as400Back;
    ASSERT_TRUE(ParseSpillPayload(sPayload, as400Back));
    EXPECT_EQ(1LL << 40, as400Back.nSize);
    EXPECT_EQ("*FILE", as400Back.sObjectType);

    ASSERT_TRUE(reader.Next(nType, sPayload, error));
    EXPECT_EQ(kSpillComponentRef, nType);
    EXPECT_EQ(23u + 16, sPayload.size());
    MediaComponentRefRecord comBack;
    ASSERT_TRUE(ParseSpillPayload(sPayload, comBack));
    EXPECT_EQ("Writer/Component", comBack.sEntryName);
    EXPECT_EQ(7, comBack.nEntryFlags);

    EXPECT_FALSE(reader.Next(nType, sPayload, error));
    EXPECT_FALSE(reader.Failed());

    // A payload cut short is refused, not read past its end.
    MediaFileRecord shortBack;
    EXPECT_FALSE(ParseSpillPayload(std::string("\x01\x00", 2), shortBack));
    MediaPathRecord noZero;
    EXPECT_FALSE(ParseSpillPayload(std::string(16, '\0') + "abc", noZero));
}

class MediaSpillReaderTest : public ::testing::Test, protected CTestDir {
protected:
    MediaSpillReaderTest() : CTestDir("qvmediaspill_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
    void Write(const std::string& s) { std::ofstream(Path("meta.db"), std::ios::binary) << s; }
};

TEST_F(MediaSpillReaderTest, RecordsLargerThanTheBufferStayWhole)
{
    // Records around a 300 KiB directory name and across chunk borders.
    std::string s;
    for (int n = 0; n < 5000; ++n)
        AppendSpillRecord(s, MediaDiskState{n, n});
    MediaPathRecord big;
    big.sDirName = std::string(300 * 1024, 'd');
    AppendSpillRecord(s, big);
    AppendSpillRecord(s, MediaDiskState{7, 8});
    Write(s);

    CMediaSpillReader reader;
    CApiError error;
    ASSERT_TRUE(reader.Open(Path("meta.db"), error));
    int32_t nType = 0;
    std::string sPayload;
    int nStates = 0;
    MediaPathRecord back;
    MediaDiskState last;
    while (reader.Next(nType, sPayload, error)) {
        if (nType == kSpillDirectory)
            ASSERT_TRUE(ParseSpillPayload(sPayload, back));
        else if (ParseSpillPayload(sPayload, last))
            ++nStates;
    }
    EXPECT_FALSE(reader.Failed()) << error.m_sText;
    EXPECT_EQ(5001, nStates);
    EXPECT_EQ(big.sDirName, back.sDirName);
    EXPECT_EQ(7, last.nDisk);
}

TEST_F(MediaSpillReaderTest, TruncatedOrBogusTailFails)
{
    std::string good;
    AppendSpillRecord(good, MediaDiskState{1, 2});
    const std::string tails[] = {
        good.substr(0, 5),                                    // inside the header
        good.substr(0, 15),                                   // inside the payload
        std::string("\x02\0\0\0\xff\xff\xff\xff", 8) + "x",  // length far beyond the file
    };
    for (const std::string& sTail : tails) {
        Write(good + sTail);
        CMediaSpillReader reader;
        CApiError error;
        ASSERT_TRUE(reader.Open(Path("meta.db"), error));
        int32_t nType = 0;
        std::string sPayload;
        EXPECT_TRUE(reader.Next(nType, sPayload, error));
        EXPECT_FALSE(reader.Next(nType, sPayload, error));
        EXPECT_TRUE(reader.Failed());
        EXPECT_NE(0, error.m_nNumber);
    }
    CMediaSpillReader missing;
    CApiError error;
    EXPECT_FALSE(missing.Open(Path("none.db"), error));
    EXPECT_NE(std::string::npos, error.m_sText.find("none.db"));
}

class MediaInfoFileTest : public ::testing::Test, protected CTestDir {
protected:
    MediaInfoFileTest() : CTestDir("qvmediainfo_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
    CSimpleErrorHolder m_Holder;
};

TEST_F(MediaInfoFileTest, FileAndComponentLines)
{
    CMediaFile file;
    ASSERT_TRUE(file.Open(&m_Holder, Path("mediafil.tmp"), nullptr, 0));
    MediaFileRecord r = SampleFile();
    r.sFileName = "a\tb\nc\rd";
    file.WriteRecord(r);
    file.Close();
    EXPECT_EQ("\xFF\xFE" + Utf16("1\t2\t0\t13\t40\t4294967301\t64\t5000000000\t4999999999\t123\t1700000000\t"
                                 "a b c d\t1600000000\t1600003600\t32\t-1\r\n"),
              ReadFile(Path("mediafil.tmp")));

    CMediaComRef com;
    ASSERT_TRUE(com.Open(&m_Holder, Path("mediacom.tmp"), nullptr, 0));
    com.WriteRecord(MediaComponentRefRecord{1, 2, 3, 4, "E", 5, "not", "written"});
    com.Close();
    EXPECT_EQ("\xFF\xFE" + Utf16("1\t2\t3\t4\tE\t5\t\t\r\n"), ReadFile(Path("mediacom.tmp")));

    CMediaAS400 as400;
    ASSERT_TRUE(as400.Open(&m_Holder, Path("mediaas4.tmp"), nullptr, 0));
    as400.WriteRecord(MediaAS400Record{8, "OBJ", "*PGM", 99});
    as400.Close();
    EXPECT_EQ("\xFF\xFE" + Utf16("8\tOBJ\t*PGM\t99\r\n"), ReadFile(Path("mediaas4.tmp")));
    EXPECT_TRUE(m_Holder.m_Errors.empty());
}

TEST_F(MediaInfoFileTest, PathAndMailLinesAndKey)
{
    const std::string sKey(32, 'k');
    CMediaPath path;
    ASSERT_TRUE(path.Open(&m_Holder, Path("mediapat.tmp"), reinterpret_cast<const unsigned char*>(sKey.data()),
                          32));
    path.WriteRecord(MediaPathRecord{1, 2, 3, 4, "C:", "\\Users"});
    path.Close();
    EXPECT_EQ(0, ReadFile(Path("mediapat.tmp")).compare(0, 14, "OMBRIX OFFLINE"));

    CMediaMail mail;
    ASSERT_TRUE(mail.Open(&m_Holder, Path("mediamai.tmp"), nullptr, 0));
    MediaMailRecord m;
    m.nFileId = 3;
    m.sSubject = "Hi";
    m.nImportance = 1;
    m.sTo = "a@b";
    m.nPriority = 2;
    mail.WriteRecord(m);
    mail.Close();
    EXPECT_EQ("\xFF\xFE" + Utf16("3\tHi\t\t0\t0\t0\t0\t0\t\t\t1\ta@b\t\t\t\t0\t2\r\n"),
              ReadFile(Path("mediamai.tmp")));
}

// Columns joined by TAB, ended by CR LF.
std::string JoinLine(const std::vector<std::string>& columns)
{
    std::string s;
    for (size_t n = 0; n < columns.size(); ++n)
        s += (n > 0 ? "\t" : "") + columns[n];
    return s + "\r\n";
}

Ombrix::Item SampleItem()
{
    Ombrix::Item item;
    item.ItemData.itemName = "Quarterly";
    item.ItemData.ItemType = static_cast<Ombrix::ItemTypeValue>(3);
    item.ItemData.itemPath = "/Drive/Reports";
    item.ItemData.itemMimetype = "text/plain";
    item.ItemData.localPath = "not exported";
    item.ExtendedData.DocumentExtendedData.CreationDate = "5999";
    item.ExtendedData.DocumentExtendedData.Revisions = {"r1", "r2"};
    item.ExtendedData.CalendarExtendedData.ToDate = "not a number";
    item.ExtendedData.CalendarExtendedData.FromDate = "-2500";
    item.ExtendedData.EmailExtendedData.To = {"a@x", "b@x", "c@x"};
    item.ExtendedData.EmailExtendedData.Subject = "tab\there";
    item.ExtendedData.EmailExtendedData.AttachmentCount = 2;
    item.ExtendedData.SiteExtendedData.WebSpace = "site";
    return item;
}

Office365ItemRecord SampleCloud()
{
    Office365ItemRecord r;
    r.dirname = "Mailbox";
    r.fileid = 0x100000009LL;  // cut to 9 in the spill form
    r.itemname = "Invoice";
    r.itemtype = 4;
    r.creationdate = 1LL << 40;
    r.labels = "L";
    r.author = "au";
    r.todate = 7;
    r.sentdate = -1;
    r.toaddr = "t@x";
    r.attachmentcount = 3;
    r.size = 5000000000LL;
    r.status = 2;
    r.isrecurring = 1;
    r.mailreferences = "ref";
    r.username = "not spilled";
    return r;
}

// Item records carry the item's archive whole behind the file id and four
// zero bytes; cloud item records their 37 texts and numbers.  Both read
// back from the spill file.
TEST(MediaSpillTest, ItemAndCloudRecordsReadBack)
{
    MediaItemRecord item{0x100000007LL, SampleItem()};
    std::string s;
    ASSERT_TRUE(AppendSpillRecord(s, item));
    const size_t nItemBytes = s.size();
    AppendSpillRecord(s, SampleCloud());
    const std::string sItemPayload = s.substr(8, nItemBytes - 8);
    EXPECT_EQ("0800000", ToHex(FromText(s.substr(0, 4))).substr(0, 7));
    EXPECT_EQ("0700000000000000", ToHex(FromText(sItemPayload.substr(0, 8))));
    EXPECT_EQ('\0', sItemPayload.back());
    EXPECT_NE(std::string::npos, sItemPayload.find("</boost_serialization>"));
    // Cloud record: 123 bytes + its texts (7+7+1+2+3+3 = 23).
    EXPECT_EQ("09000000" "92000000", ToHex(FromText(s.substr(nItemBytes, 8))));

    MediaItemRecord itemBack;
    ASSERT_TRUE(ParseSpillPayload(sItemPayload, itemBack));
    EXPECT_EQ(7, itemBack.nFileId);
    EXPECT_EQ("Quarterly", itemBack.item.ItemData.itemName);
    EXPECT_EQ((Ombrix::TextList{"a@x", "b@x", "c@x"}), itemBack.item.ExtendedData.EmailExtendedData.To);
    // A text cut before its closing tag still loads; one cut inside the item
    // does not.
    const size_t nTag = sItemPayload.rfind("</boost_serialization>");
    EXPECT_TRUE(ParseSpillPayload(sItemPayload.substr(0, nTag), itemBack));
    EXPECT_FALSE(ParseSpillPayload(sItemPayload.substr(0, nTag / 2), itemBack));
    EXPECT_FALSE(ParseSpillPayload(sItemPayload.substr(0, 7), itemBack));

    Office365ItemRecord cloud;
    ASSERT_TRUE(ParseSpillPayload(s.substr(nItemBytes + 8), cloud));
    EXPECT_EQ(9, cloud.fileid);
    EXPECT_EQ("Invoice", cloud.itemname);
    EXPECT_EQ(1LL << 40, cloud.creationdate);
    EXPECT_EQ(-1, cloud.sentdate);
    EXPECT_EQ(5000000000LL, cloud.size);
    EXPECT_EQ(1, cloud.isrecurring);
    EXPECT_EQ("ref", cloud.mailreferences);
    EXPECT_EQ("", cloud.username);
    EXPECT_FALSE(ParseSpillPayload(s.substr(nItemBytes + 8, 140), cloud));
}

// The item line: millisecond dates as whole seconds (a text that is no
// number: 0), lists joined by form feeds, the unnamed fifth column empty.
// The cloud line repeats labels where the item line has the e-mail labels
// and ends with the directory name.
TEST_F(MediaInfoFileTest, ItemAndCloudLines)
{
    CMediaGapp gap;
    ASSERT_TRUE(gap.Open(&m_Holder, Path("mediagap.tmp"), nullptr, 0));
    gap.WriteRecord(7, SampleItem());
    gap.Close();
    std::vector<std::string> gapColumns = {"7", "Quarterly", "3", "/Drive/Reports", "", "text/plain", "5", "",
                                           "r1\fr2", ""};
    gapColumns.resize(gapColumns.size() + 11);  // contact part, calendar author
    for (const char* psz : {"0", "-2", "", "tab here", "", "0", "0", "", "", "", "a@x\fb@x\fc@x", "", "", "", "",
                            "", "2", "site"})
        gapColumns.push_back(psz);
    ASSERT_EQ(39u, gapColumns.size());
    EXPECT_EQ("\xFF\xFE" + Utf16(JoinLine(gapColumns)), ReadFile(Path("mediagap.tmp")));

    CMediaCloud cloud;
    ASSERT_TRUE(cloud.Open(&m_Holder, Path("mediaclo.tmp"), nullptr, 0));
    cloud.WriteRecord(SampleCloud());
    cloud.Close();
    std::vector<std::string> cloColumns = {"4294967305", "Invoice", "4", "", "", "1099511627776", "L"};
    cloColumns.resize(cloColumns.size() + 12);  // revisions ... contactname
    for (const char* psz : {"au", "7", "0", "", "", "", "-1", "0", "", "", "", "t@x", "L", "", "", "", "", "3", "",
                            "5000000000", "", "", "2", "0", "", "0", "0", "0", "1", "", "", "", "ref", "Mailbox"})
        cloColumns.push_back(psz);
    ASSERT_EQ(53u, cloColumns.size());
    EXPECT_EQ("\xFF\xFE" + Utf16(JoinLine(cloColumns)), ReadFile(Path("mediaclo.tmp")));
    EXPECT_TRUE(m_Holder.m_Errors.empty());
}

TEST(MediaInfoFieldTest, CutToUtf16Units)
{
    EXPECT_EQ("abc", CutToUtf16Units("abc", 3));
    EXPECT_EQ("ab", CutToUtf16Units("abc", 2));
    // A pair outside the BMP is two units and never split.
    const std::string sPair = "\xF0\x9F\x98\x80";
    EXPECT_EQ("a", CutToUtf16Units("a" + sPair, 2));
    EXPECT_EQ("a" + sPair, CutToUtf16Units("a" + sPair, 3));
    // Two-byte and three-byte characters are one unit each.
    EXPECT_EQ("\xC3\xA9\xE2\x82\xAC", CutToUtf16Units("\xC3\xA9\xE2\x82\xAC" "x", 2));
    EXPECT_EQ(2048u, CutToUtf16Units(std::string(5000, 'q')).size());
}

}  // namespace
