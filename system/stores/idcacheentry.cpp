// The directory entry of the id cache (idcacheentry.h).
#include "system/stores/idcacheentry.h"

namespace {

void PutEntryLE32(std::vector<char>& v, uint32_t n)
{
    // Low byte first whatever the machine's byte order: 258 is stored as the bytes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

int32_t GetEntryLE32(const char* p)
{
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    // The cast restores the sign, so four 0xFF bytes come back as -1 and Deserialize's tests for
    // values below 1 catch them.
    return static_cast<int32_t>(n);
}

}  // namespace


void CBackupIDCacheDirEntry::AddEntry(int64_t nFileId, int64_t nGenerationId)
{
    if (!FitsRecord(nFileId) || !FitsRecord(nGenerationId))
        return;
    std::lock_guard<std::mutex> lock(m_mux);
    // insert reports false for a pair already present, so a duplicate leaves the flag as it was.
    if (m_Pairs.insert({nFileId, nGenerationId}).second)
        m_bChanged = true;
}

void CBackupIDCacheDirEntry::RemoveEntry(int64_t nFileId, int64_t nGenerationId)
{
    // Only the lower bound is tested; a larger id that SetDirectoryFileIds put into the set can
    // still be erased.
    if (nFileId < 1 || nGenerationId < 1)
        return;
    std::lock_guard<std::mutex> lock(m_mux);
    if (m_Pairs.erase({nFileId, nGenerationId}) != 0)
        m_bChanged = true;
}

int32_t CBackupIDCacheDirEntry::Serialize(std::vector<char>& vOut)
{
    std::lock_guard<std::mutex> lock(m_mux);
    vOut.clear();
    vOut.reserve(8 + 8 * m_Pairs.size());
    PutEntryLE32(vOut, static_cast<uint32_t>(static_cast<uint64_t>(m_nBackupTime) & 0xFFFFFFFFu));
    PutEntryLE32(vOut, 0);  // the count, once known
    uint32_t nCount = 0;
    for (const Pair& p : m_Pairs) {
        if (!FitsRecord(p.first) || !FitsRecord(p.second))
            continue;
        PutEntryLE32(vOut, static_cast<uint32_t>(p.first));
        PutEntryLE32(vOut, static_cast<uint32_t>(p.second));
        ++nCount;
    }
    // Bytes 4 to 7 are filled in only now because skipped pairs must not be counted; the count
    // always matches the pairs written.
    for (int i = 0; i < 4; ++i)
        vOut[4 + i] = static_cast<char>((nCount >> (8 * i)) & 0xFF);
    // Cleared under the same lock as the copy, so a change made after this snapshot sets the flag
    // again and is not lost.
    m_bChanged = false;
    return static_cast<int32_t>(vOut.size());
}

int32_t CBackupIDCacheDirEntry::Deserialize(const char* pData, int32_t nLength)
{
    if (nLength < 8)
        return -1;
    std::lock_guard<std::mutex> lock(m_mux);
    m_Pairs.clear();
    m_bChanged = false;
    m_nBackupTime = GetEntryLE32(pData);
    int32_t nCount = GetEntryLE32(pData + 4);
    if (nCount < 1)
        return 8;
    // Keeps the reads below inside the data: 30 bytes with a stored count of 5 give (30 - 8) / 8 =
    // 2 pairs.
    if (nCount > (nLength - 8) / 8)
        nCount = (nLength - 8) / 8;
    for (int32_t i = 0; i < nCount; ++i) {
        const int32_t nFile = GetEntryLE32(pData + 8 + 8 * i);
        const int32_t nGen = GetEntryLE32(pData + 12 + 8 * i);
        if (nFile > 0 && nGen > 0)
            m_Pairs.insert({nFile, nGen});
    }
    // Counts the pairs read, including those dropped for an id below 1, so it can exceed what
    // m_Pairs gained.
    return 8 + 8 * nCount;
}

void SetDirectoryFileIds(CBackupIDCacheDirEntry& entry, const std::set<CBackupIDCacheDirEntry::Pair>& pairs)
{
    std::lock_guard<std::mutex> lock(entry.m_mux);
    if (entry.m_Pairs == pairs)
        return;
    entry.m_Pairs = pairs;
    entry.m_bChanged = true;
}
