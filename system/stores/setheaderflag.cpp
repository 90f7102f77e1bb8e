#include "system/stores/setheaderflag.h"

#include <string>
#include <utility>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"

namespace setheaderflag {
// Bit of a stored file's header flags word that the set's flag is.
constexpr uint64_t kHeaderFlagBit = 0x2;
}  // namespace setheaderflag

bool ReadSetHeaderFlag(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    CDiscardingErrorHolder ignored;
    auto pApps = g_sPathManager.NewDirectoryIterator(&ignored, nAccountId, nClientId, nSetId);
    int64_t nApp = 0;
    while (pApps && pApps->Next(&nApp, nullptr)) {
        auto pDirs = g_sPathManager.NewDirectoryIterator(&ignored, nAccountId, nClientId, nSetId, nApp);
        int64_t nDir = 0;
        while (pDirs && pDirs->Next(&nDir, nullptr)) {
            extendfs::CDataHeader header;
            CApiError error;
            auto pFiles = g_sPathManager.NewDirectoryIterator(&ignored, nAccountId, nClientId, nSetId, nApp, nDir);
            int64_t nFile = 0;
            int64_t nGeneration = 0;
            while (pFiles && pFiles->Next(&nFile, &nGeneration)) {
                std::string sPath;
                g_sPathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApp, nDir, nFile, nGeneration);
                if (ReadGenerationHeader(nullptr, sPath, nFile, nGeneration, header, error))
                    return (header.fileFlags & setheaderflag::kHeaderFlagBit) != 0;
            }
            CFileStore store(&g_sPathManager);
            if (!store.Open(nAccountId, nClientId, nSetId, nApp, nDir, error, CFileStore::MODE_READ) ||
                !store.IsOpen())
                continue;
            std::vector<std::pair<int32_t, int32_t>> entries;
            store.ListEntries(entries);
            for (const auto& [nEntry, nEntryGeneration] : entries) {
                std::string sPath;
                g_sPathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApp, nDir, nEntry, nEntryGeneration);
                if (ReadGenerationHeader(&store, sPath, nEntry, nEntryGeneration, header, error))
                    return (header.fileFlags & setheaderflag::kHeaderFlagBit) != 0;
            }
        }
    }
    return true;
}
