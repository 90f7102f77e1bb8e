// The rows of the backup/restore report: the finished backup and restore
// sessions of connection_log summed per client and local day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CApiError;
struct ReportBakRstList;

// Appends one item per (client, day) with sessions that started in
// [nFrom, nTo] and have ended (session types 1 backup, 2 restore), ordered
// by client number, then day.  The day is the local midnight (the process's
// time zone, daylight saving as that day has it) of the sessions' start; a
// session that ends on a later day counts on its first.  Minutes are the
// sum of each session's whole minutes; amounts are in KiB.
//
// Scope 'C': only the clients of the customer whose account number is
// sIdentifier; 'B': only the client of that number; any other letter: every
// client.  Only sessions of clients that qvbox knows count; client numbers
// are taken to 24 characters, account numbers to 20.
//
// False with the database's error (type 0x304) when a query fails; items
// appended before stay.  Any thread; no lock.
bool GetBackupRestoreReportRows(int64_t nFrom, int64_t nTo, const std::string& sIdentifier, char cScope,
                                std::vector<ReportBakRstList>& rows, CApiError& error);
