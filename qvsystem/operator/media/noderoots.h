// The directories under which operator requests may name paths of this
// node: the media roots (where a media order's buffer may lie, besides the
// node's recorded buffer path) and the import roots (where seeded initial
// backups are read from).  Both come from the server's configuration file
// ("Media Roots", "Import Roots": absolute paths separated by ';') and are
// set once at start-up; tests set them directly.
//
// A path from a request is accepted only when it is absolute, holds no ".."
// component and, resolved (symbolic links followed as far as the path
// exists), lies inside one of the resolved roots.  Parts of the path that do
// not exist yet are taken as written, so a buffer directory still to be
// created can be checked before it is made.  Nothing is touched by a check.
//
// Any thread; the roots are read under their own mutex (a leaf).
#pragma once

#include <string>
#include <vector>

class CApiError;
class CConfigFile;

namespace noderoots {

// Replaces the configured roots.
void SetMediaRoots(std::vector<std::string> roots);
void SetImportRoots(std::vector<std::string> roots);
std::vector<std::string> MediaRoots();
std::vector<std::string> ImportRoots();

// The ';'-separated list of a configuration value, empty entries dropped.
std::vector<std::string> SplitRoots(const std::string& sText);
// Reads "Media Roots" and "Import Roots" of the configuration file (absent:
// none) and sets them.
void ReadRoots(const CConfigFile& config);

// The path resolved as far as it exists, the rest appended as written; no
// trailing '/' (but for "/").  Empty when the path is not absolute or holds
// a ".." component.
std::string ResolveRequestPath(const std::string& sPath);

// True when sPath (see ResolveRequestPath) lies in, or is, one of the roots
// (each resolved the same way; an empty or unresolvable root counts for
// nothing).  Otherwise false with "QVERR_PATH_OUTSIDE_ROOTS" and the path
// (type 0x301).
bool CheckUnderRoots(const std::string& sPath, const std::vector<std::string>& roots, CApiError& error);

}  // namespace noderoots
