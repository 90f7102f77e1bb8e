// Link files: the on-disk format, its reader's refusals and the usage its
// writer charges.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/keynumber.h"
#include "extfsfixture.h"
#include "platform/platformfsfaults.h"

using extendfs::CLinkFile;

namespace {

std::string LinkBytes(const std::string& sMagic, int32_t nVersion, const std::string& sTarget, int32_t nId)
{
    std::string s = sMagic;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((static_cast<uint32_t>(nVersion) >> (8 * i)) & 0xFF);
    s += sTarget;
    s += '\0';
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((static_cast<uint32_t>(nId) >> (8 * i)) & 0xFF);
    return s;
}

class LinkFileTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1});
    }
    void WriteRaw(const std::string& sName, const std::string& sBytes)
    {
        std::ofstream(Path(sName), std::ios::binary | std::ios::trunc) << sBytes;
    }
};

}  // namespace

TEST_F(LinkFileTest, WrittenLinkReadsBackWithExactLayout)
{
    CLinkFile link;
    link.SetTargetPath("/srv/b");
    link.SetLocationId(7);
    CApiError err;
    ASSERT_TRUE(link.Write(Path("x.lnk").c_str(), Location(1), err)) << err.m_sText;
    EXPECT_EQ(ReadFile(Path("x.lnk")), LinkBytes("LINK", 1, "/srv/b/", 7));
    EXPECT_EQ(Location(1).GetUsedSize(), 20);
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);

    CLinkFile back;
    ASSERT_TRUE(back.Read(Path("x.lnk").c_str(), err)) << err.m_sText;
    EXPECT_EQ(back.GetTargetPath(), "/srv/b/");
    EXPECT_EQ(back.GetLocationId(), 7);
}

TEST_F(LinkFileTest, ReaderRefusesMalformedFiles)
{
    const struct {
        const char* pszName;
        std::string sBytes;
        const char* pszKey;
    } kCases[] = {
        {"empty_target", LinkBytes("LINK", 1, "", 3), "QVERR_SHORT_LINK_DATA_READ"},
        {"bad_magic", LinkBytes("LINX", 1, "/a/", 3), "QVERR_INVALID_LINK_HEADER"},
        {"version2", LinkBytes("LINK", 2, "/a/", 3), "QVERR_INVALID_LINK_VERSION"},
        {"no_nul", std::string("LINK\1\0\0\0/abcdefgh", 17), "QVERR_SHORT_LINK_DATA_READ"},
        {"cut_id", LinkBytes("LINK", 1, "/abc/", 3).substr(0, 16), "QVERR_SHORT_LINK_DATA_READ"},
    };
    for (const auto& c : kCases) {
        WriteRaw(c.pszName, c.sBytes);
        CLinkFile link;
        CApiError err;
        EXPECT_FALSE(link.Read(Path(c.pszName).c_str(), err)) << c.pszName;
        EXPECT_EQ(err.m_nNumber, KeyNumber(c.pszKey)) << c.pszName << ": " << err.m_sText;
        EXPECT_NE(err.m_sText.find(c.pszName), std::string::npos) << "the link path is appended";
        EXPECT_TRUE(extendfs::IsLinkFormatError(err)) << c.pszName;
    }
    // One target character is enough.
    WriteRaw("one", LinkBytes("LINK", 1, "a", -5));
    CLinkFile link;
    CApiError err;
    ASSERT_TRUE(link.Read(Path("one").c_str(), err));
    EXPECT_EQ(link.GetTargetPath(), "a/");
    EXPECT_EQ(link.GetLocationId(), -5) << "the id is signed 32-bit";
}

TEST_F(LinkFileTest, MissingFileIsNoFormatError)
{
    CLinkFile link;
    CApiError err;
    EXPECT_FALSE(link.Read(Path("absent.lnk").c_str(), err));
    EXPECT_EQ(err.m_nNumber, ENOENT);
    EXPECT_FALSE(extendfs::IsLinkFormatError(err));
}

TEST_F(LinkFileTest, TargetPathLimit)
{
    CLinkFile link;
    link.SetTargetPath(std::string(511, 'p'));   // 512 with the separator
    link.SetLocationId(2);
    CApiError err;
    ASSERT_TRUE(link.Write(Path("max.lnk").c_str(), Location(1), err)) << err.m_sText;
    EXPECT_EQ(ReadFile(Path("max.lnk")).size(), 525u);

    link.SetTargetPath(std::string(513, 'p'));
    EXPECT_FALSE(link.Write(Path("long.lnk").c_str(), Location(1), err));
    EXPECT_EQ(err.m_nNumber, KeyNumber("RODOZIRIZ_FNAME_TOOLONG_ERR"));
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(err.m_sText.rfind("The file name is too long.", 0), 0u) << err.m_sText;
    EXPECT_FALSE(Exists(Path("long.lnk")));
}

TEST_F(LinkFileTest, HandMadeBytesDecodeAndEncodeExactly)
{
    // Written out byte by byte, not by the test's own encoder.
    const struct {
        const char* pszName;
        std::string sBytes;
        const char* pszTarget;
        int64_t nId;
    } kCases[] = {
        {"short", std::string("LINK\x01\x00\x00\x00/a/\x00\x02\x00\x00\x00", 16), "/a/", 2},
        {"wide_id", std::string("LINK\x01\x00\x00\x00/srv/loc7/\x00\x78\x56\x34\x12", 23), "/srv/loc7/", 0x12345678},
        {"negative_id", std::string("LINK\x01\x00\x00\x00/n/\x00\xfe\xff\xff\xff", 16), "/n/", -2},
    };
    for (const auto& c : kCases) {
        WriteRaw(c.pszName, c.sBytes);
        CLinkFile link;
        CApiError err;
        ASSERT_TRUE(link.Read(Path(c.pszName).c_str(), err)) << c.pszName << ": " << err.m_sText;
        EXPECT_EQ(link.GetTargetPath(), c.pszTarget) << c.pszName;
        EXPECT_EQ(link.GetLocationId(), c.nId) << c.pszName;
        const std::string sCopy = std::string(c.pszName) + ".copy";
        ASSERT_TRUE(link.Write(Path(sCopy).c_str(), Location(1), err)) << err.m_sText;
        EXPECT_EQ(ReadFile(Path(sCopy)), c.sBytes) << c.pszName;

        // Every cut of the fixture is refused, and only as a format error.
        for (size_t nLen = 0; nLen < c.sBytes.size(); ++nLen) {
            WriteRaw("cut", c.sBytes.substr(0, nLen));
            CLinkFile cut;
            CApiError cutErr;
            EXPECT_FALSE(cut.Read(Path("cut").c_str(), cutErr)) << c.pszName << " cut at " << nLen;
            EXPECT_TRUE(extendfs::IsLinkFormatError(cutErr)) << c.pszName << " cut at " << nLen;
        }
    }
    // Bytes after the id are ignored.
    WriteRaw("trailing", kCases[0].sBytes + "junk");
    CLinkFile link;
    CApiError err;
    ASSERT_TRUE(link.Read(Path("trailing").c_str(), err));
    EXPECT_EQ(link.GetLocationId(), 2);
}

// A rewrite leaves the old file's bytes behind the new record, as a write
// from offset 0 into the old file would: the link reads back as the new one,
// the file never shrinks, and only growth is charged.  A new file, or an
// empty one in its place, is charged with its size and one entry.
TEST_F(LinkFileTest, RewriteKeepsTheOldTailAndChargesOnlyGrowth)
{
    CLinkFile link;
    link.SetTargetPath(std::string(26, 'q'));   // 40-byte file
    link.SetLocationId(2);
    CApiError err;
    ASSERT_TRUE(link.Write(Path("r.lnk").c_str(), Location(1), err));
    const std::string sFirst = LinkBytes("LINK", 1, std::string(26, 'q') + "/", 2);
    ASSERT_EQ(sFirst.size(), 40u);
    EXPECT_EQ(ReadFile(Path("r.lnk")), sFirst);
    EXPECT_EQ(Location(1).GetUsedSize(), 40);
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);

    link.SetTargetPath("/s");   // a 16-byte record
    link.SetLocationId(9);
    ASSERT_TRUE(link.Write(Path("r.lnk").c_str(), Location(1), err));
    const std::string sSecond = LinkBytes("LINK", 1, "/s/", 9);
    EXPECT_EQ(ReadFile(Path("r.lnk")), sSecond + sFirst.substr(sSecond.size())) << "the old tail stays";
    CLinkFile back;
    ASSERT_TRUE(back.Read(Path("r.lnk").c_str(), err)) << err.m_sText;
    EXPECT_EQ(back.GetTargetPath(), "/s/");
    EXPECT_EQ(back.GetLocationId(), 9);
    EXPECT_EQ(Location(1).GetUsedSize(), 40) << "no usage change";
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);

    link.SetTargetPath(std::string(40, 'l'));   // a 54-byte record
    ASSERT_TRUE(link.Write(Path("r.lnk").c_str(), Location(1), err));
    EXPECT_EQ(ReadFile(Path("r.lnk")), LinkBytes("LINK", 1, std::string(40, 'l') + "/", 9));
    EXPECT_EQ(Location(1).GetUsedSize(), 54) << "the growth is charged";
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);
    EXPECT_EQ(CountEntries(Location(1).GetTmpPath()), 0u) << "no temporary file is left";

    // An empty file in the link's place was never a link: the new one counts.
    WriteRaw("e.lnk", "");
    ASSERT_TRUE(link.Write(Path("e.lnk").c_str(), Location(1), err));
    EXPECT_EQ(Location(1).GetUsedSize(), 54 + 54);
    EXPECT_EQ(Location(1).GetUsedFiles(), 2);
}

TEST_F(LinkFileTest, InterruptedRewriteLeavesTheOldOrTheNewLinkWhole)
{
    const std::string sOld = LinkBytes("LINK", 1, std::string(30, 'o') + "/", 3);
    const std::string sNew = LinkBytes("LINK", 1, "/n/", 4);
    const std::string sLink = Path("f.lnk");
    CLinkFile link;
    link.SetTargetPath("/n");
    link.SetLocationId(4);

    // How many operations of each kind one write makes, over an old link
    // (whose tail it reads) and without one.
    unsigned nOps[2][kFSFaultKinds] = {};
    for (bool bHadOld : {false, true}) {
        std::filesystem::remove(sLink);
        if (bHadOld)
            WriteRaw("f.lnk", sOld);
        platformfs::CFSFaultInjector counter;
        CApiError err;
        ASSERT_TRUE(link.Write(sLink.c_str(), Location(1), err)) << err.m_sText;
        for (int k = 0; k < kFSFaultKinds; ++k)
            nOps[bHadOld][k] = counter.Count(static_cast<FSFaultKind>(k));
    }
    ASSERT_GE(nOps[1][static_cast<int>(FSFaultKind::Rename)], 1u);

    for (int k = 0; k < kFSFaultKinds; ++k) {
        const auto eKind = static_cast<FSFaultKind>(k);
        for (bool bHadOld : {true, false}) {
            for (unsigned n = 1; n <= nOps[bHadOld][k]; ++n) {
                SCOPED_TRACE("kind " + std::to_string(k) + ", operation " + std::to_string(n) +
                             (bHadOld ? ", over an old link" : ", new link"));
                std::filesystem::remove(sLink);
                Location(1).SetUsage(0, 0);
                if (bHadOld) {
                    WriteRaw("f.lnk", sOld);
                    Location(1).UpdateData(static_cast<int64_t>(sOld.size()), 1);
                }
                platformfs::CFSFaultInjector faults;
                faults.Arm(eKind, n, EIO);
                CApiError err;
                const bool bOk = link.Write(sLink.c_str(), Location(1), err);
                EXPECT_TRUE(faults.Fired(eKind));
                const std::string sNow = Exists(sLink) ? ReadFile(sLink) : std::string();
                const std::string sBefore = bHadOld ? sOld : std::string();
                if (bOk) {
                    EXPECT_EQ(sNow, bHadOld ? sNew + sOld.substr(sNew.size()) : sNew);
                } else {
                    EXPECT_NE(err.m_nNumber, 0);
                    EXPECT_EQ(sNow, sBefore) << "a failed write leaves what was there";
                }
                EXPECT_EQ(Location(1).GetUsedSize(), static_cast<int64_t>(sNow.size())) << "usage follows the file";
                EXPECT_EQ(Location(1).GetUsedFiles(), sNow.empty() ? 0 : 1);
            }
        }
    }
}
