// Directory descriptions in copies outside the storage locations, read and
// written through the enciphered file stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "system/streams/encfilestream.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

class DirDescStreamTest : public ::testing::Test, protected CTestDir {
protected:
    DirDescStreamTest() : CTestDir("qvdirdesc_stream_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    std::string CopyDir() const { return Path("copy"); }
    static CDirDesc Sample()
    {
        CDirDesc desc(nullptr);
        desc.flags = 0x08;
        desc.syncTime = 1234567;
        desc.headerValue3 = 3;
        desc.stats.counts[4] = 9;
        desc.stats.firstSizes[0] = int64_t{1} << 35;
        desc.trailerValues[4] = -5;
        desc.text1 = "Media set";
        desc.text3 = "z";
        return desc;
    }
};

TEST_F(DirDescStreamTest, EncipheredRoundTrip)
{
    std::filesystem::create_directories(CopyDir());
    const CDirDesc original = Sample();
    CApiError error;
    ASSERT_TRUE(original.SaveToEncStream(CopyDir(), error, kKey, sizeof kKey)) << error.m_sText;

    // On disk: the stream's marker, then a body that is not the plain file.
    const Bytes stored = ReadFileBytes(CopyDir() + "/_dirdesc");
    const Bytes plain = original.BuildFile(3);
    ASSERT_EQ(stored.size(), CQvEncFileStream::HEADER_SIZE + plain.size());
    EXPECT_EQ(std::string(stored.begin(), stored.begin() + 14), std::string(CQvEncFileStream::MARKER, 14));
    EXPECT_NE(Bytes(stored.begin() + CQvEncFileStream::HEADER_SIZE, stored.end()), plain);
    EXPECT_FALSE(std::filesystem::exists(CopyDir() + "/_dirdesc.new"));

    CDirDesc loaded(nullptr);
    ASSERT_TRUE(loaded.LoadFromEncStream(CopyDir() + "/", error, kKey, sizeof kKey)) << error.m_sText;
    EXPECT_EQ(loaded.BuildFile(3), plain);

    // Another key deciphers to noise, which the checks refuse.
    unsigned char otherKey[32] = {};
    CDirDesc wrong(nullptr);
    CApiError wrongError;
    EXPECT_FALSE(wrong.LoadFromEncStream(CopyDir(), wrongError, otherKey, sizeof otherKey));
    EXPECT_EQ(wrongError.m_nNumber, extendfs::KeyNumber("QVERR_INVALID_DIRDESC_HEADER")) << wrongError.m_sText;
    EXPECT_NE(wrongError.m_sText.find(CopyDir() + "/_dirdesc"), std::string::npos);
    EXPECT_EQ(wrong.text1, "");
}

TEST_F(DirDescStreamTest, PlainCopiesAndOlderVersionsAreRead)
{
    std::filesystem::create_directories(CopyDir());
    const CDirDesc original = Sample();
    CApiError error;
    // Without a key the stream writes the plain file.
    ASSERT_TRUE(original.SaveToEncStream(CopyDir(), error, nullptr, 0)) << error.m_sText;
    EXPECT_EQ(ReadFileBytes(CopyDir() + "/_dirdesc"), original.BuildFile(3));
    // A plain file is read even with a key.
    CDirDesc loaded(nullptr);
    ASSERT_TRUE(loaded.LoadFromEncStream(CopyDir(), error, kKey, sizeof kKey)) << error.m_sText;
    EXPECT_EQ(loaded.text1, "Media set");

    // A version 1 file written enciphered by someone else's stream.
    {
        CQvEncFileStream stream(kKey, sizeof kKey);
        const Bytes v1 = original.BuildFile(1);
        ASSERT_TRUE(stream.Open((CopyDir() + "/_dirdesc").c_str(), CQvBinaryFileStream::OPEN_WRITE, error));
        ASSERT_TRUE(stream.Write(v1.data(), static_cast<uint32_t>(v1.size()), error));
        ASSERT_TRUE(stream.Close(error));
    }
    ASSERT_TRUE(loaded.LoadFromEncStream(CopyDir(), error, kKey, sizeof kKey)) << error.m_sText;
    EXPECT_EQ(loaded.text1, "Media set");
    EXPECT_EQ(loaded.stats.counts[4], 0);  // the short block has no fifth category
}

TEST_F(DirDescStreamTest, FailuresNameThePathAndLeaveTheOldFile)
{
    CDirDesc desc(nullptr);
    CApiError error;
    // No directory: neither read nor written.
    EXPECT_FALSE(desc.LoadFromEncStream(CopyDir(), error, kKey, sizeof kKey));
    EXPECT_NE(error.m_sText.find(CopyDir() + "/_dirdesc"), std::string::npos) << error.m_sText;
    CApiError saveError;
    EXPECT_FALSE(Sample().SaveToEncStream(CopyDir(), saveError, kKey, sizeof kKey));
    EXPECT_NE(saveError.m_sText.find(CopyDir() + "/_dirdesc"), std::string::npos) << saveError.m_sText;

    // A short enciphered file is refused like a short plain one.
    std::filesystem::create_directories(CopyDir());
    {
        CQvEncFileStream stream(kKey, sizeof kKey);
        const Bytes part(122, 'Q');
        ASSERT_TRUE(stream.Open((CopyDir() + "/_dirdesc").c_str(), CQvBinaryFileStream::OPEN_WRITE, error));
        ASSERT_TRUE(stream.Write(part.data(), static_cast<uint32_t>(part.size()), error));
        ASSERT_TRUE(stream.Close(error));
    }
    CApiError shortError;
    EXPECT_FALSE(desc.LoadFromEncStream(CopyDir(), shortError, kKey, sizeof kKey));
    EXPECT_EQ(shortError.m_nNumber, extendfs::KeyNumber("QVERR_SHORT_DIRDESC_READ")) << shortError.m_sText;

    // A rename that cannot happen ("_dirdesc" is a directory here) leaves
    // neither a torn file nor the temporary one.
    std::filesystem::remove(CopyDir() + "/_dirdesc");
    std::filesystem::create_directories(CopyDir() + "/_dirdesc/keep");
    CApiError renameError;
    EXPECT_FALSE(Sample().SaveToEncStream(CopyDir(), renameError, kKey, sizeof kKey));
    EXPECT_TRUE(std::filesystem::is_directory(CopyDir() + "/_dirdesc/keep"));
    EXPECT_FALSE(std::filesystem::exists(CopyDir() + "/_dirdesc.new"));
}

}  // namespace
