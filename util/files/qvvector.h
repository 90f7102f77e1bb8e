// The paged temporary array: an append-only array of plain numbers that keeps
// a bounded number of fixed-size pages in memory and spills the least
// recently used ones to a temporary file in the server's temporary directory.
//
// The temporary file is a flat image of the array: page p lies at
// p x page size x sizeof(T) and is always written whole.  The page size is
// kPageElements elements unless the owner lowers it while the array is
// empty (SetPageSize).
//
// Failures of the temporary file never lose data: a page whose spill fails
// stays in memory (memory may then exceed the limits).  A page that cannot be
// loaded back is reported to the caller: the CApiError forms return false,
// the convenience forms throw a new ApiException (caught as ApiException*,
// owned by the catcher).  No lock: one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "ombrixapi/apierror.h"

// The temporary file of one array: created on the first page written, read
// and written a page at a time, closed and deleted by Remove.
class CQvVectorSpillFile {
public:
    CQvVectorSpillFile();
    // Removes the file.
    ~CQvVectorSpillFile();
    CQvVectorSpillFile(const CQvVectorSpillFile&) = delete;
    CQvVectorSpillFile& operator=(const CQvVectorSpillFile&) = delete;

    // Writes page nPage of nBytes at nPage x nBytes; creates the file (mode
    // 0600, close-on-exec) in Settings().GetTempDir() first when none is open.
    bool WritePage(uint64_t nPage, const void* pData, uint32_t nBytes, CApiError& err);
    // Reads exactly the nBytes of page nPage; fewer bytes (a damaged file)
    // fail with "QVERR_VECTOR_SHORT_READ", a missing file with
    // "QVERR_VECTOR_PAGE_MISSING".
    bool ReadPage(uint64_t nPage, void* pData, uint32_t nBytes, CApiError& err);
    // Closes and deletes the file; errors of this step are ignored.  The next
    // write creates a new file.
    void Remove();

    bool IsOpen() const;
    // The file's path, empty while none is open.
    const std::string& GetPath() const { return m_sPath; }

private:
    bool Create(CApiError& err);

    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    std::string m_sPath;
};

// Error helpers shared by every instantiation.
namespace qvvector {
// "QVERR_VECTOR_INDEX_RANGE" for an index at or beyond the size.
void SetIndexError(CApiError& err, uint64_t nIndex, uint64_t nSize);
// Throws a new ApiException carrying the error's category, number and text.
[[noreturn]] void ThrowError(const CApiError& err);
}  // namespace qvvector

template <typename T>
class CQvVector {
    static_assert(std::is_arithmetic_v<T>, "CQvVector holds plain numbers");

public:
    // The default and largest page size, in elements.
    static constexpr uint64_t kPageElements = 2048;
    // The largest page an owner may ask for: 16 KiB, or kPageElements
    // elements where those take more.
    static constexpr uint64_t kMaxPageBytes = 16384;
    static constexpr uint64_t kMaxPageElements =
        kMaxPageBytes / sizeof(T) > kPageElements ? kMaxPageBytes / sizeof(T) : kPageElements;
    static constexpr uint64_t kLowPageLimit = 100;
    static constexpr uint64_t kHighPageLimit = 112;

    CQvVector() = default;
    ~CQvVector() { Clear(); }
    CQvVector(const CQvVector&) = delete;
    CQvVector& operator=(const CQvVector&) = delete;

    // Appends one element.  Fails only when the element's page was spilled
    // and cannot be loaded back (the size is then unchanged).
    bool PushBack(T value, CApiError& err);
    void PushBack(T value)
    {
        CApiError err;
        ThrowOnFailure(PushBack(value, err), err);
    }

    // The element at nIndex; an index at or beyond the size is refused.
    bool GetAt(uint64_t nIndex, T& value, CApiError& err);
    T GetAt(uint64_t nIndex)
    {
        CApiError err;
        T value{};
        ThrowOnFailure(GetAt(nIndex, value, err), err);
        return value;
    }
    T operator[](uint64_t nIndex) { return GetAt(nIndex); }

    // Overwrites an existing element and marks its page dirty.
    bool SetAt(uint64_t nIndex, T value, CApiError& err);
    void SetAt(uint64_t nIndex, T value)
    {
        CApiError err;
        ThrowOnFailure(SetAt(nIndex, value, err), err);
    }

    // Frees every page, resets size and stamps, and deletes the temporary file.
    void Clear();

    // Sets the elements of a page, from 1 to kMaxPageElements.  Only while the
    // array is empty (after construction or Clear), so that no page and no
    // temporary file has the old size; false, nothing changed, otherwise.
    // Clear keeps the page size.
    bool SetPageSize(uint64_t nElements);
    uint64_t GetPageSize() const { return m_nPageElements; }

    uint64_t GetSize() const { return m_nSize; }
    uint64_t GetPagesInMemory() const { return m_Pages.size(); }
    bool HasTempFile() const { return m_File.IsOpen(); }
    // Path of the temporary file, empty while there is none.
    const std::string& GetTempPath() const { return m_File.GetPath(); }

private:
    using Buffer = std::unique_ptr<T[]>;
    struct Page {
        uint64_t nStamp = 0;
        Buffer pBuffer;
        bool bDirty = false;
    };

    static void ThrowOnFailure(bool bOk, const CApiError& err)
    {
        if (!bOk)
            qvvector::ThrowError(err);
    }

    // The page of an element, loaded back when it was spilled, and stamped
    // as the most recently used; null when the load failed.
    Page* Access(uint64_t nIndex, CApiError& err);
    // As Access for an element below the size; other indexes are refused.
    Page* AccessExisting(uint64_t nIndex, CApiError& err);
    Buffer TakeBuffer();
    void Evict();
    uint32_t PageBytes() const { return static_cast<uint32_t>(m_nPageElements * sizeof(T)); }

    uint64_t m_nPageElements = kPageElements;
    uint64_t m_nSize = 0;
    uint64_t m_nStamp = 0;
    std::map<uint64_t, Page> m_Pages;
    // The page Access found last (its number in m_nLastPage), so that a run
    // of elements of one page looks the map up once; null after any page
    // left the map.
    Page* m_pLastPage = nullptr;
    uint64_t m_nLastPage = 0;
    std::deque<Buffer> m_FreeBuffers;
    CQvVectorSpillFile m_File;
};

template <typename T>
bool CQvVector<T>::PushBack(T value, CApiError& err)
{
    const uint64_t nIndex = m_nSize;
    if (nIndex % m_nPageElements != 0) {
        Page* pPage = Access(nIndex, err);
        if (pPage == nullptr)
            return false;
        pPage->pBuffer[nIndex % m_nPageElements] = value;
        pPage->bDirty = true;
        ++m_nSize;
        return true;
    }
    Evict();
    Page page;
    page.nStamp = m_nStamp++;
    page.pBuffer = TakeBuffer();
    page.pBuffer[0] = value;
    page.bDirty = true;
    m_nLastPage = nIndex / m_nPageElements;
    m_pLastPage = &m_Pages.emplace(m_nLastPage, std::move(page)).first->second;
    ++m_nSize;
    return true;
}

template <typename T>
bool CQvVector<T>::GetAt(uint64_t nIndex, T& value, CApiError& err)
{
    Page* pPage = AccessExisting(nIndex, err);
    if (pPage == nullptr)
        return false;
    value = pPage->pBuffer[nIndex % m_nPageElements];
    return true;
}

template <typename T>
bool CQvVector<T>::SetAt(uint64_t nIndex, T value, CApiError& err)
{
    Page* pPage = AccessExisting(nIndex, err);
    if (pPage == nullptr)
        return false;
    pPage->pBuffer[nIndex % m_nPageElements] = value;
    pPage->bDirty = true;
    return true;
}

template <typename T>
typename CQvVector<T>::Page* CQvVector<T>::AccessExisting(uint64_t nIndex, CApiError& err)
{
    if (nIndex >= m_nSize) {
        qvvector::SetIndexError(err, nIndex, m_nSize);
        return nullptr;
    }
    return Access(nIndex, err);
}

template <typename T>
bool CQvVector<T>::SetPageSize(uint64_t nElements)
{
    if (nElements == 0 || nElements > kMaxPageElements || m_nSize != 0 || !m_Pages.empty() || m_File.IsOpen())
        return false;
    if (nElements != m_nPageElements)
        m_FreeBuffers.clear();  // buffers of the old size
    m_nPageElements = nElements;
    return true;
}

template <typename T>
void CQvVector<T>::Clear()
{
    m_Pages.clear();
    m_pLastPage = nullptr;
    m_FreeBuffers.clear();
    m_nSize = 0;
    m_nStamp = 0;
    m_File.Remove();
}

template <typename T>
typename CQvVector<T>::Page* CQvVector<T>::Access(uint64_t nIndex, CApiError& err)
{
    const uint64_t nPage = nIndex / m_nPageElements;
    if (m_pLastPage != nullptr && m_nLastPage == nPage) {
        m_pLastPage->nStamp = m_nStamp++;
        return m_pLastPage;
    }
    auto it = m_Pages.find(nPage);
    if (it == m_Pages.end()) {
        Evict();
        Buffer pBuffer = TakeBuffer();
        const uint64_t nStamp = m_nStamp++;
        if (!m_File.ReadPage(nPage, pBuffer.get(), PageBytes(), err)) {
            m_FreeBuffers.push_back(std::move(pBuffer));
            return nullptr;
        }
        Page page;
        page.nStamp = nStamp;
        page.pBuffer = std::move(pBuffer);
        it = m_Pages.emplace(nPage, std::move(page)).first;
    }
    it->second.nStamp = m_nStamp++;
    m_nLastPage = nPage;
    m_pLastPage = &it->second;
    return m_pLastPage;
}

template <typename T>
typename CQvVector<T>::Buffer CQvVector<T>::TakeBuffer()
{
    if (m_FreeBuffers.empty())
        return std::make_unique<T[]>(m_nPageElements);
    Buffer pBuffer = std::move(m_FreeBuffers.front());
    m_FreeBuffers.pop_front();
    return pBuffer;
}

template <typename T>
void CQvVector<T>::Evict()
{
    if (m_Pages.size() <= kHighPageLimit)
        return;
    while (m_Pages.size() > kLowPageLimit) {
        auto oldest = m_Pages.begin();
        for (auto it = m_Pages.begin(); it != m_Pages.end(); ++it) {
            if (it->second.nStamp < oldest->second.nStamp)
                oldest = it;
        }
        Page& page = oldest->second;
        if (page.bDirty) {
            // A failed spill keeps the page (and every other one) in memory:
            // the error is not the caller's, nothing was lost.
            CApiError ignored;
            if (!m_File.WritePage(oldest->first, page.pBuffer.get(), PageBytes(), ignored))
                return;
        }
        m_FreeBuffers.push_back(std::move(page.pBuffer));
        m_Pages.erase(oldest);
        m_pLastPage = nullptr;
    }
}
