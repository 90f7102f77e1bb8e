// Creating a customer: its account number (kept, or walked from a
// template), its names, its row in customer and its default rows, all in
// one transaction.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

// A new customer as the callers fill it; SaveCustomer writes back the
// account id, the account number stored and the company name stored (and
// the contact when it filled one).
struct CustomerRecord {
    int64_t nAccountId = 0;        // out
    std::string sAccountNumber;    // in: a number, a template or empty; out: the number stored
    std::string sCompanyName;      // in; out: may be completed
    std::string sContact;          // in; out: filled when empty and the status asks for names
    int64_t nLocationId = 0;
    int64_t nStatus = 0;
    std::string sEmail;
    int64_t nFlag = 0;
    std::string sUser;             // the acting user of the audit rows
    int64_t nStorageGroupId = 0;
    std::string sBrandingDirectory;
};

// Status bits that ask for a prepared number and names: 0x02 (a new
// customer of the console) and 0x08 (an imported one, whose number is kept
// only while it is free).
constexpr int64_t kStatusPrepareNames = 0x02;
constexpr int64_t kStatusImported = 0x08;

// Stores the customer.  With a status of kStatusPrepareNames or
// kStatusImported: an empty contact becomes the location's billing contact
// (else "<Unknown>"); a missing number (for an import also a taken one)
// becomes a template from the company name (an empty company name first
// becomes the contact's last word with its blank); a template becomes its
// first number that neither a customer nor an old renumbered number holds
// (the taken numbers of the template are read once); a company name of at
// most 34 characters that another customer has gets " - " and the number.
// For every status a taken number is refused ("QVERR_ACC_NUM_ALREADY_
// EXISTS", 769).  The account id comes from the director's sequence 1; the
// row (audited, table 3, entries account_num and company_name) and its
// default rows (AddCustomerDefaults) commit together or not at all.
//
// False with the error: the template's errors (769), the database's
// (0x304), "QVERR_ACCOUNT_ID_UNAVAILABLE" when the sequence is exhausted;
// nothing is then stored.
//
// Holds g_SystemLocks.m_CustomerClientLock for its whole run (the audit
// manager's mutex comes under it); the caller holds none of the system
// locks.
bool SaveCustomer(CustomerRecord& record, CApiError& error);
