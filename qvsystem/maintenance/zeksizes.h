// The daily archive sizes: what the archiving server holds of each backup
// set and each client of this server, written into the zek columns of
// qvset_size and qvbox_size.
//
// Any thread; the caller lends the link and the database connection for the
// call.  No lock of its own.
#pragma once

class ApiDatabase;
class CZekArchiverConnection;

// Asks the archiving server for the sizes per backup set (ZekSize,
// operation 1) and per client (operation 0).  Each table's zek columns are
// first set to 0 and then to the answered sizes (items whose client number
// is not in qvbox are left out), in one transaction per table.  True with
// dStoredTotal the sum of the clients' stored sizes.  False, with the error
// in the event log under "Zek Size", when an answer carries an error or a
// statement fails; the table of that step keeps its earlier sizes.
bool ExchangeZekSizes(CZekArchiverConnection& link, ApiDatabase& database, double& dStoredTotal);
