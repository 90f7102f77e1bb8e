// The self-healing's library link checks on real library files at the three
// levels and real public_files rows: a link pointed at the level that holds
// the file, chains of library stubs, library files repaired on disk, a
// public file present nowhere usable invalidated, and library files that
// cannot be read for a passing reason keeping the link and the public file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "activity/healing/healinggeninfo.h"
#include "common/filetree.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/storagelocation.h"
#include "healingsetprobe.h"
#include "platform/platformfsfaults.h"
#include "sysadminpgfixture.h"
#include "system/stores/librarylink.h"
#include "system/stores/storedheaderreaders.h"

namespace healinglibrary_test {

constexpr int64_t kLibAccount = 3, kLibClient = 4, kLibSet = 5;
constexpr int64_t kPub = 700;
constexpr int64_t kLibBackupTime = 1700000123;

uint64_t LibBitOfLevel(int nLevel)
{
    return nLevel == 1 ? HDR_LIB_CLIENT : nLevel == 2 ? HDR_LIB_ACCOUNT : HDR_LIB_SYSTEM;
}

// A library file at a level: its header (flags, link id, a three-character
// name) and nData bytes of data.  A file holds data with more than
// 96 + 6 (the UTF-16 name) bytes.
struct LibFileRecipe {
    int nLevel = 3;
    uint64_t nFlags = 0;
    int64_t nLinkId = kPub;
    size_t nData = 100;
};

class HealingLibraryPg : public CSysAdminPgTest {
protected:
    HealingLibraryPg() : CSysAdminPgTest("healinglibrary_") {}
    void SetUp() override
    {
        CSysAdminPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("public_files");
        Exec("INSERT INTO public_files (pub_id, status, pub_date) VALUES (700, 1, 5)");
    }

    std::string LibLogical(int nLevel, int64_t nPub = kPub)
    {
        return storeditems::LibraryFilePath(LibBitOfLevel(nLevel), kLibAccount, kLibClient, nPub);
    }
    std::string LibPhysical(int nLevel) { return Path("loc1") + "/" + LibLogical(nLevel); }
    void WriteLib(const LibFileRecipe& lib)
    {
        extendfs::CDataHeader header = NoCipherHeader(lib.nData);
        header.fileFlags = lib.nFlags;
        header.libraryLinkId = lib.nLinkId;
        header.backupTime = kLibBackupTime;
        ASSERT_EQ(EncodeStoredHeader(header, false).size(), 79u);
        WriteFileBytes(LibPhysical(lib.nLevel), StoredFileOf(header, "lib", Bytes(lib.nData, 'd'), false));
    }
    // The flags of the library file's header on disk.
    uint64_t LibFlagsOnDisk(int nLevel)
    {
        extendfs::CDataHeader header;
        EXPECT_TRUE(ReadFileHeaderByPath(LibLogical(nLevel), header, 0, extendfs::g_DefaultScanModeInfo, nullptr));
        return header.fileFlags;
    }
    std::string PublicStatus() { return Rows("SELECT status FROM public_files WHERE pub_id = 700", 1); }

    static void MakeLinkedGen(HealingGenInfo& gen, uint64_t nBits, int64_t nPub = kPub)
    {
        gen.m_nFlags = nBits | 0x1;
        gen.m_nLinkId = nPub;
        gen.m_nGenId = 3;
        gen.m_sPath = "data/1/3/4/5/1/1/6/20.3";
    }
};

} // namespace healinglibrary_test

using namespace healinglibrary_test;

// A stub whose library bits name the wrong level, none or several: the
// search finds the level that holds the file, the bits are set to it and
// marked for the header rewrite, and the stub stays with its public file.
TEST_F(HealingLibraryPg, AMisplacedLinkIsPointedAtTheLevelThatHoldsTheFile)
{
    const struct {
        uint64_t nBits;
        int nFileLevel;
        uint64_t nExpectedBits;
        int nMultiple;  // "QVERR_MULTIPLE_LIBRARY_LOCATIONS_SPECIFIED" reports
    } cases[] = {
        {HDR_LIB_CLIENT, 3, HDR_LIB_SYSTEM, 0},
        {HDR_LIB_ACCOUNT, 1, HDR_LIB_CLIENT, 0},
        {HDR_LIB_SYSTEM, 2, HDR_LIB_ACCOUNT, 0},
        {0, 2, HDR_LIB_ACCOUNT, 1},
        {HDR_LIB_CLIENT | HDR_LIB_SYSTEM, 3, HDR_LIB_SYSTEM, 1},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        WriteLib({c.nFileLevel});
        HealingGenInfo gen;
        MakeLinkedGen(gen, c.nBits);
        RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
            EXPECT_TRUE(healing.CheckLibraryLink(gen));
            EXPECT_EQ(healing.CountKey("QVERR_FIX_LIBLOCATION"), 1);
            EXPECT_EQ(healing.CountKey("QVERR_MULTIPLE_LIBRARY_LOCATIONS_SPECIFIED"), c.nMultiple);
            EXPECT_EQ(healing.FindLibraryLocation(kPub), c.nFileLevel);
        });
        EXPECT_EQ(gen.m_nFlags, c.nExpectedBits | 0x1) << c.nBits;
        EXPECT_EQ(gen.m_nMarks, GEN_FLAGS_CHANGED) << c.nBits;
        EXPECT_EQ(PublicStatus(), "1\n") << c.nBits;
    }
}

TEST_F(HealingLibraryPg, ASoundLinkAndAChainOfStubsUpwardsStayUntouched)
{
    // Client stub -> account stub -> the system's file.
    WriteLib({1, HDR_LIB_ACCOUNT, kPub, 0});
    WriteLib({2, HDR_LIB_SYSTEM, kPub, 0});
    WriteLib({3, 0, kPub, 100});
    for (int nLevel = 1; nLevel <= 3; ++nLevel) {
        HealingGenInfo gen;
        MakeLinkedGen(gen, LibBitOfLevel(nLevel));
        RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
            EXPECT_TRUE(healing.CheckLibraryChain(gen.m_nFlags, kLibAccount, kLibClient, kPub));
            EXPECT_TRUE(healing.CheckLibraryLink(gen));
            for (const CApiError& error : healing.Errors())
                ADD_FAILURE() << nLevel << ": " << error.m_sText;
        });
        EXPECT_EQ(gen.m_nFlags, LibBitOfLevel(nLevel) | 0x1);
        EXPECT_EQ(gen.m_nMarks, 0u);
    }
    EXPECT_EQ(PublicStatus(), "1\n");
}

// Chains that cannot be used: the chain check fails with its reason, and
// the link check then asks where the file really is.
TEST_F(HealingLibraryPg, ChainsThatDoNotLeadUpwardsToDataFail)
{
    const struct {
        const char* pszWhat;
        std::vector<LibFileRecipe> files;
        const char* pszKey;
        bool bLinkKept;   // the search found a usable file elsewhere
    } cases[] = {
        {"a client file linking to the client library again", {{1, HDR_LIB_CLIENT, kPub, 0}},
         "QVERR_RECURSIVE_LIB_LINK", false},
        {"an account file linking down", {{1, HDR_LIB_ACCOUNT, kPub, 0}, {2, HDR_LIB_CLIENT, kPub, 0}},
         "QVERR_RECURSIVE_LIB_LINK", false},
        {"a stub linking with another public file id", {{1, HDR_LIB_SYSTEM, 701, 0}, {3, 0, kPub, 100}},
         "RODOZIRIZ_FILE_INCONSISTENT_ERR", true},
        {"a chain ending at a file without data", {{1, 0, kPub, 17}}, "QVERR_LIBFILE_HOLDS_NO_DATA", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        Exec("UPDATE public_files SET status = 1");
        for (const LibFileRecipe& lib : c.files)
            WriteLib(lib);
        HealingGenInfo gen;
        MakeLinkedGen(gen, HDR_LIB_CLIENT);
        RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
            EXPECT_FALSE(healing.CheckLibraryChain(HDR_LIB_CLIENT, kLibAccount, kLibClient, kPub)) << c.pszWhat;
            EXPECT_EQ(healing.CountKey(c.pszKey), 1) << c.pszWhat;
            EXPECT_EQ(healing.CheckLibraryLink(gen), c.bLinkKept) << c.pszWhat;
        });
        EXPECT_EQ(PublicStatus(), c.bLinkKept ? "1\n" : "0\n") << c.pszWhat;
    }
}

// One byte more than the header, name and ACL can take is data.
TEST_F(HealingLibraryPg, AFileHoldsDataWithOneByteMoreThanTheLargestHeaderNameAndAcl)
{
    for (const auto& entry : std::vector<std::pair<size_t, bool>>{{17, false}, {18, true}}) {
        const size_t nData = entry.first;
        const bool bHolds = entry.second;
        WriteLib({3, 0, kPub, nData});
        Exec("UPDATE public_files SET status = 1");
        RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
            EXPECT_EQ(healing.CheckLibraryChain(HDR_LIB_SYSTEM, kLibAccount, kLibClient, kPub), bHolds) << nData;
            EXPECT_EQ(healing.FindLibraryLocation(kPub), bHolds ? 3 : 0) << nData;
        });
        EXPECT_EQ(PublicStatus(), bHolds ? "1\n" : "0\n") << nData;
    }
}

// A library file cut short of the length its header announces is no copy
// of the public file: the chain to it fails and the public file is
// invalidated, as for one that holds no data; the same file whole serves.
TEST_F(HealingLibraryPg, ALibraryFileCutShortOfItsHeadersLengthIsNotUsed)
{
    for (bool bCut : {false, true}) {
        SCOPED_TRACE(bCut ? "cut short" : "whole");
        WriteLib({3, 0, kPub, 400});
        if (bCut)
            std::filesystem::resize_file(LibPhysical(3), std::filesystem::file_size(LibPhysical(3)) - 150);
        Exec("UPDATE public_files SET status = 1");
        RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
            EXPECT_EQ(healing.CheckLibraryChain(HDR_LIB_SYSTEM, kLibAccount, kLibClient, kPub), !bCut);
            EXPECT_EQ(healing.FindLibraryLocation(kPub), bCut ? 0 : 3);
            EXPECT_EQ(healing.CountKey("FILE_SIZE_NOT_MATCH_ERR"), bCut ? 2 : 0);
            for (const CApiError& error : healing.Errors())
                if (error.m_nNumber == KeyNumber("FILE_SIZE_NOT_MATCH_ERR")) {
                    EXPECT_NE(error.m_sText.find(LibLogical(3)), std::string::npos) << error.m_sText;
                }
        });
        EXPECT_EQ(PublicStatus(), bCut ? "0\n" : "1\n");
    }
}

// A library file carrying delta marks holds the file all the same: the
// marks are removed on disk.  One that holds data but is marked as a link
// is unmarked on disk, yet not used.
TEST_F(HealingLibraryPg, LibraryFilesAreRepairedOnDisk)
{
    WriteLib({2, HDR_DELTA, kPub, 100});
    HealingGenInfo gen;
    MakeLinkedGen(gen, HDR_LIB_ACCOUNT);
    RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
        EXPECT_TRUE(healing.CheckLibraryLink(gen));
        EXPECT_EQ(healing.CountKey("QVERR_FIX_LIBFILE"), 1);
    });
    EXPECT_EQ(LibFlagsOnDisk(2), 0u);
    EXPECT_EQ(gen.m_nMarks, 0u);
    EXPECT_EQ(PublicStatus(), "1\n");

    std::filesystem::remove_all(Path("loc1/data"));
    WriteLib({3, HDR_LIB_CLIENT | 0x2, kPub, 100});
    RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
        EXPECT_EQ(healing.FindLibraryLocation(kPub), 0);
        EXPECT_EQ(healing.CountKey("QVERR_LIBFILE_MARKED_AS_LINK"), 1);
        EXPECT_EQ(healing.CountKey("QVERR_FIX_LIBFILE"), 1);
    });
    EXPECT_EQ(LibFlagsOnDisk(3), 0x2u) << "only the link bits go";
    EXPECT_EQ(PublicStatus(), "0\n");
}

// Nothing usable anywhere, proven: the link check fails (the caller then
// deletes the generation) and the public file is invalid.
TEST_F(HealingLibraryPg, APublicFileThatIsNowhereUsableIsInvalidatedAndTheLinkFails)
{
    const struct {
        const char* pszWhat;
        bool bEmptyStubs;
        bool bBadHeader;
    } cases[] = {
        {"empty stubs at every level", true, false},
        {"missing at every level, every location answering", false, false},
        {"a library file whose header does not decode", false, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        Exec("UPDATE public_files SET status = 1, pub_date = 5");
        if (c.bEmptyStubs)
            for (int nLevel = 1; nLevel <= 3; ++nLevel)
                WriteLib({nLevel, nLevel < 3 ? LibBitOfLevel(nLevel + 1) : 0, kPub, 0});
        if (c.bBadHeader) {
            WriteLib({3});
            std::fstream(LibPhysical(3), std::ios::in | std::ios::out | std::ios::binary) << "XX";
        }
        HealingGenInfo gen;
        MakeLinkedGen(gen, HDR_LIB_CLIENT);
        RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
            EXPECT_FALSE(healing.CheckLibraryLink(gen)) << c.pszWhat;
        });
        EXPECT_EQ(gen.m_nFlags, HDR_LIB_CLIENT | 0x1) << c.pszWhat;
        EXPECT_EQ(Rows("SELECT status, pub_date > 5 FROM public_files WHERE pub_id = 700", 2), "0|t\n") << c.pszWhat;
    }
}

// A library file that cannot be read for a reason that may pass keeps the
// link and its public file: an open that fails with an I/O error, and a
// file missing everywhere while a location does not answer its probe.
TEST_F(HealingLibraryPg, ALibraryFileUnreadableForAPassingReasonKeepsTheLinkAndThePublicFile)
{
    WriteLib({1});
    HealingGenInfo gen;
    MakeLinkedGen(gen, HDR_LIB_CLIENT);
    RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Open, 1, EIO);
        EXPECT_TRUE(healing.CheckLibraryLink(gen));
        EXPECT_TRUE(faults.Fired(FSFaultKind::Open));
        EXPECT_FALSE(healing.Errors().empty()) << "the failed read is reported";
    });
    EXPECT_EQ(gen.m_nFlags, HDR_LIB_CLIENT | 0x1);
    EXPECT_EQ(gen.m_nMarks, 0u);

    std::filesystem::remove_all(Path("loc1/data"));
    std::filesystem::create_directories(Path("loc1/data"));
    // A second location whose root is missing: its probe fails.
    g_sPathManager.GetExtendFS()->AddLocation(
        new extendfs::CStorageLocation(2, Path("gone"), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
    RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
        EXPECT_TRUE(healing.CheckLibraryLink(gen));
        EXPECT_EQ(healing.FindLibraryLocation(kPub), 0);
    });
    EXPECT_EQ(gen.m_nFlags, HDR_LIB_CLIENT | 0x1);
    EXPECT_EQ(PublicStatus(), "1\n");

    // Only an empty client file can be seen while the location is away.
    WriteLib({1, 0, kPub, 0});
    RunHealingSetProbe(kLibAccount, kLibClient, kLibSet, [&](CHealingSetProbe& healing) {
        EXPECT_TRUE(healing.CheckLibraryLink(gen));
    });
    EXPECT_EQ(PublicStatus(), "1\n");
}
