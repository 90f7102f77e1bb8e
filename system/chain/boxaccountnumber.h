// The account number of a client (qvbox_snum -> account_num), shared by the
// activities (their owner) and the program's account look-ups.
#pragma once

#include <string>

// The account number of the client with the serial number; empty when no
// client has it, and also when the query fails or no database manager is
// set (nothing is reported).  One bound query on a connection of the
// process's database manager.
std::string GetBoxAccountNumber(const std::string& sSerialNumber);
