// The migration dump's row records: sizes, writers and readers.
#include "activity/migration/migrecords.h"

#include <cstring>

#include "activity/migration/migbytes.h"
#include "activity/migration/migdumpreader.h"

namespace migdump {

size_t PutText(unsigned char* p, const std::string& sText)
{
    std::memcpy(p, sText.data(), sText.size());
    p[sText.size()] = 0;
    return sText.size() + 1;
}

void PutFixed(unsigned char* p, const std::string& sValue, size_t nWidth)
{
    const size_t n = sValue.size() < nWidth ? sValue.size() : nWidth;
    std::memcpy(p, sValue.data(), n);
    std::memset(p + n, 0, nWidth - n);
}

}  // namespace migdump

namespace migrecords_detail {

std::string ReadFixed(CMigRecordCursor& cursor, size_t nWidth)
{
    unsigned char bytes[32] = {};
    cursor.Bytes(bytes, nWidth);
    return std::string(reinterpret_cast<const char*>(bytes), nWidth);
}

}  // namespace migrecords_detail

size_t LocationRow::GetRecordSize() const
{
    size_t nSize = 4;
    for (const std::string& s : m_Texts)
        nSize += s.size() + 1;
    return nSize;
}

void LocationRow::Write(unsigned char* pBuffer) const
{
    migdump::PutU32(pBuffer, m_nId);
    unsigned char* p = pBuffer + 4;
    for (const std::string& s : m_Texts)
        p += migdump::PutText(p, s);
}

void LocationRow::Read(CMigRecordCursor& cursor)
{
    m_nId = cursor.S32();
    for (std::string& s : m_Texts)
        s = cursor.Text();
}

size_t CustomerRecordSize(const MigCustomerRow& row)
{
    return 41 + row.m_sAccountNum.size() + row.m_sCompanyName.size() + row.m_sContact.size() + row.m_sEmail.size() +
           row.m_sBrandingDir.size();
}

size_t ClientRecordSize(const MigClientRow& row)
{
    return 96 + row.m_sSerial.size() + row.m_sIpPhone.size() + row.m_sContact.size() + row.m_sDescription.size();
}

void WriteCustomerRecord(MigCustomerRow& row, unsigned char* pBuffer)
{
    using namespace migdump;
    row.m_nFlag &= ~kExportClearedFlags;
    unsigned char* p = pBuffer;
    PutU32(p, row.m_nAccountId);
    p += 4;
    p += PutText(p, row.m_sAccountNum);
    p += PutText(p, row.m_sCompanyName);
    p += PutText(p, row.m_sContact);
    PutU32(p, row.m_nLocationId);
    PutU32(p + 4, row.m_nStatus);
    PutU32(p + 8, row.m_nStatusDate);
    PutFixed(p + 12, row.m_sEncCookie, kCookieSize);
    p += 12 + kCookieSize;
    p += PutText(p, row.m_sEmail);
    PutU32(p, row.m_nFlag);
    p += 4;
    PutText(p, row.m_sBrandingDir);
}

void WriteClientRecord(MigClientRow& row, unsigned char* pBuffer)
{
    using namespace migdump;
    row.m_nFlags &= ~kExportClearedFlags;
    unsigned char* p = pBuffer;
    PutU32(p, row.m_nBoxId);
    p += 4;
    p += PutText(p, row.m_sSerial);
    PutU32(p, row.m_nStatus);
    PutU32(p + 4, row.m_nStatusDate);
    PutU32(p + 8, row.m_nType);
    PutU32(p + 12, row.m_nConnectType);
    p += 16;
    p += PutText(p, row.m_sIpPhone);
    PutU32(p, row.m_nFlags);
    PutU32(p + 4, row.m_nServiceStart);
    PutU32(p + 8, row.m_nServiceEnd);
    p += 12;
    p += PutText(p, row.m_sContact);
    PutU32(p, row.m_nLocationId);
    PutFixed(p + 4, row.m_sEncCookie, kCookieSize);
    PutU32(p + 4 + kCookieSize, row.m_nCreationDate);
    PutU32(p + 8 + kCookieSize, row.m_nBackupStatus);
    p += 12 + kCookieSize;
    p += PutText(p, row.m_sDescription);
    std::memset(p, 0, kClientReservedSize);
}

void WriteCustomerQuotaRecord(const MigCustomerQuotaRow& row, unsigned char* pBuffer)
{
    for (size_t i = 0; i < 16; ++i)
        migdump::PutU32(pBuffer + 4 * i, row.m_Fields[i]);
}

void WriteSetStatisticsRecord(const MigSetStatistics& stats, unsigned char* pBuffer)
{
    using namespace migdump;
    const int64_t counts[] = {stats.m_nAccountId, stats.m_nClientId, stats.m_nSetId,  stats.m_nFiles,
                              stats.m_nLinks,     stats.m_nDeltaFiles, stats.m_nObjects};
    for (size_t i = 0; i < 7; ++i)
        PutU32(pBuffer + 4 * i, counts[i]);
    const double sizes[] = {stats.m_dStoredBytes, stats.m_dOtherBytes, stats.m_dFileSize,
                            stats.m_dLinkSize,    stats.m_dDeltaSize,  stats.m_dDescriptionSize};
    for (size_t i = 0; i < 6; ++i)
        PutF64(pBuffer + 28 + 8 * i, sizes[i]);
}

void ReadCustomerRecord(CMigRecordCursor& cursor, MigCustomerRow& row)
{
    row.m_nAccountId = cursor.S32();
    row.m_sAccountNum = cursor.Text();
    row.m_sCompanyName = cursor.Text();
    row.m_sContact = cursor.Text();
    row.m_nLocationId = cursor.S32();
    row.m_nStatus = cursor.S32();
    row.m_nStatusDate = cursor.S32();
    row.m_sEncCookie = migrecords_detail::ReadFixed(cursor, migdump::kCookieSize);
    row.m_sEmail = cursor.Text();
    row.m_nFlag = cursor.S32();
    row.m_sBrandingDir = cursor.Text();
}

void ReadClientRecord(CMigRecordCursor& cursor, MigClientRow& row)
{
    row.m_nBoxId = cursor.S32();
    row.m_sSerial = cursor.Text();
    row.m_nStatus = cursor.S32();
    row.m_nStatusDate = cursor.S32();
    row.m_nType = cursor.S32();
    row.m_nConnectType = cursor.S32();
    row.m_sIpPhone = cursor.Text();
    row.m_nFlags = cursor.S32();
    row.m_nServiceStart = cursor.S32();
    row.m_nServiceEnd = cursor.S32();
    row.m_sContact = cursor.Text();
    row.m_nLocationId = cursor.S32();
    row.m_sEncCookie = migrecords_detail::ReadFixed(cursor, migdump::kCookieSize);
    row.m_nCreationDate = cursor.S32();
    row.m_nBackupStatus = cursor.S32();
    row.m_sDescription = cursor.Text();
    cursor.Skip(kClientReservedSize);
}

void ReadCustomerQuotaRecord(CMigRecordCursor& cursor, MigCustomerQuotaRow& row)
{
    for (int64_t& n : row.m_Fields)
        n = cursor.S32();
}

void ReadSetStatisticsRecord(CMigRecordCursor& cursor, MigSetStatistics& stats)
{
    int64_t* counts[] = {&stats.m_nAccountId, &stats.m_nClientId, &stats.m_nSetId,  &stats.m_nFiles,
                         &stats.m_nLinks,     &stats.m_nDeltaFiles, &stats.m_nObjects};
    for (int64_t* p : counts)
        *p = cursor.S32();
    double* sizes[] = {&stats.m_dStoredBytes, &stats.m_dOtherBytes, &stats.m_dFileSize,
                       &stats.m_dLinkSize,    &stats.m_dDeltaSize,  &stats.m_dDescriptionSize};
    for (double* p : sizes)
        *p = cursor.F64();
}

size_t ClusterRecordSize(const MigClusterRow& row)
{
    return 41 + row.m_sName.size();
}

size_t AddressRecordSize(const MigAddressRow& row)
{
    return 6 + row.m_sFrom.size() + row.m_sTo.size();
}

size_t LdapClientRecordSize(const MigLdapClientRow& row)
{
    return 14 + row.m_sDomain.size() + row.m_sUserName.size();
}

void WriteS32Fields(unsigned char* pBuffer, const int64_t* pFields, size_t nCount)
{
    for (size_t i = 0; i < nCount; ++i)
        migdump::PutU32(pBuffer + 4 * i, pFields[i]);
}

void ReadS32Fields(CMigRecordCursor& cursor, int64_t* pFields, size_t nCount)
{
    for (size_t i = 0; i < nCount; ++i)
        pFields[i] = cursor.S32();
}

void WriteLibraryFileRecord(const MigLibraryFileRow& row, unsigned char* pBuffer)
{
    using namespace migdump;
    PutFixed(pBuffer, row.m_sFirstSig, kSignatureSize);
    PutFixed(pBuffer + 16, row.m_sFullSig, kSignatureSize);
    PutU32(pBuffer + 32, row.m_nPubId);
    PutU32(pBuffer + 36, row.m_nAccountId);
    PutU32(pBuffer + 40, row.m_nBoxId);
    PutF64(pBuffer + 44, row.m_dFileSize);
    PutF64(pBuffer + 52, row.m_dStoredSize);
}

void WritePrivateFileRecord(const MigPrivateFileRow& row, unsigned char* pBuffer)
{
    using namespace migdump;
    PutFixed(pBuffer, row.m_sFirstSig, kSignatureSize);
    PutFixed(pBuffer + 16, row.m_sFullSig, kSignatureSize);
    WriteS32Fields(pBuffer + 32, row.m_Ids, 8);
    PutF64(pBuffer + 64, row.m_dFileSize);
}

void WriteClusterRecord(const MigClusterRow& row, unsigned char* pBuffer)
{
    using namespace migdump;
    PutU32(pBuffer, row.m_nBoxId);
    PutU32(pBuffer + 4, row.m_nClusterId);
    const size_t nText = PutText(pBuffer + 8, row.m_sName);
    PutFixed(pBuffer + 8 + nText, row.m_sRegNo, kRegNoSize);
}

void WriteAddressRecord(const MigAddressRow& row, unsigned char* pBuffer)
{
    using namespace migdump;
    PutU32(pBuffer, row.m_nBoxId);
    unsigned char* p = pBuffer + 4;
    p += PutText(p, row.m_sFrom);
    PutText(p, row.m_sTo);
}

void WriteLdapClientRecord(const MigLdapClientRow& row, unsigned char* pBuffer)
{
    using namespace migdump;
    PutU32(pBuffer, row.m_nBoxId);
    unsigned char* p = pBuffer + 4;
    p += PutText(p, row.m_sDomain);
    p += PutText(p, row.m_sUserName);
    PutU32(p, row.m_nFlag);
    PutU32(p + 4, row.m_nLastUpdate);
}

void ReadLibraryFileRecord(CMigRecordCursor& cursor, MigLibraryFileRow& row)
{
    row.m_sFirstSig = migrecords_detail::ReadFixed(cursor, kSignatureSize);
    row.m_sFullSig = migrecords_detail::ReadFixed(cursor, kSignatureSize);
    row.m_nPubId = cursor.S32();
    row.m_nAccountId = cursor.S32();
    row.m_nBoxId = cursor.S32();
    row.m_dFileSize = cursor.F64();
    row.m_dStoredSize = cursor.F64();
}

void ReadPrivateFileRecord(CMigRecordCursor& cursor, MigPrivateFileRow& row)
{
    row.m_sFirstSig = migrecords_detail::ReadFixed(cursor, kSignatureSize);
    row.m_sFullSig = migrecords_detail::ReadFixed(cursor, kSignatureSize);
    ReadS32Fields(cursor, row.m_Ids, 8);
    row.m_dFileSize = cursor.F64();
}

void ReadClusterRecord(CMigRecordCursor& cursor, MigClusterRow& row)
{
    row.m_nBoxId = cursor.S32();
    row.m_nClusterId = cursor.S32();
    row.m_sName = cursor.Text();
    row.m_sRegNo = migrecords_detail::ReadFixed(cursor, kRegNoSize);
}

void ReadAddressRecord(CMigRecordCursor& cursor, MigAddressRow& row)
{
    row.m_nBoxId = cursor.S32();
    row.m_sFrom = cursor.Text();
    row.m_sTo = cursor.Text();
}

void ReadLdapClientRecord(CMigRecordCursor& cursor, MigLdapClientRow& row)
{
    row.m_nBoxId = cursor.S32();
    row.m_sDomain = cursor.Text();
    row.m_sUserName = cursor.Text();
    row.m_nFlag = cursor.S32();
    row.m_nLastUpdate = cursor.S32();
}
