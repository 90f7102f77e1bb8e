// Removing the address rows that no customer and no client refers to.
#pragma once

class ApiDatabase;
class CApiError;

// Deletes every location that no customer and no client names as its
// location or billing location, with its location_billing row, except the
// unused one of the highest id (a location just made for an owner that is
// not saved yet is the newest).  Each DELETE tests the references again
// itself, so a location that an owner took since the list was read stays.
// Billing rows go first, then the locations, each in id order; the first
// failure ends it with the database error (0x304) and false, rows deleted
// before stay (unless the caller's transaction is rolled back).  Fewer than
// two unused locations: nothing deleted, true.
//
// Holds g_SystemLocks.m_LocationLock for its run; the caller holds no later
// system lock.  With pDatabase the statements run on that connection (a
// caller's transaction), else on a pooled connection.
bool DeleteUnusedLocations(CApiError& error, ApiDatabase* pDatabase = nullptr);
// The same on the connection, for a caller that holds m_LocationLock
// already (taken before its transaction and the audit manager's mutex).
bool DeleteUnusedLocationsHeld(CApiError& error, ApiDatabase& database);
