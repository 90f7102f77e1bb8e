// Test support: the stored backup data of one Hyper-V machine as a backup
// client leaves it, one full generation and three incremental ones over it,
// all loose stored files of one machine directory, written through the
// caller's writer (a logical path below the storage location, as
// CPathManager::GetSetPath gives it, and the stored bytes: StoredFileOf of
// common/storedfile.h with no cipher).
//
//   StoredHyperVSet set = WriteStoredHyperVSet({}, [this](const std::string& sPath, const std::string& sBytes) {
//       PutFile(1, sPath, sBytes);                // ExtFSTest, tests/extendfs/extfsfixture.h
//   });
//   set.generations[3].document                   // the newest document's bytes
//
// Files of every generation (ids of kHyperV*): the configuration document
// (its entries below, itself as file id 0), "backupdocument.xml", the
// machine's configuration below "\Virtual Machines\" and a metadata file
// (flag 0x80).  The full generation adds the base disk (vhdx) and an entry
// ending in ".flr" that a restore drops; each incremental generation adds
// its own differencing disk (avhdx, flags 0x08 | 0x10, a file id of its
// own) instead.  File contents are short texts naming file and generation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "system/stores/vsscompinfo.h"

constexpr int64_t kHyperVDocumentFile = 1;
constexpr int64_t kHyperVBackupDocumentFile = 2;
constexpr int64_t kHyperVConfigFile = 3;
constexpr int64_t kHyperVBaseDiskFile = 4;
constexpr int64_t kHyperVMetadataFile = 5;
constexpr int64_t kHyperVFlrFile = 6;
constexpr int64_t kHyperVFirstDeltaFile = 10;  // + 1, 2, 3 for the incremental generations

struct HyperVSetShape {
    int64_t nAccount = 5;
    int64_t nClient = 12;
    int64_t nRequest = 3;
    int64_t nAppl = 1;
    int64_t nDir = 10;
    // The full generation, then the three incremental ones (ascending).
    std::vector<int64_t> generations = {1700000000, 1700086400, 1700172800, 1700259200};
    std::string sMachineDir = "C:\\Hyper-V\\Web01";  // the source host's machine folder
};

// One stored file generation as written.
struct StoredHyperVFile {
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    std::string sStoredName;  // the name in the stored header
    std::string sSourcePath;  // the document's path ("" for files it does not list)
    int64_t nFlags = 0;
    std::string sData;        // the file's content
    std::string sLogical;     // where it was written
};

struct StoredHyperVGeneration {
    int64_t nGeneration = 0;
    std::vector<VssComponentEntry> entries;  // the document's entries, in order
    std::string document;                    // the document's bytes (VssComponentBytes)
    std::vector<StoredHyperVFile> files;     // everything written for this generation
};

struct StoredHyperVSet {
    HyperVSetShape shape;
    std::vector<StoredHyperVGeneration> generations;  // full first
};

using StoredFileWriter = std::function<void(const std::string& sLogical, const std::string& sBytes)>;

// Writes the set; the logical paths come from g_sPathManager.
StoredHyperVSet WriteStoredHyperVSet(const HyperVSetShape& shape, const StoredFileWriter& write);
