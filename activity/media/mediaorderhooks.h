// What the media-order activities need from the server above them: the
// audited delete of a request's row and the check that a buffer directory
// lies below the configured media roots.  The server installs both at
// start-up (qvsystem/app/serverhooks.cpp); tests install their own.
//
// While no check is installed every buffer is refused: a buffer directory
// read from the database is never created or removed unchecked.  While no
// audited delete is installed a request's row is not deleted.
//
// Any thread; the installed functions are read atomically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ApiPreparedStatement;
class CApiError;

// Audit table number of cdrequests.
constexpr int kMediaOrderAuditTable = 25;

// Deletes the rows of table nTable that the condition (SQL text without
// WHERE, with its bound parameters) matches, one audit row per row with
// the entries' columns, as the acting user; false with the error filled.
using MediaOrderAuditedDeleteFn = bool (*)(CApiError& error, const std::string& sUser,
                                           const ApiPreparedStatement& condition, int nTable,
                                           const std::vector<std::string>& entries);
void SetMediaOrderAuditedDelete(MediaOrderAuditedDeleteFn pfnDelete);

// True when sPath lies in, or is, one of the media roots; else false with
// the error filled.
using MediaBufferCheckFn = bool (*)(const std::string& sPath, CApiError& error);
void SetMediaBufferCheck(MediaBufferCheckFn pfnCheck);

// Runs the installed audited delete of request nRequestId's row, keeping
// accountnum, qvboxnumber, setid and bsetname in the audit row.  None
// installed: "QVERR_CD_AUDIT_MISSING" (0x301) and nothing is deleted.
bool AuditedDeleteMediaOrder(CApiError& error, const std::string& sUser, int64_t nRequestId);

// Runs the installed buffer check.  None installed: "QVERR_PATH_OUTSIDE_ROOTS"
// with the path (0x301).
bool CheckMediaBuffer(const std::string& sPath, CApiError& error);
