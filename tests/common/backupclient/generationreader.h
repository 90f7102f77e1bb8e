// Reads stored generations back as the test backup client's restore does:
// the client stream (output type 2) of the restorer the factory picks,
// opened by the generation's path or, for a small file the session put in
// its directory's file store, over the store's entry; the client's decoder
// writes the file's bytes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "clientcodec.h"
#include "clientstream.h"
#include "qvdelta/restorer.h"

class CBasicPathManager;
class CRestorerFactory;

namespace backupclient {

struct SReadBack {
    uint64_t nStreamBytes = 0;  // client stream bytes the restorer gave
    uint64_t nPlainBytes = 0;   // bytes written
    bool bFromFileStore = false;
    // Time in the client's decoder (deciphering, decompressing, checking),
    // the writes of the file left out.
    std::chrono::nanoseconds decode{0};
};

// Restores the generation into sOutPath (created or replaced).  bDelta
// picks the delta restorer.  False with sWhy (the restorer's or decoder's
// error, or neither a stored file nor a file-store entry).
bool ReadGenerationToFile(CBasicPathManager& pathManager, CRestorerFactory& factory, CClientCompressors& codecs,
                          const std::array<unsigned char, 32>& key, const StoredFileKey& id, bool bDelta,
                          const std::string& sOutPath, SReadBack& result, std::string& sWhy);
// The same with both of the client's keys (the header's flags pick one:
// files enciphered with the account's or the zero key, library stubs) and
// the restorer picked by the stored header's flags, as the server picks it
// (a library link stub restores from its library file).
bool ReadGenerationToFile(CBasicPathManager& pathManager, CRestorerFactory& factory, CClientCompressors& codecs,
                          const SClientKeys& keys, const StoredFileKey& id, uint64_t nStoredFlags,
                          const std::string& sOutPath, SReadBack& result, std::string& sWhy);

// Whether a file name below a backup set's folder is a stored generation or
// a directory's file store, rather than one of the storage's own files (the
// set's and the directories' descriptions, stores and caches, whose names
// start with '_').
bool IsStoredFileName(const std::string& sName);

}  // namespace backupclient
