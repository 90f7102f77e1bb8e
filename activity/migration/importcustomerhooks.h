// How the customer import creates its customer and clients: the server
// installs the record savers of its operator layer (the same saves as a
// new customer or client of the console: new ids, a free account number,
// new client numbers, the default rows).  Until they are installed (and in
// programs without them) the customer import refuses to start.
//
// Install at start-up, before any import; any thread afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CApiError;

struct ImportedCustomer {
    std::string sAccountNumber;  // in: the exported one; out: the one stored
    std::string sCompanyName;
    std::string sContact;
    int64_t nLocationId = 0;
    int64_t nStatus = 0;
    std::string sEmail;
    int64_t nFlag = 0;
    std::string sBrandingDirectory;
    int64_t nStorageGroupId = 0;
    std::string sUser;
    int64_t nAccountId = 0;  // out
};

struct ImportedClient {
    std::string sAccountNumber;  // the new customer's
    int64_t nStatus = 0;
    int64_t nConnectType = 0;
    int64_t nType = 0;
    std::string sIpPhone;
    int64_t nFlags = 0;
    int64_t nServiceStart = 0;
    int64_t nServiceEnd = 0;
    std::string sContact;
    int64_t nLocationId = 0;
    std::string sDescription;
    int64_t nStorageGroupId = 0;
    std::string sUser;
    int64_t nBoxId = 0;          // out
    std::string sClientNumber;   // out
};

using ImportedCustomerSaver = std::function<bool(ImportedCustomer&, CApiError&)>;
using ImportedClientSaver = std::function<bool(ImportedClient&, CApiError&)>;

void SetCustomerImportSavers(ImportedCustomerSaver fnCustomer, ImportedClientSaver fnClient);
// False (both empty) until installed.
bool GetCustomerImportSavers(ImportedCustomerSaver& fnCustomer, ImportedClientSaver& fnClient);
