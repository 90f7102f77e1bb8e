// Messages with which an archiving job walks its backup set: the archive
// (ZekJobStartArchiving 4184/8), each directory (ZekJobScanDir 4186/3), each
// batch of files (ZekJobScanFile 4188/6), each generation (ZekJobGeneration
// 4190/7), each library file (ZekJobLibrary 4192/4) and the encryption of an
// archived delta base (ZekJobCheckFileEncryption 4796/1).  All but the file
// batch carry a request header and a response header and no item count;
// ZekJobScanFile carries its job id, then the files as items both ways.
//
// Field forms as in zeklinkmessages.h; a char[16] block travels as its 16
// bytes without a length.  Times are Unix seconds: the sender converts a
// stored Windows file time (100-ns units since 1601) to seconds since 1970,
// truncated toward zero, negative before 1970.
//
// The encryption cookies of the start request are secrets of the customer:
// the record clears them when destroyed; it is never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Operation codes of ZekJobGeneration and ZekJobLibrary.
constexpr int kZekJobOpRegister = 0;  // announces what is about to be sent; gives its id
constexpr int kZekJobOpLookup = 1;    // asks whether the archiving server holds it

// ---- ZekJobStartArchiving: opens or reopens the archive of one set ----

// Bits of m_lArchiveFlags.
constexpr int64_t kZekArchiveFlagOption2 = 0x1;   // the job's archive option value 2
constexpr int64_t kZekArchiveFlagJob = 0x2;       // another activity started the job as part of its own work
constexpr int64_t kZekArchiveFlagOption20 = 0x20; // the job's archive option value 0x20
constexpr int64_t kZekArchiveFlagOption40 = 0x40; // the job's archive option value 0x40

// 64 bytes of fixed fields, the double and the three texts.  The SetDesc
// fields are the five 32-bit values and two of the texts of the set root's
// directory description entry, in the order this server sends them.
struct ZekJobStartArchivingReq {
    ZekJobStartArchivingReq() = default;
    ZekJobStartArchivingReq(const ZekJobStartArchivingReq&) = default;
    ZekJobStartArchivingReq& operator=(const ZekJobStartArchivingReq&) = default;
    ~ZekJobStartArchivingReq();  // clears both cookies

    int64_t m_lJobId = 0;
    int64_t m_lArchiveFlags = 0;  // kZekArchiveFlag* bits; the others 0
    int32_t m_nSetDescValue2 = 0;
    int64_t m_lSetDescValue3 = 0;
    int64_t m_lSetDescValue5 = 0;
    int64_t m_lSetDescValue4 = 0;
    std::string m_sSetDescText3;
    std::string m_sSetDescText2;
    char m_abClientEncCookie[16] = {};   // qvbox.enc_cookie; zero when null
    char m_abAccountEncCookie[16] = {};  // customer.enc_cookie; zero when null
    double m_dExtraValue = 0;            // the installation's number, as in ZekJobInitialiseReq
    std::string m_sSessionLabel;         // archive_request.session_label or the starter's label
    int64_t m_lZekArchiveId = 0;         // the stored archive id under archive option 8, else 0
    int64_t m_lSetDescValue1 = 0;
    static const ApiRecordLayout& Layout();
};
// 4 bytes.
struct ZekJobStartArchivingResp {
    int64_t m_lZekArchiveId = 0;  // assigned or confirmed by the archiving server
    static const ApiRecordLayout& Layout();
};
struct ZekJobStartArchivingList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobScanDir: one stored directory ----

// 12 bytes and the path.
struct ZekJobScanDirReq {
    int64_t m_lJobId = 0;
    std::string m_sDirPath;       // the stored path without one trailing backslash
    int64_t m_lDirTypeWord = 0;   // the entry's type word, unmasked
    int64_t m_lClearFlag2 = 0;    // 1 when the set's header flag is clear, 0 when set
    static const ApiRecordLayout& Layout();
};
// 4 bytes.
struct ZekJobScanDirResp {
    int64_t m_lZekDirId = 0;
    static const ApiRecordLayout& Layout();
};
struct ZekJobScanDirList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobScanFile: one batch of a directory's files ----

// The most files one request announces.
constexpr size_t kZekScanFileBatch = 10000;
// Bits of m_lFileFlags: sent when the set's header flag is set; answered
// when no generation or base of the file needs a lookup.
constexpr int64_t kZekScanFileHeaderFlag = 0x2;
constexpr int64_t kZekScanFileKnown = 0x1;

// The job id alone, 4 bytes.
struct ZekJobScanFileReq {
    int64_t m_lJobId = 0;
    static const ApiRecordLayout& Layout();
};
// Never on the wire.
struct ZekJobScanFileResp {
    static const ApiRecordLayout& Layout();
};
// One file, the same record both ways: 16 bytes and the name.
struct ZekJobScanFileList {
    int64_t m_lZekDirId = 0;   // from the preceding ZekJobScanDir
    int64_t m_lFileId = 0;     // this server's id of the stored file
    std::string m_sFileName;   // sent; not read from the answer
    int64_t m_lZekFileId = 0;  // 0 in the request; the archiving server's id in the answer
    int64_t m_lFileFlags = 0;  // kZekScanFile* bits
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobGeneration: one stored generation of a file ----

// 44 bytes.  The lookup (kZekJobOpLookup) sends both times 0 and
// m_lBaseLookup 1 when it asks for the base of a delta; the registration
// (kZekJobOpRegister) sends the file times and m_lBaseLookup 0.
struct ZekJobGenerationReq {
    int64_t m_lJobId = 0;
    int64_t m_lZekDirId = 0;
    int64_t m_lZekFileId = 0;
    int64_t m_lBackupTime = 0;  // the data header's backup time
    double m_dFirstSize = 0;    // the data header's two size fields
    double m_dSecondSize = 0;
    int64_t m_lFirstTime = 0;   // the data header's two file times, Unix seconds
    int64_t m_lSecondTime = 0;
    int64_t m_lBaseLookup = 0;
    static const ApiRecordLayout& Layout();
};
// 8 bytes.
struct ZekJobGenerationResp {
    int64_t m_lZekGenerationId = 0;  // 0: the archiving server does not hold it
    int64_t m_lChainLength = 0;      // the archived chain ending there (base lookups)
    static const ApiRecordLayout& Layout();
};
struct ZekJobGenerationList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobLibrary: one library file a generation points to ----

// 32 bytes.
struct ZekJobLibraryReq {
    int64_t m_lJobId = 0;
    int64_t m_lLibraryFileId = 0;     // public_files.pub_id
    double m_dFileSize = 0;           // public_files.file_size, a whole number; 0 without a row
    char m_abFullSignature[16] = {};  // public_files.full_sig; zero without a row
    static const ApiRecordLayout& Layout();
};
// 4 bytes.
struct ZekJobLibraryResp {
    int64_t m_lZekLibraryId = 0;  // below 1: the archiving server does not hold it
    static const ApiRecordLayout& Layout();
};
struct ZekJobLibraryList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobCheckFileEncryption: the IV of an archived delta base ----

// 16 bytes.
struct ZekJobCheckFileEncryptionReq {
    int64_t m_lJobId = 0;
    int64_t m_lZekDirId = 0;
    int64_t m_lZekFileId = 0;
    int64_t m_lZekGenerationId = 0;  // the archived base a new delta would build on
    static const ApiRecordLayout& Layout();
};
// 16 bytes.
struct ZekJobCheckFileEncryptionResp {
    char m_abIV[16] = {};  // the initialisation vector recorded for that generation
    static const ApiRecordLayout& Layout();
};
struct ZekJobCheckFileEncryptionList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ZekJobStartArchiving_Request_Msg, ZekJobStartArchivingReq, ZekJobStartArchivingList, 4184, 8);
QV_DECLARE_MESSAGE(ZekJobStartArchiving_Response_Msg, ZekJobStartArchivingResp, ZekJobStartArchivingList, 4184, 8);
QV_DECLARE_MESSAGE(ZekJobScanDir_Request_Msg, ZekJobScanDirReq, ZekJobScanDirList, 4186, 3);
QV_DECLARE_MESSAGE(ZekJobScanDir_Response_Msg, ZekJobScanDirResp, ZekJobScanDirList, 4186, 3);
QV_DECLARE_MESSAGE(ZekJobScanFile_Request_Msg, ZekJobScanFileReq, ZekJobScanFileList, 4188, 6);
QV_DECLARE_MESSAGE(ZekJobScanFile_Response_Msg, ZekJobScanFileResp, ZekJobScanFileList, 4188, 6);
QV_DECLARE_MESSAGE(ZekJobGeneration_Request_Msg, ZekJobGenerationReq, ZekJobGenerationList, 4190, 7);
QV_DECLARE_MESSAGE(ZekJobGeneration_Response_Msg, ZekJobGenerationResp, ZekJobGenerationList, 4190, 7);
QV_DECLARE_MESSAGE(ZekJobLibrary_Request_Msg, ZekJobLibraryReq, ZekJobLibraryList, 4192, 4);
QV_DECLARE_MESSAGE(ZekJobLibrary_Response_Msg, ZekJobLibraryResp, ZekJobLibraryList, 4192, 4);
QV_DECLARE_MESSAGE(ZekJobCheckFileEncryption_Request_Msg, ZekJobCheckFileEncryptionReq,
                   ZekJobCheckFileEncryptionList, 4796, 1);
QV_DECLARE_MESSAGE(ZekJobCheckFileEncryption_Response_Msg, ZekJobCheckFileEncryptionResp,
                   ZekJobCheckFileEncryptionList, 4796, 1);
