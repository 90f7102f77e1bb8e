// Whether a stored generation is a master generation of its delta chain.
#pragma once

#include <cstdint>

class CBasicPathManager;

// True only when the stored file of the generation (the path manager's
// GetSetPath of the seven ids) opens for reading through the storage view's
// extended file system (default scan mode), its data header reads and
// decodes, and the header's file flags carry the master bit 0x8000.  A
// missing, unreadable or short file, or a header that does not decode,
// gives false; no error is reported.
bool ReadGenerationMark(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                        int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration);
// The same over the live storage (g_sPathManager).
bool ReadGenerationMark(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                        int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration);
