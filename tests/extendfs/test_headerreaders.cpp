// The stored-file header readers: the reads each header version takes, the
// source left just behind the header, and the failures of every kind of
// source (a stored-data reader, with faults injected, a descriptor, a plain
// and an enciphered file stream).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/faultyreader.h"
#include "common/keynumber.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extfsfixture.h"
#include "extendfs/binaryfile.h"
#include "extendfs/headerreaders.h"
#include "ombrixapi/apierror.h"
#include "system/streams/encfilestream.h"
#include "system/streams/filestream.h"

using extendfs::CDataHeader;
using extendfs::DataHeaderSize;

namespace headerreaderstest {

using Fault = CFaultyReader::Fault;

// A version 23 header with its name and the first data bytes.
std::string FileBytes(int nVersion = 23, uint32_t nHeaderFlags = 0)
{
    // The name and size are the same for every version, so the tests can expect fileFlags 0x4000
    // and fileSize 12345 whatever version they ask for. The "DATA" behind the header gives a
    // reader that takes too much something to run into, which then shows in its position.
    return StoredHeaderBytes(nVersion, 0x4000, 12345, "name.txt", nHeaderFlags) + "DATA";
}

// The caller owns the returned reader. Each use here puts it in a unique_ptr declared before the
// CFaultyReader around it, so the wrapper is destroyed first.
QvBufferReader* NewReader(const std::string& sBytes)
{
    return new QvBufferReader(sBytes.data(), static_cast<int32_t>(sBytes.size()));
}

// A reader that fails without saying why.
class SilentFailReader : public QvDataReader {
public:
    // Returns -1 and leaves the error untouched, so whatever error a test finds afterwards was set
    // by the header reader.
    int32_t Read(void*, int32_t, CApiError&) override { return -1; }
    bool Seek(int64_t, int, CApiError&) override { return true; }
    int64_t GetSize() override { return 0; }
    int64_t GetPosition() override { return 0; }
};

// Runs each header through a CFaultyReader without a fault, which here only counts the calls. The
// count shows that a short header costs one read and that longer ones add reads only when version
// or flags ask for them.
TEST(HeaderReaders, EachVersionTakesTheReadsItsLengthNeeds)
{
    struct Case {
        int nVersion;
        uint32_t nHeaderFlags;
        int nReads;
        int nLayout;
        unsigned nSize;
    };
    // Versions 10, 11, 12 and 56 share layout 0 and end after 56 bytes, in one read. Version 22
    // needs 3 bytes more, version 23 needs 23 more, and header flag 8 adds another 17 to version
    // 23, giving 96 bytes in three reads.
    const Case cases[] = {
        {10, 0, 1, 0, 56}, {11, 0, 1, 0, 56}, {12, 0, 1, 0, 56}, {56, 0, 1, 0, 56},
        {22, 0, 2, 1, 59}, {23, 0, 2, 2, 79}, {23, 8, 3, 3, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.nVersion << " flags " << c.nHeaderFlags);
        std::unique_ptr<QvDataReader> pInner(NewReader(FileBytes(c.nVersion, c.nHeaderFlags)));
        CFaultyReader reader(*pInner);
        CDataHeader header;
        // Starts at -1, which is no layout in the table, so a call that leaves it unset can't pass
        // for layout 0.
        int nLayout = -1;
        CApiError error;
        ASSERT_TRUE(extendfs::ReadFileHeaderFromReaderEx(reader, header, nLayout, error)) << error.m_sText;
        EXPECT_EQ(reader.GetCalls(), c.nReads);
        EXPECT_EQ(nLayout, c.nLayout);
        EXPECT_EQ(header.version, c.nVersion);
        EXPECT_EQ(header.fileFlags, 0x4000u);
        EXPECT_EQ(header.fileSize, 12345u);
        EXPECT_EQ(DataHeaderSize(header), c.nSize);
        // The position must equal the header's own idea of its size: a caller goes on reading the
        // data from here without a seek.
        EXPECT_EQ(reader.GetPosition(), static_cast<int64_t>(c.nSize));
        EXPECT_EQ(error.m_nNumber, 0);
    }
}

// Each row pairs stored bytes with at most one injected fault and names the error number expected.
// Damage that still lets the header be read in full must give no error at all.
TEST(HeaderReaders, ReaderFaultsGiveTheirErrors)
{
    const long nShort = KeyNumber("QVERR_SHORT_FILE_HEADER_READ");
    const long nFailed = KeyNumber("QVERR_FAILED_GET_FILE_HEADER");
    struct Case {
        const char* pszName;
        std::string sBytes;
        Fault fault;
        // Calls count from 1 and bytes within that call from 0: call 1 with byte 0 changes the
        // magic, call 1 with byte 2 the version.
        int nCall;
        int32_t nByte;
        int32_t nPiece;
        long nError;  // 0: succeeds
    };
    // Flag 8 makes this the 96-byte header that takes three reads, so faults at calls 1, 2 and 3
    // all strike inside it. A fault set for call 4 is never reached, which is why the last row
    // succeeds.
    const std::string s23 = FileBytes(23, 8);
    // The cuts at 40 and 50 bytes fall inside the first 56 bytes that every version has. The cut
    // at 90 lies past the 79 bytes of a plain version 23 header but short of the 96 this one
    // needs. A short read with more data behind it is no error, while the end of the data is.
    const Case cases[] = {
        {"pieces of 10 bytes", s23, Fault::None, 1, 0, 10, 0},
        {"short reads are read on", s23, Fault::ShortRead, 1, 0, 0, 0},
        {"a short second read is read on", s23, Fault::ShortRead, 2, 0, 0, 0},
        {"data ends after 50 bytes", s23.substr(0, 50), Fault::None, 1, 0, 0, nShort},
        {"data ends after 40 bytes", s23.substr(0, 40), Fault::None, 1, 0, 0, nShort},
        {"data ends inside the second cipher pair", s23.substr(0, 90), Fault::None, 1, 0, 0, nShort},
        {"an empty file", "", Fault::None, 1, 0, 0, nShort},
        {"end of data at the first read", s23, Fault::EndOfData, 1, 0, 0, nShort},
        {"end of data at the third read", s23, Fault::EndOfData, 3, 0, 0, nShort},
        {"the reader's error at the first read", s23, Fault::Error, 1, 0, 0, CFaultyReader::kInjectedErrorNumber},
        {"the reader's error at the second read", s23, Fault::Error, 2, 0, 0, CFaultyReader::kInjectedErrorNumber},
        {"a changed magic", s23, Fault::ChangedByte, 1, 0, 0,
         KeyNumber("QVERR_INVALID_HEADER_INVALID_START")},
        {"a changed version", s23, Fault::ChangedByte, 1, 2, 0,
         KeyNumber("QVERR_INVALID_HEADER_INVALID_VERSION")},
        {"a changed byte of the data after the header", s23, Fault::ChangedByte, 4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<QvDataReader> pInner(NewReader(c.sBytes));
        CFaultyReader reader(*pInner, c.fault, c.nCall, c.nByte);
        reader.SetPieceSize(c.nPiece);
        CDataHeader header;
        CApiError error;
        const bool bOk = extendfs::ReadFileHeaderFromReader(reader, header, error);
        EXPECT_EQ(bOk, c.nError == 0);
        EXPECT_EQ(error.m_nNumber, c.nError) << error.m_sText;
        // Position and flags are compared only on success. After a failure the reader stands
        // wherever the fault stopped it, and the header may be filled in part.
        if (bOk) {
            // For the rows with pieces and short reads, 96 also shows that reading on neither
            // skips nor repeats bytes.
            EXPECT_EQ(reader.GetPosition(), 96);
            EXPECT_EQ(header.headerFlags, 8u);
        }
    }

    // A reader that fails without an error gets the generic one.
    SilentFailReader silent;
    // A fresh header and error, so nothing left from the table rows can satisfy the checks below.
    CDataHeader header;
    CApiError error;
    EXPECT_FALSE(extendfs::ReadFileHeaderFromReader(silent, header, error));
    EXPECT_EQ(error.m_nNumber, nFailed);
    EXPECT_EQ(error.m_nType, 0x301);
}

// Every Read of this source fails, so success with a null buffer and length 0 shows that the
// result doesn't depend on the reader.
TEST(HeaderReaders, ReadingNothingSucceedsAtOnce)
{
    SilentFailReader silent;
    CApiError error;
    EXPECT_TRUE(extendfs::data_read_extfs_stream(silent, nullptr, 0, error));
    EXPECT_EQ(error.m_nNumber, 0);
}

// Googletest builds a new fixture object for each test, so each test has its own CTestDir.
class HeaderFileTest : public ::testing::Test, protected CTestDir {
protected:
    std::string Put(const std::string& sName, const std::string& sBytes)
    {
        const std::string sPath = Path(sName);
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so callers can open the returned path at once. An existing file of the
        // same name is replaced, which lets loops reuse one name.
        std::ofstream(sPath, std::ios::binary) << sBytes;
        return sPath;
    }
};

// The descriptor is passed as a variable the function may change: on success it stays open and
// belongs to the caller, on failure it is closed and the variable becomes -1.
TEST_F(HeaderFileTest, DescriptorStaysOpenOnSuccessAndIsClosedOnFailure)
{
    const long nShort = KeyNumber("QVERR_SHORT_FILE_HEADER_READ");
    int fd = open(Put("good", FileBytes(22)).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CDataHeader header;
    int nLayout = -1;
    CApiError error;
    ASSERT_TRUE(extendfs::ReadFileHeaderFromFdEx(fd, header, nLayout, error)) << error.m_sText;
    EXPECT_EQ(nLayout, 1);
    ASSERT_GE(fd, 0);
    // Moving by 0 from the current place only asks for the position. It must be 59, the length of
    // a version 22 header, so nothing was read ahead from the descriptor.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 59);
    close(fd);

    // The 40-byte file ends within the first read of 56 bytes. The 60-byte file gets through that
    // one and ends in the next, which needs data up to byte 79. Both paths have to close the
    // descriptor.
    for (const std::string& sBytes : {FileBytes(23).substr(0, 40), FileBytes(23).substr(0, 60)}) {
        SCOPED_TRACE(sBytes.size());
        fd = open(Put("short", sBytes).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The number is kept because the call overwrites fd with -1, and the check below needs it
        // to ask the system about the old descriptor.
        const int nOld = fd;
        CApiError shortError;
        EXPECT_FALSE(extendfs::ReadFileHeaderFromFd(fd, header, shortError));
        EXPECT_EQ(shortError.m_nNumber, nShort);
        EXPECT_EQ(fd, -1);
        // This holds only while nothing opens another descriptor after the failed call, since the
        // system hands out the lowest free number again.
        EXPECT_EQ(fcntl(nOld, F_GETFD), -1) << "the descriptor is closed";
    }
}

TEST_F(HeaderFileTest, PlainAndEncipheredStreams)
{
    const long nShort = KeyNumber("QVERR_SHORT_FILE_HEADER_READ");
    CApiError error;
    {
        CQvBinaryFileStream stream;
        ASSERT_TRUE(stream.Open(Put("plain", FileBytes(23, 8)).c_str(), CQvBinaryFileStream::OPEN_READ, error));
        CDataHeader header;
        int nLayout = -1;
        ASSERT_TRUE(extendfs::ReadFileHeaderFromBinStreamEx(stream, header, nLayout, error)) << error.m_sText;
        EXPECT_EQ(nLayout, 3);
        EXPECT_EQ(stream.GetPosition(error), 96);

        // The same stream object is opened again on a second file. Its 55 bytes are one fewer than
        // the 56 of the shortest header.
        ASSERT_TRUE(stream.Open(Put("plainshort", FileBytes(10).substr(0, 55)).c_str(),
                                CQvBinaryFileStream::OPEN_READ, error));
        EXPECT_FALSE(extendfs::ReadFileHeaderFromBinStream(stream, header, error));
        EXPECT_EQ(error.m_nNumber, nShort);
    }

    // sizeof counts the terminating zero of the literal too, so it is part of the key. Writer and
    // reader must pass the same length.
    const unsigned char key[] = "a key of the enciphered stream";
    const std::string sPath = Path("enciphered");
    for (const std::string& sBytes : {FileBytes(23), FileBytes(23).substr(0, 70)}) {
        SCOPED_TRACE(sBytes.size());
        {
            // The writer lives in a block of its own so that it is destroyed before the reader
            // opens the same path.
            CQvEncFileStream writer(key, sizeof(key));
            CApiError writeError;
            ASSERT_TRUE(writer.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, writeError));
            // Makes sure the file really goes through the cipher; otherwise this would only repeat
            // the plain stream's test.
            ASSERT_TRUE(writer.IsEnciphered());
            ASSERT_TRUE(writer.Write(sBytes.data(), static_cast<uint32_t>(sBytes.size()), writeError));
        }
        CQvEncFileStream reader(key, sizeof(key));
        CApiError readError;
        ASSERT_TRUE(reader.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, readError));
        CDataHeader header;
        const bool bOk = extendfs::ReadFileHeaderFromEncStream(reader, header, readError);
        // The uncut bytes reach beyond the 79-byte header and succeed, while the 70-byte cut must
        // give the short-read error.
        EXPECT_EQ(bOk, sBytes.size() > 79);
        if (bOk) {
            EXPECT_EQ(header.fileSize, 12345u);
            EXPECT_EQ(reader.GetPosition(), 79);
        } else {
            EXPECT_EQ(readError.m_nNumber, nShort);
        }
    }
}

// Every kind of source reads every header version and stands just behind
// it; every kind fails with the short-read error when the file ends at 40
// or at 50 bytes, and a descriptor is closed then.  The stored-data reader
// delivers its bytes in pieces of 10.
TEST_F(HeaderFileTest, EverySourceReadsEveryVersionAndEndsShort)
{
    const long nShort = KeyNumber("QVERR_SHORT_FILE_HEADER_READ");
    enum class Source { Reader, Descriptor, Plain, Enciphered };
    const std::pair<Source, const char*> sources[] = {{Source::Reader, "stored-data reader"},
                                                      {Source::Descriptor, "descriptor"},
                                                      {Source::Plain, "plain stream"},
                                                      {Source::Enciphered, "enciphered stream"}};
    const unsigned char key[] = "the key of the header test";

    // Reads the header from sBytes through the source; nPosition is where
    // the source stands afterwards (-1 when it cannot tell), bClosed whether
    // a descriptor was closed.
    struct Outcome {
        bool bOk = false;
        long nError = 0;
        int64_t nPosition = -1;
        int nLayout = -1;
        bool bClosed = false;
    };
    // Checks in here use EXPECT, because the ASSERT macros return without a value and can't stand
    // in a lambda that returns an Outcome. The file "source" is written anew on each run, and the
    // stored-data reader takes sBytes from memory instead.
    auto run = [&](Source source, const std::string& sBytes, CDataHeader& header) {
        Outcome out;
        CApiError error;
        const std::string sPath = Path("source");
        // An enciphered source needs a file written through the stream with the same key, and the
        // writer is gone before the switch opens that file for reading.
        if (source == Source::Enciphered) {
            CQvEncFileStream writer(key, sizeof(key));
            EXPECT_TRUE(writer.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error));
            EXPECT_TRUE(writer.Write(sBytes.data(), static_cast<uint32_t>(sBytes.size()), error));
        } else {
            Put("source", sBytes);
        }
        switch (source) {
        case Source::Reader: {
            std::unique_ptr<QvDataReader> pInner(NewReader(sBytes));
            CFaultyReader reader(*pInner);
            // With pieces of 10 the first 56 bytes take at least six reads, so the header reader
            // has to keep asking until it has them all.
            reader.SetPieceSize(10);
            out.bOk = extendfs::ReadFileHeaderFromReaderEx(reader, header, out.nLayout, error);
            out.nPosition = reader.GetPosition();
            break;
        }
        case Source::Descriptor: {
            int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0);
            const int nOld = fd;
            out.bOk = extendfs::ReadFileHeaderFromFdEx(fd, header, out.nLayout, error);
            // Closed means both that the variable was set to -1 and that the system no longer
            // knows the old number. The second is asked only when the first holds.
            out.bClosed = fd == -1 && fcntl(nOld, F_GETFD) == -1;
            // Reached with an open descriptor only when it was left to the caller, who must then
            // close it. After a failure nPosition stays at -1.
            if (fd >= 0) {
                out.nPosition = lseek(fd, 0, SEEK_CUR);
                close(fd);
            }
            break;
        }
        case Source::Plain: {
            CQvBinaryFileStream stream;
            EXPECT_TRUE(stream.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error));
            out.bOk = extendfs::ReadFileHeaderFromBinStreamEx(stream, header, out.nLayout, error);
            // A separate error, so that asking for the position can't alter the one the header
            // read left, which is reported below.
            CApiError ignored;
            out.nPosition = stream.GetPosition(ignored);
            break;
        }
        case Source::Enciphered: {
            CQvEncFileStream stream(key, sizeof(key));
            EXPECT_TRUE(stream.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error));
            out.bOk = extendfs::ReadFileHeaderFromEncStreamEx(stream, header, out.nLayout, error);
            out.nPosition = stream.GetPosition();
            break;
        }
        }
        out.nError = static_cast<long>(error.m_nNumber);
        return out;
    };

    const std::pair<int, uint32_t> versions[] = {{10, 0}, {11, 0}, {12, 0}, {56, 0}, {22, 0}, {23, 0}, {23, 8}};
    for (const auto& [source, pszSource] : sources) {
        for (const auto& [nVersion, nFlags] : versions) {
            SCOPED_TRACE(testing::Message() << pszSource << ", version " << nVersion << " flags " << nFlags);
            CDataHeader header;
            const Outcome out = run(source, FileBytes(nVersion, nFlags), header);
            ASSERT_TRUE(out.bOk) << out.nError;
            EXPECT_EQ(out.nError, 0);
            EXPECT_EQ(header.version, nVersion);
            EXPECT_EQ(header.fileSize, 12345u);
            // Works as a direct comparison because the table uses only the flag values 0 and 8.
            EXPECT_EQ(header.headerFlags & 8, nFlags);
            EXPECT_EQ(out.nPosition, static_cast<int64_t>(DataHeaderSize(header)));
            EXPECT_FALSE(out.bClosed);
        }
        // Both ends lie within the first 56 bytes and are multiples of 10. The stored-data reader
        // therefore delivers four or five whole pieces and then meets the end of the data, not a
        // partial piece.
        for (const size_t nEnd : {size_t(40), size_t(50)}) {
            SCOPED_TRACE(testing::Message() << pszSource << ", ends at " << nEnd);
            CDataHeader header;
            const Outcome out = run(source, FileBytes(23).substr(0, nEnd), header);
            EXPECT_FALSE(out.bOk);
            EXPECT_EQ(out.nError, nShort);
            // Only the descriptor case ever sets bClosed, so the other sources must report false
            // here.
            EXPECT_EQ(out.bClosed, source == Source::Descriptor);
        }
    }
}

// Stored files opened through the extended file system, on the location a
// link names: the header is read from the live reader, which then stands
// just behind it; a stored file cut inside the header gives the short-read
// error.
class HeaderOnStorageTest : public ExtFSTest {};

TEST_F(HeaderOnStorageTest, ReadsTheHeaderOfAStoredFileBehindALink)
{
    const long nShort = KeyNumber("QVERR_SHORT_FILE_HEADER_READ");
    // Location 1 holds just the link for data/1, and both files exist on location 2 alone. Opening
    // data/1/7 can therefore succeed only by following the link.
    UseLocations({1, 2});
    PutLink(1, "data/1", 2);
    PutDir(2, "data/1");
    PutFile(2, "data/1/7", FileBytes(22));
    PutFile(2, "data/1/8", FileBytes(23).substr(0, 50));
    struct Case {
        const char* pszPath;
        bool bOk;
        int64_t nPosition;
    };
    // The complete version 22 header leaves the file at 59. The cut one leaves it at 50, its end,
    // as all its bytes were taken before the read came up short.
    const Case cases[] = {{"data/1/7", true, 59}, {"data/1/8", false, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszPath);
        CApiError error;
        extendfs::ExtendBinaryFile* pFile = m_Manager.OpenFile(c.pszPath, 0x08, error);
        ASSERT_NE(pFile, nullptr) << error.m_sText;
        CDataHeader header;
        int nLayout = -1;
        EXPECT_EQ(extendfs::ReadFileHeaderFromReaderEx(*pFile, header, nLayout, error), c.bOk);
        // Asked after a failure as well: unlike the descriptor, the file stays open and usable
        // when its header can't be read.
        EXPECT_EQ(pFile->GetPosition(), c.nPosition);
        if (c.bOk) {
            EXPECT_EQ(nLayout, 1);
            EXPECT_EQ(header.fileSize, 12345u);
            EXPECT_EQ(error.m_nNumber, 0);
        } else {
            EXPECT_EQ(error.m_nNumber, nShort);
        }
        // Needed after both outcomes, since the header reader doesn't release the file. The only
        // earlier way out of the loop is a null pFile, which leaves nothing to release.
        pFile->Release();
    }
}

}  // namespace headerreaderstest
