// Readers of the data header at the head of a stored file, over whatever
// holds the file: a stored-data reader, an open descriptor, a plain or an
// enciphered file stream.  They read the shortest header (56 bytes) first
// and then as many more bytes as the decoder asks for, up to a buffer of 128
// bytes, so the source is left just behind the header on success.  They do
// not return the header's length: DataHeaderSize of the decoded header
// (dataheader.h) gives it.
//
// Errors (type 0x301, no added texts): an error already set by the source or
// the decoder is kept; "QVERR_FAILED_GET_FILE_HEADER" is set only into an
// empty error; a source that ends early always gets
// "QVERR_SHORT_FILE_HEADER_READ"; a header needing more than 128 bytes
// "QVERR_INVALID_BUFFER_SIZE" with that total.  The header may be partly
// filled after a failure.
#pragma once

#include <functional>

#include "extendfs/dataheader.h"

class CApiError;
class CQvBinaryFileStream;
class CQvEncFileStream;
class QvDataReader;

namespace extendfs {

// Bytes the header buffer of ReadFileHeader holds.
constexpr unsigned kHeaderReadBuffer = 128;

// A source of header bytes: true when exactly nCount bytes were delivered
// into pBuffer, else false with the error set.
using HeaderReadFunction = std::function<bool(unsigned char* pBuffer, unsigned nCount, CApiError& error)>;

// The sources.  Each is true when exactly nCount bytes were read.
// Repeats the reader's Read for the bytes still missing; a count of 0
// succeeds at once.  A negative Read fails ("QVERR_FAILED_GET_FILE_HEADER"
// unless the reader set an error), a Read of 0 bytes (end of data) fails
// with "QVERR_SHORT_FILE_HEADER_READ".
bool data_read_extfs_stream(QvDataReader& reader, unsigned char* pBuffer, unsigned nCount, CApiError& error);
// One read each: a failed read gives "QVERR_FAILED_GET_FILE_HEADER" unless
// the source set an error; fewer bytes than asked give
// "QVERR_SHORT_FILE_HEADER_READ".
bool data_read_platform_fd(int fd, unsigned char* pBuffer, unsigned nCount, CApiError& error);
bool data_read_bin_stream(CQvBinaryFileStream& stream, unsigned char* pBuffer, unsigned nCount, CApiError& error);
bool data_read_enc_stream(CQvEncFileStream& stream, unsigned char* pBuffer, unsigned nCount, CApiError& error);

// Reads and decodes a header through pfnRead (ParseDataHeader, which gives
// nLayout).  False on a failed read, a refused header or a header longer
// than kHeaderReadBuffer.
bool ReadFileHeader(const HeaderReadFunction& pfnRead, CDataHeader& header, int& nLayout, CApiError& error);

// The header at the reader's position.
bool ReadFileHeaderFromReader(QvDataReader& reader, CDataHeader& header, CApiError& error);
bool ReadFileHeaderFromReaderEx(QvDataReader& reader, CDataHeader& header, int& nLayout, CApiError& error);

// The header at the descriptor's position.  When reading fails the
// descriptor is closed (its close error ignored) and fd becomes -1; on
// success it stays open.
bool ReadFileHeaderFromFd(int& fd, CDataHeader& header, CApiError& error);
bool ReadFileHeaderFromFdEx(int& fd, CDataHeader& header, int& nLayout, CApiError& error);

// The header at the stream's position.
bool ReadFileHeaderFromBinStream(CQvBinaryFileStream& stream, CDataHeader& header, CApiError& error);
bool ReadFileHeaderFromBinStreamEx(CQvBinaryFileStream& stream, CDataHeader& header, int& nLayout,
                                   CApiError& error);
bool ReadFileHeaderFromEncStream(CQvEncFileStream& stream, CDataHeader& header, CApiError& error);
bool ReadFileHeaderFromEncStreamEx(CQvEncFileStream& stream, CDataHeader& header, int& nLayout,
                                   CApiError& error);

}  // namespace extendfs
