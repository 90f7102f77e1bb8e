// What the server's restorer makes of one stored generation, for the tests
// that compare it with what a standby-VM server or a client was sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

struct StoredFileKey;

// The client stream (still compressed and enciphered as the client stored
// it) that the restorer nStoredFlags choose makes of the generation key
// names, read in pieces of nPiece bytes through the process's path manager.
// A restorer that is not had or does not open adds a test failure naming
// the file and gives an empty stream.
Bytes RestoredClientStream(const StoredFileKey& key, int64_t nStoredFlags = 0, size_t nPiece = 65536);
