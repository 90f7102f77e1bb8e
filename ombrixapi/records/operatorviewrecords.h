// Records of what the administration program browses: the public libraries
// (QvLibs, tables public_files and lib_files), the customer and client trees
// (QvTree), the event logs (EventList, tables event_log and
// clients_event_log), the stored files and their generations
// (FileListGuiOnly), and the notice that tells connected operators to
// refresh their view (TreeRefresh).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- QvLibs: queries on the public libraries ----
struct QvLibsReq {
    int64_t m_nClientID = 0;      // client id filter; in a listing the selector (-1 to -5)
    int64_t m_nAccountID = 0;     // account id filter; the library file id for selector -5
    int64_t m_nMaxItems = 0;      // 0 or less: no limit
    int64_t m_nSortOrder = 0;     // +-1 by number of users, +-2 by file size (negative: ascending)
    int64_t m_nKind = 0;          // kind of request, 0 to 8
    char m_szAccountNum[33] = {}; // account number filter; up to 10 characters
    char m_szBoxSnum[39] = {};    // client number filter; up to 12 characters
    static const ApiRecordLayout& Layout();
};
struct QvLibsResp {
    static const ApiRecordLayout& Layout();
};
struct QvLibsList {
    double m_dFileSize = 0;             // in totals the sum of file sizes
    double m_dStoredSizeOrUsers = 0;    // totals: the sum of stored sizes; listings: the number of users
    int32_t m_nField3 = 0;
    int64_t m_nFileCount = 0;           // in totals the number of library files
    int64_t m_nClientID = 0;            // in totals per client
    int64_t m_nField6 = 0;
    char m_szCompany[153] = {};         // the owning customer's company name; up to 50 characters
    char m_szBoxSnum[39] = {};          // up to 12 characters
    int32_t m_nField9 = 0;
    int64_t m_nField10 = 0;
    int64_t m_nPubDate = 0;             // pub_date
    int32_t m_nStatus = 0;              // status of the library file
    char m_szAccountNum[33] = {};       // up to 10 characters
    static const ApiRecordLayout& Layout();
};

// ---- QvTree: tree browsing (also forwarded between cluster nodes) ----
struct QvTreeReq {
    int32_t m_nCommand = 0;       // the command of operation 1
    std::string m_sText;          // the command's text argument
    int64_t m_nAccountID = 0;     // account id
    int64_t m_nBoxId = 0;         // client id
    char m_szBoxNumber[39] = {};  // client number, up to 12 characters
    int64_t m_nNodeId = 0;        // the node that runs a node-bound command
    int64_t m_nSetId = 0;         // backup-set id
    static const ApiRecordLayout& Layout();
};
struct QvTreeResp {
    int32_t m_nValue = 0;         // the command's numeric answer
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};
// One tree node; the meanings are those of the customer tree.
struct QvTreeList {
    int64_t m_nAccountID = 0;
    int32_t m_nCustomerStatus = 0;  // status in the low 16 bits, the customer's flag in the high 16
    int32_t m_nClientStatus = 0;
    int32_t m_nClientFlags = 0;
    std::string m_sCompany;
    std::string m_sBoxSnum;
    std::string m_sAccountNum;
    std::string m_sDescription;
    char m_szField9[243] = {};      // up to 80 characters
    int64_t m_nClientID = 0;
    int32_t m_nField11Length = 0;
    char m_Field11[108] = {};       // bytes<108>
    int32_t m_nClientType = 0;
    static const ApiRecordLayout& Layout();
};

// ---- EventList: the server's and the clients' event logs ----
// Each filter applies only when set.
struct EventListReq {
    char m_szUserId[63] = {};       // up to 20 characters
    int32_t m_nType = 0;            // 0xFFFF: any
    int32_t m_nCategory = 0;        // 0xFFFF: any
    int64_t m_nExtraNumber = 0;     // -1: any
    int64_t m_nFromTime = 0;
    int64_t m_nToTime = 0;
    int64_t m_nErrorNumber = 0;
    int64_t m_nMaxItems = 0;
    std::string m_sSkipErrors;      // error numbers to leave out, separated by commas
    char m_szExtraText[99] = {};    // ex_text; up to 32 characters
    int64_t m_nField11 = 0;
    static const ApiRecordLayout& Layout();
};
struct EventListResp {
    int64_t m_nCount = 0;           // the number of matching events (operations 5 and 6)
    static const ApiRecordLayout& Layout();
};
// One event, or one error number when grouped.
struct EventListList {
    int64_t m_nTime = 0;
    char m_szUserId[63] = {};       // up to 20 characters
    int32_t m_nType = 0;
    int32_t m_nCategory = 0;
    int64_t m_nErrorNumber = 0;
    int64_t m_nExtraNumber = 0;     // the count when grouped
    char m_szExtraText[99] = {};    // up to 32 characters
    std::string m_sText;
    int64_t m_nField9 = 0;
    int64_t m_nField10 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- FileListGuiOnly: stored files and their generations ----
struct FileListGuiOnlyReq {
    char m_szPath[768] = {};        // a stored path of numeric ids; up to 255 characters
    int32_t m_nOption = 0;          // passed to the listing
    int32_t m_nKind = 0;            // 0 to 4: 0 the generations of a file, 1 a directory's contents
    int64_t m_nField4 = 0;
    int64_t m_nField5 = 0;
    static const ApiRecordLayout& Layout();
};
struct FileListGuiOnlyResp {
    int64_t m_nField1 = 0;
    static const ApiRecordLayout& Layout();
};
// One file or generation.
struct FileListGuiOnlyList {
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    double m_dField3 = 0;
    int64_t m_nField4 = 0;
    int32_t m_nField5 = 0;
    int32_t m_nField6 = 0;
    int32_t m_nField7 = 0;
    std::string m_sName;
    int64_t m_nField9 = 0;
    double m_dField10 = 0;
    double m_dField11 = 0;
    int64_t m_nField12 = 0;
    int64_t m_nField13 = 0;
    int64_t m_nField14 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- TreeRefresh (message 418, version 2): sent to connected operators ----
// No answer is handled.
struct TreeRefreshReq {
    int64_t m_nKind = 0;            // change kind
    int64_t m_nFirstNumber = 0;
    char m_szFirstText[33] = {};    // empty when none; up to 10 characters
    int64_t m_nSecondNumber = 0;
    char m_szSecondText[39] = {};   // empty when none; up to 12 characters
    static const ApiRecordLayout& Layout();
};
struct TreeRefreshResp {
    static const ApiRecordLayout& Layout();
};
struct TreeRefreshList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(QvTree_Request_Msg, QvTreeReq, QvTreeList, 270, 25);
QV_DECLARE_MESSAGE(QvTree_Response_Msg, QvTreeResp, QvTreeList, 270, 25);
QV_DECLARE_MESSAGE(TreeRefresh_Request_Msg, TreeRefreshReq, TreeRefreshList, 418, 2);
QV_DECLARE_MESSAGE(TreeRefresh_Response_Msg, TreeRefreshResp, TreeRefreshList, 418, 2);
