// The tab-separated file writer against real files: the exact bytes of 8-bit
// and UTF-16 lines, long fields, an enciphered file read back through the
// stream, and the failures of Open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "system/streams/encfilestream.h"
#include "system/streams/tabseparatedfile.h"

namespace tabseparatedfile_test {

// 8-bit text as UTF-16LE units (every byte below 0x80).
std::string Wide(const std::string& sAscii)
{
    std::string s;
    for (char c : sAscii) {
        s += c;
        s += '\0';
    }
    return s;
}

const std::string kBom("\xFF\xFE", 2);

class TabSeparatedFileTest : public ::testing::Test, protected CTestDir {
protected:
    TabSeparatedFileTest() : CTestDir("qvtabfile_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    std::string m_sPath = Path("out.txt");
    CSimpleErrorHolder m_Holder;
};

// The calls that make up each case, run against a writer opened on the file.
struct LineCase {
    const char* pszName;
    void (*pfnWrite)(CTabSeparatedFile&);
    std::string sEightBit;  // the file in 8-bit mode; UTF-16 mode writes Wide() of it
};

TEST_F(TabSeparatedFileTest, LinesAreWrittenByteExactInBothModes)
{
    const std::vector<LineCase> cases = {
        {"tab in a field becomes a space",
         [](CTabSeparatedFile& f) {
             f.AddField("a");
             f.AddField("b\tc");
             f << 7;
             f.EndLine(false);
         },
         "a\tb c\t7\r\n"},
        {"line feed and carriage return become spaces, other bytes stay",
         [](CTabSeparatedFile& f) {
             f << "x\ny\rz\x0B";
             f.EndLine(false);
         },
         "x y z\x0B\r\n"},
        {"numbers",
         [](CTabSeparatedFile& f) {
             f << 1.5 << -3 << 4000000000u << 1234567890123L << -9000000000000LL;
             f.EndLine(false);
         },
         "1.500000\t-3\t4000000000\t1234567890123\t-9000000000000\r\n"},
        {"a vector is one field joined by form feeds",
         [](CTabSeparatedFile& f) {
             f << std::vector<std::string>{"x", "y"} << std::vector<std::wstring>{L"p", L"q", L"r"};
             f.EndLine(false);
         },
         "x\x0Cy\tp\x0Cq\x0Cr\r\n"},
        {"an empty field still gets its tab",
         [](CTabSeparatedFile& f) {
             f << "a" << "" << "b";
             f.EndLine(false);
         },
         "a\t\tb\r\n"},
        {"a suppressed line end flushes and the next field has no tab",
         [](CTabSeparatedFile& f) {
             f << "a";
             f.EndLine(true);
             f << "b" << "c";
             f.EndLine(false);
         },
         "ab\tc\r\n"},
        {"raw text is unchanged and has no separator",
         [](CTabSeparatedFile& f) {
             f << "a";
             f.AddRaw("\t#\r\n");
             f.EndLine(true);
         },
         "a\t#\r\n"},
        {"fields after the last line end are not written",
         [](CTabSeparatedFile& f) {
             f << "a";
             f.EndLine(false);
             f << "lost" << "lost too";
         },
         "a\r\n"},
    };
    for (const LineCase& c : cases) {
        for (bool bUtf16 : {false, true}) {
            SCOPED_TRACE(std::string(c.pszName) + (bUtf16 ? " (UTF-16)" : " (8-bit)"));
            {
                CTabSeparatedFile file(bUtf16);
                ASSERT_TRUE(file.Open(&m_Holder, m_sPath, nullptr, 0));
                c.pfnWrite(file);
                file.Close();
            }
            EXPECT_EQ(ReadFile(m_sPath), bUtf16 ? kBom + Wide(c.sEightBit) : c.sEightBit);
            EXPECT_TRUE(m_Holder.m_Errors.empty());
        }
    }
}

TEST_F(TabSeparatedFileTest, UnicodeBecomesUtf16WithSurrogatePairs)
{
    {
        CTabSeparatedFile file(true);
        ASSERT_TRUE(file.Open(&m_Holder, m_sPath, nullptr, 0));
        // e acute (2 bytes), euro sign (3 bytes), a face outside the plane (4 bytes).
        file << "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" << std::wstring(L"\U0001F600");
        file.EndLine(false);
    }
    const std::string sFace("\x3D\xD8\x00\xDE", 4);
    EXPECT_EQ(ReadFile(m_sPath),
              kBom + std::string("\xE9\x00\xAC\x20", 4) + sFace + Wide("\t") + sFace + Wide("\r\n"));
}

TEST_F(TabSeparatedFileTest, OverlongFieldsAreWrittenWhole)
{
    // Longer than the line buffer's first room too, so the buffer grows.
    std::string sLong;
    for (int i = 0; sLong.size() < 200000; ++i)
        sLong += "row " + std::to_string(i) + " \xF0\x9F\x98\x80;";
    for (bool bUtf16 : {false, true}) {
        SCOPED_TRACE(bUtf16 ? "UTF-16" : "8-bit");
        {
            CTabSeparatedFile file(bUtf16);
            ASSERT_TRUE(file.Open(&m_Holder, m_sPath, nullptr, 0));
            file << "head" << sLong << 1e300;
            file.EndLine(false);
        }
        const std::string sHuge = std::to_string(1e300);  // "%f" as well: 301 digits and six decimals
        ASSERT_GT(sHuge.size(), 300u);
        const std::string sContent = ReadFile(m_sPath);
        if (!bUtf16) {
            EXPECT_EQ(sContent, "head\t" + sLong + "\t" + sHuge + "\r\n");
        } else {
            // Every character of sLong is ASCII but the faces, each a surrogate pair.
            size_t nFaces = 0;
            for (size_t i = 0; i + 3 < sLong.size(); ++i)
                nFaces += sLong.compare(i, 4, "\xF0\x9F\x98\x80") == 0 ? 1 : 0;
            const size_t nAscii = sLong.size() - 4 * nFaces;
            EXPECT_EQ(sContent.size(), 2 + 2 * (5 + nAscii + 2 * nFaces + 1 + sHuge.size() + 2));
            EXPECT_EQ(sContent.substr(sContent.size() - 2 * (sHuge.size() + 2)),
                      Wide(sHuge + "\r\n"));
        }
        EXPECT_TRUE(m_Holder.m_Errors.empty());
    }
}

TEST_F(TabSeparatedFileTest, AKeyEnciphersTheFileAndTheStreamReadsItBack)
{
    const std::string sKey = "a key of the export, 32 bytes!!!";
    const auto* pKey = reinterpret_cast<const unsigned char*>(sKey.data());
    {
        CTabSeparatedFile file(true);
        ASSERT_TRUE(file.Open(&m_Holder, m_sPath, pKey, 32));
        file << "secret" << 42;
        file.EndLine(false);
    }
    const std::string sRaw = ReadFile(m_sPath);
    ASSERT_EQ(sRaw.size(), CQvEncFileStream::HEADER_SIZE + 2 + 2 * 11);
    EXPECT_EQ(sRaw.substr(0, 14), "OMBRIX OFFLINE");
    EXPECT_EQ(sRaw.find(Wide("secret")), std::string::npos);

    CQvEncFileStream in(pKey, 32);
    CApiError error;
    ASSERT_TRUE(in.Open(m_sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error));
    char buffer[64] = {};
    ASSERT_TRUE(in.Read(buffer, sizeof(buffer), error));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(in.GetLastCount())), kBom + Wide("secret\t42\r\n"));
}

TEST_F(TabSeparatedFileTest, AFailedOpenIsReportedAndLaterCallsWriteNothing)
{
    CTabSeparatedFile file(false);
    EXPECT_FALSE(file.Open(&m_Holder, Path("missing/out.txt"), nullptr, 0));
    ASSERT_EQ(m_Holder.m_Errors.size(), 1u);
    EXPECT_NE(m_Holder.m_Errors[0].m_nNumber, 0);
    // Without a stream the writer still accepts calls and writes nothing.
    file << "a";
    file.EndLine(false);
    file.Close();
    EXPECT_EQ(m_Holder.m_Errors.size(), 1u);

    // A second Open on the same writer works and truncates an old file.
    {
        std::ofstream(m_sPath) << "old contents";
    }
    ASSERT_TRUE(file.Open(&m_Holder, m_sPath, nullptr, 0));
    file << "new";
    file.EndLine(false);
    file.Close();
    EXPECT_EQ(ReadFile(m_sPath), "new\r\n");
}

TEST_F(TabSeparatedFileTest, AFailedFlushIsReportedOnceAndTheNextLineStartsAfresh)
{
    // Every write to this device fails with "no space left".
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    CTabSeparatedFile file(false);
    ASSERT_TRUE(file.Open(&m_Holder, "/dev/full", nullptr, 0));
    file << "a" << "b";
    file.EndLine(false);
    ASSERT_EQ(m_Holder.m_Errors.size(), 1u);
    EXPECT_NE(m_Holder.m_Errors[0].m_nNumber, 0);
    // The lost line is not written again with the next one.
    file << "c";
    file.EndLine(true);
    EXPECT_EQ(m_Holder.m_Errors.size(), 2u);
    file.Close();
}

}  // namespace tabseparatedfile_test
