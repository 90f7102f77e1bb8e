// What one worker of the native-archive activity owns: its buffers for
// stored and native bytes, its cipher and compressor caches, its file
// sender and its progress clock.  One thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "activity/archiving/native_archive_activity.h"
#include "activity/archiving/nativearchivefilesender.h"
#include "api/compression.h"
#include "api/encryptioncache.h"

struct CNativeArchiveActivity::SWorker {
    explicit SWorker(std::shared_ptr<CNativeArchiveConnection> pConnection)
        : stored(kStoredBufferBytes), native(kNativeBufferBytes), sender(std::move(pConnection))
    {
    }
    std::vector<char> stored;   // grown for a larger delta block
    std::vector<char> native;
    CEncryptionCache ciphers;
    CCompressionCache compressors;
    NativeArchiveFileSender sender;
    int64_t nLastProgress = 0;  // the second of the last progress text
};
