// The customer history export ("EXPORT_HISTORY", type 124): the rows of one
// customer account in every table that table exp_history names, written as
// one XML document "history_<account id>.xml" in a target directory below
// the export root.
//
// What is exported comes from exp_history (installation rows): per table
// its exported columns (col_type 1 to 6) and an optional condition (0) that
// may use :AccountNum, bound to the account number.  Table and column names
// must be in the database's catalogue and are quoted; the condition is
// taken only from those rows.  Tables go in byte order of their names.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "system/chain/activitymanager.h"
#include "system/chain/systemactivity.h"
#include "system/streams/targetdirectory.h"

class CApiError;

class CExportHistory : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 124;

    // sTargetDirectory: checked and made by ResolveExportTarget (a trailing
    // '/' is added when missing).
    CExportHistory(const std::string& sDescription, std::string sAccountNumber, std::string sTargetDirectory);

    // Exports, records a failure, reports how it ended and sets its
    // completion code.
    void Run() override;
    // Waits until Run is not inside its body.
    void Interrupt() override;

    // The export itself; false with the error that ended it (tables whose
    // selection fails are recorded and passed over).
    bool ExportTables(CApiError& error);

    const std::string& GetOutputFile() const { return m_sOutputFile; }

private:
    const std::string m_sAccountNumber;
    std::string m_sTargetDirectory;
    std::string m_sOutputFile;
    std::mutex m_RunMutex;  // Run's body
};

// The export root of a backup root: "<root>export/".
std::string DefaultExportRoot(const std::string& sBackupRoot);

// Where an export may write: ResolveExportTarget
// (system/streams/targetdirectory.h) over the export root.

// The start for the operator's request: resolves the target, builds the
// description from "DESC_EXPORT_HISTORY" (account number, target) and
// starts the export through the manager; the request does not wait for it.
// False with the error of the target or of the refused start.
bool StartExportHistoryActivity(CActivityManager& manager, const std::string& sAccountNumber,
                                const std::string& sTarget, const std::string& sExportRoot, CApiError& error,
                                std::shared_ptr<CExportHistory>* pOut = nullptr);
