// The file check's reading of small generation files in one read: a loader
// with read buffers reads every generation, sound or damaged, to the same
// result (list, errors, deletions, retry flag, reports) as reading from the
// file, keeps the bytes of what it listed, and the block check of a kept
// image finds what the check of the file finds without opening it.  The
// image's reader answers seeks and reads as the open file does.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "activity/healing/healingimage.h"
#include "activity/healing/healingload.h"
#include "common/keynumber.h"
#include "extendfs/extendfsmanager.h"
#include "healingchainfixture.h"
#include "platform/platformfsfaults.h"

namespace healingimage_test {

using namespace deltachain;
using namespace healchain_fixture;

// The reports a loader makes to the activity, kept.
class CImageLoadHolder : public CChainLoadHolder {
public:
    // Keeps the errors in the order they arrive, so that two loads can be compared report by
    // report.
    void AddError(const CApiError& error) override { m_Reports.push_back(error); }
    std::vector<CApiError> m_Reports;
};

// What one load gave.
struct SLoadOutcome {
    std::vector<HealingGenInfoPtr> vList;
    // The errors the loader hands back to its caller; those it sends to the activity during the
    // load are in reports, and the two are compared separately.
    std::vector<healing::HealingReadError> vErrors;
    std::set<int64_t> deleted;
    bool bRetry = false;
    std::vector<CApiError> reports;
};

class HealingImage : public CHealChainTest {
protected:
    HealingImage() : CHealChainTest("healingimage_test_") {}

    // Runs one load with its own holder and outcome, so nothing of one load reaches the next.
    // Without buffers the loader works from the files; with them it may keep images in the listed
    // generations.
    SLoadOutcome LoadWith(healing::HealingReadBuffers* pBuffers, const std::vector<int64_t>& vGenIds,
                          int64_t nLevel = 2)
    {
        // The context takes the holder's address, so the holder has to live until the load
        // returns; its reports are copied out before it goes.
        CImageLoadHolder holder;
        healing::HealingReadContext context = ReadContext(nLevel);
        context.pActivity = &holder;
        context.pBuffers = pBuffers;
        SLoadOutcome out;
        // The load is expected to succeed for damaged generations too: damage shows in the list,
        // the errors, the deletions and the retry flag, not in the return value.
        EXPECT_TRUE(healing::LoadDiskGenerations(context, kHealChainIds[3], kHealChainIds[4], kHealChainIds[5],
                                                 vGenIds, out.vList, out.deleted, out.bRetry, out.vErrors));
        out.reports = holder.m_Reports;
        return out;
    }

    // Compares what was read from the generation. The kept image and its flag are left out because
    // they differ by design between the two ways of loading.
    static void ExpectSameGen(const HealingGenInfo& a, const HealingGenInfo& b)
    {
        EXPECT_EQ(a.m_nGenId, b.m_nGenId);
        EXPECT_EQ(a.m_nBackupTime, b.m_nBackupTime);
        EXPECT_EQ(a.m_nFlags, b.m_nFlags);
        EXPECT_EQ(a.m_nMarks, b.m_nMarks);
        EXPECT_EQ(a.m_nLinkId, b.m_nLinkId);
        EXPECT_EQ(a.m_nStreamSize, b.m_nStreamSize);
        EXPECT_EQ(a.m_nFileSize, b.m_nFileSize);
        EXPECT_EQ(a.m_nDiskSize, b.m_nDiskSize);
        EXPECT_EQ(a.m_sName, b.m_sName);
        EXPECT_EQ(a.m_sPath, b.m_sPath);
        EXPECT_EQ(a.m_nPrevGenId, b.m_nPrevGenId);
        EXPECT_EQ(a.m_nPrevBackupTime, b.m_nPrevBackupTime);
        EXPECT_EQ(a.m_nBlockCount, b.m_nBlockCount);
        EXPECT_EQ(a.m_nDeltaBlocks, b.m_nDeltaBlocks);
        EXPECT_EQ(a.m_nDataOffset, b.m_nDataOffset);
        EXPECT_EQ(a.m_Index.m_nEntryCount, b.m_Index.m_nEntryCount);
        EXPECT_EQ(a.m_Index.m_nBlockCount, b.m_Index.m_nBlockCount);
    }
    static void ExpectSameErrors(const std::vector<CApiError>& a, const std::vector<CApiError>& b)
    {
        // The equal length makes the indexing below valid. A failure here leaves this helper only,
        // and the calling test goes on.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].m_nNumber, b[i].m_nNumber) << a[i].m_sText << " / " << b[i].m_sText;
            EXPECT_EQ(a[i].m_sText, b[i].m_sText);
            EXPECT_EQ(a[i].m_nType, b[i].m_nType);
        }
    }
    // Takes the plain error out of each read error, so that ExpectSameErrors serves the returned
    // errors and the reports alike.
    static std::vector<CApiError> ErrorsOf(const std::vector<healing::HealingReadError>& v)
    {
        std::vector<CApiError> out;
        for (const healing::HealingReadError& e : v)
            out.push_back(e.error);
        return out;
    }

    // Used for the block checks. LoadWith reports to its own holder, so what that load finds does
    // not land in this object's reports.
    CChainHealing m_Healing;
};

TEST_F(HealingImage, EveryGenerationSoundOrDamagedReadsAsFromItsFileAndOnlyWhatIsListedKeepsItsBytes)
{
    struct Case {
        const char* pszWhat;
        Corruption eDamage;
        bool bDamaged;
    };
    // The sound case names a corruption only to fill the field; with bDamaged false it is not
    // applied.
    for (const Case& c : {Case{"sound", Corruption::Truncate, false}, Case{"cut short", Corruption::Truncate, true},
                          Case{"a changed block", Corruption::FlippedByte, true},
                          Case{"a broken link", Corruption::BrokenLink, true},
                          Case{"a looping link", Corruption::LoopingLink, true},
                          Case{"gone", Corruption::MissingFile, true}}) {
        SCOPED_TRACE(c.pszWhat);
        // Both loads meet the same files: a proven invalid one is deleted
        // by the first.
        auto write = [&] {
            // Clearing first removes what the previous case or the first load left, so each load
            // starts from a freshly written chain.
            EmptyStorage();
            SSetFile file = MakeFile(3);
            WriteChain(file.chain);
            std::string sWhy;
            if (c.bDamaged) {
                // Generation 2 is the middle one of the three, so the damage has a neighbour on
                // both sides in the chain.
                ASSERT_TRUE(Corrupt(file, 2, c.eDamage, g_sPathManager, Root(), sWhy)) << sWhy;
            }
        };
        write();
        const SLoadOutcome fromFile = LoadWith(nullptr, {1, 2, 3});
        write();
        healing::HealingReadBuffers buffers;
        const SLoadOutcome fromImage = LoadWith(&buffers, {1, 2, 3});

        // The lists are compared by position, so both loads must also give their generations in
        // the same order.
        ASSERT_EQ(fromImage.vList.size(), fromFile.vList.size());
        for (size_t i = 0; i < fromFile.vList.size(); ++i) {
            SCOPED_TRACE(fromFile.vList[i]->m_nGenId);
            ExpectSameGen(*fromImage.vList[i], *fromFile.vList[i]);
            EXPECT_FALSE(fromFile.vList[i]->m_bImageKept);
            ASSERT_TRUE(fromImage.vList[i]->m_bImageKept);
            // The image is as long as the file on disk, so it holds the whole file and not just
            // the parts the load needed.
            EXPECT_EQ(static_cast<int64_t>(fromImage.vList[i]->m_Image.size()), fromImage.vList[i]->m_nDiskSize);
        }
        ExpectSameErrors(ErrorsOf(fromImage.vErrors), ErrorsOf(fromFile.vErrors));
        ExpectSameErrors(fromImage.reports, fromFile.reports);
        EXPECT_EQ(fromImage.deleted, fromFile.deleted);
        EXPECT_EQ(fromImage.bRetry, fromFile.bRetry);
    }
}

TEST_F(HealingImage, TheBlockCheckOfAKeptImageFindsWhatTheFileShowsAndOpensNothing)
{
    for (bool bDamaged : {false, true}) {
        SCOPED_TRACE(bDamaged);
        EmptyStorage();
        SSetFile file = MakeFile(3);
        WriteChain(file.chain);
        std::string sWhy;
        if (bDamaged) {
            ASSERT_TRUE(Corrupt(file, 3, Corruption::FlippedByte, g_sPathManager, Root(), sWhy)) << sWhy;
        }
        m_Healing.SetCheckLevel(2);
        std::vector<HealingGenInfoPtr> vFromFile = Load({1, 2, 3}, 2);
        healing::HealingReadBuffers buffers;
        SLoadOutcome fromImage = LoadWith(&buffers, {1, 2, 3});
        // All three are listed in the damaged round as well: a changed block does not keep
        // generation 3 off the list at this level, and it is left to the block check to find it.
        ASSERT_EQ(fromImage.vList.size(), 3u);
        std::sort(fromImage.vList.begin(), fromImage.vList.end(), CompareGenByTime);

        for (int64_t nGen : {1, 2, 3}) {
            SCOPED_TRACE(nGen);
            CApiError fileError;
            const bool bFilePassed = m_Healing.CheckDeltaBlocks(Gen(vFromFile, nGen), fileError);
            // Made after the file's check, and anew for each generation, so that the counts cover
            // the image's check alone; the opens of the file's check would otherwise be counted
            // too.
            platformfs::CFSFaultInjector faults;
            CApiError imageError;
            const bool bImagePassed = m_Healing.CheckDeltaBlocks(Gen(fromImage.vList, nGen), imageError);
            EXPECT_EQ(faults.Count(FSFaultKind::Open), 0u);
            EXPECT_EQ(faults.Count(FSFaultKind::Read), 0u);
            EXPECT_EQ(bImagePassed, bFilePassed);
            // Ties both results to the known damage, since two equal but wrong answers would pass
            // the line above: in the damaged round 1 and 2 pass and 3 fails, in the sound round
            // all three pass.
            EXPECT_EQ(bImagePassed, !(bDamaged && nGen == 3));
            EXPECT_EQ(imageError.m_nNumber, fileError.m_nNumber);
            EXPECT_EQ(imageError.m_sText, fileError.m_sText);
        }
        // The block check hands its finding back through the error argument and reports nothing
        // itself, even for the changed block.
        EXPECT_TRUE(m_Healing.m_Reports.empty());
    }
}

TEST_F(HealingImage, EachSmallGenerationFileIsOpenedAndReadOnceAndALargeOneAsBefore)
{
    SSetFile file = MakeFile(3);
    WriteChain(file.chain);
    healing::HealingReadBuffers buffers;
    {
        platformfs::CFSFaultInjector faults;
        const SLoadOutcome out = LoadWith(&buffers, {1, 2, 3});
        ASSERT_EQ(out.vList.size(), 3u);
        // Three files give three opens and three reads, so one read per file serves everything the
        // load needs.
        EXPECT_EQ(faults.Count(FSFaultKind::Open), 3u);
        EXPECT_EQ(faults.Count(FSFaultKind::Read), 3u);
    }

    // A master above the limit is read in its pieces and keeps no image:
    // its block check opens and reads the file again.
    EmptyStorage();
    SChainOptions options;
    options.blockSize = 4096;
    options.signatures = true;
    options.ids = kHealChainIds;
    // The content is 8192 bytes, two blocks of 4096, above the limit.
    const SDeltaChain big = BuildChain(SimilarGenerations(static_cast<size_t>(healing::kImageLimit) + 8192, 1,
                                                          4096, 3),
                                       options);
    WriteChain(big);
    // The case rests on the size of the file on disk, not of its content, so that size is checked
    // before the load.
    ASSERT_GT(static_cast<int64_t>(std::filesystem::file_size(PhysicalPath(big, 1))), healing::kImageLimit);
    SLoadOutcome out;
    {
        platformfs::CFSFaultInjector faults;
        // The buffers are those of the small load above, so their earlier use must not lead to an
        // image here.
        out = LoadWith(&buffers, {1});
        EXPECT_EQ(faults.Count(FSFaultKind::Open), 1u);
        EXPECT_GT(faults.Count(FSFaultKind::Read), 1u);
    }
    ASSERT_EQ(out.vList.size(), 1u);
    EXPECT_FALSE(out.vList[0]->m_bImageKept);
    m_Healing.SetCheckLevel(2);
    platformfs::CFSFaultInjector faults;
    CApiError error;
    EXPECT_TRUE(m_Healing.CheckDeltaBlocks(*out.vList[0], error)) << error.m_sText;
    EXPECT_EQ(faults.Count(FSFaultKind::Open), 1u);
    EXPECT_TRUE(m_Healing.m_Reports.empty());
}

// Takes the image's reader and the open file through the same steps and compares them after each
// seek and each read. The position carries over: 10 and a read of 20 lead to 30, 5 further to 35,
// 3 back to 32, and a read of 7 to 39.
TEST_F(HealingImage, TheImagesReaderSeeksAndReadsAsTheOpenFile)
{
    SSetFile file = MakeFile(1);
    WriteChain(file.chain);
    const std::string sLogical = GenerationPath(file.chain, g_sPathManager, 1);
    std::ifstream in(PhysicalPath(file.chain, 1), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto nSize = static_cast<int64_t>(bytes.size());
    // Long enough for the first steps, which reach offset 39, to stay inside the file.
    ASSERT_GT(nSize, 100);

    CApiError openError;
    extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
        sLogical.c_str(), extendfs::CExtendFSManager::OPEN_READ, openError);
    ASSERT_NE(pFile, nullptr) << openError.m_sText;
    healing::CImageReader image(bytes.data(), nSize);
    // The whence is 0 for the start, 1 for the current position and 2 for the end; the step with 3
    // tries a value outside these.
    struct Step {
        int64_t nOffset;
        int nWhence;
        int32_t nRead;
    };
    // After the plain steps come the edges: a read of 100 with 8 bytes left, reads at the end,
    // seeks beyond either end, a negative length, an unknown whence, a read of nothing and one of
    // 1048576 bytes.
    for (const Step& s : {Step{10, 0, 20}, Step{5, 1, 0}, Step{-3, 1, 7}, Step{-8, 2, 100}, Step{0, 2, 10},
                          Step{1, 2, 4}, Step{-1, 0, 4}, Step{nSize + 1, 0, 4}, Step{-(nSize + 1), 2, 4},
                          Step{nSize, 0, 1}, Step{0, 0, -1}, Step{0, 3, 4}, Step{0, 0, 0}, Step{0, 1, 1 << 20}}) {
        SCOPED_TRACE(testing::Message() << s.nOffset << " from " << s.nWhence << ", read " << s.nRead);
        CApiError fileError, imageError;
        EXPECT_EQ(image.Seek(s.nOffset, s.nWhence, imageError), pFile->Seek(s.nOffset, s.nWhence, fileError));
        EXPECT_EQ(imageError.m_nNumber, fileError.m_nNumber);
        EXPECT_EQ(imageError.m_sText, fileError.m_sText);
        EXPECT_EQ(image.GetPosition(), pFile->GetPosition());
        // A length of -1 would become a huge size when converted, so it gets an empty buffer,
        // while the read below is still given -1.
        std::vector<unsigned char> fromFile(static_cast<size_t>(std::max(s.nRead, 0)));
        std::vector<unsigned char> fromImage(fromFile.size());
        const int32_t nFile = pFile->Read(fromFile.data(), s.nRead, fileError);
        EXPECT_EQ(image.Read(fromImage.data(), s.nRead, imageError), nFile);
        EXPECT_EQ(imageError.m_nNumber, fileError.m_nNumber);
        // Both buffers start zeroed and are compared in full, so the part behind a short read must
        // match as well.
        EXPECT_EQ(fromImage, fromFile);
        EXPECT_EQ(image.GetPosition(), pFile->GetPosition());
        EXPECT_EQ(image.GetSize(), pFile->GetSize());
    }
    // The steps use EXPECT only, so a failed one still gets here; an ASSERT in the loop would
    // return with the file unreleased.
    pFile->Release();
}

}  // namespace healingimage_test
