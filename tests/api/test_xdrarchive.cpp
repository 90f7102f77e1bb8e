// The XDR archive over in-memory channels: wire forms byte for byte,
// all-or-nothing behaviour, bounded reads and the counted-value state
// machine; the transport's own messages (the body drain, the empty message).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/apiemptymessage.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "api/xdrconsumer.h"
#include "common/bytes.h"
#include "common/loopbacklistener.h"
#include "common/testchannel.h"
#include "util/unicodeconv.h"

namespace {

// Runs the write until it answers true, then flushes; returns the bytes sent.
Bytes WriteAll(const std::function<bool(XDRArchive&)>& write, int nBlock = 1024,
               TestChannelMode eMode = TestChannelMode::Normal) {
    // No test deletes the channel it hands to an archive. The raw pointer is kept only to reach
    // the channel's test functions, and it is used only while the archive is in scope.
    auto* pChannel = new CTestChannel(eMode);
    XDRArchive archive(pChannel, 1024, nBlock);
    // One counter bounds both loops together. The checks are EXPECT and not ASSERT because gtest's
    // fatal macros need a function that returns void, and this one returns the bytes.
    int nGuard = 0;
    while (!write(archive)) EXPECT_LT(++nGuard, 100000);
    while (!archive.Flush()) EXPECT_LT(++nGuard, 100000);
    // The return value is built before the archive is destroyed, so the channel is still there to
    // be read.
    return pChannel->TakeSent();
}

// Joins the parts in order with nothing between them. An empty part adds nothing, which lets a
// caller leave out an optional count word by passing Bytes{}.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The four bytes of a word, highest first, whatever the byte order of the host: Int(300) gives 00
// 00 01 2C. Expected streams are built with this and not with the archive, so a mistake in the
// archive's integer form cannot cancel itself out.
Bytes Int(uint32_t n) {
    return {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
            static_cast<unsigned char>(n)};
}

// An archive reading from a channel fed with the given bytes.
struct Reader {
    explicit Reader(const Bytes& bytes, TestChannelMode eMode = TestChannelMode::Normal)
        : pChannel(new CTestChannel(eMode)), archive(pChannel, 1024, 1024) {
        // The bytes are fed after the archive is built. A test that needs a body limit sets
        // m_nMessageRemaining afterwards, before its first read.
        pChannel->Feed(bytes);
    }
    // Must stay declared before archive: members are initialised in declaration order, and the
    // archive's initialiser uses this pointer.
    CTestChannel* pChannel;
    XDRArchive archive;
};

// A test channel that moves direct blocks in pieces, as a socket does: at
// most nChunk bytes per ReceiveSome and of the data of each SendDirect.
class CPieceChannel : public CTestChannel {
public:
    CPieceChannel(unsigned nChunk, TestChannelMode eMode) : CTestChannel(eMode), m_nChunk(nChunk) {}
    // Takes the smallest of the caller's room, the chunk size and the bytes waiting. The answer 0
    // has two causes, an empty channel or a refused Receive, so in a refusing mode 0 does not mean
    // that no data is there.
    unsigned ReceiveSome(void* pDst, unsigned nLen) override {
        const unsigned n = static_cast<unsigned>(std::min<size_t>({nLen, m_nChunk, Pending()}));
        return n != 0 && Receive(pDst, n) ? n : 0;
    }
    // The head goes out whole or the call answers false with nothing moved. After true the head is
    // gone even when *pnMoved is 0, so a caller that repeats the call must not pass the head
    // again.
    bool SendDirect(const void* pHead, unsigned nHead, const void* pData, unsigned nLen, unsigned* pnMoved) override {
        *pnMoved = 0;
        if (nHead != 0 && !Send(pHead, nHead, false)) return false;
        const unsigned n = std::min(nLen, m_nChunk);
        // A refusal of the data is reported through the count and not through the result, because
        // the head may already have been sent by the lines above.
        if (n != 0 && Send(pData, n, false)) *pnMoved = n;
        return true;
    }

private:
    unsigned m_nChunk;
};

// The channels the direct paths are checked with: all-or-nothing ones (the
// default direct operations) and piecewise ones.
struct DirectChannel {
    const char* pszName;
    // A factory and not a channel, since each check needs one fresh channel to write to and
    // another to read from.
    std::function<CTestChannel*()> make;
};
// The chunk of 1000 is a multiple of four and 4093 is not, so the second kind of piece ends at
// offsets that do not match the four-byte units of the wire form.
std::vector<DirectChannel> DirectChannels() {
    return {
        {"whole", [] { return new CTestChannel(); }},
        {"whole, refusing", [] { return new CTestChannel(TestChannelMode::RefuseEveryOther); }},
        {"pieces", [] { return new CPieceChannel(1000, TestChannelMode::Normal); }},
        {"pieces, refusing", [] { return new CPieceChannel(4093, TestChannelMode::RefuseEveryOther); }},
    };
}

// The i / 251 term breaks the period of 256 that i * 7 alone would have: byte 0 is 0, and byte 256
// is 1792 + 1, which is 1 as a byte. Data shifted or repeated by 256 bytes therefore does not
// compare equal.
Bytes XdrPattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return b;
}

}  // namespace

// Each case runs on an archive and channel of its own, and the whole stream is compared, so
// missing or extra fill fails just as a wrong value does.
TEST(XdrArchiveWire, PrimitivesProduceTheirGoldenBytes) {
    const uint16_t units[3] = {0x0061, 0x0062, 0x0063};
    const unsigned char five[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char* pszName;
        std::function<bool(XDRArchive&)> write;
        Bytes expected;
    };
    // A long travels as its low 32 bits, so 2^32 + 5 arrives as 5; the shift needs a platform with
    // 64-bit long. PutString counts in 16-bit units (abc gives 3), PutStdString in bytes (abc
    // gives 6). Both then send the same data, two bytes per unit and highest byte first, filled
    // with zeros to a multiple of four.
    const std::vector<Case> cases = {
        {"int32 -2", [](XDRArchive& a) { return a.PutInt32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"long 2^32+5", [](XDRArchive& a) { return a.PutLong((1L << 32) + 5); }, {0, 0, 0, 5}},
        {"long -1", [](XDRArchive& a) { return a.PutLong(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"float 1", [](XDRArchive& a) { return a.PutFloat(1.0f); }, {0x3F, 0x80, 0, 0}},
        {"double -2", [](XDRArchive& a) { return a.PutDouble(-2.0); }, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {"bytes of 5", [&](XDRArchive& a) { return a.PutBytes(five, 5); }, {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0}},
        {"empty bytes", [&](XDRArchive& a) { return a.PutBytes(five, 0); }, {0, 0, 0, 0}},
        {"fixed 3", [&](XDRArchive& a) { return a.PutFixedBytes(five, 3); }, {1, 2, 3, 0}},
        {"fixed 0", [&](XDRArchive& a) { return a.PutFixedBytes(five, 0); }, {}},
        {"wide chars as in memory", [&](XDRArchive& a) { return a.PutWideChars(units, 3); },
         Bytes(reinterpret_cast<const unsigned char*>(units), reinterpret_cast<const unsigned char*>(units) + 6)},
        {"string abc", [](XDRArchive& a) { return a.PutString("abc", 99); },
         {0, 0, 0, 3, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0}},
        {"std string abc", [](XDRArchive& a) { return a.PutStdString("abc"); },
         {0, 0, 0, 6, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0}},
        {"empty string", [](XDRArchive& a) { return a.PutString("", 99); }, {0, 0, 0, 0}},
        {"empty std string", [](XDRArchive& a) { return a.PutStdString(""); }, {0, 0, 0, 0}},
        {"null string", [](XDRArchive& a) { return a.PutString(nullptr, 99); }, {0, 0, 0, 0}},
        {"two- and three-byte characters", [](XDRArchive& a) { return a.PutString("\xC3\xA9\xE2\x82\xAC", 99); },
         {0, 0, 0, 2, 0x00, 0xE9, 0x20, 0xAC}},
    };
    for (const Case& c : cases) {
        Bytes expected = c.expected;
        // The units are taken in host byte order, so their expected bytes are copied from memory
        // in the table. The two bytes of fill that bring 6 up to 8 can only be added here.
        if (std::string(c.pszName) == "wide chars as in memory") expected.insert(expected.end(), {0, 0});
        EXPECT_EQ(WriteAll(c.write), expected) << c.pszName;
    }
    // The sizes include count word and fill: 4 for the count, 6 for three units, 2 of fill. An
    // empty text still costs its count word.
    EXPECT_EQ(XDRArchive::StringSize("abc", 99), 12);
    EXPECT_EQ(XDRArchive::StdStringSize("abc"), 12);
    EXPECT_EQ(XDRArchive::StringSize("", 99), 4);
    EXPECT_EQ(XDRArchive::StdStringSize(""), 4);
}

TEST(XdrArchiveWire, PrimitivesReadBackWhatWasWritten) {
    const unsigned char five[5] = {9, 8, 7, 6, 5};
    const uint16_t units[3] = {0x1234, 0xFFFF, 0x0001};
    // Chaining the calls with && works only because all the values fit into the 1024-byte block,
    // so that each is accepted at once. If one answered false, WriteAll would run the chain from
    // the start and write the earlier values twice.
    const Bytes bytes = WriteAll([&](XDRArchive& a) {
        return a.PutInt32(INT32_MIN) && a.PutLong(-7) && a.PutFloat(-0.5f) && a.PutDouble(1e300) &&
               a.PutBytes(five, 5) && a.PutFixedBytes(five, 3) && a.PutWideChars(units, 3) &&
               a.PutString("h\xC3\xA9llo", 39) && a.PutStdString("w\xE2\x82\xACrld");
    });
    Reader r(bytes);
    int n = 0;
    long l = 0;
    float f = 0;
    double d = 0;
    unsigned char block[8] = {};
    unsigned char fixed[3] = {};
    uint16_t wide[3] = {};
    // The read below allows 12 units. A unit becomes at most three bytes of UTF-8, so 3 * 12 + 1 =
    // 37 bytes are enough.
    char text[40] = {};
    std::string s;
    int nLen = -1;
    ASSERT_TRUE(r.archive.GetInt32(&n));
    EXPECT_EQ(n, INT32_MIN);
    ASSERT_TRUE(r.archive.GetLong(&l));
    EXPECT_EQ(l, -7);
    ASSERT_TRUE(r.archive.GetFloat(&f));
    EXPECT_EQ(f, -0.5f);
    ASSERT_TRUE(r.archive.GetDouble(&d));
    EXPECT_EQ(d, 1e300);
    ASSERT_TRUE(r.archive.GetBytes(block, &nLen, sizeof block));
    EXPECT_EQ(nLen, 5);
    EXPECT_EQ(0, memcmp(block, five, 5));
    ASSERT_TRUE(r.archive.GetFixedBytes(fixed, 3));
    EXPECT_EQ(0, memcmp(fixed, five, 3));
    ASSERT_TRUE(r.archive.GetWideChars(wide, 3));
    EXPECT_EQ(0, memcmp(wide, units, 6));
    ASSERT_TRUE(r.archive.GetString(text, &nLen, 12));
    EXPECT_STREQ(text, "h\xC3\xA9llo");
    // The length handed back counts UTF-8 bytes, not units: the five characters arrive as five
    // units and come out as six bytes.
    EXPECT_EQ(nLen, 6);
    ASSERT_TRUE(r.archive.GetStdString(&s, &nLen));
    EXPECT_EQ(s, "w\xE2\x82\xACrld");
    // Nothing left over proves that each read took its fill too. A read that left its fill behind
    // would also have shifted the values after it.
    EXPECT_EQ(r.pChannel->Pending(), 0u);
    EXPECT_FALSE(r.archive.m_bReadPastEnd);
    EXPECT_FALSE(r.archive.m_bProtocolError);
    // Zero-length fixed reads are done at once.
    EXPECT_TRUE(r.archive.GetFixedBytes(fixed, 0));
    EXPECT_TRUE(r.archive.GetWideChars(wide, 0));
}

TEST(XdrArchiveWire, TextsAreCutAtTheirFieldLimitsAndSizesMatch) {
    const std::string s40(40, 'x');
    // A field of n bytes carries n / 3 - 1 units, room for three UTF-8 bytes each with one group
    // kept back: 99 / 3 - 1 = 32 units. The 40 letters are cut to 32, which is 64 bytes after the
    // count.
    Bytes b = WriteAll([&](XDRArchive& a) { return a.PutString(s40.c_str(), 99); });
    EXPECT_EQ(b.size(), 4u + 64u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Int(32));
    EXPECT_EQ(XDRArchive::StringSize(s40.c_str(), 99), 68);
    // A 39-byte field carries 12 characters, a 63-byte field 20.
    EXPECT_EQ(XDRArchive::StringSize(s40.c_str(), 39), 4 + 24);
    EXPECT_EQ(XDRArchive::StringSize(s40.c_str(), 63), 4 + 40);

    // The archive's own limit for string objects: 7575 units.
    const std::string s8000(8000, 'y');
    b = WriteAll([&](XDRArchive& a) { return a.PutStdString(s8000); });
    // The count is in bytes, 2 * 7575 = 15150. That is no multiple of four, so two bytes of fill
    // follow and the stream is 4 + 15150 + 2 = 15156 bytes long.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Int(15150));
    EXPECT_EQ(static_cast<int64_t>(b.size()), XDRArchive::StdStringSize(s8000));

    // Sizes equal the bytes written for texts the counting could get wrong:
    // many three-byte characters (more than 15150 bytes), a sequence cut off
    // by the end of the text, an over-long encoding of code point 0, a
    // four-byte sequence.
    std::string sEuros;
    for (int i = 0; i < 6000; ++i) sEuros += "\xE2\x82\xAC";
    std::string sPairs;
    // Pairs meet the limit of 7575 units in two ways. Alone, 3787 pairs make 7574 units and the
    // next pair would be one too many. With the x in front, 1 + 2 * 3787 = 7575 fits exactly.
    for (int i = 0; i < 4000; ++i) sPairs += "\xF0\x9F\x98\x80";
    const std::vector<std::string> texts = {sEuros, "ab\xE2\x82", "a\xC0\x80z", "\xF0\x9F\x98\x80", "odd\xC3",
                                            sPairs, "x" + sPairs, std::string(11, 'x') + "\xF0\x9F\x98\x80"};
    for (const std::string& t : texts) {
        Bytes w = WriteAll([&](XDRArchive& a) { return a.PutStdString(t); });
        EXPECT_EQ(static_cast<int64_t>(w.size()), XDRArchive::StdStringSize(t)) << t.size();
        // A field of 6 bytes carries one unit, so a text that starts with a four-byte sequence is
        // written as empty. The larger fields allow 12, 32 and 99 units.
        for (int nField : {6, 39, 99, 300}) {
            Bytes c = WriteAll([&](XDRArchive& a) { return a.PutString(t.c_str(), nField); });
            EXPECT_EQ(static_cast<int64_t>(c.size()), XDRArchive::StringSize(t.c_str(), nField)) << nField;
        }
    }
}

// The wire form of a text as the converter gives it, walked character by
// character: at most nMaxUnits units (a pair left out whole), of the
// characters whose lead byte lies in the first 15150 bytes; the count in
// units, or in bytes when bCountBytes.
Bytes ConvertedText(const std::string& sText, unsigned nMaxUnits, bool bCountBytes) {
    const auto* pStart = reinterpret_cast<const unsigned char*>(sText.c_str());
    const unsigned char* p = pStart;
    unsigned nUnits = 0;
    // Only the start of a character is tested against the byte limit. A character that begins
    // below the limit is taken whole, even when its later bytes lie beyond it.
    while (*p != 0 && p - pStart < UTF8_MAX_COUNT_BYTES) {
        // Decoding moves pNext and leaves p alone, so p still marks the end of the accepted text
        // when the character turns out not to fit.
        const unsigned char* pNext = p;
        const uint32_t c = read_utf8(pNext);
        const unsigned nCharUnits = c > 0xFFFF ? 2 : 1;
        // A character that decodes to 0 ends the text like a real terminator. One that does not
        // fit ends the walk as well, so a shorter character behind a refused pair is never pulled
        // forward.
        if (c == 0 || nUnits + nCharUnits > nMaxUnits) break;
        nUnits += nCharUnits;
        p = pNext;
    }
    const std::string sTaken(sText.c_str(), static_cast<size_t>(p - pStart));
    std::vector<char> units(2 * static_cast<size_t>(nUnits) + 2);
    // Checks the walk against the converter: the part that was cut out must give exactly the
    // number of units counted for it.
    EXPECT_EQ(str2unicode(sTaken, units.data(), static_cast<int>(2 * nUnits), false), static_cast<int>(nUnits));
    Bytes out = Int(bCountBytes ? 2 * nUnits : nUnits);
    out.insert(out.end(), units.begin(), units.begin() + 2 * nUnits);
    // Rounds the length up to a multiple of four and fills with zeros. Three units give 4 + 6 = 10
    // bytes, and (10 + 3) & ~3 is 12.
    out.resize((out.size() + 3) & ~size_t(3), 0);
    return out;
}

TEST(XdrArchiveWire, TextsAreConvertedAsTheConverterDoesAroundEveryLimit) {
    // Runs of ASCII of every length up to 17 before and after each other
    // kind of sequence (two, three and four bytes, a stray continuation
    // byte, a byte that starts nothing, a sequence cut off by the end), and
    // texts whose ASCII meets the unit limit or the byte limit at each
    // offset around it.
    std::vector<std::string> texts;
    for (const char* pszOther : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xFF", "\xE2\x82"})
        for (size_t nBefore = 0; nBefore <= 17; ++nBefore)
            for (size_t nAfter : {0, 1, 7, 8, 9, 17})
                texts.push_back(std::string(nBefore, 'a') + pszOther + std::string(nAfter, 'z'));
    // Texts of 10 letters below to 10 above the 7575 units of a string object.
    for (size_t nLength = 7565; nLength <= 7585; ++nLength) texts.push_back(std::string(nLength, 'q'));
    // Puts the lead byte of a three-byte character on each side of the byte limit. With 15149
    // letters before it the lead byte is the last one inside and the character is taken; with
    // 15150 it is left out, and the tail with it.
    for (size_t nAscii = 15140; nAscii <= 15156; ++nAscii) {
        texts.push_back(std::string(nAscii, 'r') + "\xE2\x82\xAC" + "tail");
        // The same step around the unit limit: 7570 to 7586 letters, then a two-byte character
        // that counts as one unit. With 7574 letters it is the last unit taken, with 7575 it is
        // cut off.
        texts.push_back(std::string(nAscii - 7570, 'u') + "\xC3\xA9" + std::string(20, 'v'));
    }
    for (const std::string& t : texts) {
        SCOPED_TRACE("text of " + std::to_string(t.size()) + " bytes ending " + ToHex(Bytes(t.end() - std::min<size_t>(t.size(), 6), t.end())));
        EXPECT_EQ(WriteAll([&](XDRArchive& a) { return a.PutStdString(t); }),
                  ConvertedText(t, XDRArchive::MAX_STD_STRING_UNITS, true));
        // The small fields allow 1, 8, 9 and 32 units. The last allows 19999, more than 15150
        // bytes of text can give, so there the byte limit decides where the text ends; for string
        // objects the unit limit cuts the long ASCII runs first.
        for (int nField : {6, 27, 30, 99, 60000}) {
            const unsigned nMaxUnits = static_cast<unsigned>(nField / 3 - 1);
            EXPECT_EQ(WriteAll([&](XDRArchive& a) { return a.PutString(t.c_str(), nField); }),
                      ConvertedText(t, nMaxUnits, false))
                << "field of " << nField;
        }
    }
}

TEST(XdrArchiveWire, CharacterOutsideTheBasicPlaneTravelsAsAPair) {
    const Bytes b = WriteAll([](XDRArchive& a) { return a.PutStdString("\xF0\x9F\x98\x80"); });
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, go into the first unit and its
    // lower ten, 0x200, into the second: D83D DE00. That makes a count of 4 bytes.
    EXPECT_EQ(b, Cat({Int(4), {0xD8, 0x3D, 0xDE, 0x00}}));
    Reader r(b);
    std::string s;
    int n = 0;
    ASSERT_TRUE(r.archive.GetStdString(&s, &n));
    EXPECT_EQ(s, "\xF0\x9F\x98\x80");
    EXPECT_EQ(n, 4);

    // A 39-byte field carries 12 units: a pair that would take the 12th and
    // a 13th is left out whole, and the size says so.
    const std::string s11 = std::string(11, 'x') + "\xF0\x9F\x98\x80";
    const Bytes c = WriteAll([&](XDRArchive& a) { return a.PutString(s11.c_str(), 39); });
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 4), Int(11));
    EXPECT_EQ(static_cast<int64_t>(c.size()), XDRArchive::StringSize(s11.c_str(), 39));
    // One letter fewer and the pair takes units 11 and 12, exactly filling the field. The 24 bytes
    // of data need no fill, so the pair is the end of the stream.
    const std::string s10 = std::string(10, 'x') + "\xF0\x9F\x98\x80";
    const Bytes d = WriteAll([&](XDRArchive& a) { return a.PutString(s10.c_str(), 39); });
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), Int(12));
    EXPECT_EQ(Bytes(d.end() - 4, d.end()), (Bytes{0xD8, 0x3D, 0xDE, 0x00}));
}

// The reading side of the rule that a pair is never split. The limit here is the reader's own
// number of units, smaller than what the sender announced.
TEST(XdrArchiveRead, TextCutAtItsLimitKeepsNoHalfPair) {
    // x, U+1F600, y as three units of a four-unit text: the limit of 2 units
    // falls inside the pair, which is left out whole; a limit of 3 keeps it.
    const Bytes units = {0, 'x', 0xD8, 0x3D, 0xDE, 0x00, 0, 'y'};
    struct Case {
        int nMaxUnits;
        const char* pszExpected;
    } cases[] = {{2, "x"}, {3, "x\xF0\x9F\x98\x80"}, {4, "x\xF0\x9F\x98\x80y"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nMaxUnits);
        Reader r(Cat({Int(4), units}));
        // Room for all four units at three bytes each and the terminator, so the cut comes from
        // the limit passed to the read and not from the buffer.
        char text[3 * 4 + 1] = {};
        int nLen = -1;
        ASSERT_TRUE(r.archive.GetString(text, &nLen, c.nMaxUnits));
        EXPECT_STREQ(text, c.pszExpected);
        EXPECT_EQ(nLen, static_cast<int>(strlen(c.pszExpected)));
        // The units beyond the limit are taken from the channel too, or the next value would be
        // read from the middle of this text.
        EXPECT_EQ(r.pChannel->Pending(), 0u);
    }
    // A lone high surrogate that ends the whole text is kept as it is.
    Reader r(Cat({Int(2), {0, 'x', 0xD8, 0x3D}}));
    char text[3 * 4 + 1] = {};
    int nLen = -1;
    ASSERT_TRUE(r.archive.GetString(text, &nLen, 4));
    // The surrogate 0xD83D is encoded by itself as the three bytes ED A0 BD. Only a pair cut by
    // the limit loses its first half; here the text had no second half.
    EXPECT_STREQ(text, "x\xED\xA0\xBD");
}

// A read that lacks bytes must leave everything as it was: the caller's variable and the two bytes
// in the channel. The repeated call then decodes the value from its first byte.
TEST(XdrArchiveRead, SplitValueIsAllOrNothing) {
    Reader r({0x00, 0x00});
    int n = 77;
    EXPECT_FALSE(r.archive.GetInt32(&n));
    EXPECT_EQ(n, 77);
    EXPECT_EQ(r.pChannel->Pending(), 2u);
    r.pChannel->Feed(Bytes{0x01, 0x02});
    ASSERT_TRUE(r.archive.GetInt32(&n));
    EXPECT_EQ(n, 0x102);
}

TEST(XdrArchiveRead, BodyLimitReadsZerosPastTheEnd) {
    Reader r({0x12, 0x34, 0x56, 0x78});
    // The number of body bytes the archive may still take. Two of the four bytes belong to the
    // body and the other two to whatever follows it.
    r.archive.m_nMessageRemaining = 2;
    int n = 0;
    ASSERT_TRUE(r.archive.GetInt32(&n));
    // The missing bytes count as zeros: 12 34 from the body, then 00 00. The read answers true,
    // because waiting would never bring more of this body.
    EXPECT_EQ(n, 0x12340000);
    EXPECT_TRUE(r.archive.m_bReadPastEnd);
    EXPECT_EQ(r.archive.m_nMessageRemaining, 0);
    EXPECT_EQ(r.pChannel->Pending(), 2u);
    ASSERT_TRUE(r.archive.GetInt32(&n));
    EXPECT_EQ(n, 0);
    // A value that lies wholly past the end takes nothing from the channel.
    EXPECT_EQ(r.pChannel->Pending(), 2u);
}

// The number of false answers is the number of skip chunks less one, since the first chunk is
// skipped in the call that keeps the data. 1936 bytes are 1024 + 912, so one false; 4850 bytes are
// 4 * 1024 + 754, so four; 45 bytes fit one chunk, so none.
TEST(XdrArchiveRead, OverlongValuesKeepTheLimitAndSkipTheRestInChunks) {
    struct Case {
        const char* pszName;
        Bytes value;                               // count word + data
        std::function<bool(XDRArchive&)> read;     // one call
        int nFalseAnswers;
    };
    // 1000 units where 32 are kept: 1936 bytes to skip, two chunks.
    Bytes units(2000);
    // Only the low byte of each unit is set; the high bytes stay 0 from the vector's construction.
    // The letters run from a to z and start again, so the 32 that are kept end in f.
    for (size_t i = 0; i < units.size(); i += 2) units[i + 1] = 'a' + (i / 2) % 26;
    // 20000 bytes of a string object: 15150 kept, 4850 skipped in five chunks.
    Bytes big(20000);
    for (size_t i = 0; i < big.size(); i += 2) big[i + 1] = 'q';
    // 300 bytes in a 255-byte block: 45 skipped in one chunk.
    Bytes block(300, 0x5A);

    char text[97] = {};
    std::string s;
    unsigned char data[256] = {};
    int nLen = 0;
    const std::vector<Case> cases = {
        {"unit string", Cat({Int(1000), units}), [&](XDRArchive& a) { return a.GetString(text, &nLen, 32); }, 1},
        {"string object", Cat({Int(20000), big}), [&](XDRArchive& a) { return a.GetStdString(&s, &nLen); }, 4},
        {"byte block", Cat({Int(300), block}), [&](XDRArchive& a) { return a.GetBytes(data, &nLen, 255); }, 0},
    };
    for (const Case& c : cases) {
        // The marker word behind the value shows that the skip ends exactly at the value's end:
        // one byte too many or too few would change it.
        Reader r(Cat({c.value, Int(0xCAFEBABE)}));
        int nFalse = 0;
        while (!c.read(r.archive)) ASSERT_LT(++nFalse, 100) << c.pszName;
        EXPECT_EQ(nFalse, c.nFalseAnswers) << c.pszName;
        int nNext = 0;
        ASSERT_TRUE(r.archive.GetInt32(&nNext)) << c.pszName;
        EXPECT_EQ(static_cast<uint32_t>(nNext), 0xCAFEBABE) << c.pszName;
        EXPECT_EQ(r.pChannel->Pending(), 0u) << c.pszName;
    }
    EXPECT_EQ(std::string(text), std::string("abcdefghijklmnopqrstuvwxyzabcdef"));
    EXPECT_EQ(s, std::string(7575, 'q'));
    // All cases write to the same nLen, so this is the length from the byte block, which must stay
    // the last case in the table.
    EXPECT_EQ(nLen, 255);
    EXPECT_EQ(data[254], 0x5A);
}

// An archive whose decode block a test may look into.
class CPeekArchive : public XDRArchive {
public:
    explicit CPeekArchive(CGenericSendReceiveBuffer* pChannel) : XDRArchive(pChannel, 1024, 1024) {}
    // Whether the decode block still holds the byte anywhere.
    bool BlockHolds(unsigned char c) const {
        // Searches the whole block and not just its unread part, because bytes already handed out
        // are the ones in question.
        return std::find(ReadBlock(), ReadBlock() + ReadBlockSize(), c) != ReadBlock() + ReadBlockSize();
    }
};

// Key blocks, login blocks and texts do not stay in the decode block once
// read: kept, cut at their limit, or skipped.
TEST(XdrArchiveRead, TheBytesOfBlocksAndTextsAreWipedFromTheDecodeBlock) {
    // The value must not occur in a count word, or the search would find the count instead of the
    // data. The counts used below, 80, 300, 100, 20 and 40, have no byte 0x5A.
    constexpr unsigned char kSecret = 0x5A;
    const Bytes key(128, kSecret);
    Bytes units(40);
    for (size_t i = 0; i < units.size(); i += 2) units[i + 1] = kSecret;
    unsigned char block[255] = {};
    char text[100] = {};
    std::string s;
    int nLen = 0;
    const struct {
        const char* pszName;
        Bytes value;
        std::function<bool(XDRArchive&)> read;
    } cases[] = {
        {"key block", key, [&](XDRArchive& a) { return a.GetFixedBytes(block, 128); }},
        {"login block", Cat({Int(80), Bytes(80, kSecret)}), [&](XDRArchive& a) { return a.GetBytes(block, &nLen, 80); }},
        {"block cut at its limit", Cat({Int(300), Bytes(300, kSecret)}),
         [&](XDRArchive& a) { return a.GetBytes(block, &nLen, 255); }},
        {"block of which nothing is kept", Cat({Int(100), Bytes(100, kSecret)}),
         [&](XDRArchive& a) { return a.GetBytes(block, &nLen, 0); }},
        {"text", Cat({Int(20), units}), [&](XDRArchive& a) { return a.GetString(text, &nLen, 32); }},
        {"string object", Cat({Int(40), units}), [&](XDRArchive& a) { return a.GetStdString(&s, &nLen); }},
    };
    // The archive is new for each case, so what one case leaves in its block cannot hide or spoil
    // the result of the next.
    for (const auto& c : cases) {
        auto* pChannel = new CTestChannel(TestChannelMode::Normal);
        CPeekArchive archive(pChannel);
        pChannel->Feed(c.value);
        int nGuard = 0;
        while (!c.read(archive)) ASSERT_LT(++nGuard, 100) << c.pszName;
        // Looks at the channel first: only when all bytes have passed through the archive does a
        // block without the value say anything about wiping.
        EXPECT_EQ(pChannel->Pending(), 0u) << c.pszName;
        EXPECT_FALSE(archive.BlockHolds(kSecret)) << c.pszName;
    }
    // The wipe must touch the archive's block and not the caller's copy. The case that keeps
    // nothing does not disturb this buffer either.
    EXPECT_EQ(block[0], kSecret) << "what the reader asked for it has";
    EXPECT_EQ(s, std::string(20, static_cast<char>(kSecret)));
}

TEST(XdrArchiveRead, CountsPastTheBodyReadEmptyAndStopAtItsEnd) {
    // A negative count (unsigned: huge), and a count larger than the rest of
    // the body, in each counted form: the value reads as empty, the rest of
    // the body is skipped (in chunks) and the overrun marked; the 8 bytes
    // behind the body stay in the channel.
    for (const int nForm : {0, 1, 2}) {
        for (const unsigned nRest : {16u, 3000u}) {
            // The last count is the smallest that is too large for a byte count: 17 where 16 bytes
            // remain. Read as units it stands for 34 bytes.
            for (const uint32_t nCount : {0xFFFFFFFFu, 0x80000000u, nRest + 1}) {
                SCOPED_TRACE(std::to_string(nForm) + ": " + std::to_string(nCount) + " in " + std::to_string(nRest));
                Reader r(Cat({Int(nCount), Bytes(nRest, 0x41), Bytes(8, 0x42)}));
                // The limit covers the count word and the bytes up to the end of the body. With a
                // rest of 3000 the skip needs several calls, with 16 it does not.
                r.archive.m_nMessageRemaining = 4 + nRest;
                unsigned char data[64] = {};
                // Text, string and length start with values that an untouched output would keep,
                // so the checks for empty prove that the read has set them.
                char text[3 * 40 + 1] = "x";
                std::string s = "x";
                int nLen = -1;
                int nFalse = 0;
                auto read = [&] {
                    return nForm == 0   ? r.archive.GetBytes(data, &nLen, sizeof data)
                           : nForm == 1 ? r.archive.GetString(text, &nLen, 40)
                                        : r.archive.GetStdString(&s, &nLen);
                };
                while (!read()) ASSERT_LT(++nFalse, 10);
                EXPECT_EQ(nLen, 0);
                if (nForm == 1) {
                    EXPECT_STREQ(text, "");
                }
                if (nForm == 2) {
                    EXPECT_EQ(s, "");
                }
                EXPECT_TRUE(r.archive.m_bReadPastEnd);
                EXPECT_TRUE(r.archive.m_bCountPastEnd);
                // With a body limit a bad count is no protocol error: the end of the body is
                // known, so the reader can skip to it and stay in step with the stream.
                EXPECT_FALSE(r.archive.m_bProtocolError);
                EXPECT_EQ(r.archive.m_nMessageRemaining, 0);
                EXPECT_EQ(r.archive.LastAnnouncedCount(), 0);
                int n = 5;
                EXPECT_TRUE(r.archive.GetInt32(&n));
                EXPECT_EQ(n, 0);
                // Checked after one more read, so it also shows that reading on past the end
                // leaves the following bytes where they are.
                EXPECT_EQ(r.pChannel->Pending(), 8u);
            }
        }
    }
    // Without a body limit a negative count is a protocol error: nothing
    // more is taken from the channel; reads complete with zeros.
    Reader unbounded(Cat({Int(0x80000000u), Bytes(16, 0x41)}));
    unsigned char data[64] = {};
    int nLen = -1;
    ASSERT_TRUE(unbounded.archive.GetBytes(data, &nLen, sizeof data));
    EXPECT_EQ(nLen, 0);
    EXPECT_TRUE(unbounded.archive.m_bProtocolError);
    int n = 5;
    EXPECT_TRUE(unbounded.archive.GetInt32(&n));
    EXPECT_EQ(n, 0);
    // Only the count word was taken. The later GetInt32 answered true with 0 without touching the
    // 16 bytes.
    EXPECT_EQ(unbounded.pChannel->Pending(), 16u);
    // A count that fits the body exactly is fine.
    Reader r(Cat({Int(16), Bytes(16, 0x41)}));
    // The count word and the data, 4 + 16, use up the limit exactly. Reaching 0 is not an overrun
    // by itself; only a read that wants more sets the flag.
    r.archive.m_nMessageRemaining = 20;
    ASSERT_TRUE(r.archive.GetBytes(data, &nLen, sizeof data));
    EXPECT_EQ(nLen, 16);
    EXPECT_FALSE(r.archive.m_bProtocolError);
    EXPECT_FALSE(r.archive.m_bReadPastEnd);
    EXPECT_EQ(r.archive.m_nMessageRemaining, 0);
}

// The value arrives one byte at a time, so the read is interrupted inside the count word, between
// the two bytes of a unit and before the fill. Each call repeats the same arguments, and the
// archive remembers how far it has come.
TEST(XdrArchiveRead, CountedReadResumesAfterMissingData) {
    const Bytes value = WriteAll([](XDRArchive& a) { return a.PutString("resume me", 99); });
    Reader r({});
    char text[97] = {};
    int nLen = 0;
    size_t nFed = 0;
    int nCalls = 0;
    while (true) {
        ++nCalls;
        if (r.archive.GetString(text, &nLen, 32)) break;
        // Stops the test once all bytes are fed and the read still does not finish; it also keeps
        // the index below inside the vector.
        ASSERT_LT(nFed, value.size());
        r.pChannel->Feed(&value[nFed++], 1);
    }
    EXPECT_STREQ(text, "resume me");
    EXPECT_EQ(nLen, 9);
    EXPECT_EQ(r.pChannel->Pending(), 0u);
}

TEST(XdrArchiveWrite, ItemLargerThanTheBlockGrowsItOnce) {
    auto* pChannel = new CTestChannel();
    XDRArchive archive(pChannel, 64, 64);
    ASSERT_TRUE(archive.PutInt32(1));
    Bytes big(100, 0x33);
    // Count and data need 104 bytes and the block has 64. The first call empties and enlarges the
    // block but writes nothing of the item, so the caller has to repeat it.
    EXPECT_FALSE(archive.PutBytes(big.data(), 100));
    // The 4 bytes already encoded went to the channel.
    EXPECT_EQ(pChannel->Sent(), Int(1));
    ASSERT_TRUE(archive.PutBytes(big.data(), 100));
    ASSERT_TRUE(archive.Flush());
    // The integer is still part of the result, since Sent above only looked at the bytes. The item
    // must follow it exactly once, with no trace of the refused call.
    EXPECT_EQ(pChannel->TakeSent(), Cat({Int(1), Int(100), big}));
}

// A text write that finds no room keeps the text's count for the call that
// comes back; a different text (or limit) in that call is counted afresh.
TEST(XdrArchiveWrite, TextChangedWhileTheWriteWaitsIsCountedAfresh) {
    std::string sEuros;
    // 3000 bytes but only 1000 units, while the letters below give 3000 units from the same
    // length. Comparing lengths alone would not notice the change of text.
    for (int i = 0; i < 1000; ++i) sEuros += "\xE2\x82\xAC";
    const std::string sLetters(sEuros.size(), 'a');  // same length, three times the units
    struct Case {
        const char* pszName;
        std::function<bool(XDRArchive&)> first, second;
    };
    // The second text has more units than the first: a count kept wrongly
    // would cut it.
    const Case cases[] = {
        {"std string, same length", [&](XDRArchive& a) { return a.PutStdString(sEuros); },
         [&](XDRArchive& a) { return a.PutStdString(sLetters); }},
        {"std string, one character more", [&](XDRArchive& a) { return a.PutStdString(sLetters); },
         [&](XDRArchive& a) { return a.PutStdString(sLetters + "b"); }},
        {"std string, the same text", [&](XDRArchive& a) { return a.PutStdString(sEuros); },
         [&](XDRArchive& a) { return a.PutStdString(sEuros); }},
        {"field, same length", [&](XDRArchive& a) { return a.PutString(sEuros.c_str(), 9000); },
         [&](XDRArchive& a) { return a.PutString(sLetters.c_str(), 9000); }},
        {"field, larger limit", [&](XDRArchive& a) { return a.PutString(sLetters.c_str(), 300); },
         [&](XDRArchive& a) { return a.PutString(sLetters.c_str(), 9000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto* pChannel = new CTestChannel();
        XDRArchive archive(pChannel, 64, 64);
        // Leaves four bytes in the block, so the text cannot go into an empty one. The first text
        // must be refused here, or the case would not test a waiting write at all.
        ASSERT_TRUE(archive.PutInt32(1));
        ASSERT_FALSE(c.first(archive));
        int nGuard = 0;
        while (!c.second(archive)) ASSERT_LT(++nGuard, 10);
        ASSERT_TRUE(archive.Flush());
        // The expected bytes come from writing the second text to an archive that never saw the
        // first. The 9000-byte field carries 2999 units, so the letters are cut by one there in
        // both writes.
        EXPECT_EQ(pChannel->TakeSent(), Cat({Int(1), WriteAll(c.second)}));
    }
}

TEST(XdrArchiveWrite, FullChannelLosesNothing) {
    auto* pChannel = new CTestChannel();
    // Channel and block hold 64 bytes each, far less than the 400 bytes of the 100 integers, so
    // writes are bound to be refused until the peer takes something.
    pChannel->SetSendCapacity(64);
    XDRArchive archive(pChannel, 64, 64);
    Bytes expected;
    Bytes received;
    int nFalse = 0;
    // The loop has no step of its own: nValue advances only when a write was accepted, so a
    // refused integer is offered again and joins the expected bytes once.
    for (int nValue = 0; nValue < 100;) {
        if (archive.PutInt32(nValue)) {
            const Bytes b = Int(static_cast<uint32_t>(nValue++));
            expected.insert(expected.end(), b.begin(), b.end());
            continue;
        }
        // The channel was full: the peer takes what arrived (every other time).
        if (++nFalse % 2 == 0) {
            const Bytes got = pChannel->TakeSent();
            received.insert(received.end(), got.begin(), got.end());
        }
    }
    // The rest in the block may not fit the channel either, so the peer keeps taking between the
    // attempts.
    while (!archive.Flush()) {
        const Bytes got = pChannel->TakeSent();
        received.insert(received.end(), got.begin(), got.end());
    }
    const Bytes got = pChannel->TakeSent();
    received.insert(received.end(), got.begin(), got.end());
    // Makes sure the channel really was full several times; without refusals the comparison below
    // would prove little.
    EXPECT_GT(nFalse, 2);
    EXPECT_EQ(received, expected);
}

TEST(XdrArchiveWrite, EveryPrimitiveIsAllOrNothingOnAStubbornChannel) {
    // Writes nine items and keeps its place in nStep, which the caller owns. WriteAll calls it
    // again after each false, and it then goes on with the refused item and does not repeat those
    // already accepted.
    auto write = [](XDRArchive& a, int& nStep) {
        const unsigned char raw[7] = {1, 2, 3, 4, 5, 6, 7};
        const uint16_t wide[2] = {0xABCD, 0x0102};
        while (nStep < 9) {
            bool bOk = false;
            switch (nStep) {
            case 0: bOk = a.PutInt32(-5); break;
            // The low 32 bits of 2^40 are zero, so this long travels as four zero bytes.
            case 1: bOk = a.PutLong(1L << 40); break;
            case 2: bOk = a.PutFloat(3.5f); break;
            case 3: bOk = a.PutDouble(-1.25); break;
            case 4: bOk = a.PutBytes(raw, 7); break;
            case 5: bOk = a.PutFixedBytes(raw, 5); break;
            case 6: bOk = a.PutWideChars(wide, 2); break;
            // The literal is split because a hex escape takes every hex digit that follows:
            // unsplit, the letters abc would be read as part of \xAC.
            case 7: bOk = a.PutString("\xE2\x82\xAC" "abc", 30); break;
            case 8: bOk = a.PutStdString("xyz"); break;
            }
            if (!bOk) return false;
            ++nStep;
        }
        return true;
    };
    int nStep = 0;
    const Bytes plain = WriteAll([&](XDRArchive& a) { return write(a, nStep); });
    for (TestChannelMode eMode : {TestChannelMode::OneByte, TestChannelMode::RefuseEveryOther}) {
        // The nine items make 68 bytes. Blocks of 64 to 67 cannot hold them all and must be sent
        // in between, larger ones can, and each size places the end of the block differently.
        for (int nBlock = 64; nBlock <= 80; ++nBlock) {
            // The step lives outside the lambda, so it has to go back to 0 before each run, or
            // nothing would be written.
            nStep = 0;
            EXPECT_EQ(WriteAll([&](XDRArchive& a) { return write(a, nStep); }, nBlock, eMode), plain) << nBlock;
        }
    }
}

TEST(XdrArchiveDirect, LargeBlocksTravelInTheirWireFormAndReadBackInPlace) {
    const unsigned nMin = XDRArchive::DIRECT_WRITE_MIN;
    for (const DirectChannel& channel : DirectChannels()) {
        // The sizes lie on both sides of the direct-write threshold, and four in a row cover each
        // amount of fill from 0 to 3. The last one is far larger than the 1000-byte and 4093-byte
        // pieces.
        for (unsigned nSize : {nMin - 1, nMin, nMin + 1, nMin + 2, nMin + 3, 100003u}) {
            for (bool bCounted : {true, false}) {
                SCOPED_TRACE(std::string(channel.pszName) + ", " + std::to_string(nSize) +
                             (bCounted ? " counted" : " fixed"));
                const Bytes data = XdrPattern(nSize);
                // The outer % 4 turns a fill of four into none: a size of 100003 leaves 3, so one
                // byte is added; a multiple of four adds nothing.
                const Bytes fill((4 - nSize % 4) % 4, 0);
                // The integers on both sides go through the block while large data may go around
                // it. They show that the order is kept and that the block is usable again
                // afterwards.
                const Bytes expected = Cat({Int(7), bCounted ? Int(nSize) : Bytes{}, data, fill, Int(9)});

                CTestChannel* pOut = channel.make();
                {
                    XDRArchive archive(pOut, 1024, 1024);
                    int nStep = 0;
                    int nFalse = 0;
                    // nStep moves on only when an item is accepted, so a refused call is repeated
                    // with the same pointer and size. That is what a partly moved block needs in
                    // order to go on.
                    while (nStep < 3) {
                        const bool bDone = nStep == 0   ? archive.PutInt32(7)
                                           : nStep == 2 ? archive.PutInt32(9)
                                           : bCounted   ? archive.PutBytes(data.data(), nSize)
                                                        : archive.PutFixedBytes(data.data(), nSize);
                        if (bDone)
                            ++nStep;
                        else
                            ASSERT_LT(++nFalse, 100000);
                    }
                    while (!archive.Flush()) ASSERT_LT(++nFalse, 100000);
                    const Bytes sent = pOut->TakeSent();
                    ASSERT_EQ(sent.size(), expected.size());
                    // Compared with == inside EXPECT_TRUE, so a failure does not print two blocks
                    // of this size.
                    EXPECT_TRUE(sent == expected);
                }

                CTestChannel* pIn = channel.make();
                // The reader gets the expected bytes and not the sent ones, so a writing fault
                // cannot make the reading half fail or pass.
                pIn->Feed(expected);
                XDRArchive archive(pIn, 1024, 1024);
                // The limit is the exact length of the stream. A read that takes a byte too many
                // raises the past-end flag, and one that takes too few leaves a remainder.
                archive.m_nMessageRemaining = static_cast<int64_t>(expected.size());
                // Filled with a value other than zero, so that places the read did not write do
                // not look like zeros that were received.
                Bytes got(nSize, 0xEE);
                int nSeven = 0;
                int nNine = 0;
                int nLength = -1;
                int nFalse = 0;
                while (!archive.GetInt32(&nSeven)) ASSERT_LT(++nFalse, 100000);
                if (bCounted) {
                    while (!archive.GetBytes(got.data(), &nLength, nSize)) ASSERT_LT(++nFalse, 100000);
                    EXPECT_EQ(nLength, static_cast<int>(nSize));
                } else {
                    while (!archive.GetFixedBytes(got.data(), static_cast<int>(nSize))) ASSERT_LT(++nFalse, 100000);
                }
                while (!archive.GetInt32(&nNine)) ASSERT_LT(++nFalse, 100000);
                EXPECT_EQ(nSeven, 7);
                EXPECT_EQ(nNine, 9);
                EXPECT_TRUE(got == data);
                EXPECT_EQ(archive.m_nMessageRemaining, 0);
                EXPECT_FALSE(archive.m_bReadPastEnd);
                EXPECT_EQ(pIn->Pending(), 0u);
            }
        }
    }
}

TEST(XdrArchiveDirect, LargeBlockKeepsItsLimitSkipsTheRestAndHonoursTheBody) {
    struct Case {
        unsigned nCount;   // announced bytes
        unsigned nMax;     // kept at most
        // Counts the fill as body bytes. In the last case it is 70001 while data and fill need
        // 70004, so the value overruns the body by its fill alone.
        int64_t nBody;     // body limit (bytes after the count word)
        bool bPastBody;
    };
    const std::vector<Case> cases = {
        {100000, 70000, 100000, false},  // 30000 bytes skipped in chunks
        {70001, 80000, 70004, false},    // kept whole, three bytes of fill
        {5000, 600, 5000, false},        // just above the in-place size
        {70001, 80000, 70001, true},     // the fill reaches past the body: read empty, to the body's end
    };
    for (const DirectChannel& channel : DirectChannels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(channel.pszName) + ", " + std::to_string(c.nCount) + "/" + std::to_string(c.nMax));
            const Bytes data = XdrPattern(c.nCount);
            CTestChannel* pIn = channel.make();
            pIn->Feed(Cat({Int(c.nCount), data, Bytes((4 - c.nCount % 4) % 4, 0), Int(0xCAFEBABE)}));
            XDRArchive archive(pIn, 1024, 1024);
            archive.m_nMessageRemaining = 4 + c.nBody;
            Bytes got(c.nMax, 0xEE);
            int nLength = -1;
            int nFalse = 0;
            while (!archive.GetBytes(got.data(), &nLength, c.nMax)) ASSERT_LT(++nFalse, 100000);
            EXPECT_FALSE(archive.m_bProtocolError);
            EXPECT_EQ(archive.m_bReadPastEnd, c.bPastBody);
            if (c.bPastBody) {
                EXPECT_EQ(nLength, 0);
                EXPECT_EQ(archive.m_nMessageRemaining, 0);
                // Three bytes of fill and the four of the marker. The reader stopped at the end of
                // the body, inside the value's wire form.
                EXPECT_EQ(pIn->Pending(), 7u);  // the fill and the word behind it
                continue;
            }
            const unsigned nKept = std::min(c.nCount, c.nMax);
            EXPECT_EQ(nLength, static_cast<int>(nKept));
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + nKept, got.begin()));
            // The limit started at 4 for the count word plus the body; the count word and the data
            // rounded up to four are used. Case two: 70001 rounds up to 70004, which leaves 0.
            EXPECT_EQ(archive.m_nMessageRemaining, 4 + c.nBody - 4 - int64_t((c.nCount + 3) / 4 * 4));
            EXPECT_FALSE(archive.m_bReadPastEnd);
            // Lifts the body limit. The marker lies behind the body, and with the limit at 0 it
            // would read as zeros.
            archive.m_nMessageRemaining = -1;
            int nNext = 0;
            while (!archive.GetInt32(&nNext)) ASSERT_LT(++nFalse, 100000);
            EXPECT_EQ(static_cast<uint32_t>(nNext), 0xCAFEBABE);
        }
    }
}

TEST(XdrArchiveDirect, LargeBlockResumesOverARealSocketWhoseBuffersFill) {
    // Writer and reader alternate on one thread: the block is larger than the
    // kernel holds, so the write stops part-way (the channel reports the
    // caller's bytes as pending) and goes on as the reader takes bytes.
    CLoopbackListener listener;
    ASSERT_TRUE(listener.IsListening());
    const auto [nClient, nServer] = listener.ConnectPair();
    ASSERT_GE(nClient, 0);
    auto* pWriteSender = new SocketSender(0);
    pWriteSender->Attach(nClient, 0);
    auto* pReadSender = new SocketSender(0);
    pReadSender->Attach(nServer, 0);
    // Kept as a pointer of its own so that the loop can ask the channel whether bytes are still
    // pending.
    auto* pWriteChannel = new CSendReceiveBuffer(pWriteSender, 1024, 1024);
    XDRArchive writer(pWriteChannel, 1024, 1024);
    XDRArchive reader(new CSendReceiveBuffer(pReadSender, 1024, 1024), 1024, 1024);

    // The shift binds tighter than the |, so this is 16777216 + 2 = 16777218 bytes. The odd two
    // bytes make the block need two bytes of fill.
    const Bytes data = XdrPattern(16 << 20 | 2);
    Bytes got(data.size(), 0);
    // The whole stream: the first integer, the count word, the data, two bytes of fill and the
    // last integer.
    reader.m_nMessageRemaining = 4 + 4 + static_cast<int64_t>(data.size()) + 2 + 4;
    int nWriteStep = 0;
    int nReadStep = 0;
    int nWriteFalse = 0;
    bool bSawPending = false;
    int nLength = 0;
    int nValue = 0;
    // Both sides get their turn in each round and neither ever waits for the other; waiting would
    // hang, since one thread does both. The round limit ends the test if no progress is made.
    for (int nRound = 0; nRound < 1000000 && nReadStep < 4; ++nRound) {
        if (nWriteStep == 0 && writer.PutInt32(11)) ++nWriteStep;
        if (nWriteStep == 1) {
            // Each repeat passes the same buffer and size, and data stays unchanged until the end,
            // because the pending part of the block still lies in the caller's memory.
            if (writer.PutBytes(data.data(), static_cast<unsigned>(data.size()))) {
                ++nWriteStep;
            } else {
                ++nWriteFalse;
                bSawPending = bSawPending || pWriteChannel->HasPendingSend();
            }
        }
        if (nWriteStep == 2 && writer.PutInt32(22)) ++nWriteStep;
        if (nWriteStep == 3 && writer.Flush()) ++nWriteStep;
        // The archive has nothing more to give once it is flushed. Sending no bytes keeps the
        // channel working on what it may still hold while the reader catches up.
        if (nWriteStep == 4) writer.GetChannel()->Send(nullptr, 0, true);
        if (nReadStep == 0 && reader.GetInt32(&nValue)) {
            EXPECT_EQ(nValue, 11);
            ++nReadStep;
        }
        if (nReadStep == 1 && reader.GetBytes(got.data(), &nLength, static_cast<unsigned>(got.size()))) ++nReadStep;
        if (nReadStep == 2 && reader.GetInt32(&nValue)) {
            EXPECT_EQ(nValue, 22);
            ++nReadStep;
        }
        if (nReadStep == 3) ++nReadStep;
    }
    ASSERT_EQ(nReadStep, 4);
    // The write must have stopped at least once with bytes pending, or the block went through in
    // one go and resuming was not tested.
    EXPECT_GT(nWriteFalse, 0);
    EXPECT_TRUE(bSawPending);
    EXPECT_EQ(nLength, static_cast<int>(data.size()));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(reader.m_nMessageRemaining, 0);
    EXPECT_FALSE(pWriteChannel->HasPendingSend());
}

TEST(XdrConsumer, DrainsTheBodyInKilobyteChunks) {
    Reader r(Cat({Bytes(3000, 0x77), Int(42)}));
    r.archive.m_nMessageRemaining = 3000;
    XDRConsumer consumer(900, 3, 3000);
    // 3000 bytes go in chunks of 1024, 1024 and 952. The first two calls answer false though the
    // data is there, so one long body does not occupy the caller in a single call.
    EXPECT_FALSE(consumer.Read(&r.archive, 3));
    EXPECT_FALSE(consumer.Read(&r.archive, 3));
    EXPECT_TRUE(consumer.Read(&r.archive, 3));
    EXPECT_EQ(r.archive.m_nMessageRemaining, 0);
    EXPECT_FALSE(r.archive.m_bReadPastEnd);
    // The word behind the body stays for whoever reads the next message.
    EXPECT_EQ(r.pChannel->Pending(), 4u);
    EXPECT_EQ(consumer.GetSize(&r.archive, 3), 0);
    EXPECT_TRUE(consumer.Write(&r.archive, 3));

    // Reset and clone restart from the announced length / the bytes left.
    consumer.ResetRead();
    EXPECT_EQ(consumer.m_nToDrain, 3000);
    // Sets up a half-drained consumer. The clone must take these 100 bytes as its body length, not
    // the 3000 that were announced.
    consumer.m_nToDrain = 100;
    consumer.m_nSequence = 7;
    std::unique_ptr<Abstract_Api_Structure> pClone(consumer.Clone());
    auto* pCopy = dynamic_cast<XDRConsumer*>(pClone.get());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy->m_nMessageId, 900);
    EXPECT_EQ(pCopy->m_nVersion, 3);
    EXPECT_EQ(pCopy->m_nBodyLength, 100);
    EXPECT_EQ(pCopy->m_nSequence, 7u);

    XDRConsumer empty(1, 1, 0);
    // With nothing to drain the first call answers true, and the archive is not needed for data.
    EXPECT_TRUE(empty.Read(&r.archive, 0));
}

// The transport's message without header fields and items: the header part
// is nothing, the list part a count (0 when written).
TEST(ApiEmptyMessage, WritesACountOfZeroAndReadsOnlyTheCount) {
    Api_EmptyMessage message(10, 1);
    for (int nParts : {0, 1, 2, 3}) {
        // The parts are bits, 1 for the header and 2 for the list. Only the values 2 and 3 include
        // the list, so only they give a count word.
        const Bytes expected = (nParts & 2) ? Int(0) : Bytes{};
        auto write = [&](XDRArchive& a) { return message.Write(&a, nParts); };
        EXPECT_EQ(WriteAll(write), expected) << nParts;
        EXPECT_EQ(WriteAll(write, 1024, TestChannelMode::RefuseEveryOther), expected) << nParts;
        // The size is asked for without an archive; it must match what Write produced for the same
        // parts.
        EXPECT_EQ(message.GetSize(nullptr, nParts), static_cast<int64_t>(expected.size())) << nParts;
    }

    // A read takes the count, whatever it says, and nothing after it; a count
    // that has not arrived yet is asked for again.
    Reader r(Cat({Int(3), Int(42)}));
    EXPECT_TRUE(message.Read(&r.archive, 1));
    EXPECT_EQ(r.pChannel->Pending(), 8u);
    EXPECT_TRUE(message.Read(&r.archive, 3));
    // The count says 3, yet no items are read: the message has none of its own, and the word 42 is
    // left for the next read.
    EXPECT_EQ(r.pChannel->Pending(), 4u);
    // ReadMore takes another count and nothing else, here the 42.
    EXPECT_TRUE(message.ReadMore(&r.archive));
    EXPECT_EQ(r.pChannel->Pending(), 0u);
    EXPECT_FALSE(message.Read(&r.archive, 2));
    r.pChannel->Feed(Int(7));
    EXPECT_TRUE(message.Read(&r.archive, 2));
    EXPECT_FALSE(r.archive.m_bReadPastEnd);

    // A clone is an empty message with the same id, version and base values.
    message.m_nSequence = 9;
    message.m_nStatus = 4;
    // Cloned through the base type, so the checks below cover both the concrete class and the
    // values kept in the base.
    std::unique_ptr<Abstract_Api_Structure> pClone(message.Clone());
    ASSERT_NE(dynamic_cast<Api_EmptyMessage*>(pClone.get()), nullptr);
    EXPECT_EQ(pClone->m_nMessageId, 10);
    EXPECT_EQ(pClone->m_nVersion, 1);
    EXPECT_EQ(pClone->m_nSequence, 9u);
    EXPECT_EQ(pClone->m_nStatus, 4);
}

TEST(TestChannelPair, BytesCrossBetweenThreads) {
    auto [pFirst, pSecond] = MakeTestChannelPair();
    XDRArchive a(pFirst, 1024, 1024);
    XDRArchive b(pSecond, 1024, 1024);
    // Only the writer thread uses archive a until it is joined, and only this thread uses b. The
    // channel pair is where the two threads meet.
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i) {
            while (!a.PutInt32(i)) {
            }
        }
        // The last integers may still lie in the archive's block; without the flush the reader
        // would wait for them for ever.
        while (!a.Flush()) {
        }
    });
    for (int i = 0; i < 1000; ++i) {
        int n = -1;
        while (!b.GetInt32(&n)) pSecond->WaitReadable(4, std::chrono::milliseconds(100));
        ASSERT_EQ(n, i);
    }
    // The writer must be done with its archive before this thread asks a for its state and closes
    // the connection.
    writer.join();
    EXPECT_TRUE(a.IsConnected());
    // Closing one end must be visible at the other, which did nothing itself.
    b.Close(false);
    EXPECT_FALSE(a.IsConnected());
    EXPECT_FALSE(b.IsConnected());
}
