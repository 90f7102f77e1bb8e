// The folder and the file names through which the server and an outside
// snapshot agent exchange snapshot requests: "zek_pitc" directly below the
// configuration file's "Backup Root" (Settings().GetBackupRoot(), which
// ends with the separator), and in it, for archive request id N (decimal),
// "sreq_N.txt" (the server's request) and "sresp_N.txt" (the agent's
// response); beside them "pitc_N.dat", the request's spool file of archive
// items.  The archiving activities and the snapshot locker
// (snapshotlocker.h) name them only through these functions.
#pragma once

#include <cstdint>
#include <string>

// The folder's name below the backup root.
constexpr const char* kPitcFolderName = "zek_pitc";

// The backup root followed by "zek_pitc"; "" while no backup root is known.
std::string GetPitcFolder();
// GetPitcFolder() + "/" + "sreq_<id>.txt"; "" while no backup root is known.
std::string GetPitcRequestFileName(int64_t nRequestId);
// GetPitcFolder() + "/" + "sresp_<id>.txt"; "" while no backup root is known.
std::string GetPitcResponseFileName(int64_t nRequestId);
// GetPitcFolder() + "/" + "pitc_<id>.dat"; "" while no backup root is known.
std::string GetPitcSpoolFileName(int64_t nRequestId);

// The same names as output texts, for callers that fill a text of their
// own ("" while no backup root is known).
inline void GetPitcDirectory(std::string& sOut)
{
    sOut = GetPitcFolder();
}
inline void GetPitcSpoolFilePath(int64_t nRequestId, std::string& sOut)
{
    sOut = GetPitcSpoolFileName(nRequestId);
}
inline void GetPitcRequestFilePath(int64_t nRequestId, std::string& sOut)
{
    sOut = GetPitcRequestFileName(nRequestId);
}
inline void GetPitcResponseFilePath(int64_t nRequestId, std::string& sOut)
{
    sOut = GetPitcResponseFileName(nRequestId);
}
