#include "activity/media/mediadisks.h"

#include <cstdio>
#include <vector>

#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/encfilestream.h"
#include "system/streams/pathdirectories.h"
#include "system/streams/removedirectory.h"
#include "util/unicodeconv.h"

namespace mediadisks {
namespace {

constexpr int32_t kLayoutErrorType = 0x301;
constexpr int kMaxTextUnits = 65535;

std::string Numbered(const char* pszPrefix, int64_t nNumber)
{
    char szName[48];
    std::snprintf(szName, sizeof szName, "%s%03lld", pszPrefix, static_cast<long long>(nNumber));
    return szName;
}

bool PathExists(const std::string& sPath)
{
    return PlatformAccess(sPath.c_str(), PlatformAccessExists);
}

std::string BuildSchemaText()
{
    static const char* const kLines[] = {
        "[mediafil.txt]", "ColNameHeader=false", "Format=TabDelimited", "CharacterSet=UNICODE",
        "Col1=diskid0 short", "Col2=diskid1 short", "Col3=flag long", "Col4=dirtype long", "Col5=pathid long",
        "Col6=fileid long", "Col7=hsize long", "Col8=filesize double", "Col9=fileorgsize double",
        "Col10=filestreamsize double", "Col11=backuptime long", "Col12=filename char width 254",
        "Col13=modifytime long", "Col14=gmttime long", "Col15=attributes long", "",
        "[mediapat.txt]", "ColNameHeader=false", "CharacterSet=UNICODE", "Format=TabDelimited", "Col1=id long",
        "Col2=shareid long", "Col3=dirid long", "Col4=dirtype long", "Col5=sharename char width 50",
        "Col6=dirname char width 254", "", "",
        "[mediamai.txt]", "ColNameHeader=False", "CharacterSet=UNICODE", "Format=TabDelimited",
        "Col1=fileid long", "Col2=subject char width 254", "Col3=attach_names  char width 254",
        "Col4=attach_number long", "Col5=mail_size long", "Col6=recv_time long", "Col7=creation_time long",
        "Col8=sendon_time long", "Col9=categories char width 254", "Col10=companies char width 50",
        "Col11=importance short", "Col12=to_addr char width 254", "Col13=from_addr char width 254",
        "Col14=bcc_addr char width 254", "Col15=cc_addr char width 254", "Col16=flag short",
        "Col17=priority short",
        "[mediaas4.txt]", "ColNameHeader=false", "Format=TabDelimited", "CharacterSet=UNICODE",
        "Col1=fileid long", "Col2=objectname char width 64", "Col3=objecttype char width 64",
        "Col4=size double"};
    std::string sText;
    for (const char* pszLine : kLines) {
        // Every line, the extra empty ones too, is followed by an empty line.
        if (*pszLine == '\0') {
            sText += '\n';
            continue;
        }
        sText += pszLine;
        sText += "\n\n";
    }
    return sText;
}

}  // namespace
}  // namespace mediadisks

bool CMediaSpace::CheckParameters(const MediaParameters& params, CApiError& error)
{
    if (params.nCapacityMiB <= 0)
        return true;
    if (params.nFileVariableOverhead + params.nBlockSize >= 1 && params.nGuardMiB < params.nCapacityMiB)
        return true;
    SetKeyError(error, mediadisks::kLayoutErrorType, "QVERR_CD_MEDIA_PARAMETERS_INVALID", params.nCapacityMiB, params.nGuardMiB,
                params.nFileVariableOverhead, params.nBlockSize);
    return false;
}

int64_t CMediaSpace::FreshDiskBytes() const
{
    if (!IsLimited())
        return 0;
    return (m_Params.nCapacityMiB - m_Params.nGuardMiB) * kMediaMiB;
}

int64_t CMediaSpace::Cost(int64_t nBytes) const
{
    const int64_t nUnit = Unit();
    if (nBytes <= 0 || nUnit <= 0)
        return m_Params.nFileFixedOverhead + (nBytes > 0 ? nBytes : 0);
    return m_Params.nFileFixedOverhead + (nBytes + nUnit - 1) / nUnit * nUnit;
}

int64_t CMediaSpace::FreeSpace(int64_t nRemaining) const
{
    if (!IsLimited())
        return kUnlimitedMediaSpace;
    const int64_t nUnit = Unit();
    const int64_t nFree = nRemaining - m_Params.nFileFixedOverhead;
    return nUnit > 0 ? nFree / nUnit * nUnit : nFree;
}

std::string MediaUnicodeFile(const std::string& sText)
{
    // The mark, at most mediadisks::kMaxTextUnits units, and the 0 unit str2unicode adds.
    std::vector<char> buffer(2 + 2 * mediadisks::kMaxTextUnits + 2);
    buffer[0] = static_cast<char>(0xFF);
    buffer[1] = static_cast<char>(0xFE);
    const int nUnits = str2unicode(sText, buffer.data() + 2, 2 * mediadisks::kMaxTextUnits, true);
    return std::string(buffer.data(), 2 + 2 * static_cast<size_t>(nUnits));
}

const std::string& MediaSchemaText()
{
    static const std::string sText = mediadisks::BuildSchemaText();
    return sText;
}

CMediaDiskLayout::CMediaDiskLayout(const std::string& sBufferDir, int64_t nRequestId, const MediaParameters& params,
                                   const std::string& sKey)
    : m_sBufferDir(sBufferDir), m_nRequestId(nRequestId), m_Space(params), m_sKey(sKey.substr(0, 32))
{
    if (m_sBufferDir.empty() || m_sBufferDir.back() != '/')
        m_sBufferDir += '/';
}

void CMediaDiskLayout::SetDiskTexts(const std::string& sLabel, const std::string& sShipTo)
{
    m_sLabel = sLabel;
    m_sShipTo = sShipTo;
}

std::string CMediaDiskLayout::RequestDirectory() const
{
    return m_sBufferDir + std::to_string(m_nRequestId);
}

std::string CMediaDiskLayout::SpillFilePath() const
{
    return RequestDirectory() + "/meta.db";
}

std::string CMediaDiskLayout::DiskDirectory(int64_t nDisk) const
{
    return RequestDirectory() + '/' + mediadisks::Numbered("DISK", nDisk);
}

std::string CMediaDiskLayout::CatalogDirectory(int64_t nDisk) const
{
    return DiskDirectory(nDisk) + "/catalog";
}

int64_t CMediaDiskLayout::GetFreeSpace() const
{
    return m_Space.FreeSpace(m_nRemaining);
}

void CMediaDiskLayout::ChargeSpace(int64_t nBytes)
{
    if (m_Space.IsLimited())
        m_nRemaining -= m_Space.Cost(nBytes);
}

bool CMediaDiskLayout::WriteWholeFile(const std::string& sPath, const void* pData, size_t nLength, CApiError& error,
                                      bool bEncipher) const
{
    const bool bKey = bEncipher && !m_sKey.empty();
    CQvEncFileStream stream(bKey ? reinterpret_cast<const unsigned char*>(m_sKey.data()) : nullptr,
                            bKey ? static_cast<uint32_t>(m_sKey.size()) : 0);
    bool bDone = stream.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error) &&
                 stream.Write(pData, static_cast<uint32_t>(nLength), error);
    CApiError closeError;
    if (stream.IsOpen() && !stream.Close(closeError) && bDone) {
        error = closeError;
        bDone = false;
    }
    if (!bDone)
        error.AddErrorText(sPath.c_str());
    return bDone;
}

bool CMediaDiskLayout::NewDisk(CApiError& error)
{
    ++m_nDisk;
    if (m_Space.IsLimited())
        m_nRemaining = m_Space.FreshDiskBytes();
    const std::string sDisk = DiskDirectory(m_nDisk);
    if (!CreatePathDirectories(sDisk, error))
        return false;
    const std::string sLabel = MediaUnicodeFile(m_sLabel);
    if (!WriteWholeFile(sDisk + '/' + mediadisks::Numbered("disk.", m_nDisk), sLabel.data(), sLabel.size(), error, false))
        return false;
    ChargeSpace(static_cast<int64_t>(sLabel.size()));
    const std::string sShipTo = MediaUnicodeFile(m_sShipTo);
    if (!WriteWholeFile(sDisk + "/ship.to", sShipTo.data(), sShipTo.size(), error, false))
        return false;
    ChargeSpace(static_cast<int64_t>(sShipTo.size()));
    return true;
}

bool CMediaDiskLayout::EnsureCatalogDirectory(int64_t nDisk, CApiError& error)
{
    const std::string sCatalog = CatalogDirectory(nDisk);
    if (mediadisks::PathExists(sCatalog))
        return true;
    if (!CreatePathDirectories(sCatalog, error))
        return false;
    const std::string& sSchema = MediaSchemaText();
    return WriteWholeFile(sCatalog + "/schema.ini", sSchema.data(), sSchema.size(), error, true);
}

bool CMediaDiskLayout::WriteContinueFile(int64_t nDisk, int64_t nValue, CApiError& error)
{
    if (!EnsureCatalogDirectory(nDisk, error))
        return false;
    const uint32_t nLow = static_cast<uint32_t>(nValue);
    const unsigned char bytes[4] = {static_cast<unsigned char>(nLow), static_cast<unsigned char>(nLow >> 8),
                                    static_cast<unsigned char>(nLow >> 16), static_cast<unsigned char>(nLow >> 24)};
    return WriteWholeFile(CatalogDirectory(nDisk) + "/continue.db", bytes, sizeof bytes, error, false);
}

bool CMediaDiskLayout::MoveToCatalog(const std::string& sPath, const std::string& sName, CApiErrorHolder* pHolder)
{
    CApiError error;
    long long nSize = 0;
    bool bDone = EnsureCatalogDirectory(m_nDisk, error) && platformfs::FileSize(sPath.c_str(), nSize, error);
    if (bDone && m_Space.IsLimited() && GetFreeSpace() < nSize) {
        // The new disk is not checked again: a file larger than an empty
        // disk still goes onto it (its remaining bytes then fall below 0).
        bDone = NewDisk(error) && EnsureCatalogDirectory(m_nDisk, error) &&
                WriteContinueFile(m_nDisk - 1, m_nDisk, error);
    }
    if (bDone)
        bDone = platformfs::FileMove((CatalogDirectory(m_nDisk) + '/' + sName).c_str(), sPath.c_str(), error);
    if (!bDone) {
        error.AddErrorText(sPath.c_str());
        if (pHolder != nullptr)
            pHolder->AddError(error);
        return false;
    }
    ChargeSpace(nSize);
    return true;
}

bool CMediaDiskLayout::CreateRequestDirectory(CApiErrorHolder* pHolder) const
{
    const std::string sRequest = RequestDirectory();
    if (mediadisks::PathExists(sRequest) && !RemoveDirectoryRecursive(sRequest, pHolder))
        return false;
    CApiError error;
    if (CreatePathDirectories(sRequest, error))
        return true;
    if (pHolder != nullptr)
        pHolder->AddError(error);
    return false;
}
