// The operator protocol's report-view and local-capacity messages: the
// views over the system database that the server defines (ReportView,
// 4446/1, table report_views), the columns of one view (ReportViewColumn,
// 4448/1, tables report_views_columns and report_views_tables), the rows of
// a view as text pieces or their number (ReportViewData, 4450/4), and the
// clients with a local-only quota (ReportLocalCapacity, 5002/4).  Each is a
// request/response pair over the message template, made by the operator
// table for its one version; the scheduled local-only capacity report
// builds the ReportLocalCapacity classes inside the server too and has the
// request load its rows (ReportLocalCapacity_Request_Msg::LoadReport,
// reportlocalcapacity.cpp).  Request items are never read.
//
// Operations (what the handlers do with them):
//   ReportView           0 every view (the answer's items)
//   ReportViewColumn     0 the columns of the request's view
//   ReportViewData       0 the view's rows as pieces of at most 4000 bytes
//                        (the answer's items; its header stays 0); 1 the
//                        number of rows that meet the filter (header for
//                        header, no items)
//   ReportLocalCapacity  0 the clients, filtered and ordered by the
//                        request's header (its answer's header is two zeros)
//
// The 64-bit numbers travel as their low 32 bits; times are seconds since
// 1970.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ReportView ----
struct ReportViewReq {
    static const ApiRecordLayout& Layout();
};
struct ReportViewResp {
    static const ApiRecordLayout& Layout();
};
// One view; 4 bytes on the wire and the two texts.
struct ReportViewList {
    int64_t m_nViewId = 0;   // report_views.view_id
    std::string m_sName;     // view_name
    std::string m_sExtra;    // sent empty, never read
    static const ApiRecordLayout& Layout();
};

// ---- ReportViewColumn ----
// 4 bytes on the wire.
struct ReportViewColumnReq {
    int64_t m_nViewId = 0;  // the view whose columns are asked for
    static const ApiRecordLayout& Layout();
};
struct ReportViewColumnResp {
    static const ApiRecordLayout& Layout();
};
// One column of a view; 16 bytes on the wire and the five texts.  A copy
// keeps every field.
struct ReportViewColumnList {
    int64_t m_nViewId = 0;
    int64_t m_nColumnId = 0;       // report_views_columns.column_id: how ReportViewData names it
    std::string m_sName;           // column_name: the element name of XML-like rows, the CSV-like heading
    std::string m_sTableName;      // table_realname (report_views_tables, by the column's table alias)
    std::string m_sDefine;         // column_define: the expression that computes the value
    std::string m_sDescription;    // column_desc
    char m_szType[63] = {};        // column_type: "string", "int", "long", "float", "double", "datetime",
                                   // "date" or "time" (any other: "string"); at most 20 characters
    int32_t m_nSortable = 0;       // column_sortable: non-zero, the column may order rows
    int64_t m_nFilter = 0;         // column_filter: passed through as stored
    static const ApiRecordLayout& Layout();
};

// ---- ReportViewData ----
// 8 bytes on the wire, the format and five texts.  Column lists are
// column_id values as decimal numbers separated by commas; the handler
// takes columns and sort order only from the view's stored columns and
// binds every filter value.
struct ReportViewDataReq {
    int64_t m_nViewId = 0;
    std::string m_sFilter;       // a condition over the view's columns; empty: every row
    char m_szFormat[33] = {};    // exactly "csv": CSV-like lines; else XML-like items; at most 10 characters
    std::string m_sColumns;      // the columns to return, in order; empty: every column of the view
    std::string m_sSortColumns;  // the columns the rows ascend by, in order; empty: no order
    int64_t m_nMaxRows = 0;      // at most this many rows; 0 or less: no limit
    std::string m_sComputerName; // the row query's ":ComputerName"
    std::string m_sBrandingFile; // the row query's ":BrandingFile"
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct ReportViewDataResp {
    int64_t m_nRowCount = 0;  // operation 1: the rows that meet the filter; 0 after operation 0
    static const ApiRecordLayout& Layout();
};
// One piece of a row's (or the heading line's) text; 4 bytes on the wire
// and the text.  A receiver joins the pieces of a row up to the one with
// m_nRowEnd 1.
struct ReportViewDataList {
    std::string m_sText;    // row_text: at most 4000 bytes
    int32_t m_nRowEnd = 0;  // 1: this piece ends its row; 0: the next item continues it
    static const ApiRecordLayout& Layout();
};

// ---- ReportLocalCapacity ----
// 4 bytes on the wire and the two texts.
struct ReportLocalCapacityReq {
    int64_t m_nSortOrder = 0;       // 0 serial, 1 company then serial, 12 last validation (earliest
                                    // first), 13 quota, 14 used size (largest first; then serial);
                                    // any other: as the database returns them
    char m_szAccountNum[33] = {};   // customer.account_num; empty: every customer; at most 10 characters
    char m_szBoxSerial[39] = {};    // qvbox_snum; empty: every client; at most 12 characters
    static const ApiRecordLayout& Layout();
};
// 16 bytes on the wire, sent as zeros.
struct ReportLocalCapacityResp {
    double m_dReserved1 = 0;
    double m_dReserved2 = 0;
    static const ApiRecordLayout& Layout();
};
// One client whose local-only quota is above 0; 28 bytes on the wire and
// the three texts.
struct ReportLocalCapacityList {
    std::string m_sBoxSerial;       // qvbox_snum
    char m_szAccountNum[33] = {};   // the customer's account_num; at most 10 characters
    std::string m_sCompanyName;     // the customer's company_name
    int64_t m_nLocalRenew = 0;      // the last local-only validation; 0: never
    int64_t m_nLocalType = 0;       // what m_dLocalUsed counts: 1 stored, 2 native, else protected size
    double m_dLocalCapacity = 0;    // the allocated local-only quota (clients_tools), in gigabytes
    double m_dLocalUsed = 0;        // the local-only size, in GiB (bytes times 2^-30)
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ReportView_Request_Msg, ReportViewReq, ReportViewList, 4446, 1);
QV_DECLARE_MESSAGE(ReportView_Response_Msg, ReportViewResp, ReportViewList, 4446, 1);
QV_DECLARE_MESSAGE(ReportViewColumn_Request_Msg, ReportViewColumnReq, ReportViewColumnList, 4448, 1);
QV_DECLARE_MESSAGE(ReportViewColumn_Response_Msg, ReportViewColumnResp, ReportViewColumnList, 4448, 1);
QV_DECLARE_MESSAGE(ReportViewData_Request_Msg, ReportViewDataReq, ReportViewDataList, 4450, 4);
QV_DECLARE_MESSAGE(ReportViewData_Response_Msg, ReportViewDataResp, ReportViewDataList, 4450, 4);
class ReportLocalCapacity_Response_Msg;
// The request also makes the rows: the operator's handler and the
// scheduled local-only capacity report (which builds request and answer
// itself, with no connection) both call LoadReport.
class ReportLocalCapacity_Request_Msg : public Api_RecordMessage {
    QV_MESSAGE_CLASS_BODY(ReportLocalCapacity_Request_Msg, ReportLocalCapacityReq, ReportLocalCapacityList, 5002, 4);

public:
    // Appends to the answer's items every client with a local-only quota
    // above 0 and rows in qvbox, customer, clients_tools and qvbox_size,
    // filtered by the header's account and client numbers (each bound,
    // empty: no filter) and ordered by its sort code.  The used size is the
    // one local_type names, in GiB.  On a system-database connection of the
    // process's manager (database 0).  False after a failure, with the
    // database error (0x304; the unavailable-database error without a
    // connection) in the answer; the items read before stay.  Any thread.
    bool LoadReport(ReportLocalCapacity_Response_Msg& response) const;
};
QV_DECLARE_MESSAGE(ReportLocalCapacity_Response_Msg, ReportLocalCapacityResp, ReportLocalCapacityList, 5002, 4);
