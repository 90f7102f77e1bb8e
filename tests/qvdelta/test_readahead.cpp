// The read-ahead reader against a plain memory reader: every read and seek
// of a script gives the same result, bytes and position through it as
// directly, with far fewer reads of the wrapped reader; a wrapped reader
// that fails or ends early at any call is reported, never papered over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/faultyreader.h"
#include "extendfs/binaryfile.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/readahead.h"

namespace readahead_test {

constexpr int32_t kBuffer = 1024;
constexpr int32_t kDataSize = 10000;

struct SStep {
    enum Kind { Read, Seek } kind;
    int64_t nArg;  // length of a read, offset of a seek
    int nWhence;
};

// Sequential small reads, reads across the buffer's end, a read larger than
// the buffer, seeks inside the buffer (back, to its end, relative, from the
// end of the data), seeks out of it, refused seeks and reads at the end.
const std::vector<SStep> kScript = {
    {SStep::Read, 100, 0},    {SStep::Read, 100, 0},    {SStep::Seek, 50, 0},    {SStep::Read, 30, 0},
    {SStep::Seek, -20, 1},    {SStep::Read, 20, 0},     {SStep::Seek, 1024, 0},  {SStep::Read, 1, 0},
    {SStep::Seek, 0, 0},      {SStep::Read, 1500, 0},   {SStep::Read, 4000, 0},  {SStep::Read, 10, 0},
    {SStep::Seek, 300, 1},    {SStep::Read, 5, 0},      {SStep::Seek, -900, 1},  {SStep::Read, 7, 0},
    {SStep::Seek, -1, 0},     {SStep::Read, 3, 0},      {SStep::Seek, 1, 3},     {SStep::Read, 3, 0},
    {SStep::Seek, 20000, 0},  {SStep::Read, 3, 0},      {SStep::Seek, -50, 2},   {SStep::Read, 10, 0},
    {SStep::Seek, -30, 2},    {SStep::Read, 100, 0},    {SStep::Read, 10, 0},    {SStep::Seek, -5000, 1},
    {SStep::Read, 0, 0},      {SStep::Read, -4, 0},     {SStep::Read, 9000, 0},  {SStep::Seek, 1, 2},
    {SStep::Read, 10, 0},     {SStep::Seek, 9990, 0},   {SStep::Read, 10, 0},    {SStep::Read, 1, 0},
};

std::string Describe(size_t nStep)
{
    const SStep& s = kScript[nStep];
    return "step " + std::to_string(nStep) + (s.kind == SStep::Read ? " read " : " seek ") +
           std::to_string(s.nArg) + "/" + std::to_string(s.nWhence);
}

// One step on a reader: the read's count and bytes, or the seek's result,
// then the position.
struct SOutcome {
    int64_t nResult = 0;
    Bytes bytes;
    int64_t nPosition = 0;
    int64_t nError = 0;
};

SOutcome Apply(QvDataReader& reader, const SStep& step)
{
    SOutcome o;
    CApiError err;
    if (step.kind == SStep::Read) {
        Bytes out(static_cast<size_t>(std::max<int64_t>(step.nArg, 0)) + 1, 0xA5);
        o.nResult = reader.Read(out.data(), static_cast<int32_t>(step.nArg), err);
        if (o.nResult > 0)
            o.bytes.assign(out.begin(), out.begin() + o.nResult);
    } else {
        o.nResult = reader.Seek(step.nArg, step.nWhence, err) ? 1 : 0;
    }
    o.nError = err.m_nNumber;
    o.nPosition = reader.GetPosition();
    return o;
}

TEST(ReadAhead, ScriptGivesTheSameAsTheWrappedReaderWithFewerReads)
{
    const Bytes data = Pattern(kDataSize, 7);
    QvBufferReader reference(data.data(), kDataSize);
    QvBufferReader backing(data.data(), kDataSize);
    auto* pCounting = new CFaultyReader(backing);
    QvReadAheadReader ahead(pCounting, kBuffer);
    EXPECT_EQ(ahead.GetSize(), kDataSize);
    int nDirectReads = 0;
    for (size_t n = 0; n < kScript.size(); ++n) {
        const SOutcome want = Apply(reference, kScript[n]);
        const SOutcome got = Apply(ahead, kScript[n]);
        EXPECT_EQ(got.nResult, want.nResult) << Describe(n);
        EXPECT_EQ(got.bytes, want.bytes) << Describe(n);
        EXPECT_EQ(got.nPosition, want.nPosition) << Describe(n);
        EXPECT_EQ(got.nError, want.nError) << Describe(n);
        nDirectReads += kScript[n].kind == SStep::Read && kScript[n].nArg > 0 ? 1 : 0;
    }
    EXPECT_LT(pCounting->GetCalls(), nDirectReads);

    // Many small reads in a row: one read of the wrapped reader per buffer.
    CApiError err;
    ASSERT_TRUE(ahead.Seek(0, 0, err));
    const int nBefore = pCounting->GetCalls();
    Bytes all;
    for (int i = 0; i < kDataSize / 16; ++i) {
        unsigned char piece[16];
        ASSERT_EQ(ahead.Read(piece, 16, err), 16);
        all.insert(all.end(), piece, piece + 16);
    }
    EXPECT_EQ(all, Bytes(data.begin(), data.begin() + all.size()));
    EXPECT_EQ(pCounting->GetCalls() - nBefore, (kDataSize + kBuffer - 1) / kBuffer);
}

// Reads the whole script through the read-ahead reader over a reader that
// delivers at most 300 bytes a call and has one fault at call nCall; then
// checks the outcomes against the clean reference.
void RunFaulty(CFaultyReader::Fault fault, int nCall, const Bytes& data)
{
    QvBufferReader reference(data.data(), kDataSize);
    QvBufferReader backing(data.data(), kDataSize);
    auto* pFaulty = new CFaultyReader(backing, fault, nCall, 5);
    pFaulty->SetPieceSize(300);
    QvReadAheadReader ahead(pFaulty, kBuffer);
    bool bFailed = false;
    int nChanged = 0;
    for (size_t n = 0; n < kScript.size(); ++n) {
        const std::string sWhere = "fault at call " + std::to_string(nCall) + ", " + Describe(n);
        const SOutcome want = Apply(reference, kScript[n]);
        const SOutcome got = Apply(ahead, kScript[n]);
        if (kScript[n].kind == SStep::Seek) {
            EXPECT_EQ(got.nResult, want.nResult) << sWhere;
            EXPECT_EQ(got.nPosition, want.nPosition) << sWhere;
            continue;
        }
        if (got.nResult < 0) {
            // Only an injected error fails a read, and it says so.
            EXPECT_EQ(fault, CFaultyReader::Fault::Error) << sWhere;
            EXPECT_EQ(got.nError, CFaultyReader::kInjectedErrorNumber) << sWhere;
            bFailed = true;
        } else if (got.nResult < want.nResult) {
            // An early end of data gives fewer bytes, the right ones.
            EXPECT_EQ(fault, CFaultyReader::Fault::EndOfData) << sWhere;
            EXPECT_EQ(got.bytes, Bytes(want.bytes.begin(), want.bytes.begin() + got.nResult)) << sWhere;
            bFailed = true;
        } else {
            ASSERT_EQ(got.nResult, want.nResult) << sWhere;
            for (size_t i = 0; i < got.bytes.size(); ++i)
                nChanged += got.bytes[i] != want.bytes[i] ? 1 : 0;
        }
        // After a failure the reader is found again by an absolute seek.
        if (bFailed) {
            CApiError err;
            ASSERT_TRUE(ahead.Seek(reference.GetPosition(), 0, err)) << sWhere;
        }
    }
    // Short reads are read on; a changed byte is for the block checksums to
    // find; an error or an early end, once the reads reached it, always
    // comes through (but an end where the data ends anyway).
    if (fault != CFaultyReader::Fault::ChangedByte) {
        EXPECT_EQ(nChanged, 0) << "call " << nCall;
    }
    if (fault == CFaultyReader::Fault::ShortRead || fault == CFaultyReader::Fault::ChangedByte) {
        EXPECT_FALSE(bFailed) << "call " << nCall;
    } else if (nCall <= pFaulty->GetCalls() && !pFaulty->FaultFoundTheEnd()) {
        EXPECT_TRUE(bFailed) << "the fault " << static_cast<int>(fault) << " at call " << nCall << " went unreported";
    }
}

TEST(ReadAhead, FaultOfTheWrappedReaderAtAnyCallIsReportedOrHarmless)
{
    const Bytes data = Pattern(kDataSize, 9);
    for (const auto fault : {CFaultyReader::Fault::Error, CFaultyReader::Fault::EndOfData,
                             CFaultyReader::Fault::ShortRead, CFaultyReader::Fault::ChangedByte}) {
        for (int nCall = 1; nCall <= 60; ++nCall)
            RunFaulty(fault, nCall, data);
    }
}

}  // namespace readahead_test
