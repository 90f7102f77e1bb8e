// Messages of the standby-VM link that build a standby machine on an ESX
// host: VUVVersion (5248/1, the version exchange that opens every link),
// VUVMachine (5244/10), VUVDisk (5238/8) and VUVFile (5242/2, posted
// without an answer).  Which parts travel for each operation is the set's
// table (vuvmessageset.h); the records below are the bodies, fields in
// wire order, which is also their order in memory.
//
// Field forms: an int64_t member travels as the XDR int32 of its low 32
// bits and is read back sign-extended; a std::string as UTF-16 with an
// int32 byte count (a reader keeps at most 15150 bytes); a char[n] array
// marked raw as its n bytes without a length, zero-padded to 4; a counted
// block as an int32 length and the bytes (the writer sends its length, a
// reader keeps at most the buffer's size and skips the rest).
//
// The ESX password and the two data keys of VUVMachineReq are secrets: they
// are never logged, dumped or put into error texts, and the record wipes
// them when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

class CApiError;

// ---- VUVVersion: the version exchange ----

// Operation 0 only: items each way, no headers.  The request carries two
// items (this server's version, the lowest standby-VM server version it
// accepts), the answer's first item is the standby-VM server's version,
// its first number negated when that server runs on Windows.
struct VUVVersionReq {
    static const ApiRecordLayout& Layout();
};
struct VUVVersionResp {
    static const ApiRecordLayout& Layout();
};
// 16 bytes.
struct VUVVersionList {
    int32_t m_nMajor = 0;
    int32_t m_nMinor = 0;
    int32_t m_nRelease = 0;
    int32_t m_nBuild = 0;
    static const ApiRecordLayout& Layout();
};

// ---- VUVMachine: one standby machine ----

// Operation codes of VUVMachine.
enum : int32_t {
    kVUVMachineOpDelete = 0,
    kVUVMachineOpOpen = 1,
    kVUVMachineOpCreate = 2,
    kVUVMachineOpActivateIncremental = 3,
    kVUVMachineOpRequestRename = 4,
    kVUVMachineOpRequestReconfigure = 5,
    kVUVMachineOpClose = 6,
    kVUVMachineOpCloseIncremental = 7,
};

// Bytes of an ESX password's text in the 33-byte field (a zero byte
// follows it).
constexpr size_t kVUVEsxPasswordMax = 32;

// Puts an ESX password into a 33-byte field: its text and zero bytes up to
// the end.  A text longer than 32 bytes is refused with
// "QVERR_INVALID_DATA_LEN" (the text itself is not named) and the field is
// left all zero, so that nothing of it is sent.
bool SetVUVEsxPassword(char (&field)[kVUVEsxPasswordMax + 1], std::string_view sPassword, CApiError& error);

// Key bytes of a data key of the encryption type code: 2 gives 8, 3 and 6
// 16, 4 and 7 24, 5 and 8 32, any other code 0.
size_t VUVKeyLength(int32_t nType);

// 324 bytes plus the six texts.
struct VUVMachineReq {
    VUVMachineReq() = default;
    VUVMachineReq(const VUVMachineReq&) = default;
    VUVMachineReq& operator=(const VUVMachineReq&) = default;
    ~VUVMachineReq();  // wipes the password and the keys

    int64_t m_lMachineId = 0;          // the standby-VM server's handle; 0 until Open answered one
    std::string m_sEsxAddress;         // vuv_esx.addr
    std::string m_sEsxUser;            // vuv_esx.username
    char m_szEsxPassword[33] = {};     // raw: the decoded password, zero bytes after it
    std::string m_sHost;               // vuv_machines.host
    std::string m_sDatacenter;         // vuv_machines.datacenter
    std::string m_sFolder;             // vuv_machines.folder; Delete: the path of the machine to delete
    std::string m_sMachineName;        // the standby name; RequestRename: the new one
    char m_szClientKey[128] = {};      // raw: the client's data key, zero bytes after it
    int32_t m_nClientKeyType = 0;      // its encryption type code
    char m_szAccountKey[128] = {};     // raw: the account's data key, zero bytes after it
    int32_t m_nAccountKeyType = 0;     // its encryption type code
    int64_t m_lDiskCount = 0;          // disks of the source machine (and request items)
    int64_t m_lReserved = 0;           // always 0
    int64_t m_lFlags = 0;              // stored flags plus the operation's bits
    int64_t m_lConfigGeneration = 0;   // configuration generation this build uses
    int64_t m_lLastGeneration = 0;     // generation the standby machine was last built from

    // Sets a key field and its type: exactly VUVKeyLength(nType) bytes of the
    // key are copied (fewer when the key is shorter), the rest of the 128
    // bytes is zero; a type outside 2 to 8 leaves the field all zero.
    void SetClientKey(int32_t nType, std::string_view sKey);
    void SetAccountKey(int32_t nType, std::string_view sKey);
    static const ApiRecordLayout& Layout();
};
// 8 bytes plus the text.
struct VUVMachineResp {
    int64_t m_lMachineId = 0;  // the standby machine's handle
    std::string m_sMessage;    // the result's text
    int64_t m_lStatus = 0;     // 0 success, else a failure code
    static const ApiRecordLayout& Layout();
};
// 4 bytes plus the two texts.  Request: one per disk (datastore, key);
// answer to Open: a machine on the target (name, number); answer to Close:
// a disk's change id and key.
struct VUVMachineList {
    std::string m_sName;
    std::string m_sExtra;  // never filled, never read
    int64_t m_lKey = 0;
    static const ApiRecordLayout& Layout();
};

// ---- VUVDisk: one disk (or the configuration file) of a standby machine ----

enum : int32_t {
    kVUVDiskOpStatus = 1,
    kVUVDiskOpOpen = 2,
    kVUVDiskOpActivateIncremental = 3,
    kVUVDiskOpRequestChanged = 4,
    kVUVDiskOpRequestQueue = 5,
    kVUVDiskOpClose = 6,
    kVUVDiskOpCloseIncremental = 7,
    kVUVDiskOpOpenProgress = 8,
};

// The disk key of a machine's configuration file.
constexpr int64_t kVUVConfigFileDiskKey = 39321;
// Bytes of a VUVDisk data block (ActivateIncremental sends 1024).
constexpr size_t kVUVDiskDataMax = 32800;

// 12 bytes plus the text and the padded data.
struct VUVDiskReq {
    int64_t m_lMachineId = 0;
    std::string m_sFileName;               // "config.txt" or the disk's file name
    int32_t m_nDataLen = 0;
    char m_bufData[kVUVDiskDataMax] = {};  // empty but in ActivateIncremental
    int64_t m_lDiskKey = 0;
    static const ApiRecordLayout& Layout();
};
// 20 bytes plus the text.
struct VUVDiskResp {
    int64_t m_lState = 0;     // 1 finished (OpenProgress, RequestQueue)
    int64_t m_lQueued = 0;    // Status: data messages not yet processed
    int64_t m_lResult = 0;    // 0 success
    std::string m_sMessage;
    double m_dBytesDone = 0;  // running total of processed bytes
    static const ApiRecordLayout& Layout();
};
// 4 bytes (the data's length) plus the two texts and the padded data; only
// answers carry items.
struct VUVDiskList {
    std::string m_sInfo;   // a text for the activity's log
    std::string m_sExtra;  // not read
    int32_t m_nDataLen = 0;
    char m_bufData[kVUVDiskDataMax] = {};  // not read
    static const ApiRecordLayout& Layout();
};

// ---- VUVFile: file data and changed blocks, posted ----

enum : int32_t {
    kVUVFileOpData = 0,
    kVUVFileOpChangedBlock = 1,
};

// Bytes of one VUVFile data field.
constexpr size_t kVUVFileDataMax = 66560;
// Bytes of a changed block's header in front of its data.
constexpr size_t kVUVChangedBlockHeaderBytes = 14;

// 20 bytes plus the padded data.
struct VUVFileReq {
    int64_t m_lMachineId = 0;
    int64_t m_lDiskKey = 0;
    int64_t m_lBlockIndex = 0;  // ChangedBlock: the block's index
    int64_t m_lReserved = 0;    // always 0
    int32_t m_nDataLen = 0;
    char m_bufData[kVUVFileDataMax] = {};
    static const ApiRecordLayout& Layout();
};
struct VUVFileResp {
    static const ApiRecordLayout& Layout();
};
struct VUVFileList {
    static const ApiRecordLayout& Layout();
};

// The header of a changed block (little-endian integers).
struct VUVChangedBlockHeader {
    uint8_t nKind = 0;      // the block's kind byte from the block reconstruction
    uint8_t nKeyType = 0;   // low byte of the client key's encryption type code
    uint32_t nLength = 0;   // bytes of block data that follow
    uint64_t nOrdinal = 0;  // the block's index minus the disk's first block index
};

// Puts a changed block into the request's data field: the 14 header bytes
// (kind, key type, length n, ordinal) and the n block bytes.  A block whose
// n + 14 bytes exceed 66560 is refused with "QVERR_INVALID_DATA_LEN" and the
// request is left unchanged.
bool SetVUVChangedBlock(VUVFileReq& request, const VUVChangedBlockHeader& header, const void* pBlock,
                        size_t nBlockBytes, CApiError& error);
// Reads the header of a changed block's data field; false when the field is
// shorter than the header or its length disagrees with the bytes behind it.
bool ReadVUVChangedBlock(const VUVFileReq& request, VUVChangedBlockHeader& header);

QV_DECLARE_MESSAGE(VUVVersion_Request_Msg, VUVVersionReq, VUVVersionList, 5248, 1);
QV_DECLARE_MESSAGE(VUVVersion_Response_Msg, VUVVersionResp, VUVVersionList, 5248, 1);
QV_DECLARE_MESSAGE(VUVMachine_Request_Msg, VUVMachineReq, VUVMachineList, 5244, 10);
QV_DECLARE_MESSAGE(VUVMachine_Response_Msg, VUVMachineResp, VUVMachineList, 5244, 10);
QV_DECLARE_MESSAGE(VUVDisk_Request_Msg, VUVDiskReq, VUVDiskList, 5238, 8);
QV_DECLARE_MESSAGE(VUVDisk_Response_Msg, VUVDiskResp, VUVDiskList, 5238, 8);
// Posted without an answer: no response class.
QV_DECLARE_MESSAGE(VUVFile_Request_Msg, VUVFileReq, VUVFileList, 5242, 2);
