// The delta header: hand-made headers of the three kinds decode to the
// expected record and encode back to the same bytes; short inputs and
// buffers ask for the missing bytes; kind 2 refuses a wrong version or
// checksum; values a kind cannot hold are refused with an event-log entry.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/bytes.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "extendfs/deltaheader.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

using extendfs::CDeltaHeader;
using extendfs::DecodeDeltaHeader;
using extendfs::DeltaHeaderSize;
using extendfs::InitDeltaHeader;

namespace deltaheadertest {

// The 16 bytes from offset 20 of a kind 1 header: neither read nor written.
const char* const kKind1Tail = "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af";

// One hand-made header with the record it must decode to. sHex holds the whole stored header, so
// its byte count must equal DeltaHeaderSize(nKind). For kinds 0 and 1 the expected formatVersion
// is 0, although InitDeltaHeader sets 1: decoding is expected to overwrite it.
struct Fixture {
    const char* pszName;
    int nKind;
    std::string sHex;
    int64_t dataOffset, firstTableCount, secondTableCount, previousId;
    int32_t formatVersion;
    int64_t previousBackupTime;
    bool hasPreviousBackupTime;
};

// The order matters: another test takes entry 0 as its kind 0 header and entry 6 as its valid kind
// 2 header, so an entry inserted before them shifts those indexes. Several entries sit right on a
// limit. Id 9999 still fits kind 0 while 10000 is refused, and 1003599 - 1000000 = 3599 seconds is
// one short of the hour that kind 2 repairs.
std::vector<Fixture> Fixtures()
{
    const std::string sTail = std::string(" ") + kKind1Tail;
    return {
        {"kind 0", 0, "01 00 00 00 02 00 00 00 03 00 00 00 04 00 f6 ff", 1, 2, 3, 4, 0, 0, false},
        {"kind 0, negative id", 0, "01 00 00 00 02 00 00 00 03 00 00 00 fb ff ff ff", 1, 2, 3, -5, 0, 0, false},
        {"kind 0, largest values", 0, "ff ff ff 7f ff ff ff 7f ff ff ff ff 0f 27 f4 d8", 0x7FFFFFFF, 0x7FFFFFFF,
         0xFFFFFFFFLL, 9999, 0, 0, false},
        {"kind 1, id is the time", 1, "34 12 00 00 10 00 00 00 20 00 00 00 00 80 9c 6d 00 10 5e 5f" + sTail, 0x1234,
         0x10, 0x20, 1600000000, 0, 1600000000, true},
        {"kind 1, id is minus the time", 1, "34 12 00 00 10 00 00 00 20 00 00 00 01 80 9b 6d 00 10 5e 5f" + sTail,
         0x1234, 0x10, 0x20, -1600000000, 0, 1600000000, true},
        {"kind 1, plain id, largest time", 1, "34 12 00 00 10 00 00 00 20 00 00 00 11 00 8b ed ff ff ff ff" + sTail,
         0x1234, 0x10, 0x20, 17, 0, 0xFFFFFFFFLL, true},
        {"kind 2", 2,
         "10 00 00 00 01 00 00 00 03 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 "
         "00 10 5e 5f 00 10 5e 5f 01 00 00 00 ba 34 1c a4",
         0x100000010LL, 3, 5, 1600000000, 1, 1600000000, true},
        {"kind 2, negative id", 2,
         "40 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
         "00 f0 a1 a0 00 10 5e 5f 01 00 00 00 d9 67 bc dd",
         0x40, 7, 9, -1600000000, 1, 1600000000, true},
        {"kind 2, an hour less one second apart: no repair", 2,
         "40 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
         "40 42 0f 00 4f 50 0f 00 01 00 00 00 95 89 2a 70",
         0x40, 7, 9, 1000000, 1, 1003599, true},
        // |-2^31| would not fit the stored time: a repair would give a
        // record that cannot be written back.
        {"kind 2, id -2^31 an hour from the time: no repair", 2,
         "40 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
         "00 00 00 80 f0 f1 ff 7f 01 00 00 00 5f b7 29 d9",
         0x40, 7, 9, INT32_MIN, 1, 0x7FFFF1F0, true},
    };
}

// These are EXPECTs, so one run reports each field that differs. A failure is reported at a line
// in here, and in the loops the caller's SCOPED_TRACE tells which fixture it belongs to.
void ExpectFields(const CDeltaHeader& h, const Fixture& f)
{
    EXPECT_EQ(h.dataOffset, f.dataOffset);
    EXPECT_EQ(h.firstTableCount, f.firstTableCount);
    EXPECT_EQ(h.secondTableCount, f.secondTableCount);
    EXPECT_EQ(h.previousId, f.previousId);
    EXPECT_EQ(h.formatVersion, f.formatVersion);
    EXPECT_EQ(h.previousBackupTime, f.previousBackupTime);
    EXPECT_EQ(h.hasPreviousBackupTime, f.hasPreviousBackupTime);
}

// Lines of the system log that record an event of the text (the tests have
// no event-log database, so each event ends there).
int EventLines(CCapturedLog& log, const std::string& sText)
{
    // Events that are still waiting must be written out before the lines are counted, or the
    // newest one could be missed.
    FlushEventLog();
    int n = 0;
    // The count covers all that the captured log holds so far, so a caller compares it with an
    // earlier count and not with 1.
    for (const std::string& line : log.Texts(LOG_ERR))
        if (line.find("FAILED TO ADD EVENT: '" + sText) != std::string::npos)
            ++n;
    return n;
}

// The expected text is produced from the key, the way an error gets its text, so the test does not
// depend on the wording or the language.
std::string RefusalText()
{
    CApiError error;
    SetKeyError(error, 0x301, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
    return error.m_sText;
}

TEST(DeltaHeader, SizesAndDefaults)
{
    EXPECT_EQ(DeltaHeaderSize(0), 16u);
    EXPECT_EQ(DeltaHeaderSize(1), 36u);
    EXPECT_EQ(DeltaHeaderSize(2), 40u);
    // An unknown kind has the size of kind 2, in line with Encode, which treats kinds other than 0
    // and 1 as kind 2.
    EXPECT_EQ(DeltaHeaderSize(7), 40u);
    CDeltaHeader h;
    // Each field starts with a value that differs from its default, so a field that
    // InitDeltaHeader forgot would show.
    h.dataOffset = h.firstTableCount = h.secondTableCount = h.previousId = h.previousBackupTime = 9;
    h.formatVersion = 5;
    h.hasPreviousBackupTime = true;
    InitDeltaHeader(h);
    // The defaults are all zero or false except formatVersion, which is 1, the version that kind 2
    // accepts when it decodes.
    const Fixture zero{"", 0, "", 0, 0, 0, 0, 1, 0, false};
    ExpectFields(h, zero);
}

TEST(DeltaHeader, HandMadeHeadersDecodeAndEncodeBackExactly)
{
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.pszName);
        const Bytes bytes = FromHex(f.sHex);
        ASSERT_EQ(bytes.size(), DeltaHeaderSize(f.nKind));
        CDeltaHeader h;
        InitDeltaHeader(h);
        CApiError error;
        // The result is the size of the whole header. For kind 1 that is 36, even though its last
        // 16 bytes are not read and encoding reports only 20.
        ASSERT_EQ(DecodeDeltaHeader(h, bytes.data(), static_cast<unsigned>(bytes.size()), f.nKind, error),
                  static_cast<int>(bytes.size()));
        EXPECT_EQ(error.m_nNumber, 0);
        ExpectFields(h, f);

        // Kind 1 writes 20 bytes and leaves the rest of its 36 as they were.
        Bytes out(bytes.size(), 0xEE);
        // With the tail copied in beforehand, all 36 bytes can be compared at once, and a write
        // past byte 19 would show as a difference. Without the copy the tail would still be 0xEE
        // and the comparison would fail.
        if (f.nKind == 1)
            std::copy(bytes.begin() + 20, bytes.end(), out.begin() + 20);
        const int nWritten = f.nKind == 1 ? 20 : static_cast<int>(bytes.size());
        EXPECT_EQ(h.Encode(out.data(), static_cast<unsigned>(out.size()), f.nKind), nWritten);
        EXPECT_EQ(ToHex(out), ToHex(bytes));

        // Longer inputs decode the same; the bytes after the header do not matter.
        Bytes longer = bytes;
        longer.push_back(0x55);
        // This record is not passed through InitDeltaHeader, and the same fields are still
        // expected after decoding.
        CDeltaHeader again;
        EXPECT_EQ(DecodeDeltaHeader(again, longer.data(), static_cast<unsigned>(longer.size()), f.nKind, error),
                  static_cast<int>(bytes.size()));
        ExpectFields(again, f);
    }
}

// A negative result is the number of bytes still missing: 10 bytes of a 16-byte kind 0 header give
// 10 - 16 = -6. Kind 1 asks for its full 36 in both directions, so a buffer of 20 gives -16
// although encoding would fill no more than those 20.
TEST(DeltaHeader, ShortInputsAndBuffersAskForTheMissingBytes)
{
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.pszName);
        const Bytes bytes = FromHex(f.sHex);
        const int nSize = static_cast<int>(bytes.size());
        CDeltaHeader h;
        InitDeltaHeader(h);
        CApiError error;
        // The record is taken from a valid header so that Encode has no reason to refuse its
        // values; the short buffer is then the one thing left to report.
        ASSERT_EQ(DecodeDeltaHeader(h, bytes.data(), static_cast<unsigned>(bytes.size()), f.nKind, error), nSize);
        for (int n = 0; n < nSize; ++n) {
            SCOPED_TRACE(n);
            CDeltaHeader partial;
            EXPECT_EQ(DecodeDeltaHeader(partial, bytes.data(), static_cast<unsigned>(n), f.nKind, error), n - nSize);
            // Missing bytes are not an error: the caller is told by the result alone and can try
            // again with more.
            EXPECT_EQ(error.m_nNumber, 0);
            // The buffer is one byte longer than Encode is told. The extra byte reveals a write
            // past the stated size, and it keeps data() valid when n is 0.
            Bytes out(static_cast<size_t>(n) + 1, 0xEE);
            EXPECT_EQ(h.Encode(out.data(), static_cast<unsigned>(n), f.nKind), n - nSize);
            EXPECT_EQ(out, Bytes(static_cast<size_t>(n) + 1, 0xEE)) << "nothing is written";
        }
    }
}

TEST(DeltaHeader, Kind2RefusesAWrongVersionOrChecksum)
{
    const Bytes good = FromHex(Fixtures()[6].sHex);
    const long nBadVersion = KeyNumber("RODOZIRIZ_INVALID_DELTA_HEADER_ERR");
    const long nBadChecksum = KeyNumber("QVERR_BAD_DELTA_HEADER_CHECKSUM");

    // Version 2 with its checksum right.
    const Bytes version2 = FromHex(
        "40 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
        "05 00 00 00 05 00 00 00 02 00 00 00 7f 98 ae df");
    CDeltaHeader h;
    CApiError error;
    // Here 0 means refused, as opposed to a negative result, which asks for more bytes. The
    // checksum of this header is right, so the version alone causes the refusal.
    EXPECT_EQ(DecodeDeltaHeader(h, version2.data(), 40, 2, error), 0);
    EXPECT_EQ(error.m_nNumber, nBadVersion);
    EXPECT_EQ(error.m_nType, 0x301);

    // Any one changed byte: the version bytes give the version error, the
    // others the checksum error.
    for (size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(i);
        Bytes bad = good;
        bad[i] ^= 0x01;
        CApiError err;
        EXPECT_EQ(DecodeDeltaHeader(h, bad.data(), 40, 2, err), 0);
        // Bytes 32 to 35 hold the version. Changing one of them makes the checksum wrong as well,
        // yet the version error is expected, so the version has to be examined before the
        // checksum. Bytes 36 to 39 are the stored checksum itself, and a change there gives the
        // checksum error too.
        EXPECT_EQ(err.m_nNumber, i >= 32 && i < 36 ? nBadVersion : nBadChecksum);
    }

    // Kinds 0 and 1 carry no check: a wrong check word is not examined.
    Bytes kind0 = FromHex(Fixtures()[0].sHex);
    kind0[14] ^= 0xFF;
    // The record still carries the version error from the first decode; without clearing it the
    // check below could not show that this decode reports nothing.
    error.Clear();
    EXPECT_EQ(DecodeDeltaHeader(h, kind0.data(), 16, 0, error), 16);
    EXPECT_EQ(error.m_nNumber, 0);
}

// When the absolute value of the id and the time are exactly 3600 seconds apart, the time is
// replaced by that absolute value. Id 1000000 with the stored time 1003600 gives the time 1000000,
// and so does id -1000000, whose sign is kept in previousId.
TEST(DeltaHeader, Kind2TakesTheIdAsTheBaseTimeAcrossADaylightShift)
{
    struct Case {
        const char* pszName;
        const char* pszHex;
        int64_t previousId;
    };
    const Case cases[] = {
        {"id an hour earlier", "40 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
                               "40 42 0f 00 50 50 0f 00 01 00 00 00 12 aa b1 d5", 1000000},
        {"negative id, absolute values an hour apart", "40 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
                               "c0 bd f0 ff 50 50 0f 00 01 00 00 00 07 8d 45 07", -1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes bytes = FromHex(c.pszHex);
        CDeltaHeader h;
        CApiError error;
        // The checksum is taken over the bytes as stored, not the repaired record.
        ASSERT_EQ(DecodeDeltaHeader(h, bytes.data(), 40, 2, error), 40);
        EXPECT_EQ(h.previousId, c.previousId);
        EXPECT_EQ(h.previousBackupTime, 1000000);
    }
}

TEST(DeltaHeader, ValuesAKindCannotHoldAreRefusedWithAnEvent)
{
    struct Case {
        const char* pszName;
        int nKind;
        int64_t dataOffset, firstTableCount, secondTableCount, previousId, previousBackupTime;
    };
    // Each case goes just past one limit or breaks one rule. The limits differ by field: the first
    // table count ends below 2^31, while the second is refused only from 2^32, as the fixture with
    // 0xFFFFFFFF shows. Kind 1 holds its time as unsigned 32 bits, kind 2 as signed.
    const Case cases[] = {
        {"kind 0, id 10000", 0, 1, 2, 3, 10000, 0},
        {"kind 0, id -10000", 0, 1, 2, 3, -10000, 0},
        {"kind 0, id equal to the time (no code for it in kind 0)", 0, 1, 2, 3, 20000, 20000},
        {"kind 1, id neither the time nor minus it", 1, 1, 2, 3, 20000, 20001},
        {"kind 1, data offset 2^31", 1, 0x80000000LL, 2, 3, 4, 0},
        {"kind 0, first table 2^31", 0, 1, 0x80000000LL, 3, 4, 0},
        {"kind 0, negative data offset", 0, -1, 2, 3, 4, 0},
        {"kind 0, second table 2^32", 0, 1, 2, 0x100000000LL, 4, 0},
        {"kind 1, negative second table", 1, 1, 2, -1, 4, 0},
        {"kind 1, negative time", 1, 1, 2, 3, 4, -1},
        {"kind 1, time 2^32", 1, 1, 2, 3, 4, 0x100000000LL},
        {"kind 2, id 2^31", 2, 1, 2, 3, 0x80000000LL, 0},
        {"kind 2, time below -2^31", 2, 1, 2, 3, 4, -0x80000001LL},
    };
    CCapturedLog log;
    const std::string sText = RefusalText();
    // Counting starts from what the log already holds, so lines written earlier do not disturb the
    // comparison.
    int nEvents = EventLines(log, sText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CDeltaHeader h;
        InitDeltaHeader(h);
        h.dataOffset = c.dataOffset;
        h.firstTableCount = c.firstTableCount;
        h.secondTableCount = c.secondTableCount;
        h.previousId = c.previousId;
        h.previousBackupTime = c.previousBackupTime;
        Bytes out(40, 0xEE);
        // The 40 bytes offered are enough for each kind, so the 0 is a refusal of the values and
        // not a shortage.
        EXPECT_EQ(h.Encode(out.data(), 40, c.nKind), 0);
        EXPECT_EQ(out, Bytes(40, 0xEE));
        // The expected count grows by exactly one per case: a missing event and a doubled one both
        // fail. The macro evaluates its arguments once, so the increment happens once.
        EXPECT_EQ(EventLines(log, sText), ++nEvents);
    }
}

TEST(DeltaHeader, Kind2WritesTheVersionAsRecorded)
{
    CDeltaHeader h;
    InitDeltaHeader(h);
    h.previousId = 5;
    h.previousBackupTime = 5;
    h.dataOffset = 0x40;
    h.firstTableCount = 7;
    h.secondTableCount = 9;
    // Encoding does not check the version: 2 is written with a matching checksum, although
    // DecodeDeltaHeader refuses these very bytes in the test of wrong versions.
    h.formatVersion = 2;
    Bytes out(40);
    ASSERT_EQ(h.EncodeKind2(out.data(), 40), 40);
    EXPECT_EQ(ToHex(out), ToHex(FromHex("40 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
                                        "05 00 00 00 05 00 00 00 02 00 00 00 7f 98 ae df")));
    // Any kind other than 0 and 1 is kind 2.
    Bytes other(40);
    ASSERT_EQ(h.Encode(other.data(), 40, 3), 40);
    EXPECT_EQ(other, out);
}

}  // namespace deltaheadertest
