// The storage quotas report (report type 5): the quotas of the customers
// (customer_quota) in company-name order and, under each, its clients'
// quotas (qvbox_quota) in box_id order, with the size each is measured on,
// the space used (the director's sizes) and the share of the quota used.
// Bit 0x1 of report_opt keeps only what is over its stop level (and the
// customers of such clients).
#pragma once

#include <string>
#include <vector>

#include "ombrixapi/records/storagesizerecords.h"
#include "qvsystem/reports/reportgenerator.h"

class CQvDirector;

class CStorageQuotasReport : public ReportGenerator {
public:
    // Sizes from the process's director (GetQvDirector) unless pSizes.
    explicit CStorageQuotasReport(const ScheduledReportRow& row, CQvDirector* pSizes = nullptr);
    ~CStorageQuotasReport() override;

    // Reads the client and customer quota rows of the row's selection and
    // writes them; true without a file when both lists are empty.  False
    // with the database's error (772) when a query fails or the account map
    // cannot be read; nothing is written then.
    bool Generate(std::vector<std::string>& paths) override;

    bool WriteHtml(const std::string& sPath);
    bool WriteCsv(const std::string& sPath);

    // Whether a client of the customer, among the rows kept, has its quota
    // on and is over its stop level.
    bool HasClientOverStopLevel(const CustomerQuotaList& customer) const;

    std::vector<ClientQuotaList> m_Clients;
    std::vector<CustomerQuotaList> m_Customers;

private:
    bool LoadClients();
    bool LoadCustomers();
    // The filter line's text (without its HTML frame).
    std::string FilterText() const;

    CQvDirector* m_pSizes;
};

// Quota on (client: flag 0x100) and used > quota x unit x (100 + stop
// level) / 100.  A quota of 0 is exceeded by any use.
bool IsClientOverStopLevel(const ClientQuotaList& client);
// The same for a customer (flag 0x1).
bool IsCustomerOverStopLevel(const CustomerQuotaList& customer);

// The four cells of a customer or client row.  Quota on: the quota and its
// unit (" MB " for unit 1, else " GB "), the measured size's name (empty
// for a method other than 0-2), the used size in the quota's unit and the
// percentage ("N/A" for a quota of 0); numbers with one decimal, grouped
// in HTML only.  Quota off: the unlimited text and blank cells ("&nbsp;",
// " ").
std::string FormatQuotaText(const CustomerQuotaList& row, bool bHtml);
std::string FormatQuotaText(const ClientQuotaList& row, bool bHtml);
std::string FormatQuotaMethodText(const CustomerQuotaList& row, bool bHtml);
std::string FormatQuotaMethodText(const ClientQuotaList& row, bool bHtml);
std::string FormatQuotaUsedText(const CustomerQuotaList& row, bool bHtml);
std::string FormatQuotaUsedText(const ClientQuotaList& row, bool bHtml);
std::string FormatQuotaPercentText(const CustomerQuotaList& row, bool bHtml);
std::string FormatQuotaPercentText(const ClientQuotaList& row, bool bHtml);
