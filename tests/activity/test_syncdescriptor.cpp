// The synchronisation's descriptor rules: default directory types by set
// type, the directory types a set type takes, the placeholder names and the
// copy of the client's FullSyncInfo answer into a descriptor.
#include <gtest/gtest.h>

#include <string>

#include "activity/sync/syncactivity.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/dirsyncrecords.h"

namespace {

TEST(SyncDescriptor, DefaultDirectoryTypeBySetType)
{
    const std::pair<int64_t, int64_t> cases[] = {
        {1, 4},   {2, 6},   {3, 5},   {4, 4},   {5, 0},   {6, 14},  {7, 15},  {8, 0},   {9, 16},
        {10, 18}, {11, 4},  {12, 4},  {13, 0},  {14, 0},  {15, 4},  {16, 13}, {17, 17}, {18, 19},
        {19, 0},  {33, 0},  {34, 27}, {35, 50}, {36, 56}, {0, 0},   {37, 0},  {-1, 0},
    };
    for (const auto& [nSet, nDefault] : cases)
        EXPECT_EQ(CSyncActivity::DefaultDirType(nSet), nDefault) << "set type " << nSet;
}

TEST(SyncDescriptor, DirectoryTypesEachSetTypeTakes)
{
    struct Case {
        int64_t nSet;
        int64_t nDir;
        bool bTaken;
    };
    const Case cases[] = {
        {6, 14, true},     {6, 4, false},   {7, 15, true},   {7, 14, false},  {9, 16, true},
        {16, 13, true},    {17, 17, true},  {17, 0, false},  {34, 27, true},  {34, 4, false},
        {35, 13, true},    {36, 68, true},  {35, 0, true},
        // Every other set type refuses the special types only.
        {1, 4, true},      {1, 0, true},    {1, 13, false},  {1, 17, false},  {1, 27, false},
        {1, 50, false},    {1, 68, false},  {1, 49, true},   {1, 69, true},   {0, 0, true},
        // Only the low 8 bits of the set type count.
        {0x106, 14, true}, {0x106, 4, false}, {0x101, 13, false},
    };
    for (const Case& c : cases) {
        CApiError error;
        EXPECT_EQ(CSyncActivity::CheckDirType(c.nSet, c.nDir, error), c.bTaken) << c.nSet << "/" << c.nDir;
        if (c.bTaken) {
            EXPECT_EQ(error.m_nNumber, 0);
        } else {
            EXPECT_EQ(error.m_nNumber, extendfs::KeyNumber("QVERR_WRONG_DIR_TYPE"));
            EXPECT_EQ(error.m_nType, 0x301);
            EXPECT_NE(error.m_sText.find(std::to_string(c.nDir)), std::string::npos) << error.m_sText;
        }
    }
}

TEST(SyncDescriptor, PlaceholderNames)
{
    EXPECT_EQ(CSyncActivity::RecoveryShareName(7), "_RECOVER_SHARE_7_");
    EXPECT_EQ(CSyncActivity::RecoveryDirName("D:", 12), "D:\\_RECOVER_DIR_12_\\");
    EXPECT_EQ(CSyncActivity::RecoveryDirNameInShare(3, 12), "_RECOVER_SHARE_3_\\_RECOVER_DIR_12_\\");
}

// The administration runs name themselves behind the set; other kinds
// leave the set name alone.
TEST(SyncDescriptor, SessionDescriptionBySessionType)
{
    EXPECT_EQ(CSyncActivity::Description("Set A", 105), "Set A (Weekly administration)");
    EXPECT_EQ(CSyncActivity::Description("Set A", 103), "Set A (Daily administration)");
    for (int nType : {0, 101, 104, 110})
        EXPECT_EQ(CSyncActivity::Description("Set A", nType), "Set A") << nType;
}

TEST(SyncDescriptor, FullSyncInfoAnswerFillsTheDescriptor)
{
    FullSyncInfoResp answer;
    answer.m_sName = "C:\\data";
    answer.m_nField1 = 4;
    answer.m_nField2 = 11;
    answer.m_nField3 = 1700000000;
    answer.m_nField4 = 22;
    answer.m_nField5 = 33;
    answer.m_nField6 = 55;  // the seventh value: attribute 5
    answer.m_nField7 = 44;  // the eighth: attribute 4
    answer.m_sField8 = "second";
    answer.m_sField9 = "third";
    struct Case {
        uint64_t nBefore;
        int64_t nSource;
        uint64_t nAfter;
    };
    const Case cases[] = {
        {0x80, 0, 0},             // the placeholder mark goes
        {0x84, 0x80, 0x14},       // 0x10 from 0x80; the changed flag stays
        {0x31, 0x200, 0x21},      // 0x20 from 0x200; 0x10 cleared
        {0x0, 0x280, 0x30},
        {0x1, 0x7F, 0x1},         // other bits of the source count for nothing
    };
    for (const Case& c : cases) {
        CDirDesc desc(nullptr);
        desc.flags = c.nBefore;
        desc.headerValue2 = 99;
        answer.m_nFlags = c.nSource;
        CSyncActivity::ApplyFullSyncInfo(desc, answer);
        EXPECT_EQ(desc.flags, c.nAfter) << std::hex << c.nBefore << " " << c.nSource;
        EXPECT_EQ(desc.text1, "C:\\data");
        EXPECT_EQ(desc.headerValue3, 4);
        EXPECT_EQ(desc.syncTime, 1700000000);
        EXPECT_EQ(desc.headerValue2, 99);
        EXPECT_EQ(desc.trailerValues[0], 11);
        EXPECT_EQ(desc.trailerValues[1], 22);
        EXPECT_EQ(desc.trailerValues[2], 33);
        EXPECT_EQ(desc.trailerValues[3], 44);
        EXPECT_EQ(desc.trailerValues[4], 55);
        EXPECT_EQ(desc.text2, "second");
        EXPECT_EQ(desc.text3, "third");
    }
}

}  // namespace
