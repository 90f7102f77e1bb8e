/*
 * Builds the exchange names from the current settings on each call, without touching the disk.
 */
#include "system/lockers/pitcfiles.h"

#include "util/settings.h"

namespace {

std::string PitcFile(const char* pszPrefix, int64_t nRequestId, const char* pszSuffix = ".txt")
{
    const std::string sFolder = GetPitcFolder();
    // Without this test the name would become "/sreq_42.txt", directly below the file system's
    // root.
    if (sFolder.empty())
        return std::string();
    return sFolder + "/" + pszPrefix + std::to_string(nRequestId) + pszSuffix;
}

}  // namespace

std::string GetPitcFolder()
{
    const std::string sRoot = Settings().GetBackupRoot();
    if (sRoot.empty())
        return std::string();
    // No separator is added: root "/data/" gives "/data/zek_pitc".
    return sRoot + kPitcFolderName;
}

std::string GetPitcRequestFileName(int64_t nRequestId)
{
    return PitcFile("sreq_", nRequestId);
}

std::string GetPitcResponseFileName(int64_t nRequestId)
{
    return PitcFile("sresp_", nRequestId);
}

std::string GetPitcSpoolFileName(int64_t nRequestId)
{
    return PitcFile("pitc_", nRequestId, ".dat");
}
