// The reader of a configuration update file over real files: blocks of the
// size asked for, 0 at the end of the file only, and -1 with the system's
// error when a read fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvsystem/listeners/clientupdate.h"

namespace {

class FileUpdateReaderTest : public ::testing::Test, protected CTestDir {
protected:
    FileUpdateReaderTest() : CTestDir("qvupdatereader_test_") {}
};

}  // namespace

TEST_F(FileUpdateReaderTest, BlocksOfTheSizeAskedForThenZeroAtTheEnd)
{
    ASSERT_TRUE(IsCreated());
    std::string sContent(2 * kMaxFileBlock, '\0');
    for (size_t n = 0; n < sContent.size(); ++n)
        sContent[n] = static_cast<char>(n * 7 + n / 251);
    std::ofstream(Path("update.xml"), std::ios::binary) << sContent;

    CFileUpdateReader reader;
    CApiError error;
    ASSERT_TRUE(reader.Open(Path("update.xml"), error)) << error.m_sText;
    std::vector<char> block(kMaxFileBlock);
    std::string sRead;
    for (int64_t nExpected : {int64_t{kMaxFileBlock}, int64_t{kMaxFileBlock}, int64_t{0}}) {
        const int64_t nRead = reader.Read(block.data(), kMaxFileBlock, error);
        ASSERT_EQ(nRead, nExpected);
        sRead.append(block.data(), static_cast<size_t>(nRead));
    }
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_EQ(sRead, sContent);
    EXPECT_EQ(reader.Read(block.data(), kMaxFileBlock, error), 0) << "the end stays the end";
}

// A directory opens for reading, but its reads fail.
TEST_F(FileUpdateReaderTest, AFailedReadIsMinusOneWithTheSystemError)
{
    ASSERT_TRUE(IsCreated());
    CFileUpdateReader reader;
    CApiError error;
    ASSERT_TRUE(reader.Open(Dir(), error)) << error.m_sText;
    char buffer[16];
    EXPECT_EQ(reader.Read(buffer, sizeof buffer, error), -1);
    EXPECT_EQ(error.m_nNumber, EISDIR) << error.m_sText;
    EXPECT_EQ(error.m_nType, 0x307);
    EXPECT_FALSE(error.m_sText.empty());

    CFileUpdateReader unopened;
    CApiError closed;
    EXPECT_EQ(unopened.Read(buffer, sizeof buffer, closed), -1);
    EXPECT_NE(closed.m_nNumber, 0);
}
