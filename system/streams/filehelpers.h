// Small file helpers of the storage activities: copying and sizing a file
// with the failure handed to an error holder, joining a directory and a
// name, listing a directory's entry names.  All file access goes through the
// platform layer.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class CApiError;
class CApiErrorHolder;

// Copies sSource over sDestination (destination first, as in the file API;
// platformfs::FileCopy: the destination is created or replaced, no partial
// copy is left).  True on success; on failure the error (the system error
// with the paths, type 0x307) goes to pHolder when it is not null.  Both
// paths must be absolute: an empty or relative one is refused with
// "QVERR_PATH_NOT_ABSOLUTE" (type 0x301) and nothing is touched.
bool CopyFileReporting(const std::string& sDestination, const std::string& sSource, CApiErrorHolder* pHolder);

// The size of the file at sPath (platformfs::FileStat, links followed; a
// directory's own size for a directory), or -1 with the error handed to
// pHolder when it is not null.  An empty or relative path is refused with
// "QVERR_PATH_NOT_ABSOLUTE".
int64_t GetFileSizeOrError(const std::string& sPath, CApiErrorHolder* pHolder);

// sOut = sDirectory, a "/" unless it is empty or already ends with one, then
// sName.
void JoinPath(std::string& sOut, const std::string& sDirectory, const std::string& sName);

// Appends every entry name of the directory except "." and ".." to vNames,
// in the order the system gives them.  False when the directory cannot be
// opened: the error then holds the system error (errno, type 0x307) and the
// path, and vNames is as it was.  A read error ends the listing early with
// what was read (the system gives no way to tell it from the end).
bool ListDirectoryEntries(const std::string& sDirectory, std::list<std::string>& vNames, CApiError& error);
