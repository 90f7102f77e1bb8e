// Configuration-format files kept in stored storage (storage labels,
// customer and client information files), read and written through the
// extended file system of the live path manager.  The format is CConfigFile's.
#pragma once

class CApiError;
class CConfigFile;

// Empties config, then reads the stored file pszPath (a logical stored path)
// into it.  Only the first CConfigFile::MAX_STORED_BYTES bytes are read; lines
// also end at a NUL.  False with the file system's error when the file cannot
// be opened.
bool LoadStoredConfigFile(CConfigFile& config, const char* pszPath, CApiError& error);
// Creates a new stored file with config's text and commits it; false with the
// error (the uncommitted file is discarded).
bool SaveStoredConfigFile(const CConfigFile& config, const char* pszPath, CApiError& error);
