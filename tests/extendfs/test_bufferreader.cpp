// The memory reader: a private copy of the bytes, reads that stop at the
// end, and seeks that refuse every target outside 0 to size without moving.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extendfs/binaryfile.h"
#include "ombrixapi/apierror.h"

namespace bufferreadertest {

// Runs the memory reader over buffers in which byte i is the digit i % 10, so that a wrong or
// shifted byte shows up in the comparison. Read and Seek share one position, which is why the
// tests follow them with GetPosition or another read. Failures are reported through the CApiError
// passed in, whose number stays 0 after successful calls and at the end of the data.
std::vector<unsigned char> Digits(int n)
{
    std::vector<unsigned char> bytes;
    for (int i = 0; i < n; ++i)
        bytes.push_back(static_cast<unsigned char>('0' + i % 10));
    return bytes;
}

TEST(BufferReader, ReadsACopyUpToTheEnd)
{
    std::vector<unsigned char> source = Digits(10);
    QvBufferReader reader(source.data(), 10);
    source[0] = 'X';  // the reader holds its own copy
    EXPECT_EQ(reader.GetSize(), 10);
    EXPECT_EQ(reader.GetPosition(), 0);

    CApiError err;
    unsigned char out[20] = {};
    EXPECT_EQ(reader.Read(out, 3, err), 3);
    EXPECT_EQ(std::string(out, out + 3), "012");
    // Twenty bytes are asked for but only 10 - 3 = 7 remain, so the read is cut short without an
    // error.
    EXPECT_EQ(reader.Read(out, 20, err), 7);
    EXPECT_EQ(std::string(out, out + 7), "3456789");
    EXPECT_EQ(reader.GetPosition(), 10);
    EXPECT_EQ(reader.Read(out, 20, err), 0);
    EXPECT_EQ(reader.Read(out, 0, err), 0);
    // A negative count is answered like a count of zero and must not reach a copy as a huge
    // unsigned length.
    EXPECT_EQ(reader.Read(out, -5, err), 0);
    EXPECT_EQ(err.m_nNumber, 0);

    ASSERT_TRUE(reader.Seek(0, 0, err));
    EXPECT_EQ(reader.Read(out, 20, err), 10);
    // The earlier 7-byte read left '3' here, so '0' proves that the seek made the reader start
    // over.
    EXPECT_EQ(out[0], '0');
}

TEST(BufferReader, EmptyReaderReadsNothing)
{
    const unsigned char one = 'a';
    CApiError err;
    unsigned char out[4] = {};
    // A zero length, a null pointer and a negative length must all give a reader of size 0.
    for (QvBufferReader* pReader : {new QvBufferReader(&one, 0), new QvBufferReader(nullptr, 0),
                                    new QvBufferReader(&one, -1)}) {
        EXPECT_EQ(pReader->GetSize(), 0);
        EXPECT_EQ(pReader->Read(out, 4, err), 0);
        // With size 0 the end is also the start, so 0 is the one target accepted and 1 is already
        // outside.
        EXPECT_TRUE(pReader->Seek(0, 2, err));
        EXPECT_FALSE(pReader->Seek(1, 0, err));
        delete pReader;  // through the base's virtual destructor in real use
    }
}

TEST(BufferReader, SeekAcceptsTargetsFromZeroToSize)
{
    const std::vector<unsigned char> source = Digits(10);
    struct Case {
        const char* pszName;
        int64_t nStart;
        int64_t nOffset;
        int nWhence;
        int64_t nExpected;  // -1: refused
    };
    // Each case works on 10 bytes. Cut to 32 bits, 2^32 + 5 would become 5 and pass, so the full
    // 64-bit offset has to be checked. INT64_MAX added to position 4 would overflow, so the range
    // has to be tested without forming that sum.
    const Case cases[] = {
        {"to the end from the start", 0, 10, 0, 10},
        {"to the start", 5, 0, 0, 0},
        {"to the current position", 4, 4, 0, 4},
        {"nowhere from the position", 7, 0, 1, 7},
        {"back from the position", 7, -7, 1, 0},
        {"forward to the end", 7, 3, 1, 10},
        {"one before the end", 3, -1, 2, 9},
        {"the start from the end", 3, -10, 2, 0},
        {"the end itself", 3, 0, 2, 10},
        {"beyond the end from the start", 4, 11, 0, -1},
        {"before the start from the end", 4, -11, 2, -1},
        {"beyond the end from the end", 4, 1, 2, -1},
        {"before the start from the position", 4, -5, 1, -1},
        {"beyond the end from the position", 4, 7, 1, -1},
        {"negative from the start", 4, -1, 0, -1},
        {"an unknown origin", 4, 0, 3, -1},
        {"a negative origin", 4, 0, -1, -1},
        // Offsets whose low 32 bits would be a valid target.
        {"2^32 + 5 from the start", 4, (int64_t{1} << 32) + 5, 0, -1},
        {"2^32 + 1 from the position", 4, (int64_t{1} << 32) + 1, 1, -1},
        {"-2^32 from the end", 4, -(int64_t{1} << 32), 2, -1},
        {"the largest offset from the position", 4, INT64_MAX, 1, -1},
        {"the smallest offset from the end", 4, INT64_MIN, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new reader for each case, so no position carries over from the case before.
        QvBufferReader reader(source.data(), 10);
        CApiError err;
        ASSERT_TRUE(reader.Seek(c.nStart, 0, err));
        const bool bOk = reader.Seek(c.nOffset, c.nWhence, err);
        if (c.nExpected >= 0) {
            EXPECT_TRUE(bOk);
            EXPECT_EQ(reader.GetPosition(), c.nExpected);
            EXPECT_EQ(err.m_nNumber, 0);
        } else {
            EXPECT_FALSE(bOk);
            // A refused seek must leave the starting position, for example 4, and not fall back to
            // 0 or stop at the nearest end.
            EXPECT_EQ(reader.GetPosition(), c.nStart);
            EXPECT_EQ(err.m_nNumber, CQvBinaryFileStream::ERR_INVALID_SEEK_OFFSET);
            EXPECT_EQ(err.m_nType, 0x301);
            EXPECT_NE(err.m_sText.find(std::to_string(c.nWhence)), std::string::npos) << err.m_sText;
        }
    }
}

TEST(BufferReader, LargeBufferSurvivesWhole)
{
    // Lengths around the 1024-byte growth step.
    for (int n : {1023, 1024, 1025, 70000}) {
        SCOPED_TRACE(n);
        // The digits repeat every 10 bytes and 1024 is no multiple of 10, so a block copied to the
        // wrong step would not match.
        const std::vector<unsigned char> source = Digits(n);
        QvBufferReader reader(source.data(), n);
        // The spare byte lets the read ask for one more than the reader holds without overrunning
        // this buffer: for 1025 bytes it has room for 1026.
        std::vector<unsigned char> out(static_cast<size_t>(n) + 1);
        CApiError err;
        ASSERT_EQ(reader.Read(out.data(), n + 1, err), n);
        // Drops the spare byte first, because comparing vectors also compares their sizes.
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, source);
    }
}

}  // namespace bufferreadertest
