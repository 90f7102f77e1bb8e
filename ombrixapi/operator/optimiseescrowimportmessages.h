// The operator protocol's file-optimisation, key-escrow and import-completion
// messages, each made by the operator table for its one version:
//   FileOptimize (4396, version 1): rebuild the stored delta chains of one
//     backup set into new master files: the whole set, one share, one
//     directory, one file or one generation of a file.
//   EncKeyConfig (4424, version 3): the server's key-escrow setting
//     (configuration entry -21 of qv_config), what a client escrowed in
//     qvbox_enckey and three attributes the client reported about its
//     owner.  Its item stays with its record (enckeyconfigrecords.h).
//   SetInitCompleted (4438, version 1): the import of a seeded initial
//     backup of one set is completed.  Its records stay with the seeded
//     backup records (records/initialimportrecords.h); they carry the set,
//     the client and the customer in the reverse order of FileOptimizeReq,
//     so the two must not be swapped.
//
// Operations (the frame's operation code):
//   FileOptimize      0  start the optimisation of the request's scope
//   EncKeyConfig      0  store cfg_value as the setting (bit 64: delete every
//                        escrowed key as well; the same value changes nothing)
//                     1  one item: box_id, recv_time and the two key types of
//                        the client; none when it escrowed nothing
//                     2  as 1, with the two keys in their stored form
//                     3  exactly one item holding only the three attributes
//                     4  the setting in the answer's header; no items
//   SetInitCompleted  0  mark the set's initial import as completed
// The key-escrow bits: 1 enabled, 2 (with 1) mandatory, 4 the keys go with a
// client's details to the archiving server, 64 (operation 0 only) wipe.
//
// The 64-bit numbers travel as their low 32 bits.  The escrowed keys are
// secrets: never logged, cleared when their record goes (so a message
// clears them with itself).
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/operator/enckeyconfigrecords.h"
#include "ombrixapi/records/initialimportrecords.h"

// ---- FileOptimize ----
// The scope: 28 bytes on the wire.  It ends at the first of share,
// directory, file and generation that is 0; the fields after it are not
// looked at.
struct FileOptimizeReq {
    int64_t m_nAccountId = 0;  // account_id: the customer owning the client
    int64_t m_nBoxId = 0;      // box_id: the client
    int64_t m_nSetId = 0;      // set_id: the backup set of that client
    int64_t m_nApplId = 0;     // appl_id: the share; 0 the whole set
    int64_t m_nDirId = 0;      // dir_id: the directory; 0 the whole share
    int64_t m_nFileId = 0;     // file_id: the file; 0 the whole directory
    int64_t m_nGenId = 0;      // gen_id: one generation stored as a master file; 0 every generation
    static const ApiRecordLayout& Layout();
};
// Write and read nothing: the answer is its error alone, and a request's
// items are the count alone.
struct FileOptimizeResp {
    static const ApiRecordLayout& Layout();
};
struct FileOptimizeList {
    static const ApiRecordLayout& Layout();
};

// ---- EncKeyConfig ----
// 8 bytes on the wire.
struct EncKeyConfigReq {
    int64_t m_nCfgValue = 0;  // cfg_value: operation 0, the new key-escrow setting
    int64_t m_nBoxId = 0;     // box_id: operations 1 to 3, the client
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct EncKeyConfigResp {
    int64_t m_nCfgValue = 0;  // cfg_value: operation 4, the current setting; 0 after the others
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(FileOptimize_Request_Msg, FileOptimizeReq, FileOptimizeList, 4396, 1);
QV_DECLARE_MESSAGE(FileOptimize_Response_Msg, FileOptimizeResp, FileOptimizeList, 4396, 1);
QV_DECLARE_MESSAGE(EncKeyConfig_Request_Msg, EncKeyConfigReq, EncKeyConfigList, 4424, 3);
QV_DECLARE_MESSAGE(EncKeyConfig_Response_Msg, EncKeyConfigResp, EncKeyConfigList, 4424, 3);
QV_DECLARE_MESSAGE(SetInitCompleted_Request_Msg, SetInitCompletedReq, SetInitCompletedList, 4438, 1);
QV_DECLARE_MESSAGE(SetInitCompleted_Response_Msg, SetInitCompletedResp, SetInitCompletedList, 4438, 1);
