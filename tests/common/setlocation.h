// Test support: which storage locations below a server's backup root hold a
// set's folder, found by walking the root.  A location's working folders
// ("tmp", "trash", directly below its root) hold copies of stored paths too
// (a removed directory waits in the trash under its own path), and a file
// system lists a directory's entries in an order of its own: the walk leaves
// the working folders out and the answer is sorted, so it does not hang on
// which entry comes first.
//
//   const auto roots = LocationRootsHolding(sRun + "/backup", "data/1/501/601/7");
//   ASSERT_EQ(roots.size(), 1u);
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "extendfs/extfspath.h"

// The directories below sBackupRoot (or sBackupRoot itself, when it is a
// location) that hold sSetFolder (a logical folder, without its last
// separator), without a trailing separator, sorted; none when the root
// does not list.
inline std::vector<std::string> LocationRootsHolding(const std::string& sBackupRoot, const std::string& sSetFolder)
{
    namespace fs = std::filesystem;
    std::set<std::string> roots;
    std::error_code ec;
    const std::string sSuffix = "/" + sSetFolder;
    for (auto it = fs::recursive_directory_iterator(sBackupRoot, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError))
            continue;
        const std::string sName = it->path().filename().string();
        if (sName == extendfs::kLocationTmpDir || sName == extendfs::kLocationTrashDir) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string s = it->path().string();
        if (s.size() > sSuffix.size() && s.compare(s.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0) {
            roots.insert(s.substr(0, s.size() - sSuffix.size()));
            it.disable_recursion_pending();
        }
    }
    return {roots.begin(), roots.end()};
}
