// Test support: the bytes of a component list as a backup client writes one
// (the inverse of ParseVssComponents, system/stores/vsscompinfo.h): the
// version byte, then per entry three little-endian signed 32-bit numbers and
// three texts, each a little-endian 32-bit byte count and UTF-16LE.
//
//   VssComponentEntry disk;
//   disk.nFirst = 4; disk.nSecond = 1700000000; disk.sFirst = "C:\\VMs\\disk0.vhdx";
//   const std::string sDocument = VssComponentBytes({disk});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/stores/vsscompinfo.h"

// UTF-8 text (any code point) as UTF-16LE bytes.
std::string Utf16LeBytes(const std::string& sUtf8);

// The whole list: nVersion (not 0 for a list the parser accepts), then
// the entries in order.
std::string VssComponentBytes(const std::vector<VssComponentEntry>& entries, uint8_t nVersion = 1);
// One entry's bytes alone (for cut or malformed lists).
std::string VssComponentEntryBytes(const VssComponentEntry& entry);
