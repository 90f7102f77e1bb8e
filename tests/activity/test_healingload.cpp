// Loading the stored generations of one file for the self-healing from a
// live storage location: generation files and file-store entries, with
// proven damage deleted (and taken off the stored and protected sizes) and failures that
// may pass kept with the retry flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "activity/healing/healingload.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "system/streams/stoppable.h"
#include "system/stores/filestore.h"

namespace healingload_test {

using namespace deltachain;

// Writes stored generations of one file into a storage location, intact or with a chosen damage,
// loads them through the healing's two loaders and compares the outcome. The fixture builds the
// chain in memory and keeps what a load hands back: the readable generations, the deleted ids, the
// retry flag and the errors. LoadDisk and LoadStore pass these members on as they are, so a test
// that loads more than once resets what an earlier load filled before checking it again. Effects
// beyond the fixture are read back from the disk, the file store and the director's size totals.
constexpr std::array<int64_t, 6> kHealLoadIds{3, 4, 5, 1, 6, 7};

class CHealLoadActivity : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { m_Reports.push_back(error); }
    void Stop() override { m_bStop = true; }
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override { m_bStop = true; }
    bool IsStopRequested() override { return m_bStop; }
    std::vector<CApiError> m_Reports;
    bool m_bStop = false;
};

std::vector<int64_t> HealLoadIdsOf(const std::vector<HealingGenInfoPtr>& list)
{
    std::vector<int64_t> ids;
    for (const HealingGenInfoPtr& p : list)
        ids.push_back(p->m_nGenId);
    return ids;
}

class HealingLoad : public CLiveLocationTest {
protected:
    HealingLoad() : CLiveLocationTest("healingload_test_") {}

    // Builds the chain in memory only: no generation is on disk until a test writes one, which
    // leaves a test free to damage or renumber the chain first. Files 0 to 2 are the generations 1
    // to 3.
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        SChainOptions c;
        c.blockSize = 512;
        c.signatures = true;
        c.nextLinks = true;
        c.ids = kHealLoadIds;
        m_Chain = BuildChain({Pattern(3000, 1), Pattern(3200, 1), Pattern(3400, 1)}, c);
        m_Context.pActivity = &m_Activity;
        // The ids serve twice: 0 to 2 name account, client and set in the context, 3 to 5 go to
        // the loaders as arguments. The last, 7, is also the first key of the file's entries in
        // the file store.
        m_Context.nAccountId = kHealLoadIds[0];
        m_Context.nClientId = kHealLoadIds[1];
        m_Context.nSetId = kHealLoadIds[2];
        m_Context.nCheckLevel = 2;
        m_Context.checkMounts = [this] { ++m_nMountChecks; };
    }
    // Works from the chain's ids and the number given, so it also names generations the chain does
    // not hold, such as -2 or 11 to 18 further down.
    std::string PhysicalPath(int64_t nGen) const
    {
        return Root() + "/" + GenerationPath(m_Chain, g_sPathManager, nGen);
    }
    // Returns what the loader returns: true even when generations were missing or damaged, false
    // when a stop ended the load.
    bool LoadDisk(const std::vector<int64_t>& ids)
    {
        return healing::LoadDiskGenerations(m_Context, kHealLoadIds[3], kHealLoadIds[4], kHealLoadIds[5], ids,
                                            m_List, m_Deleted, m_bRetry, m_Errors);
    }
    bool LoadStore(const std::shared_ptr<CFileStore>& pStore, const std::vector<int64_t>& ids)
    {
        return healing::LoadStoreGenerations(m_Context, pStore, kHealLoadIds[3], kHealLoadIds[4], kHealLoadIds[5],
                                             ids, m_List, m_Deleted, m_bRetry, m_Errors);
    }
    // Makes a new store object on the same directory at each call, so a test that reopens sees
    // what was stored and not what an earlier object held. The mode is read-write because a load
    // deletes damaged entries through it. EXPECT is used since gtest's ASSERT macros need a void
    // function; after a failed open the caller goes on.
    std::shared_ptr<CFileStore> OpenStore()
    {
        auto pStore = std::make_shared<CFileStore>(&g_sPathManager);
        CApiError err;
        EXPECT_TRUE(pStore->Open(kHealLoadIds[0], kHealLoadIds[1], kHealLoadIds[2], kHealLoadIds[3],
                                 kHealLoadIds[4], err, CFileStore::MODE_READ_WRITE))
            << err.m_sText;
        return pStore;
    }

    SDeltaChain m_Chain;
    CHealLoadActivity m_Activity;
    healing::HealingReadContext m_Context;
    std::vector<HealingGenInfoPtr> m_List;
    std::set<int64_t> m_Deleted;
    bool m_bRetry = false;
    std::vector<healing::HealingReadError> m_Errors;
    int m_nMountChecks = 0;
};

TEST_F(HealingLoad, DiskGenerationsKeepTheGoodDeleteTheDamagedAndLeaveWhatDoesNotOpen)
{
    m_Chain.files[1].damage.truncateBy = 100;
    WriteChain(m_Chain);
    // Taken after the cut and before the load, which deletes the file: the stored size has to fall
    // by the shortened length, not by the length the generation had when whole.
    const auto nDamagedSize = static_cast<int64_t>(std::filesystem::file_size(PhysicalPath(2)));
    const int64_t nStoredBefore = GetQvDirector().GetStoredSize();

    EXPECT_TRUE(LoadDisk({1, 2, 3, 4}));
    EXPECT_EQ(HealLoadIdsOf(m_List), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(m_List[0]->m_nMarks & GEN_IN_FILE_STORE, 0u);
    EXPECT_EQ(m_Deleted, (std::set<int64_t>{2}));
    EXPECT_FALSE(m_bRetry);
    // One error for two ids that gave nothing: the damaged generation is recorded here, the
    // missing one is not.
    ASSERT_EQ(m_Errors.size(), 1u);
    EXPECT_EQ(m_Errors[0].nGenId, 2);
    EXPECT_NE(m_Errors[0].error.m_sText.find(m_Errors[0].sPath), std::string::npos);
    EXPECT_EQ(m_nMountChecks, 1);
    EXPECT_FALSE(std::filesystem::exists(PhysicalPath(2)));
    EXPECT_TRUE(std::filesystem::exists(PhysicalPath(1)));
    EXPECT_EQ(GetQvDirector().GetStoredSize() - nStoredBefore, -nDamagedSize);
    // Generation 4 has no file: reported to the activity, nothing else.
    EXPECT_FALSE(m_Activity.m_Reports.empty());
}

TEST_F(HealingLoad, AMissingFileCountsAsAbsentOnlyWhenEveryLocationAnswers)
{
    WriteChain(m_Chain);
    for (bool bProbe : {true, false}) {
        SCOPED_TRACE(bProbe);
        int nProbes = 0;
        m_Context.probeLocations = [&] {
            ++nProbes;
            return bProbe;
        };
        m_List.clear();
        m_bRetry = false;
        EXPECT_TRUE(LoadDisk({1, 4, 5}));
        EXPECT_EQ(HealLoadIdsOf(m_List), (std::vector<int64_t>{1}));
        // When every location answers, generations 4 and 5 are taken as absent and the load counts
        // as complete. Otherwise they may still exist somewhere, so the retry flag is set. Neither
        // outcome deletes anything or records an error.
        EXPECT_EQ(m_bRetry, !bProbe);
        EXPECT_EQ(nProbes, 1);
        EXPECT_TRUE(m_Deleted.empty());
        EXPECT_TRUE(m_Errors.empty());
    }
}

TEST_F(HealingLoad, RecycledDeltasCountNoBytesWhenConfiguredAndAStopEndsTheLoad)
{
    // The negative sign marks a recycled generation. It has to be set before WriteChain, which
    // writes the file under its generation number.
    for (SChainFile& f : m_Chain.files)
        if (f.generation == 2)
            f.generation = -2;
    WriteChain(m_Chain);
    m_Context.bRecycledDeltasFree = true;
    EXPECT_TRUE(LoadDisk({1, -2}));
    ASSERT_EQ(HealLoadIdsOf(m_List), (std::vector<int64_t>{1, -2}));
    EXPECT_GT(m_List[0]->m_nDiskSize, 0);
    EXPECT_EQ(m_List[1]->m_nDiskSize, 0);

    m_List.clear();
    bool bPending = false;
    int nPaced = 0;
    m_Context.stopPending = [&] { return bPending; };
    // The stop is raised at the first pacing, so the load returns false without pacing a second
    // time, and the one generation already read stays in the list.
    m_Context.pace = [&] { ++nPaced; bPending = true; };
    EXPECT_FALSE(LoadDisk({1, 3}));
    EXPECT_EQ(nPaced, 1);
    EXPECT_EQ(m_List.size(), 1u);
}

TEST_F(HealingLoad, StoreEntriesDeleteOnlyProvenDamage)
{
    // Room at the director: the stored size must be free to fall.
    GetQvDirector().AddBackupSize(m_Context.nClientId, m_Context.nSetId, 1 << 20, 1 << 20, __FILE__, __LINE__);
    const Bytes good = StoredFileBytes(m_Chain.files[0]);
    std::filesystem::create_directories(std::filesystem::path(PhysicalPath(1)).parent_path());
    std::shared_ptr<CFileStore> pStore = OpenStore();
    CApiError err;
    ASSERT_TRUE(pStore->WriteEntry(7, 1, good.data(), static_cast<int32_t>(good.size()), err)) << err.m_sText;
    const Bytes bad(good.begin() + 2, good.end());  // no data header at its start
    ASSERT_TRUE(pStore->WriteEntry(7, 2, bad.data(), static_cast<int32_t>(bad.size()), err)) << err.m_sText;

    // Closed: the entries cannot be read now, which may pass.
    pStore->Close();
    // Both entries fail, yet the load returns true and deletes nothing, not even the damaged entry
    // 2: a read that failed proves nothing about the bytes.
    EXPECT_TRUE(LoadStore(pStore, {1, 2}));
    EXPECT_TRUE(m_List.empty());
    EXPECT_TRUE(m_Deleted.empty());
    EXPECT_TRUE(m_bRetry);
    EXPECT_EQ(m_Errors.size(), 2u);

    m_bRetry = false;
    m_Errors.clear();
    pStore = OpenStore();
    EXPECT_TRUE(LoadStore(pStore, {1, 2}));
    ASSERT_EQ(HealLoadIdsOf(m_List), (std::vector<int64_t>{1}));
    EXPECT_NE(m_List[0]->m_nMarks & GEN_IN_FILE_STORE, 0u);
    EXPECT_EQ(m_List[0]->m_nDiskSize, static_cast<int64_t>(good.size()));
    EXPECT_EQ(m_Deleted, (std::set<int64_t>{2}));
    EXPECT_FALSE(m_bRetry);
    EXPECT_TRUE(pStore->HasEntry(7, 1));
    EXPECT_FALSE(pStore->HasEntry(7, 2));

    // An entry whose stored record fails its own check is proven damage.
    pStore->Close();
    const std::string sStoreFile =
        std::filesystem::path(PhysicalPath(1)).parent_path().string() + "/_file_store";
    std::string sFile = ReadFileText(sStoreFile);
    // Looks for 32 bytes from inside the generation to find its data in the store's file. This
    // needs the store to keep an entry byte for byte; otherwise the ASSERT ends the test before
    // anything is changed.
    const size_t nAt = sFile.find(std::string(good.begin() + 200, good.begin() + 232));
    ASSERT_NE(nAt, std::string::npos);
    // One flipped bit leaves the length and the entry's place as they were, so the entry is still
    // found after reopening and only reading it shows the damage.
    sFile[nAt] = static_cast<char>(sFile[nAt] ^ 0x01);
    // The stream is a temporary that closes at the end of the statement, so the change is written
    // out before the store is opened again.
    std::ofstream(sStoreFile, std::ios::binary | std::ios::trunc) << sFile;
    pStore = OpenStore();
    ASSERT_TRUE(pStore->HasEntry(7, 1));
    m_List.clear();
    m_Deleted.clear();
    const int64_t nStoredBefore = GetQvDirector().GetStoredSize();
    EXPECT_TRUE(LoadStore(pStore, {1}));
    EXPECT_TRUE(m_List.empty());
    EXPECT_EQ(m_Deleted, (std::set<int64_t>{1}));
    EXPECT_EQ(GetQvDirector().GetStoredSize() - nStoredBefore, -static_cast<int64_t>(good.size()))
        << "the store counted the entry by its length";
    EXPECT_FALSE(m_bRetry);
    EXPECT_FALSE(pStore->HasEntry(7, 1));

    // No store: nothing to read.
    m_List.clear();
    EXPECT_TRUE(LoadStore(nullptr, {1}));
    EXPECT_TRUE(m_List.empty());
}

// A generation removed at reading leaves the set's protected size without
// its stream as soon as its header was read and its id is above 0; with no
// readable header nothing tells what it protected, and a recycled one
// protects nothing.  Its stored bytes leave the stored size too, a store
// entry's as the store counts it (its data length), as for a file.
TEST_F(HealingLoad, ARemovalAtReadingTakesItsStreamOffTheProtectedSizeOnlyWhenItsHeaderWasRead)
{
    // The first two leave a header that can still be read; the third spoils its first byte, so
    // that nothing in it counts. That difference and the sign of the id decide bStreamGoes.
    enum class HealLoadFault { IndexPastEnd, NoBackupTime, NotAStoredFile };
    const struct {
        const char* pszCase;
        HealLoadFault fault;
        int64_t nGen;
        bool bInStore;
        bool bStreamGoes;
    } cases[] = {
        {"index fault", HealLoadFault::IndexPastEnd, 2, false, true},
        {"no backup time", HealLoadFault::NoBackupTime, 2, false, true},
        {"header not a stored file's", HealLoadFault::NotAStoredFile, 2, false, false},
        {"recycled, index fault", HealLoadFault::IndexPastEnd, -2, false, false},
        {"store entry, index fault", HealLoadFault::IndexPastEnd, 2, true, true},
        {"store entry, header not a stored file's", HealLoadFault::NotAStoredFile, 2, true, false},
    };
    std::filesystem::create_directories(std::filesystem::path(PhysicalPath(1)).parent_path());
    // Enough protected bytes at the director that no change can reach 0.
    GetQvDirector().AddBackupSize(m_Context.nClientId, m_Context.nSetId, 1 << 20, 1 << 20, __FILE__, __LINE__);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        SChainFile gen = m_Chain.files[1];
        gen.generation = c.nGen;
        if (c.fault == HealLoadFault::IndexPastEnd)
            gen.damage.infoSizePastEnd = true;
        if (c.fault == HealLoadFault::NoBackupTime)
            gen.backupTime = 0;
        Bytes bytes = StoredFileBytes(gen);
        if (c.fault == HealLoadFault::NotAStoredFile)
            bytes[0] = 'X';
        // The protected size counts the file size plus the ACL, the stored size the bytes as
        // written, so the two falls are checked against different numbers.
        const auto nStream = static_cast<int64_t>(gen.fileSize + gen.acl.size());
        // With 0 here, a stream taken off and one left alone would look the same in the checks
        // below.
        ASSERT_GT(nStream, 0);

        m_List.clear();
        m_Deleted.clear();
        m_Errors.clear();
        m_bRetry = false;
        int64_t nStoredBefore = 0, nProtectedBefore = 0, nNative = 0;
        // Taken before the file or entry is written. The expected fall by exactly the length of
        // the bytes therefore also relies on the writing here adding nothing to the director's
        // sizes.
        GetQvDirector().GetSizeInfo(nStoredBefore, nProtectedBefore, nNative);
        std::shared_ptr<CFileStore> pStore;
        if (c.bInStore) {
            pStore = OpenStore();
            CApiError err;
            ASSERT_TRUE(pStore->WriteEntry(static_cast<int32_t>(kHealLoadIds[5]), static_cast<int32_t>(c.nGen),
                                           bytes.data(), static_cast<int32_t>(bytes.size()), err))
                << err.m_sText;
            EXPECT_TRUE(LoadStore(pStore, {c.nGen}));
        } else {
            std::ofstream(PhysicalPath(c.nGen), std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            EXPECT_TRUE(LoadDisk({c.nGen}));
            EXPECT_FALSE(std::filesystem::exists(PhysicalPath(c.nGen)));
        }
        EXPECT_EQ(m_Deleted, (std::set<int64_t>{c.nGen}));
        EXPECT_FALSE(m_bRetry);
        ASSERT_EQ(m_Errors.size(), 1u);

        const int64_t nProtectedGone = c.bStreamGoes ? nStream : 0;
        int64_t nStored = 0, nProtected = 0;
        GetQvDirector().GetSizeInfo(nStored, nProtected, nNative);
        EXPECT_EQ(nProtected - nProtectedBefore, -nProtectedGone);
        EXPECT_EQ(m_Errors[0].nProtectedRemoved, nProtectedGone) << "what a partner's copy gives back";
        EXPECT_EQ(nStored - nStoredBefore, -static_cast<int64_t>(bytes.size()));
        if (pStore) {
            EXPECT_FALSE(pStore->HasEntry(static_cast<int32_t>(kHealLoadIds[5]), static_cast<int32_t>(c.nGen)));
            pStore->Close();
        }
    }
}

// Plain generation files whose data ends before the length their header
// announces are proven damage, deleted with the refusal; what announces no
// length of its own (a sparse file, a library stub, compressed data that is
// not empty) is kept.
TEST_F(HealingLoad, PlainDataCutShortOfItsHeaderIsDeleted)
{
    const Bytes data = Pattern(4000, 3);
    const Bytes acl = Pattern(32, 4);
    const Bytes signature(16, 0x5C);
    // The header announces 4000 data bytes in each case, whatever nData says. Signed and 100 bytes
    // short means 3900 data bytes and 16 of signature, 3916 where 4016 belong; one byte short
    // behind the ACL means 32 + 3999 = 4031 of 4032.
    struct Case {
        const char* pszCase;
        uint64_t nFlags;
        uint8_t nCompression;
        uint64_t nAttributes;
        size_t nAcl;
        size_t nData;       // data bytes stored of the 4000 announced
        bool bDeleted;
    };
    // For compressed data the header's length says nothing about the bytes stored, so only an
    // empty rest proves a cut: with 0 bytes the file is deleted, with 1 byte it is kept.
    const Case cases[] = {
        {"whole, signed", extendfs::kFileFlagSigned, 0, 0x20, 0, 4000, false},
        {"whole, with an ACL", 0, 0, 0x20, 32, 4000, false},
        {"signed, 100 bytes short", extendfs::kFileFlagSigned, 0, 0x20, 0, 3900, true},
        {"one byte short behind an ACL", 0, 0, 0x20, 32, 3999, true},
        {"compressed, cut at its data's start", 0, 2, 0x20, 0, 0, true},
        {"compressed, one byte left", 0, 2, 0x20, 0, 1, false},
        {"sparse, short", 0, 0, 0x220, 0, 10, false},
        {"library stub", extendfs::kFileFlagClientLibrary, 0, 0x20, 0, 0, false},
    };
    std::filesystem::create_directories(std::filesystem::path(PhysicalPath(1)).parent_path());
    GetQvDirector().AddBackupSize(m_Context.nClientId, m_Context.nSetId, 1 << 20, 1 << 20, __FILE__, __LINE__);
    std::vector<int64_t> ids;
    std::vector<int64_t> kept;
    std::set<int64_t> deleted;
    // Raised before its first use, so the cases get the ids 11 to 18, and an id minus 11 is the
    // index into cases that the traces below rely on.
    int64_t nGen = 10;
    for (const Case& c : cases) {
        ++nGen;
        extendfs::CDataHeader h = NoCipherHeader(data.size() + c.nAcl);
        h.fileSize = data.size();
        h.fileFlags = c.nFlags;
        h.compressionType = c.nCompression;
        h.fileAttributes = c.nAttributes;
        h.aclLength = c.nAcl;
        // Above 0 for each file, because a header without a backup time is damage of its own and
        // would hide what is tested.
        h.backupTime = 1700000000 + nGen;
        // A library stub needs a link other than 0, or it would be refused for that and not kept.
        h.libraryLinkId = (c.nFlags & extendfs::kFileFlagsLibrary) != 0 ? 5 : 0;
        Bytes body(acl.begin(), acl.begin() + static_cast<std::ptrdiff_t>(c.nAcl));
        body.insert(body.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.nData));
        if ((c.nFlags & extendfs::kFileFlagSigned) != 0)
            body.insert(body.end(), signature.begin(), signature.end());
        WriteFileBytes(PhysicalPath(nGen), StoredFileOf(h, "cut.bin", body));
        ids.push_back(nGen);
        if (c.bDeleted)
            deleted.insert(nGen);
        else
            kept.push_back(nGen);
    }

    EXPECT_TRUE(LoadDisk(ids));
    EXPECT_EQ(HealLoadIdsOf(m_List), kept);
    EXPECT_EQ(m_Deleted, deleted);
    EXPECT_FALSE(m_bRetry);
    ASSERT_EQ(m_Errors.size(), deleted.size());
    for (const healing::HealingReadError& e : m_Errors) {
        SCOPED_TRACE(cases[e.nGenId - 11].pszCase);
        EXPECT_EQ(e.error.m_nNumber, KeyNumber("FILE_SIZE_NOT_MATCH_ERR")) << e.error.m_sText;
        EXPECT_NE(e.error.m_sText.find(e.sPath), std::string::npos) << e.error.m_sText;
        EXPECT_FALSE(std::filesystem::exists(PhysicalPath(e.nGenId)));
    }
    // Being in the list is not enough: the file of a kept generation must still be on disk too.
    for (int64_t nKept : kept)
        EXPECT_TRUE(std::filesystem::exists(PhysicalPath(nKept))) << cases[nKept - 11].pszCase;
}

}  // namespace healingload_test
