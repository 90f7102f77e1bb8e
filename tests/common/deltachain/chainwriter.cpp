#include "chainwriter.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "deltaheaderbytes.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "lebytes.h"
#include "ombrixapi/apierror.h"

namespace deltachain {

SInfoTables TablesOf(const SChainFile& file)
{
    SInfoTables t;
    t.entries = file.entries;
    for (const SChainBlock& b : file.blocks) {
        t.sizes.push_back(static_cast<int32_t>(b.stored.size()));
        t.types.push_back(b.type);
        t.checksums.push_back(Adler32Of(b.stored));
    }
    if (!t.sizes.empty())
        t.sizes.back() += file.damage.growLastBlockBy;
    return t;
}

namespace {

Bytes HeaderBytes(const SChainFile& file)
{
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.version = static_cast<uint8_t>(file.version);
    h.compressionType = file.compressionType;
    h.encryptionType = file.encryptionType;
    h.nameLength = static_cast<uint16_t>(file.name.size());
    h.aclLength = file.acl.size();
    h.fileFlags = (file.extraFlags & ~extendfs::kFileFlagsDelta) |
                  (file.master ? extendfs::kFileFlagMasterDelta : extendfs::kFileFlagDelta);
    if (file.damage.noDeltaBits)
        h.fileFlags &= ~extendfs::kFileFlagsDelta;
    if (file.hasSignature)
        h.fileFlags |= extendfs::kFileFlagSigned;
    h.fileSize = file.fileSize;
    h.streamSize = file.fileSize + file.acl.size();
    h.backupTime = file.backupTime;
    h.libraryLinkId = file.next;
    h.headerFlags |= file.headerFlags;
    if (file.version == 23) {
        std::memcpy(h.encryptIv, file.iv.data(), 16);
        std::memcpy(h.secondIv, file.iv.data(), 16);
    }
    h.secondEncryptionType = file.encryptionType;
    Bytes out(extendfs::MaxDataHeaderSize());
    const int n = h.Encode(out.data(), static_cast<unsigned>(out.size()), true);
    if (n <= 0)
        throw std::runtime_error("data header not encoded");
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

Bytes StoredFileBytes(const SChainFile& file, SFileLayout* pLayout)
{
    SFileLayout layout;
    Bytes out = HeaderBytes(file);
    layout.headerLength = out.size();
    for (char c : file.name) {
        out.push_back(static_cast<unsigned char>(c));
        if (!NarrowNameVersion(file.version))
            out.push_back(0);
    }
    layout.nameBytes = out.size() - layout.headerLength;
    Append(out, file.acl);
    layout.dataOffset = out.size();
    size_t nBlockBytes = 0;
    for (const SChainBlock& b : file.blocks)
        nBlockBytes += b.stored.size();
    // The blocks and the tables behind them without moving what came before.
    out.reserve(out.size() + nBlockBytes + 64 * file.entries.size() + 64 * file.blocks.size() + 4096);
    for (const SChainBlock& b : file.blocks) {
        layout.blockOffsets.push_back(out.size());
        Append(out, b.stored);
    }
    layout.blockOffsets.push_back(out.size());

    const int nKind = DeltaKindOfVersion(file.version);
    SDeltaHeaderFields fields;
    fields.dataOffset = static_cast<int64_t>(layout.dataOffset);
    fields.entries = static_cast<int64_t>(file.entries.size());
    fields.blocks = static_cast<int64_t>(file.blocks.size());
    fields.previousId = file.previous;
    fields.previousBackupTime = file.previousBackupTime;
    const SInfoTables tables = TablesOf(file);
    layout.infoOffset = out.size();
    Append(out, DeltaHeaderBytes(fields, nKind));
    Append(out, nKind == 2 ? CompressedInfoBytes(tables, file.damage.checksumType) : RawInfoBytes(tables));
    layout.infoSize = out.size() - layout.infoOffset;
    layout.sizeFieldOffset = out.size();
    const size_t nWidth = nKind == 2 ? 8 : 4;
    PutLE(out, layout.infoSize, nWidth);
    if (file.hasSignature)
        out.insert(out.end(), file.signature.begin(), file.signature.end());
    layout.fileSize = out.size();

    const SFileDamage& d = file.damage;
    if (d.changedBlock >= 0 && static_cast<size_t>(d.changedBlock) < file.blocks.size() &&
        !file.blocks[static_cast<size_t>(d.changedBlock)].stored.empty())
        out[layout.blockOffsets[static_cast<size_t>(d.changedBlock)]] ^= 0x5A;
    if (d.infoSizePastEnd)
        SetLE(out, layout.sizeFieldOffset, out.size() + 1, nWidth);
    if (d.truncateBy > 0)
        out.resize(d.truncateBy >= out.size() ? 0 : out.size() - d.truncateBy);
    if (pLayout)
        *pLayout = layout;
    return out;
}

std::string GenerationPath(const SDeltaChain& chain, CBasicPathManager& pathManager, int64_t nGeneration)
{
    std::string s;
    pathManager.GetSetPath(s, chain.ids[0], chain.ids[1], chain.ids[2], chain.ids[3], chain.ids[4], chain.ids[5],
                           nGeneration);
    return s;
}

bool WriteChainUnderRoot(const SDeltaChain& chain, CBasicPathManager& pathManager, const std::string& sRoot,
                         std::string& sWhy)
{
    for (const SChainFile& f : chain.files) {
        if (f.damage.missing)
            continue;
        const std::filesystem::path path = sRoot + "/" + GenerationPath(chain, pathManager, f.generation);
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        const Bytes bytes = StoredFileBytes(f);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) {
            sWhy = "cannot write " + path.string();
            return false;
        }
    }
    return true;
}

bool WriteChainToExtendFS(const SDeltaChain& chain, CBasicPathManager& pathManager,
                          extendfs::CExtendFSManager& fs, CApiError& error)
{
    for (const SChainFile& f : chain.files) {
        if (f.damage.missing)
            continue;
        const std::string sPath = GenerationPath(chain, pathManager, f.generation);
        const std::string sFolder = sPath.substr(0, sPath.rfind('/'));
        CSimpleErrorHolder folderErrors;
        if (!fs.CreateDirectory(sFolder.c_str(), &folderErrors, 0, 0, false)) {
            if (!folderErrors.m_Errors.empty())
                error = folderErrors.m_Errors.front();
            return false;
        }
        extendfs::CStoredFileWriter* pWriter = fs.CreateFile(sPath.c_str(), 1, error);
        if (!pWriter)
            return false;
        const Bytes bytes = StoredFileBytes(f);
        bool bOk = true;
        for (size_t nAt = 0; bOk && nAt < bytes.size(); nAt += 32768) {
            const size_t n = std::min<size_t>(32768, bytes.size() - nAt);
            bOk = pWriter->Write(bytes.data() + nAt, static_cast<int32_t>(n), error);
        }
        CSimpleErrorHolder holder;
        const bool bClosed = pWriter->Close(bOk ? extendfs::CStoredFileWriter::CLOSE_COMMIT
                                                : extendfs::CStoredFileWriter::CLOSE_DISCARD,
                                            &holder);
        delete pWriter;
        if (!bOk)
            return false;
        if (!bClosed) {
            if (!holder.m_Errors.empty())
                error = holder.m_Errors.front();
            return false;
        }
    }
    return true;
}

}  // namespace deltachain
