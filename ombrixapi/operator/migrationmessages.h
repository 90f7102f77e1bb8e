// The operator protocol's migration messages: the client listing for export
// (ExportBoxInfo, 4238/5: each client with its customer, dates, status,
// enabled tools and sizes, current or as they stood at the end of the
// previous month), the export of one customer or client into a migration
// dump (MigrationExport, 4354/1) and the import of such a dump
// (MigrationImport, 4356/1).  Each is a request/response pair over the
// message template, made by the operator table for its one version; the
// storage-usage and client-information reports build ExportBoxInfo inside
// the server with the same classes.  MigrationExport and MigrationImport
// carry everything in their headers: their item records have no fields and
// their answers no items.
//
// Operations (what the handlers do with them):
//   ExportBoxInfo    0 list the selected clients by serial number (header
//                    for items)
//   MigrationExport  0 start the export (header)
//                    1 what export_path holds (header for header)
//   MigrationImport  0 start the import (header)
//                    1 what the dump holds and where it could go (header
//                    for header)
//
// The 64-bit numbers travel as their low 32 bits; times are seconds since
// 1970, sizes byte counts.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// 12 bytes on the wire and the two texts.
struct ExportBoxInfoReq {
    char m_szAccountNum[33] = {};  // account_num; non-empty: that customer's clients; at most 10 characters
    char m_szQvBoxSnum[39] = {};   // qvbox_snum; used when account_num is empty: that client; at most 12
    int64_t m_nFlags = 0;          // bit value 4: the sizes at the previous month's last second
                                   // (storage_history), else the current ones (qvbox_size)
    static const ApiRecordLayout& Layout();
};
struct ExportBoxInfoResp {
    static const ApiRecordLayout& Layout();
};
// One client; 284 bytes on the wire with every text empty.  The reserved
// fields keep their places: the server sends them zero or empty and ignores
// them on reading.  Clear gives a new record's values.
struct ExportBoxInfoList {
    int64_t m_nBoxId = 0;               // box_id
    char m_szQvBoxSnum[39] = {};        // qvbox_snum; at most 12 characters
    char m_szCompanyName[153] = {};     // company_name of the customer; at most 50
    double m_dProtSize = 0;             // prot_size (month end: protected_size)
    double m_dStoredSize = 0;           // qv_size + lib_size (month end: stored_size)
    int64_t m_nCreationDate = 0;        // creation_date
    int64_t m_nServiceStartDate = 0;    // service_start_date
    int64_t m_nServiceEndDate = 0;      // service_end_date
    int32_t m_nStatus = 0;              // status, as stored
    int32_t m_nReserved10 = 0;
    char m_szContact[93] = {};          // contact; at most 30 characters
    char m_szAccountNum[33] = {};       // account_num of the customer; at most 10
    char m_szReserved13[153] = {};
    char m_szReserved14[93] = {};
    char m_szReserved15[93] = {};
    char m_szReserved16[93] = {};
    std::string m_sDescription;         // description of the client
    char m_szReserved18[33] = {};
    char m_szReserved19[93] = {};
    char m_szReserved20[66] = {};
    char m_szReserved21[66] = {};
    char m_szReserved22[153] = {};
    char m_szReserved23[93] = {};
    char m_szReserved24[93] = {};
    char m_szReserved25[93] = {};
    char m_szReserved26[93] = {};
    std::string m_sReserved27;
    char m_szReserved28[33] = {};
    char m_szReserved29[93] = {};
    char m_szReserved30[66] = {};
    char m_szReserved31[66] = {};
    char m_szReserved32[153] = {};
    char m_szReserved33[93] = {};
    char m_szReserved34[93] = {};
    int64_t m_nReserved35 = 0;
    char m_szReserved36[93] = {};
    int64_t m_nTools = 0;               // the enabled-tools bit set (clients_tools), 32 bits
    double m_dQvSize = 0;               // qv_size: stored without the library share (0 at month end)
    double m_dLibSize = 0;              // lib_size: the library share (0 at month end)
    double m_dProtAvg = 0;              // prot_avg (month end: protected_size_avg)
    double m_dQvAvg = 0;                // qv_avg (stored_size_avg)
    double m_dProtMax = 0;              // prot_max (protected_size_max)
    double m_dQvMax = 0;                // qv_max (stored_size_max)
    double m_dZekProtSize = 0;          // zek_prot_size: held by the archiving server
    double m_dZekQvSize = 0;            // zek_qv_size
    double m_dZekProtSizeAvg = 0;       // zek_prot_size_avg
    double m_dZekQvSizeAvg = 0;         // zek_qv_size_avg
    double m_dZekProtSizeMax = 0;       // zek_prot_size_max
    double m_dZekQvSizeMax = 0;         // zek_qv_size_max
    char m_szReserved50[153] = {};
    char m_szReserved51[93] = {};
    double m_dNativeSize = 0;           // native_size
    double m_dNativeAvg = 0;            // native_avg
    double m_dNativeMax = 0;            // native_max
    void Clear() { *this = ExportBoxInfoList(); }
    static const ApiRecordLayout& Layout();
};

// 20 bytes on the wire and the three strings.
struct MigrationExportReq {
    std::string m_sAccountNum;   // account_num of the customer to export; used when qvbox_snum is empty
    std::string m_sQvBoxSnum;    // qvbox_snum; non-empty: export that client only
    std::string m_sExportPath;   // export_path: the directory receiving the dump (and a resumable state)
    int64_t m_nResume = 0;       // resume: non-zero continue the interrupted export, 0 start anew
    int64_t m_nCopyThreads = 0;  // copy_threads: 1 to 100; any other value means 3
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct MigrationExportResp {
    int64_t m_nExportState = 0;  // export_state of operation 1: 0 no export in the directory, -3 one
                                 // that cannot be resumed for this request, -1 a resumable one of
                                 // the same customer or client; operation 0 leaves it 0
    static const ApiRecordLayout& Layout();
};
struct MigrationExportList {
    static const ApiRecordLayout& Layout();
};

// 24 bytes on the wire and the three strings.
struct MigrationImportReq {
    std::string m_sAccountNum;   // account_num: carried, not used (the dump names its customer)
    std::string m_sQvBoxSnum;    // qvbox_snum; non-empty: import that existing client's dump, else a customer
    std::string m_sImportPath;   // import_path: the directory holding the dump
    int64_t m_nReserved = 0;     // carried, not used
    int64_t m_nExtGroupId = 0;   // ext_group_id: a customer import's storage group
    int64_t m_nLocationId = 0;   // location_id; non-zero: the location that receives the data, moved
                                 // rather than copied; 0 the server chooses and copies
    static const ApiRecordLayout& Layout();
};
// What operation 1 finds (operation 0 leaves it zero); 28 bytes on the wire.
struct MigrationImportResp {
    int64_t m_nLocationId = 0;   // location_id: the first location the directory can be renamed into, 0 none
    double m_dDataSize = 0;      // data_size: the bytes of the dump's stored items, as its header records
    double m_dLibrarySize = 0;   // library_size: the bytes of the dump's library files, as its header records
    double m_dFreeSpace = 0;     // free_space: total less used over the locations not full
    static const ApiRecordLayout& Layout();
};
struct MigrationImportList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ExportBoxInfo_Request_Msg, ExportBoxInfoReq, ExportBoxInfoList, 4238, 5);
QV_DECLARE_MESSAGE(ExportBoxInfo_Response_Msg, ExportBoxInfoResp, ExportBoxInfoList, 4238, 5);
QV_DECLARE_MESSAGE(MigrationExport_Request_Msg, MigrationExportReq, MigrationExportList, 4354, 1);
QV_DECLARE_MESSAGE(MigrationExport_Response_Msg, MigrationExportResp, MigrationExportList, 4354, 1);
QV_DECLARE_MESSAGE(MigrationImport_Request_Msg, MigrationImportReq, MigrationImportList, 4356, 1);
QV_DECLARE_MESSAGE(MigrationImport_Response_Msg, MigrationImportResp, MigrationImportList, 4356, 1);
