// The import of a whole customer's migration export: the customer, its
// clients and their stored data become new on this server.  The import's
// own work is not on this server yet: Start refuses with
// "QVERR_MIGRATION_IMPORT_NOT_AVAILABLE" and nothing is changed.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

class CQvImportCustomer {
public:
    // sDirectory ends with a separator and holds a customer export whose
    // header has been checked; nReserved is carried as the request gave it;
    // nExtGroupId: the storage group of the new customer; nLocationId: the
    // storage location that takes the data by renaming (0: the server
    // chooses and copies).  The import takes its own locks.
    CQvImportCustomer(std::string sDirectory, int64_t nReserved, int64_t nExtGroupId, int64_t nLocationId);

    // Starts the import; false with the error when it does not start.
    // Today always false.
    bool Start(CApiError& error);

    const std::string& Directory() const { return m_sDirectory; }
    int64_t Reserved() const { return m_nReserved; }
    int64_t ExtGroupId() const { return m_nExtGroupId; }
    int64_t LocationId() const { return m_nLocationId; }

private:
    std::string m_sDirectory;
    int64_t m_nReserved;
    int64_t m_nExtGroupId;
    int64_t m_nLocationId;
};
