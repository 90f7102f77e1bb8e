// Link files: the on-disk format, its reader's refusals and the usage its
// writer charges.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "extfsfixture.h"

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
        EXPECT_EQ(err.m_nNumber, Num(c.pszKey)) << c.pszName << ": " << err.m_sText;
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
    EXPECT_EQ(err.m_nNumber, Num("FNAME_TOOLONG_ERR"));
    EXPECT_FALSE(Exists(Path("long.lnk")));
}

TEST_F(LinkFileTest, RewriteWithShorterLinkKeepsLengthAndCharges)
{
    CLinkFile link;
    link.SetTargetPath(std::string(26, 'q'));   // 40-byte file
    link.SetLocationId(2);
    CApiError err;
    ASSERT_TRUE(link.Write(Path("r.lnk").c_str(), Location(1), err));
    EXPECT_EQ(Location(1).GetUsedSize(), 40);
    link.SetTargetPath("/s");   // 16 bytes
    link.SetLocationId(9);
    ASSERT_TRUE(link.Write(Path("r.lnk").c_str(), Location(1), err));
    EXPECT_EQ(ReadFile(Path("r.lnk")).size(), 40u);
    EXPECT_EQ(Location(1).GetUsedSize(), 40) << "no growth, no charge";
    EXPECT_EQ(Location(1).GetUsedFiles(), 1);
    CLinkFile back;
    ASSERT_TRUE(back.Read(Path("r.lnk").c_str(), err));
    EXPECT_EQ(back.GetLocationId(), 9);
    EXPECT_EQ(back.GetTargetPath(), "/s/");
}
