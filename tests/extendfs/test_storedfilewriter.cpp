// The stored-file writer's commit across locations: where the new file, the
// parent's link and the replaced copy end up, and, with a fault injected
// into every file operation of the commit, that the path still reads a whole
// old or new copy and every location's usage moves exactly as its files do.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platformfsfaults.h"
#include "writerfixture.h"

using platformfs::CFSFaultInjector;

namespace storedwritertest {

constexpr FSFaultKind kKinds[] = {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Unlink};

const char* KindName(FSFaultKind eKind)
{
    switch (eKind) {
    case FSFaultKind::Open:
        return "open";
    case FSFaultKind::Write:
        return "write";
    case FSFaultKind::Rename:
        return "rename";
    case FSFaultKind::Unlink:
        return "unlink";
    case FSFaultKind::List:
        return "list";
    case FSFaultKind::Read:
        return "read";
    case FSFaultKind::Sync:
        return "sync";
    }
    return "?";
}

// Where the old copy lies before the commit (0: no old copy; a location
// other than 1 is reached through a link on location 1, the parent's) and
// where the commit is aimed (bKeep: at the parent's location).
struct Scenario {
    const char* pszName;
    int64_t nOld;
    int64_t nTarget;
    bool bKeep;
};

const Scenario kScenarios[] = {
    {"new file beside its parent", 0, 1, false},
    {"new file on another location", 0, 2, false},
    {"copy beside its parent replaced elsewhere", 1, 2, false},
    {"linked copy replaced beside its parent", 2, 1, true},
    {"linked copy replaced on a third location", 2, 3, false},
    {"linked copy replaced in place", 2, 2, false},
    {"copy beside its parent replaced in place", 1, 1, false},
};

const std::string kOld = "old generation, complete";
const std::string kNew = "new generation, complete and somewhat longer";

class StoredFileWriterTest : public WriterTest {
protected:
    // Fresh locations with the scenario's old copy (counted where it lies).
    void Prepare(const Scenario& scenario)
    {
        m_Manager.ClearLocations();
        std::error_code ec;
        for (int64_t nId : {1, 2, 3})
            std::filesystem::remove_all(Root(nId), ec);
        UseLocations({1, 2, 3});
        for (int64_t nId : {1, 2, 3}) {
            Location(nId).SetExtGroupId(nId - 1);
            // The parent directory exists everywhere, so that the commit
            // creates no directory and the files alone tell the usage.
            PutDir(nId, "data/w");
        }
        if (scenario.nOld != 0) {
            PutFile(scenario.nOld, kFile, kOld);
            Location(scenario.nOld).UpdateData(static_cast<int64_t>(kOld.size()), 1);
            if (scenario.nOld != 1)
                PutLink(1, kFile, scenario.nOld);
        }
    }
    // Creates, writes and commits the new generation (bDurable: a commit
    // that forces it to disk); pfnBeforeClose runs between the write and the
    // close.
    bool Commit(const Scenario& scenario, const std::string& sContent, CSimpleErrorHolder& holder,
                const std::function<void()>& pfnBeforeClose = {}, bool bDurable = false)
    {
        long nGroup = static_cast<long>(scenario.nTarget - 1);
        std::string sTemp;
        CApiError err;
        CStoredFileWriter* pWriter = m_Manager.CreateFile(kFile, true, err, nGroup, sTemp, nullptr, scenario.bKeep);
        if (!pWriter) {
            ADD_FAILURE() << scenario.pszName << ": " << err.m_sText;
            return false;
        }
        EXPECT_EQ(pWriter->GetLocation()->GetId(), scenario.nTarget) << scenario.pszName;
        EXPECT_TRUE(pWriter->Write(sContent.data(), static_cast<int32_t>(sContent.size()), err)) << err.m_sText;
        pWriter->SetSyncOnCommit(bDurable);
        if (pfnBeforeClose)
            pfnBeforeClose();
        const bool bOk = pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder);
        delete pWriter;
        return bOk;
    }
    // What the path reads: a whole generation, or nothing when there was none.
    void ExpectWhole(const Scenario& scenario, bool bCommitted, const std::string& sWhat)
    {
        std::string sContent;
        CApiError err;
        const bool bRead = writertest::ReadStored(m_Manager, kFile, sContent, err);
        if (bCommitted || scenario.nOld != 0) {
            ASSERT_TRUE(bRead) << sWhat << ": " << err.m_sText;
            EXPECT_EQ(sContent, bCommitted ? kNew : kOld) << sWhat;
        } else {
            EXPECT_FALSE(bRead) << sWhat;
            EXPECT_EQ(err.m_nNumber, ENOENT) << sWhat << ": " << err.m_sText;
        }
    }
};

}  // namespace storedwritertest

using namespace storedwritertest;

TEST_F(StoredFileWriterTest, CommitPlacesFileLinkAndReplacedCopy)
{
    for (const Scenario& scenario : kScenarios) {
        Prepare(scenario);
        writertest::DiskUsage before[4];
        extendfs::StorageLocationInfo info[4];
        Snapshot(before, info);
        CSimpleErrorHolder holder;
        ASSERT_TRUE(Commit(scenario, kNew, holder)) << scenario.pszName;
        EXPECT_TRUE(holder.m_Errors.empty()) << scenario.pszName << ": " << holder.m_Errors[0].m_sText;

        EXPECT_EQ(Stored(kFile), kNew) << scenario.pszName;
        EXPECT_EQ(Holder(kFile), scenario.nTarget) << scenario.pszName;
        // The parent's link names the new location exactly when it is not
        // the parent's.
        const std::string sLink = OnLocation(1, kFile) + ".lnk";
        EXPECT_EQ(Exists(sLink), scenario.nTarget != 1) << scenario.pszName;
        if (scenario.nTarget != 1) {
            extendfs::CLinkFile link;
            CApiError err;
            ASSERT_TRUE(link.Read(sLink.c_str(), err)) << err.m_sText;
            EXPECT_EQ(link.GetLocationId(), scenario.nTarget) << scenario.pszName;
        }
        // A replaced copy went to the trash of the location it lay on, also
        // when the new file took its place there.
        if (scenario.nOld != 0) {
            if (scenario.nOld != scenario.nTarget) {
                EXPECT_FALSE(Exists(OnLocation(scenario.nOld, kFile))) << scenario.pszName;
            }
            const writertest::DiskUsage trash = writertest::MeasureDisk(Root(scenario.nOld));
            EXPECT_EQ(trash.nTrashFiles, 1) << scenario.pszName;
            EXPECT_EQ(trash.nTrashBytes, static_cast<int64_t>(kOld.size())) << scenario.pszName;
        }
        EXPECT_EQ(CountEntries(Root(scenario.nTarget) + "/tmp"), 0u) << scenario.pszName;
        ExpectUsageFollowsDisk(before, info, scenario.pszName);
    }
}

// Every open, write, rename and deletion of the commit fails in turn (and,
// after a failed rename of the move, every operation of the copy that stands
// in for it): the path reads the whole old copy when the close fails and the
// whole new one when it succeeds, the usage follows the files, and a commit
// without faults afterwards succeeds.
TEST_F(StoredFileWriterTest, FaultsInTheCommitKeepAWholeCopyReachable)
{
    std::map<std::string, int> outcomes;
    for (const Scenario& scenario : kScenarios) {
        // The operations of a commit without faults, and of one whose move
        // must fall back to a copy.
        unsigned nCounts[kFSFaultKinds] = {};
        unsigned nFallbackCounts[kFSFaultKinds] = {};
        for (bool bFallback : {false, true}) {
            Prepare(scenario);
            CSimpleErrorHolder holder;
            CFSFaultInjector faults;
            ASSERT_TRUE(Commit(scenario, kNew, holder, [&] {
                for (FSFaultKind eKind : kKinds)
                    faults.Arm(eKind, 0, 0);
                if (bFallback)
                    faults.Arm(FSFaultKind::Rename, 1, EXDEV);
            })) << scenario.pszName;
            for (FSFaultKind eKind : kKinds)
                (bFallback ? nFallbackCounts : nCounts)[static_cast<int>(eKind)] = faults.Count(eKind);
        }
        ASSERT_GT(nCounts[static_cast<int>(FSFaultKind::Rename)], 0u) << scenario.pszName;

        // One fault, or the move's rename and then one fault in the copy.
        struct Run {
            bool bFallback;
            FSFaultKind eKind;
            unsigned nCall;
        };
        std::vector<Run> vRuns;
        for (FSFaultKind eKind : kKinds) {
            for (unsigned n = 1; n <= nCounts[static_cast<int>(eKind)]; ++n)
                vRuns.push_back({false, eKind, n});
            if (eKind != FSFaultKind::Rename)
                for (unsigned n = 1; n <= nFallbackCounts[static_cast<int>(eKind)]; ++n)
                    vRuns.push_back({true, eKind, n});
        }
        for (const Run& run : vRuns) {
            const std::string sWhat = std::string(scenario.pszName) + (run.bFallback ? ", after the move's rename, " : ", ") +
                                      KindName(run.eKind) + " " + std::to_string(run.nCall);
            Prepare(scenario);
            writertest::DiskUsage before[4];
            extendfs::StorageLocationInfo info[4];
            Snapshot(before, info);
            CSimpleErrorHolder holder;
            bool bOk = false;
            {
                CFSFaultInjector faults;
                bOk = Commit(scenario, kNew, holder, [&] {
                    if (run.bFallback)
                        faults.Arm(FSFaultKind::Rename, 1, EXDEV);
                    faults.Arm(run.eKind, run.nCall, EIO);
                });
                EXPECT_TRUE(faults.Fired(run.eKind)) << sWhat;
            }
            ++outcomes[bOk ? (holder.m_Errors.empty() ? "committed" : "committed with a report") : "refused"];
            if (!bOk) {
                EXPECT_FALSE(holder.m_Errors.empty()) << sWhat;
            }
            ExpectWhole(scenario, bOk, sWhat);
            ExpectUsageFollowsDisk(before, info, sWhat);

            // Nothing left behind stops the next generation.
            CSimpleErrorHolder again;
            EXPECT_TRUE(Commit(scenario, kNew, again)) << sWhat;
            ExpectWhole(scenario, true, sWhat + ", committed again");
            ExpectUsageFollowsDisk(before, info, sWhat + ", committed again");
        }
    }
    // Each outcome was reached: the faults hit the move, the link and the
    // removal of the replaced copy.
    EXPECT_GT(outcomes["refused"], 0);
    EXPECT_GT(outcomes["committed with a report"], 0);
    EXPECT_GT(outcomes["committed"], 0);
}

// A commit asked to last a crash forces the file to disk before its move
// and the directories after it; a plain commit forces nothing.  A failed
// forcing fails the commit: before the move the old copy (or nothing) is
// what the path reads and the usage follows the disk; at any forcing the
// path reads a whole copy, and the next commit goes through.
TEST_F(StoredFileWriterTest, ADurableCommitFailsUnlessTheFileAndItsDirectoriesReachTheDisk)
{
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.pszName);
        auto commit = [&](bool bSync, CFSFaultInjector& faults, unsigned nFailing, CSimpleErrorHolder& holder) {
            return Commit(
                scenario, kNew, holder, [&] { faults.Arm(FSFaultKind::Sync, nFailing, nFailing != 0 ? EIO : 0); },
                bSync);
        };
        unsigned nSyncs = 0;
        {
            Prepare(scenario);
            CFSFaultInjector faults;
            CSimpleErrorHolder holder;
            ASSERT_TRUE(commit(false, faults, 0, holder));
            const unsigned nLinkSyncs = faults.Count(FSFaultKind::Sync);   // a link file forces itself
            Prepare(scenario);
            ASSERT_TRUE(commit(true, faults, 0, holder));
            nSyncs = faults.Count(FSFaultKind::Sync);
            EXPECT_GE(nSyncs, nLinkSyncs + 2) << "the file and its directory";
            ExpectWhole(scenario, true, "durable");
        }
        for (unsigned n = 1; n <= nSyncs; ++n) {
            const std::string sWhat = "forcing " + std::to_string(n) + " fails";
            Prepare(scenario);
            writertest::DiskUsage before[4];
            extendfs::StorageLocationInfo info[4];
            Snapshot(before, info);
            CSimpleErrorHolder holder;
            bool bOk = true;
            {
                CFSFaultInjector faults;
                bOk = commit(true, faults, n, holder);
                EXPECT_TRUE(faults.Fired(FSFaultKind::Sync)) << sWhat;
            }
            EXPECT_FALSE(bOk) << sWhat;
            EXPECT_FALSE(holder.m_Errors.empty()) << sWhat;
            std::string sContent;
            CApiError err;
            if (writertest::ReadStored(m_Manager, kFile, sContent, err)) {
                EXPECT_TRUE(sContent == kNew || sContent == kOld) << sWhat << ": " << sContent;
            }
            if (n == 1) {
                ExpectWhole(scenario, false, sWhat);
                ExpectUsageFollowsDisk(before, info, sWhat);
            }
            CSimpleErrorHolder again;
            CFSFaultInjector none;
            EXPECT_TRUE(commit(true, none, 0, again)) << sWhat;
            ExpectWhole(scenario, true, sWhat + ", committed again");
        }
    }
}

TEST_F(StoredFileWriterTest, DiscardKeepAndResume)
{
    const Scenario scenario = kScenarios[1];
    Prepare(scenario);
    writertest::DiskUsage before[4];
    extendfs::StorageLocationInfo info[4];
    Snapshot(before, info);

    // Discard: the temporary file and its charge go.
    long nGroup = 1;
    std::string sTemp;
    CApiError err;
    CStoredFileWriter* pWriter = m_Manager.CreateFile(kFile, true, err, nGroup, sTemp, nullptr, false);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    ASSERT_TRUE(pWriter->Write("discarded", 9, err));
    CSimpleErrorHolder holder;
    EXPECT_TRUE(pWriter->Close(CStoredFileWriter::CLOSE_DISCARD, &holder));
    delete pWriter;
    EXPECT_FALSE(Exists(sTemp));
    ExpectUsageFollowsDisk(before, info, "discarded");

    // Keep, then resume at the end of what was written, twice (the second
    // resume rewinds to an earlier offset and cuts what followed it: those
    // bytes come again, never twice), and commit.
    nGroup = 1;
    pWriter = m_Manager.CreateFile(kFile, true, err, nGroup, sTemp, nullptr, false);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    ASSERT_TRUE(pWriter->Write("first ", 6, err));
    EXPECT_TRUE(pWriter->Close(CStoredFileWriter::CLOSE_KEEP, &holder));
    delete pWriter;
    ASSERT_TRUE(Exists(sTemp));
    ExpectUsageFollowsDisk(before, info, "kept");

    pWriter = m_Manager.ResumeFile(kFile, true, err, 2, sTemp, 6);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    EXPECT_EQ(pWriter->GetPosition(), 6);
    ASSERT_TRUE(pWriter->Write("second and more", 15, err));
    EXPECT_TRUE(pWriter->Close(CStoredFileWriter::CLOSE_KEEP, &holder));
    delete pWriter;
    ExpectUsageFollowsDisk(before, info, "resumed and kept");

    pWriter = m_Manager.ResumeFile(kFile, true, err, 2, sTemp, 6);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    ExpectUsageFollowsDisk(before, info, "cut at the resumed offset");
    ASSERT_TRUE(pWriter->Write("SECOND", 6, err));
    EXPECT_TRUE(pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder));
    delete pWriter;
    EXPECT_TRUE(holder.m_Errors.empty());
    EXPECT_EQ(Stored(kFile), "first SECOND");
    EXPECT_EQ(Holder(kFile), 2);
    ExpectUsageFollowsDisk(before, info, "resumed and committed");

    // An offset beyond the file and a temporary file that is gone: refused,
    // nothing made; a vanished file resumed at 0 is made anew and counted.
    nGroup = 1;
    pWriter = m_Manager.CreateFile(kFile, true, err, nGroup, sTemp, nullptr, false);
    ASSERT_NE(pWriter, nullptr);
    ASSERT_TRUE(pWriter->Write("abc", 3, err));
    EXPECT_TRUE(pWriter->Close(CStoredFileWriter::CLOSE_DISCARD, &holder));
    delete pWriter;
    EXPECT_EQ(m_Manager.ResumeFile(kFile, true, err, 2, sTemp, 3), nullptr);
    EXPECT_FALSE(Exists(sTemp));
    pWriter = m_Manager.ResumeFile(kFile, true, err, 2, sTemp, 0);
    ASSERT_NE(pWriter, nullptr) << err.m_sText;
    ASSERT_TRUE(pWriter->Write("again", 5, err));
    EXPECT_TRUE(pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder));
    delete pWriter;
    EXPECT_EQ(Stored(kFile), "again");
    ExpectUsageFollowsDisk(before, info, "made anew");
}
