// The install root of a program of the system: the directory of its files
// (the server's database driver plug-ins, the command service's programs),
// named by an environment variable of the program or else the directory of
// the running program.
#pragma once

#include <string>

// Resolves the install root: pszHome (the value of the program's variable
// pszVariable, null when it is not set) must be an absolute path; without
// it the directory of the running program is taken.  Either is made a real
// path (symbolic links, "." and ".." resolved) without a trailing slash ("/"
// for the root directory).  False with the text to print to standard error
// when pszHome is empty, relative or not a directory (the texts name
// pszVariable), or the path cannot be resolved ("Failed to resolve path:
// <path>"); sRoot is then unchanged.
bool ResolveInstallRoot(const char* pszHome, const char* pszVariable, std::string& sRoot, std::string& sError);

// A program's first step: ResolveInstallRoot over the environment variable
// pszVariable, then sRoot and the private directory for diagnostic files
// ("<root>/var/log") follow the result.  False with the text to print; sRoot
// and the private directory are then unchanged.  On the main thread before
// any other thread starts.
bool InitInstallRoot(const char* pszVariable, std::string& sRoot, std::string& sError);
