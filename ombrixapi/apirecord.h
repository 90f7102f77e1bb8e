// Records: the flat objects of fields that every message is made of.  A record
// is a plain struct of data members; its wire layout is declared once, as
// data: a table of field descriptors (kind, member offset, capacity, count
// link) that one codec (apirecord.cpp) interprets to write, read, size and
// compare records of every kind.
//
// Declaring a record takes two steps.  In the header, the members and the
// layout's accessor:
//
//     struct PingReq {
//         int32_t m_nKind = 0;
//         int64_t m_nSize = 0;        // travels as its low 32 bits
//         std::string m_sText;        // wstring
//         char m_szName[99] = {};     // wchar[99]: at most 32 characters
//         static const ApiRecordLayout& Layout();
//     };
//
// In the family's .cpp file, the fields in wire order:
//
//     QV_RECORD_FIELDS(PingReq, QV_INT32(m_nKind), QV_INT32(m_nSize),
//                      QV_WSTRING(m_sText), QV_WCHAR(m_szName));
//
// A record without fields is QV_RECORD_FIELDS(Name).  QV_RECORD_FIELDS also
// registers the layout (RegisteredLayouts: the layout golden file lists them
// all); QV_LOCAL_RECORD_FIELDS declares one of a test or a benchmark, which
// belongs to no protocol and is not registered.
//
// Wire kinds (each value zero-filled to a multiple of 4):
//   QV_INT32(m)               int32_t member (XDR int), or int64_t member that
//                             travels as its low 32 bits, read back
//                             sign-extended
//   QV_FLOAT(m), QV_DOUBLE(m)
//   QV_COUNTED_BYTES(len, data)  int32 length + bytes; char data[cap], the
//                             stored length never exceeds cap
//   QV_ANNOUNCED_BYTES(len, data)  the same wire form; the reader keeps at
//                             most cap bytes but stores the length the peer
//                             announced, so that an over-long block can be
//                             refused whole rather than taken cut
//   QV_FIXED_LEN_BYTES(W, data)  int32 length + bytes, always W bytes sent;
//                             the reader keeps at most sizeof data
//   QV_TEXT_BYTES(data)       char data[cap + 1] holding NUL-terminated bytes;
//                             sends at most cap bytes, NUL stored after reading
//   QV_FIXED_BYTES(data)      bytes[n]: the n bytes, no length
//   QV_WSTRING(m)             std::string of UTF-8: int32 byte count + UTF-16
//   QV_WCHAR(data)            char data[n] of NUL-terminated UTF-8: int32 unit
//                             count + UTF-16, at most n/3 - 1 units
//   QV_WFIXED(data)           uint16_t data[n]: the 2n bytes as in memory
//
// Records are standard-layout value types (checked when the layout is
// declared): copying a record copies every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

class XDRArchive;

namespace apirecord {

enum class FieldKind : uint8_t {
    kInt32,          // int32_t member
    kInt64,          // int64_t member, low 32 bits on the wire
    kFloat,
    kDouble,
    kCountedBytes,   // length member + char[capacity]
    kFixedLenBytes,  // char[capacity], nWidth bytes sent
    kTextBytes,      // char[capacity] = cap + 1
    kFixedBytes,     // char[capacity]
    kWString,        // std::string
    kWChar,          // char[capacity]
    kWFixed,         // uint16_t[capacity]
};

// One field of a record's wire layout.
struct FieldDesc {
    FieldKind eKind = FieldKind::kInt32;
    uint8_t nLinkSize = 0;     // counted bytes: size of the length member (4 or 8)
    uint32_t nOffset = 0;      // the member's offset in the record
    uint32_t nCapacity = 0;    // arrays: number of elements; 0 for the others
    uint32_t nWidth = 0;       // fixed-length bytes: bytes sent
    uint32_t nLinkOffset = 0;  // counted bytes: offset of the length member
    bool bAnnounced = false;   // counted bytes: the length read is the one announced, not the one kept
};

}  // namespace apirecord

// The wire layout of one record type, and how to make and unmake one.
struct ApiRecordLayout {
    const char* pszName;                // the record type's name
    const apirecord::FieldDesc* pFields;
    uint32_t nFields;
    uint32_t nSize;                     // sizeof the record
    uint32_t nAlign;                    // alignof the record
    bool bTrivial;                      // copied and destroyed as plain bytes
    void (*pfnConstruct)(void* pStorage);  // a new record (default values) in the storage
    void (*pfnDestroy)(void* pRecord);
};

namespace apirecord {

// ---- the codec: every operation takes the layout and the record's address ----

// Writes the fields from field nField on; nField moves past each field
// written.  False: no room for the next value now; call again (nField keeps
// the field that did not fit).  A finished record leaves nField at the field
// count: written again without a reset it writes nothing.
bool Write(const ApiRecordLayout& layout, const void* pRecord, int32_t& nField, XDRArchive* pArchive);
// Reads the fields from field nField on, as Write.  False: the next value is
// not all there yet; call again.
bool Read(const ApiRecordLayout& layout, void* pRecord, int32_t& nField, XDRArchive* pArchive);
// Bytes Write produces for the current values (the archive may be null: the
// XDR sizes of float and double are then 4 and 8).
int64_t GetSize(const ApiRecordLayout& layout, const void* pRecord, const XDRArchive* pArchive);
// Fewest bytes one record of this layout takes on the wire (every counted
// value empty); bounds how many items a message body can hold.
int64_t MinWireSize(const ApiRecordLayout& layout);
// Most bytes one record of this layout takes when written (every counted
// value as long as its field lets the writer send, a double-width float).
int64_t MaxWireSize(const ApiRecordLayout& layout);
// True when every field of the two records holds the same value (arrays
// compared whole, counted bytes up to their length).
bool Equal(const ApiRecordLayout& layout, const void* pA, const void* pB);
// The layout as one line of field kinds and capacities in wire order, e.g.
// "i32 i32 i64 wstr wchar[282] i32"; "-" for a record without fields.
std::string Describe(const ApiRecordLayout& layout);
// Copies every field of the source record into the target record (both of
// the layout's type).
void Assign(const ApiRecordLayout& layout, void* pTarget, const void* pSource);
// As Assign, but texts are moved: the source's texts are left empty.
void MoveAssign(const ApiRecordLayout& layout, void* pTarget, void* pSource);
// Bytes of memory the field's member (or members) occupy.
uint32_t MemberSize(const FieldDesc& field);

// ---- memory of records that are read ----

// Makes a record in the storage for Read to fill: once Read has finished
// with it, the record equals one made with pfnConstruct and then read.  A
// trivially copyable record of PREPARE_MIN bytes or more is not constructed:
// the bytes outside its large arrays (LARGE_ARRAY bytes and more) are
// cleared, and Read writes every byte of those arrays (the part behind a
// shorter value included), so large arrays are written once, not twice.
// The fields must cover the record's members, as the layout check requires
// of registered records; a member outside them would read as zero.
void PrepareForRead(const ApiRecordLayout& layout, void* pStorage);
constexpr uint32_t PREPARE_MIN = 1024;
constexpr uint32_t LARGE_ARRAY = 256;

// Memory for nBytes of records of the layout (aligned for it); throws
// std::bad_alloc.  Blocks of LARGE_BLOCK bytes and more come from a small
// process-wide store of blocks given back before, whose pages are already
// mapped, so that the items of one large message after another cost no page
// faults.  The store keeps at most STORE_BLOCKS blocks of at most
// STORE_BYTES / 2 bytes each (a 10 MiB RestoreFile response's items fit),
// STORE_BYTES in all; a block is handed out for a request it fits without
// wasting half of it.
void* AllocateRecords(const ApiRecordLayout& layout, size_t nBytes);
// Gives back a block of AllocateRecords with the same layout and size.
void FreeRecords(const ApiRecordLayout& layout, void* pBlock, size_t nBytes);
constexpr size_t LARGE_BLOCK = 64 * 1024;
constexpr size_t STORE_BLOCKS = 8;
constexpr size_t STORE_BYTES = 32 * 1024 * 1024;

// The same operations on a typed record.
template <class R>
bool Write(const R& record, int32_t& nField, XDRArchive* pArchive) {
    return Write(R::Layout(), &record, nField, pArchive);
}
template <class R>
bool Read(R& record, int32_t& nField, XDRArchive* pArchive) {
    return Read(R::Layout(), &record, nField, pArchive);
}
template <class R>
int64_t GetSize(const R& record, const XDRArchive* pArchive = nullptr) {
    return GetSize(R::Layout(), &record, pArchive);
}
template <class R>
bool Equal(const R& a, const R& b) {
    return Equal(R::Layout(), &a, &b);
}
template <class R>
int64_t MinWireSize() {
    return MinWireSize(R::Layout());
}

// The layouts declared with QV_RECORD_FIELDS in the linked program, in no
// particular order.
void RegisterLayout(const ApiRecordLayout& (*pfnLayout)());
std::vector<const ApiRecordLayout*> RegisteredLayouts();

// ---- descriptor builders used by the QV_* field macros ----

template <class T>
constexpr FieldDesc Int32At(size_t nOffset) {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8),
                  "an int32 field is a 32-bit or 64-bit integer");
    return {sizeof(T) == 8 ? FieldKind::kInt64 : FieldKind::kInt32, 0, static_cast<uint32_t>(nOffset), 0, 0, 0, false};
}
template <class T>
constexpr FieldDesc FloatAt(size_t nOffset) {
    static_assert(std::is_same_v<T, float>, "a float field is a float");
    return {FieldKind::kFloat, 0, static_cast<uint32_t>(nOffset), 0, 0, 0, false};
}
template <class T>
constexpr FieldDesc DoubleAt(size_t nOffset) {
    static_assert(std::is_same_v<T, double>, "a double field is a double");
    return {FieldKind::kDouble, 0, static_cast<uint32_t>(nOffset), 0, 0, 0, false};
}
template <class A, class E>
constexpr bool IsArrayOf = std::is_array_v<A> && std::rank_v<A> == 1 && std::is_same_v<std::remove_extent_t<A>, E>;

template <class A>
constexpr FieldDesc CharArrayAt(FieldKind eKind, size_t nOffset, size_t nMinimum = 0) {
    static_assert(IsArrayOf<A, char>, "this field is a char array");
    return (std::extent_v<A> < nMinimum || std::extent_v<A> == 0)
               ? throw "the array is too small for its field kind"
               : FieldDesc{eKind, 0, static_cast<uint32_t>(nOffset), static_cast<uint32_t>(std::extent_v<A>), 0, 0, false};
}
template <class L, class A>
constexpr FieldDesc CountedBytesAt(size_t nLinkOffset, size_t nOffset) {
    static_assert(std::is_integral_v<L> && std::is_signed_v<L> && (sizeof(L) == 4 || sizeof(L) == 8),
                  "the length of a byte block is a signed 32-bit or 64-bit integer");
    FieldDesc d = CharArrayAt<A>(FieldKind::kCountedBytes, nOffset);
    d.nLinkSize = sizeof(L);
    d.nLinkOffset = static_cast<uint32_t>(nLinkOffset);
    return d;
}
template <class L, class A>
constexpr FieldDesc AnnouncedBytesAt(size_t nLinkOffset, size_t nOffset) {
    FieldDesc d = CountedBytesAt<L, A>(nLinkOffset, nOffset);
    d.bAnnounced = true;
    return d;
}
template <class A>
constexpr FieldDesc FixedLenBytesAt(size_t nWidth, size_t nOffset) {
    FieldDesc d = CharArrayAt<A>(FieldKind::kFixedLenBytes, nOffset);
    if (nWidth > std::extent_v<A>) throw "the sent length fits the array";
    d.nWidth = static_cast<uint32_t>(nWidth);
    return d;
}
template <class T>
constexpr FieldDesc WStringAt(size_t nOffset) {
    static_assert(std::is_same_v<T, std::string>, "a wstring field is a std::string");
    return {FieldKind::kWString, 0, static_cast<uint32_t>(nOffset), 0, 0, 0, false};
}
template <class A>
constexpr FieldDesc WFixedAt(size_t nOffset) {
    static_assert(IsArrayOf<A, uint16_t>, "a wfixed field is a uint16_t array");
    return {FieldKind::kWFixed, 0, static_cast<uint32_t>(nOffset), static_cast<uint32_t>(std::extent_v<A>), 0, 0, false};
}

// Registers a layout at start-up.
struct LayoutRegistrar {
    explicit LayoutRegistrar(const ApiRecordLayout& (*pfnLayout)()) { RegisterLayout(pfnLayout); }
};

}  // namespace apirecord

// ---- field macros: used inside QV_RECORD_FIELDS, where R names the record ----
#define QV_INT32(m) ::apirecord::Int32At<decltype(R::m)>(offsetof(R, m))
#define QV_FLOAT(m) ::apirecord::FloatAt<decltype(R::m)>(offsetof(R, m))
#define QV_DOUBLE(m) ::apirecord::DoubleAt<decltype(R::m)>(offsetof(R, m))
#define QV_COUNTED_BYTES(len, data) \
    ::apirecord::CountedBytesAt<decltype(R::len), decltype(R::data)>(offsetof(R, len), offsetof(R, data))
#define QV_ANNOUNCED_BYTES(len, data) \
    ::apirecord::AnnouncedBytesAt<decltype(R::len), decltype(R::data)>(offsetof(R, len), offsetof(R, data))
#define QV_FIXED_LEN_BYTES(width, data) ::apirecord::FixedLenBytesAt<decltype(R::data)>((width), offsetof(R, data))
#define QV_TEXT_BYTES(data) \
    ::apirecord::CharArrayAt<decltype(R::data)>(::apirecord::FieldKind::kTextBytes, offsetof(R, data), 1)
#define QV_FIXED_BYTES(data) \
    ::apirecord::CharArrayAt<decltype(R::data)>(::apirecord::FieldKind::kFixedBytes, offsetof(R, data))
#define QV_WSTRING(m) ::apirecord::WStringAt<decltype(R::m)>(offsetof(R, m))
#define QV_WCHAR(data) ::apirecord::CharArrayAt<decltype(R::data)>(::apirecord::FieldKind::kWChar, offsetof(R, data), 1)
#define QV_WFIXED(data) ::apirecord::WFixedAt<decltype(R::data)>(offsetof(R, data))

// Defines Rec::Layout() with the fields in wire order (none for a record
// without fields), without registering it.
#define QV_LOCAL_RECORD_FIELDS(Rec, ...)                                                          \
    const ApiRecordLayout& Rec::Layout() {                                                        \
        using R = Rec;                                                                            \
        static_assert(std::is_standard_layout_v<R>, "a record is a standard-layout struct");     \
        static constexpr ::apirecord::FieldDesc s_aFields[] = {__VA_ARGS__ __VA_OPT__(, )::apirecord::FieldDesc{}}; \
        static constexpr ApiRecordLayout s_Layout{                                                \
            #Rec, s_aFields, static_cast<uint32_t>(std::size(s_aFields) - 1),                     \
            static_cast<uint32_t>(sizeof(R)), static_cast<uint32_t>(alignof(R)),                  \
            std::is_trivially_copyable_v<R> && std::is_trivially_destructible_v<R>,              \
            [](void* p) { ::new (p) R(); }, [](void* p) { static_cast<R*>(p)->~R(); }};           \
        return s_Layout;                                                                          \
    }

// As QV_LOCAL_RECORD_FIELDS, and registers the layout.
#define QV_RECORD_FIELDS(Rec, ...)               \
    QV_LOCAL_RECORD_FIELDS(Rec, __VA_ARGS__)     \
    static const ::apirecord::LayoutRegistrar s_QvLayoutRegistrar_##Rec(&Rec::Layout)

// A record without fields; writes and reads nothing, size 0.  The list record
// of messages that carry no items.
struct __EmptySendItem {
    static const ApiRecordLayout& Layout();
};
