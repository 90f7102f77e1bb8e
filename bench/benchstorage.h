// A benchmark's one storage location: location 1 at <sDir>/loc1, made the
// path manager's only location, for programs whose handlers read stored
// trees.  Header only: the programs that include it link the path manager.
#pragma once

#include <filesystem>
#include <string>

#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"

namespace benchstorage {

// Makes <sDir>/loc1/data and sets location 1 there as the process's only
// storage location (the location is the path manager's from then on).
inline void UseOneLocation(const std::string& sDir)
{
    std::filesystem::create_directories(sDir + "/loc1/data");
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sDir + "/loc1", 10000000, 1LL << 40, 0, 0, 0, 0, 0), {});
}

// The process without storage locations again.
inline void ClearLocations() { g_sPathManager.GetExtendFS()->ClearLocations(); }

} // namespace benchstorage
