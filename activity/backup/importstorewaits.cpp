/*
 * Keeps one countdown per directory in a mutex-guarded map: Expect raises it, Add gathers stores
 * and entries beside it, and Done or TakeAll moves them out and drops the record.
 */
#include "activity/backup/importstorewaits.h"

#include <algorithm>

void CImportStoreWaits::Expect(int64_t nApp, int64_t nDir, size_t nItems)
{
    // Otherwise operator[] would create a record with count 0, which Add would accept.
    if (nItems == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mux);
    m_Directories[{nApp, nDir}].nItems += nItems;
}

bool CImportStoreWaits::Add(int64_t nApp, int64_t nDir, const std::shared_ptr<CFileStore>& pStore, Entry entry)
{
    std::lock_guard<std::mutex> lock(m_mux);
    const auto it = m_Directories.find({nApp, nDir});
    if (it == m_Directories.end())
        return false;
    Directory& directory = it->second.directory;
    // Compared by pointer, so a reopened store is listed separately.
    if (std::find(directory.vStores.begin(), directory.vStores.end(), pStore) == directory.vStores.end())
        directory.vStores.push_back(pStore);
    directory.vEntries.push_back(std::move(entry));
    return true;
}

bool CImportStoreWaits::Done(int64_t nApp, int64_t nDir, Directory& out)
{
    std::lock_guard<std::mutex> lock(m_mux);
    const auto it = m_Directories.find({nApp, nDir});
    if (it == m_Directories.end())
        return false;
    // After Expect with 3, two calls lower the count to 1; the third hands out.
    if (it->second.nItems > 1) {
        --it->second.nItems;
        return false;
    }
    out = std::move(it->second.directory);
    m_Directories.erase(it);
    return true;
}

void CImportStoreWaits::TakeAll(std::vector<Directory>& vOut)
{
    std::lock_guard<std::mutex> lock(m_mux);
    for (auto& [key, waiting] : m_Directories)
        vOut.push_back(std::move(waiting.directory));
    // A later Add or Done returns false until Expect is called again.
    m_Directories.clear();
}
