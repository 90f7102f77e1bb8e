// The records of the migration dump that carry a whole table row, their
// sizes, writers and readers (the layouts are fixed; integers 32-bit, sizes
// f64, texts NUL-ended, fixed byte fields cut or zero-padded):
//   1  customer record        41 + T   (MigCustomerRow)
//   2  client record          96 + T   (MigClientRow; 64 + T of fields, then
//                                       32 reserved zero bytes)
//   3  location record        14 + T   (LocationRow)
//  16  customer quota record  64       (MigCustomerQuotaRow)
//  20  library file record    60       (MigLibraryFileRow)
//  21  private file record    72       (MigPrivateFileRow)
//  22  library link record    32       (eight 32-bit fields, WriteS32Fields)
//  23  set statistics record  76       (MigSetStatistics)
//  27  client cluster record  41 + T   (MigClusterRow)
//  28  client address record   6 + T   (MigAddressRow)
//  29  LDAP client record     14 + T   (MigLdapClientRow)
// Types 17 and 19 are 32-bit fields only (WriteS32Fields).
// T is the sum of the text lengths without their NUL bytes.  The writers
// serialise into a buffer of the record's size (CMigDumpWriter::BeginRecord
// gives one); the readers decode one record from a cursor and leave it past
// the record.  No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CMigRecordCursor;

namespace migdump {

// Record types of the dump.
enum RecordType : int64_t {
    kRecordCustomer = 1,
    kRecordClient = 2,
    kRecordLocation = 3,
    kRecordCountry = 11,
    kRecordProvince = 12,
    kRecordCustomerQuota = 16,
    kRecordClientQuota = 17,
    kRecordClientTools = 18,
    kRecordBandwidth = 19,
    kRecordLibraryFile = 20,
    kRecordPrivateFile = 21,
    kRecordLibraryLink = 22,
    kRecordSetStatistics = 23,
    kRecordClientCluster = 27,
    kRecordClientAddress = 28,
    kRecordLdapClient = 29,
};

// The flag bits a customer or client record never carries.
constexpr int64_t kExportClearedFlags = 0x30;
constexpr size_t kCookieSize = 16;

// Writes sText and its NUL at p; returns the bytes written.
size_t PutText(unsigned char* p, const std::string& sText);
// Copies nWidth bytes of sValue (cut, or padded with zero bytes).
void PutFixed(unsigned char* p, const std::string& sValue, size_t nWidth);

}  // namespace migdump

struct MigCustomerRow {
    int64_t m_nAccountId = 0;
    std::string m_sAccountNum;
    std::string m_sCompanyName;
    std::string m_sContact;
    int64_t m_nLocationId = 0;
    int64_t m_nStatus = 0;
    int64_t m_nStatusDate = 0;
    std::string m_sEncCookie;  // written as 16 bytes
    std::string m_sEmail;
    int64_t m_nFlag = 0;
    std::string m_sBrandingDir;
};

struct MigClientRow {
    int64_t m_nBoxId = 0;
    std::string m_sSerial;  // qvbox_snum
    int64_t m_nStatus = 0;
    int64_t m_nStatusDate = 0;
    int64_t m_nType = 0;
    int64_t m_nConnectType = 0;
    std::string m_sIpPhone;
    int64_t m_nFlags = 0;
    int64_t m_nServiceStart = 0;
    int64_t m_nServiceEnd = 0;
    std::string m_sContact;
    int64_t m_nLocationId = 0;
    std::string m_sEncCookie;  // written as 16 bytes
    int64_t m_nCreationDate = 0;
    int64_t m_nBackupStatus = 0;
    std::string m_sDescription;
};

struct MigCustomerQuotaRow {
    // account_id, flag, quota, quota_unit, method, warning_level1..3,
    // stop_level, box_quota, box_quota_unit, box_method,
    // box_warning_level1..3, box_stop_level.
    int64_t m_Fields[16] = {};
};

struct MigSetStatistics {
    int64_t m_nAccountId = 0;
    int64_t m_nClientId = 0;
    int64_t m_nSetId = 0;
    int64_t m_nFiles = 0;          // kinds 102 and 104, generation above 0
    int64_t m_nLinks = 0;          // kind 103
    int64_t m_nDeltaFiles = 0;     // kind 105, generation above 0
    int64_t m_nObjects = 0;        // directories created and descriptions loaded
    double m_dStoredBytes = 0;     // kinds 102-104, 105 with generation above 0
    double m_dOtherBytes = 0;      // kind 105, generation 0 or less
    double m_dFileSize = 0;        // protected size, kinds 102 and 104
    double m_dLinkSize = 0;        // protected size, kind 103
    double m_dDeltaSize = 0;       // protected size, kind 105
    double m_dDescriptionSize = 0; // kind 120 stored sizes
};

// A location row: id and ten texts (name, addr1, addr2, city, prov_state,
// postal_zip, country, phone, fax, email_addr).
struct LocationRow {
    int64_t m_nId = 0;
    std::string m_Texts[10];

    size_t GetRecordSize() const;
    void Write(unsigned char* pBuffer) const;
    void Read(CMigRecordCursor& cursor);
};

struct MigLibraryFileRow {
    std::string m_sFirstSig;  // 16 bytes
    std::string m_sFullSig;   // 16 bytes
    int64_t m_nPubId = 0;
    int64_t m_nAccountId = 0;
    int64_t m_nBoxId = 0;
    double m_dFileSize = 0;
    double m_dStoredSize = 0;  // qv_size
};

struct MigPrivateFileRow {
    std::string m_sFirstSig;  // 16 bytes
    std::string m_sFullSig;   // 16 bytes
    // account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id,
    // backup_time.
    int64_t m_Ids[8] = {};
    double m_dFileSize = 0;
};

struct MigClusterRow {
    int64_t m_nBoxId = 0;
    int64_t m_nClusterId = 0;
    std::string m_sName;
    std::string m_sRegNo;  // 32 bytes
};

struct MigAddressRow {
    int64_t m_nBoxId = 0;
    std::string m_sFrom;
    std::string m_sTo;
};

struct MigLdapClientRow {
    int64_t m_nBoxId = 0;
    std::string m_sDomain;
    std::string m_sUserName;
    int64_t m_nFlag = 0;
    int64_t m_nLastUpdate = 0;
};

constexpr size_t kCustomerQuotaRecordSize = 64;
constexpr size_t kLibraryFileRecordSize = 60;
constexpr size_t kPrivateFileRecordSize = 72;
constexpr size_t kLibraryLinkRecordSize = 32;
constexpr size_t kSignatureSize = 16;
constexpr size_t kRegNoSize = 32;
constexpr size_t kSetStatisticsRecordSize = 76;
constexpr size_t kClientReservedSize = 32;

size_t CustomerRecordSize(const MigCustomerRow& row);
// The whole record, the 32 reserved bytes included (96 + T).
size_t ClientRecordSize(const MigClientRow& row);

size_t ClusterRecordSize(const MigClusterRow& row);
size_t AddressRecordSize(const MigAddressRow& row);
size_t LdapClientRecordSize(const MigLdapClientRow& row);

// nCount 32-bit fields (records 17, 19 and 22).
void WriteS32Fields(unsigned char* pBuffer, const int64_t* pFields, size_t nCount);
void ReadS32Fields(CMigRecordCursor& cursor, int64_t* pFields, size_t nCount);

void WriteLibraryFileRecord(const MigLibraryFileRow& row, unsigned char* pBuffer);
void WritePrivateFileRecord(const MigPrivateFileRow& row, unsigned char* pBuffer);
void WriteClusterRecord(const MigClusterRow& row, unsigned char* pBuffer);
void WriteAddressRecord(const MigAddressRow& row, unsigned char* pBuffer);
void WriteLdapClientRecord(const MigLdapClientRow& row, unsigned char* pBuffer);
void ReadLibraryFileRecord(CMigRecordCursor& cursor, MigLibraryFileRow& row);
void ReadPrivateFileRecord(CMigRecordCursor& cursor, MigPrivateFileRow& row);
void ReadClusterRecord(CMigRecordCursor& cursor, MigClusterRow& row);
void ReadAddressRecord(CMigRecordCursor& cursor, MigAddressRow& row);
void ReadLdapClientRecord(CMigRecordCursor& cursor, MigLdapClientRow& row);

// Each writer clears bits 4 and 5 of the row's flag word before writing it.
void WriteCustomerRecord(MigCustomerRow& row, unsigned char* pBuffer);
// Writes the fields up to description (64 + T bytes) and the 32 reserved
// zero bytes after them: ClientRecordSize bytes.
void WriteClientRecord(MigClientRow& row, unsigned char* pBuffer);
void WriteCustomerQuotaRecord(const MigCustomerQuotaRow& row, unsigned char* pBuffer);
void WriteSetStatisticsRecord(const MigSetStatistics& stats, unsigned char* pBuffer);

void ReadCustomerRecord(CMigRecordCursor& cursor, MigCustomerRow& row);
// Steps past the 32 reserved bytes too.
void ReadClientRecord(CMigRecordCursor& cursor, MigClientRow& row);
void ReadCustomerQuotaRecord(CMigRecordCursor& cursor, MigCustomerQuotaRow& row);
void ReadSetStatisticsRecord(CMigRecordCursor& cursor, MigSetStatistics& stats);
