#include "qvsystem/reports/reportfactory.h"

#include "qvsystem/reports/backuprestorereport.h"
#include "qvsystem/reports/backupsetsreport.h"
#include "qvsystem/reports/backupstatusreport.h"
#include "qvsystem/reports/clientinforeport.h"
#include "qvsystem/reports/clientversionreport.h"
#include "qvsystem/reports/destructioncertreport.h"
#include "qvsystem/reports/enabledtoolsreport.h"
#include "qvsystem/reports/globallistcustomer.h"
#include "qvsystem/reports/localcapacityreport.h"
#include "qvsystem/reports/storagequotasreport.h"
#include "qvsystem/reports/storageusagereport.h"
#include "qvsystem/reports/vuvusagereport.h"

std::unique_ptr<ReportGenerator> MakeScheduledReport(const ScheduledReportRow& row)
{
    switch (row.report_type) {
    case 1:
        return std::make_unique<CBackupSetsReport>(row);
    case 2:
        return std::make_unique<CGlobalListCustomer>(row);
    case 3:
        return std::make_unique<CEnabledToolsReport>(row);
    case 4:
        return std::make_unique<CClientVersionReport>(row);
    case 5:
        return std::make_unique<CStorageQuotasReport>(row);
    case 6:
        return std::make_unique<CStorageUsageReport>(row);
    case 7:
        return std::make_unique<CBackupStatusReport>(row);
    case 8:
        return std::make_unique<CBackupRestoreReport>(row);
    case 9:
        return std::make_unique<CQvClientInfoReport>(row);
    case 10:
        return std::make_unique<CLocalOnlyCapacityReport>(row);
    case 11:
        return std::make_unique<CVDRUsageReport>(row);
    case 23:
        return std::make_unique<CZekDestructionCertReport>(row);
    default:
        return nullptr;
    }
}
