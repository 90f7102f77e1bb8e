// Every record's codec, generically: the typed tests below run over the list
// of all record classes (add new records to RecordTypes) and fill, compare
// and check each record through its own field list, so no record needs a test
// of its own.  A few golden byte vectors and size rules follow.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "api/xdrarchive.h"
#include "common/testchannel.h"
#include "ombrixapi/apiclass.h"
#include "ombrixapi/records/transportrecords.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A record with every wire type, so that the generic codec is covered even
// where no transport record uses a type.
struct EveryWireTypeRecord : ApiRecord<EveryWireTypeRecord> {
    int32_t m_n32 = 0;
    int64_t m_n64 = 0;
    float m_f = 0;
    double m_d = 0;
    int32_t m_nBlockLength = 0;
    char m_Block[10] = {};
    char m_FixedLen[12] = {};
    char m_szTextBytes[8] = {};
    char m_Raw[5] = {};
    std::string m_sText;
    char m_szChars[63] = {};
    uint16_t m_Wide[3] = {};
    static constexpr auto Fields() {
        using R = EveryWireTypeRecord;
        return FieldList(Int32(&R::m_n32), Int32(&R::m_n64), Float(&R::m_f), Double(&R::m_d),
                         CountedBytes(&R::m_nBlockLength, &R::m_Block), FixedLenBytes<6>(&R::m_FixedLen),
                         TextBytes(&R::m_szTextBytes), FixedBytes(&R::m_Raw), WString(&R::m_sText),
                         WChar(&R::m_szChars), WFixed(&R::m_Wide));
    }
};

// ---- filling a field with the values of a variant ----
// Variant 0: a new record.  1: largest values that survive the trip.
// 2: smallest / negative values and multi-byte texts.  3: partly filled.

std::string Text(size_t nChars, int nVariant) {
    static const char* const chunks[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "Z"};
    std::string s;
    for (size_t i = 0; i < nChars; ++i) s += nVariant == 1 ? "y" : chunks[i % 4];
    return s;
}

template <class R, class T>
void Fill(const apifield::Int32Field<R, T>& f, R& r, int v) {
    r.*f.m_pMember = v == 1 ? INT32_MAX : v == 2 ? INT32_MIN : -1;
}
template <class R>
void Fill(const apifield::FloatField<R>& f, R& r, int v) {
    r.*f.m_pMember = v == 1 ? 3.4e38f : v == 2 ? -1.5e-38f : 0.25f;
}
template <class R>
void Fill(const apifield::DoubleField<R>& f, R& r, int v) {
    r.*f.m_pMember = v == 1 ? 1.7e308 : v == 2 ? -4.9e-324 : -0.125;
}
template <class R, class L, size_t N>
void Fill(const apifield::CountedBytesField<R, L, N>& f, R& r, int v) {
    const size_t n = v == 3 ? N / 2 : N;
    for (size_t i = 0; i < N; ++i) (r.*f.m_pData)[i] = i < n ? static_cast<char>(v == 1 ? 0xFF : i + 1) : 0;
    r.*f.m_pLength = static_cast<L>(n);
}
template <size_t W, class R, size_t N>
void Fill(const apifield::FixedLenBytesField<W, R, N>& f, R& r, int v) {
    for (size_t i = 0; i < W; ++i) (r.*f.m_pData)[i] = static_cast<char>(v == 1 ? 0xFF : 0x80 + i);
}
template <class R, size_t N>
void Fill(const apifield::TextBytesField<R, N>& f, R& r, int v) {
    const size_t n = v == 3 ? (N - 1) / 2 : N - 1;
    memset(r.*f.m_pData, 0, N);
    for (size_t i = 0; i < n; ++i) (r.*f.m_pData)[i] = static_cast<char>(v == 1 ? 0xFF : 'A' + i % 26);
}
template <class R, size_t N>
void Fill(const apifield::FixedBytesField<R, N>& f, R& r, int v) {
    for (size_t i = 0; i < N; ++i) (r.*f.m_pData)[i] = static_cast<char>(v == 1 ? 0xFF : v == 2 ? 0 : i);
}
template <class R>
void Fill(const apifield::WStringField<R>& f, R& r, int v) {
    r.*f.m_pMember = Text(v == 3 ? 5 : 7575, v);
}
template <class R, size_t N>
void Fill(const apifield::WCharField<R, N>& f, R& r, int v) {
    const size_t nMax = static_cast<size_t>(apifield::WCharField<R, N>::MaxUnits());
    const std::string s = Text(v == 3 ? nMax / 2 : nMax, v);
    ASSERT_LT(s.size(), N);
    memset(r.*f.m_pData, 0, N);
    memcpy(r.*f.m_pData, s.data(), s.size());
}
template <class R, size_t N>
void Fill(const apifield::WFixedField<R, N>& f, R& r, int v) {
    for (size_t i = 0; i < N; ++i) (r.*f.m_pData)[i] = static_cast<uint16_t>(v == 1 ? 0xFFFF : v == 2 ? 0 : 0x1234 + i);
}

template <class R>
R MakeRecord(int nVariant) {
    R r;
    if (nVariant != 0) std::apply([&](const auto&... f) { (Fill(f, r, nVariant), ...); }, R::Fields());
    return r;
}

// ---- comparing two records field by field ----
template <class F, class R>
bool FieldEqual(const F& f, const R& a, const R& b) {
    using FT = std::decay_t<F>;
    if constexpr (requires { f.m_pMember; }) {
        return a.*f.m_pMember == b.*f.m_pMember;
    } else if constexpr (requires { f.m_pLength; }) {
        const auto n = static_cast<size_t>(a.*f.m_pLength);
        return a.*f.m_pLength == b.*f.m_pLength && memcmp(a.*f.m_pData, b.*f.m_pData, n) == 0;
    } else {
        (void)sizeof(FT);
        return memcmp(a.*f.m_pData, b.*f.m_pData, sizeof(a.*f.m_pData)) == 0;
    }
}

template <class R>
bool RecordsEqual(const R& a, const R& b) {
    return std::apply([&](const auto&... f) { return (true && ... && FieldEqual(f, a, b)); }, R::Fields());
}

// Writes a record through an archive of the given block size over a channel
// of the given mode; returns the bytes and counts the false answers.
Bytes WriteRecord(ApiClass& record, int nBlock, TestChannelMode eMode, int* pFalse = nullptr) {
    auto* pChannel = new CTestChannel(eMode);
    XDRArchive archive(pChannel, 1024, nBlock);
    int nFalse = 0;
    while (!record.Write(&archive)) {
        if (++nFalse > 1000000) {
            ADD_FAILURE() << "write does not finish";
            break;
        }
    }
    while (!archive.Flush()) ++nFalse;
    if (pFalse) *pFalse = nFalse;
    return pChannel->TakeSent();
}

// Reads a record from the bytes; the body limit is the bytes' length.
bool ReadRecord(ApiClass& record, const Bytes& bytes, TestChannelMode eMode, XDRArchive** ppOut = nullptr) {
    auto* pChannel = new CTestChannel(eMode);
    pChannel->Feed(bytes);
    auto archive = std::make_unique<XDRArchive>(pChannel, 1024, 1024);
    archive->m_nMessageRemaining = static_cast<int64_t>(bytes.size());
    int nFalse = 0;
    while (!record.Read(archive.get())) {
        if (++nFalse > 1000000) return false;
    }
    const bool bClean = pChannel->Pending() == 0 && !archive->m_bReadPastEnd && !archive->m_bProtocolError &&
                        archive->m_nMessageRemaining == 0;
    if (ppOut) *ppOut = archive.release();
    return bClean;
}

}  // namespace

template <class R>
class RecordCodec : public ::testing::Test {};

using RecordTypes = ::testing::Types<EveryWireTypeRecord, __EmptySendItem, KeepAliveReq, KeepAliveResp, KeepAliveList,
                                     SpecialKeepAliveReq, SpecialKeepAliveResp, SpecialKeepAliveList, NotifyMsgReq,
                                     NotifyMsgResp, NotifyMsgList, SysStatusList, LocateReq, LocateResp, LocateList,
                                     MessageStatusReq, MessageStatusResp, MessageStatusList>;
TYPED_TEST_SUITE(RecordCodec, RecordTypes);

TYPED_TEST(RecordCodec, NewRecordIsZeroAndMinimal) {
    TypeParam r;
    EXPECT_EQ(r.m_nWriteField, 0);
    EXPECT_EQ(r.m_nReadField, 0);
    EXPECT_TRUE(RecordsEqual(r, MakeRecord<TypeParam>(0)));
    EXPECT_EQ(r.GetSize(nullptr), TypeParam::MinWireSize());
    const Bytes b = WriteRecord(r, 1024, TestChannelMode::Normal);
    EXPECT_EQ(static_cast<int64_t>(b.size()), r.GetSize(nullptr));
}

TYPED_TEST(RecordCodec, RoundTripInEveryChannelMode) {
    for (int nVariant : {0, 1, 2, 3}) {
        TypeParam source = MakeRecord<TypeParam>(nVariant);
        const Bytes plain = WriteRecord(source, 1024, TestChannelMode::Normal);
        ASSERT_EQ(static_cast<int64_t>(plain.size()), source.GetSize(nullptr)) << nVariant;
        EXPECT_EQ(plain.size() % 4, 0u);
        for (TestChannelMode eMode :
             {TestChannelMode::Normal, TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
            TypeParam copy;
            ASSERT_TRUE(ReadRecord(copy, plain, eMode)) << nVariant;
            EXPECT_TRUE(RecordsEqual(copy, source)) << nVariant << " mode " << static_cast<int>(eMode);
            EXPECT_EQ(copy.m_nReadField, static_cast<int32_t>(TypeParam::FieldCount()));
            TypeParam rewritten = copy;
            rewritten.m_nWriteField = 0;
            EXPECT_EQ(WriteRecord(rewritten, 1024, eMode), plain);
        }
    }
}

TYPED_TEST(RecordCodec, InterruptedWriteAtEveryBlockSizeEqualsPlainWrite) {
    for (int nVariant : {1, 3}) {
        TypeParam source = MakeRecord<TypeParam>(nVariant);
        const Bytes plain = WriteRecord(source, 1 << 16, TestChannelMode::Normal);
        const int nLimit = static_cast<int>(std::min<size_t>(plain.size() + 8, 700));
        for (int nBlock = 64; nBlock <= nLimit; ++nBlock) {
            for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
                TypeParam r = source;
                r.m_nWriteField = 0;
                ASSERT_EQ(WriteRecord(r, nBlock, eMode), plain) << "block " << nBlock;
            }
        }
        // Small records never fill a block of their own: put 0 to 60 bytes
        // in front so that the block boundary falls at every field.
        for (unsigned nPrefix = 0; nPrefix < 64; nPrefix += 4) {
            for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
                auto* pChannel = new CTestChannel(eMode);
                XDRArchive archive(pChannel, 1024, 64);
                const Bytes prefix(nPrefix, 0xEE);
                while (!archive.PutFixedBytes(prefix.data(), nPrefix)) {
                }
                TypeParam r = source;
                r.m_nWriteField = 0;
                int nGuard = 0;
                while (!r.Write(&archive)) ASSERT_LT(++nGuard, 1000000);
                while (!archive.Flush()) ASSERT_LT(++nGuard, 1000000);
                Bytes expected = prefix;
                expected.insert(expected.end(), plain.begin(), plain.end());
                ASSERT_EQ(pChannel->TakeSent(), expected) << "prefix " << nPrefix;
            }
        }
        // A record written again without a reset writes nothing.
        auto* pChannel = new CTestChannel();
        XDRArchive archive(pChannel, 1024, 1024);
        EXPECT_TRUE(source.Write(&archive));
        EXPECT_EQ(archive.GetWritePosition(), 0u);
    }
}

TYPED_TEST(RecordCodec, ReadStopsSafelyAtEveryByteOfTheInput) {
    TypeParam source = MakeRecord<TypeParam>(2);
    const Bytes plain = WriteRecord(source, 1 << 16, TestChannelMode::Normal);
    // Feed one byte at a time by hand: every call either answers false or
    // finishes, and the result is the same record.
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 1024, 1024);
    TypeParam copy;
    size_t nFed = 0;
    while (!copy.Read(&archive)) {
        ASSERT_LT(nFed, plain.size());
        pChannel->Feed(&plain[nFed++], 1);
    }
    EXPECT_EQ(nFed, plain.size());
    EXPECT_TRUE(RecordsEqual(copy, source));
}

TYPED_TEST(RecordCodec, ShortBodyReadsZerosAndIsMarked) {
    TypeParam source = MakeRecord<TypeParam>(1);
    const Bytes plain = WriteRecord(source, 1 << 16, TestChannelMode::Normal);
    if (plain.empty()) {
        // A record without fields reads nothing, even from an empty body.
        TypeParam copy;
        EXPECT_TRUE(ReadRecord(copy, plain, TestChannelMode::RefuseEveryOther));
        return;
    }
    // Half of the body: the read completes, never blocks, and the archive
    // reports the overrun (or a protocol error for a cut counted value).
    const Bytes half(plain.begin(), plain.begin() + static_cast<long>(plain.size() / 2 / 4 * 4));
    TypeParam copy;
    XDRArchive* pArchive = nullptr;
    EXPECT_FALSE(ReadRecord(copy, half, TestChannelMode::OneByte, &pArchive));
    std::unique_ptr<XDRArchive> archive(pArchive);
    ASSERT_NE(pArchive, nullptr);
    EXPECT_TRUE(pArchive->m_bReadPastEnd || pArchive->m_bProtocolError);
    if (!pArchive->m_bProtocolError) {
        EXPECT_EQ(pArchive->m_nMessageRemaining, 0);
    }
}

// ---- golden bytes and the size rules of individual records ----

TEST(RecordWire, GoldenBytes) {
    SpecialKeepAliveReq keep;
    keep.m_nRetryCount = 3;
    EXPECT_EQ(WriteRecord(keep, 1024, TestChannelMode::Normal), (Bytes{0, 0, 0, 0, 0, 0, 0, 3}));

    MessageStatusReq status;
    status.m_nMessageId = 5562;
    status.m_nVersion = 1;
    EXPECT_EQ(WriteRecord(status, 1024, TestChannelMode::Normal), (Bytes{0, 0, 0x15, 0xBA, 0, 0, 0, 1}));

    NotifyMsgReq notify;
    notify.m_nType = 2;
    notify.m_sText = "abc";
    EXPECT_EQ(WriteRecord(notify, 1024, TestChannelMode::Normal),
              (Bytes{0, 0, 0, 2, 0, 0, 0, 6, 0, 'a', 0, 'b', 0, 'c', 0, 0}));

    LocateResp locate;
    strcpy(locate.m_szHostName, "abc");
    locate.m_nShortNameLength = 2;
    locate.m_ShortName[0] = 'Q';
    locate.m_ShortName[1] = 'V';
    locate.m_nReserved2 = (1L << 32) + 9;
    EXPECT_EQ(WriteRecord(locate, 1024, TestChannelMode::Normal),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'Q', 'V', 0, 0, 0,
                     0, 0, 9}));

    // "abc" in a character field: unit count 3, the units, two fill bytes.
    SysStatusList row;
    strcpy(row.m_szUser, "abc");
    const Bytes b = WriteRecord(row, 1024, TestChannelMode::Normal);
    const Bytes user(b.begin() + 20, b.begin() + 32);
    EXPECT_EQ(user, (Bytes{0, 0, 0, 3, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0}));
}

TEST(RecordWire, EmptyRecordsTakeTheirFixedSizes) {
    // Every field list against the sizes of its fields: ints 4 bytes, counted
    // values 4 when empty.
    EXPECT_EQ(KeepAliveReq().GetSize(nullptr), 0);
    EXPECT_EQ(KeepAliveList().GetSize(nullptr), 0);
    EXPECT_EQ(SpecialKeepAliveReq().GetSize(nullptr), 8);
    EXPECT_EQ(NotifyMsgReq().GetSize(nullptr), 8);
    EXPECT_EQ(NotifyMsgList().GetSize(nullptr), 0);
    EXPECT_EQ(SysStatusList().GetSize(nullptr), 28);
    EXPECT_EQ(LocateReq().GetSize(nullptr), 0);
    EXPECT_EQ(LocateResp().GetSize(nullptr), 20);
    EXPECT_EQ(LocateList().GetSize(nullptr), 4);
    EXPECT_EQ(MessageStatusReq().GetSize(nullptr), 8);
    EXPECT_EQ(MessageStatusResp().GetSize(nullptr), 4);
    EXPECT_EQ(MessageStatusList().GetSize(nullptr), 0);
}

TEST(RecordWire, SizesFollowTheFieldRules) {
    LocateResp locate;
    strcpy(locate.m_szHostName, "host.example");
    strcpy(locate.m_szServiceName, "svc");
    const int64_t nStrings = XDRArchive::StringSize("host.example", 99) + XDRArchive::StringSize("svc", 99);
    EXPECT_EQ(locate.GetSize(nullptr), nStrings + 12);
    for (int n : {1, 2, 3}) {
        locate.m_nShortNameLength = n;
        EXPECT_EQ(locate.GetSize(nullptr), nStrings + 16);
    }
    // A 40-character host name travels as 32 characters.
    memset(locate.m_szHostName, 'h', 40);
    EXPECT_EQ(locate.GetSize(nullptr), 68 + XDRArchive::StringSize("svc", 99) + 16);
    LocateResp readBack;
    ASSERT_TRUE(ReadRecord(readBack, WriteRecord(locate, 1024, TestChannelMode::Normal), TestChannelMode::Normal));
    EXPECT_EQ(std::string(readBack.m_szHostName), std::string(32, 'h'));

    LocateList item;
    item.m_sText = "#VERSION:1.0";
    EXPECT_EQ(item.GetSize(nullptr), XDRArchive::StdStringSize(item.m_sText));

    SysStatusList row;
    EXPECT_EQ(row.GetSize(nullptr), 4 * 4 + 4 + 4 + 4);
    const std::string s100(100, 'u');
    memcpy(row.m_szUser, s100.data(), 100);
    EXPECT_EQ(row.GetSize(nullptr), 4 * 4 + 4 + (4 + 2 * 93 + 2) + 4);

    // 64-bit values travel as their low 32 bits and come back sign-extended.
    row.m_nConnectionId = (1L << 32) + 5;
    row.m_nConnectedSince = -1;
    SysStatusList copy;
    ASSERT_TRUE(ReadRecord(copy, WriteRecord(row, 1024, TestChannelMode::Normal), TestChannelMode::Normal));
    EXPECT_EQ(copy.m_nConnectionId, 5);
    EXPECT_EQ(copy.m_nConnectedSince, -1);
    EXPECT_EQ(std::string(copy.m_szUser), std::string(93, 'u'));
}

TEST(RecordWire, TextByteFieldKeepsItsCapacityAndSkipsTheRest) {
    // A 7-byte text field (8 with its NUL) receiving 13 bytes keeps 7, stores
    // the NUL behind them, and the next field starts right after the value.
    EveryWireTypeRecord r;
    r.m_nReadField = 6;  // the text field
    Bytes body = {0, 0, 0, 13};
    for (int i = 0; i < 13; ++i) body.push_back(static_cast<unsigned char>('a' + i));
    body.insert(body.end(), {0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0});
    auto* pChannel = new CTestChannel();
    pChannel->Feed(body);
    XDRArchive archive(pChannel, 1024, 1024);
    r.m_szTextBytes[7] = 'X';
    // The string field that follows has no bytes yet.
    EXPECT_FALSE(r.Read(&archive));
    EXPECT_EQ(r.m_nReadField, 8);
    EXPECT_STREQ(r.m_szTextBytes, "abcdefg");
    EXPECT_EQ(0, memcmp(r.m_Raw, "\x01\x02\x03\x04\x05", 5));

    // Counted bytes: a stored length beyond the array is never sent.
    EveryWireTypeRecord w;
    w.m_nBlockLength = 1000;
    w.m_nWriteField = 4;
    const Bytes out = WriteRecord(w, 1024, TestChannelMode::Normal);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 10}));
}
