// The look-ups of a backup set and its owners that a standby-VM restore's
// reason row and notification mail use.  Each runs one statement with bound
// ids on a pooled connection of the system database; a statement that
// fails sets the connection's number (-2 when it has none), its text and
// type 0x304 and gives false.  A missing row is not an error: the result
// is true, the numbers are 0 and an address text is left as it was.  Any
// thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

// prot_size and native_size of the set's first qvset_size row; ids below 1
// give 0 and true without a statement (so does the file count).
bool GetBackupSetSizes(int64_t nClientId, int64_t nRequestId, double& dProtectedSize, double& dNativeSize,
                       CApiError& error);
// files of the set's first backup_sets row.
bool GetBackupSetFileCount(int64_t nClientId, int64_t nRequestId, uint64_t& nFiles, CApiError& error);
// email_addr of the location of the client (qvbox.location_id); a client
// id below 1 gives false without a statement and without an error text (so
// does an account id below 1 for the customer's).
bool GetClientLocationEmail(std::string& sAddress, int64_t nClientId, CApiError& error);
// email_addr of the location of the customer (customer.location_id).
bool GetCustomerLocationEmail(std::string& sAddress, int64_t nAccountId, CApiError& error);
// notif_email of the first var_data row.
bool GetNotificationEmail(std::string& sAddress, CApiError& error);
