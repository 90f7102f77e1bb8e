// QvReadAheadReader: a stored-data reader that reads its wrapped reader in
// large pieces and hands the bytes out from its buffer, so that a restore
// reading one 4 KiB block after another asks the file system once per piece
// instead of once per block.
//
//   QvDataReaderRef::Create(new QvReadAheadReader(pFile));
//
// Seen from outside it behaves as the wrapped reader: the same bytes, the
// same size, the position of the bytes handed out so far.  A Seek whose
// target lies inside the buffer (its end included) only moves within it;
// any other Seek drops the buffer and goes to the wrapped reader.  A Read
// delivers all the bytes asked for unless the data ends or the wrapped
// reader fails; a read at least as large as the buffer bypasses it.  The
// wrapped reader's own checks run once per piece: an ExtendBinaryFile
// refuses a piece once its manager's locations were replaced, not the bytes
// of a piece already read.
//
// Invariants: while the buffer holds bytes, the wrapped reader stands at
// the buffer's end: inner position = m_nStart + m_nFilled, and the position
// seen from outside is m_nStart + m_nUsed with 0 <= m_nUsed <= m_nFilled.
// Without bytes (m_nFilled == 0) every call goes to the wrapped reader.
// No lock: one thread at a time, like the readers it wraps.
#pragma once

#include <cstdint>
#include <memory>

#include "extendfs/binaryfile.h"

class QvReadAheadReader : public QvDataReader {
public:
    // The default buffer: 128 KiB, 32 blocks of 4 KiB per read.  Every
    // file of a delta chain stays open during a restore, each with its own
    // buffer.
    static constexpr int32_t kDefaultBuffer = 128 * 1024;

    // Takes ownership of pInner (not null).  nBuffer below 1 means the
    // default.  The buffer is allocated at the first read; when it cannot
    // be had, reads go to the wrapped reader directly.
    explicit QvReadAheadReader(QvDataReader* pInner, int32_t nBuffer = kDefaultBuffer);
    ~QvReadAheadReader() override;
    QvReadAheadReader(const QvReadAheadReader&) = delete;
    QvReadAheadReader& operator=(const QvReadAheadReader&) = delete;

    // Up to nLength bytes from the position: buffered bytes first, then
    // fresh pieces of the wrapped reader until nLength bytes came or it
    // reports the end (the count so far) or fails (-1 with its error, the
    // buffer dropped, even when some bytes were copied already).  0 for a
    // length of 0 or less.
    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override;
    // A target (whence 0: nOffset; 1: position + nOffset; 2: size +
    // nOffset) inside the buffer moves there and succeeds.  Any other call
    // drops the buffer and asks the wrapped reader for the same target
    // (whence 1 corrected for the bytes read ahead), with its result and
    // errors; when it refuses, the position stays where it was.
    bool Seek(int64_t nOffset, int nWhence, CApiError& error) override;
    int64_t GetSize() override { return m_pInner->GetSize(); }
    int64_t GetPosition() override;

    // The wrapped reader (for tests and diagnostics).
    QvDataReader* GetInner() const { return m_pInner.get(); }
    // Bytes held in the buffer that were not handed out yet.
    int32_t GetBuffered() const { return m_nFilled - m_nUsed; }

private:
    // Drops the buffered bytes: the wrapped reader's position becomes the
    // position seen from outside only after the caller moves it there.
    void Drop() { m_nStart = m_nFilled = m_nUsed = 0; }
    // Reads one piece (one read of the wrapped reader) into the buffer;
    // bytes read, 0 at the end, -1 on failure.
    int32_t Fill(CApiError& error);

    std::unique_ptr<QvDataReader> m_pInner;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    int32_t m_nCapacity;
    bool m_bNoBuffer = false;  // allocation failed once: read directly
    int64_t m_nStart = 0;      // offset of the buffer's first byte
    int32_t m_nFilled = 0;     // bytes in the buffer
    int32_t m_nUsed = 0;       // bytes of them handed out
};
