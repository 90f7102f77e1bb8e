// Stored binary files on a real storage location: opening, reading, seeking,
// writing with usage charges, reference counting and the refusal after the
// location set was replaced.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "extendfs/binaryfile.h"
#include "extfsfixture.h"

using extendfs::ExtendBinaryFile;

namespace {

// Drives stored binary files on a location numbered 1 and checks sizes, positions, error numbers
// and the space the location counts as used. Tests get their file from OpenWith, which writes
// data/f first, opens it with the flags under test and hands over one reference that the test
// gives back through Release. Usage checks read the location through m_pLoc, which SetUp fills
// once the base set-up and UseLocations have run. Nothing refreshes that pointer, so it must not
// be used after a test calls UseLocations again.
class BinaryFileTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1});
        m_pLoc = &Location(1);
    }
    // An opened file of the given content at data/f, or null.
    ExtendBinaryFile* OpenWith(const std::string& sContent, int nFlags, int nExistence, CApiError& err)
    {
        PutFile(1, "data/f", sContent);
        auto* pFile = new ExtendBinaryFile(&m_Manager, m_pLoc, "data/f", nFlags);
        if (!pFile->Open(err, nExistence)) {
            // Release rather than delete: the object counts its references, and dropping the only
            // one destroys it. The reason for the failure stays in the caller's err.
            pFile->Release();
            return nullptr;
        }
        return pFile;
    }

    extendfs::CStorageLocation* m_pLoc = nullptr;
};

}  // namespace

TEST_F(BinaryFileTest, OpenFlagsGiveSizeAndPosition)
{
    // The 0x04 bit passes here only because 0x08 is set beside it (0x0C); the next test opens with
    // 0x04 alone and is refused.
    const struct {
        int nFlags;
        int64_t nSize;
        int64_t nPosition;
    } kCases[] = {
        {0x08, 500, 0},     // read
        {0x18, 500, 0},     // read and write
        {0x01, 500, 500},   // append starts at the end
        {0x0C, 500, 0},     // read with the carried bit
    };
    for (const auto& c : kCases) {
        CApiError err;
        ExtendBinaryFile* pFile = OpenWith(std::string(500, 'x'), c.nFlags, ExtendBinaryFile::EXISTS, err);
        ASSERT_NE(pFile, nullptr) << c.nFlags << ": " << err.m_sText;
        EXPECT_EQ(pFile->GetSize(), c.nSize) << c.nFlags;
        EXPECT_EQ(pFile->GetPosition(), c.nPosition) << c.nFlags;
        pFile->Release();
    }
}

TEST_F(BinaryFileTest, InconsistentFlagsFail)
{
    CApiError err;
    EXPECT_EQ(OpenWith("abc", 0x04, ExtendBinaryFile::EXISTS, err), nullptr);
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_BINFILE_INCONSISTENT_FLAGS"));
}

TEST_F(BinaryFileTest, WriteOnlyOpenOfExistingFileCreditsItsSize)
{
    // Putting the file in place does not count as usage, so its 1000 bytes are booked by hand. The
    // truncating open must then take them off again: 1000 - 1000 = 0.
    m_pLoc->AddSize(1000);
    CApiError err;
    ExtendBinaryFile* pFile = OpenWith(std::string(1000, 'y'), 0x10, ExtendBinaryFile::EXISTS, err);
    ASSERT_NE(pFile, nullptr) << err.m_sText;
    EXPECT_EQ(pFile->GetSize(), 0);
    EXPECT_EQ(pFile->GetPosition(), 0);
    EXPECT_EQ(m_pLoc->GetUsedSize(), 0);
    pFile->Release();
    EXPECT_EQ(ReadFile(OnLocation(1, "data/f")), "") << "the file was truncated";
}

TEST_F(BinaryFileTest, ReadsWholeFileThenEnd)
{
    CApiError err;
    ExtendBinaryFile* pFile = OpenWith("hello stored world", 0x08, ExtendBinaryFile::EXISTS, err);
    ASSERT_NE(pFile, nullptr);
    char buf[64] = {};
    EXPECT_EQ(pFile->Read(buf, 5, err), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Asks for 64 bytes with 18 - 5 = 13 left: a short count is a normal result. The next read
    // returns 0 at the end and sets no error.
    EXPECT_EQ(pFile->Read(buf, sizeof(buf), err), 13);
    EXPECT_EQ(pFile->GetPosition(), 18);
    EXPECT_EQ(pFile->Read(buf, sizeof(buf), err), 0);
    EXPECT_EQ(err.m_nNumber, 0);
    pFile->Release();
}

TEST_F(BinaryFileTest, SeekStaysWithinTheFile)
{
    CApiError err;
    ExtendBinaryFile* pFile = OpenWith(std::string(100, 'z'), 0x08, ExtendBinaryFile::EXISTS, err);
    ASSERT_NE(pFile, nullptr);
    // Origin 0 counts from the start, 1 from the current position, 2 from the end. The position
    // equal to the size, 100, is still a valid target; later 40 - 10 gives 30.
    EXPECT_TRUE(pFile->Seek(0, 2, err));
    EXPECT_EQ(pFile->GetPosition(), 100);
    EXPECT_TRUE(pFile->Seek(0, 1, err));
    EXPECT_TRUE(pFile->Seek(40, 0, err));
    EXPECT_TRUE(pFile->Seek(-10, 1, err));
    EXPECT_EQ(pFile->GetPosition(), 30);
    const struct {
        int64_t nOffset;
        int nWhence;
    } kRefused[] = {{1, 2}, {-1, 0}, {71, 1}, {0, 3}};
    for (const auto& c : kRefused) {
        CApiError seekErr;
        EXPECT_FALSE(pFile->Seek(c.nOffset, c.nWhence, seekErr)) << c.nOffset << "," << c.nWhence;
        EXPECT_EQ(seekErr.m_nNumber, KeyNumber("QVERR_INVALID_SEEK_OFFSET"));
        EXPECT_EQ(pFile->GetPosition(), 30);
    }
    pFile->Release();
}

TEST_F(BinaryFileTest, WritingBeyondTheEndChargesTheGrowthOnly)
{
    CApiError err;
    ExtendBinaryFile* pFile = OpenWith(std::string(100, 'a'), 0x18, ExtendBinaryFile::EXISTS, err);
    ASSERT_NE(pFile, nullptr);
    EXPECT_TRUE(pFile->Write("0123456789", 10, err));   // at 0: inside the file
    EXPECT_EQ(m_pLoc->GetUsedSize(), 0);
    // Ten bytes written at 95 end at 105, five past the old size of 100, so only those 5 are
    // charged.
    ASSERT_TRUE(pFile->Seek(95, 0, err));
    EXPECT_TRUE(pFile->Write("0123456789", 10, err));
    EXPECT_EQ(pFile->GetSize(), 105);
    EXPECT_EQ(m_pLoc->GetUsedSize(), 5);
    pFile->Release();
    EXPECT_EQ(ReadFile(OnLocation(1, "data/f")).size(), 105u);
}

TEST_F(BinaryFileTest, RefusesWorkAfterLocationsWereReplaced)
{
    CApiError err;
    ExtendBinaryFile* pFile = OpenWith("abcdef", 0x18, ExtendBinaryFile::EXISTS, err);
    ASSERT_NE(pFile, nullptr);
    // Copied before the replacement, because m_pLoc points into the set that is about to go, while
    // the error text must still name the old root.
    const std::string sRoot = m_pLoc->GetRootPath();
    UseLocations({1});   // a new location set: the old records are gone
    char buf[8];
    // -1 marks a failure, as 0 already means the end of the file.
    EXPECT_EQ(pFile->Read(buf, sizeof(buf), err), -1);
    EXPECT_EQ(err.m_nNumber, KeyNumber("QVERR_EXTFS_AND_FILE_NOT_IN_SYNC"));
    EXPECT_NE(err.m_sText.find(sRoot), std::string::npos) << err.m_sText;
    EXPECT_NE(err.m_sText.find("data/f"), std::string::npos);
    CApiError writeErr;
    EXPECT_FALSE(pFile->Write("x", 1, writeErr));
    EXPECT_EQ(writeErr.m_nNumber, KeyNumber("QVERR_EXTFS_AND_FILE_NOT_IN_SYNC"));
    EXPECT_EQ(pFile->GetSize(), 6) << "size still answers";
    CApiError closeErr;
    // Closing must still work on a file whose location set is gone, or its holder could not finish
    // with it.
    EXPECT_TRUE(pFile->Close(closeErr));
    pFile->Release();
}

TEST_F(BinaryFileTest, LastReleaseDeletesTheObject)
{
    CApiError err;
    ExtendBinaryFile* pFile = OpenWith("abc", 0x08, ExtendBinaryFile::EXISTS, err);
    ASSERT_NE(pFile, nullptr);
    pFile->AddRef();
    // Release returns the references left: 2 - 1 = 1. After the call that returns 0 the pointer
    // must not be used.
    EXPECT_EQ(pFile->Release(), 1);
    EXPECT_EQ(pFile->GetSize(), 3) << "still alive with one reference";
    EXPECT_EQ(pFile->Release(), 0);   // ASan reports a leak or a double delete otherwise
}
