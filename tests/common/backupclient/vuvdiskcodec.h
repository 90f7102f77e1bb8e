// The backup client's decoding of what a standby-VM server gets for a disk
// (common/vuvserver/diskcodec.h): a full transfer's client stream through
// CClientStreamDecoder (the key the stream's header flags name), a changed
// block through DecodeBlock with the cipher type of its record, the key the
// activation's data header names and that header's IV.  Keys are the
// first 32 bytes of the machine request's key fields.
//
// One decode at a time (a mutex): the compressors have no locking.
#pragma once

#include <mutex>

#include "clientcodec.h"
#include "clientstream.h"
#include "common/vuvserver/diskcodec.h"

namespace backupclient {

class CClientVuvDiskCodec : public IVuvDiskCodec {
public:
    // nBlockSize: the plain bytes per block the disk's delta files were
    // coded with.
    explicit CClientVuvDiskCodec(size_t nBlockSize = kClientBlockSize) : m_nBlockSize(nBlockSize) {}

    bool DecodeStream(const SVuvMachineKeys& keys, const Bytes& stream, Bytes& plain, std::string& sWhy) override;
    bool DecodeBlock(const SVuvMachineKeys& keys, const Bytes& head, uint8_t nCoding, uint8_t nKeyType,
                     const Bytes& stored, Bytes& plain, std::string& sWhy) override;
    size_t BlockSize() const override { return m_nBlockSize; }

private:
    const size_t m_nBlockSize;
    std::mutex m_Lock;
    CClientCompressors m_Codecs;
};

}  // namespace backupclient
