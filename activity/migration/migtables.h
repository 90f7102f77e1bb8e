// The database rows an export writes into its dump, as data: per table the
// statement of a customer export and of a client export (none: the table
// is not exported with a client), the record type and the column layout.
// Each row becomes one record whose fields are the selected columns in
// order: numbers as 32-bit fields (the flag words of customer and client
// with bits 4 and 5 cleared), texts NUL-ended, enc_cookie, signatures,
// reg_no and tools as raw bytes of their width, a file size as f64.  A
// client export writes its customer row and the rows of that client (the
// first six tables); a customer export every table, with all countries and
// provinces of the server and every location the customer or its clients
// use.  The set statistics records are the ledger's (migledger.h).
//
// Runs on the export's main thread; the statements on pooled system
// connections.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CApiError;
class CMigDumpWriter;

// What the export names: its kind (1 customer, 2 client), the account id
// and number and the client id (0 for a customer).
struct MigExportSubject {
    int64_t m_nKind = 1;
    int64_t m_nAccountId = 0;
    std::string m_sAccountNumber;
    int64_t m_nClientId = 0;
};

// Writes the rows of every exported table, in order.  fnProgress (may be
// empty) is told the table's name before each table that shows one.  False
// at the first statement that fails (type 0x304, the connection's error or
// -2, its text, the table's name appended) or record that cannot be written
// (the writer's error); records already written stay.
bool ExportTables(const MigExportSubject& subject, CMigDumpWriter& writer,
                  const std::function<void(const char*)>& fnProgress, CApiError& error);
