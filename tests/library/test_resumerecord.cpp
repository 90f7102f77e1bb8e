// The packed forms of spilled library tasks: byte positions, widths and
// what survives the 32-bit fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "system/library/resumerecord.h"

namespace {

int64_t ReadLittleEndian(const unsigned char* p, int nWidth)
{
    uint64_t n = 0;
    for (int i = 0; i < nWidth; ++i)
        n |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<int64_t>(n);
}

LibraryTask DistinctTask()
{
    LibraryTask task;
    task.nAccountId = 0x01020304;
    task.nClientId = 0x11121314;
    task.nSetId = 0x21222324;
    task.nApplicationId = 0x31323334;
    task.nDirectoryId = 0x41424344;
    task.nFileId = 0x51525354;
    task.nGeneration = 0x61626364;
    task.nFileSize = 0x7172737475767778;
    task.nBackupTime = 0x0A0B0C0D;
    task.nPublicId = 0x1A1B1C1D;
    task.nFlags = 0x02000000;
    for (int i = 0; i < 16; ++i) {
        task.firstSig[i] = static_cast<unsigned char>(0xA0 + i);
        task.fullSig[i] = static_cast<unsigned char>(0xC0 + i);
    }
    return task;
}

TEST(ResumeRecord, LibraryTaskFieldsLieAtTheirOffsetsLittleEndian)
{
    const LibraryTask task = DistinctTask();
    unsigned char packed[kPackedLibraryTaskBytes + 1];
    std::memset(packed, 0xEE, sizeof(packed));
    PackResumeRecord(task, packed);
    EXPECT_EQ(packed[kPackedLibraryTaskBytes], 0xEE) << "writes no byte beyond the 80";
    struct Field {
        int nOffset, nWidth;
        int64_t nValue;
    } fields[] = {{0, 4, task.nAccountId},    {4, 4, task.nClientId},    {8, 4, task.nSetId},
                  {12, 4, task.nApplicationId}, {16, 4, task.nDirectoryId}, {20, 4, task.nFileId},
                  {24, 4, task.nGeneration}, {28, 8, task.nFileSize},  {36, 4, task.nBackupTime},
                  {40, 4, task.nPublicId},   {44, 4, task.nFlags}};
    for (const Field& f : fields)
        EXPECT_EQ(ReadLittleEndian(packed + f.nOffset, f.nWidth), f.nValue) << "offset " << f.nOffset;
    EXPECT_EQ(0, std::memcmp(packed + 48, task.firstSig, 16));
    EXPECT_EQ(0, std::memcmp(packed + 64, task.fullSig, 16));

    LibraryTask back;
    UnpackResumeRecord(packed, back);
    EXPECT_EQ(0, std::memcmp(&back, &task, sizeof(task))) << "a task of 32-bit values comes back whole";
}

TEST(ResumeRecord, ThirtyTwoBitFieldsComeBackSignExtendedAndTheSizeWhole)
{
    struct Case {
        int64_t nIn, nOut;
    } cases[] = {
        {-1, -1},                          // "no library id" survives
        {0x7FFFFFFF, 0x7FFFFFFF},
        {0x80000000LL, -0x80000000LL},     // a time beyond 2^31 - 1 comes back changed
        {0x1234567890LL, 0x34567890},      // only the low 32 bits are kept
    };
    for (const Case& c : cases) {
        LibraryTask task;
        task.nBackupTime = c.nIn;
        task.nPublicId = c.nIn;
        task.nFileSize = c.nIn << 8;
        unsigned char packed[kPackedLibraryTaskBytes];
        PackResumeRecord(task, packed);
        LibraryTask back;
        UnpackResumeRecord(packed, back);
        EXPECT_EQ(back.nBackupTime, c.nOut) << std::hex << c.nIn;
        EXPECT_EQ(back.nPublicId, c.nOut) << std::hex << c.nIn;
        EXPECT_EQ(back.nFileSize, c.nIn << 8) << "file_size keeps 64 bits";
    }
}

TEST(ResumeRecord, CheckLinkTaskIsTheSignatureThenThreeIds)
{
    CheckLinkTask task;
    for (int i = 0; i < 16; ++i)
        task.fullSig[i] = static_cast<unsigned char>(i + 1);
    task.nPublicId = 0x01020304;
    task.nAccountId = -1;
    task.nClientId = 0x0A0B0C0D0ELL;
    unsigned char packed[kPackedCheckLinkBytes + 1];
    std::memset(packed, 0xEE, sizeof(packed));
    PackResumeRecord(task, packed);
    EXPECT_EQ(packed[kPackedCheckLinkBytes], 0xEE);
    EXPECT_EQ(0, std::memcmp(packed, task.fullSig, 16));
    EXPECT_EQ(ReadLittleEndian(packed + 16, 4), 0x01020304);
    EXPECT_EQ(ReadLittleEndian(packed + 20, 4), 0xFFFFFFFFLL);
    EXPECT_EQ(ReadLittleEndian(packed + 24, 4), 0x0B0C0D0E);
    CheckLinkTask back;
    UnpackResumeRecord(packed, back);
    EXPECT_EQ(back.nPublicId, 0x01020304);
    EXPECT_EQ(back.nAccountId, -1);
    EXPECT_EQ(back.nClientId, 0x0B0C0D0E);
    EXPECT_EQ(0, std::memcmp(back.fullSig, task.fullSig, 16));
}

} // namespace
