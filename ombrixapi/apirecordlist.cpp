/*
 * Manages a growable block of fixed-size records whose construction, copying and destruction go
 * through function pointers and flags in a shared layout. Slots below m_nSize hold live records,
 * and while m_bStaged is set, the slot at m_nSize holds one more that the size leaves out. Appends
 * go through Grow and Reallocate, which count that extra record; Stage builds it, Commit takes it
 * in, and the other edits destroy it first.
 */
#include "ombrixapi/apirecordlist.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

unsigned char* Allocate(const ApiRecordLayout& layout, size_t nCount) {
    // Dividing instead of multiplying keeps the check itself from overflowing; the minimum of 1
    // avoids a division by zero.
    if (nCount > std::numeric_limits<size_t>::max() / std::max<size_t>(layout.nSize, 1))
        throw std::length_error("record list too long");
    return static_cast<unsigned char*>(apirecord::AllocateRecords(layout, nCount * layout.nSize));
}

void Free(const ApiRecordLayout& layout, unsigned char* pData, size_t nCount) {
    apirecord::FreeRecords(layout, pData, nCount * layout.nSize);
}

}  // namespace

ApiRecordList::ApiRecordList(const ApiRecordList& other) : m_pLayout(other.m_pLayout) {
    const size_t nRecords = other.m_nSize + (other.m_bStaged ? 1 : 0);
    if (nRecords == 0) return;
    // One allocation covers everything: with 3 records and a staged one the capacity is 4, so
    // neither AppendCopy nor Stage grows the block again.
    Reallocate(nRecords);
    for (size_t i = 0; i < other.m_nSize; ++i) AppendCopy(other.At(i));
    if (other.m_bStaged) apirecord::Assign(*m_pLayout, Stage(), other.At(other.m_nSize));
}

ApiRecordList& ApiRecordList::operator=(const ApiRecordList& other) {
    if (this == &other) return *this;
    // If copying throws, this list still has its old records.
    ApiRecordList copy(other);
    *this = std::move(copy);
    return *this;
}

ApiRecordList::ApiRecordList(ApiRecordList&& other) noexcept
    : m_pLayout(other.m_pLayout),
      m_pData(other.m_pData),
      m_nSize(other.m_nSize),
      m_nCapacity(other.m_nCapacity),
      m_bStaged(other.m_bStaged) {
    other.m_pData = nullptr;
    other.m_nSize = 0;
    other.m_nCapacity = 0;
    other.m_bStaged = false;
}

ApiRecordList& ApiRecordList::operator=(ApiRecordList&& other) noexcept {
    if (this == &other) return *this;
    clear();
    // Must precede the layout change, because the block is freed with the layout and capacity it
    // was allocated with.
    Free(*m_pLayout, m_pData, m_nCapacity);
    m_pLayout = other.m_pLayout;
    m_pData = other.m_pData;
    m_nSize = other.m_nSize;
    m_nCapacity = other.m_nCapacity;
    m_bStaged = other.m_bStaged;
    other.m_pData = nullptr;
    other.m_nSize = 0;
    other.m_nCapacity = 0;
    other.m_bStaged = false;
    return *this;
}

ApiRecordList::~ApiRecordList() {
    clear();
    Free(*m_pLayout, m_pData, m_nCapacity);
}

void ApiRecordList::reserve(size_t n) {
    if (n > m_nCapacity) Reallocate(n);
}

void ApiRecordList::resize(size_t n) {
    if (n <= m_nSize) {
        EraseRange(n, m_nSize);
        return;
    }
    reserve(n);
    while (m_nSize < n) AppendDefault();
}

void ApiRecordList::EraseRange(size_t nFirst, size_t nLast) {
    // Comes before the range check, so even an empty range, or a resize to the current size,
    // discards the staged record.
    DropStaged();
    nLast = std::min(nLast, m_nSize);
    if (nFirst >= nLast) return;
    const size_t nRemoved = nLast - nFirst;
    // With 5 records, erasing [1, 3) moves 3 to 1 and 4 to 2, then destroys slots 3 and 4.
    for (size_t i = nLast; i < m_nSize; ++i) apirecord::MoveAssign(*m_pLayout, At(i - nRemoved), At(i));
    for (size_t i = m_nSize - nRemoved; i < m_nSize; ++i) {
        if (!m_pLayout->bTrivial) m_pLayout->pfnDestroy(At(i));
    }
    m_nSize -= nRemoved;
}

void* ApiRecordList::Stage() {
    if (!m_bStaged) {
        Grow();
        apirecord::PrepareForRead(*m_pLayout, At(m_nSize));
        m_bStaged = true;
    }
    return At(m_nSize);
}

void ApiRecordList::Commit() {
    if (!m_bStaged) return;
    // The record is already built in its slot, so counting it is enough and its address stays the
    // same.
    m_bStaged = false;
    ++m_nSize;
}

void ApiRecordList::DropStaged() {
    if (!m_bStaged) return;
    m_bStaged = false;
    if (!m_pLayout->bTrivial) m_pLayout->pfnDestroy(At(m_nSize));
}

void* ApiRecordList::AppendDefault() {
    DropStaged();
    Grow();
    void* p = At(m_nSize);
    m_pLayout->pfnConstruct(p);
    ++m_nSize;
    return p;
}

void ApiRecordList::AppendCopy(const void* pRecord) {
    // The record may live in this list's block, which Grow may move.
    const unsigned char* pByte = static_cast<const unsigned char*>(pRecord);
    const bool bOwn = m_pData != nullptr && pByte >= m_pData && pByte < m_pData + m_nSize * m_pLayout->nSize;
    // An index, unlike the pointer, stays valid when Grow replaces the block.
    const size_t nOwnIndex = bOwn ? static_cast<size_t>(pByte - m_pData) / m_pLayout->nSize : 0;
    DropStaged();
    Grow();
    void* p = At(m_nSize);
    m_pLayout->pfnConstruct(p);
    apirecord::Assign(*m_pLayout, p, bOwn ? At(nOwnIndex) : pRecord);
    ++m_nSize;
}

void ApiRecordList::Grow() {
    if (m_nSize + (m_bStaged ? 1 : 0) < m_nCapacity) return;
    // Capacity runs 4, 8, 16 and so on, unless reserve set another start.
    Reallocate(m_nCapacity == 0 ? 4 : m_nCapacity * 2);
}

void ApiRecordList::Reallocate(size_t nCapacity) {
    // Allocated before any member changes, so a throw here leaves the list intact.
    unsigned char* pNew = Allocate(*m_pLayout, nCapacity);
    const uint32_t nStride = m_pLayout->nSize;
    const size_t nRecords = m_nSize + (m_bStaged ? 1 : 0);
    if (m_pLayout->bTrivial) {
        if (nRecords > 0) memcpy(pNew, m_pData, nRecords * nStride);
    } else {
        for (size_t i = 0; i < nRecords; ++i) {
            void* pTarget = pNew + i * nStride;
            m_pLayout->pfnConstruct(pTarget);
            apirecord::MoveAssign(*m_pLayout, pTarget, At(i));
            m_pLayout->pfnDestroy(At(i));
        }
    }
    Free(*m_pLayout, m_pData, m_nCapacity);
    m_pData = pNew;
    m_nCapacity = nCapacity;
}
