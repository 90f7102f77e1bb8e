// The customer and client record files: a small "name : value" file in each
// customer's folder ("_cust.ini") and each client's folder ("_client.ini")
// of the storage, holding what re-creates the row should the system
// database be lost.  Keys (matched without regard to case when read):
//
//   _cust.ini    "Account Num", "Customer Name", "Contact", "E-Mail", "Enc Cookie"
//   _client.ini  "Client Num", "Description", "Contact", "E-Mail", "Enc Cookie"
//
// "E-Mail" is the email_addr of the row's location; "Enc Cookie" is the
// 16-byte enc_cookie as 32 hexadecimal digits (written in upper case, read
// in either case).  The files are read (at most 32768 bytes) and written
// through the live storage's extended file system.  Also here: the insert of
// a restore_log row.
//
// No state is kept; any thread may call these.  Two refreshes of one file at
// the same time each load, compare and write the whole file; the last write
// wins.  Database failures are errors of type 0x304 with the driver's number
// (-2 when it has none) and text.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

// Length of an encryption cookie.
constexpr int kEncCookieSize = 16;

// The values of one record file (or of the database row they mirror).
struct RecordFileValues {
    std::string sNumber;   // "Account Num" / "Client Num"
    std::string sName;     // "Customer Name" / "Description"
    std::string sContact;  // "Contact"
    std::string sEmail;    // "E-Mail"
    unsigned char cookie[kEncCookieSize] = {};  // "Enc Cookie"; all zero when missing or short

    bool HasCookie() const;
};

// Logical paths of the files: the folder of the storage layout, then the
// file name.
std::string CustomerRecordFilePath(int64_t nAccountId);
std::string ClientRecordFilePath(int64_t nAccountId, int64_t nBoxId);

// Brings the customer's "_cust.ini" in line with its row (customer, and its
// location's email_addr): a key that is missing or differs (exact compare;
// the cookie by its bytes) gets the row's value.  A file that cannot be read
// counts as empty; a missing row counts as empty values and a zero cookie.
// Nothing changed: true without writing.  Otherwise the whole file is
// written: true (error cleared), or false with the write error.  A value the
// file cannot hold (a line end in it) fails the save with
// "QVERR_RECORD_FILE_VALUE_REFUSED" (logged to the event log) and leaves the
// old file as it was.  A failed query: false with the database error.
bool SaveCustomerRecordFile(int64_t nAccountId, CApiError& error);
// The same for the client's "_client.ini" from its qvbox row.
bool SaveClientRecordFile(int64_t nAccountId, int64_t nBoxId, CApiError& error);

// Reads the customer's / client's record file into values (missing keys
// empty, the cookie zero when missing or short).  False with the read error
// when the file cannot be read.
bool LoadCustomerRecordFile(int64_t nAccountId, RecordFileValues& values, CApiError& error);
bool LoadClientRecordFile(int64_t nAccountId, int64_t nBoxId, RecordFileValues& values, CApiError& error);

// The end of the restore term that holds tNow (configid::kRestoreTermMonths
// months a term, counted from January 1 in local time): the last second,
// 23:59:59 local, of the term's last month.  0 when the setting is 0 (no
// terms).  What InsertRestoreLog stores and the restore-log queries answer
// as the current term.
int64_t RestoreTermEnd(int64_t tNow);

// Inserts one restore_log row; flags = 1 with bDrill plus 2 with bSecond;
// term_end is RestoreTermEnd of the moment of writing.  False with the
// database error.
bool InsertRestoreLog(int64_t nRestoreType, int64_t nRestoreTime, int64_t nSessionId, bool bDrill, bool bSecond,
                      int64_t nReason, double dSize, int64_t nBoxId, int64_t nReqId, CApiError& error);
