// A storage location below a temporary directory, the test PostgreSQL
// server and the library steps' common view of stored generations: their
// logical paths, their bytes, their headers and the client stream a restore
// gives of them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/filetree.h"
#include "common/overridesettings.h"
#include "common/pgstoragefixture.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvsystem/director/director.h"
#include "system/library/librarytask.h"
#include "util/configids.h"

// Gives library tests stored generations on disk and reads them back in several forms. SetUp
// prepares the database tables, the id counter and one setting before each case. The path helpers
// chain: a task's ids give a logical path, which Physical places below loc1, and Read and Write
// work on the file there. Restore starts from those same bytes, since the flags in the file's
// header choose the restorer, so the generation must already be stored when it is called.
class CLibraryStorageTest : public CPgStorageTest {
protected:
    // The tables shadowed for each case, and the last public file id taken.
    CLibraryStorageTest(const char* pszPrefix, std::vector<std::string> shadowTables, int64_t nLastPublicId)
        : CPgStorageTest(pszPrefix), m_ShadowTables(std::move(shadowTables)), m_nLastPublicId(nLastPublicId)
    {
    }
    void SetUp() override
    {
        CPgStorageTest::SetUp();
        // A skip or fatal assertion in the base SetUp returns only from that function, so it has
        // to be checked here before the database is touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const std::string& sTable : m_ShadowTables)
            ShadowTable(sTable);
        GetQvDirector().setSysID(CQvDirector::kPublicFileIds, m_nLastPublicId);
        m_Settings.SetLong(configid::kCommonFilesAllAccounts, 1);
    }
    static std::string Logical(const LibraryTask& t)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, t.nAccountId, t.nClientId, t.nSetId, t.nApplicationId, t.nDirectoryId,
                                  t.nFileId, t.nGeneration);
        return s;
    }
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    Bytes Read(const std::string& sLogical) const { return ReadFileBytes(Physical(sLogical)); }
    void Write(const std::string& sLogical, const Bytes& bytes) { WriteFileBytes(Physical(sLogical), bytes); }
    static extendfs::CDataHeader Header(const Bytes& bytes)
    {
        extendfs::CDataHeader h;
        CApiError error;
        // A non-fatal check: if decoding fails, the test is marked failed but the caller still
        // gets a header, whose fields then mean nothing.
        EXPECT_GT(extendfs::DecodeDataHeader(h, bytes.data(), static_cast<unsigned>(bytes.size()), error), 0)
            << error.m_sText;
        return h;
    }
    // The client stream a restore session sends for the generation, through
    // the restorer its stored header selects.
    Bytes Restore(const LibraryTask& task)
    {
        const extendfs::CDataHeader h = Header(Read(Logical(task)));
        CRestorerFactory factory;
        CGenericRestorer* pRestorer =
            factory.GetRestorer(static_cast<int>(h.fileFlags), &g_sPathManager, 0, 0, -1, 0, 0, 0);
        const StoredFileKey key{task.nAccountId,   task.nClientId, task.nSetId,     task.nApplicationId,
                                task.nDirectoryId, task.nFileId,   task.nGeneration};
        CApiError error;
        Bytes out;
        // The null test comes first, so Open is called only on a restorer that exists; either
        // failure returns an empty stream.
        if (pRestorer == nullptr || !pRestorer->Open(key, kRestoreClientStream, error, nullptr, 0)) {
            ADD_FAILURE() << "restore of " << Logical(task) << ": " << error.m_sText;
            return out;
        }
        Bytes portion(40000);
        for (;;) {
            bool bEof = false;
            const int n = pRestorer->Read(portion.data(), static_cast<int>(portion.size()), bEof, error);
            if (n < 0) {
                ADD_FAILURE() << "restore of " << Logical(task) << ": " << error.m_sText;
                break;
            }
            // Appended before the end test because the last bytes may come together with bEof.
            // With full portions, a stream of 100000 bytes arrives as 40000, 40000 and 20000.
            out.insert(out.end(), portion.begin(), portion.begin() + n);
            // A read of zero bytes also ends the loop, even without bEof, so it cannot spin
            // forever.
            if (bEof || n == 0)
                break;
        }
        // Reached after a failed read too, as the loop breaks instead of returning; the caller
        // then gets the bytes read so far.
        pRestorer->Close();
        return out;
    }

    COverrideSettings m_Settings;

private:
    std::vector<std::string> m_ShadowTables;
    int64_t m_nLastPublicId;
};
