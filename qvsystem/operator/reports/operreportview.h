// Report views (ReportView 4446 v1, ReportViewColumn 4448 v1,
// ReportViewData 4450 v4): the views an installation defines in
// report_views, report_views_tables and report_views_columns (the server
// only reads them), their columns, and a view's rows or their number.
//
//   OperOnReportView        0 every view (view id, name, an empty text)
//   OperOnReportViewColumn  0 the columns of the request's view
//   OperOnReportViewData    0 the rows of the chosen columns, sorted and
//                           limited as asked, as XML items ("<Item>" with
//                           one element per column) or, for the format
//                           "csv" exactly, tab-separated lines after a
//                           heading line; each row cut into chunks of at
//                           most 4000 bytes (reportviewchunks.h)
//                           1 the number of rows that meet the filter
//
// The filter is read by reportviewfilter.h: only this view's columns,
// every number and text sent apart from the statement, joined to the
// view's own fixed conditions (a top-level WHERE of its FROM part) by AND,
// each side in parentheses; a filter it refuses
// gives "QVERR_REPORT_VIEW_FILTER_REFUSED" (type 0x304) and nothing runs.
// Column and sort lists are column ids, compared with the view's stored
// columns; the statement's pieces come from the installation's rows only.
// Views 6 and 7 run on the pool's reserved connection.
//
// Errors: another operation "QVERR_INVALID_OPERATION"; rows of no column
// (none of the ids asked for is the view's, or the view has none)
// "QVERR_REPORT_VIEW_NO_COLUMNS" (type 0x304), nothing run; a failed statement
// the database error (type 0x304), the items already made kept.  A view
// that does not exist: no items, count 0, no error.  Reads only, no lock;
// returns 0.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnReportView(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
int OperOnReportViewColumn(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
int OperOnReportViewData(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
