// What the test standby-VM server needs to turn the data it gets for a disk
// into the disk's plain bytes: the decoder of a full transfer's client
// stream and of one changed block as stored.  The server knows neither
// compression nor cipher; a test that compares a standby disk with a plain
// generation gives it a codec (common/backupclient/vuvdiskcodec.h is the
// backup client's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"

// The keys of a standby machine as VUVMachine Create and
// ActivateIncremental carry them: encryption type codes and the 128-byte
// key fields.
struct SVuvMachineKeys {
    int32_t nClientType = 0;
    Bytes client;
    int32_t nAccountType = 0;
    Bytes account;
};

class IVuvDiskCodec {
public:
    virtual ~IVuvDiskCodec() = default;
    // The plain bytes of a full transfer's data (a client stream, restorer
    // output type 2); false with sWhy.
    virtual bool DecodeStream(const SVuvMachineKeys& keys, const Bytes& stream, Bytes& plain,
                              std::string& sWhy) = 0;
    // The plain bytes of one changed block: nCoding and nKeyType from its
    // record's header, stored its bytes, head the first 1024 bytes of the
    // target's newest delta file that VUVDisk activate carried (its data
    // header names cipher, key and IV).  False with sWhy.
    virtual bool DecodeBlock(const SVuvMachineKeys& keys, const Bytes& head, uint8_t nCoding, uint8_t nKeyType,
                             const Bytes& stored, Bytes& plain, std::string& sWhy) = 0;
    // Plain bytes of one block: block n starts at n times this.
    virtual size_t BlockSize() const = 0;
};
