/*
 * Gives records pseudo-random values that can be produced again from a seed. FillMessage sends the
 * header and each item through FillRecord, which walks the layout's fields and has FillField write
 * at each field's offset. One generator serves a whole record in field order, so adding or moving
 * a field changes the values of those after it.
 */
#include "recordfill.h"

#include <cstring>
#include <string>

namespace {

using apirecord::FieldDesc;
using apirecord::FieldKind;

// xorshift32 over a mixed seed.
class CFillRandom {
public:
    explicit CFillRandom(uint32_t nSeed) : m_nState(nSeed * 2654435761u + 0x9e3779b9u) {
        // Zero would stay zero through every shift and XOR in Next, so it must not become the
        // state.
        if (m_nState == 0) m_nState = 1;
    }
    uint32_t Next() {
        m_nState ^= m_nState << 13;
        m_nState ^= m_nState >> 17;
        m_nState ^= m_nState << 5;
        return m_nState;
    }
    // In [0, n].
    uint32_t UpTo(uint32_t n) { return Next() % (n + 1); }

private:
    uint32_t m_nState;
};

// Characters of one, two and three UTF-8 bytes (one UTF-16 unit each).
const char* const kCharacters[] = {"a", "b", "k", "z", "Q", "0", "7", " ", "-", "\xc3\xa9", "\xc3\x9f", "\xce\xa9",
                                   "\xe2\x82\xac", "\xe6\x97\xa5"};

std::string Text(CFillRandom& rnd, uint32_t nCharacters) {
    std::string s;
    for (uint32_t i = 0; i < nCharacters; ++i) s += kCharacters[rnd.Next() % std::size(kCharacters)];
    return s;
}

void RandomBytes(CFillRandom& rnd, char* p, uint32_t n, bool bNonZero) {
    for (uint32_t i = 0; i < n; ++i) {
        p[i] = static_cast<char>(rnd.Next());
        // A zero byte would end the text early and leave the bytes behind it unsent.
        if (bNonZero && p[i] == 0) p[i] = 'x';
    }
}

void FillField(const FieldDesc& f, char* pRecord, CFillRandom& rnd) {
    char* p = pRecord + f.nOffset;
    switch (f.eKind) {
    case FieldKind::kInt32: {
        const auto n = static_cast<int32_t>(rnd.Next());
        std::memcpy(p, &n, sizeof n);
        break;
    }
    case FieldKind::kInt64: {
        // Going through int32_t extends the sign: 0xFFFFFFFF becomes -1, not 4294967295.
        const auto n = static_cast<int64_t>(static_cast<int32_t>(rnd.Next()));
        std::memcpy(p, &n, sizeof n);
        break;
    }
    case FieldKind::kFloat: {
        // Eighths from -1250 to 1250, which a float holds exactly; a draw of 10001 gives 0.125.
        const float v = static_cast<float>(static_cast<int32_t>(rnd.UpTo(20000)) - 10000) / 8.0f;
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case FieldKind::kDouble: {
        const double v = static_cast<double>(static_cast<int32_t>(rnd.Next())) / 1024.0;
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case FieldKind::kCountedBytes: {
        const uint32_t nLength = rnd.UpTo(f.nCapacity);
        std::memset(p, 0, f.nCapacity);
        RandomBytes(rnd, p, nLength, false);
        // The length lives in another member of the record, 8 or 4 bytes wide, and must match the
        // bytes just written.
        if (f.nLinkSize == 8) {
            const int64_t n = nLength;
            std::memcpy(pRecord + f.nLinkOffset, &n, sizeof n);
        } else {
            const int32_t n = static_cast<int32_t>(nLength);
            std::memcpy(pRecord + f.nLinkOffset, &n, sizeof n);
        }
        break;
    }
    case FieldKind::kFixedLenBytes:
        std::memset(p, 0, f.nCapacity);
        RandomBytes(rnd, p, f.nWidth, false);
        break;
    case FieldKind::kTextBytes:
        std::memset(p, 0, f.nCapacity);
        // Drawing at most capacity - 1 keeps a terminating zero from the memset. The capacity must
        // be at least 1, since UpTo would otherwise divide by zero.
        RandomBytes(rnd, p, rnd.UpTo(f.nCapacity - 1), true);
        break;
    case FieldKind::kFixedBytes: RandomBytes(rnd, p, f.nCapacity, false); break;
    // This member is a live std::string, so it is assigned rather than copied over, and the record
    // must already be constructed.
    case FieldKind::kWString: *reinterpret_cast<std::string*>(p) = Text(rnd, rnd.UpTo(40)); break;
    case FieldKind::kWChar: {
        // At most capacity/3 - 1 units travel; three bytes per character fit.
        const uint32_t nUnits = f.nCapacity / 3 >= 1 ? f.nCapacity / 3 - 1 : 0;
        const std::string s = Text(rnd, rnd.UpTo(nUnits));
        std::memset(p, 0, f.nCapacity);
        std::memcpy(p, s.data(), s.size());
        break;
    }
    // The capacity counts two-byte units here, hence twice as many bytes.
    case FieldKind::kWFixed: RandomBytes(rnd, p, 2 * f.nCapacity, false); break;
    }
}

}  // namespace

void FillRecord(const ApiRecordLayout& layout, void* pRecord, uint32_t nSeed) {
    CFillRandom rnd(nSeed);
    for (uint32_t i = 0; i < layout.nFields; ++i) FillField(layout.pFields[i], static_cast<char*>(pRecord), rnd);
}

uint32_t FilledItemCount(uint32_t nSeed) {
    // The changed seed keeps the count from simply repeating the first draw of the header, which
    // uses nSeed itself. Zero items is a possible result, so empty lists get tested too.
    return CFillRandom(nSeed ^ 0x51ed27u).UpTo(3);
}

bool FillMessage(Abstract_Api_Structure& message, uint32_t nSeed) {
    auto* pMessage = dynamic_cast<Api_RecordMessage*>(&message);
    if (pMessage == nullptr) return false;
    FillRecord(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), nSeed);
    ApiRecordList& items = pMessage->ItemList();
    items.resize(FilledItemCount(nSeed));
    // Each record gets its own seed: with nSeed 10 and two items, the header uses 10 and the items
    // 11 and 12. The count is drawn before nSeed moves on.
    for (size_t i = 0; i < items.size(); ++i) FillRecord(pMessage->ItemLayout(), items.At(i), ++nSeed);
    return true;
}

const MessageFiller* FindFiller(std::span<const MessageFiller> fillers, int nMessageId, int nVersion) {
    // The first match wins, and the pointer refers to the caller's array, so it is valid only as
    // long as that array.
    for (const MessageFiller& filler : fillers)
        if (filler.nMessageId == nMessageId && filler.nVersion == nVersion) return &filler;
    return nullptr;
}
