// What bench_validation and bench_validationsession share: sets of
// generated stored files (AES-256 under the client's key, zlib, half
// signed over the whole data, half over 64 KiB pieces; text with repeats
// of 4 to 12 KiB at the default mean of 8 KiB, 1,000 to a directory)
// written below a storage location, and the three reference programs over
// the same bytes:
//   openssl enc -d -aes-256-cbc -nopad over the files' enciphered data,
//   zcat over the files' plain bytes compressed with gzip -6,
//   md5sum over the files' plain bytes.
// For each slice count T the generator joins the bytes of all files into T
// slices of about equal size; a reference runs T processes side by side,
// one per slice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "activity/common/filekeyslots.h"
#include "common/backupclient/clientstream.h"
#include "qvdelta/restorer.h"

namespace validationbench {

constexpr size_t kFilesPerDirectory = 1000;

// Where the set's files go: the key of the first file (directory and file
// ids grow from it, kFilesPerDirectory files to a directory).
struct SSetPlace {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetId = 0;
    int64_t nApplicationId = 1;
    int64_t nFirstDirectoryId = 1;
};

struct SGeneratedSet {
    std::vector<std::string> logical;   // the stored paths below the location
    std::vector<StoredFileKey> keys;
    uint64_t nPlainBytes = 0;
    uint64_t nStoredBytes = 0;
};

// Writes nFiles stored files (mean nKiB KiB) below sRoot and the
// references' slices of every count in slices below sSlices; false with a
// message on stderr.
bool GenerateSet(size_t nFiles, size_t nKiB, const std::vector<int>& slices, const SSetPlace& place,
                 const std::string& sRoot, const std::string& sSlices, const backupclient::SClientKeys& clientKeys,
                 SGeneratedSet& set);

// The validation of every file of the set through CStoredFileValidator by
// nThreads workers taking the files from one queue, each opened through the
// extended file system (its location set); false when any file fails.
bool ValidateSet(const SGeneratedSet& set, int nThreads, const SFileKeySlots& keys, double& dSeconds);

// The seconds of each reference over the T slices.
struct SReferenceSeconds {
    double dOpenSsl = 0;
    double dZcat = 0;
    double dMd5 = 0;
};

class CReferences {
public:
    // The references over the slices of nSlices below sSlices, deciphering
    // with the client key and the generator's IV.
    CReferences(const std::string& sSlices, int nSlices, const backupclient::SClientKeys& clientKeys);
    // Runs the three once; bOk becomes false when any program fails.
    SReferenceSeconds Run(bool& bOk) const;

private:
    std::vector<std::string> m_OpenSsl, m_Zcat, m_Md5;
};

}  // namespace validationbench
