// The item list of a message: records of one layout, side by side in one
// block of memory.  ApiRecordList does all the work through the layout (make,
// copy, move and unmake records), so a list costs no code per record type;
// ApiItems<R> is its typed face, the few vector-like operations that message
// code uses, all inline one-liners.
#pragma once

#include <cstddef>

#include "ombrixapi/apirecord.h"

class ApiRecordList {
public:
    // An empty list of records of the layout.
    explicit ApiRecordList(const ApiRecordLayout& layout) : m_pLayout(&layout) {}
    // Copies every record (the layouts must be the same for assignment).
    ApiRecordList(const ApiRecordList& other);
    ApiRecordList& operator=(const ApiRecordList& other);
    ApiRecordList(ApiRecordList&& other) noexcept;
    ApiRecordList& operator=(ApiRecordList&& other) noexcept;
    ~ApiRecordList();

    const ApiRecordLayout& Layout() const { return *m_pLayout; }
    size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    size_t capacity() const { return m_nCapacity; }
    // Record i (< size()).
    void* At(size_t i) { return m_pData + i * m_pLayout->nSize; }
    const void* At(size_t i) const { return m_pData + i * m_pLayout->nSize; }

    // Room for n records; throws std::bad_alloc or std::length_error (the
    // list is unchanged then).
    void reserve(size_t n);
    // New records (default values) at the end, or the last ones removed.
    void resize(size_t n);
    void clear() {
        DropStaged();
        EraseRange(0, m_nSize);
    }
    void pop_back() { EraseRange(m_nSize - 1, m_nSize); }
    // Removes records [first, last); the later ones move up.
    void EraseRange(size_t nFirst, size_t nLast);
    // A new record (default values) at the end; returns it.
    void* AppendDefault();
    // A record being read in place behind the last one, not yet in the
    // list (size() does not count it): Stage makes it for apirecord::Read
    // (apirecord::PrepareForRead: once read it equals a new record read the
    // same way) or returns the one already staged; Commit appends it.
    // Appending, erasing and clear() drop it; copies copy it.
    void* Stage();
    void Commit();
    // Drops the staged record, if any.
    void Unstage() { DropStaged(); }
    bool HasStaged() const { return m_bStaged; }
    // A copy of the record at the end (the record may be one of the list's).
    void AppendCopy(const void* pRecord);

private:
    // Moves the records into a block for nCapacity records.
    void Reallocate(size_t nCapacity);
    // Room for one more record (besides a staged one).
    void Grow();
    void DropStaged();

    const ApiRecordLayout* m_pLayout;
    unsigned char* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nCapacity = 0;
    bool m_bStaged = false;  // a record is made at index m_nSize
};

template <class R>
class ApiItems : public ApiRecordList {
public:
    ApiItems() : ApiRecordList(R::Layout()) {}

    R& operator[](size_t i) { return *static_cast<R*>(At(i)); }
    const R& operator[](size_t i) const { return *static_cast<const R*>(At(i)); }
    R* data() { return static_cast<R*>(At(0)); }
    const R* data() const { return static_cast<const R*>(At(0)); }
    R* begin() { return data(); }
    R* end() { return data() + size(); }
    const R* begin() const { return data(); }
    const R* end() const { return data() + size(); }
    R& front() { return (*this)[0]; }
    R& back() { return (*this)[size() - 1]; }
    const R& front() const { return (*this)[0]; }
    const R& back() const { return (*this)[size() - 1]; }
    void push_back(const R& record) { AppendCopy(&record); }
    R& emplace_back() { return *static_cast<R*>(AppendDefault()); }
    R* erase(const R* pFirst, const R* pLast) {
        const size_t nFirst = static_cast<size_t>(pFirst - begin());
        EraseRange(nFirst, static_cast<size_t>(pLast - begin()));
        return begin() + nFirst;
    }
};
