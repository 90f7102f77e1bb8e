/*
 * Places new entries by comparing fill bands instead of raw ratios, so a difference in fill inside
 * one band does not move an entry off its current location. Both choosers take their candidates
 * from GroupMembers and turn ratios into bands with FillBand. Since candidates arrive in ascending
 * id order, the strict comparisons in the loops leave a full tie with the lowest id.
 */
#include "extendfs/placement.h"

#include <algorithm>
#include <cmath>

namespace extendfs {

namespace {

struct Bands {
    size_t space = 0;
    size_t files = 0;
};

// The locations of the group, in ascending id order.
std::vector<CStorageLocation*> GroupMembers(const std::map<int64_t, CStorageLocation*>& map, int64_t nGroup)
{
    std::vector<CStorageLocation*> vOut;
    // Null map entries are dropped here, so the choosers can dereference each candidate unchecked.
    for (const auto& entry : map)
        if (entry.second && entry.second->GetExtGroupId() == nGroup)
            vOut.push_back(entry.second);
    return vOut;
}

}  // namespace

size_t FillBand(const std::vector<float>& vLimits, float fRatio)
{
    if (std::isnan(fRatio))
        return 0;
    // With limits 0.5 and 0.75, a ratio of 0.5 gives band 0, 0.6 gives 1 and 0.9 gives 2.
    return static_cast<size_t>(std::lower_bound(vLimits.begin(), vLimits.end(), fRatio) - vLimits.begin());
}

CStorageLocation* ChooseFileLocation(const std::map<int64_t, CStorageLocation*>& map,
                                     CStorageLocation* pCurrent, int64_t nGroup,
                                     const std::vector<float>& vLimits)
{
    size_t nBaseBand = vLimits.size();
    float fBest = 1.0f;
    if (pCurrent->GetExtGroupId() == nGroup) {
        fBest = pCurrent->GetSpaceFillRatio();
        nBaseBand = FillBand(vLimits, fBest);
    }
    CStorageLocation* pBest = pCurrent;
    for (CStorageLocation* pCandidate : GroupMembers(map, nGroup)) {
        const float fRatio = pCandidate->GetSpaceFillRatio();
        // A NaN ratio fails this test, so such a candidate is not picked; a NaN current ratio
        // likewise keeps pCurrent.
        if (fRatio < fBest) {
            pBest = pCandidate;
            fBest = fRatio;
        }
    }
    // With limits 0.5 and 0.75 and pCurrent at 0.7, a best of 0.6 shares band 1 and changes
    // nothing, while 0.4 is band 0 and wins.
    return FillBand(vLimits, fBest) < nBaseBand ? pBest : pCurrent;
}

CStorageLocation* ChooseDirectoryLocation(const std::map<int64_t, CStorageLocation*>& map,
                                          CStorageLocation* pParent, int64_t nGroup,
                                          const std::vector<float>& vLimits)
{
    Bands parent{vLimits.size(), vLimits.size()};
    if (pParent->GetExtGroupId() == nGroup)
        parent = {FillBand(vLimits, pParent->GetSpaceFillRatio()), FillBand(vLimits, pParent->GetFileFillRatio())};

    const std::vector<CStorageLocation*> vCandidates = GroupMembers(map, nGroup);
    // Runs parallel to vCandidates: index i means the same location in both.
    std::vector<Bands> vBands;
    for (CStorageLocation* pCandidate : vCandidates)
        vBands.push_back({FillBand(vLimits, pCandidate->GetSpaceFillRatio()),
                          FillBand(vLimits, pCandidate->GetFileFillRatio())});

    // The passes in order of preference; the first that marks any decides.
    const auto passes = {
        +[](const Bands& c, const Bands& p) { return c.space <= p.space && c.files < p.files; },
        +[](const Bands& c, const Bands& p) { return c.files <= p.files && c.space < p.space; },
        +[](const Bands& c, const Bands& p) { return c.space + 1 < p.space; },
    };
    // The last pass ignores files: parent bands space 2, files 0 accept a candidate with space 0,
    // files 1, which the first two refuse.
    for (auto pass : passes) {
        CStorageLocation* pPick = nullptr;
        size_t nPickBand = 0;
        for (size_t i = 0; i < vCandidates.size(); ++i) {
            if (!pass(vBands[i], parent))
                continue;
            if (!pPick || vBands[i].space < nPickBand ||
                (vBands[i].space == nPickBand &&
                 vCandidates[i]->GetFileFillRatio() > pPick->GetFileFillRatio())) {
                pPick = vCandidates[i];
                nPickBand = vBands[i].space;
            }
        }
        if (pPick)
            return pPick;
    }
    return pParent;
}

}  // namespace extendfs
