// The record and message test engine: filling, comparing, writing and
// reading records through their layouts, and the checks over them.
#include "common/recordcheck.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <typeinfo>
#include <utility>

#include "api/apimanager.h"
#include "api/xdrarchive.h"

namespace recordcheck {
namespace {

using apirecord::FieldDesc;
using apirecord::FieldKind;

// Calls of a resumable step after which a test gives up.
constexpr int kGuard = 1000000;

// Field descriptors give the place of a member as a byte offset from the start of the record, so
// the address is computed on char pointers. The offset is not checked against the size of the
// layout.
char* Member(void* pRecord, uint32_t nOffset) { return static_cast<char*>(pRecord) + nOffset; }
const char* Member(const void* pRecord, uint32_t nOffset) { return static_cast<const char*>(pRecord) + nOffset; }

// The number of bytes written is the size of T, not of the member, so callers name T explicitly to
// match the field's width. Put<int64_t> with an int32_t argument sign-extends it first: -1 fills
// eight bytes with 0xFF.
template <class T>
void Put(void* pRecord, uint32_t nOffset, T value) {
    memcpy(Member(pRecord, nOffset), &value, sizeof value);
}
template <class T>
T Get(const void* pRecord, uint32_t nOffset) {
    T value;
    // Copying through memcpy keeps the access valid for a record that is plain raw storage to the
    // compiler, with no aliasing or alignment assumption.
    memcpy(&value, Member(pRecord, nOffset), sizeof value);
    return value;
}
// The cast needs a live std::string at the offset. CRecord therefore runs the record's constructor
// before anything is filled, and the callers here come this way only for kWString fields.
std::string& StringAt(void* pRecord, uint32_t nOffset) {
    return *reinterpret_cast<std::string*>(Member(pRecord, nOffset));
}
const std::string& StringAt(const void* pRecord, uint32_t nOffset) {
    return *reinterpret_cast<const std::string*>(Member(pRecord, nOffset));
}

// The count of a kCountedBytes field sits in a separate member of the record, four or eight bytes
// wide. Writing eight bytes into a four-byte count would overwrite whatever follows it, hence the
// choice by nLinkSize.
void PutLink(void* pRecord, const FieldDesc& f, int64_t n) {
    if (f.nLinkSize == 8)
        Put<int64_t>(pRecord, f.nLinkOffset, n);
    else
        Put<int32_t>(pRecord, f.nLinkOffset, static_cast<int32_t>(n));
}
int64_t GetLink(const void* pRecord, const FieldDesc& f) {
    return f.nLinkSize == 8 ? Get<int64_t>(pRecord, f.nLinkOffset) : Get<int32_t>(pRecord, f.nLinkOffset);
}

// An empty range counts as zero. The test is on bytes, so a floating-point -0.0, which has its
// sign bit set, does not pass.
bool AllZero(const char* p, size_t n) {
    return std::all_of(p, p + n, [](char c) { return c == 0; });
}

// A layout of the one field i of the layout, for the codec's operations on
// a single field.
ApiRecordLayout FieldLayout(const ApiRecordLayout& layout, uint32_t i) {
    // The copy keeps the rest of the layout, and the field's offset still counts from the start of
    // the whole record, so the callers pass the full record with it. pFields points into the
    // original array, which must outlive the result.
    ApiRecordLayout one = layout;
    one.pFields = &layout.pFields[i];
    one.nFields = 1;
    return one;
}
// The index in front tells apart fields whose description would read the same, so a failure text
// points at one field.
std::string FieldName(const ApiRecordLayout& layout, uint32_t i) {
    return std::to_string(i) + ":" + apirecord::Describe(FieldLayout(layout, i));
}

// nChars characters of UTF-8, each one UTF-16 unit: plain letters in
// variant 1, characters of one to three bytes otherwise.
std::string Text(size_t nChars, int nVariant) {
    if (nVariant == 1) return std::string(nChars, 'y');
    // The characters a, e acute, euro sign and Z, over and over: whole
    // rounds of four at once, then the first of the round that is cut.
    static const char* const chunks[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "Z"};
    // One round is four characters in seven bytes (1 + 2 + 3 + 1). Text(5, 3) is one round and the
    // first chunk, thus five characters in eight bytes.
    static const std::string round = std::string(chunks[0]) + chunks[1] + chunks[2] + chunks[3];
    std::string s;
    s.reserve(round.size() * (nChars / 4 + 1));
    for (size_t i = 0; i < nChars / 4; ++i) s += round;
    for (size_t i = 0; i < nChars % 4; ++i) s += chunks[i];
    return s;
}

// Variant 1 is mostly the largest value or all bits set, 2 the other extreme or a full-length
// pattern, and 3 a middle case such as a half-filled buffer. Variant 0 does not arrive here,
// because Fill returns before its loop.
void FillField(const FieldDesc& f, void* pRecord, int v) {
    char* p = Member(pRecord, f.nOffset);
    const int32_t n32 = v == 1 ? INT32_MAX : v == 2 ? INT32_MIN : -1;
    switch (f.eKind) {
    case FieldKind::kInt32: Put<int32_t>(pRecord, f.nOffset, n32); break;
    // The 32-bit value is widened with its sign, so variant 1 gives 2147483647, variant 2 gives
    // -2147483648 and variant 3 gives -1, whose eight bytes are all 0xFF.
    case FieldKind::kInt64: Put<int64_t>(pRecord, f.nOffset, n32); break;
    case FieldKind::kFloat: Put<float>(pRecord, f.nOffset, v == 1 ? 3.4e38f : v == 2 ? -1.5e-38f : 0.25f); break;
    // 4.9e-324 is the smallest magnitude a double can hold, a denormal, so a conversion that
    // flushes such values to zero shows up as a difference.
    case FieldKind::kDouble: Put<double>(pRecord, f.nOffset, v == 1 ? 1.7e308 : v == 2 ? -4.9e-324 : -0.125); break;
    case FieldKind::kCountedBytes: {
        const uint32_t n = v == 3 ? f.nCapacity / 2 : f.nCapacity;
        // The loop runs over the whole capacity, not just the count, so that the bytes behind the
        // count are zero. With a capacity of 8, variant 3 stores 1, 2, 3, 4 and four zeros, and
        // the count becomes 4.
        for (uint32_t i = 0; i < f.nCapacity; ++i) p[i] = i < n ? static_cast<char>(v == 1 ? 0xFF : i + 1) : 0;
        PutLink(pRecord, f, n);
        break;
    }
    case FieldKind::kFixedLenBytes:
        // The pattern starts at 0x80 so that the bytes have their top bit set, which shows up a
        // sign extension on the way. No count is stored for this kind.
        for (uint32_t i = 0; i < f.nWidth; ++i) p[i] = static_cast<char>(v == 1 ? 0xFF : 0x80 + i);
        break;
    case FieldKind::kTextBytes: {
        // One byte stays free for the terminating zero, which the memset provides. The capacity
        // must be at least 1, since the subtraction is unsigned. A capacity of 21 gives 20
        // characters in variants 1 and 2, and 10 in variant 3.
        const uint32_t n = v == 3 ? (f.nCapacity - 1) / 2 : f.nCapacity - 1;
        memset(p, 0, f.nCapacity);
        for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<char>(v == 1 ? 0xFF : 'A' + i % 26);
        break;
    }
    case FieldKind::kFixedBytes:
        // Variant 2 leaves the field all zero on purpose and variant 3 starts with a zero byte, so
        // a filled record may still hold fields that FieldIsZero accepts.
        for (uint32_t i = 0; i < f.nCapacity; ++i) p[i] = static_cast<char>(v == 1 ? 0xFF : v == 2 ? 0 : i);
        break;
    case FieldKind::kWString:
        // Variants 1 and 2 use the longest string the archive's limit allows, counted in UTF-16
        // units. Text yields one unit per character, so the count of characters can be the limit
        // itself.
        StringAt(pRecord, f.nOffset) = Text(v == 3 ? 5 : XDRArchive::MAX_STD_STRING_UNITS, v);
        break;
    case FieldKind::kWChar: {
        // A character takes up to three bytes of UTF-8, so a third of the capacity, less one, fits
        // in any variant and leaves room for the terminator. A capacity of 64 gives 64 / 3 - 1 =
        // 20 characters, at most 60 bytes. A capacity below 3 gives an empty text instead of an
        // underflow.
        const size_t nMax = f.nCapacity / 3 >= 1 ? f.nCapacity / 3 - 1 : 0;
        const std::string s = Text(v == 3 ? nMax / 2 : nMax, v);
        // A failed assertion leaves this function before the copy, so the buffer is not overrun.
        // Fill still goes on to the next field.
        ASSERT_LT(s.size(), f.nCapacity);
        memset(p, 0, f.nCapacity);
        memcpy(p, s.data(), s.size());
        break;
    }
    case FieldKind::kWFixed:
        // The capacity counts 16-bit units here, hence the step of two bytes. The two bytes of
        // 0x1234 differ, so swapped byte order cannot pass unnoticed.
        for (uint32_t i = 0; i < f.nCapacity; ++i)
            Put<uint16_t>(pRecord, f.nOffset + 2 * i, static_cast<uint16_t>(v == 1 ? 0xFFFF : v == 2 ? 0 : 0x1234 + i));
        break;
    }
}

// A string is judged by being empty, because the bytes of a std::string object hold pointers and
// sizes that need not be zero.
bool FieldIsZero(const FieldDesc& f, const void* pRecord) {
    switch (f.eKind) {
    case FieldKind::kWString: return StringAt(pRecord, f.nOffset).empty();
    case FieldKind::kCountedBytes:
        // Both the count and the whole buffer must be zero: data left behind a zero count is
        // reported as well.
        return GetLink(pRecord, f) == 0 && AllZero(Member(pRecord, f.nOffset), f.nCapacity);
    default: return AllZero(Member(pRecord, f.nOffset), apirecord::MemberSize(f));
    }
}

// The record's bytes, written in one go.
Bytes WriteAll(const CRecord& record) { return WriteRecord(record.Layout(), record.Data(), 1 << 16); }

// Translates the operation's flags into the part mask used by Body, ReadMessage, WriteMessage and
// ExpectValues: 1 for the header, 2 for the list, 3 for both, 0 for an empty body. Requests and
// responses have separate flags, so one operation can differ in the two directions.
int Parts(int nFlags, bool bRequest) {
    if (bRequest) return ((nFlags & API_FLAG_REQ_HEADER) ? 1 : 0) | ((nFlags & API_FLAG_REQ_LIST) ? 2 : 0);
    return ((nFlags & API_FLAG_RESP_HEADER) ? 1 : 0) | ((nFlags & API_FLAG_RESP_LIST) ? 2 : 0);
}

// ---- the registry of the families' record lists ----

std::mutex& RegistryLock() {
    // A function-local static is constructed at its first use. A FamilyRegistrar that runs during
    // static initialisation of another source file therefore finds the lock and the list ready,
    // whatever the order of the files.
    static std::mutex s_Lock;
    return s_Lock;
}
std::vector<RegisteredType>& Registry() {
    // Callers hold RegistryLock for as long as they use the returned reference, since a push_back
    // may move the elements.
    static std::vector<RegisteredType> s_Types;
    return s_Types;
}

// ---- messages ----

// The header and items a message is filled with.
struct MessageValues {
    // Kept apart from the message under test, so the expected values do not pass through the code
    // that is being checked.
    CRecord header;
    std::vector<CRecord> items;
};

// Values for a message of the header's and items' types, as registered by
// the families; none (and a failure) when a type is in no family's list.
std::optional<MessageValues> MakeValues(const Api_RecordMessage& message, int nHeaderVariant,
                                        std::initializer_list<int> itemVariants) {
    const std::optional<RecordType> header = FindType(message.HeaderLayout());
    const std::optional<RecordType> item = FindType(message.ItemLayout());
    if (!header || !item) {
        // When both types are unknown the header's name is reported; the item's name appears only
        // if the header was found.
        ADD_FAILURE() << "record " << (header ? message.ItemLayout() : message.HeaderLayout()).pszName
                      << " is in no family's record list (QV_RECORD_CODEC_TESTS)";
        return std::nullopt;
    }
    MessageValues values{CRecord(*header, nHeaderVariant), {}};
    // The list sets both the number of items and their contents: {1, 2, 3} makes three items, one
    // of each variant.
    for (int nVariant : itemVariants) values.items.emplace_back(*item, nVariant);
    return values;
}

// The body of the parts: header record, then item count and items.
Bytes Body(const MessageValues& values, int nParts) {
    // The expected bytes are put together here from single records, without the message's own
    // Write, so reading and writing a message are each checked against an independent result.
    Bytes body;
    if (nParts & 1) body = WriteAll(values.header);
    if (nParts & 2) {
        // The count is written even for an empty list, which then takes four zero bytes. It is
        // big-endian, as XDR integers are.
        PutBE32(body, static_cast<uint32_t>(values.items.size()));
        for (const CRecord& item : values.items) body = Concat(std::move(body), WriteAll(item));
    }
    return body;
}

// Reads the parts from the body (the body limit set to its length); true
// when the read finished cleanly.
bool ReadMessage(Abstract_Api_Structure& message, const Bytes& body, int nParts, TestChannelMode eMode) {
    // The archive is handed the raw channel pointer, and the pointer is used afterwards only while
    // the archive still exists.
    auto* pChannel = new CTestChannel(eMode);
    pChannel->Feed(body);
    XDRArchive archive(pChannel, 1024, 1024);
    // The limit has to be set before the first Read, because the final check expects the message
    // to have used it up to exactly zero.
    archive.m_nMessageRemaining = static_cast<int64_t>(body.size());
    message.ResetRead();
    // A false answer means that the channel gave too little for now and the call is to be
    // repeated. The counter turns a read that makes no progress into a failed test instead of a
    // hang.
    int nFalse = 0;
    while (!message.Read(&archive, nParts))
        if (++nFalse > kGuard) return false;
    // A finished read is not enough: unread bytes in the channel, a read beyond the limit, a
    // protocol error or an unused rest of the limit make the result false.
    return pChannel->Pending() == 0 && !archive.m_bReadPastEnd && !archive.m_bProtocolError &&
           archive.m_nMessageRemaining == 0;
}

// Repeats Write until it reports completion, so a small nBlock or a refusing channel makes the
// message stop and resume in the middle. ResetWrite comes first, because the message keeps its own
// write position between calls.
Bytes WriteMessage(Abstract_Api_Structure& message, int nParts, int nBlock, TestChannelMode eMode) {
    auto* pChannel = new CTestChannel(eMode);
    XDRArchive archive(pChannel, 1024, nBlock);
    message.ResetWrite();
    int nFalse = 0;
    while (!message.Write(&archive, nParts)) {
        if (++nFalse > kGuard) {
            ADD_FAILURE() << "message write does not finish";
            break;
        }
    }
    // The last, partly filled block reaches the channel only through Flush. The counter goes on
    // from the write loop, so both together share one limit.
    while (!archive.Flush()) {
        if (++nFalse > kGuard) {
            ADD_FAILURE() << "flush does not finish";
            break;
        }
    }
    return pChannel->TakeSent();
}

// The message holds the values of the parts; a part not read keeps the
// values of a new message.
void ExpectValues(const Api_RecordMessage& message, const MessageValues& values, int nParts) {
    if (nParts & 1) {
        EXPECT_EQ(DifferentFields(message.HeaderLayout(), message.HeaderData(), values.header.Data()), "")
            << "header " << message.HeaderLayout().pszName;
    } else {
        // The type is known to be registered, since the values compared here come from MakeValues,
        // which fails for an unknown layout; value() relies on that. The record made here is
        // unfilled and stands for the header of a new message.
        const CRecord fresh(FindType(message.HeaderLayout()).value());
        EXPECT_EQ(DifferentFields(message.HeaderLayout(), message.HeaderData(), fresh.Data()), "")
            << "header not read " << message.HeaderLayout().pszName;
    }
    const size_t nItems = (nParts & 2) ? values.items.size() : 0;
    // Fatal on purpose: the loop below indexes the message's items up to this count.
    ASSERT_EQ(message.ItemCount(), nItems);
    for (size_t i = 0; i < nItems; ++i)
        EXPECT_EQ(DifferentFields(message.ItemLayout(), message.ItemData(i), values.items[i].Data()), "")
            << "item " << i << " " << message.ItemLayout().pszName;
}

// The copy is of the original's class, with its id, version, base values,
// header and items.
void ExpectSameMessage(const Abstract_Api_Structure& original, const Abstract_Api_Structure& copy,
                       const MessageValues& values) {
    // On references to polymorphic objects typeid gives the dynamic class, so a copy made as a
    // base class fails here even if its values agree.
    EXPECT_TRUE(typeid(copy) == typeid(original)) << typeid(copy).name() << " vs " << typeid(original).name();
    EXPECT_EQ(copy.m_nMessageId, original.m_nMessageId);
    EXPECT_EQ(copy.m_nVersion, original.m_nVersion);
    EXPECT_EQ(copy.m_nSequence, original.m_nSequence);
    EXPECT_EQ(copy.m_nStatus, original.m_nStatus);
    EXPECT_EQ(copy.m_Error.m_nNumber, original.m_Error.m_nNumber);
    EXPECT_EQ(copy.m_Error.m_sText, original.m_Error.m_sText);
    EXPECT_EQ(copy.m_Error.m_nType, original.m_Error.m_nType);
    const auto* pCopy = dynamic_cast<const Api_RecordMessage*>(&copy);
    ASSERT_NE(pCopy, nullptr);
    ExpectValues(*pCopy, values, 3);
}

}  // namespace

// ---- records ----

void PrintTo(const RecordType& type, std::ostream* pOut) { *pOut << type.pfnLayout().pszName; }

// A fatal assertion ends just the check of the current type; the loop goes on with the next. The
// trace puts the record's name into the failure text, as the whole family runs as one test case.
void ForEachRecord(const RecordFamily& family, void (*pfnCheck)(const RecordType&)) {
    for (const RecordType& type : family.types) {
        SCOPED_TRACE(type.pfnLayout().pszName);
        pfnCheck(type);
    }
}

// The name is the same for any parameter, and GoogleTest wants distinct names within an
// instantiation, so an instantiation using it can hold one family.
std::string RecordFamilyName(const ::testing::TestParamInfo<RecordFamily>&) { return "Records"; }

void PrintTo(const RecordFamily& family, std::ostream* pOut) { *pOut << family.types.size() << " records"; }

CRecord::CRecord(const RecordType& type, int nVariant) : m_Type(type), m_pLayout(&type.pfnLayout()) {
    // The storage is raw and has the layout's size and alignment, because the record's C++ type is
    // not known here. Construction and destruction go through the functions of RecordType.
    m_pData = ::operator new(m_pLayout->nSize, std::align_val_t(m_pLayout->nAlign));
    m_Type.pfnConstruct(m_pData);
    // Filling must follow the construction: it assigns to std::string members, which have to exist
    // by then.
    Fill(*m_pLayout, m_pData, nVariant);
}

// Ownership moves with the pointer, and the null left behind makes the other destructor do
// nothing. Without it a vector of records that grows would free the same storage twice.
CRecord::CRecord(CRecord&& other) noexcept
    : m_Type(other.m_Type), m_pLayout(other.m_pLayout), m_pData(std::exchange(other.m_pData, nullptr)) {}

CRecord::~CRecord() {
    if (m_pData == nullptr) return;
    // The members are destroyed before the storage goes, and the delete names the same alignment
    // as the new, which aligned allocation requires.
    m_Type.pfnDestroy(m_pData);
    ::operator delete(m_pData, std::align_val_t(m_pLayout->nAlign));
}

void Fill(const ApiRecordLayout& layout, void* pRecord, int nVariant) {
    // Variant 0 is the record as its constructor leaves it.
    if (nVariant == 0) return;
    for (uint32_t i = 0; i < layout.nFields; ++i) FillField(layout.pFields[i], pRecord, nVariant);
}

// An empty result means that nothing differs from zero. Checks compare with "" rather than test a
// bool, so that a failure lists the offending fields.
std::string NonZeroFields(const ApiRecordLayout& layout, const void* pRecord) {
    std::string s;
    for (uint32_t i = 0; i < layout.nFields; ++i) {
        if (!FieldIsZero(layout.pFields[i], pRecord)) {
            if (!s.empty()) s += ' ';
            s += FieldName(layout, i);
        }
    }
    return s;
}

std::string DifferentFields(const ApiRecordLayout& layout, const void* pA, const void* pB) {
    std::string s;
    for (uint32_t i = 0; i < layout.nFields; ++i) {
        if (!apirecord::Equal(FieldLayout(layout, i), pA, pB)) {
            if (!s.empty()) s += ' ';
            s += FieldName(layout, i);
        }
    }
    // Comparing the whole record must agree with comparing its fields one at a time, so each use
    // of this function also tests Equal on complete layouts.
    EXPECT_EQ(s.empty(), apirecord::Equal(layout, pA, pB)) << layout.pszName;
    return s;
}

Bytes WriteMessage(Abstract_Api_Structure& message, int nParts) {
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    message.ResetWrite();
    // The size is taken before the write and compared with the bytes actually sent, so a GetSize
    // that disagrees with Write is found here.
    const int64_t nSize = message.GetSize(&archive, nParts);
    // With an unrestricted channel a single call has to finish. A false answer is a failure here,
    // unlike in the overload with a channel mode, which repeats the call.
    EXPECT_TRUE(message.Write(&archive, nParts));
    EXPECT_TRUE(archive.Flush());
    Bytes bytes = pChannel->TakeSent();
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), nSize);
    return bytes;
}

Bytes WriteRecord(const ApiRecordLayout& layout, const void* pRecord, int nBlock, TestChannelMode eMode,
                  int32_t nFirstField) {
    auto* pChannel = new CTestChannel(eMode);
    XDRArchive archive(pChannel, 1024, nBlock);
    // nField is the resume position: Write advances it, and the next call continues there.
    // Starting above 0 leaves out the fields before it, while the end position expected below
    // stays nFields.
    int32_t nField = nFirstField;
    int nFalse = 0;
    while (!apirecord::Write(layout, pRecord, nField, &archive)) {
        if (++nFalse > kGuard) {
            ADD_FAILURE() << "write of " << layout.pszName << " does not finish";
            break;
        }
    }
    EXPECT_EQ(nField, static_cast<int32_t>(layout.nFields)) << layout.pszName;
    while (!archive.Flush()) {
        if (++nFalse > kGuard) {
            ADD_FAILURE() << "flush does not finish";
            break;
        }
    }
    return pChannel->TakeSent();
}

bool ReadRecord(const ApiRecordLayout& layout, void* pRecord, const Bytes& bytes, TestChannelMode eMode,
                std::unique_ptr<XDRArchive>* pArchive) {
    auto* pChannel = new CTestChannel(eMode);
    pChannel->Feed(bytes);
    auto archive = std::make_unique<XDRArchive>(pChannel, 1024, 1024);
    // The limit is the length of the given bytes, not the size the record needs. Bytes cut short
    // therefore lead to a read past the end rather than to a wait for more.
    archive->m_nMessageRemaining = static_cast<int64_t>(bytes.size());
    int32_t nField = 0;
    int nFalse = 0;
    while (!apirecord::Read(layout, pRecord, nField, archive.get()))
        if (++nFalse > kGuard) return false;
    EXPECT_EQ(nField, static_cast<int32_t>(layout.nFields)) << layout.pszName;
    // Computed before the archive is moved to the caller, since the local pointer is null
    // afterwards. If the guard ends the loop first, *pArchive is left untouched.
    const bool bClean = pChannel->Pending() == 0 && !archive->m_bReadPastEnd && !archive->m_bProtocolError &&
                        archive->m_nMessageRemaining == 0;
    if (pArchive) *pArchive = std::move(archive);
    return bClean;
}

// ---- the checks of one record type ----

void CheckNewRecordIsZeroAndMinimal(const RecordType& type) {
    const CRecord r(type);
    const ApiRecordLayout& layout = r.Layout();
    EXPECT_EQ(NonZeroFields(layout, r.Data()), "");
    // With nothing filled in, the variable-length fields are at their shortest, so the computed
    // size must equal the layout's minimum.
    EXPECT_EQ(apirecord::GetSize(layout, r.Data(), nullptr), apirecord::MinWireSize(layout));
    const Bytes b = WriteRecord(layout, r.Data());
    EXPECT_EQ(static_cast<int64_t>(b.size()), apirecord::GetSize(layout, r.Data(), nullptr));
}

void CheckRoundTripInEveryChannelMode(const RecordType& type) {
    for (int nVariant : {0, 1, 2, 3}) {
        SCOPED_TRACE("variant " + std::to_string(nVariant));
        const CRecord source(type, nVariant);
        const ApiRecordLayout& layout = source.Layout();
        const Bytes plain = WriteRecord(layout, source.Data());
        ASSERT_EQ(static_cast<int64_t>(plain.size()), apirecord::GetSize(layout, source.Data(), nullptr));
        // XDR pads its items to multiples of four bytes, so a record's length is one too.
        EXPECT_EQ(plain.size() % 4, 0u);
        for (TestChannelMode eMode :
             {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(eMode)));
            CRecord copy(type);
            ASSERT_TRUE(ReadRecord(layout, copy.Data(), plain, eMode));
            EXPECT_EQ(DifferentFields(layout, copy.Data(), source.Data()), "");
            // The copy is written, not the source, and in the mode under test, so the interrupted
            // read and the interrupted write must both reproduce the uninterrupted bytes.
            EXPECT_EQ(WriteRecord(layout, copy.Data(), 1024, eMode), plain);
        }
    }
}

void CheckInterruptedWriteAtEveryBlockSize(const RecordType& type) {
    for (int nVariant : {1, 3}) {
        SCOPED_TRACE("variant " + std::to_string(nVariant));
        const CRecord source(type, nVariant);
        const ApiRecordLayout& layout = source.Layout();
        const Bytes plain = WriteRecord(layout, source.Data(), 1 << 16);
        // Block sizes run from 64 to just past the record's length, capped at 700 to bound the
        // time. A record of 100 bytes is tried with 64 to 108; one of 40 bytes gives a limit of
        // 48, and the loop does not run at all.
        const int nLimit = static_cast<int>(std::min<size_t>(plain.size() + 8, 700));
        for (int nBlock = 64; nBlock <= nLimit; ++nBlock) {
            for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
                ASSERT_EQ(WriteRecord(layout, source.Data(), nBlock, eMode), plain) << "block " << nBlock;
            }
        }
        // Small records never fill a block of their own: put 0 to 60 bytes
        // in front so that the block boundary falls at every field.
        for (unsigned nPrefix = 0; nPrefix < 64; nPrefix += 4) {
            for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
                auto* pChannel = new CTestChannel(eMode);
                XDRArchive archive(pChannel, 1024, 64);
                // Lengths in steps of four need no XDR padding, so the expected output is simply
                // the prefix followed by the record. After 60 bytes, four are left in the 64-byte
                // block, and the record is cut right after those.
                const Bytes prefix(nPrefix, 0xEE);
                while (!archive.PutFixedBytes(prefix.data(), nPrefix)) {
                }
                int32_t nField = 0;
                int nGuard = 0;
                while (!apirecord::Write(layout, source.Data(), nField, &archive)) ASSERT_LT(++nGuard, kGuard);
                while (!archive.Flush()) ASSERT_LT(++nGuard, kGuard);
                ASSERT_EQ(pChannel->TakeSent(), Concat(prefix, plain)) << "prefix " << nPrefix;
            }
        }
        // A finished record written again without a reset writes nothing.
        auto* pChannel = new CTestChannel();
        XDRArchive archive(pChannel, 1024, 1 << 16);
        int32_t nField = 0;
        int nGuard = 0;
        while (!apirecord::Write(layout, source.Data(), nField, &archive)) ASSERT_LT(++nGuard, kGuard);
        // The position is taken without a flush, within a block of 65536 bytes, so bytes added by
        // the second call would show as a moved position. nField already stands at the end, which
        // is what makes that call a no-op.
        const unsigned nPosition = archive.GetWritePosition();
        EXPECT_TRUE(apirecord::Write(layout, source.Data(), nField, &archive));
        EXPECT_EQ(archive.GetWritePosition(), nPosition);
        EXPECT_EQ(nField, static_cast<int32_t>(layout.nFields));
    }
}

void CheckReadStopsSafelyAtEveryByte(const RecordType& type) {
    const CRecord source(type, 2);
    const ApiRecordLayout& layout = source.Layout();
    const Bytes plain = WriteRecord(layout, source.Data(), 1 << 16);
    // Feed one byte at a time by hand: every call either answers false or
    // finishes, and the result is the same record.
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    CRecord copy(type);
    // The position outlives the calls and is the reader's only memory, apart from the archive, of
    // where it stopped.
    int32_t nField = 0;
    size_t nFed = 0;
    while (!apirecord::Read(layout, copy.Data(), nField, &archive)) {
        // A read that still wants more after the last byte fails here instead of indexing past the
        // end of the bytes.
        ASSERT_LT(nFed, plain.size());
        pChannel->Feed(&plain[nFed++], 1);
    }
    // Equality also shows that the record was not declared complete before its last byte had
    // arrived.
    EXPECT_EQ(nFed, plain.size());
    EXPECT_EQ(nField, static_cast<int32_t>(layout.nFields));
    EXPECT_EQ(DifferentFields(layout, copy.Data(), source.Data()), "");
}

void CheckShortBodyReadsZerosAndIsMarked(const RecordType& type) {
    const CRecord source(type, 1);
    const ApiRecordLayout& layout = source.Layout();
    const Bytes plain = WriteRecord(layout, source.Data(), 1 << 16);
    if (plain.empty()) {
        // A record without fields reads nothing, even from an empty body.
        CRecord copy(type);
        EXPECT_TRUE(ReadRecord(layout, copy.Data(), plain, TestChannelMode::RefuseEveryOther));
        return;
    }
    // Half of the body: the read completes, never blocks, and the archive
    // reports the overrun (or a protocol error for a cut counted value).
    const size_t nCut = plain.size() / 2 / 4 * 4;
    // The cut is half the length rounded down to a multiple of four: 44 bytes give 22 and then 20,
    // and 4 bytes give 0, an empty body.
    const Bytes half(plain.begin(), plain.begin() + static_cast<long>(nCut));
    CRecord copy(type);
    std::unique_ptr<XDRArchive> archive;
    EXPECT_FALSE(ReadRecord(layout, copy.Data(), half, TestChannelMode::OneByte, &archive));
    // The archive is handed out only when the read loop finished, so a null pointer here means
    // that the read kept answering false.
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(archive->m_bReadPastEnd || archive->m_bProtocolError);
    if (!archive->m_bProtocolError) {
        EXPECT_EQ(archive->m_nMessageRemaining, 0);
    }
    // The fields wholly before the cut arrived; those that start at or behind
    // it read as zeros (the one across the cut may be either).
    uint64_t nStart = 0;
    for (uint32_t i = 0; i < layout.nFields; ++i) {
        const ApiRecordLayout field = FieldLayout(layout, i);
        // Wire sizes are summed from the source, since the copy's variable-length fields may have
        // arrived shorter. With fields of 4, 8 and 12 bytes the cut is at 12: the first two end at
        // 4 and 12 and must be equal, and the third starts at 12 and must be zero.
        const uint64_t nEnd = nStart + static_cast<uint64_t>(apirecord::GetSize(field, source.Data(), nullptr));
        if (nEnd <= nCut) {
            EXPECT_TRUE(apirecord::Equal(field, copy.Data(), source.Data())) << "field " << FieldName(layout, i);
        } else if (nStart >= nCut) {
            EXPECT_TRUE(FieldIsZero(layout.pFields[i], copy.Data())) << "field " << FieldName(layout, i);
        }
        nStart = nEnd;
    }
}

// ---- the families' record lists ----

FamilyRegistrar::FamilyRegistrar(const char* pszFamily, std::span<const RecordType> types) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    // Entries are appended without a check for duplicates; for a type registered twice, FindType
    // returns the earlier entry.
    for (const RecordType& type : types) Registry().push_back({pszFamily, type});
}

// Layouts are matched by address, not by name or contents, so pfnLayout has to return the same
// object at each call and a copied layout is not found.
std::optional<RecordType> FindType(const ApiRecordLayout& layout) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    for (const RegisteredType& registered : Registry())
        if (&registered.type.pfnLayout() == &layout) return registered.type;
    return std::nullopt;
}

std::vector<RegisteredType> RegisteredTypes() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    // Returns a copy, made while the lock is still held, so the caller can walk the list without
    // locking.
    return Registry();
}

// ---- messages ----

std::vector<MessageCase> MessageCases(const CApiMessageTable& table, std::span<const ApiMessageEntry> unlisted) {
    std::vector<MessageCase> cases;
    // The cases keep pointers to the rows, so the table and the array behind unlisted must outlive
    // them.
    for (const ApiMessageEntry* pRow : table.Entries()) cases.push_back({pRow});
    for (const ApiMessageEntry& row : unlisted) cases.push_back({&row});
    return cases;
}

std::string MessageName(const ApiMessageEntry& row) {
    const std::unique_ptr<Abstract_Api_Structure> pRequest(row.pfnRequest());
    const Abstract_Api_Structure& request = *pRequest;
    int nStatus = 0;
    char* pszName = abi::__cxa_demangle(typeid(request).name(), nullptr, nullptr, &nStatus);
    // If demangling fails, the mangled name is used, so there is a name in any case. The demangled
    // buffer comes from malloc, hence the free after the copy, which accepts null too.
    std::string s = nStatus == 0 && pszName != nullptr ? pszName : typeid(request).name();
    free(pszName);
    // The suffix is cut only from a longer name, so the result does not become empty. Other
    // characters then turn into underscores: a class ns::Foo_Request_Msg gives ns__Foo.
    const std::string sSuffix = "_Request_Msg";
    if (s.size() > sSuffix.size() && s.compare(s.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0)
        s.resize(s.size() - sSuffix.size());
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

void PrintTo(const MessageCase& message, std::ostream* pOut) { *pOut << MessageName(*message.pRow); }

// As with records, the whole family is one test case: the trace names the message, and a fatal
// failure in one check does not keep the following messages from running.
void ForEachMessage(const MessageFamily& family, void (*pfnCheck)(const MessageCase&)) {
    for (const MessageCase& message : family.cases) {
        SCOPED_TRACE(MessageName(*message.pRow));
        pfnCheck(message);
    }
}

std::string MessageFamilyName(const ::testing::TestParamInfo<MessageFamily>&) { return "Messages"; }

void PrintTo(const MessageFamily& family, std::ostream* pOut) { *pOut << family.cases.size() << " messages"; }

void CheckMessageRoundTrip(const MessageCase& message) {
    const ApiMessageEntry& row = *message.pRow;
    ASSERT_GT(row.operations.Count(), 0u);
    std::set<int> done;
    for (size_t i = 0; i < row.operations.Count(); ++i) {
        const int nFlags = row.operations[i].nFlags;
        // Operations that agree in the low four flag bits are tested once, which saves repeating
        // the same round trip for messages with many operation codes.
        if (!done.insert(nFlags & 0xF).second) continue;
        for (bool bRequest : {true, false}) {
            const int nParts = Parts(nFlags, bRequest);
            SCOPED_TRACE(std::string(bRequest ? "request" : "response") + ", parts " + std::to_string(nParts));
            const std::unique_ptr<Abstract_Api_Structure> p(bRequest ? row.pfnRequest() : row.pfnResponse());
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->m_nMessageId, row.nMessageId);
            EXPECT_EQ(p->m_nVersion, row.nVersion);
            auto* pMessage = dynamic_cast<Api_RecordMessage*>(p.get());
            ASSERT_NE(pMessage, nullptr) << "not a record message";
            const std::optional<MessageValues> values = MakeValues(*pMessage, 2, {1, 2, 3});
            // MakeValues has already reported the failure, so a plain return is enough.
            if (!values) return;
            const Bytes body = Body(*values, nParts);
            // A channel that delivers one byte at a time and one that
            // refuses every other call: the coding resumes where it stopped.
            for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
                SCOPED_TRACE(eMode == TestChannelMode::OneByte ? "one byte at a time" : "every other call refused");
                // Both modes use the same message object, so the second read also shows that
                // ResetRead clears the position and that earlier items do not remain in the list.
                ASSERT_TRUE(ReadMessage(*pMessage, body, nParts, eMode));
                ExpectValues(*pMessage, *values, nParts);
                EXPECT_EQ(pMessage->GetSize(nullptr, nParts), static_cast<int64_t>(body.size()));
                // The 64-byte block makes longer bodies span several blocks, on top of the
                // interruptions by the channel.
                EXPECT_EQ(WriteMessage(*pMessage, nParts, 64, eMode), body);
            }
        }
    }
}

void CheckMessageClone(const MessageCase& message) {
    const ApiMessageEntry& row = *message.pRow;
    for (bool bRequest : {true, false}) {
        SCOPED_TRACE(bRequest ? "request" : "response");
        const ApiMessageMaker pfnMake = bRequest ? row.pfnRequest : row.pfnResponse;
        const std::unique_ptr<Abstract_Api_Structure> p(pfnMake());
        auto* pMessage = dynamic_cast<Api_RecordMessage*>(p.get());
        ASSERT_NE(pMessage, nullptr) << "not a record message";
        const std::optional<MessageValues> values = MakeValues(*pMessage, 2, {1, 3});
        if (!values) return;
        ASSERT_TRUE(ReadMessage(*p, Body(*values, 3), 3, TestChannelMode::Normal));
        // These base values are not part of the body and are set by hand after the read, to values
        // a new message is unlikely to have, so a copy that leaves them out is noticed.
        p->m_nSequence = 77;
        p->m_nStatus = -5;
        p->m_Error.SetError(42, "broken", 0x301);

        const std::unique_ptr<Abstract_Api_Structure> pClone(p->Clone());
        ASSERT_NE(pClone, nullptr);
        ExpectSameMessage(*p, *pClone, *values);

        const std::unique_ptr<Abstract_Api_Structure> pTarget(pfnMake());
        // CopyValues must return the very object it was given, now holding the values; the target
        // is a new message of the same class.
        EXPECT_EQ(p->CopyValues(pTarget.get()), pTarget.get());
        ExpectSameMessage(*p, *pTarget, *values);

        // The clone shares nothing: other values read into it leave the
        // original as it was.
        const std::optional<MessageValues> other = MakeValues(*pMessage, 3, {2});
        // The second set differs in the header variant and in the number of items, one instead of
        // two, so storage shared by the two messages would change the original visibly.
        ASSERT_TRUE(other.has_value());
        ASSERT_TRUE(ReadMessage(*pClone, Body(*other, 3), 3, TestChannelMode::Normal));
        ExpectValues(dynamic_cast<const Api_RecordMessage&>(*pClone), *other, 3);
        ExpectValues(*pMessage, *values, 3);
    }
}

void CheckMessageTable(CApiMessageTable& table) {
    std::set<std::pair<int, int>> keys;
    for (const ApiMessageEntry* pRow : table.Entries()) {
        const ApiMessageEntry& row = *pRow;
        SCOPED_TRACE("message " + std::to_string(row.nMessageId) + " version " + std::to_string(row.nVersion));
        // The key is the id together with the version, so several versions of one message are
        // allowed, but not the same pair twice.
        EXPECT_TRUE(keys.insert({row.nMessageId, row.nVersion}).second) << "a second row for the message";
        // The same row object is expected, not one with equal contents.
        EXPECT_EQ(table.Find(row.nMessageId, row.nVersion), pRow);
        ASSERT_NE(row.pfnRequest, nullptr);
        ASSERT_NE(row.pfnResponse, nullptr);
        const std::unique_ptr<Abstract_Api_Structure> pRequest(row.pfnRequest());
        const std::unique_ptr<Abstract_Api_Structure> pResponse(row.pfnResponse());
        ASSERT_NE(pRequest, nullptr);
        ASSERT_NE(pResponse, nullptr);
        EXPECT_EQ(pRequest->m_nMessageId, row.nMessageId);
        EXPECT_EQ(pRequest->m_nVersion, row.nVersion);
        EXPECT_EQ(pResponse->m_nMessageId, row.nMessageId);
        EXPECT_EQ(pResponse->m_nVersion, row.nVersion);
        const Abstract_Api_Structure& request = *pRequest;
        const Abstract_Api_Structure& response = *pResponse;
        const std::unique_ptr<Abstract_Api_Structure> pMadeRequest(
            table.Create(row.nMessageId, row.nVersion, Api_Creator::kRequest));
        const std::unique_ptr<Abstract_Api_Structure> pMadeResponse(
            table.Create(row.nMessageId, row.nVersion, Api_Creator::kResponse));
        ASSERT_NE(pMadeRequest, nullptr);
        ASSERT_NE(pMadeResponse, nullptr);
        const Abstract_Api_Structure& madeRequest = *pMadeRequest;
        const Abstract_Api_Structure& madeResponse = *pMadeResponse;
        // Create must deliver the class that the row's own maker delivers, for both directions; a
        // table that mixes up request and response fails here.
        EXPECT_TRUE(typeid(madeRequest) == typeid(request)) << typeid(madeRequest).name();
        EXPECT_TRUE(typeid(madeResponse) == typeid(response)) << typeid(madeResponse).name();

        // Each operation code once, the catch-all last; the table answers
        // each with its flags (or "log in first" for a logged-in message).
        ASSERT_GT(row.operations.Count(), 0u);
        std::set<int32_t> codes;
        for (size_t i = 0; i < row.operations.Count(); ++i) {
            const ApiOperationParts& parts = row.operations[i];
            EXPECT_TRUE(codes.insert(parts.nOperation).second) << "operation " << parts.nOperation << " twice";
            if (parts.nOperation == kAnyOperation) {
                // For three operations the catch-all must have index 2, as 2 + 1 equals the count.
                // It is left out of the flag comparison that follows.
                EXPECT_EQ(i + 1, row.operations.Count()) << "operations behind the catch-all";
                continue;
            }
            // The lookup below passes null as its first argument, so a row whose access is other
            // than kAny must answer kNotAuthorised instead of its flags.
            const int nExpected = row.eAccess == ApiAccess::kAny ? parts.nFlags : Api_Operation_Manager::kNotAuthorised;
            EXPECT_EQ(table.GetOperationFlags(nullptr, row.nMessageId, row.nVersion, parts.nOperation), nExpected)
                << "operation " << parts.nOperation;
        }
    }
}

}  // namespace recordcheck
