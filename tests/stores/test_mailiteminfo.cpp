// The mail item description in its two stored layouts.
#include "system/stores/mailiteminfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mailiteminfo_test
{

using Bytes = std::vector<unsigned char>;

// Writes the lowest nWidth bytes of nValue with the low byte first and drops the rest. The range
// must already lie inside b, because the index is not checked. Negative numbers are passed as
// uint32_t: -7 becomes 0xFFFFFFF9 and is stored as F9 FF FF FF.
void PutLE(Bytes& b, size_t nAt, uint64_t nValue, int nWidth)
{
    for (int i = 0; i < nWidth; ++i)
        b[nAt + i] = static_cast<unsigned char>(nValue >> (8 * i));
}

void PutText(Bytes& b, size_t nAt, const std::string& s)
{
    // Copies only the characters of s, with no terminating zero, so whatever b held behind them
    // stays.
    std::memcpy(b.data() + nAt, s.data(), s.size());
}

// A legacy record of nLength bytes, 0xEE everywhere no field is written (the
// unread gaps and the tail from 2392 on), texts zero-terminated unless they
// fill their field.
Bytes Legacy(uint32_t nLength)
{
    // nLength must be at least 2392: the last field starts at 2136 and clearing its 256 bytes
    // reaches exactly that far.
    Bytes b(nLength, 0xEE);
    auto text = [&](size_t nAt, const std::string& s, size_t nField) {
        // The whole field is zeroed before the text goes in, so a shorter text is terminated and
        // no 0xEE filler remains behind it.
        std::memset(b.data() + nAt, 0, nField);
        PutText(b, nAt, s);
    };
    text(0, std::string(256, 'a'), 256); // fills its field: 255 bytes read
    PutLE(b, 256, static_cast<uint32_t>(-7), 4);
    PutLE(b, 260, 0x7FFFFFFF, 4);
    PutLE(b, 264, 0xBEEF, 2);
    text(266, "two", 256);
    text(522, "three", 256);
    text(778, "four", 256);
    text(1034, "five", 256);
    PutLE(b, 1290, 2, 2);
    text(1292, "six", 256);
    PutLE(b, 1548, 3, 2);
    PutLE(b, 1552, static_cast<uint32_t>(-3), 4);
    PutLE(b, 1556, 0xFFFFFFFF, 4);
    text(1560, "Subject line", 256);
    // The explicit length 12 keeps the zero inside the string: 5 letters, the zero, then 6 more
    // letters. Reading must stop at the zero, so "hidden" must not show up in Text8.
    text(1816, std::string("eight\0hidden", 12), 256);
    // Unlike Text1, which gives up its last byte, this field yields all 50 of its bytes without a
    // terminator. The two further letters at 2122 and 2123 would show a read that runs on.
    PutText(b, 2072, std::string(52, 'n')); // 50-byte field, then 2 unread bytes
    PutLE(b, 2124, 5, 4);
    PutLE(b, 2128, 6, 4);
    PutLE(b, 2132, static_cast<uint32_t>(INT32_MIN), 4);
    text(2136, "ten", 256);
    return b;
}

TEST(MailItemInfoLegacy, AcceptsFromTheMinimumLengthWhateverTheTailHolds)
{
    // All fields end at 2392, yet that length and 2593 are refused. The minimum is 2594, and
    // longer records pass too.
    const struct
    {
        uint32_t nLength;
        bool bAccepted;
    } cases[] = {{0, false}, {2392, false}, {2593, false}, {2594, true}, {4000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nLength);
        // Legacy cannot build a record shorter than its fields, so length 0 gets an empty buffer
        // instead.
        Bytes b = c.nLength >= 2392 ? Legacy(c.nLength) : Bytes(c.nLength);
        MailItemInfo info;
        EXPECT_EQ(info.Parse(b.data(), c.nLength), c.bAccepted);
        if (c.bAccepted) {
            EXPECT_EQ(info.Text10, "ten");
        }
    }
}

TEST(MailItemInfoLegacy, ReadsEveryFieldAtItsOffset)
{
    const Bytes b = Legacy(2594);
    MailItemInfo info;
    ASSERT_TRUE(info.Parse(b.data(), static_cast<uint32_t>(b.size())));
    EXPECT_EQ(info.Text1, std::string(255, 'a'));
    EXPECT_EQ(info.Int1, -7);
    EXPECT_EQ(info.Int2, 0x7FFFFFFF);
    EXPECT_EQ(info.Short1, 0xBEEF);
    EXPECT_EQ(info.Text2, "two");
    EXPECT_EQ(info.Text3, "three");
    EXPECT_EQ(info.Text4, "four");
    EXPECT_EQ(info.Text5, "five");
    EXPECT_EQ(info.Short2, 2);
    EXPECT_EQ(info.Text6, "six");
    EXPECT_EQ(info.Short3, 3);
    EXPECT_EQ(info.Int3, -3);
    EXPECT_EQ(info.UInt4, 0xFFFFFFFFu);
    EXPECT_EQ(info.Text7, "Subject line");
    EXPECT_EQ(info.Text8, "eight");
    EXPECT_EQ(info.Text9, std::string(50, 'n'));
    EXPECT_EQ(info.Int5, 5);
    EXPECT_EQ(info.Int6, 6);
    EXPECT_EQ(info.Int7, INT32_MIN);
    EXPECT_EQ(info.Text10, "ten");
}

// Builds a record of the UTF-16 layout member by member.
struct Wide
{
    Bytes b;
    Wide& Count(uint32_t n)
    {
        b.resize(b.size() + 4);
        PutLE(b, b.size() - 4, n, 4);
        return *this;
    }
    // The text as writers store it: its units and a terminating zero unit.
    Wide& Text(const std::u16string& s)
    {
        // The count is in bytes and includes the terminating unit: "one" gives 2 * 3 + 2 = 8, and
        // an empty text gives 2. With the count itself, they take 12 and 6 bytes.
        Count(static_cast<uint32_t>(2 * s.size() + 2));
        // Appending u'\0' makes the loop write the terminator as well, each unit with its low byte
        // first.
        for (char16_t u : s + u'\0') {
            b.push_back(static_cast<unsigned char>(u));
            b.push_back(static_cast<unsigned char>(u >> 8));
        }
        return *this;
    }
    Wide& Num(uint64_t n, int nWidth)
    {
        b.resize(b.size() + nWidth);
        PutLE(b, b.size() - nWidth, n, nWidth);
        return *this;
    }
    // Text1 to Int7 with Text1 given, the others fixed.
    Wide& UpToInt7(const std::u16string& sText1 = u"one")
    {
        // The values sit at the edges of their types: a negative Int1, Int3 and Int7, all bits set
        // in Short1, the top bit alone in UInt4, an empty Text8 and characters beyond ASCII in
        // Text7. Text10 is left to the caller, so a record can also end here.
        return Text(sText1).Num(static_cast<uint32_t>(-1), 4).Num(2, 4).Num(0xFFFF, 2).Text(u"two")
            .Text(u"three").Text(u"four").Text(u"five").Num(2, 2).Text(u"six").Num(3, 2)
            .Num(static_cast<uint32_t>(-3), 4).Num(0x80000000u, 4).Text(u"Betreff \u00e9\u20ac").Text(u"")
            .Text(u"nine").Num(5, 4).Num(6, 4).Num(static_cast<uint32_t>(-7), 4);
    }
};

bool ParseWide(const Bytes& b, MailItemInfo& info)
{
    // The caller chooses the layout and Parse goes by this flag, so it must be set before the
    // call. The legacy tests leave it at its default.
    info.WideLayout = true;
    return info.Parse(b.data(), static_cast<uint32_t>(b.size()));
}

TEST(MailItemInfoWide, ReadsEveryMemberInOrder)
{
    // The builder's methods return a reference to the temporary Wide, so b is copied here before
    // that temporary goes away.
    const Bytes b = Wide().UpToInt7().Text(u"ten").b;
    MailItemInfo info;
    ASSERT_TRUE(ParseWide(b, info));
    EXPECT_EQ(info.Text1, "one");
    EXPECT_EQ(info.Int1, -1);
    EXPECT_EQ(info.Int2, 2);
    EXPECT_EQ(info.Short1, 0xFFFF);
    EXPECT_EQ(info.Text2, "two");
    EXPECT_EQ(info.Text5, "five");
    EXPECT_EQ(info.Short2, 2);
    EXPECT_EQ(info.Text6, "six");
    EXPECT_EQ(info.Short3, 3);
    EXPECT_EQ(info.Int3, -3);
    EXPECT_EQ(info.UInt4, 0x80000000u); // zero-extended
    EXPECT_EQ(info.Text7, "Betreff \xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(info.Text8, "");
    EXPECT_EQ(info.Text9, "nine");
    EXPECT_EQ(info.Int5, 5);
    EXPECT_EQ(info.Int6, 6);
    EXPECT_EQ(info.Int7, -7); // sign-extended
    EXPECT_EQ(info.Text10, "ten");
}

TEST(MailItemInfoWide, AllTextsEmptyMakeNinetyFourBytes)
{
    Wide w;
    w.Text(u"").Num(0, 4).Num(0, 4).Num(0, 2).Text(u"").Text(u"").Text(u"").Text(u"").Num(0, 2).Text(u"")
        .Num(0, 2).Num(0, 4).Num(0, 4).Text(u"").Text(u"").Text(u"").Num(0, 4).Num(0, 4).Num(0, 4).Text(u"");
    // Ten empty texts of 6 bytes make 60, seven 4-byte numbers 28 and three 2-byte numbers 6: 94
    // in all.
    ASSERT_EQ(w.b.size(), 94u);
    MailItemInfo info;
    EXPECT_TRUE(ParseWide(w.b, info));
    w.b.pop_back(); // Text10's count says 2, one byte remains
    EXPECT_FALSE(ParseWide(w.b, info));
}

TEST(MailItemInfoWide, EndAfterInt7GivesAnEmptyText10)
{
    // Nothing, or fewer than the 4 bytes of a count, behind Int7.
    for (size_t nTail : {0, 1, 3}) {
        SCOPED_TRACE(nTail);
        Bytes b = Wide().UpToInt7().b;
        b.resize(b.size() + nTail, 0x41);
        MailItemInfo info;
        // A value set beforehand shows that Parse clears Text10 rather than leaving it alone when
        // the record has none.
        info.Text10 = "stale";
        ASSERT_TRUE(ParseWide(b, info));
        EXPECT_EQ(info.Text10, "");
        EXPECT_EQ(info.Int7, -7);
    }
}

TEST(MailItemInfoWide, TextByteCountsAtAndPastTheirLimits)
{
    const struct
    {
        const char* pszWhat;
        uint32_t nCount;
        uint32_t nBytesPresent;
        bool bAccepted;
    } cases[] = {
        {"the largest count", 15150, 15150, true},
        {"one above the largest", 15151, 15151, false},
        {"more than remains", 40, 39, false},
        {"an odd count", 7, 7, true},
        {"a count of one", 1, 1, true},
    };
    // The count is written by hand here because Text would derive a matching one. Except where
    // bytes are missing, the rest of a valid record follows, so 15151 is refused for its size and
    // not for a short buffer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Wide w;
        w.Count(c.nCount);
        // Alternating 'x' and zero bytes form UTF-16 units of 'x' with no terminator. A count of 7
        // gives three units and one spare byte, a count of 1 no unit at all.
        for (uint32_t i = 0; i < c.nBytesPresent; ++i)
            w.b.push_back(i % 2 ? 0 : 'x');
        // The rest of the record after Text1, when the count leaves any.
        const Bytes rest = Wide().UpToInt7().Text(u"ten").b;
        // The size of Text1 "one" in the builder's record: a 4-byte count and 8 bytes of text. The
        // copied rest therefore starts at Int1.
        const uint32_t nText1 = 4 + 8;
        if (c.nBytesPresent == c.nCount)
            w.b.insert(w.b.end(), rest.begin() + nText1, rest.end());
        MailItemInfo info;
        ASSERT_EQ(ParseWide(w.b, info), c.bAccepted);
        if (c.bAccepted) {
            // Whole units only, but every counted byte skipped: the members
            // behind it are where they belong.
            EXPECT_EQ(info.Text1, std::string(c.nCount / 2, 'x'));
            EXPECT_EQ(info.Int1, -1);
            EXPECT_EQ(info.Text10, "ten");
        }
    }
}

TEST(MailItemInfoWide, NumbersCutShortAreRefused)
{
    const Bytes whole = Wide().UpToInt7().b;
    // Cut inside Int1 (Text1 is 4 + 8 bytes), inside Short1, inside Int7.
    for (size_t nLength : {size_t{0}, size_t{13}, size_t{21}, whole.size() - 1}) {
        // Int1 starts at 12 and Short1 at 20, so lengths 13 and 21 each leave one byte of the
        // number. Only Text10 may be absent; any earlier member must be whole.
        SCOPED_TRACE(nLength);
        const Bytes b(whole.begin(), whole.begin() + nLength);
        MailItemInfo info;
        EXPECT_FALSE(ParseWide(b, info));
    }
}

// Serialize writes what writers store (the bytes the Wide builder makes) and
// Parse reads it back, for every member.
TEST(MailItemInfoSerialize, WritesTheWideLayoutThatParseReadsBack)
{
    // The same values as UpToInt7, so the bytes can be compared directly. Text8 stays unset and
    // must be written as an empty text.
    MailItemInfo info;
    info.Text1 = "one";
    info.Int1 = -1;
    info.Int2 = 2;
    info.Short1 = 0xFFFF;
    info.Text2 = "two";
    info.Text3 = "three";
    info.Text4 = "four";
    info.Text5 = "five";
    info.Short2 = 2;
    info.Text6 = "six";
    info.Short3 = 3;
    info.Int3 = -3;
    info.UInt4 = 0x80000000u;
    info.Text7 = "Betreff \xC3\xA9\xE2\x82\xAC";
    info.Text9 = "nine";
    info.Int5 = 5;
    info.Int6 = 6;
    info.Int7 = -7;
    info.Text10 = "ten";
    Bytes out{0x55};  // replaced, not appended to
    info.Serialize(out);
    EXPECT_EQ(out, Wide().UpToInt7().Text(u"ten").b);
    EXPECT_EQ(info.GetSerializedSize(), out.size());

    MailItemInfo back;
    ASSERT_TRUE(ParseWide(out, back));
    Bytes again;
    back.Serialize(again);
    EXPECT_EQ(again, out);
    EXPECT_EQ(back.Text7, info.Text7);
    EXPECT_EQ(back.UInt4, info.UInt4);
    EXPECT_EQ(back.Int7, -7);

    // Empty texts: 94 bytes, as the layout's smallest record.
    MailItemInfo empty;
    empty.Serialize(out);
    EXPECT_EQ(out.size(), 94u);
    EXPECT_EQ(empty.GetSerializedSize(), 94u);
}

TEST(MailItemInfoSerialize, TextsAreCutToWhatParseTakesWithoutSplittingAPair)
{
    const std::string sPair = "\xF0\x9F\x93\xA7";  // U+1F4E7: a surrogate pair
    // The limit is 7574 units, since 2 * 7574 + 2 = 15150 bytes. A pair takes two units: behind
    // 7573 letters it would need 7575, so it is dropped whole and 7573 remain, while behind 7572
    // it fits exactly.
    const struct
    {
        const char* pszWhat;
        std::string sText;
        std::string sRead;  // Text1 as Parse reads it back
    } cases[] = {
        {"the longest text", std::string(7574, 'a'), std::string(7574, 'a')},
        {"one unit too long", std::string(7575, 'a'), std::string(7574, 'a')},
        {"a pair that would pass the limit", std::string(7573, 'a') + sPair, std::string(7573, 'a')},
        {"a pair that fits", std::string(7572, 'a') + sPair, std::string(7572, 'a') + sPair},
        {"a zero character ends the text", std::string("ab\0cd", 5), "ab"},
        {"outside the basic plane", "x" + sPair + "y", "x" + sPair + "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        MailItemInfo info;
        info.Text1 = c.sText;
        info.Text10 = "ten";
        Bytes out;
        info.Serialize(out);
        EXPECT_EQ(info.GetSerializedSize(), out.size());
        // Text1 is the first member, so its byte count is the first four bytes of the output.
        uint32_t nCount = 0;
        for (int i = 0; i < 4; ++i)
            nCount |= static_cast<uint32_t>(out[i]) << (8 * i);
        EXPECT_LE(nCount, MailItemInfo::WIDE_MAX_TEXT_BYTES);
        MailItemInfo back;
        ASSERT_TRUE(ParseWide(out, back));
        EXPECT_EQ(back.Text1, c.sRead);
        // Text10 comes last and is only found if the count written for the cut Text1 matches the
        // bytes that follow it.
        EXPECT_EQ(back.Text10, "ten");
    }
}

} // namespace mailiteminfo_test
