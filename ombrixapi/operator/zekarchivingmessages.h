// The operator protocol's archiving messages: StartZekArchiving (4196,
// version 3) starts an archiving job for one client, optionally for one
// backup set and a selection of its directories and files, or tests the
// set's archiving lock; ZekReport (4080, version 3) asks the archiving
// server for its destruction certificates of a period, optionally of one
// account and one client, and returns them.  Each is a request/response
// pair over the message template, made by the operator table for its one
// version; the destruction-certificate report also builds the ZekReport
// classes inside the server, and the archive link copies its certificate
// items one to one into ZekReportList.
//
// Operations (what the handlers do with them):
//   StartZekArchiving  0 lock test: take the set's archiving lock and let
//                      it go at once (header for header)
//                      1 run the job and answer when it has ended (the
//                      header and the list of what to archive)
//   ZekReport          0, 1, 2 passed to the archiving server as they are
//                      (the header for the answer's certificates)
//
// The 64-bit numbers travel as their low 32 bits; times are seconds since
// 1970.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// 16 bytes on the wire and the label.
struct StartZekArchivingReq {
    int64_t m_nAccountId = 0;  // customer.account_id
    int64_t m_nBoxId = 0;      // qvbox.box_id
    int64_t m_nSetId = 0;      // 0: no backup set: the job only registers the client, the list is unused
    int32_t m_nOptions = 0;    // archive options (archive_request.archive_options)
    std::string m_sLabel;      // session_label
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct StartZekArchivingResp {
    int64_t m_nNumber = 0;  // 0
    static const ApiRecordLayout& Layout();
};
// One directory or file to archive.
struct StartZekArchivingList {
    std::string m_sPath;     // directory inside the backup set; its first 2047 bytes are used
    int64_t m_nSelector = 0; // -1 the files below it at every depth, -2 its own files, else that file number
    static const ApiRecordLayout& Layout();
};

// 16 bytes on the wire and the two texts.
struct ZekReportReq {
    char m_szAccountNum[33] = {};  // customer.account_num; empty: every account; at most 10 characters
    char m_szBoxSerial[39] = {};   // qvbox.qvbox_snum; empty: every client; at most 12 characters
    int64_t m_nFromTime = 0;       // start of the period
    int64_t m_nToTime = 0;         // end of the period (the report gives its last second)
    static const ApiRecordLayout& Layout();
};
struct ZekReportResp {
    static const ApiRecordLayout& Layout();
};
// One destruction certificate; 52 bytes on the wire and the fifteen texts.
// A copy keeps every field; Clear gives a new record's values.
struct ZekReportList {
    int64_t m_nPackage = 0;          // the destroyed package
    int64_t m_nDestroyTime = 0;
    int64_t m_nDestroyType = 0;      // 0 simple, 1 random, 2 random inverse; 100-102 the same, selective
    int64_t m_nField4 = 0;           // carried, not interpreted
    int64_t m_nFiles = 0;            // destroyed files
    double m_dProtectedSize = 0;
    double m_dStoredSize = 0;
    int64_t m_nCreateTime = 0;
    std::string m_sRequester;        // request type 1
    std::string m_sRequesterPhone;   // request type 1
    std::string m_sReason;           // type 1; type 2 without a schedule: the user who started the task
    std::string m_sArchiveServer;
    std::string m_sAccountNum;
    std::string m_sBoxNumber;
    std::string m_sSetName;
    std::string m_sRequestUser;      // request types 1, 3 and 4
    std::string m_sSystem;           // the storage server the data came from
    std::string m_sConfirmUser;      // confirmation kind 1
    int64_t m_nCloseTime = 0;        // 0 or less: none
    int64_t m_nRequestType = 0;      // 1 customer, 2 task, 3 on-demand retention, 4 its task, 5 scheduled retention
    std::string m_sRetentionRule;    // request types 3, 4 and 5
    std::string m_sTaskName;         // request types 2, 4 and 5
    std::string m_sScheduleName;     // request types 2 and 5
    int64_t m_nConfirmKind = 0;      // 1 by m_sConfirmUser, 2 by m_sConfirmRetention, else none
    std::string m_sConfirmRetention; // confirmation kind 2
    std::string m_sOrigin;           // not empty: readers put it and a dot before the user, rule and names
    void Clear() { *this = ZekReportList(); }
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(StartZekArchiving_Request_Msg, StartZekArchivingReq, StartZekArchivingList, 4196, 3);
QV_DECLARE_MESSAGE(StartZekArchiving_Response_Msg, StartZekArchivingResp, StartZekArchivingList, 4196, 3);
QV_DECLARE_MESSAGE(ZekReport_Request_Msg, ZekReportReq, ZekReportList, 4080, 3);
QV_DECLARE_MESSAGE(ZekReport_Response_Msg, ZekReportResp, ZekReportList, 4080, 3);
