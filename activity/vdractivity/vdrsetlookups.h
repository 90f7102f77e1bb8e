// The look-ups of a backup set and its owners that a standby-VM restore's
// reason row and notification mail use.  Each runs one statement with bound
// ids on a pooled connection of the system database; a statement that
// fails sets the connection's number (-2 when it has none), its text and
// type 0x304 and gives false.  A missing row is not an error: the outs are
// left 0 or empty and the result is true.  Any thread.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

// prot_size and native_size of the set's first qvset_size row.
bool GetBackupSetSizes(int64_t nClientId, int64_t nRequestId, double& dProtectedSize, double& dNativeSize,
                       CApiError& error);
// files of the set's first backup_sets row.
bool GetBackupSetFileCount(int64_t nClientId, int64_t nRequestId, uint64_t& nFiles, CApiError& error);
// email_addr of the location of the client (qvbox.location_id).
bool GetClientLocationEmail(std::string& sAddress, int64_t nClientId, CApiError& error);
// email_addr of the location of the customer (customer.location_id).
bool GetCustomerLocationEmail(std::string& sAddress, int64_t nAccountId, CApiError& error);
// notif_email of the first var_data row.
bool GetNotificationEmail(std::string& sAddress, CApiError& error);
