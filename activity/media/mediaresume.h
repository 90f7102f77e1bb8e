// What a resumed media run takes from the spill file meta.db of the run it
// continues: the disk state of the last checkpoint, the counters and the
// finished files of every catalogued file, the directory kinds, and the key
// the run was started with.  Plain values; no locking.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CApiError;

struct MediaResumeState {
    int64_t nDisk = 0;       // of the last disk-state record; below 1: nothing to resume
    int64_t nRemaining = 0;
    int64_t nFiles = 0;      // file records with a file id above 0
    double dBytes = 0;       // their file sizes
    double dStreamBytes = 0; // their stream sizes
    // (file id, backup time) at item level 8 and above, (file id, 0) below.
    std::set<std::pair<int64_t, int64_t>> finished;
    std::map<int64_t, int64_t> dirKinds;  // directory id -> directory kind
    bool bKeyFound = false;
    int32_t nKeyKind = 0;
    std::string sKey;  // empty when the record had none or it did not decode
    // Errors that did not stop the replay (a key that cannot be decoded).
    std::vector<CApiError> warnings;
};

// Replays the spill file.  False with the error when it cannot be opened or
// a record is damaged or cut short (the state then holds what was read
// before).  A key that cannot be decoded leaves sKey empty and adds the
// error to warnings.
bool ReplayMediaSpill(const std::string& sPath, int32_t nItemLevel, MediaResumeState& state, CApiError& error);
