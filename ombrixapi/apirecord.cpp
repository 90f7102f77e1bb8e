// The one codec of every record: interprets a layout's field descriptors.
#include "ombrixapi/apirecord.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "api/xdrarchive.h"

namespace apirecord {
namespace {

uint64_t Padded(uint64_t n) { return (n + 3) & ~uint64_t(3); }

template <class T>
T& At(void* pRecord, uint32_t nOffset) {
    return *reinterpret_cast<T*>(static_cast<char*>(pRecord) + nOffset);
}
template <class T>
const T& At(const void* pRecord, uint32_t nOffset) {
    return *reinterpret_cast<const T*>(static_cast<const char*>(pRecord) + nOffset);
}
char* Chars(void* pRecord, const FieldDesc& f) { return static_cast<char*>(pRecord) + f.nOffset; }
const char* Chars(const void* pRecord, const FieldDesc& f) { return static_cast<const char*>(pRecord) + f.nOffset; }

int64_t Link(const void* pRecord, const FieldDesc& f) {
    return f.nLinkSize == 8 ? At<int64_t>(pRecord, f.nLinkOffset) : At<int32_t>(pRecord, f.nLinkOffset);
}
void SetLink(void* pRecord, const FieldDesc& f, int n) {
    if (f.nLinkSize == 8)
        At<int64_t>(pRecord, f.nLinkOffset) = n;
    else
        At<int32_t>(pRecord, f.nLinkOffset) = n;
}
// The stored length of counted bytes as sent: never below 0 or above the array.
unsigned CountedLength(const void* pRecord, const FieldDesc& f) {
    const int64_t n = Link(pRecord, f);
    if (n <= 0) return 0;
    return static_cast<uint64_t>(n) > f.nCapacity ? f.nCapacity : static_cast<unsigned>(n);
}
unsigned TextLength(const void* pRecord, const FieldDesc& f) {
    return static_cast<unsigned>(strnlen(Chars(pRecord, f), f.nCapacity - 1));
}
int MaxUnits(const FieldDesc& f) { return f.nCapacity / 3 >= 1 ? static_cast<int>(f.nCapacity / 3 - 1) : 0; }

// A character field that fills its whole array without a NUL: coded as if
// it had one behind the array.
template <class Code>
auto WithTerminatedText(const char* p, uint32_t nCapacity, const Code& code) {
    if (memchr(p, 0, nCapacity) == nullptr) {
        const std::string s(p, nCapacity);
        return code(s.c_str());
    }
    return code(p);
}

bool WriteField(const FieldDesc& f, const void* r, XDRArchive* a) {
    switch (f.eKind) {
    case FieldKind::kInt32: return a->PutInt32(At<int32_t>(r, f.nOffset));
    case FieldKind::kInt64: return a->PutLong(static_cast<long>(At<int64_t>(r, f.nOffset)));
    case FieldKind::kFloat: return a->PutFloat(At<float>(r, f.nOffset));
    case FieldKind::kDouble: return a->PutDouble(At<double>(r, f.nOffset));
    case FieldKind::kCountedBytes: return a->PutBytes(Chars(r, f), CountedLength(r, f));
    case FieldKind::kFixedLenBytes: return a->PutBytes(Chars(r, f), f.nWidth);
    case FieldKind::kTextBytes: return a->PutBytes(Chars(r, f), TextLength(r, f));
    case FieldKind::kFixedBytes: return a->PutFixedBytes(Chars(r, f), f.nCapacity);
    case FieldKind::kWString: return a->PutStdString(At<std::string>(r, f.nOffset));
    case FieldKind::kWChar:
        return WithTerminatedText(Chars(r, f), f.nCapacity, [&](const char* psz) {
            return a->PutString(psz, static_cast<int>(f.nCapacity));
        });
    case FieldKind::kWFixed: return a->PutWideChars(Chars(r, f), static_cast<int>(f.nCapacity));
    }
    return true;
}

bool ReadField(const FieldDesc& f, void* r, XDRArchive* a) {
    switch (f.eKind) {
    case FieldKind::kInt32: {
        int n = 0;
        if (!a->GetInt32(&n)) return false;
        At<int32_t>(r, f.nOffset) = n;
        return true;
    }
    case FieldKind::kInt64: {
        long n = 0;
        if (!a->GetLong(&n)) return false;
        At<int64_t>(r, f.nOffset) = n;
        return true;
    }
    case FieldKind::kFloat: return a->GetFloat(&At<float>(r, f.nOffset));
    case FieldKind::kDouble: return a->GetDouble(&At<double>(r, f.nOffset));
    case FieldKind::kCountedBytes: {
        int n = 0;
        if (!a->GetBytes(Chars(r, f), &n, f.nCapacity)) return false;
        SetLink(r, f, f.bAnnounced ? a->LastAnnouncedCount() : n);
        // Every byte of the array is written (PrepareForRead).
        const uint32_t nKept = std::min<uint32_t>(static_cast<uint32_t>(std::max(n, 0)), f.nCapacity);
        memset(Chars(r, f) + nKept, 0, f.nCapacity - nKept);
        return true;
    }
    case FieldKind::kFixedLenBytes: {
        int n = 0;
        if (!a->GetBytes(Chars(r, f), &n, f.nCapacity)) return false;
        const uint32_t nKept = std::min<uint32_t>(static_cast<uint32_t>(std::max(n, 0)), f.nCapacity);
        memset(Chars(r, f) + nKept, 0, f.nCapacity - nKept);
        return true;
    }
    case FieldKind::kTextBytes: {
        int n = 0;
        if (!a->GetBytes(Chars(r, f), &n, f.nCapacity - 1)) return false;
        const uint32_t nKept = std::min<uint32_t>(static_cast<uint32_t>(std::max(n, 0)), f.nCapacity - 1);
        // NUL behind the kept bytes; the rest of the array is cleared so no
        // earlier content stays behind it.
        memset(Chars(r, f) + nKept, 0, f.nCapacity - nKept);
        return true;
    }
    case FieldKind::kFixedBytes: return a->GetFixedBytes(Chars(r, f), static_cast<int>(f.nCapacity));
    case FieldKind::kWString: {
        int n = 0;
        return a->GetStdString(&At<std::string>(r, f.nOffset), &n);
    }
    case FieldKind::kWChar: {
        int n = 0;
        if (!a->GetString(Chars(r, f), &n, MaxUnits(f))) return false;
        const uint32_t nKept = std::min<uint32_t>(static_cast<uint32_t>(std::max(n, 0)), f.nCapacity - 1);
        // The conversion ran in place: clear what is left behind the text.
        memset(Chars(r, f) + nKept, 0, f.nCapacity - nKept);
        return true;
    }
    case FieldKind::kWFixed: return a->GetWideChars(Chars(r, f), static_cast<int>(f.nCapacity));
    }
    return true;
}

int64_t FieldSize(const FieldDesc& f, const void* r, const XDRArchive* a) {
    switch (f.eKind) {
    case FieldKind::kInt32:
    case FieldKind::kInt64: return 4;
    case FieldKind::kFloat: return a ? a->GetFloatSize() : 4;
    case FieldKind::kDouble: return a ? a->GetDoubleSize() : 8;
    case FieldKind::kCountedBytes: return 4 + Padded(CountedLength(r, f));
    case FieldKind::kFixedLenBytes: return 4 + Padded(f.nWidth);
    case FieldKind::kTextBytes: return 4 + Padded(TextLength(r, f));
    case FieldKind::kFixedBytes: return Padded(f.nCapacity);
    case FieldKind::kWString: return XDRArchive::StdStringSize(At<std::string>(r, f.nOffset));
    case FieldKind::kWChar:
        return WithTerminatedText(Chars(r, f), f.nCapacity, [&](const char* psz) {
            return XDRArchive::StringSize(psz, static_cast<int>(f.nCapacity));
        });
    case FieldKind::kWFixed: return Padded(2 * uint64_t(f.nCapacity));
    }
    return 0;
}

int64_t FieldMinSize(const FieldDesc& f) {
    switch (f.eKind) {
    case FieldKind::kDouble: return 8;
    case FieldKind::kFixedLenBytes: return 4 + Padded(f.nWidth);
    case FieldKind::kFixedBytes: return Padded(f.nCapacity);
    case FieldKind::kWFixed: return Padded(2 * uint64_t(f.nCapacity));
    default: return 4;
    }
}

int64_t FieldMaxSize(const FieldDesc& f) {
    switch (f.eKind) {
    case FieldKind::kInt32:
    case FieldKind::kInt64: return 4;
    case FieldKind::kFloat:
    case FieldKind::kDouble: return 8;
    case FieldKind::kCountedBytes: return 4 + Padded(f.nCapacity);
    case FieldKind::kFixedLenBytes: return 4 + Padded(f.nWidth);
    case FieldKind::kTextBytes: return 4 + Padded(f.nCapacity - 1);
    case FieldKind::kFixedBytes: return Padded(f.nCapacity);
    case FieldKind::kWString: return 4 + Padded(XDRArchive::MAX_STD_STRING_BYTES);
    case FieldKind::kWChar: return 4 + Padded(2 * uint64_t(MaxUnits(f)));
    case FieldKind::kWFixed: return Padded(2 * uint64_t(f.nCapacity));
    }
    return 4;
}

bool FieldEqual(const FieldDesc& f, const void* a, const void* b) {
    switch (f.eKind) {
    case FieldKind::kWString: return At<std::string>(a, f.nOffset) == At<std::string>(b, f.nOffset);
    case FieldKind::kCountedBytes: {
        const int64_t n = Link(a, f);
        return n == Link(b, f) && memcmp(Chars(a, f), Chars(b, f), CountedLength(a, f)) == 0;
    }
    default: return memcmp(Chars(a, f), Chars(b, f), MemberSize(f)) == 0;
    }
}

bool IsArray(FieldKind eKind) {
    switch (eKind) {
    case FieldKind::kCountedBytes:
    case FieldKind::kFixedLenBytes:
    case FieldKind::kTextBytes:
    case FieldKind::kFixedBytes:
    case FieldKind::kWChar:
    case FieldKind::kWFixed: return true;
    default: return false;
    }
}

// The store of large record blocks.  A large block carries its size in a
// header in front of the memory handed out.
constexpr size_t kBlockHeader = alignof(std::max_align_t);
struct StoredBlock {
    unsigned char* pBase;
    size_t nSize;  // bytes behind the header
};
// Never destroyed: records freed by static destructors still find them,
// and the stored blocks stay reachable until the process ends.  The lock
// guards the store only; a leaf.
std::mutex& StoreLock() {
    static auto* s_pLock = new std::mutex();
    return *s_pLock;
}
std::vector<StoredBlock>& Store() {
    static auto* s_pBlocks = new std::vector<StoredBlock>();
    return *s_pBlocks;
}
size_t& StoreBytes() {
    static size_t s_nBytes = 0;
    return s_nBytes;
}
bool IsLargeBlock(const ApiRecordLayout& layout, size_t nBytes) {
    return nBytes >= LARGE_BLOCK && layout.nAlign <= alignof(std::max_align_t);
}

// Guards the layout registry; a leaf (the layout functions called under it
// take no lock).
std::mutex& RegistryLock() {
    static std::mutex s_Lock;
    return s_Lock;
}
std::vector<const ApiRecordLayout& (*)()>& Registry() {
    static std::vector<const ApiRecordLayout& (*)()> s_Registry;
    return s_Registry;
}

}  // namespace

bool Write(const ApiRecordLayout& layout, const void* pRecord, int32_t& nField, XDRArchive* pArchive) {
    while (nField >= 0 && static_cast<uint32_t>(nField) < layout.nFields) {
        if (!WriteField(layout.pFields[nField], pRecord, pArchive)) return false;
        ++nField;
    }
    return true;
}

bool Read(const ApiRecordLayout& layout, void* pRecord, int32_t& nField, XDRArchive* pArchive) {
    while (nField >= 0 && static_cast<uint32_t>(nField) < layout.nFields) {
        if (!ReadField(layout.pFields[nField], pRecord, pArchive)) return false;
        ++nField;
    }
    return true;
}

int64_t GetSize(const ApiRecordLayout& layout, const void* pRecord, const XDRArchive* pArchive) {
    int64_t nSize = 0;
    for (uint32_t i = 0; i < layout.nFields; ++i) nSize += FieldSize(layout.pFields[i], pRecord, pArchive);
    return nSize;
}

int64_t MinWireSize(const ApiRecordLayout& layout) {
    int64_t nSize = 0;
    for (uint32_t i = 0; i < layout.nFields; ++i) nSize += FieldMinSize(layout.pFields[i]);
    return nSize;
}

int64_t MaxWireSize(const ApiRecordLayout& layout) {
    int64_t nSize = 0;
    for (uint32_t i = 0; i < layout.nFields; ++i) nSize += FieldMaxSize(layout.pFields[i]);
    return nSize;
}

bool Equal(const ApiRecordLayout& layout, const void* pA, const void* pB) {
    for (uint32_t i = 0; i < layout.nFields; ++i)
        if (!FieldEqual(layout.pFields[i], pA, pB)) return false;
    return true;
}

namespace {

// Assign and MoveAssign: texts copied or moved, every other field's bytes
// (and a counted value's length) copied.
void AssignFields(const ApiRecordLayout& layout, void* pTarget, void* pSource, bool bMove) {
    if (pTarget == pSource) return;
    if (layout.bTrivial) {
        memcpy(pTarget, pSource, layout.nSize);
        return;
    }
    for (uint32_t i = 0; i < layout.nFields; ++i) {
        const FieldDesc& f = layout.pFields[i];
        if (f.eKind == FieldKind::kWString) {
            std::string& sSource = At<std::string>(pSource, f.nOffset);
            if (bMove) {
                At<std::string>(pTarget, f.nOffset) = std::move(sSource);
                sSource.clear();
            } else {
                At<std::string>(pTarget, f.nOffset) = sSource;
            }
            continue;
        }
        memcpy(Chars(pTarget, f), Chars(pSource, f), MemberSize(f));
        if (f.eKind == FieldKind::kCountedBytes)
            memcpy(static_cast<char*>(pTarget) + f.nLinkOffset, static_cast<const char*>(pSource) + f.nLinkOffset,
                   f.nLinkSize);
    }
}

}  // namespace

void Assign(const ApiRecordLayout& layout, void* pTarget, const void* pSource) {
    // The source is only read when nothing is moved.
    AssignFields(layout, pTarget, const_cast<void*>(pSource), false);
}

void MoveAssign(const ApiRecordLayout& layout, void* pTarget, void* pSource) {
    AssignFields(layout, pTarget, pSource, true);
}

void PrepareForRead(const ApiRecordLayout& layout, void* pStorage) {
    if (!layout.bTrivial || layout.nSize < PREPARE_MIN) {
        layout.pfnConstruct(pStorage);
        return;
    }
    // The large arrays in memory order (a record has few; with many the
    // record is simply constructed).
    struct Span {
        uint32_t nOffset;
        uint32_t nSize;
    };
    constexpr unsigned kMaxSpans = 8;
    Span spans[kMaxSpans];
    unsigned nSpans = 0;
    for (uint32_t i = 0; i < layout.nFields; ++i) {
        const FieldDesc& f = layout.pFields[i];
        const uint32_t nSize = MemberSize(f);
        if (!IsArray(f.eKind) || nSize < LARGE_ARRAY) continue;
        if (nSpans == kMaxSpans) {
            layout.pfnConstruct(pStorage);
            return;
        }
        unsigned j = nSpans++;
        for (; j > 0 && spans[j - 1].nOffset > f.nOffset; --j) spans[j] = spans[j - 1];
        spans[j] = {f.nOffset, nSize};
    }
    auto* p = static_cast<unsigned char*>(pStorage);
    uint32_t nFrom = 0;
    for (unsigned i = 0; i < nSpans; ++i) {
        memset(p + nFrom, 0, spans[i].nOffset - nFrom);
        nFrom = spans[i].nOffset + spans[i].nSize;
    }
    memset(p + nFrom, 0, layout.nSize - nFrom);
}

void* AllocateRecords(const ApiRecordLayout& layout, size_t nBytes) {
    if (!IsLargeBlock(layout, nBytes))
        return ::operator new(std::max<size_t>(nBytes, 1), std::align_val_t(layout.nAlign));
    {
        // The smallest stored block that fits and wastes at most half of it.
        std::lock_guard<std::mutex> lock(StoreLock());
        std::vector<StoredBlock>& blocks = Store();
        size_t nBest = blocks.size();
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].nSize >= nBytes && blocks[i].nSize / 2 <= nBytes &&
                (nBest == blocks.size() || blocks[i].nSize < blocks[nBest].nSize))
                nBest = i;
        }
        if (nBest != blocks.size()) {
            unsigned char* pBase = blocks[nBest].pBase;
            StoreBytes() -= blocks[nBest].nSize;
            blocks.erase(blocks.begin() + static_cast<long>(nBest));
            return pBase + kBlockHeader;
        }
    }
    auto* pBase = static_cast<unsigned char*>(::operator new(kBlockHeader + nBytes));
    memcpy(pBase, &nBytes, sizeof nBytes);
    return pBase + kBlockHeader;
}

void FreeRecords(const ApiRecordLayout& layout, void* pBlock, size_t nBytes) {
    if (pBlock == nullptr) return;
    if (!IsLargeBlock(layout, nBytes)) {
        ::operator delete(pBlock, std::align_val_t(layout.nAlign));
        return;
    }
    unsigned char* pBase = static_cast<unsigned char*>(pBlock) - kBlockHeader;
    size_t nSize = 0;
    memcpy(&nSize, pBase, sizeof nSize);
    {
        std::lock_guard<std::mutex> lock(StoreLock());
        if (Store().size() < STORE_BLOCKS && nSize <= STORE_BYTES / 2 && StoreBytes() + nSize <= STORE_BYTES) {
            Store().push_back({pBase, nSize});
            StoreBytes() += nSize;
            return;
        }
    }
    ::operator delete(pBase);
}

uint32_t MemberSize(const FieldDesc& f) {
    switch (f.eKind) {
    case FieldKind::kInt32:
    case FieldKind::kFloat: return 4;
    case FieldKind::kInt64:
    case FieldKind::kDouble: return 8;
    case FieldKind::kWString: return sizeof(std::string);
    case FieldKind::kWFixed: return 2 * f.nCapacity;
    default: return f.nCapacity;
    }
}

std::string Describe(const ApiRecordLayout& layout) {
    std::string s;
    for (uint32_t i = 0; i < layout.nFields; ++i) {
        const FieldDesc& f = layout.pFields[i];
        if (!s.empty()) s += ' ';
        const std::string sCap = std::to_string(f.nCapacity);
        switch (f.eKind) {
        case FieldKind::kInt32: s += "i32"; break;
        case FieldKind::kInt64: s += "i64"; break;
        case FieldKind::kFloat: s += "f32"; break;
        case FieldKind::kDouble: s += "f64"; break;
        case FieldKind::kCountedBytes:
            s += std::string(f.bAnnounced ? "abytes[" : "bytes[") + sCap + "]/" + (f.nLinkSize == 8 ? "i64" : "i32");
            break;
        case FieldKind::kFixedLenBytes: s += "bytes" + std::to_string(f.nWidth) + "[" + sCap + "]"; break;
        case FieldKind::kTextBytes: s += "text[" + sCap + "]"; break;
        case FieldKind::kFixedBytes: s += "raw[" + sCap + "]"; break;
        case FieldKind::kWString: s += "wstr"; break;
        case FieldKind::kWChar: s += "wchar[" + sCap + "]"; break;
        case FieldKind::kWFixed: s += "wfixed[" + sCap + "]"; break;
        }
    }
    return s.empty() ? "-" : s;
}

void RegisterLayout(const ApiRecordLayout& (*pfnLayout)()) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().push_back(pfnLayout);
}

std::vector<const ApiRecordLayout*> RegisteredLayouts() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    std::vector<const ApiRecordLayout*> layouts;
    layouts.reserve(Registry().size());
    for (auto pfn : Registry()) layouts.push_back(&pfn());
    return layouts;
}

}  // namespace apirecord

QV_RECORD_FIELDS(__EmptySendItem);
