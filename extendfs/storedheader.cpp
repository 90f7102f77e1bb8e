#include "extendfs/storedheader.h"

#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace extendfs {

namespace {

constexpr int32_t kStoredHeaderErrorType = 0x301;

// UTF-16LE to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(const unsigned char* p, unsigned nBytes)
{
    std::string sOut;
    for (unsigned n = 0; n + 1 < nBytes; n += 2) {
        uint32_t c = static_cast<uint32_t>(p[n] | (p[n + 1] << 8));
        if (c >= 0xD800 && c < 0xDC00 && n + 3 < nBytes) {
            const uint32_t low = static_cast<uint32_t>(p[n + 2] | (p[n + 3] << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                n += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            sOut += static_cast<char>(c);
        } else if (c < 0x800) {
            sOut += static_cast<char>(0xC0 | (c >> 6));
            sOut += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            sOut += static_cast<char>(0xE0 | (c >> 12));
            sOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            sOut += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            sOut += static_cast<char>(0xF0 | (c >> 18));
            sOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            sOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            sOut += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return sOut;
}

// The record's fields from a decoded header; the name's length in bytes.
void FillRecord(const CDataHeader& header, SStoredNameRecord& record, unsigned& nNameBytes)
{
    record.nVersion = header.version;
    record.nFileFlags = header.fileFlags;
    record.nFileSize = header.fileSize;
    record.nStreamSize = header.streamSize;
    record.nBackupTime = header.backupTime;
    record.nLibraryLinkId = header.libraryLinkId;
    record.bNameIsUnicode = header.nameIsUnicode;
    nNameBytes = header.nameIsUnicode ? header.nameLength * 2u : header.nameLength;
}

} // namespace

int DecodeStoredHeader(const unsigned char* pBytes, unsigned nLength, SStoredNameRecord& record,
                       unsigned& nNameBytes, CApiError& error)
{
    CDataHeader header;
    InitDataHeader(header);
    const int nDecoded = DecodeDataHeader(header, pBytes, nLength, error);
    if (nDecoded > 0)
        FillRecord(header, record, nNameBytes);
    return nDecoded;
}

bool ReadFileNameRecord(const std::string& sPath, SStoredNameRecord& record, CApiError& error)
{
    ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(sPath.c_str(), ExtendBinaryFile::FLAG_READ, error);
    if (pFile == nullptr)
        return false;
    record = SStoredNameRecord();
    record.nStoredSize = pFile->GetSize();
    CDataHeader header;
    InitDataHeader(header);
    bool bResult = false;
    if (ReadFileHeaderFromReader(*pFile, header, error)) {
        unsigned nNameBytes = 0;
        FillRecord(header, record, nNameBytes);
        std::vector<unsigned char> name(nNameBytes);
        const int32_t nRead = nNameBytes == 0 ? 0 : pFile->Read(name.data(), static_cast<int32_t>(nNameBytes), error);
        if (nRead == static_cast<int32_t>(nNameBytes)) {
            record.sName = record.bNameIsUnicode ? Utf16ToUtf8(name.data(), nNameBytes)
                                                 : std::string(name.begin(), name.end());
            bResult = true;
        } else if (nRead >= 0) {
            SetKeyError(error, kStoredHeaderErrorType, "QVERR_SHORT_FILE_NAME_READ");
        }
    }
    pFile->Release();
    if (!bResult)
        error.m_sText += " " + sPath;
    return bResult;
}

}  // namespace extendfs
