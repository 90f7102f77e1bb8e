// How the file utilities report errors: the type word of their error records
// (error severity) and the system-log level of the errors they log.
#pragma once

#include <cstdint>

constexpr int32_t kFilesErrorType = 0x301;
constexpr int kFilesLogLevelError = 2;
