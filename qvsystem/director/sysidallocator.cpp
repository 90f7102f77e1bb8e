// The id sequences of the main tables.
#include "qvsystem/director/sysidallocator.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "platform/logger.h"

void CSysIDAllocator::SetStore(std::shared_ptr<ISysIdStore> pStore)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_pStore = std::move(pStore);
    m_bLoaded = false;
}

int64_t CSysIDAllocator::GetNextID(int64_t nKind)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    LoadUnlocked();
    int64_t& nValue = m_Values[nKind];
    if (nValue >= kLargestId) {
        // Starting again at 1 would hand out keys that stand in the table.
        char szText[160];
        std::snprintf(szText, sizeof szText,
                      "Id sequence %lld has reached its largest id %lld; no further id is handed out.",
                      static_cast<long long>(nKind), static_cast<long long>(kLargestId));
        g_PlatformLogger.LogMessage(szText, 0, 2);
        return 0;
    }
    nValue = nValue < 0 ? 1 : nValue + 1;
    WriteThrough(nKind, nValue);
    return nValue;
}

int64_t CSysIDAllocator::GetID(int64_t nKind)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    LoadUnlocked();
    const auto it = m_Values.find(nKind);
    return it == m_Values.end() ? 0 : it->second;
}

void CSysIDAllocator::SetID(int64_t nKind, int64_t nValue)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    LoadUnlocked();
    m_Values[nKind] = nValue;
    WriteThrough(nKind, nValue);
}

int64_t CSysIDAllocator::RaiseID(int64_t nKind, int64_t nAtLeast)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    LoadUnlocked();
    int64_t& nValue = m_Values[nKind];
    if (nValue < nAtLeast) {
        nValue = nAtLeast;
        WriteThrough(nKind, nValue);
    }
    return nValue;
}

void CSysIDAllocator::Invalidate()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_bLoaded = false;
}

void CSysIDAllocator::Save()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_bLoaded && m_pStore)
        m_pStore->SaveAll(m_Values);
}

bool CSysIDAllocator::IsLoaded()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_bLoaded;
}

void CSysIDAllocator::LoadUnlocked()
{
    if (m_bLoaded)
        return;
    // Loaded whatever the store answers: a failing database is not asked
    // again for every id.  Sequence kLockIds is left counting: handles of
    // earlier grants may still be held, and their ids must not be given to
    // new grants.
    m_bLoaded = true;
    if (!m_pStore)
        return;
    std::map<int64_t, int64_t> stored;
    std::map<int64_t, int64_t> seeds;
    m_pStore->Load(stored);
    m_pStore->Seed(seeds);
    for (const auto* pFound : {&stored, &seeds}) {
        for (const auto& [nKind, nFound] : *pFound) {
            int64_t& nValue = m_Values[nKind];
            if (nFound > nValue)
                nValue = nFound;
        }
    }
}

void CSysIDAllocator::WriteThrough(int64_t nKind, int64_t nValue)
{
    if (m_pStore && IsWrittenThrough(nKind))
        m_pStore->Save(nKind, nValue);
}
