// The install root of qvsystem_dc: the directory of the program's files,
// the database driver plug-ins among them.
#pragma once

#include <string>

// The install root as an absolute real path without a trailing slash ("/"
// for the root directory); empty until InitInstallRoot succeeded.  Set on
// the main thread before any other thread starts.
extern std::string m_sQVSInstallRoot;

// Resolves the install root: pszHome (the value of QVSHOME_DIR, null when it
// is not set) must be an absolute path; without it the directory of the
// running program is taken.  Either is made a real path (symbolic links,
// "." and ".." resolved).  False with the text to print to standard error
// when pszHome is empty, relative or not a directory, or the path cannot be
// resolved ("Failed to resolve path: <path>"); sRoot is then unchanged.
bool ResolveInstallRoot(const char* pszHome, std::string& sRoot, std::string& sError);

// main's first step: ResolveInstallRoot over QVSHOME_DIR, then
// m_sQVSInstallRoot and the private directory for diagnostic files
// ("<root>/var/log") follow the result.  False with the text to print.
bool InitInstallRoot(std::string& sError);
