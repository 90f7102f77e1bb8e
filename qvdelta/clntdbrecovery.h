// CClntDBRecovery: the restorer of a client-database dump kept in the
// backup set's directory under a name the client gives.  Only the client
// stream (type 2) is made: header, signature (when present), ACL, data; the
// stored name is skipped.  No resume: the skip count is not used.
#pragma once

#include <string>

#include "extendfs/pathmanager.h"
#include "qvdelta/plainrestorer.h"

class CClntDBRecovery : public CPlainRestorer {
public:
    // The live storage's path manager unless another is given.
    explicit CClntDBRecovery(CBasicPathManager* pPathManager = &g_sPathManager)
        : CPlainRestorer(pPathManager, false)
    {
    }

    // The dump's file name, as the client sent it; checked by Open.
    void SetFileName(const std::string& sName);

    // Type 2 only ("QVERR_INVALID_FILE_OUTPUT_TYPE").  Without a reader in
    // pHolder the file is the dump name in the directory of the key's first
    // three ids; a name that is empty, ".", "..", or holds "/" or a control
    // byte would name something else and is refused
    // ("QVERR_INVALID_DUMP_FILE_NAME").
    bool Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
              int64_t nExtra) override;

protected:
    bool HeaderStep(CApiError& error) override;
};
