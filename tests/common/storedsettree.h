// Test support: one backup set's stored files as a map, to compare the
// storage that two runs left (e.g. an import that was killed and run again
// against one that ran through).
//
//   const auto tree = StoredSetTree(&g_sPathManager, LocationRoot(), nAccount, nClient, nSet);
//   EXPECT_EQ(StoredTreeDifference(clean, tree), "");
//
// Paths are relative to the set's folder.  The directory stores are left
// out, and a file store is given as its entries, sorted, with their
// contents: its bytes follow the order the entries came in, which several
// workers (or a rerun after a kill) do not fix.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"

inline std::map<std::string, std::string> StoredSetTree(CBasicPathManager* pPaths, const std::string& sLocationRoot,
                                                        int64_t nAccount, int64_t nClient, int64_t nSet)
{
    namespace fs = std::filesystem;
    std::string sSet;
    pPaths->GetSetPath(sSet, nAccount, nClient, nSet);
    std::map<std::string, std::string> tree;
    const fs::path root = fs::path(sLocationRoot) / sSet;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file() || e.path().filename() == "_dir_store")
            continue;
        const std::string sRelative = fs::relative(e.path(), root).string();
        if (e.path().filename() != "_file_store") {
            std::ifstream in(e.path(), std::ios::binary);
            tree[sRelative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            continue;
        }
        // <app>/<bucket>/<dir>/_file_store
        const fs::path dir = fs::relative(e.path().parent_path(), root);
        const int64_t nApp = std::stoll(dir.begin()->string());
        const int64_t nDir = std::stoll(dir.filename().string());
        CFileStore store(pPaths);
        CApiError error;
        if (!store.Open(nAccount, nClient, nSet, nApp, nDir, error, CFileStore::MODE_READ)) {
            tree[sRelative] = "cannot be opened: " + error.m_sText;
            continue;
        }
        std::vector<std::pair<int32_t, int32_t>> entries;
        store.ListEntries(entries);
        std::sort(entries.begin(), entries.end());
        std::string sEntries;
        std::vector<char> buffer(70000);
        for (const auto& [nFile, nGen] : entries) {
            const int32_t n = store.ReadEntry(nFile, nGen, buffer.data(), error);
            sEntries += std::to_string(nFile) + "." + std::to_string(nGen) + ":" +
                        (n < 0 ? std::string("unreadable") : std::string(buffer.data(), static_cast<size_t>(n))) + "\n";
        }
        store.Close();
        tree[sRelative] = sEntries;
    }
    return tree;
}

// The paths whose presence or contents differ between two trees; "" when
// none.
inline std::string StoredTreeDifference(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after)
{
    std::string s;
    for (const auto& [sPath, sData] : before) {
        auto it = after.find(sPath);
        if (it == after.end())
            s += "only before: " + sPath + "\n";
        else if (it->second != sData)
            s += "differs: " + sPath + "\n";
    }
    for (const auto& entry : after)
        if (before.count(entry.first) == 0)
            s += "only after: " + entry.first + "\n";
    return s;
}
