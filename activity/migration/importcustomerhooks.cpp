/*
 * Keeps the two installed savers in globals behind one mutex; both are stored, and both copied
 * out, under a single lock, so a reader gets a matching pair and can call it without the lock.
 */
#include "activity/migration/importcustomerhooks.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_SaversMutex;
ImportedCustomerSaver g_fnCustomer;
ImportedClientSaver g_fnClient;
}  // namespace

void SetCustomerImportSavers(ImportedCustomerSaver fnCustomer, ImportedClientSaver fnClient)
{
    std::lock_guard<std::mutex> lock(g_SaversMutex);
    g_fnCustomer = std::move(fnCustomer);
    g_fnClient = std::move(fnClient);
}

bool GetCustomerImportSavers(ImportedCustomerSaver& fnCustomer, ImportedClientSaver& fnClient)
{
    std::lock_guard<std::mutex> lock(g_SaversMutex);
    fnCustomer = g_fnCustomer;
    fnClient = g_fnClient;
    return fnCustomer && fnClient;
}
