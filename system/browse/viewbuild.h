// Building a browse view from the stored data of a backup set: its
// applications (from the set's folder), the directories of each (from the
// application folders) and their descriptions from the set's directory store
// (falling back to each directory's description file).  The build takes no
// lock of the set: a view shows the store as it was read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ombrixapi/apierror.h"
#include "system/browse/browsekey.h"
#include "system/browse/dirview.h"

class CBasicPathManager;
class CDirStore;

class CBSViewBuilder {
public:
    // onStep (may be empty) is called after every entry counted (1) or
    // placed (2), with that number; tests slow a build with it.
    explicit CBSViewBuilder(CBasicPathManager& pathManager, std::function<void(int)> onStep = {});

    // Adds to total the set's applications plus the directories of all of
    // them, one by one as they are found.
    void CountEntries(const BackupSetKey& key, std::atomic<int64_t>& total);
    // Builds the tree below root (its children replaced), adding one to
    // progress per application and directory, then aggregates it.  False
    // only when the set's applications cannot be listed: the listing's
    // first error, or "QVERR_BROWSE_FAILED_SUBITEMS".
    bool BuildFromSet(const BackupSetKey& key, CBSDirView& root, std::atomic<int64_t>& progress, CApiError& error);

    // Names met in the storage that do not belong to the layout (skipped,
    // never removed), collected during BuildFromSet for the caller to log.
    CSimpleErrorHolder m_Reports;

    // ---- the naming rules (exposed for their tests) ----
    // The node name of an application entry of that type and name.
    static std::string ApplicationNodeName(int32_t nType, const std::string& sName);
    // The name under which a directory entry of that type is placed.
    static std::string DirectoryPlacementName(int32_t nType, const std::string& sName);

private:
    void AddDirectories(CBSDirView& appNode, CDirStore& store, const BackupSetKey& key, int64_t nApplicationId,
                        std::atomic<int64_t>& progress);

    CBasicPathManager& m_PathManager;
    std::function<void(int)> m_OnStep;
};
