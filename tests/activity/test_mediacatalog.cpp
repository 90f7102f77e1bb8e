// Catalogue records of a media run: their spill form in meta.db, the
// reader of that file, and the tab-separated information files.
#include <gtest/gtest.h>

#include <fstream>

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
