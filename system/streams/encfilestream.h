// A file stream whose body is enciphered with Salsa20/12, for offline and
// media copies and for spilled download data.  A file written through it
// with a key starts with a 24-byte header in the clear:
//
//   offset  size  content
//   0       14    the marker "OMBRIX OFFLINE", no terminator
//   14      2     format version, little-endian, always 1
//   16      8     IV, drawn at random when the file is created
//   24      rest  body: plaintext XOR the keystream of (key, IV)
//
// Body byte n is combined with keystream byte n, so the body can be read,
// written and sought at any byte.  Without a key the class is a plain file
// stream; a file without the marker, or shorter than the header, is read
// plainly even with a key, so one class serves enciphered and plain copies.
// The class keeps no key of its own beyond its cipher.  No locking: a
// stream belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "system/streams/filestream.h"
#include "util/charbuffer.h"

class CApiError;
class CSalsa20Encryption;

class CQvEncFileStream {
public:
    static constexpr uint32_t HEADER_SIZE = 24;
    static constexpr uint16_t FORMAT_VERSION = 1;
    static constexpr uint32_t KEY_LENGTH = 32;
    static constexpr uint32_t IV_LENGTH = 8;
    static constexpr uint32_t SALSA20_ROUNDS = 12;
    // The work buffer of an enciphered stream holds at least this much.
    static constexpr uint32_t MIN_WORK_BUFFER = 32768;
    // The marker at the start of an enciphered file (14 bytes, no terminator).
    static const char MARKER[14];

    // The key is the first min(nKeyLength, 32) bytes of pKey, padded with
    // zero bytes to 32.  No key (null or length 0), or a key the cipher
    // refuses, makes a plain stream.  The stream starts closed.
    CQvEncFileStream(const unsigned char* pKey, uint32_t nKeyLength);
    // Closes an open file; a close failure is ignored.
    ~CQvEncFileStream();
    CQvEncFileStream(const CQvEncFileStream&) = delete;
    CQvEncFileStream& operator=(const CQvEncFileStream&) = delete;

    // True when the stream has a key (whether or not the open file turned
    // out to carry the header).
    bool HasCipher() const { return m_pCipher != nullptr; }
    // True while the open file is read and written enciphered.
    bool IsEnciphered() const { return m_nHeaderSize != 0; }
    bool IsOpen() const { return m_File.IsOpen(); }

    // Opens the path with the flag word of CQvBinaryFileStream, then decides
    // plain or enciphered: with a key, an empty file opened with OPEN_WRITE
    // gets a new header and IV; a file of 24 bytes or more that starts with
    // the marker is enciphered (its version must be 1: else
    // "QVERR_VERSION_MISMATCH" (found, 1)); anything else is plain, sought
    // back to its start when the marker did not match.  When that step fails
    // the error names the path and the stream is left closed.
    bool Open(const char* pszPath, unsigned nFlags, CApiError& err);
    // The same over an open descriptor that the stream takes over (with a
    // key, a non-empty file's header is looked for at its start, wherever
    // the descriptor stood); a failure closes it and names no path.
    bool Attach(int fd, unsigned nFlags, CApiError& err);
    // Closes the file; position and header size become 0.
    bool Close(CApiError& err);

    // One read of up to nSize bytes at the body position, deciphered when
    // the stream is enciphered; true also at the end of the file (count 0).
    bool Read(void* pBuffer, uint32_t nSize, CApiError& err);
    // Writes all nLength bytes at the body position, enciphered when the
    // stream is enciphered.
    bool Write(const void* pData, uint32_t nLength, CApiError& err);
    // Bytes moved by the last Read or Write (-1 after a failure).
    int GetLastCount() const { return m_File.GetLastCount(); }

    // nWhence 0 from the start of the body, 1 from the body position, 2 from
    // the end of the file.  Another whence or a negative target fails with
    // "QVERR_INVALID_SEEK_OFFSET" (offset, whence) and moves nothing; a
    // target beyond the end of the body is allowed.
    bool Seek(int64_t nOffset, int nWhence, CApiError& err);
    bool SeekTo(int64_t nOffset, int nWhence, CApiError& err) { return Seek(nOffset, nWhence, err); }

    // The body position (also the keystream position).  Tell never sets an
    // error.
    int64_t GetPosition() const { return m_nPosition; }
    int64_t Tell(CApiError& /*err*/) const { return m_nPosition; }
    // File size minus header size; -1 when closed.
    int64_t GetDataSize();
    // Cuts the file at its current position.
    bool Truncate(CApiError& err);

private:
    // Decides plain or enciphered on a freshly opened file (see Open).
    bool RunHeaderStep(unsigned nFlags, CApiError& err);
    bool WriteNewHeader(CApiError& err);
    bool ReadHeader(CApiError& err);
    // Closes after a failed header step; the close's own errors are dropped.
    void ResetAndClose();
    // Makes the work buffer hold at least nLength bytes.
    bool GrowWorkBuffer(uint64_t nLength, CApiError& err);

    CQvBinaryFileStream m_File;
    std::unique_ptr<CSalsa20Encryption> m_pCipher;
    CCharBuffer m_WorkBuffer;
    int64_t m_nPosition = 0;
    int32_t m_nHeaderSize = 0;
};
