// The completion of a seeded initial import on one set folder of the live
// storage (CompleteInitialImport): a pending description is completed and
// keeps its fields; a completed one is refused unchanged; a missing or
// undecodable one is replaced by the stand-by description; a read error
// is answered and the file stays as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "qvsystem/operator/storage/operstoragescan.h"

namespace {

using namespace operstoragescan;

// Gives each test one set folder on a live location and two views of its description: raw bytes on
// disk, to prove that nothing was rewritten, and the decoded CDirDesc, to check the fields.
// Complete runs the operation under test on that same folder.
class InitImportDone : public CLiveLocationTest {
protected:
    InitImportDone() : CLiveLocationTest("qvinitimportdone_test_") {}

    std::string SetPath() const
    {
        std::string s;
        g_sPathManager.GetSetPath(s, 3, 41, 7);
        return s;
    }
    std::string DescFile() const { return Root() + "/" + GetDirDescPath(SetPath()); }
    // A file that cannot be opened gives an empty string, the same as an empty file, so tests
    // about a missing description check exists() instead.
    std::string Bytes() const
    {
        std::ifstream in(DescFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Also creates the description's folder when it is absent. The temporary stream closes at the
    // end of its statement, so the bytes are written out before the next call reads them.
    void WriteBytes(const std::string& sBytes)
    {
        std::filesystem::create_directories(std::filesystem::path(DescFile()).parent_path());
        std::ofstream(DescFile(), std::ios::binary) << sBytes;
    }
    // Builds a valid description with recognisable texts, so a test can tell a kept description
    // from a replaced one.
    void WriteDesc(uint64_t nFlags)
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.flags = nFlags;
        desc.text1 = "Documents";
        desc.text3 = "host";
        desc.headerValue3 = 2;
        const std::vector<unsigned char> file = desc.BuildFile(3);
        WriteBytes(std::string(file.begin(), file.end()));
    }
    // Starts each call with a fresh error, so a result cannot carry over from an earlier call;
    // number 0 means success.
    CApiError Complete()
    {
        CApiError error;
        CompleteInitialImport(*g_sPathManager.GetExtendFS(), SetPath(), error);
        return error;
    }
    // Goes through Load, so it also checks that the file on disk decodes. A failed load is
    // recorded, but the object is still returned.
    CDirDesc Stored()
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(SetPath(), error)) << error.m_sText;
        return desc;
    }
};

TEST_F(InitImportDone, APendingImportIsCompletedOnceAndKeepsTheDescription)
{
    // The extra bit 0x1 shows that just the pending mark is exchanged: pending | 0x1 has to become
    // completed | 0x1.
    WriteDesc(kImportPending | 0x1);
    const CApiError first = Complete();
    EXPECT_EQ(first.m_nNumber, 0) << first.m_sText;
    const CDirDesc done = Stored();
    EXPECT_EQ(done.flags, kImportCompleted | 0x1);
    EXPECT_EQ(done.text1, "Documents");
    EXPECT_EQ(done.text3, "host");
    EXPECT_EQ(done.headerValue3, 2);

    const std::string sBefore = Bytes();
    const CApiError second = Complete();
    EXPECT_TRUE(HasKey(second, "QVERR_INIT_IMPORT_WAS_COMPLETED")) << second.m_sText;
    EXPECT_EQ(second.m_nType, 0x301);
    EXPECT_EQ(Bytes(), sBefore) << "a refusal writes nothing";
}

TEST_F(InitImportDone, AMissingOrUndecodableDescriptionIsReplacedByTheStandByOne)
{
    struct Case {
        const char* pszName;
        std::function<void()> prepare;
    };
    // Each case prepares its own damage: a folder without a file, two bytes, 200 bytes with no
    // valid header, and a valid file with one changed bit.
    const Case cases[] = {
        {"missing", [this] { std::filesystem::create_directories(Root() + "/" + SetPath()); }},
        {"short", [this] { WriteBytes("QV"); }},
        {"bad header", [this] { WriteBytes(std::string(200, 'x')); }},
        {"bad checksum",
         [this] {
             WriteDesc(kImportPending);
             std::string s = Bytes();
             // Flips one bit in the fifth byte from the end. The length and the start of the file
             // stay valid, so the case gets past the header and fails on the checksum.
             s[s.size() - 5] ^= 0x40;
             WriteBytes(s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The previous case left a completed description behind, which would be refused, so the
        // storage is emptied before the next one is prepared.
        EmptyStorage();
        c.prepare();
        const CApiError error = Complete();
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        const CDirDesc desc = Stored();
        // Nothing is salvaged from the damaged file: in the checksum case it had the pending flag
        // and the text "Documents", and neither remains.
        EXPECT_EQ(desc.flags, kStandBy | kImportCompleted);
        EXPECT_EQ(desc.text1, "_UNKNOWN_\\_UNKNOWN_\\_UNKNOWN_");
        EXPECT_EQ(desc.text2, "");
        EXPECT_EQ(desc.text3, "Microsoft Windows Network");
        EXPECT_TRUE(HasKey(Complete(), "QVERR_INIT_IMPORT_WAS_COMPLETED")) << "the stand-by one is completed";
    }
}

TEST_F(InitImportDone, AReadErrorIsAnsweredAndTheDescriptionStays)
{
    {
        const FSFaultKind eKind = FSFaultKind::Read;
        WriteDesc(kImportPending);
        const std::string sBefore = Bytes();
        CApiError error;
        {
            // The injector lives in this inner block, so the fault is gone before the later calls
            // that must succeed.
            platformfs::CFSFaultInjector faults;
            faults.Arm(eKind, 1, EIO);
            error = Complete();
            // Proves that the failure came from the injected error; without it, an unrelated error
            // would also satisfy the checks below.
            EXPECT_TRUE(faults.Fired(eKind));
        }
        EXPECT_NE(error.m_nNumber, 0);
        EXPECT_NE(error.m_sText.find(GetDirDescPath(SetPath())), std::string::npos) << error.m_sText;
        EXPECT_EQ(Bytes(), sBefore) << "nothing replaced on a read error";
        // The pending flag survived the failed attempt, so a retry takes the normal path and ends
        // with the completed flag alone, not with the stand-by description.
        EXPECT_EQ(Complete().m_nNumber, 0) << "once readable, the pending import completes";
        EXPECT_EQ(Stored().flags, kImportCompleted);
    }
}

TEST_F(InitImportDone, AFailedMountProbeKeepsAMissingDescriptionMissing)
{
    // The same starting state as the "missing" case above, where a stand-by description is
    // written; here the failing write alone changes the outcome.
    std::filesystem::create_directories(Root() + "/" + SetPath());
    CApiError error;
    {
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Write, 1, EIO);
        error = Complete();
        EXPECT_TRUE(faults.Fired(FSFaultKind::Write)) << "the probe writes";
    }
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_FALSE(std::filesystem::exists(DescFile())) << "an unmounted location looks empty: nothing invented";
}

TEST_F(InitImportDone, ASetWithoutItsFolderGetsNoDescription)
{
    // Unlike the "missing" case, the set folder itself does not exist, and completion must fail
    // instead of creating it.
    const CApiError error = Complete();
    EXPECT_NE(error.m_nNumber, 0) << "the save's error is answered";
    EXPECT_FALSE(std::filesystem::exists(Root() + "/" + SetPath())) << "no folder made for a set not stored";
}

TEST(InitImportDoneErrors, OnlyTheDecoderRefusalsCountAsRefused)
{
    CApiError error;
    // The three key errors share type 0x301, so the key has to decide: the header and checksum
    // refusals count, the resource error does not.
    SetKeyError(error, 0x301, "QVERR_INVALID_DIRDESC_HEADER");
    EXPECT_TRUE(IsDescriptionRefused(error));
    SetKeyError(error, 0x301, "QVERR_STREAM_CHECKSUM_INVALID");
    EXPECT_TRUE(IsDescriptionRefused(error));
    SetKeyError(error, 0x301, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
    EXPECT_FALSE(IsDescriptionRefused(error));
    // Turns the same object into a system error with an errno value, the kind that must leave a
    // description in place rather than have it replaced.
    error.m_nType = 0x307;
    error.m_nNumber = EIO;
    EXPECT_FALSE(IsDescriptionRefused(error));
}

}  // namespace
