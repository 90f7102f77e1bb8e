/*
 * Turns the stored listing of a backup set into a tree of named nodes. BuildFromSet walks the
 * applications, looks each one up in the directory store and hands its node to AddDirectories,
 * which does the same for the directories below it. Directories that cannot be listed or described
 * still show up, as nodes marked by their status. Aggregation runs once at the end, over the
 * finished tree. CountEntries makes the same walk without lookups, so its total can serve as the
 * goal of the progress counter.
 */
#include "system/browse/viewbuild.h"

#include <cstdio>

#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "qvlocale/localizedstring.h"
#include "system/browse/storedlisting.h"
#include "system/stores/dirstore.h"

namespace {

constexpr int32_t kBrowseFailedType = 769;

// The last '?' becomes '-'.
void DashLastQuestionMark(std::string& s)
{
    const size_t nAt = s.rfind('?');
    if (nAt != std::string::npos)
        s[nAt] = '-';
}

// Copies the description's values onto the node. The non-zero entry id it leaves is what
// AddDirectories later takes as the sign that the node is occupied.
void PlaceEntry(CBSDirView& node, const CDirDesc& desc, int32_t nDirectoryId, int64_t nApplicationId)
{
    node.m_nEntryId = nDirectoryId;
    node.m_nType = static_cast<int32_t>(desc.headerValue3);
    node.m_nValue2 = static_cast<int32_t>(desc.headerValue2);
    node.m_nValue1 = static_cast<int32_t>(desc.syncTime);
    node.m_nApplicationId = static_cast<int32_t>(nApplicationId);
    for (int k = 0; k < 5; ++k) {
        node.m_nStats[k] = desc.stats.firstSizes[k];
        node.m_nStats[5 + k] = desc.stats.secondSizes[k];
        // Cut to 32 bits as the view file stores them, so a node just placed and one read back
        // agree.
        node.m_nStats[10 + k] = static_cast<int32_t>(desc.stats.counts[k]);
    }
}

}  // namespace

CBSViewBuilder::CBSViewBuilder(CBasicPathManager& pathManager, std::function<void(int)> onStep)
    : m_PathManager(pathManager), m_OnStep(std::move(onStep))
{
}

std::string CBSViewBuilder::ApplicationNodeName(int32_t nType, const std::string& sName)
{
    std::string sEntry = sName;
    if (nType == 4) {
        // Of two question marks the last becomes a dash and the name is cut at the other: "a?b?c"
        // turns into "a?b-c" and then "a". With only one nothing is cut, so "a?b" becomes "a-b".
        DashLastQuestionMark(sEntry);
        const size_t nAt = sEntry.rfind('?');
        if (nAt != std::string::npos)
            sEntry.resize(nAt);
    }
    switch (nType) {
    case 1:
        return "Registry on " + sEntry;
    case 3:
        return "NDS on " + sEntry;
    case 7:
        return "Service Database on " + sEntry;
    case 8:
        return "System State on " + sEntry;
    default:
        return sEntry;
    }
}

std::string CBSViewBuilder::DirectoryPlacementName(int32_t nType, const std::string& sName)
{
    std::string s = sName;
    if (nType == 4) {
        DashLastQuestionMark(s);
        // Takes out the last bracketed part with its brackets: "srv\db[x]\y" is placed as
        // "srv\db\y". A name lacking either bracket stays whole.
        const size_t nOpen = s.rfind('[');
        const size_t nClose = s.rfind(']');
        if (nOpen != std::string::npos && nClose != std::string::npos)
            s = s.substr(0, nOpen) + s.substr(nClose + 1);
    }
    return s;
}

void CBSViewBuilder::CountEntries(const BackupSetKey& key, std::atomic<int64_t>& total)
{
    // Listing errors are dropped because this walk only measures the work. An application that
    // cannot be listed still counts as one, as it does in the build.
    CDiscardingErrorHolder discard;
    auto pApplications =
        NewReportingIdIterator(m_PathManager, &discard, key.nAccountId, key.nClientId, key.nSetId);
    if (!pApplications)
        return;
    int64_t nApplicationId = 0;
    while (pApplications->Next(&nApplicationId, nullptr)) {
        total += 1;
        if (m_OnStep)
            m_OnStep(1);
        auto pDirectories = NewReportingIdIterator(m_PathManager, &discard, key.nAccountId, key.nClientId,
                                                   key.nSetId, nApplicationId);
        if (!pDirectories)
            continue;
        while (pDirectories->Next(nullptr, nullptr)) {
            total += 1;
            if (m_OnStep)
                m_OnStep(1);
        }
    }
}

bool CBSViewBuilder::BuildFromSet(const BackupSetKey& key, CBSDirView& root, std::atomic<int64_t>& progress,
                                  CApiError& error)
{
    // Cleared before the listing is tried, so a failed build leaves the root without children.
    root.ClearChildren();
    CSimpleErrorHolder listing;
    auto pApplications = NewReportingIdIterator(m_PathManager, &listing, key.nAccountId, key.nClientId, key.nSetId);
    if (!pApplications) {
        if (!listing.m_Errors.empty())
            error = listing.m_Errors.front();
        else
            error.SetError(0, true, "QVERR_BROWSE_FAILED_SUBITEMS", kBrowseFailedType);
        return false;
    }
    CDirStore store(key.nAccountId, key.nClientId, key.nSetId, &m_PathManager, 256);
    {
        CApiError loadError;  // ignored: lookups fall back to the description files
        store.Open(loadError, CDirStore::MODE_READ);
    }
    int64_t nApplicationId = 0;
    while (pApplications->Next(&nApplicationId, nullptr)) {
        progress += 1;
        if (m_OnStep)
            m_OnStep(2);
        CDirDesc desc(m_PathManager.GetExtendFS());
        CApiError lookupError;
        std::string sName;
        int32_t nType = -1;
        int32_t nValue1 = 0;
        int32_t nValue2 = 0;
        if (store.GetEntry(nApplicationId, 0, desc, lookupError)) {
            nType = static_cast<int32_t>(desc.headerValue3);
            nValue1 = static_cast<int32_t>(desc.syncTime);
            nValue2 = static_cast<int32_t>(desc.headerValue2);
            sName = ApplicationNodeName(nType, desc.text1);
        } else {
            sName = CTranslatedLocalizedString("QVERR_UNKNOWN_FILENAME", CFormattableData(nApplicationId)).m_sText;
        }
        CBSDirView* pNode = CBSDirView::FindOrCreatePath(&root, sName, true);
        pNode->m_nType = nType;
        AddDirectories(*pNode, store, key, nApplicationId, progress);
        // Set only now because a directory whose path is just "\" lands on the application's own
        // node, where PlaceEntry overwrites both values.
        pNode->m_nValue1 = nValue1;
        pNode->m_nValue2 = nValue2;
    }
    // Strays are reported while the iterator advances, so the holder is complete only after the
    // loop. Nothing here empties m_Reports, so a reused builder keeps those of earlier builds.
    for (const CApiError& report : listing.m_Errors)
        m_Reports.AddError(report);
    // Must run once, after the last node is placed: a second run would add sums to sums.
    CBSDirView::Aggregate(&root);
    return true;
}

void CBSViewBuilder::AddDirectories(CBSDirView& appNode, CDirStore& store, const BackupSetKey& key,
                                    int64_t nApplicationId, std::atomic<int64_t>& progress)
{
    CSimpleErrorHolder listing;
    auto pDirectories = NewReportingIdIterator(m_PathManager, &listing, key.nAccountId, key.nClientId, key.nSetId,
                                               nApplicationId);
    if (!pDirectories) {
        std::string sPath;
        m_PathManager.GetSetPath(sPath, key.nAccountId, key.nClientId, key.nSetId, nApplicationId);
        CBSDirView::FindOrCreatePath(&appNode, sPath, true)->m_nStatus = kViewStatusListFailed;
        return;
    }
    int64_t nDirectoryId = 0;
    while (pDirectories->Next(&nDirectoryId, nullptr)) {
        progress += 1;
        if (m_OnStep)
            m_OnStep(2);
        CDirDesc desc(m_PathManager.GetExtendFS());
        CApiError lookupError;
        if (!store.GetEntry(nApplicationId, nDirectoryId, desc, lookupError)) {
            std::string sPath;
            m_PathManager.GetSetPath(sPath, key.nAccountId, key.nClientId, key.nSetId, nApplicationId, nDirectoryId);
            CBSDirView* pNode = CBSDirView::FindOrCreatePath(&appNode, sPath, true);
            pNode->m_nStatus = kViewStatusNoEntry;
            pNode->m_nApplicationId = static_cast<int32_t>(nApplicationId);
            continue;
        }
        const int32_t nType = static_cast<int32_t>(desc.headerValue3);
        const bool bBracket = CBSDirView::IsBracketType(nType);
        const std::string sName = DirectoryPlacementName(nType, desc.text1);
        // Everything before the first backslash is dropped: "srv\data\x" is placed at "\data\x",
        // and a name without a backslash at the application node.
        const size_t nSep = sName.find('\\');
        const std::string sPath = nSep == std::string::npos ? std::string("\\") : sName.substr(nSep);
        CBSDirView* pNode = CBSDirView::FindOrCreateBracketPath(&appNode, sPath, true, bBracket);
        // A level made only to reach a deeper path has entry id 0 and can still be filled, so "\a"
        // may follow "\a\b". When entry 9 arrives at the node of entry 7, entry 7 keeps the node
        // and its statistics, and two siblings get status 5: "b (Dup: 7)" and "b (Dup: 9)". A
        // third entry finds the first marker again and adds its own. The statistics of such later
        // entries enter no sum.
        if (pNode->m_nEntryId != 0) {
            char szMarker[64];
            std::snprintf(szMarker, sizeof szMarker, " (Dup: %ld)", static_cast<long>(pNode->m_nEntryId));
            CBSDirView::FindOrCreateBracketPath(&appNode, sPath + szMarker, true, bBracket)->m_nStatus =
                kViewStatusDuplicate;
            std::snprintf(szMarker, sizeof szMarker, " (Dup: %ld)", static_cast<long>(nDirectoryId));
            CBSDirView* pSecond = CBSDirView::FindOrCreateBracketPath(&appNode, sPath + szMarker, true, bBracket);
            pSecond->m_nStatus = kViewStatusDuplicate;
            pSecond->m_nApplicationId = static_cast<int32_t>(nApplicationId);
            continue;
        }
        PlaceEntry(*pNode, desc, nDirectoryId, nApplicationId);
    }
    for (const CApiError& report : listing.m_Errors)
        m_Reports.AddError(report);
}
