// The counting pass over a stored generation (output type 6): every block is
// visited as for the client stream, nothing is copied.  Validation uses it to
// prove that a generation can be restored.
#pragma once

class CApiError;
class CGenericRestorer;
class QvDataReaderRef;
struct StoredFileKey;

// Opens restorer for key with output type 6 (pHolder as for Open) and reads
// with no buffer in steps of 32768 bytes until a read returns 0 or less.
// True when the pass reached the end (the last read returned 0); false with
// the error of the open or the read.  The restorer is left open.
bool ScanRestorerStream(CGenericRestorer& restorer, const StoredFileKey& key, CApiError& error,
                        QvDataReaderRef* pHolder);
