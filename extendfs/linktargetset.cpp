#include "extendfs/linktargetset.h"

#include <algorithm>

#include "extendfs/storagelocation.h"

namespace extendfs {

namespace {

constexpr char kTrackedSeparator = '/';
// Ids 1 to 32 go into the bit word.
constexpr int64_t kBitIds = 32;
constexpr int64_t kMaxWordId = 0xFFFFFFFFLL;
// Paths of this many separators are the first to go when pruning is short of
// its aim: the levels just below a backup set.
constexpr size_t kSecondPassSeparators = 7;

std::string TrackedForm(const std::string& sPath)
{
    if (!sPath.empty() && sPath.back() == kTrackedSeparator)
        return sPath.substr(0, sPath.size() - 1);
    return sPath;
}

// The path less its last component ("" when it has one component only).
std::string TrackedParent(const std::string& sPath)
{
    const size_t nPos = sPath.rfind(kTrackedSeparator);
    return nPos == std::string::npos ? std::string() : sPath.substr(0, nPos);
}

bool TrackedTextStartsWith(const std::string& sText, const std::string& sPrefix)
{
    return sText.compare(0, sPrefix.size(), sPrefix) == 0;
}

}  // namespace

bool CLinkTargetSet::IsTrackedDirectory(const std::string& sPath)
{
    if (std::count(sPath.begin(), sPath.end(), kTrackedSeparator) <= 3)
        return false;
    size_t nStart = 0;
    std::string sLast;
    while (nStart <= sPath.size()) {
        size_t nEnd = sPath.find(kTrackedSeparator, nStart);
        if (nEnd == std::string::npos)
            nEnd = sPath.size();
        sLast = sPath.substr(nStart, nEnd - nStart);
        if (sLast == "pub" || sLast == "acc" || sLast == "cln")
            return false;
        nStart = nEnd + 1;
    }
    if (sLast.empty() || sLast[0] == '0')
        return false;
    return std::all_of(sLast.begin(), sLast.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool CLinkTargetSet::EncodeIds(const std::vector<int64_t>& vIds, std::vector<uint32_t>& vWords)
{
    vWords.assign(1, 0);
    for (int64_t nId : vIds) {
        if (nId < 1 || nId > kMaxWordId)
            return false;
        if (nId <= kBitIds)
            vWords[0] |= 1u << (nId - 1);
        else
            vWords.push_back(static_cast<uint32_t>(nId));
    }
    return true;
}

void CLinkTargetSet::DecodeIds(const std::vector<uint32_t>& vWords, std::vector<int64_t>& vIds)
{
    vIds.clear();
    if (vWords.empty())
        return;
    for (int64_t nId = 1; nId <= kBitIds; ++nId) {
        if (vWords[0] & (1u << (nId - 1)))
            vIds.push_back(nId);
    }
    vIds.insert(vIds.end(), vWords.begin() + 1, vWords.end());
}

void CLinkTargetSet::Remember(const std::string& sPath, const std::vector<CStorageLocation*>& vLocations)
{
    const std::string sDir = TrackedForm(sPath);
    if (!IsTrackedDirectory(sDir) || vLocations.empty())
        return;
    std::vector<int64_t> vIds;
    for (const CStorageLocation* pLocation : vLocations)
        vIds.push_back(pLocation->GetId());
    std::vector<uint32_t> vWords;
    if (!EncodeIds(vIds, vWords))
        return;
    if (m_Targets.size() >= m_nPruneAt)
        Prune();
    m_Targets[sDir] = std::move(vWords);
    m_sLastPath = sDir;
}

// First pass: everything off the branch of the last stored path goes (an
// entry stays when the last path begins with it or with its parent, as
// text).  The whole pass runs; when it leaves fewer than the aim, that is
// all.  Second pass: the entries of kSecondPassSeparators separators go, in
// key order, until fewer than the aim remain.
void CLinkTargetSet::Prune()
{
    for (auto it = m_Targets.begin(); it != m_Targets.end();) {
        if (TrackedTextStartsWith(m_sLastPath, it->first) ||
            TrackedTextStartsWith(m_sLastPath, TrackedParent(it->first)))
            ++it;
        else
            it = m_Targets.erase(it);
    }
    if (m_Targets.size() < m_nPruneTo)
        return;
    for (auto it = m_Targets.begin(); it != m_Targets.end() && m_Targets.size() >= m_nPruneTo;) {
        if (static_cast<size_t>(std::count(it->first.begin(), it->first.end(), kTrackedSeparator)) ==
            kSecondPassSeparators)
            it = m_Targets.erase(it);
        else
            ++it;
    }
}

bool CLinkTargetSet::Find(const std::string& sPath, std::vector<int64_t>& vIds, bool& bExact) const
{
    vIds.clear();
    bExact = false;
    const std::string sAsked = TrackedForm(sPath);
    std::string sCurrent = IsTrackedDirectory(sAsked) ? sAsked : TrackedParent(sAsked);
    while (IsTrackedDirectory(sCurrent)) {
        const auto it = m_Targets.find(sCurrent);
        if (it != m_Targets.end()) {
            DecodeIds(it->second, vIds);
            bExact = sCurrent == sAsked;
            return true;
        }
        sCurrent = TrackedParent(sCurrent);
    }
    return false;
}

}  // namespace extendfs
