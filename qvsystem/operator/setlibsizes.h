// The operator helper that shares a client's library size out among its
// backup sets: each public file the client's sets use counts its stored
// size (public_files.qv_size) once for the client, divided among the sets
// that use it in proportion to their uses (lib_files rows); the share of
// each set goes to lib_size of its qvset_size row, 0 for a set without
// library files.
#pragma once

#include <cstdint>

class CApiError;

// Reads the client's sets (backup_sets, and those lib_files names) and
// writes every set's share on the database pool's last connection.  False
// with the database's error (type 0x304) when a statement fails; shares
// written before stay.  Any thread.
bool UpdateSetLibSizes(int64_t nBoxId, CApiError& error);
