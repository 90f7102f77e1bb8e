// The operator's QvLibs (282 v13): the library files shared between
// clients and accounts (public_files, one row per library file; lib_files,
// one row per reference to one).
//
// Operation 0 runs the query the header's kind names (librarylistmessages.h
// lists them): 0 totals of one scope, 1 a list of library files by the
// selector -1 to -5 (another selector: "QVERR_INVALID_OPERATION", no
// statement runs), 2 the references of one library file, 6 the library
// clean-up started (StartCleanLibraryOnRequest: refused on a read-only
// server, during recovery, and while a clean-up holds the library lock),
// 7 totals per client, 8 totals per account; other kinds: no items, no
// error.  Operation 1 marks the library file m_nMaxItems invalid (an id
// without a row changes nothing and succeeds).  Other operations:
// "QVERR_INVALID_OPERATION".
//
// Every filter is a bound value.  A failed statement answers the database
// error (type 0x304); items already appended stay.  Rights: reads any
// logged-in operator, operation 1 and kind 6 DATA_OPERATOR (the row in
// ../operatormessages.cpp and the dispatch).  Any thread; no locks of its
// own (kind 6 takes the director's library lock for the activity).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnQvLibs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
