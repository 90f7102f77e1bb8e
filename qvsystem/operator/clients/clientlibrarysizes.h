// The operator helper that shares a client's library size out among its
// backup sets: each public file the client's sets use counts its stored
// size (public_files.qv_size) once for the client, divided among the sets
// that use it in proportion to their uses (lib_files rows); the share of
// each set goes to lib_size of its qvset_size row, 0 for a set without
// library files.
#pragma once

#include <cstdint>

class CApiError;

// Reads the client's sets (backup_sets, and those its lib_files rows name),
// has the database sum every set's share in one statement and writes the
// shares in ascending set order on the database pool's last connection.
// True when there is nothing to write.  False with the database's error
// (type 0x304) when a statement fails; shares written before stay.  Any
// thread; no lock.
bool CalculateClientLibrarySizes(uint64_t nBoxId, CApiError& error);
