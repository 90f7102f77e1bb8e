// The lookup service's reads of stored files on a storage location below a
// temporary directory: the delta-chain anchor of a generation (a chain of
// the generator, a recycled base, a broken and a looping link, missing
// files, ids below 1) and a library file's header flags.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/bytes.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "system/library/lookupfiles.h"

namespace lookupfiles_test {

using namespace deltachain;

class LookupFiles : public CLiveLocationTest {
protected:
    LookupFiles() : CLiveLocationTest("qvlookupfiles_test_") {}
    // Builds the model of one file with its generations in memory. Nothing is on disk until Write
    // stores it.
    SSetFile Chain(int nGenerations)
    {
        SSetOptions o;
        o.files = 1;
        o.generations = nGenerations;
        return BuildSet(o).files[0];
    }
    void Write(const SSetFile& file)
    {
        // Emptied first, so a file of the previous state, such as a generation whose number has
        // since changed, cannot answer for one that is missing now.
        EmptyStorage();
        WriteChain(file.chain);
    }
    // Passes the chain's six ids in path order, followed by the generation, which together name
    // one stored file.
    bool Anchored(const SSetFile& file, int64_t nGeneration)
    {
        const auto& ids = file.chain.ids;
        return m_Files.CheckDeltaChainAnchor(ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], nGeneration);
    }

    CLibraryLookupFiles m_Files;
};

TEST_F(LookupFiles, EveryGenerationOfAChainRestsOnItsMaster)
{
    SSetFile file = Chain(4);
    Write(file);
    for (int64_t g = 1; g <= 4; ++g)
        EXPECT_TRUE(Anchored(file, g)) << g;
    EXPECT_FALSE(Anchored(file, 9)) << "no such generation";
    // A recycled base (its number negative) is followed like any other.
    RecycleInModel(file, 2);
    // The recycling changed only the model, so the chain is stored again. Generations 3 and 4 now
    // reach the master through the recycled generation 2.
    Write(file);
    EXPECT_TRUE(Anchored(file, 3));
    EXPECT_TRUE(Anchored(file, 4));
}

TEST_F(LookupFiles, ABrokenOrLoopingChainOrAMissingBaseHasNoAnchor)
{
    for (const Corruption eKind : {Corruption::BrokenLink, Corruption::LoopingLink, Corruption::MissingFile}) {
        // Built and stored anew for each kind, since the damage stays in the stored files.
        SSetFile file = Chain(4);
        Write(file);
        std::string sWhy;
        // Generation 2 is damaged. Generation 3 rests on it and 4 rests on it through 3, so both
        // lose their anchor, while generation 1 is the master and needs no other. With the looping
        // link the walk must also come to an end.
        ASSERT_TRUE(Corrupt(file, 2, eKind, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        EXPECT_FALSE(Anchored(file, 3)) << static_cast<int>(eKind);
        EXPECT_FALSE(Anchored(file, 4)) << static_cast<int>(eKind);
        EXPECT_TRUE(Anchored(file, 1)) << static_cast<int>(eKind);
    }
}

TEST_F(LookupFiles, IdsBelowOneBuildNoPath)
{
    SSetFile file = Chain(2);
    Write(file);
    const auto& ids = file.chain.ids;
    // The proof that the unchanged ids do find an anchor, so each refusal below comes from the one
    // id replaced.
    ASSERT_TRUE(m_Files.CheckDeltaChainAnchor(ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], 2));
    for (int nZeroed = 0; nZeroed < 7; ++nZeroed) {
        // Rebuilt for each position, so exactly one of the seven numbers is bad at a time, the
        // generation included.
        int64_t path[7] = {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], 2};
        for (const int64_t nBad : {int64_t{0}, int64_t{-1}}) {
            path[nZeroed] = nBad;
            EXPECT_FALSE(m_Files.CheckDeltaChainAnchor(path[0], path[1], path[2], path[3], path[4], path[5], path[6]))
                << "id " << nZeroed << " = " << nBad;
        }
    }
}

TEST_F(LookupFiles, ALibraryFilesHeaderFlagsAreReadFromItsLibrary)
{
    SSetFile file = Chain(1);
    Write(file);
    // The master as library file 41 of client (3, 4)'s library.
    std::string sLibrary;
    g_sPathManager.GetIdDirName(sLibrary, 3, 4, 41);
    const std::filesystem::path target = Path("loc1") + "/" + sLibrary;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(Path("loc1") + "/" + GenerationPath(file.chain, g_sPathManager, 1), target);
    uint64_t nFlags = 0;
    ASSERT_TRUE(m_Files.ReadLibraryFileFlags(3, 4, 41, nFlags));
    // The mask keeps the master bit 0x8000 and the delta bit 0x4000, so the value also shows that
    // the file is not marked as a delta.
    EXPECT_EQ(nFlags & 0xC000, 0x8000u) << "the master's flags";
    EXPECT_FALSE(m_Files.ReadLibraryFileFlags(3, 4, 42, nFlags)) << "no such file";
    EXPECT_FALSE(m_Files.ReadLibraryFileFlags(3, 0, 41, nFlags)) << "another library";
    EXPECT_FALSE(m_Files.ReadLibraryFileFlags(3, 4, 0, nFlags));
    // The sign must not be dropped on the way to the path: file 41 exists, so reading -41 as 41
    // would succeed.
    EXPECT_FALSE(m_Files.ReadLibraryFileFlags(3, 4, -41, nFlags));
    EXPECT_FALSE(m_Files.ReadLibraryFileFlags(0, 4, 41, nFlags)) << "a client without an account";
}

} // namespace lookupfiles_test
