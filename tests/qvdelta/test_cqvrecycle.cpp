// Taking generations out of delta chains and the recycle pass, on chains
// of the generator written to a storage location, with the set oracle
// (tests/common/deltachain/storedset.h) after every step: every listed
// generation restores to its original bytes and no recycled file is left
// that nothing needs.  Faults injected into each file operation leave every
// listed generation restorable.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "qvdelta/cqvrecycle.h"
#include "qvsystem/director/director.h"
#include "system/streams/stoppable.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

namespace cqvrecycle_test {

using namespace deltachain;

// The activity: keeps every report; stops from the nStopAt-th question on.
class CTestActivity : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { m_Reports.push_back(error); }
    void Stop() override { m_bStop = true; }
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override { m_bStop = true; }
    bool IsStopRequested() override
    {
        ++m_nAsked;
        if (m_nStopAt > 0 && m_nAsked >= m_nStopAt)
            m_bStop = true;
        return m_bStop;
    }
    bool Has(const char* pszKey) const
    {
        for (const CApiError& e : m_Reports)
            if (e.m_nNumber == KeyNumber(pszKey))
                return true;
        return false;
    }
    std::string Texts() const
    {
        std::string s;
        for (const CApiError& e : m_Reports)
            s += std::to_string(e.m_nNumber) + " " + e.m_sText + "\n";
        return s;
    }
    std::vector<CApiError> m_Reports;
    int m_nAsked = 0;
    int m_nStopAt = 0;
    bool m_bStop = false;
};

class Recycle : public CLiveLocationTest {
protected:
    Recycle() : CLiveLocationTest("qvrecycle_test_") {}

    // One file: generations 1..n, a master and deltas with forward links.
    SSetFile Chain(int nGenerations, unsigned nSeed = 1)
    {
        SSetOptions o;
        o.files = 1;
        o.generations = nGenerations;
        o.seed = nSeed;
        return BuildSet(o).files[0];
    }
    void Write(const SSetFile& file)
    {
        // Every case starts on empty storage.
        EmptyStorage();
        WriteChain(file.chain);
    }
    void ExpectSound(const SSetFile& file, bool bOrphansToo = true)
    {
        const SSetVerdict v = CheckStoredFile(file, g_sPathManager, Root());
        EXPECT_TRUE(v.problems.empty()) << v.Text();
        if (bOrphansToo) {
            EXPECT_TRUE(v.orphans.empty()) << v.Text();
        }
    }
    static StoredFileKey KeyOf(const SSetFile& file, int64_t g)
    {
        const auto& ids = file.chain.ids;
        return StoredFileKey{ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], g};
    }
    std::map<int64_t, Bytes> Images(const SSetFile& file) const
    {
        return StoredImages(file, g_sPathManager, Root());
    }
    int64_t StoredSize(const SSetFile& file, int64_t g) const
    {
        return static_cast<int64_t>(Images(file).at(g).size());
    }
    // Reads G's headers as the callers do, then takes it out.
    bool Follow(const SSetFile& file, int64_t g, CTestActivity& activity, int64_t& nChange,
                RecycleFlags flags = RecycleFlags(), platformfs::CFSFaultInjector* pFaults = nullptr,
                FSFaultKind eKind = FSFaultKind::Open, unsigned nCall = 0,
                const std::pair<FSFaultKind, unsigned>* pSecond = nullptr)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, file.chain.ids[0], file.chain.ids[1], file.chain.ids[2],
                                  file.chain.ids[3], file.chain.ids[4], file.chain.ids[5], g);
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError error;
        EXPECT_TRUE(ReadDeltaHeaderByPath(sPath, header, delta, error, 0)) << error.m_sText;
        if (pFaults)
            pFaults->Arm(eKind, nCall, EIO);
        // A second kind armed (or, with call 0, only counted) from here on.
        if (pFaults && pSecond)
            pFaults->Arm(pSecond->first, pSecond->second, EIO);
        return FollowDeltaLinkChain(flags, KeyOf(file, g), &activity, nChange, header, delta);
    }
    static SParsedFile Parsed(const std::map<int64_t, Bytes>& images, int64_t g)
    {
        return ParseStoredFile(images.at(g));
    }
    // The set's stored and protected size at the director.
    static SCountedBytes DirectorSizes(const SSetFile& file)
    {
        SCountedBytes sizes;
        sizes.stored = GetQvDirector().GetSetQvSize(file.chain.ids[1], file.chain.ids[2]);
        sizes.protectedBytes = GetQvDirector().GetSetProtSize(file.chain.ids[1], file.chain.ids[2]);
        return sizes;
    }
    SCountedBytes Counted(const SSetFile& file) const
    {
        return CountedBytes(file, g_sPathManager, Root(), !Settings().GetBool(configid::kSizeAccounting));
    }
    // The director's sizes moved by exactly what left the storage since
    // before (both taken before the run).
    void ExpectDirectorMoved(const SSetFile& file, const SCountedBytes& director, const SCountedBytes& counted)
    {
        const SCountedBytes now = Counted(file);
        const SCountedBytes moved = DirectorSizes(file);
        EXPECT_EQ(moved.stored - director.stored, now.stored - counted.stored);
        EXPECT_EQ(moved.protectedBytes - director.protectedBytes, now.protectedBytes - counted.protectedBytes);
    }
};

TEST_F(Recycle, ALinkLoopChangesNothing)
{
    SSetFile file = Chain(3);
    file.chain.Find(2)->next = 2;
    Write(file);
    const auto before = Images(file);
    CTestActivity activity;
    int64_t nChange = 1;
    EXPECT_FALSE(Follow(file, 2, activity, nChange));
    EXPECT_TRUE(activity.Has("QVERR_DELTA_LINK_LOOP")) << activity.Texts();
    EXPECT_EQ(nChange, 0);
    EXPECT_TRUE(Images(file) == before);
}

// The newest generation (no dependent) goes with every recycled one behind
// it; the first live base loses its forward link.
TEST_F(Recycle, RemovingTheNewestDeletesTheRecycledBasesBehindIt)
{
    for (bool bCountDeltas : {false, true}) {
        SCOPED_TRACE(bCountDeltas ? "recycled deltas counted" : "recycled deltas not counted");
        COverrideSettings settings;
        settings.SetLong(configid::kSizeAccounting, bCountDeltas ? 0 : 1);
        SSetFile file = Chain(4);
        RecycleInModel(file, 2);
        RecycleInModel(file, 3);
        Write(file);
        const int64_t n4 = StoredSize(file, 4), n2 = StoredSize(file, -2), n3 = StoredSize(file, -3);
        CTestActivity activity;
        int64_t nChange = 0;
        ASSERT_TRUE(Follow(file, 4, activity, nChange)) << activity.Texts();
        file.listed.erase(4);
        ExpectSound(file);
        const auto images = Images(file);
        EXPECT_EQ(images.size(), 1u);
        EXPECT_EQ(Parsed(images, 1).header.libraryLinkId, 0);
        EXPECT_EQ(nChange, -n4 - (bCountDeltas ? n2 + n3 : 0));
    }
}

// With a dependent: recycled under -G and both neighbours relinked; with a
// recycled file of that number already there, or recycling off, the
// dependent is rebuilt as a master and G deleted.
TEST_F(Recycle, ABaseWithADependentIsRecycledOrItsDependentRebuilt)
{
    struct Case {
        const char* pszName;
        bool bRecyclingOn;
        bool bRecycledExists;
        bool bRecycled;
    };
    const Case cases[] = {
        {"recycled", true, false, true},
        {"recycling off", false, false, false},
        {"-G exists already", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        COverrideSettings settings;
        settings.SetLong(configid::kRecycling, c.bRecyclingOn ? 1 : 0);
        SSetFile file = Chain(4, 5);
        Write(file);
        if (c.bRecycledExists) {
            // A stray recycled file of that number, no chain member.
            SChainFile stray = *file.chain.Find(1);
            stray.generation = -2;
            std::string sWhy;
            SDeltaChain one{file.chain.ids, {stray}};
            ASSERT_TRUE(WriteChainUnderRoot(one, g_sPathManager, Root(), sWhy)) << sWhy;
        }
        const int64_t n2 = StoredSize(file, 2);
        CTestActivity activity;
        int64_t nChange = 0;
        ASSERT_TRUE(Follow(file, 2, activity, nChange)) << activity.Texts();
        file.listed.erase(2);
        const auto images = Images(file);
        if (c.bRecycled) {
            ASSERT_EQ(images.count(-2), 1u);
            EXPECT_EQ(Parsed(images, 3).deltaHeader.previousId, -2);
            EXPECT_EQ(Parsed(images, 1).header.libraryLinkId, -2);
            EXPECT_EQ(nChange, -n2);
            ExpectSound(file);
        } else {
            EXPECT_EQ(images.count(2), 0u);
            EXPECT_EQ(Parsed(images, 3).header.fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagMasterDelta);
            EXPECT_EQ(Parsed(images, 1).header.libraryLinkId, 0);
            EXPECT_EQ(nChange, StoredSize(file, 3) - static_cast<int64_t>(StoredFileBytes(*file.chain.Find(3)).size()) - n2);
            const SSetVerdict v = CheckStoredFile(file, g_sPathManager, Root());
            EXPECT_TRUE(v.problems.empty()) << v.Text();
            if (!c.bRecycledExists) {
                EXPECT_TRUE(v.orphans.empty()) << v.Text();
            }
        }
    }
}

// The dependent's recorded base time may be an hour off (an older writer's
// daylight-saving shift); any other difference keeps the chain as it was.
TEST_F(Recycle, TheDependentsBaseTimeMayDifferByExactlyOneHour)
{
    for (int64_t nShift : {3600, -3600, 3601, 1}) {
        SCOPED_TRACE(nShift);
        SSetFile file = Chain(3);
        file.chain.Find(3)->previousBackupTime += nShift;
        Write(file);
        const auto before = Images(file);
        CTestActivity activity;
        int64_t nChange = 0;
        const bool bOk = Follow(file, 2, activity, nChange);
        if (nShift == 3600 || nShift == -3600) {
            EXPECT_TRUE(bOk) << activity.Texts();
            file.listed.erase(2);
            EXPECT_EQ(Parsed(Images(file), 3).deltaHeader.previousId, -2);
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_TRUE(Images(file) == before);
        }
        ExpectSound(file);
    }
}

// A stop during the master rebuild discards the partial file: the chain
// stays untouched.
TEST_F(Recycle, AStopDuringTheRebuildLeavesTheChain)
{
    COverrideSettings settings;
    settings.SetLong(configid::kRecycling, 0);
    SSetOptions o;
    o.files = 1;
    o.generations = 3;
    o.size = 200000;
    SSetFile file = BuildSet(o).files[0];
    Write(file);
    const auto before = Images(file);
    for (int nStopAt : {1, 3}) {
        SCOPED_TRACE(nStopAt);
        CTestActivity activity;
        activity.m_nStopAt = nStopAt;
        int64_t nChange = 0;
        EXPECT_FALSE(Follow(file, 2, activity, nChange));
        EXPECT_TRUE(activity.Has("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << activity.Texts();
        EXPECT_TRUE(Images(file) == before);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Path("loc1/tmp"), ec))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(Recycle, RecycleMasterFileWithoutRecycledGenerationsOrWithRecyclingOffDoesNothing)
{
    SSetFile file = Chain(3);
    Write(file);
    SSetFile recycled = Chain(4, 9);
    recycled.chain.ids[5] = 8;
    RecycleInModel(recycled, 2);
    std::string sWhy;
    ASSERT_TRUE(WriteChainUnderRoot(recycled.chain, g_sPathManager, Root(), sWhy)) << sWhy;
    const auto before = Images(file);
    const auto beforeRecycled = Images(recycled);
    CTestActivity activity;
    RecycleFlags flags;
    int64_t nSize = 5;
    ASSERT_TRUE(RecycleMasterFile(flags, KeyOf(file, 0), nSize, &activity));
    EXPECT_EQ(nSize, 0);
    EXPECT_TRUE(Images(file) == before);
    COverrideSettings settings;
    settings.SetLong(configid::kRecycling, 0);
    ASSERT_TRUE(RecycleMasterFile(flags, KeyOf(recycled, 0), nSize, &activity));
    EXPECT_EQ(nSize, 0);
    EXPECT_TRUE(Images(recycled) == beforeRecycled);
    EXPECT_EQ(flags.bDeletedFailed, 0);
}

// Three chains in backup-time order: [1, -2, 3], [master 4, 5], [master 6],
// chain length 3 (interval 7).  The first run takes 1 and 3 (re-encoded
// against 1, -2 deleted), goes on across the boundary with 4 re-encoded
// as a delta of 3 and 5 unchanged; the third chain starts a new run and 6
// stays a master.
SSetFile ThreeChains()
{
    SChainOptions o;
    o.blockSize = 512;
    o.redirects = true;
    o.signatures = true;
    o.nextLinks = true;
    o.ids = {3, 4, 5, 1, 6, 7};
    SSetFile file;
    const std::vector<Bytes> a = SimilarGenerations(5000, 3, 512, 1);
    const std::vector<Bytes> b = SimilarGenerations(5200, 2, 512, 1);
    const std::vector<Bytes> c = SimilarGenerations(4000, 1, 512, 3);
    SDeltaChain first = BuildChain(a, o);
    o.firstGeneration = 4;
    o.firstBackupTime += 10 * 86400;
    SDeltaChain second = BuildChain(b, o);
    o.firstGeneration = 6;
    o.firstBackupTime += 10 * 86400;
    SDeltaChain third = BuildChain(c, o);
    file.chain = first;
    for (const SDeltaChain* p : {&second, &third})
        file.chain.files.insert(file.chain.files.end(), p->files.begin(), p->files.end());
    for (size_t i = 0; i < a.size(); ++i)
        file.listed[1 + static_cast<int64_t>(i)] = a[i];
    file.listed[4] = b[0];
    file.listed[5] = b[1];
    file.listed[6] = c[0];
    RecycleInModel(file, 2);
    return file;
}

TEST_F(Recycle, ThePassCutsRunsAtTheChainLength)
{
    COverrideSettings settings;
    settings.SetLong(configid::kDeltaChainLength, 3);
    SSetFile file = ThreeChains();
    Write(file);
    const SCountedBytes director = DirectorSizes(file), counted = Counted(file);
    CTestActivity activity;
    RecycleFlags flags;
    int64_t nSize = 0;
    ASSERT_TRUE(RecycleMasterFile(flags, KeyOf(file, 0), nSize, &activity)) << activity.Texts();
    EXPECT_EQ(nSize, 0);
    EXPECT_EQ(flags.bDeletedFailed, 0);
    ExpectSound(file);
    ExpectDirectorMoved(file, director, counted);
    const auto images = Images(file);
    EXPECT_EQ(images.count(-2), 0u);
    EXPECT_EQ(Parsed(images, 3).deltaHeader.previousId, 1);
    EXPECT_EQ(Parsed(images, 4).header.fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagDelta);
    EXPECT_EQ(Parsed(images, 4).deltaHeader.previousId, 3);
    EXPECT_EQ(Parsed(images, 5).deltaHeader.previousId, 4);
    EXPECT_EQ(Parsed(images, 6).header.fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagMasterDelta);
}

// A generation whose re-encoding fails on its own bad data is deleted and
// reported through the flags; a failed write of the re-encoding is no
// fault of the data: the pass stops and deletes nothing of the chain.
TEST_F(Recycle, AFailedReencodingDeletesOnlyOnADataError)
{
    COverrideSettings settings;
    settings.SetLong(configid::kDeltaChainLength, 3);
    {
        SCOPED_TRACE("damaged recycled base");
        SSetFile file = ThreeChains();
        file.chain.Find(-2)->damage.changedBlock = 0;
        Write(file);
        const SCountedBytes director = DirectorSizes(file), counted = Counted(file);
        CTestActivity activity;
        RecycleFlags flags;
        int64_t nSize = 0;
        ASSERT_TRUE(RecycleMasterFile(flags, KeyOf(file, 0), nSize, &activity)) << activity.Texts();
        EXPECT_EQ(flags.bDeletedFailed, 1);
        file.listed.erase(3);
        ExpectSound(file);
        // The dropped generation's stored and protected bytes both leave.
        ExpectDirectorMoved(file, director, counted);
    }
    std::filesystem::remove_all(Path("loc1/data"));
    {
        SCOPED_TRACE("failed write");
        SSetFile file = ThreeChains();
        Write(file);
        const auto before = Images(file);
        const SCountedBytes director = DirectorSizes(file);
        CTestActivity activity;
        RecycleFlags flags;
        int64_t nSize = 0;
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Write, 1, ENOSPC);
        EXPECT_FALSE(RecycleMasterFile(flags, KeyOf(file, 0), nSize, &activity));
        EXPECT_TRUE(faults.Fired(FSFaultKind::Write));
        EXPECT_EQ(flags.bDeletedFailed, 0);
        EXPECT_TRUE(Images(file) == before);
        ExpectSound(file);
        // A pass that stopped sends nothing.
        EXPECT_EQ(DirectorSizes(file).stored, director.stored);
        EXPECT_EQ(DirectorSizes(file).protectedBytes, director.protectedBytes);
    }
}

// A rebuild of the dependent that fails on a condition of the server (here
// a full disk at its first write) leaves false; with the fallback allowed
// the recycle pass then consolidates the whole file (the recycled base
// goes, its dependent is re-encoded against the master) and sends exactly
// the bytes it freed to the director; without it nothing changes.
TEST_F(Recycle, AFailedRebuildFallsBackToThePassWhenAllowed)
{
    COverrideSettings settings;
    settings.SetLong(configid::kRecycling, 0);
    for (uint8_t nAllow : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(nAllow ? "fallback allowed" : "no fallback");
        SSetFile file = Chain(4, 11);
        RecycleInModel(file, 2);
        Write(file);
        const auto before = Images(file);
        const SCountedBytes director = DirectorSizes(file), counted = Counted(file);
        CTestActivity activity;
        RecycleFlags flags;
        flags.bAllowPass = nAllow;
        int64_t nChange = 0;
        platformfs::CFSFaultInjector faults;
        // Generation 3 leaves; its dependent 4 is to become a master.
        EXPECT_FALSE(Follow(file, 3, activity, nChange, flags, &faults, FSFaultKind::Write, 1));
        EXPECT_TRUE(faults.Fired(FSFaultKind::Write));
        ExpectSound(file);
        const auto images = Images(file);
        if (nAllow == 0) {
            EXPECT_TRUE(images == before);
            EXPECT_EQ(DirectorSizes(file).stored, director.stored);
            continue;
        }
        EXPECT_EQ(images.count(-2), 0u);
        EXPECT_EQ(Parsed(images, 3).deltaHeader.previousId, 1);
        EXPECT_EQ(Parsed(images, 4).deltaHeader.previousId, 3);
        EXPECT_EQ(Parsed(images, 4).header.fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagDelta);
        ExpectDirectorMoved(file, director, counted);
    }
}

// A damaged generation goes with the recycled generations next to it; its
// first live dependent is re-encoded against its first live base (a master
// when there is none), a newest one's base loses its forward link.  The
// counter moves by exactly the counted bytes that left the storage.
TEST_F(Recycle, DeleteChainedGenerationRepairsTheChainAroundTheGeneration)
{
    struct Case {
        const char* pszName;
        int nGenerations;
        std::vector<int64_t> recycled;
        int64_t nDeleted;
        int64_t nDependent;  // re-encoded, 0 none
        int64_t nBase;       // its new base (0: a master), or the base whose link is cleared
        bool bCountDeltas;
    };
    const Case cases[] = {
        {"middle delta", 4, {}, 3, 4, 2, false},
        {"between recycled ones", 5, {2, 4}, 3, 5, 1, false},
        {"between recycled ones, recycled deltas counted", 5, {2, 4}, 3, 5, 1, true},
        // A recycled master counts until it goes, whatever setting 13 says.
        {"next to a recycled master", 4, {1}, 2, 3, 0, false},
        {"next to a recycled master, recycled deltas counted", 4, {1}, 2, 3, 0, true},
        {"the master", 3, {}, 1, 2, 0, false},
        {"the newest", 3, {}, 3, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        COverrideSettings settings;
        settings.SetLong(configid::kSizeAccounting, c.bCountDeltas ? 0 : 1);
        SSetFile file = Chain(c.nGenerations, 13);
        for (int64_t g : c.recycled)
            RecycleInModel(file, g);
        Write(file);
        const SCountedBytes counted = Counted(file);
        CTestActivity activity;
        int64_t nChange = 7;
        ASSERT_TRUE(DeleteChainedGeneration(KeyOf(file, c.nDeleted), &activity, nChange)) << activity.Texts();
        file.listed.erase(c.nDeleted);
        ExpectSound(file);
        const auto images = Images(file);
        EXPECT_EQ(images.count(c.nDeleted), 0u);
        for (int64_t g : c.recycled)
            EXPECT_EQ(images.count(-g), 0u) << g;
        if (c.nDependent != 0) {
            const SParsedFile dependent = Parsed(images, c.nDependent);
            if (c.nBase == 0) {
                EXPECT_EQ(dependent.header.fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagMasterDelta);
            } else {
                EXPECT_EQ(dependent.deltaHeader.previousId, c.nBase);
            }
        } else {
            EXPECT_EQ(Parsed(images, c.nBase).header.libraryLinkId, 0);
        }
        EXPECT_EQ(nChange - 7, Counted(file).stored - counted.stored);
    }
}

// A stop during the dependent's re-encoding, or a failed write of it,
// deletes nothing: the chain is as it was.
TEST_F(Recycle, DeleteChainedGenerationDeletesNothingAfterAStopOrAFailedWrite)
{
    for (bool bStop : {true, false}) {
        SCOPED_TRACE(bStop ? "stop" : "failed write");
        SSetFile file = Chain(4, 17);
        RecycleInModel(file, 2);
        Write(file);
        const auto before = Images(file);
        CTestActivity activity;
        activity.m_bStop = bStop;
        platformfs::CFSFaultInjector faults;
        if (!bStop)
            faults.Arm(FSFaultKind::Write, 1, ENOSPC);
        int64_t nChange = 0;
        EXPECT_FALSE(DeleteChainedGeneration(KeyOf(file, 3), &activity, nChange));
        EXPECT_TRUE(bStop ? activity.Has("QVERR_OPTIMIZATION_INTERRUPTED") : faults.Fired(FSFaultKind::Write))
            << activity.Texts();
        EXPECT_TRUE(Images(file) == before);
        ExpectSound(file);
    }
}

TEST_F(Recycle, IsStopInterruptionTellsAStopFromAFileFailure)
{
    CApiError none;
    EXPECT_TRUE(IsStopInterruption(none));
    CApiError system;
    system.SetError(EIO, "x", 0x307);
    EXPECT_TRUE(IsStopInterruption(system));
    for (const char* pszKey :
         {"QVERR_OPTIMIZATION_INTERRUPTED", "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP", "QVERR_NOT_ENOUGH_MEMORY"}) {
        CApiError e;
        e.m_nType = 0x301;
        e.m_nNumber = KeyNumber(pszKey);
        EXPECT_TRUE(IsStopInterruption(e)) << pszKey;
    }
    CApiError loop;
    loop.m_nType = 0x301;
    loop.m_nNumber = KeyNumber("QVERR_DELTA_LINK_LOOP");
    EXPECT_FALSE(IsStopInterruption(loop));
}

// The messages of the chain operations travel with these numbers.
TEST_F(Recycle, TheMessagesCarryTheirNumbers)
{
    const struct {
        const char* pszKey;
        int32_t nNumber;
    } cases[] = {
        {"QVERR_DELTA_LINK_LOOP", -1072693196},
        {"QVERR_MASTER_RECONSTRUCT_IN_PROGRESS", 1076887685},
        {"QVERR_NOT_ENOUGH_MEMORY", -1072693201},
        {"QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP", -1072692665},
        {"RODOZIRIZ_NO_QVDELTA_FILE_ERR", -1073741677},
        {"QVERR_OPTIMIZATION_INTERRUPTED", -1072692671},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyNumber(c.pszKey), c.nNumber) << c.pszKey;
}

// Every file operation of a removal fails once in turn: on false the chain
// restores as before with G listed, on true as after without it.
TEST_F(Recycle, AFaultAtAnyFileOperationLeavesEveryGenerationRestorable)
{
    struct Way {
        const char* pszName;
        bool bRecycling;
    };
    for (const Way& path : {Way{"recycle", true}, Way{"rebuild", false}}) {
        COverrideSettings settings;
        settings.SetLong(configid::kRecycling, path.bRecycling ? 1 : 0);
        // The operations of a removal that succeeds.
        std::map<FSFaultKind, unsigned> counts;
        {
            SSetFile file = Chain(4, 7);
            RecycleInModel(file, 2);
            Write(file);
            platformfs::CFSFaultInjector faults;
            CTestActivity activity;
            int64_t nChange = 0;
            ASSERT_TRUE(Follow(file, 3, activity, nChange, RecycleFlags(), &faults, FSFaultKind::Open, 0))
                << activity.Texts();
            for (FSFaultKind k : {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Unlink})
                counts[k] = faults.Count(k);
            std::filesystem::remove_all(Path("loc1/data"));
        }
        for (const auto& [kind, nCount] : counts) {
            unsigned nFired = 0;
            for (unsigned n = 1; n <= nCount; ++n) {
                SCOPED_TRACE(std::string(path.pszName) + ": operation kind " +
                             std::to_string(static_cast<int>(kind)) + ", number " + std::to_string(n));
                SSetFile file = Chain(4, 7);
                RecycleInModel(file, 2);
                Write(file);
                CTestActivity activity;
                int64_t nChange = 0;
                bool bOk = false;
                {
                    platformfs::CFSFaultInjector faults;
                    bOk = Follow(file, 3, activity, nChange, RecycleFlags(), &faults, kind, n);
                    nFired += faults.Fired(kind) ? 1u : 0u;
                }
                if (bOk)
                    file.listed.erase(3);
                // A recycled file whose deletion failed may stay behind.
                ExpectSound(file, false);
                std::filesystem::remove_all(Path("loc1/data"));
            }
            // (A later operation may take another way, e.g. a rename that a
            // failed open before it made unnecessary.)
            EXPECT_EQ(nFired > 0, nCount > 0);
        }
    }
}

constexpr FSFaultKind kFileOperations[] = {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename,
                                           FSFaultKind::Unlink};

// The fallback pass of a failed rebuild: the rebuild fails at its first
// write (a full disk), or, when writes are the operations under test, at
// the first open that sends it to the pass; then every file operation of
// the pass fails once in turn.  Whatever the answer, every listed
// generation restores (G stays listed on false) and the director moved by
// exactly the counted bytes that left the storage.
TEST_F(Recycle, AFaultAtAnyFileOperationOfTheFallbackPassLeavesEveryGenerationRestorable)
{
    COverrideSettings settings;
    settings.SetLong(configid::kRecycling, 0);
    struct Run {
        bool bOk = false;
        bool bPassRan = false;   // the pass consolidated the recycled base
        unsigned nCount = 0;     // operations of the kind under test
    };
    // One removal of generation 3 (its base 2 recycled) with the trigger
    // and the kind under test armed (nCall 0: only counted).
    auto removal = [&](FSFaultKind trigger, unsigned nTrigger, FSFaultKind kind, unsigned nCall) {
        Run run;
        SSetFile file = Chain(5, 19);
        RecycleInModel(file, 2);
        Write(file);
        const SCountedBytes director = DirectorSizes(file), counted = Counted(file);
        CTestActivity activity;
        RecycleFlags flags;
        flags.bAllowPass = 1;
        int64_t nChange = 0;
        {
            platformfs::CFSFaultInjector faults;
            const std::pair<FSFaultKind, unsigned> second{kind, nCall};
            run.bOk = Follow(file, 3, activity, nChange, flags, &faults, trigger, nTrigger, &second);
            run.nCount = faults.Count(kind);
        }
        run.bPassRan = Images(file).count(-2) == 0;
        if (run.bOk)
            file.listed.erase(3);
        SCOPED_TRACE(activity.Texts());
        ExpectSound(file, false);
        // The pass sends its own changes; a removal that succeeded hands
        // its change back.
        EXPECT_EQ(DirectorSizes(file).stored - director.stored + (run.bOk ? nChange : 0),
                  Counted(file).stored - counted.stored);
        std::filesystem::remove_all(Path("loc1/data"));
        return run;
    };
    // The open that fails the rebuild and leads to the pass.
    unsigned nOpenTrigger = 0;
    for (unsigned k = 1; k <= 20 && nOpenTrigger == 0; ++k) {
        const Run run = removal(FSFaultKind::Open, k, FSFaultKind::Write, 0);
        if (!run.bOk && run.bPassRan)
            nOpenTrigger = k;
    }
    ASSERT_NE(nOpenTrigger, 0u);
    for (FSFaultKind kind : kFileOperations) {
        const bool bWrites = kind == FSFaultKind::Write;
        const FSFaultKind trigger = bWrites ? FSFaultKind::Open : FSFaultKind::Write;
        const unsigned nTrigger = bWrites ? nOpenTrigger : 1;
        const Run counting = removal(trigger, nTrigger, kind, 0);
        ASSERT_FALSE(counting.bOk);
        ASSERT_TRUE(counting.bPassRan);
        for (unsigned n = 1; n <= counting.nCount; ++n) {
            SCOPED_TRACE("operation kind " + std::to_string(static_cast<int>(kind)) + ", number " +
                         std::to_string(n));
            removal(trigger, nTrigger, kind, n);
        }
    }
}

// Every file operation of DeleteChainedGeneration fails once in turn, for a
// generation between recycled ones (its dependent re-encoded against the
// master, both recycled neighbours deleted) and for a master (its
// dependent rebuilt as a master): on false every generation restores with
// G still listed, on true without it, and the size change handed back is
// exactly the change of the counted bytes either way (a dependent rebuilt
// before the deletion failed changed them too).
TEST_F(Recycle, AFaultAtAnyFileOperationOfDeleteChainedGenerationLeavesEveryGenerationRestorable)
{
    struct Case {
        const char* pszName;
        int nGenerations;
        std::vector<int64_t> recycled;
        int64_t nDeleted;
    };
    const Case cases[] = {
        {"between recycled ones", 5, {2, 4}, 3},
        {"the master", 3, {}, 1},
    };
    for (const Case& c : cases) {
        auto fresh = [&] {
            SSetFile file = Chain(c.nGenerations, 23);
            for (int64_t g : c.recycled)
                RecycleInModel(file, g);
            Write(file);
            return file;
        };
        std::map<FSFaultKind, unsigned> counts;
        {
            SSetFile file = fresh();
            platformfs::CFSFaultInjector faults;
            CTestActivity activity;
            int64_t nChange = 0;
            ASSERT_TRUE(DeleteChainedGeneration(KeyOf(file, c.nDeleted), &activity, nChange)) << activity.Texts();
            for (FSFaultKind k : kFileOperations)
                counts[k] = faults.Count(k);
            std::filesystem::remove_all(Path("loc1/data"));
        }
        for (const auto& [kind, nCount] : counts) {
            unsigned nFired = 0;
            for (unsigned n = 1; n <= nCount; ++n) {
                SCOPED_TRACE(std::string(c.pszName) + ": operation kind " + std::to_string(static_cast<int>(kind)) +
                             ", number " + std::to_string(n));
                SSetFile file = fresh();
                const SCountedBytes counted = Counted(file);
                CTestActivity activity;
                int64_t nChange = 0;
                bool bOk = false;
                {
                    platformfs::CFSFaultInjector faults;
                    faults.Arm(kind, n, EIO);
                    bOk = DeleteChainedGeneration(KeyOf(file, c.nDeleted), &activity, nChange);
                    nFired += faults.Fired(kind) ? 1u : 0u;
                }
                if (bOk)
                    file.listed.erase(c.nDeleted);
                SCOPED_TRACE(activity.Texts());
                ExpectSound(file, false);
                EXPECT_EQ(nChange, Counted(file).stored - counted.stored) << activity.Texts();
                std::filesystem::remove_all(Path("loc1/data"));
            }
            EXPECT_EQ(nFired > 0, nCount > 0);
        }
    }
}

}  // namespace cqvrecycle_test
