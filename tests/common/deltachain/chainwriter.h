// Writes the files of a delta chain model (chainmodel.h) as the server
// stores them, each laid out as:
//   data header (extendfs::CDataHeader, written in the file's version), the
//   name (UTF-16LE, or 8-bit for versions 12 and 56), the ACL, the stored
//   blocks back to back, the delta header (deltaheaderbytes.h, the kind of
//   the version), the reconstruction info (infobytes.h: compressed after a
//   kind 2 header, raw otherwise), the info size S = delta header + info
//   (8 bytes for kind 2, else 4), and with flag 0x2000 the 16-byte
//   signature.
// The file's damage is applied to the bytes last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chainmodel.h"
#include "common/bytes.h"
#include "infobytes.h"

class CApiError;
class CBasicPathManager;
namespace extendfs {
class CExtendFSManager;
}

namespace deltachain {

// Where the parts of one file lie (before damage).
struct SFileLayout {
    size_t headerLength = 0;
    size_t nameBytes = 0;
    size_t dataOffset = 0;               // the first block
    std::vector<size_t> blockOffsets;    // blocks + 1 values
    size_t infoOffset = 0;               // the delta header
    size_t infoSize = 0;                 // S
    size_t sizeFieldOffset = 0;
    size_t fileSize = 0;
};

// The tables the file's info carries: the model's entries, sizes and types
// with the Adler-32 of each block's bytes (and the damage growLastBlockBy).
SInfoTables TablesOf(const SChainFile& file);

// The file's bytes with its damage applied; pLayout (optional) receives the
// undamaged layout.
Bytes StoredFileBytes(const SChainFile& file, SFileLayout* pLayout = nullptr);

// The logical path of a generation: pathManager's stored-file path of the
// chain's ids and the generation.
std::string GenerationPath(const SDeltaChain& chain, CBasicPathManager& pathManager, int64_t nGeneration);

// Writes every file that is not missing as a plain file below sRoot (a
// storage location's root: sRoot + "/" + logical path), creating folders.
// False with sWhy when a file cannot be written.
bool WriteChainUnderRoot(const SDeltaChain& chain, CBasicPathManager& pathManager, const std::string& sRoot,
                         std::string& sWhy);

// Writes every file that is not missing through the extended file system
// (its folder made with CreateDirectory, then CreateFile with replace,
// Write, commit).  False with the error.
bool WriteChainToExtendFS(const SDeltaChain& chain, CBasicPathManager& pathManager,
                          extendfs::CExtendFSManager& fs, CApiError& error);

}  // namespace deltachain
