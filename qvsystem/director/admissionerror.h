// The errors of client admission: refusals by message key.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ombrixapi/keytext.h"

class CApiError;

// Type word of a refusal (class 3, category 1).
constexpr short kAdmissionRefusalType = 769;

// The key's text with the arguments, its number (-1 for a key without a
// translation, which stays an error) and type kAdmissionRefusalType.
void SetAdmissionRefusal(CApiError& error, const char* pszKey, std::initializer_list<CKeyArg> args = {});
