// The filers and volumes of the system database (tables storage_filer and
// storage_volume, sql/042_storage_arrays.sql), read whole through the
// system database's pooled connection (ombrixapi/sysdbaccess.h); NULL
// columns read as 0 or empty.  Any thread; no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/arrays/storageaccess.h"

class CApiError;

// One storage_volume row: a volume of a filer that holds storage locations.
struct SStorageVolumeRow {
    int64_t nVolumeId = 0;      // vol_id
    int64_t nFilerId = 0;       // filer_id
    std::string sVolumeName;    // vol_name: the name the array knows (EMC VNX: a share)
    std::string sVolumePath;    // vol_path: where the server sees the volume
    std::string sSnapshotPath;  // snap_path: where the server sees its snapshots
};

// Every storage_filer row, by filer_id; false with the database error
// (type 0x304) when the query cannot be run.
bool ReadStorageFilers(std::vector<SStorageFilerRow>& rows, CApiError& error);
// The storage_filer row of one filer; false with the error when the query
// fails, false with the error cleared when there is no such row.
bool ReadStorageFiler(int64_t nFilerId, SStorageFilerRow& row, CApiError& error);
// Every storage_volume row, by vol_id.
bool ReadStorageVolumes(std::vector<SStorageVolumeRow>& rows, CApiError& error);
