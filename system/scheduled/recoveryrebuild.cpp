/*
 * Walks the storage tree from accounts to clients to sets and writes one recovery request for each
 * set whose client is known under that account. The inserts go through one CRebuildWriter between
 * Begin and Commit, so they take effect together or not at all. In a mode other than kModeRebuild
 * the same walk only reports what it meets to the sink.
 */
#include "system/scheduled/recoveryrebuild.h"

#include <memory>
#include <string>

#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/scheduled/recoverytable.h"

namespace recoveryrebuild {

namespace {

constexpr int32_t kRebuildClientErrorType = 0x301;
constexpr const char* kRecoverySearchExText = "DR Search";

// Hands every error of the walk's listings to the sink.
class CSinkHolder : public CApiErrorHolder {
public:
    // Keeps a reference, not a copy, so the sink must outlive the holder.
    explicit CSinkHolder(const EventSink& sink) : m_Sink(sink) {}
    void AddError(const CApiError& error) override
    {
        if (m_Sink)
            m_Sink(error, kRecoverySearchExText);
    }

private:
    const EventSink& m_Sink;
};

// Takes the name from the set's directory description; if that cannot be loaded or has no text,
// the path itself serves as the name.
std::string SetName(CBasicPathManager& paths, const std::string& sSetPath)
{
    CDirDesc desc(paths.GetExtendFS());
    CApiError ignored;
    if (desc.Load(sSetPath, ignored) && !desc.text1.empty())
        return desc.text1;
    return sSetPath;
}

} // namespace

bool RebuildRequests(const std::map<int64_t, int64_t>& clientAccounts, int64_t nMode, CBasicPathManager& paths,
                     const EventSink& sink, CApiError& error)
{
    const bool bWrite = nMode == kModeRebuild;
    recoverytable::CRebuildWriter writer;
    if (bWrite && !writer.Begin(error))
        return false;

    CSinkHolder holder(sink);
    {
        // Errors of this call go to a holder of their own and never reach the sink.
        CSimpleErrorHolder ignored;
        paths.GetExtendFS()->CreateDirectory("data/", &ignored, 0, 0, false);
    }

    std::unique_ptr<extendfs::CIDIterator> accounts = paths.NewDirectoryIterator(&holder, 0);
    int64_t nAccountId = 0;
    while (accounts && accounts->Next(&nAccountId, nullptr)) {
        std::unique_ptr<extendfs::CIDIterator> clients = paths.NewDirectoryIterator(&holder, nAccountId);
        int64_t nClientId = 0;
        while (clients && clients->Next(&nClientId, nullptr)) {
            const auto known = clientAccounts.find(nClientId);
            // A client must be known and belong to the account it is found under: if the map says
            // client 12 has account 3, a directory 12 below account 5 is reported and its sets are
            // skipped.
            if (known == clientAccounts.end() || known->second != nAccountId) {
                CApiError unknown;
                SetKeyError(unknown, kRebuildClientErrorType, "QVERR_FAILED_GET_CLIENT_ACC_ID", nClientId,
                            nAccountId);
                if (sink)
                    sink(unknown, kRecoverySearchExText);
                continue;
            }
            std::unique_ptr<extendfs::CIDIterator> sets = paths.NewDirectoryIterator(&holder, nAccountId, nClientId);
            int64_t nSetId = 0;
            while (sets && sets->Next(&nSetId, nullptr)) {
                // The listing still runs to its end without writing, so that its errors reach the
                // sink.
                if (!bWrite)
                    continue;
                std::string sPath;
                paths.GetSetPath(sPath, nAccountId, nClientId, nSetId);
                if (!writer.Insert(nClientId, nSetId, SetName(paths, sPath), error))
                    return false;   // rolled back: the table is as it was
            }
        }
    }
    // A walk without writing has nothing to commit and succeeds even if errors were reported.
    return !bWrite || writer.Commit(error);
}

} // namespace recoveryrebuild
