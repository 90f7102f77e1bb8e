// A backed-up state of a tree restored through a restore session: the
// client's catalogue (CTreeBackup) names every file's directory, file id and
// generation; the client asks for them directory by directory, then writes
// each file that came back below a fresh directory under its path in the
// catalogue, with the time and attributes of its data header.  And the
// comparison of two trees (contents, times, read-only), as "diff -r" with
// the metadata the client restores.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clientcodec.h"
#include "clientstream.h"
#include "restoresession.h"
#include "treebackup.h"

namespace backupclient {

// One file of a backed-up state.
struct SStateFile {
    std::string sPath;       // relative to the tree's root, '/' separated
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
};

// A state: the files, and the directories by path (the root is "").
struct STreeState {
    std::vector<SStateFile> files;
    std::map<std::string, int64_t> directories;
};

// The state the tree's last run backed up (every file's newest generation).
STreeState CurrentState(const CTreeBackup& tree);
// The state without the files whose path is not in the newer one (files
// deleted since: their generations are gone).
STreeState WithoutDeleted(const STreeState& older, const STreeState& newer);

// Asks for every file of the state: one RestoreReqFiles per directory, in
// the order of the directory ids.  Returns the number of files asked for.
size_t RequestState(CRestoreSession& session, const STreeState& state);

// Writes every file of the state the session received below sOut (its
// directories created from the catalogue, the root included); the paths of
// files that did not arrive whole or do not decode go to the errors as
// "path: why".
void WriteState(const std::map<SRestoreKey, SRestoredStream>& received, const STreeState& state,
                CClientCompressors& codecs, const SClientKeys& keys, const std::string& sOut,
                std::vector<std::string>& errors);

// The differences of two trees, one line each: a path in one only, other
// contents, another modification time (seconds), another read-only state.
// Empty when they agree.
std::vector<std::string> TreeDifferences(const std::string& sExpected, const std::string& sActual);

}  // namespace backupclient
