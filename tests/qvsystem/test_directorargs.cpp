// The packed buffer of the director request: the byte forms of each value
// kind, the reader's bounds (a text cut to its buffer and skipped to its
// NUL, a text without NUL at the buffer's end, values beyond the received
// bytes reading as zero) and the writer's refusal of what does not fit.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvsystem/director/directorargs.h"
#include "qvsystem/director/directorcodes.h"

namespace {

struct Packed {
    std::unique_ptr<DirectorArgBuffer> pBuffer = std::make_unique<DirectorArgBuffer>();
    DirectorArgCursor cursor;
    Packed() { DirectorArgBegin(cursor, pBuffer->nLength); }
    std::vector<uint8_t> Bytes()
    {
        DirectorArgEnd(cursor);
        const auto* p = reinterpret_cast<const uint8_t*>(pBuffer->abBuffer);
        return {p, p + pBuffer->nLength};
    }
    DirectorArgCursor Reader()
    {
        DirectorArgCursor reader;
        DirectorArgBegin(reader, pBuffer->nLength);
        return reader;
    }
};

CApiError Error(int32_t nType, int64_t nNumber, const char* pszText)
{
    CApiError error;
    error.m_nType = nType;
    error.m_nNumber = nNumber;
    error.m_sText = pszText;
    return error;
}

TEST(DirectorArgs, ValueKindsPackByteForByteAndReadBack)
{
    Packed wide;
    DirectorArgPutInt64(wide.cursor, 0x0000000100000002LL);
    EXPECT_EQ(wide.Bytes(), (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 1}));
    DirectorArgCursor wideReader = wide.Reader();
    EXPECT_EQ(DirectorArgGetInt64(wideReader), 0x0000000100000002LL);

    Packed minusOne;
    DirectorArgPutInt(minusOne.cursor, -1);
    EXPECT_EQ(minusOne.Bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    DirectorArgCursor signedReader = minusOne.Reader();
    EXPECT_EQ(DirectorArgGetInt(signedReader), -1);
    DirectorArgCursor unsignedReader = minusOne.Reader();
    EXPECT_EQ(DirectorArgGetUInt(unsignedReader), 4294967295LL);

    Packed empty;
    DirectorArgPutString(empty.cursor, "");
    EXPECT_EQ(empty.Bytes(), (std::vector<uint8_t>{0}));
    Packed null;
    DirectorArgPutString(null.cursor, static_cast<const char*>(nullptr));
    EXPECT_EQ(null.Bytes(), (std::vector<uint8_t>{0}));

    // An id beyond 31 bits travels as its low 32 bits.
    Packed id;
    DirectorArgPutInt(id.cursor, static_cast<int32_t>(static_cast<uint32_t>(3000000000LL)));
    DirectorArgCursor idReader = id.Reader();
    EXPECT_EQ(DirectorArgGetInt(idReader), -1294967296LL);
}

TEST(DirectorArgs, ErrorsPackTheirLevelCategoryNumberAndText)
{
    struct Case {
        CApiError error;
        std::vector<uint8_t> bytes;
        int32_t nTypeBack;
    };
    const Case cases[] = {
        {Error(0x307, 2, "x"), {0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 2, 'x', 0}, 0x307},
        {Error(0x005, 9, ""), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 0, 9, 0}, 0x005},
        {Error(0, 0, ""), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        Packed packed;
        DirectorArgPutError(packed.cursor, c.error);
        EXPECT_EQ(packed.Bytes(), c.bytes) << c.error.m_nType;
        DirectorArgCursor reader = packed.Reader();
        CApiError back = Error(0x301, 77, "left over");
        DirectorArgGetError(reader, back);
        EXPECT_EQ(back.m_nType, c.nTypeBack);
        EXPECT_EQ(back.m_nNumber, c.error.m_nNumber);
        EXPECT_EQ(back.m_sText, c.error.m_sText);
    }
    // A negative number comes back sign-extended; an error text keeps at
    // most 2047 characters.
    Packed packed;
    DirectorArgPutError(packed.cursor, Error(0x301, -5, std::string(3000, 'e').c_str()));
    DirectorArgPutInt(packed.cursor, 42);
    DirectorArgCursor reader = packed.Reader();
    CApiError back;
    DirectorArgGetError(reader, back);
    EXPECT_EQ(back.m_nNumber, -5);
    EXPECT_EQ(back.m_sText.size(), 2047U);
    EXPECT_EQ(DirectorArgGetInt(reader), 42);
}

TEST(DirectorArgs, LengthCountsThePackedBytes)
{
    Packed packed;
    for (int32_t n : {1, 2, 3})
        DirectorArgPutInt(packed.cursor, n);
    EXPECT_EQ(packed.Bytes().size(), 12U);
    EXPECT_EQ(packed.pBuffer->nLength, 12);
    Packed odd;
    DirectorArgPutString(odd.cursor, "abcdefghijkl");
    EXPECT_EQ(odd.Bytes().size(), 13U);
}

TEST(DirectorArgs, ReaderCutsLongTextsSkipsToTheirEndAndNeverPassesTheBuffer)
{
    // A text longer than the reader's buffer: its first 1023 characters,
    // and the value after it read from the right place.
    Packed packed;
    DirectorArgPutString(packed.cursor, std::string(1500, 'a'));
    DirectorArgPutInt(packed.cursor, 7);
    DirectorArgCursor reader = packed.Reader();
    char szText[1024];
    DirectorArgGetString(reader, szText, sizeof(szText));
    EXPECT_EQ(std::string(szText), std::string(1023, 'a'));
    EXPECT_EQ(DirectorArgGetInt(reader), 7);

    DirectorArgCursor tiny = packed.Reader();
    char szOne[1] = {'z'};
    DirectorArgGetString(tiny, szOne, sizeof(szOne));
    EXPECT_EQ(szOne[0], '\0');
    EXPECT_EQ(DirectorArgGetInt(tiny), 7);

    // A buffer filled to its end without a NUL: the text ends there, and
    // what follows reads as zero.
    auto pFull = std::make_unique<DirectorArgBuffer>();
    memset(pFull->abBuffer, 'b', sizeof(pFull->abBuffer));
    DirectorArgCursor full;
    DirectorArgBegin(full, pFull->nLength);
    const std::string sText = DirectorArgGetString(full, kDirectorArgBufferSize + 10);
    EXPECT_EQ(sText.size(), static_cast<size_t>(kDirectorArgBufferSize));
    EXPECT_EQ(full.Remaining(), 0);
    EXPECT_EQ(DirectorArgGetInt(full), 0);
    EXPECT_FALSE(DirectorArgGetFlag(full));
    CApiError error = Error(0x301, 3, "x");
    DirectorArgGetError(full, error);
    EXPECT_EQ(error.m_nNumber, 0);

    // An empty response: a flag reads false, a text empty.
    Packed none;
    DirectorArgCursor emptyReader = none.Reader();
    EXPECT_FALSE(DirectorArgGetFlag(emptyReader));
    EXPECT_EQ(DirectorArgGetString(emptyReader, 64), "");
}

TEST(DirectorArgs, WriterRefusesWhatDoesNotFitAndWritesNothingOfIt)
{
    Packed packed;
    DirectorArgPutBytes(packed.cursor, std::string(kDirectorArgBufferSize - 2, 'x').data(), kDirectorArgBufferSize - 2);
    EXPECT_FALSE(packed.cursor.Overflowed());
    DirectorArgPutInt(packed.cursor, 1);
    EXPECT_TRUE(packed.cursor.Overflowed());
    EXPECT_EQ(packed.Bytes().size(), static_cast<size_t>(kDirectorArgBufferSize - 2));

    Packed text;
    DirectorArgPutString(text.cursor, std::string(kDirectorArgBufferSize, 't'));
    EXPECT_TRUE(text.cursor.Overflowed());
    EXPECT_EQ(text.Bytes().size(), 0U);
}

TEST(DirectorArgs, CompoundValuesRoundTrip)
{
    HealingEntry healing;
    healing.acc_id = 1;
    healing.box_id = 2;
    healing.req_id = 3;
    healing.breakpoint[0] = 4;
    healing.breakpoint[2] = 6;
    healing.checked_files = 7;
    healing.errors = 8;
    healing.warnings = 9;
    healing.fixed = 10;
    healing.resumed = true;
    healing.checked_size = 0x123456789LL;
    healing.checked_qvsize = 0x223456789LL;
    healing.priority = 11;
    healing.original_priority = 12;
    healing.healing_start = 13;
    healing.healing_end = 14;
    healing.last_try = 15;
    healing.last_end = 16;
    healing.wait_class = -1;
    healing.run_state = 3;
    healing.score = 0x323456789LL;
    healing.description = "heal";
    healing.options = 0x80000001U;
    healing.activity_id = 17;
    LeafStatusReport report;
    for (int i = 0; i < LeafStatusReport::kWords; ++i)
        report.aWords[i] = LeafStatusWordIsInt64(i) ? (int64_t{1} << 40) + i : i + 100;

    Packed packed;
    DirectorArgPutHealing(packed.cursor, healing);
    DirectorArgPutReplication(packed.cursor, ReplicationRequest{5, 6, 7, 2, 12});
    DirectorArgPutRetire(packed.cursor, RetireStorageRequest{8, 9, 10, 11});
    DirectorArgPutLeafStatus(packed.cursor, report);
    // Healing: 21 int32 (the flag among them), 3 int64, a text; replication 5 int32; retire 4;
    // the leaf status 8 int32 and 5 int64.
    EXPECT_EQ(packed.Bytes().size(), 21U * 4 + 3 * 8 + 5 + 5 * 4 + 4 * 4 + 8 * 4 + 5 * 8);

    DirectorArgCursor reader = packed.Reader();
    HealingEntry healingBack;
    DirectorArgGetHealing(reader, healingBack);
    ReplicationRequest replicationBack;
    DirectorArgGetReplication(reader, replicationBack);
    RetireStorageRequest retireBack;
    DirectorArgGetRetire(reader, retireBack);
    LeafStatusReport reportBack;
    DirectorArgGetLeafStatus(reader, reportBack);

    EXPECT_EQ(healingBack.acc_id, 1);
    EXPECT_EQ(healingBack.breakpoint[2], 6);
    EXPECT_EQ(healingBack.fixed, 10);
    EXPECT_TRUE(healingBack.resumed);
    EXPECT_EQ(healingBack.checked_qvsize, 0x223456789LL);
    EXPECT_EQ(healingBack.wait_class, -1);
    EXPECT_EQ(healingBack.score, 0x323456789LL);
    EXPECT_EQ(healingBack.description, "heal");
    EXPECT_EQ(healingBack.options, 0x80000001U);
    EXPECT_EQ(healingBack.activity_id, 17);
    EXPECT_EQ(replicationBack, (ReplicationRequest{5, 6, 7, 2, 12}));
    EXPECT_EQ(retireBack.nLocationId, 8);
    EXPECT_EQ(retireBack.nSetId, 11);
    for (int i = 0; i < LeafStatusReport::kWords; ++i)
        EXPECT_EQ(reportBack.aWords[i], report.aWords[i]) << i;
}

} // namespace
