// Test support: storage locations of the live storage (the path manager
// g_sPathManager) below a test directory, for the object's life.  The
// process-wide link cache starts empty and on (a key learnt by an earlier
// case would point into another case's storage) and is emptied again with
// the locations at the end.
//
//   class MyCase : public CServerDatabaseTest, protected CTestDir {
//       void SetUp() override { ...; m_Locations.Make(*this); }   // loc1/
//       CLiveLocations m_Locations;
//   };
//
// tests/common/serverstoragefixture.h puts it together with a server
// database of the test's own; livelocationfixture.h with nothing else.
// Not thread-safe: a case calls it while nothing else uses the live
// storage (before its activities start, after they end).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"

class CLiveLocations {
public:
    // Room enough for any test: files and bytes.
    static constexpr int64_t kMaxFiles = 1000000;
    static constexpr int64_t kCapacity = 1LL << 40;

    CLiveLocations() { ResetLinkCache(); }
    ~CLiveLocations() { Clear(); }
    CLiveLocations(const CLiveLocations&) = delete;
    CLiveLocations& operator=(const CLiveLocations&) = delete;

    // The live storage's locations become these ids (the first the
    // default), each at <dir>/loc<id> with its data folder (made when
    // missing; what is there stays) and room enough; the link cache
    // emptied.  Replaces any set made before.  Throws
    // std::filesystem::filesystem_error when a folder cannot be made.
    void Make(const CTestDir& dir, const std::vector<int64_t>& vIds = {1})
    {
        std::vector<extendfs::CStorageLocation*> vLocations;
        for (int64_t nId : vIds) {
            const std::string sRoot = dir.Path("loc" + std::to_string(nId));
            std::filesystem::create_directories(sRoot + "/data");
            vLocations.push_back(new extendfs::CStorageLocation(nId, sRoot, kMaxFiles, kCapacity, 0, 0, 0, 0, 0));
        }
        Use(vLocations);
    }
    // The live storage's only location becomes nId at sRoot as it lies
    // (nothing made there; a server's location, say), with room enough.
    void UseRoot(int64_t nId, const std::string& sRoot)
    {
        Use({new extendfs::CStorageLocation(nId, sRoot, kMaxFiles, kCapacity, 0, 0, 0, 0, 0)});
    }
    // The live storage's locations become these (taken over by the path
    // manager; the first the default, none when empty); the link cache
    // emptied.
    void Use(std::vector<extendfs::CStorageLocation*> vLocations)
    {
        ResetLinkCache();
        extendfs::CStorageLocation* pDefault = vLocations.empty() ? nullptr : vLocations.front();
        if (!vLocations.empty())
            vLocations.erase(vLocations.begin());
        g_sPathManager.GetExtendFS()->SetStorageLocations(pDefault, vLocations);
    }
    // The live storage without locations (also those a case set itself)
    // and the link cache emptied, as at the end; for a fixture whose
    // tear-down needs them gone earlier.
    void Clear()
    {
        g_sPathManager.GetExtendFS()->ClearLocations();
        extendfs::g_ExtLinkCache.Clear();
    }

private:
    static void ResetLinkCache()
    {
        extendfs::g_ExtLinkCache.Clear();
        extendfs::g_ExtLinkCache.SetEnabled(true);
    }
};
