// Linking candidate copies that lie in delta chains: stored sets of the
// chain generator (tests/common/deltachain/storedset.h) on a storage
// location below a temporary directory, a library entry made by the real
// new-library step on the test PostgreSQL server, and the set oracle after
// every pass: every listed generation restores to its bytes, a linked one
// is a stub whose restore gives its data from the library, no recycled file
// is left that nothing needs, and the set's stored size at the director
// moved by exactly what the storage did (D + W).  Failures at the stub
// write, in the chain step and at the commit, and a fault at every file
// operation in turn, leave every generation restorable.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/storedset.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvsystem/director/director.h"
#include "system/library/linklibrary.h"
#include "system/library/newlibrary.h"
#include "system/streams/stoppable.h"
#include "util/configids.h"
#include "util/settings.h"
#include "librarystoragefixture.h"

namespace linkdelta_test {

using namespace deltachain;

constexpr int64_t kAccount = 11;
constexpr int64_t kClient = 12;        // the client whose copy makes the entry
constexpr int64_t kChainClient = 22;   // the client whose chain holds the candidate
constexpr int64_t kChainSet = 23;
constexpr int64_t kApplication = 14;
constexpr int64_t kDirectory = 15;
constexpr int64_t kFile = 7;
constexpr uint64_t kAccountKey = 0x1;   // enciphered with the account's key: linkable at account scope

// The activity the chain code reports to.
class CChainActivity : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { reports.push_back(error); }
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }
    std::string Texts() const
    {
        std::string s;
        for (const CApiError& e : reports)
            s += e.m_sText + "\n";
        return s;
    }
    std::vector<CApiError> reports;
};

class Host : public INewLibraryHost, public ILinkLibraryHost {
public:
    void QueueLibraryFile(const LibraryTask& task) override { libraryFiles.push_back(task); }
    void QueueCheckLink(const CheckLinkTask& task) override { checkLinks.push_back(task); }
    void CountNewEntry(int64_t) override {}
    int64_t HostActivityId() override { return 78; }
    bool HostStopRequested() override { return false; }
    bool HostYieldRequested() override { return false; }
    void HostYieldPoint() override {}
    IStoppableErrorHolder* HostChainActivity() override { return &activity; }
    using INewLibraryHost::ContinueAt;
    bool ContinueAt(LinkLibraryStep step, CApiError& error) override
    {
        if (!bFail || failAt != step)
            return true;
        extendfs::SetExtError(error, "QVERR_LIBRARY_COMMIT_FAILED");
        return false;
    }
    std::vector<LibraryTask> libraryFiles;
    std::vector<CheckLinkTask> checkLinks;
    CChainActivity activity;
    bool bFail = false;
    LinkLibraryStep failAt = LinkLibraryStep::kStubWrite;
};

// How the chain looks before the link and which generation is linked.
struct ChainCase {
    const char* pszName;
    int64_t nLinked;
    std::vector<int64_t> recycledBefore;
    bool bRecycling;
    bool bRecycledDeltasUncounted;   // configuration id 13
};

class LinkDelta : public CLibraryStorageTest {
protected:
    LinkDelta() : CLibraryStorageTest("qvlinkdelta_test_", {"public_files", "private_files"}, 699) {}
    std::string Root() const { return Path("loc1"); }

    // A plain stored copy of the data (as another client sent it).
    static Bytes PlainCopy(const Bytes& data)
    {
        extendfs::CDataHeader h = NoCipherHeader(data.size());
        h.fileFlags = kAccountKey;
        h.fileAttributes = 0x20;
        h.backupTime = 1600000000;
        return StoredFileOf(h, "chained.bin", data);
    }

    // A fresh storage: the chain of one file in the candidate's set (with
    // the case's generations recycled), a plain copy of the linked
    // generation's data in another client's set, and the library entry the
    // new-library step makes of that copy.  Returns the candidate's task.
    LibraryTask Prepare(const ChainCase& c, SSetFile& file)
    {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        SSetOptions options;
        options.ids = {kAccount, kChainClient, kChainSet, kApplication, kDirectory};
        options.files = 1;
        options.generations = 4;
        options.size = 9000;
        options.firstFileId = kFile;
        options.seed = 3;
        file = BuildSet(options).files[0];
        for (SChainFile& f : file.chain.files)
            f.extraFlags |= kAccountKey;
        for (int64_t g : c.recycledBefore)
            RecycleInModel(file, g);
        std::string sWhy;
        EXPECT_TRUE(WriteSet(SStoredSet{{file}}, g_sPathManager, Root(), sWhy)) << sWhy;

        LibraryTask copy;
        copy.nAccountId = kAccount;
        copy.nClientId = kClient;
        copy.nSetId = 13;
        copy.nApplicationId = kApplication;
        copy.nDirectoryId = kDirectory;
        copy.nFileId = 1;
        copy.nGeneration = 1;
        copy.nFileSize = static_cast<int64_t>(file.listed.at(c.nLinked).size());
        copy.nBackupTime = 1600000000;
        copy.nPublicId = -1;
        copy.nFlags = kLibraryWantAccount;
        copy.firstSig[0] = 0x61;
        copy.fullSig[0] = 0x62;
        copy.fullSig[1] = static_cast<unsigned char>(++m_nEntries);   // an entry of its own per case
        Write(Logical(copy), PlainCopy(file.listed.at(c.nLinked)));
        std::deque<LibraryTask> batch{copy};
        std::vector<unsigned char> buffer(kNewLibraryBufferBytes);
        std::vector<CApiError> errors;
        m_Host.checkLinks.clear();
        EXPECT_TRUE(ProcessNewLibraryBatch(batch, m_Host, errors, buffer.data()));
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().m_sText);
        EXPECT_EQ(m_Host.checkLinks.size(), 1u);
        m_Host.libraryFiles.clear();
        m_Host.activity.reports.clear();

        LibraryTask t;
        t.nAccountId = kAccount;
        t.nClientId = kChainClient;
        t.nSetId = kChainSet;
        t.nApplicationId = kApplication;
        t.nDirectoryId = kDirectory;
        t.nFileId = kFile;
        t.nGeneration = c.nLinked;
        t.nFileSize = copy.nFileSize;
        t.nBackupTime = Header(Read(Logical(t))).backupTime;
        t.nPublicId = m_Host.checkLinks.empty() ? 0 : m_Host.checkLinks.back().nPublicId;
        t.nFlags = kHeaderLibAccount;
        return t;
    }
    bool Pass(const LibraryTask& t)
    {
        LinkTaskMap map;
        AddLinkTask(map, t);
        std::vector<unsigned char> buffer(kLinkLibraryBufferBytes);
        m_Errors.clear();
        return ProcessLinkLibraryPass(map, m_Host, m_Errors, buffer.data());
    }
    int64_t DirectorStored() const { return GetQvDirector().GetSetQvSize(kChainClient, kChainSet); }
    int64_t CountedStored(const SSetFile& file) const
    {
        return CountedBytes(file, g_sPathManager, Root(), !Settings().GetBool(configid::kSizeAccounting)).stored;
    }
    // After a pass: either the generation is a stub of the entry that
    // restores to its data, or it is as it was; the oracle holds and the
    // director moved by what the storage did.
    void ExpectWhole(SSetFile file, const LibraryTask& t, bool bLinked, int64_t nDirectorBefore,
                     int64_t nCountedBefore, bool bOrphansToo = true)
    {
        const Bytes data = file.listed.at(t.nGeneration);
        if (bLinked) {
            const extendfs::CDataHeader h = Header(Read(Logical(t)));
            EXPECT_EQ(h.fileFlags & 0xEC000, static_cast<uint64_t>(kHeaderLibAccount));
            EXPECT_EQ(h.libraryLinkId, t.nPublicId);
            const Bytes stream = Restore(t);
            ASSERT_GE(stream.size(), data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), stream.end() - static_cast<long>(data.size())))
                << "the stub restores the generation's data from the library";
            file.listed.erase(t.nGeneration);
            file.stubs.insert(t.nGeneration);
        }
        const SSetVerdict v = CheckStoredFile(file, g_sPathManager, Root());
        EXPECT_TRUE(v.problems.empty()) << v.Text() << m_Host.activity.Texts();
        if (bOrphansToo) {
            EXPECT_TRUE(v.orphans.empty()) << v.Text();
        }
        EXPECT_EQ(DirectorStored() - nDirectorBefore, CountedStored(file) - nCountedBefore)
            << "the set's stored size moved by what the storage did";
        EXPECT_EQ(m_Host.libraryFiles.size(), bLinked ? 1u : 0u);
    }

    Host m_Host;
    std::vector<CApiError> m_Errors;
    int m_nEntries = 0;
};

const ChainCase kCases[] = {
    {"the newest (no dependent): its base loses its link", 4, {}, true, false},
    {"a middle generation, recycling on: kept under -G for its dependent", 2, {}, true, false},
    {"a middle generation, recycling on, recycled deltas uncounted", 2, {}, true, true},
    {"a middle generation, recycling off: its dependent rebuilt as a master", 2, {}, false, false},
    {"the master, recycling on", 1, {}, true, false},
    {"behind it a recycled base, recycling off: the recycled base goes too", 3, {2}, false, false},
    {"the newest behind a recycled base, recycled deltas uncounted", 4, {3}, true, true},
};

TEST_F(LinkDelta, EveryPlaceInAChainBecomesAStubAndTheChainStillRestores)
{
    for (const ChainCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        COverrideSettings settings;
        settings.SetLong(configid::kRecycling, c.bRecycling ? 1 : 0);
        settings.SetLong(configid::kSizeAccounting, c.bRecycledDeltasUncounted ? 1 : 0);
        SSetFile file;
        const LibraryTask t = Prepare(c, file);
        ASSERT_GT(t.nPublicId, 0);
        const int64_t nDirector = DirectorStored();
        const int64_t nCounted = CountedStored(file);
        const int64_t nSize = static_cast<int64_t>(Read(Logical(t)).size());
        EXPECT_TRUE(Pass(t));
        for (const CApiError& e : m_Errors)
            ADD_FAILURE() << e.m_sText;
        EXPECT_TRUE(m_Host.activity.reports.empty()) << m_Host.activity.Texts();
        ExpectWhole(file, t, true, nDirector, nCounted);
        // A generation recycled for its dependent keeps its bytes there.
        const auto images = StoredImages(file, g_sPathManager, Root());
        if (c.bRecycling && c.nLinked < 4) {
            ASSERT_EQ(images.count(-t.nGeneration), 1u);
            EXPECT_EQ(static_cast<int64_t>(images.at(-t.nGeneration).size()), nSize);
        } else {
            EXPECT_EQ(images.count(-t.nGeneration), 0u);
        }
    }
}

// A failure at each named step (the stub write, the chain step, the
// commit after the chain step) keeps the generation with its data and
// every neighbour restorable.
TEST_F(LinkDelta, AFailureAtAnyStepKeepsTheGenerationAndItsChain)
{
    const LinkLibraryStep steps[] = {LinkLibraryStep::kStubWrite, LinkLibraryStep::kDeltaChain,
                                     LinkLibraryStep::kStubCommit};
    for (const ChainCase& c : {kCases[1], kCases[2], kCases[3], kCases[5]}) {
        for (LinkLibraryStep step : steps) {
            SCOPED_TRACE(std::string(c.pszName) + ", failing at step " + std::to_string(static_cast<int>(step)));
            COverrideSettings settings;
            settings.SetLong(configid::kRecycling, c.bRecycling ? 1 : 0);
            settings.SetLong(configid::kSizeAccounting, c.bRecycledDeltasUncounted ? 1 : 0);
            SSetFile file;
            const LibraryTask t = Prepare(c, file);
            const int64_t nDirector = DirectorStored();
            const int64_t nCounted = CountedStored(file);
            m_Host.bFail = true;
            m_Host.failAt = step;
            EXPECT_TRUE(Pass(t));
            m_Host.bFail = false;
            EXPECT_EQ(m_Errors.size(), 1u);
            ExpectWhole(file, t, false, nDirector, nCounted);
            EXPECT_EQ(StoredImages(file, g_sPathManager, Root()).count(-t.nGeneration), 0u)
                << "no copy left under -G";
        }
    }
}

// Every file operation of a successful link fails once in turn: the
// generation is then either a stub or as it was, and the chain restores
// either way.
TEST_F(LinkDelta, AFaultAtAnyFileOperationLeavesEveryGenerationRestorable)
{
    for (const ChainCase& c : {kCases[1], kCases[3], kCases[5]}) {
        COverrideSettings settings;
        settings.SetLong(configid::kRecycling, c.bRecycling ? 1 : 0);
        settings.SetLong(configid::kSizeAccounting, c.bRecycledDeltasUncounted ? 1 : 0);
        std::map<FSFaultKind, unsigned> counts;
        {
            SSetFile file;
            const LibraryTask t = Prepare(c, file);
            platformfs::CFSFaultInjector faults;
            faults.Arm(FSFaultKind::Open, 0, EIO);
            ASSERT_TRUE(Pass(t));
            ASSERT_EQ(m_Host.libraryFiles.size(), 1u) << c.pszName;
            for (FSFaultKind k : {FSFaultKind::Open, FSFaultKind::Write, FSFaultKind::Rename, FSFaultKind::Unlink})
                counts[k] = faults.Count(k);
        }
        for (const auto& [kind, nCount] : counts) {
            for (unsigned n = 1; n <= nCount; ++n) {
                SCOPED_TRACE(std::string(c.pszName) + ": operation kind " + std::to_string(static_cast<int>(kind)) +
                             ", number " + std::to_string(n));
                SSetFile file;
                const LibraryTask t = Prepare(c, file);
                const int64_t nDirector = DirectorStored();
                const int64_t nCounted = CountedStored(file);
                {
                    platformfs::CFSFaultInjector faults;
                    faults.Arm(kind, n, EIO);
                    Pass(t);
                }
                // A recycled file whose deletion failed after the commit may
                // stay behind.
                ExpectWhole(file, t, !m_Host.libraryFiles.empty(), nDirector, nCounted, false);
            }
        }
    }
}

}  // namespace linkdelta_test
