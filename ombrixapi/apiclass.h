// Records: the flat objects of fields that every message is made of, and the
// one generic codec that writes, reads and sizes them.
//
// A record derives from ApiRecord<Self>, declares its data members, and lists
// them once, in wire order, in a static Fields() function:
//
//     struct PingReq : ApiRecord<PingReq> {
//         int32_t m_nKind = 0;
//         std::string m_sText;
//         char m_szName[99] = {};
//         static constexpr auto Fields() {
//             return FieldList(Int32(&PingReq::m_nKind), WString(&PingReq::m_sText),
//                              WChar(&PingReq::m_szName));
//         }
//     };
//
// Write and Read are resumable at field granularity: each record keeps the
// index of the next field to write and to read; a field whose primitive
// answers false is tried again on the next call, the fields before it are
// not touched again.  GetSize is the exact number of bytes Write produces.
//
// Wire types (each value zero-filled to a multiple of 4):
//   Int32(&R::m)            int32_t/int (XDR int) or int64_t/long (low 32 bits,
//                           read back sign-extended)
//   Float(&R::m), Double(&R::m)
//   CountedBytes(&R::len, &R::data)   int32 length + bytes; char data[cap],
//                           the stored length never exceeds cap
//   FixedLenBytes<N>(&R::data)        int32 length + bytes, always N bytes
//                           sent; the reader keeps at most sizeof data
//   TextBytes(&R::data)     char data[cap + 1] holding NUL-terminated bytes;
//                           sends at most cap bytes, NUL stored after reading
//   FixedBytes(&R::data)    bytes[n]: the n bytes, no length
//   WString(&R::m)          std::string of UTF-8: int32 byte count + UTF-16
//   WChar(&R::data)         char data[n] of NUL-terminated UTF-8: int32 unit
//                           count + UTF-16, at most n/3 - 1 units
//   WFixed(&R::data)        uint16_t data[n]: the 2n bytes as in memory
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

#include "api/resumablesteps.h"
#include "api/xdrarchive.h"

// Base of every record class.  A record is a value type: copying copies both
// field counters and every field.
class ApiClass {
public:
    ApiClass() = default;
    ApiClass(const ApiClass&) = default;
    ApiClass& operator=(const ApiClass&) = default;
    virtual ~ApiClass() = default;

    // Writes the fields from the write field counter on; false: no room for
    // the next value now, call again.
    virtual bool Write(XDRArchive* pArchive) = 0;
    // Reads the fields from the read field counter on; false: the next value
    // is not all there yet, call again.
    virtual bool Read(XDRArchive* pArchive) = 0;
    // Bytes that Write produces for the current values (the archive may be
    // null: the XDR sizes of float and double are then 4 and 8).
    virtual int64_t GetSize(XDRArchive* pArchive) const = 0;

    int32_t m_nWriteField = 0;
    int32_t m_nReadField = 0;
};

namespace apifield {

inline constexpr uint64_t Padded(uint64_t n) { return (n + 3) & ~uint64_t(3); }

template <class R, class T>
struct Int32Field {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8),
                  "an int32 field is a 32-bit or 64-bit integer");
    T R::*m_pMember;
    bool Write(XDRArchive* a, const R& r) const {
        if constexpr (sizeof(T) == 8)
            return a->PutLong(static_cast<long>(r.*m_pMember));
        else
            return a->PutInt32(static_cast<int>(r.*m_pMember));
    }
    bool Read(XDRArchive* a, R& r) const {
        if constexpr (sizeof(T) == 8) {
            long n = 0;
            if (!a->GetLong(&n)) return false;
            r.*m_pMember = static_cast<T>(n);
        } else {
            int n = 0;
            if (!a->GetInt32(&n)) return false;
            r.*m_pMember = static_cast<T>(n);
        }
        return true;
    }
    int64_t Size(const XDRArchive*, const R&) const { return 4; }
    int64_t MinSize() const { return 4; }
};

template <class R>
struct FloatField {
    float R::*m_pMember;
    bool Write(XDRArchive* a, const R& r) const { return a->PutFloat(r.*m_pMember); }
    bool Read(XDRArchive* a, R& r) const { return a->GetFloat(&(r.*m_pMember)); }
    int64_t Size(const XDRArchive* a, const R&) const { return a ? a->GetFloatSize() : 4; }
    int64_t MinSize() const { return 4; }
};

template <class R>
struct DoubleField {
    double R::*m_pMember;
    bool Write(XDRArchive* a, const R& r) const { return a->PutDouble(r.*m_pMember); }
    bool Read(XDRArchive* a, R& r) const { return a->GetDouble(&(r.*m_pMember)); }
    int64_t Size(const XDRArchive* a, const R&) const { return a ? a->GetDoubleSize() : 8; }
    int64_t MinSize() const { return 8; }
};

// bytes<cap>, counted form: a length member and a char array of cap bytes.
template <class R, class L, std::size_t N>
struct CountedBytesField {
    static_assert(std::is_integral_v<L>, "the length of a byte block is an integer");
    L R::*m_pLength;
    char (R::*m_pData)[N];
    static unsigned Clamp(L n) {
        if (n <= 0) return 0;
        return static_cast<uint64_t>(n) > N ? static_cast<unsigned>(N) : static_cast<unsigned>(n);
    }
    bool Write(XDRArchive* a, const R& r) const {
        return a->PutBytes(r.*m_pData, Clamp(r.*m_pLength));
    }
    bool Read(XDRArchive* a, R& r) const {
        int n = 0;
        if (!a->GetBytes(r.*m_pData, &n, static_cast<unsigned>(N))) return false;
        r.*m_pLength = static_cast<L>(n);
        return true;
    }
    int64_t Size(const XDRArchive*, const R& r) const { return 4 + Padded(Clamp(r.*m_pLength)); }
    int64_t MinSize() const { return 4; }
};

// bytes<cap>, fixed form: always W bytes sent; the reader keeps at most the
// array's size.
template <std::size_t W, class R, std::size_t N>
struct FixedLenBytesField {
    static_assert(W <= N, "the sent length fits the array");
    char (R::*m_pData)[N];
    bool Write(XDRArchive* a, const R& r) const {
        return a->PutBytes(r.*m_pData, static_cast<unsigned>(W));
    }
    bool Read(XDRArchive* a, R& r) const {
        int n = 0;
        return a->GetBytes(r.*m_pData, &n, static_cast<unsigned>(N));
    }
    int64_t Size(const XDRArchive*, const R&) const { return 4 + Padded(W); }
    int64_t MinSize() const { return 4 + Padded(W); }
};

// bytes<cap>, text form: a char array of cap + 1 bytes.
template <class R, std::size_t N>
struct TextBytesField {
    static_assert(N >= 1, "a text byte field holds at least its NUL");
    char (R::*m_pData)[N];
    unsigned Length(const R& r) const { return static_cast<unsigned>(strnlen(r.*m_pData, N - 1)); }
    bool Write(XDRArchive* a, const R& r) const { return a->PutBytes(r.*m_pData, Length(r)); }
    bool Read(XDRArchive* a, R& r) const {
        int n = 0;
        if (!a->GetBytes(r.*m_pData, &n, static_cast<unsigned>(N - 1))) return false;
        if (n < 0) n = 0;
        if (static_cast<std::size_t>(n) > N - 1) n = static_cast<int>(N - 1);
        // NUL behind the kept bytes; the rest of the array is cleared so no
        // earlier content stays behind it.
        memset(r.*m_pData + n, 0, N - static_cast<std::size_t>(n));
        return true;
    }
    int64_t Size(const XDRArchive*, const R& r) const { return 4 + Padded(Length(r)); }
    int64_t MinSize() const { return 4; }
};

// bytes[n]: exactly n bytes, no length.
template <class R, std::size_t N>
struct FixedBytesField {
    char (R::*m_pData)[N];
    bool Write(XDRArchive* a, const R& r) const {
        return a->PutFixedBytes(r.*m_pData, static_cast<unsigned>(N));
    }
    bool Read(XDRArchive* a, R& r) const { return a->GetFixedBytes(r.*m_pData, static_cast<int>(N)); }
    int64_t Size(const XDRArchive*, const R&) const { return Padded(N); }
    int64_t MinSize() const { return Padded(N); }
};

// wstring: a std::string of UTF-8.
template <class R>
struct WStringField {
    std::string R::*m_pMember;
    bool Write(XDRArchive* a, const R& r) const { return a->PutStdString(r.*m_pMember); }
    bool Read(XDRArchive* a, R& r) const {
        int n = 0;
        return a->GetStdString(&(r.*m_pMember), &n);
    }
    int64_t Size(const XDRArchive*, const R& r) const {
        return XDRArchive::StdStringSize(r.*m_pMember);
    }
    int64_t MinSize() const { return 4; }
};

// wchar[n]: a char array of n bytes holding NUL-terminated UTF-8.
template <class R, std::size_t N>
struct WCharField {
    static_assert(N >= 1, "a character field holds at least its NUL");
    char (R::*m_pData)[N];
    static constexpr int MaxUnits() { return N / 3 >= 1 ? static_cast<int>(N / 3 - 1) : 0; }
    bool Write(XDRArchive* a, const R& r) const {
        const char* p = r.*m_pData;
        if (memchr(p, 0, N) == nullptr) {
            char sz[N + 1];
            memcpy(sz, p, N);
            sz[N] = 0;
            return a->PutString(sz, static_cast<int>(N));
        }
        return a->PutString(p, static_cast<int>(N));
    }
    bool Read(XDRArchive* a, R& r) const {
        int n = 0;
        if (!a->GetString(r.*m_pData, &n, MaxUnits())) return false;
        if (n < 0) n = 0;
        if (static_cast<std::size_t>(n) >= N) n = static_cast<int>(N - 1);
        // The conversion ran in place: clear what is left behind the text.
        memset(r.*m_pData + n, 0, N - static_cast<std::size_t>(n));
        return true;
    }
    int64_t Size(const XDRArchive*, const R& r) const {
        const char* p = r.*m_pData;
        if (memchr(p, 0, N) == nullptr) {
            char sz[N + 1];
            memcpy(sz, p, N);
            sz[N] = 0;
            return XDRArchive::StringSize(sz, static_cast<int>(N));
        }
        return XDRArchive::StringSize(p, static_cast<int>(N));
    }
    int64_t MinSize() const { return 4; }
};

// wfixed[n]: n 16-bit units copied as they lie in memory.
template <class R, std::size_t N>
struct WFixedField {
    uint16_t (R::*m_pData)[N];
    bool Write(XDRArchive* a, const R& r) const {
        return a->PutWideChars(r.*m_pData, static_cast<int>(N));
    }
    bool Read(XDRArchive* a, R& r) const { return a->GetWideChars(r.*m_pData, static_cast<int>(N)); }
    int64_t Size(const XDRArchive*, const R&) const { return Padded(2 * N); }
    int64_t MinSize() const { return Padded(2 * N); }
};

}  // namespace apifield

// ---- field constructors used in the records' Fields() lists ----
template <class R, class T>
constexpr apifield::Int32Field<R, T> Int32(T R::*p) { return {p}; }
template <class R>
constexpr apifield::FloatField<R> Float(float R::*p) { return {p}; }
template <class R>
constexpr apifield::DoubleField<R> Double(double R::*p) { return {p}; }
template <class R, class L, std::size_t N>
constexpr apifield::CountedBytesField<R, L, N> CountedBytes(L R::*pLength, char (R::*pData)[N]) {
    return {pLength, pData};
}
template <std::size_t W, class R, std::size_t N>
constexpr apifield::FixedLenBytesField<W, R, N> FixedLenBytes(char (R::*pData)[N]) { return {pData}; }
template <class R, std::size_t N>
constexpr apifield::TextBytesField<R, N> TextBytes(char (R::*pData)[N]) { return {pData}; }
template <class R, std::size_t N>
constexpr apifield::FixedBytesField<R, N> FixedBytes(char (R::*pData)[N]) { return {pData}; }
template <class R>
constexpr apifield::WStringField<R> WString(std::string R::*p) { return {p}; }
template <class R, std::size_t N>
constexpr apifield::WCharField<R, N> WChar(char (R::*pData)[N]) { return {pData}; }
template <class R, std::size_t N>
constexpr apifield::WFixedField<R, N> WFixed(uint16_t (R::*pData)[N]) { return {pData}; }

template <class... F>
constexpr std::tuple<F...> FieldList(F... fields) { return std::tuple<F...>(fields...); }

// The generic codec over a record's Fields() list.
template <class Self>
class ApiRecord : public ApiClass {
public:
    bool Write(XDRArchive* pArchive) override {
        const Self& self = static_cast<const Self&>(*this);
        return RunFields(m_nWriteField, [&](const auto& field) { return field.Write(pArchive, self); });
    }

    bool Read(XDRArchive* pArchive) override {
        Self& self = static_cast<Self&>(*this);
        return RunFields(m_nReadField, [&](const auto& field) { return field.Read(pArchive, self); });
    }

    int64_t GetSize(XDRArchive* pArchive) const override {
        const Self& self = static_cast<const Self&>(*this);
        return std::apply([&](const auto&... field) { return (int64_t(0) + ... + field.Size(pArchive, self)); },
                          Self::Fields());
    }

    // Fewest bytes one record of this kind takes on the wire (every counted
    // value empty); used to bound how many items a message body can hold.
    static int64_t MinWireSize() {
        return std::apply([](const auto&... field) { return (int64_t(0) + ... + field.MinSize()); },
                          Self::Fields());
    }

    static constexpr std::size_t FieldCount() { return std::tuple_size_v<decltype(Self::Fields())>; }

private:
    // Codes the fields in order from field nCounter on, one resumable step
    // per field (see RunResumableSteps).
    template <class Code>
    static bool RunFields(int32_t& nCounter, const Code& code) {
        return std::apply(
            [&](const auto&... field) { return RunResumableSteps(nCounter, [&] { return code(field); }...); },
            Self::Fields());
    }
};

// A record without fields: writes and reads nothing, size 0.
class __EmptySendItem : public ApiRecord<__EmptySendItem> {
public:
    static constexpr auto Fields() { return FieldList(); }
};
