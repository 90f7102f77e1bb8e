// Test support for the delta-chain checks and repairs of the self-healing:
// a file's delta chain written to a live storage location by the chain
// generator, its generations read back with the healing's own loaders into
// a generation list sorted as the file check sorts it, and an activity that
// keeps what it reports and lets the tests call its chain operations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "activity/healing/healingload.h"
#include "activity/healing/qvhealing.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/streams/stoppable.h"
#include "system/stores/filestorecache.h"

namespace healchain_fixture {

// account, client, set, application, directory, file
constexpr std::array<int64_t, 6> kHealChainIds{3, 4, 5, 1, 6, 7};

class CChainHealing : public CQvHealing {
public:
    CChainHealing() : CQvHealing(0, nullptr)
    {
        SetPaceHooks({[] { return int64_t{0}; }, [] { return 0u; }, [](int64_t) {}});
        HealingEntry entry;
        entry.acc_id = kHealChainIds[0];
        entry.box_id = kHealChainIds[1];
        entry.req_id = kHealChainIds[2];
        entry.breakpoint[0] = kHealChainIds[3];
        entry.breakpoint[1] = kHealChainIds[4];
        entry.breakpoint[2] = kHealChainIds[5];
        TakeEntry(entry);
    }
    void AddError(const CApiError& error) override { m_Reports.push_back(error); }

    using CQvHealing::CheckDeltaBlocks;
    using CQvHealing::CheckDeltaChain;
    using CQvHealing::CutChainsAtNameChange;
    using CQvHealing::FixOrphanedRecycledGens;
    using CQvHealing::OptimizeGen;
    using CQvHealing::RewriteGenHeader;
    void SetCheckLevel(int64_t nLevel) { m_nCheckLevel = nLevel; }
    void SetFileStores(std::shared_ptr<FileStoreCache> pCache) { m_FileStoreCache = std::move(pCache); }
    bool DirChanged() const { return m_bDirChanged; }

    // Whether a report with the key's number was made (its text then).
    const CApiError* Reported(const char* pszKey) const
    {
        const int64_t nNumber = KeyNumber(pszKey);
        for (const CApiError& e : m_Reports)
            if (e.m_nNumber == nNumber)
                return &e;
        return nullptr;
    }
    std::vector<CApiError> m_Reports;
};

// The loaders' corrections and notes.
class CChainLoadHolder : public IStoppableErrorHolder {
public:
    void AddError(const CApiError&) override {}
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }
};

class CHealChainTest : public CLiveLocationTest {
protected:
    explicit CHealChainTest(const char* pszPrefix) : CLiveLocationTest(pszPrefix) {}

    // A master and nCount - 1 deltas, each sharing most blocks with the one
    // before, with forward links.
    static deltachain::SDeltaChain MakeChain(int nCount, bool bShareBlocks = true, unsigned nSeed = 1)
    {
        deltachain::SChainOptions options;
        options.blockSize = 512;
        options.signatures = true;
        options.nextLinks = true;
        options.shareBlocks = bShareBlocks;
        options.ids = kHealChainIds;
        return deltachain::BuildChain(deltachain::SimilarGenerations(6000, nCount, 512, nSeed), options);
    }

    // The same chain with the plain bytes of every generation listed, for
    // the set oracle.
    static deltachain::SSetFile MakeFile(int nCount, unsigned nSeed = 1)
    {
        deltachain::SSetFile file;
        file.chain = MakeChain(nCount, true, nSeed);
        const std::vector<Bytes> plain = deltachain::SimilarGenerations(6000, nCount, 512, nSeed);
        for (int i = 0; i < nCount; ++i)
            file.listed[i + 1] = plain[static_cast<size_t>(i)];
        return file;
    }

    // The generations read with the healing's loaders at the check level,
    // sorted as the file check sorts them.
    std::vector<HealingGenInfoPtr> Load(const std::vector<int64_t>& vGenIds, int64_t nCheckLevel)
    {
        const healing::HealingReadContext context = ReadContext(nCheckLevel);
        std::vector<HealingGenInfoPtr> vList;
        std::set<int64_t> deleted;
        bool bRetry = false;
        std::vector<healing::HealingReadError> vErrors;
        EXPECT_TRUE(healing::LoadDiskGenerations(context, kHealChainIds[3], kHealChainIds[4], kHealChainIds[5],
                                                 vGenIds, vList, deleted, bRetry, vErrors));
        EXPECT_TRUE(vErrors.empty()) << vErrors.front().error.m_sText;
        EXPECT_FALSE(bRetry);
        std::sort(vList.begin(), vList.end(), CompareGenByTime);
        return vList;
    }

    // The loaders' view of the chain's set at the check level: reports to
    // m_LoadHolder, no mount check, every location answering.
    healing::HealingReadContext ReadContext(int64_t nCheckLevel)
    {
        healing::HealingReadContext context;
        context.pActivity = &m_LoadHolder;
        context.nAccountId = kHealChainIds[0];
        context.nClientId = kHealChainIds[1];
        context.nSetId = kHealChainIds[2];
        context.nCheckLevel = nCheckLevel;
        context.checkMounts = [] {};
        context.probeLocations = [] { return true; };
        return context;
    }

    static size_t PosOf(const std::vector<HealingGenInfoPtr>& vList, int64_t nGenId)
    {
        for (size_t i = 0; i < vList.size(); ++i)
            if (vList[i]->m_nGenId == nGenId)
                return i;
        ADD_FAILURE() << "generation " << nGenId << " not listed";
        return vList.size();
    }
    static HealingGenInfo& Gen(const std::vector<HealingGenInfoPtr>& vList, int64_t nGenId)
    {
        const size_t nPos = PosOf(vList, nGenId);
        if (nPos >= vList.size())
            throw std::out_of_range("generation not listed");
        return *vList[nPos];
    }

    std::string PhysicalPath(const deltachain::SDeltaChain& chain, int64_t nGen) const
    {
        return Root() + "/" + deltachain::GenerationPath(chain, g_sPathManager, nGen);
    }

    CChainLoadHolder m_LoadHolder;
};

}  // namespace healchain_fixture
