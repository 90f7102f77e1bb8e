// Records and messages of the operator requests that act on one node's data
// and that the director hands to that node over the cluster link unchanged:
// media orders (RestoreCD), a node's directories (QvSGetDirs), the
// validation and recompression of a backup set, emptying a location's
// trash, the initial import of seeded sets and the standby-VM restore.  The
// operator protocol and the cluster protocol carry the same classes under
// the same ids and versions.  Every 64-bit field travels as its low 32 bits,
// read back sign-extended; a character buffer of N bytes carries at most
// N/3 - 1 characters.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- RestoreCD (336, version 20): media orders, rows of cdrequests ----
// Operations: 0 cancel, 1 mark produced, 2 list all, 3 a node's buffer
// path, 4 produce, 5 whether the image is complete.
struct RestoreCDReq {
    int64_t m_nRequestId = 0;        // cdrequests.id
    int32_t m_nState = 0;            // the state the operator last saw
    int32_t m_nDiskCount = 0;
    double m_dPrice = 0;
    int64_t m_nBoxId = 0;
    char m_szProduceTime[63] = {};   // up to 20 characters
    int64_t m_nNodeId = 0;           // the node of the buffer directory; 0 or less: this node
    int64_t m_nWriterThreads = 0;
    int64_t m_nOptions = 0;
    std::string m_sBufferDir;
    char m_szUserName[153] = {};     // up to 50 characters
    int64_t m_nCopies = 0;
    double m_dUnitPrice = 0;
    double m_dFixedPrice = 0;
    int32_t m_nKeyMode = 0;          // 1 the client's key, 2 m_sKeyText, else none
    std::string m_sKeyText;          // a stored secret value
    int64_t m_nReason = 0;           // the restore reason code
    static const ApiRecordLayout& Layout();
};
struct RestoreCDResp {
    int64_t m_nImageState = 0;  // operation 5: 0 no image, -3 without its catalogue, -1 complete
    static const ApiRecordLayout& Layout();
};
struct RestoreCDList {
    int64_t m_nRequestId = 0;
    char m_szUserName[63] = {};      // up to 20 characters
    int64_t m_nAccountId = 0;
    char m_szAccountNum[33] = {};    // up to 10 characters
    int64_t m_nBoxId = 0;
    char m_szBoxNumber[39] = {};     // up to 12 characters
    int64_t m_nSetId = 0;
    int32_t m_nMediaWithoutCapacity = 0;
    std::string m_sSetName;
    char m_szReceivedTime[63] = {};  // up to 20 characters
    char m_szProduceTime[63] = {};   // up to 20 characters
    int32_t m_nState = 0;
    double m_dPrice = 0;
    int32_t m_nDiskCount = 0;
    char m_szMedia[48] = {};         // up to 15 characters
    int64_t m_nOptions = 0;
    char m_szMailing[246] = {};      // up to 81 characters
    char m_szTelephone[63] = {};     // up to 20 characters
    char m_szPerson[96] = {};        // up to 31 characters
    int64_t m_nFileCount = 0;
    double m_dFileKBytes = 0;
    double m_dVolumeKBytes = 0;
    int64_t m_nFailedFiles = 0;
    int64_t m_nWritingMinutes = 0;
    std::string m_sBufferDir;        // operation 3: the node's buffer path
    int64_t m_nNodeId = 0;
    int64_t m_nSpare1 = 0;
    double m_dSpare2 = 0;
    double m_dSpare3 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- QvSGetDirs (4384, version 1): a node's file systems and directories ----
// Operations: 0 the mounted file systems, 1 the subdirectories of m_sPath,
// 2 all its entries.
struct QvSGetDirsReq {
    std::string m_sPath;
    int32_t m_nParam1 = 0;           // m_nParam1 to m_abParam7 are carried, not used
    int64_t m_nParam2 = 0;
    int64_t m_nParam3 = 0;
    int64_t m_nParam4 = 0;
    std::string m_sParam5;
    std::string m_sParam6;
    uint16_t m_abParam7[64] = {};    // 128 bytes without a length
    int64_t m_nNodeId = 0;           // 0 or less: the receiving node
    static const ApiRecordLayout& Layout();
};
struct QvSGetDirsResp {
    std::string m_sPath;  // the directory the items belong to
    static const ApiRecordLayout& Layout();
};
struct QvSGetDirsList {
    std::string m_sName;  // a mount point, or an entry name without its path
    int32_t m_nKind = 0;  // 0 other, 2 removable, 3 fixed, 4 network, 5 optical, 6 memory,
                          // 15 system, 17 directory, 19 other entry
    static const ApiRecordLayout& Layout();
};

// ---- SysValidation (4880, version 1), SysCompression (4984, version 1) ----
// Operation 0 starts the validation or the recompression of one backup set
// on the node that holds it.
struct SysValidationReq {
    int64_t m_nAccountId = 0;
    int64_t m_nBoxId = 0;
    int64_t m_nSetId = 0;
    std::string m_sBoxNumber;
    std::string m_sSetName;
    int64_t m_nOptions = 0;
    int64_t m_nThreads = 0;
    int64_t m_nNodeId = 0;
    static const ApiRecordLayout& Layout();
};
struct SysValidationResp {
    static const ApiRecordLayout& Layout();
};
struct SysValidationList {
    static const ApiRecordLayout& Layout();
};
struct SysCompressionReq {
    int64_t m_nAccountId = 0;
    int64_t m_nBoxId = 0;
    int64_t m_nSetId = 0;
    std::string m_sBoxNumber;
    std::string m_sSetName;
    int64_t m_nOptions = 0;
    int64_t m_nThreads = 0;
    int64_t m_nNodeId = 0;
    static const ApiRecordLayout& Layout();
};
struct SysCompressionResp {
    static const ApiRecordLayout& Layout();
};
struct SysCompressionList {
    static const ApiRecordLayout& Layout();
};

// ---- EmptyTrash (5170, version 2) ----
// Operation 0 reads the server's default day count (configuration value 82);
// operation 1 empties the trash of one storage location.
struct EmptyTrashReq {
    int64_t m_nNodeId = 0;
    int64_t m_nLocationId = 0;
    int32_t m_nDays = 0;      // entries deleted at least this many days ago
    int32_t m_nThreads = 0;
    std::string m_sRequestedBy;
    static const ApiRecordLayout& Layout();
};
struct EmptyTrashResp {
    int32_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
struct EmptyTrashList {
    static const ApiRecordLayout& Layout();
};

// ---- StartInitImport (4398, version 4): seeded initial backups ----
// Operations: 0 list the sets under m_sPath, 1 register and import the
// items' sets, 2 register them only.
struct StartInitImportReq {
    std::string m_sPath;
    int64_t m_nAccountId = 0;
    int64_t m_nBoxId = 0;
    int64_t m_nLocationId = 0;     // below 1: the data is copied into storage
    char m_szBoxNumber[39] = {};   // up to 12 characters
    int64_t m_nMaxImports = 0;
    int64_t m_nThreads = 0;
    int64_t m_nNodeId = 0;         // 0 or less: the receiving node
    static const ApiRecordLayout& Layout();
};
struct StartInitImportResp {
    int64_t m_nSuggestedLocationId = 0;  // 0 none, -1 the locations could not be read
    static const ApiRecordLayout& Layout();
};
struct StartInitImportList {
    int64_t m_nSetNumber = 0;
    std::string m_sDescName;
    int32_t m_nKeyKind = 0;  // 0 none, 1 the client's key, 2 m_sKey
    std::string m_sKey;      // a stored secret value; empty in a listing
    static const ApiRecordLayout& Layout();
};

// ---- VUVRestore (5234, version 4): standby-VM restore of a backup set ----
// Operation 0 lists the restorable generations; 1 starts the restore.
struct VUVRestoreReq {
    int64_t m_nAccountId = 0;
    int64_t m_nBoxId = 0;
    int64_t m_nSetId = 0;
    int64_t m_nSelector = 0;     // the newest backup not later than this time; 0 the newest
    int64_t m_nNodeId = 0;
    int32_t m_nStrictCheck = 0;
    static const ApiRecordLayout& Layout();
};
struct VUVRestoreResp {
    static const ApiRecordLayout& Layout();
};
struct VUVRestoreList {
    int64_t m_nFileId = 0;
    int64_t m_nEntryNumber = 0;
    int64_t m_nGeneration = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(RestoreCD_Request_Msg, RestoreCDReq, RestoreCDList, 336, 20);
QV_DECLARE_MESSAGE(RestoreCD_Response_Msg, RestoreCDResp, RestoreCDList, 336, 20);
QV_DECLARE_MESSAGE(QvSGetDirs_Request_Msg, QvSGetDirsReq, QvSGetDirsList, 4384, 1);
QV_DECLARE_MESSAGE(QvSGetDirs_Response_Msg, QvSGetDirsResp, QvSGetDirsList, 4384, 1);
QV_DECLARE_MESSAGE(StartInitImport_Request_Msg, StartInitImportReq, StartInitImportList, 4398, 4);
QV_DECLARE_MESSAGE(StartInitImport_Response_Msg, StartInitImportResp, StartInitImportList, 4398, 4);
QV_DECLARE_MESSAGE(SysValidation_Request_Msg, SysValidationReq, SysValidationList, 4880, 1);
QV_DECLARE_MESSAGE(SysValidation_Response_Msg, SysValidationResp, SysValidationList, 4880, 1);
QV_DECLARE_MESSAGE(SysCompression_Request_Msg, SysCompressionReq, SysCompressionList, 4984, 1);
QV_DECLARE_MESSAGE(SysCompression_Response_Msg, SysCompressionResp, SysCompressionList, 4984, 1);
QV_DECLARE_MESSAGE(EmptyTrash_Request_Msg, EmptyTrashReq, EmptyTrashList, 5170, 2);
QV_DECLARE_MESSAGE(EmptyTrash_Response_Msg, EmptyTrashResp, EmptyTrashList, 5170, 2);
QV_DECLARE_MESSAGE(VUVRestore_Request_Msg, VUVRestoreReq, VUVRestoreList, 5234, 4);
QV_DECLARE_MESSAGE(VUVRestore_Response_Msg, VUVRestoreResp, VUVRestoreList, 5234, 4);
