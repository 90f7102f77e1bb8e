// Error helpers shared by the invoice engine's files.
#pragma once

#include <string>

class CApiError;

namespace billing {

// Type word of the engine's message errors (class 3, category 1).
constexpr int kInvoiceMessageErrorType = 0x301;

// Sets the error from the key: its catalogue number, its text in the current
// language, type 0x301; with sAdded behind it as " (sAdded)" when not empty.
void SetInvoiceKeyError(CApiError& error, const char* pszKey, const std::string& sAdded = std::string());

}  // namespace billing
