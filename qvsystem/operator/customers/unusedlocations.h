// Removing the address rows that no customer and no client refers to.
#pragma once

#include <cstdint>
#include <string>

class ApiDatabase;
class CApiError;

// Locations added within this many seconds are never removed as unused: an
// operator adds the locations (a customer's and its billing one, say)
// before the owner that names them is saved.
constexpr int64_t kFreshLocationSeconds = 86400;

// Deletes the locations that no customer and no client names as its
// location or billing location, with their location_billing rows, except
// the unused one of the highest id and those added within
// kFreshLocationSeconds (by the database's clock).  Each removal goes
// through the audit manager as user sUser (location_billing: id; location:
// id and name) and tests the references again itself, so a location that
// an owner took since the list was read stays.  Billing rows go first, then
// the locations, each in id order; the first failure ends it with the
// database error (0x304) and false, rows deleted before stay (unless the
// caller's transaction is rolled back).  Fewer than two unused locations:
// nothing deleted, true.
//
// Holds g_SystemLocks.m_LocationLock for its run (the audit manager's mutex
// comes under it); the caller holds no later system lock.  With pDatabase
// the statements run on that connection (a caller's transaction), else on a
// pooled connection.
bool DeleteUnusedLocations(const std::string& sUser, CApiError& error, ApiDatabase* pDatabase = nullptr);
// The same on the connection, for a caller that holds m_LocationLock
// already (taken before its transaction and the audit manager's mutex).
bool DeleteUnusedLocationsHeld(const std::string& sUser, CApiError& error, ApiDatabase& database);
