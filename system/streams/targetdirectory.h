// Where a database text may make the server write: a target directory
// checked against a root the configuration gives (the customer history
// export's "Export Root", the disk reports' "Report Root"), so that a row
// never picks a place outside it.
#pragma once

#include <string>

class CApiError;

// sTarget (absolute, or relative to the root) made with its missing parents
// and, resolved without links, inside the resolved root; sResolved then
// holds that path with a trailing '/'.  A ".." component, an empty target, a
// relative root, an absolute path outside the root and a path that leads
// out through a link are refused with pszRefusedKey ({0} = the target, {1} =
// the root as configured, type 0x301); sResolved then stays empty, and
// nothing is made below the root for the first four.  A directory that cannot be made gives its error.
bool ResolveExportTarget(const std::string& sExportRoot, const std::string& sTarget, std::string& sResolved,
                         CApiError& error, const char* pszRefusedKey = "QVERR_EXPORT_TARGET_REFUSED");
