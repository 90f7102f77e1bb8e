#include "qvdelta/archiverecord.h"

namespace {

void PutLE(std::string& out, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out += static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

}  // namespace

void AppendArchiveRecordHead(std::string& out, const extendfs::CDataHeader& header, int64_t nFileId,
                             const std::string& sName)
{
    const bool bSecondPair = (header.headerFlags & extendfs::kHeaderFlagSecondCipher) != 0;
    out += "ZEK";
    PutLE(out, bSecondPair ? 3 : 2, 1);
    PutLE(out, 0, 3);
    PutLE(out, static_cast<uint64_t>(nFileId) & 0xFFFFFFFFu, 4);
    PutLE(out, header.auxFlag ? 1 : 0, 1);
    PutLE(out, 0, 3);
    PutLE(out, sName.size(), 4);
    out += sName;
    PutLE(out, header.compressionType, 1);
    PutLE(out, header.encryptionType, 1);
    PutLE(out, header.fileFlags, 4);
    PutLE(out, header.fileAttributes, 4);
    PutLE(out, static_cast<uint64_t>(header.backupTime), 4);
    PutLE(out, header.fileTime1High, 4);
    PutLE(out, header.fileTime1Low, 4);
    PutLE(out, header.modifyTimeHigh, 4);
    PutLE(out, header.modifyTimeLow, 4);
    PutLE(out, header.fileSize, 8);
    PutLE(out, header.streamSize, 8);
    PutLE(out, 5, 1);
    PutLE(out, header.headerFlags, 4);
    out.append(reinterpret_cast<const char*>(header.encryptIv), sizeof(header.encryptIv));
    if (bSecondPair) {
        PutLE(out, header.secondEncryptionType, 1);
        out.append(reinterpret_cast<const char*>(header.secondIv), sizeof(header.secondIv));
    }
    PutLE(out, header.aclLength, 4);
}
