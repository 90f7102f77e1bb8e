// UTF-8 / UTF-16 conversion, character counting and lower-casing.  Buffers
// are heap blocks of exactly the documented size, so that AddressSanitizer
// catches any byte read or written beyond them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "util/unicodeconv.h"

namespace {

// Heap copy of the bytes, exactly that long.
std::vector<char> CharsOf(const std::string& s)
{
    return std::vector<char>(s.begin(), s.end());
}

std::string HexOfChars(const char* p, size_t n)
{
    std::string s;
    char sz[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(sz, sizeof(sz), "%02X ", static_cast<unsigned char>(p[i]));
        s += sz;
    }
    return s;
}

} // namespace

TEST(UnicodeConv, CountsCharacters)
{
    struct Case {
        std::string sText;
        int nCount;
    };
    const Case cases[] = {
        {"abc", 3},
        {"", 0},
        {"\xC3\xA9", 1},
        {"\xE2\x82\xAC", 1},
        {"\xF0\x9F\x98\x80", 2},  // outside the BMP: one character, a pair of units
        {"\xF4\x8F\xBF\xBF", 2},
        {"\xF0\x9F\x98", 3},       // cut short: one-byte characters
        {"\xF0\x9F\x98" "A", 4},
        {"\xF0\x8F\xBF\xBF", 4},  // overlong (0xFFFF)
        {"\xF4\x90\x80\x80", 4},  // beyond 0x10FFFF
        {"\xF5\x80\x80\x80", 4},
        {"\xED\xA0\xBD\xED\xB8\x80", 2},  // a pair written surrogate by surrogate
        {std::string(15148, 'a') + "\xF0\x9F\x98\x80", 15150},
        {std::string(15150, 'a') + "\xF0\x9F\x98\x80", 15150},
        {"a\xC3\xA9\xE2\x82\xAC", 3},
        {std::string(20000, 'a'), 15150},
        {std::string(15149, 'a') + "\xE2\x82\xAC", 15150},
    };
    for (const Case& c : cases) {
        std::vector<char> text = CharsOf(c.sText);
        text.push_back(0);
        EXPECT_EQ(utf8_get_len(text.data()), c.nCount) << HexOfChars(text.data(), std::min<size_t>(8, text.size()));
    }
    EXPECT_EQ(utf8_get_len(nullptr), 0);
}

TEST(UnicodeConv, ReadsCharactersAndStopsAtTheEnd)
{
    struct Case {
        std::string sText;
        std::vector<uint32_t> values;
    };
    const Case cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC", {0x41, 0xE9, 0x20AC}},
        {"\xF0\x9F", {0xF0, 0x9F}},
        {"\xC3", {}},              // cut short by the end of the text
        {"x\xE2\x82", {'x'}},
        {"\xC3\x41", {0x81}},     // continuation bytes are not validated
        {"\xF0\x9F\x98\x80!", {0x1F600, '!'}},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
        // Malformed four-byte sequences: every byte on its own.
        {"\xF0\x9F\x98" "A", {0xF0, 0x9F, 0x98, 'A'}},
        {"\xF0\x8F\xBF\xBF", {0xF0, 0x8F, 0xBF, 0xBF}},
        {"\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},
        {"\xF5\x80\x80\x80", {0xF5, 0x80, 0x80, 0x80}},
        {"\xF8\x88\x80\x80\x80", {0xF8, 0x88, 0x80, 0x80, 0x80}},
        // Surrogates written one by one: one unit each, as always.
        {"\xED\xA0\xBD\xED\xB8\x80", {0xD83D, 0xDE00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexOfChars(c.sText.data(), c.sText.size()));
        std::vector<char> text = CharsOf(c.sText);
        text.push_back(0);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
        const unsigned char* pEnd = p + text.size();
        std::vector<uint32_t> values;
        for (uint32_t v = read_utf8(p); v != 0; v = read_utf8(p))
            values.push_back(v);
        EXPECT_EQ(values, c.values);
        EXPECT_LE(p, pEnd);
    }
}

TEST(UnicodeConv, UnitsToUtf8)
{
    // 0x0041 0x00E9 0x20AC 0x0000, little-endian.
    const std::string sLE("\x41\x00\xE9\x00\xAC\x20\x00\x00", 8);
    const std::string sBE("\x00\x41\x00\xE9\x20\xAC\x00\x00", 8);
    const std::string sUtf8 = "A\xC3\xA9\xE2\x82\xAC";
    // Surrogates, little-endian: U+1F600 is D83D DE00.
    const std::string sPair("\x3D\xD8\x00\xDE\x00\x00", 6);
    const std::string sPairBE("\xD8\x3D\xDE\x00\x00\x00", 6);
    const std::string sLoneHigh("\x3D\xD8\x41\x00\x00\x00", 6);
    const std::string sLoneLow("\x00\xDE\x41\x00\x00\x00", 6);
    const std::string sReversed("\x00\xDE\x3D\xD8\x00\x00", 6);
    const std::string sHighHighLow("\x3D\xD8\x3D\xD8\x00\xDE\x00\x00", 8);
    const std::string sHighAtEnd("\x41\x00\x3D\xD8\x00\x00", 6);
    // Plain ASCII, a 0 unit inside, and units whose one byte alone looks
    // like ASCII: U+0141 and U+4100.
    const std::string sAscii("\x00" "C\x00l\x00i\x00" "e\x00n\x00t\x00 \x00" "7", 16);
    const std::string sAsciiLE("C\x00l\x00\x00\x00i\x00", 8);
    const std::string sHighByte("\x41\x01\x00\x41\x41\x00", 6);
    struct Case {
        const std::string* pSource;
        bool bLittleEndian;
        int nUnits;
        std::string sExpected;
    };
    const Case cases[] = {
        {&sLE, true, 4, sUtf8},  {&sBE, false, 4, sUtf8}, {&sLE, true, 3, sUtf8},
        {&sLE, true, 2, "A\xC3\xA9"}, {&sLE, true, 0, ""}, {&sLE, true, -3, ""},
        // A pair is one four-byte sequence.
        {&sPair, true, 3, "\xF0\x9F\x98\x80"},
        {&sPairBE, false, 2, "\xF0\x9F\x98\x80"},
        // A surrogate without its partner stays a three-byte sequence.
        {&sLoneHigh, true, 3, "\xED\xA0\xBD" "A"},
        {&sLoneLow, true, 3, "\xED\xB8\x80" "A"},
        {&sReversed, true, 2, "\xED\xB8\x80\xED\xA0\xBD"},
        {&sHighHighLow, true, 3, "\xED\xA0\xBD\xF0\x9F\x98\x80"},
        {&sHighAtEnd, true, 3, "A\xED\xA0\xBD"},
        // A pair cut by the unit limit: the high surrogate alone.
        {&sPair, true, 1, "\xED\xA0\xBD"},
        {&sAscii, false, 8, "Client 7"}, {&sAscii, false, 3, "Cli"}, {&sAsciiLE, true, 4, "Cl"},
        {&sHighByte, true, 3, "\xC5\x81\xE4\x84\x80" "A"},
        {&sHighByte, false, 3, "\xE4\x84\x81" "A\xE4\x84\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexOfChars(c.pSource->data(), c.pSource->size()) + "/ " + std::to_string(c.nUnits) +
                     (c.bLittleEndian ? " LE" : " BE"));
        const size_t nUnits = c.nUnits > 0 ? static_cast<size_t>(c.nUnits) : 0;

        std::string sOut = "old";
        unicode2str(c.pSource->data(), sOut, c.nUnits, c.bLittleEndian);
        EXPECT_EQ(sOut, c.sExpected);

        std::vector<char> dest(3 * nUnits + 1, 'Z');
        unicode2str(c.pSource->data(), dest.data(), c.nUnits, c.bLittleEndian);
        EXPECT_STREQ(dest.data(), c.sExpected.c_str());

        // In place: the buffer holds 3 bytes per unit and a NUL.
        std::vector<char> buffer(3 * nUnits + 1, 0);
        memcpy(buffer.data(), c.pSource->data(), std::min(buffer.size(), 2 * nUnits));
        unicode2str(buffer.data(), c.nUnits, c.bLittleEndian);
        EXPECT_STREQ(buffer.data(), c.sExpected.c_str());
    }

    // A wide string: every character, not only the first; one outside the
    // BMP as a pair.
    std::string sOut;
    unicode2str(std::wstring(L"A\u00E9\u20AC z"), sOut);
    EXPECT_EQ(sOut, sUtf8 + " z");
    unicode2str(std::wstring(L"x\U0001F600y"), sOut);
    EXPECT_EQ(sOut, "x\xF0\x9F\x98\x80y");
}

TEST(UnicodeConv, Utf8ToUnitsIntoADestination)
{
    const std::string sText = "A\xC3\xA9\xE2\x82\xAC";
    struct Case {
        int nSize;
        bool bLittleEndian;
        std::string sExpected;  // units written, 0 unit included
    };
    const Case cases[] = {
        {4, true, std::string("\x41\x00\xE9\x00\x00\x00", 6)},
        {5, true, std::string("\x41\x00\xE9\x00\x00\x00", 6)},
        {6, false, std::string("\x00\x41\x00\xE9\x20\xAC\x00\x00", 8)},
        {100, true, std::string("\x41\x00\xE9\x00\xAC\x20\x00\x00", 8)},
        {0, true, std::string("\x00\x00", 2)},
        {1, true, std::string("\x00\x00", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSize);
        // The destination holds size + 2 bytes.
        std::vector<char> dest(static_cast<size_t>(c.nSize) + 2, 'Z');
        const int nUnits = str2unicode(sText, dest.data(), c.nSize, c.bLittleEndian);
        EXPECT_EQ(nUnits, static_cast<int>(c.sExpected.size() / 2) - 1);
        EXPECT_EQ(std::string(dest.data(), c.sExpected.size()), c.sExpected);
    }
    // A sequence cut short by the end of the source ends the conversion there.
    std::vector<char> source = {'x', '\xE2', '\x82', 0};
    std::vector<char> dest(22);
    EXPECT_EQ(str2unicode(source.data(), dest.data(), 20, true), 1);
    EXPECT_EQ(std::string(dest.data(), 4), std::string("x\0\0\0", 4));
    // The units written over the text itself (one buffer for both).
    std::vector<char> shared(20, 0);
    std::copy(sText.begin(), sText.end(), shared.begin());
    EXPECT_EQ(str2unicode(shared.data(), shared.data(), 16, true), 3);
    EXPECT_EQ(std::string(shared.data(), 8), std::string("\x41\x00\xE9\x00\xAC\x20\x00\x00", 8));
}

TEST(UnicodeConv, Utf8ToUnitsKeepsPairsWhole)
{
    // a U+1F600 b: units 0061 D83D DE00 0062.
    const std::string sText = "a\xF0\x9F\x98\x80" "b";
    // The same written surrogate by surrogate gives the same units.
    const std::string sOld = "a\xED\xA0\xBD\xED\xB8\x80" "b";
    struct Case {
        const std::string* pText;
        int nSize;
        bool bLittleEndian;
        std::string sExpected;  // units written, 0 unit included
    };
    const Case cases[] = {
        {&sText, 100, true, std::string("\x61\x00\x3D\xD8\x00\xDE\x62\x00\x00\x00", 10)},
        {&sText, 100, false, std::string("\x00\x61\xD8\x3D\xDE\x00\x00\x62\x00\x00", 10)},
        {&sText, 8, true, std::string("\x61\x00\x3D\xD8\x00\xDE\x62\x00\x00\x00", 10)},
        {&sText, 6, true, std::string("\x61\x00\x3D\xD8\x00\xDE\x00\x00", 8)},
        // One or two units left: the pair is not split, the text ends before it.
        {&sText, 4, true, std::string("\x61\x00\x00\x00", 4)},
        {&sText, 5, true, std::string("\x61\x00\x00\x00", 4)},
        {&sText, 2, true, std::string("\x61\x00\x00\x00", 4)},
        {&sOld, 100, true, std::string("\x61\x00\x3D\xD8\x00\xDE\x62\x00\x00\x00", 10)},
        // Written one by one, the old surrogates can be cut apart.
        {&sOld, 4, true, std::string("\x61\x00\x3D\xD8\x00\x00", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexOfChars(c.pText->data(), c.pText->size()) + "/ " + std::to_string(c.nSize));
        std::vector<char> dest(static_cast<size_t>(c.nSize) + 2, 'Z');
        const int nUnits = str2unicode(*c.pText, dest.data(), c.nSize, c.bLittleEndian);
        EXPECT_EQ(nUnits, static_cast<int>(c.sExpected.size() / 2) - 1);
        EXPECT_EQ(std::string(dest.data(), c.sExpected.size()), c.sExpected);
    }

    // Over the text itself: four bytes of text become four bytes of units;
    // the writing never overtakes the reading.
    const std::string sPairs = "\xF0\x9F\x98\x80\xF0\x90\x80\x80";
    std::vector<char> shared(sPairs.size() + 2, 0);
    std::copy(sPairs.begin(), sPairs.end(), shared.begin());
    EXPECT_EQ(str2unicode(shared.data(), shared.data(), static_cast<int>(sPairs.size()), true), 4);
    EXPECT_EQ(std::string(shared.data(), 10), std::string("\x3D\xD8\x00\xDE\x00\xD8\x00\xDC\x00\x00", 10));
}

TEST(UnicodeConv, Utf8ToUnitsInPlace)
{
    const std::string sText = "A\xC3\xA9\xE2\x82\xAC";  // 3 characters
    struct Case {
        int nUnitsIn;
        int nUnitsOut;
    };
    const Case cases[] = {{0, 3}, {-1, 3}, {2, 2}, {3, 3}, {5, 3}, {20000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nUnitsIn);
        // 2 bytes per character and the 0 unit.
        std::vector<char> buffer(2 * 3 + 2, 0);
        memcpy(buffer.data(), sText.c_str(), sText.size() + 1);
        int nUnits = c.nUnitsIn;
        str2unicode(buffer.data(), nUnits, true);
        EXPECT_EQ(nUnits, c.nUnitsOut);
        std::string sBack;
        unicode2str(buffer.data(), sBack, 100, true);
        EXPECT_EQ(sBack, c.nUnitsOut == 3 ? sText : std::string("A\xC3\xA9"));
    }

    // A character outside the BMP takes two units, and nUnits counts units.
    const std::string sWide = "A\xF0\x9F\x98\x80" "B";  // 4 units
    const Case wideCases[] = {{0, 4}, {1, 1}, {2, 1}, {3, 3}, {4, 4}, {20000, 4}};
    for (const Case& c : wideCases) {
        SCOPED_TRACE(c.nUnitsIn);
        const size_t nMax = c.nUnitsIn > 0 && c.nUnitsIn < 4 ? static_cast<size_t>(c.nUnitsIn) : 4;
        // 2 bytes per unit and the 0 unit; never less than the text.
        std::vector<char> buffer(std::max(2 * nMax + 2, sWide.size() + 1), 0);
        memcpy(buffer.data(), sWide.c_str(), sWide.size() + 1);
        int nUnits = c.nUnitsIn;
        str2unicode(buffer.data(), nUnits, true);
        EXPECT_EQ(nUnits, c.nUnitsOut);
        EXPECT_EQ(buffer[2 * nUnits], 0);
        EXPECT_EQ(buffer[2 * nUnits + 1], 0);
        std::string sBack;
        unicode2str(buffer.data(), sBack, 100, true);
        EXPECT_EQ(sBack, sWide.substr(0, c.nUnitsOut == 4 ? 6 : c.nUnitsOut == 3 ? 5 : 1));
    }
}

TEST(UnicodeConv, RoundTripBothByteOrders)
{
    std::string sText;
    for (int i = 0; i < 2000; ++i)
        sText += (i % 4 == 0) ? "a" : (i % 4 == 1) ? "\xC3\xBC" : (i % 4 == 2) ? "\xE4\xB8\xAD" : "\xF0\x9F\x98\x80";
    for (bool bLE : {true, false}) {
        std::vector<char> wire(2 * 2500 + 2);
        ASSERT_EQ(str2unicode(sText, wire.data(), 2 * 2500, bLE), 2500);
        std::string sBack;
        unicode2str(wire.data(), sBack, 2500, bLE);
        EXPECT_EQ(sBack, sText);
    }
}

TEST(UnicodeConv, RoundTripsThroughUnits)
{
    struct Case {
        std::string sText;
        std::string sBack;  // after UTF-8 -> UTF-16 -> UTF-8
    };
    const Case cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC", "A\xC3\xA9\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        // Old texts: a pair written surrogate by surrogate comes back as the
        // four-byte sequence; a lone surrogate comes back as it was.
        {"x\xED\xA0\xBD\xED\xB8\x80", "x\xF0\x9F\x98\x80"},
        {"\xED\xA0\xBD" "y", "\xED\xA0\xBD" "y"},
        {"\xED\xB8\x80" "y", "\xED\xB8\x80" "y"},
        {"\xED\xB8\x80\xED\xA0\xBD", "\xED\xB8\x80\xED\xA0\xBD"},
        // A malformed four-byte lead stays a character of its own.
        {"\xF0\x9F\x98" "z", "\xC3\xB0\xC2\x9F\xC2\x98" "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexOfChars(c.sText.data(), c.sText.size()));
        const int nUnits = utf8_get_len(c.sText.c_str());
        std::vector<char> wire(2 * static_cast<size_t>(nUnits) + 2);
        EXPECT_EQ(str2unicode(c.sText, wire.data(), 2 * nUnits, false), nUnits);
        std::string sBack;
        unicode2str(wire.data(), sBack, nUnits, false);
        EXPECT_EQ(sBack, c.sBack);
    }
}

TEST(UnicodeConv, LowerCase)
{
    struct Case {
        std::string sIn;
        std::string sOut;
    };
    const Case cases[] = {
        {"\xC3\x84" "BC", "\xC3\xA4" "bc"},          // ÄBC -> äbc
        {"\xC4\xB0", "i\xCC\x87"},                   // İ grows to two characters
        {"", ""},
        {std::string(3000, 'Q'), std::string(3000, 'q')},
    };
    for (const Case& c : cases) {
        std::string sOut = "old";
        EXPECT_EQ(utf8_strtolower(c.sIn, sOut), 0);
        EXPECT_EQ(sOut, c.sOut);
        EXPECT_EQ(strtolower(c.sIn.c_str(), sOut), 0);
        EXPECT_EQ(sOut, c.sOut);
    }
    // Invalid UTF-8: the Unicode form fails and leaves the output alone; the
    // combined form falls back to byte-wise lower-casing.
    std::string sOut = "old";
    EXPECT_NE(utf8_strtolower("AB\xFF", sOut), 0);
    EXPECT_EQ(sOut, "old");
    strtolower("AB\xFF", sOut);
    EXPECT_EQ(sOut, "ab\xFF");
    ascii_strtolower("\xC3\x84" "BC", sOut);
    EXPECT_EQ(sOut, "\xC3\x84" "bc");
}
