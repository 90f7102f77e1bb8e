// The invoice engine: turns what the system database knows about one client
// (a qvbox row, named by its client number of at most 12 characters) into an
// invoice, a head_inv row with addch_inv lines, and gathers the client
// invoices of consolidating accounts into account invoices.
//
// One CInvoiceGenerator serves one thread for one monthly run or one
// request.  It works on the connection it is given: every statement of every
// member runs there, and no member begins, commits or rolls back a
// transaction except those that say so (the assembly of one client invoice,
// one account consolidation and one recreation each run in one transaction
// of their own; everything a step wrote is rolled back when it fails).
//
// Dates are seconds since the epoch (64-bit), day and month bounds local time
// (util/datetime.h); the end of a day is its 23:59:59.  Amounts, quantities
// and prices are doubles end to end; amounts are rounded half away from zero
// (RoundToDecimals, qvsystem/shared/textformat.h).
//
// Errors: a member that takes a CApiError fills it and answers false.  A
// database error is type 0x304 with the connection's number (-2 without one)
// and text; a message error type 0x301 with the key's number and its text in
// the current language.  A look-up without an error record answers its
// default both for "no row" and for a failed query; those the contracts mark
// "reports" set the error of a failed query and answer false instead.
// No locks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ApiDatabase;
class CApiError;

namespace billing {

// The generator's clock: GetCurrentTimeNormalized unless a test sets another.
using InvoiceClock = int64_t (*)();

// Service ids and types of the lines the engine writes (addch_inv).
constexpr int kServiceNoCharges = 0;      // "no charges" and the negative-charges adjustment
constexpr int kServiceStorage = 1;        // storage option and its period adjustment
constexpr int kServiceExtraStorage = 2;   // extra GB / MB above a tier
constexpr int kServiceSLACredit = 3;      // SLA credit
constexpr int kServiceTypeCharge = 0;
constexpr int kServiceTypeAdjustment = 1;  // adjustment or credit
constexpr int kServiceTypeAddon = 2;

// Invoice methods of a billing scale.
constexpr int kInvoiceMethodProtected = 0;  // tiers on the protected size
constexpr int kInvoiceMethodStored = 1;     // tiers on the stored size
constexpr int kInvoiceMethodFlat = 2;       // flat rate

// Charge items with a meaning of their own: 160-162 bill the amount negated
// (credits; 162 is also the late-production credit of a media order); these
// and 170 show the charge's remark in the line text.
constexpr int kChargeItemCreditFirst = 160;
constexpr int kChargeItemCreditLast = 162;
constexpr int kChargeItemWithRemark = 170;
// CHARGE_TYPE of a charge that recurs every period.
constexpr int kChargeTypeRecurring = 2;

// Event number of the SLA credit event.
constexpr int32_t kSLACreditEvent = 0x4000010D;

// System id sequences (the director's getNextSysID).
constexpr int32_t kSequenceCharge = 12;
constexpr int32_t kSequenceInvoice = 17;
constexpr int32_t kSequenceCredit = 18;

// One invoice line: the values of an addch_inv row.
struct InvoiceLine {
    int64_t nInvoice = 0;
    int nServiceId = 0;
    int nServiceType = 0;
    std::string sServiceName;
    double dQuantity = 0;  // -1: a flat line
    double dPrice = 0;     // in a flat line the negated amount
    std::string sPriceUnit;
    double dAmount = 0;    // rounded to cents
};

// One candidate of a monthly run.
struct InvoiceClient {
    std::string sClient;  // at most 12 characters
    int nBillOn = 0;      // bill_on of the client's billing terms, when read
    int64_t nBillDate = 0;  // the day whose end closes the invoice period
    int nConsolidation = 0;
};

class CInvoiceGenerator {
public:
    // Works on the connection (which outlives the generator); no state of
    // its own beyond the candidates and the amount unit.
    explicit CInvoiceGenerator(ApiDatabase& database);
    ~CInvoiceGenerator();
    CInvoiceGenerator(const CInvoiceGenerator&) = delete;
    CInvoiceGenerator& operator=(const CInvoiceGenerator&) = delete;

    ApiDatabase& Database() { return m_Database; }
    // Tests fix "now" (creation dates, final invoices, run dates); null
    // restores the system clock.
    void SetClock(InvoiceClock pfnNow);
    int64_t Now() const;

    // ---- candidates of a monthly run --------------------------------------
    // Adds a copy (client number cut to 12 characters) unless a record of
    // that client is present: the first one added wins.
    void AddClient(InvoiceClient client);
    bool HasClient(const std::string& sClient) const;
    void ClearClients();
    const std::vector<InvoiceClient>& Clients() const { return m_Clients; }

    // ---- header, lines, period --------------------------------------------
    // Inserts the head_inv row of a client invoice: provider (var_data),
    // customer, sales rep and group, the client's location and billing
    // location with their countries, the billing terms, the business
    // parameters in force before nTo (taxes are their product), the scale's
    // name and methods, crt_online dBilledSize, crt_time the connection
    // seconds, due date nTo plus 30 calendar days.  No header row: the
    // unknown location countries are repaired and the query is run once more;
    // still none fails with "QVERR_INV_FAILED_GET_ELEMENTS".  Reports.
    bool CreateInvoiceHeader(const std::string& sClient, int64_t nFrom, int64_t nTo, int nScaleId, int64_t nInvoice,
                             double dBilledSize, CApiError& error);
    // Seconds of the client's counted sessions starting in [nFrom, nTo],
    // overlaps counted once; 0 (and an event row) when the query fails.
    int32_t GetConnTime(const std::string& sClient, int64_t nFrom, int64_t nTo);
    // Sets country "???" and province "??" of every location whose country
    // is not in countries; the outcome is not reported.
    void FixUnknownLocationCountries();
    // Inserts one addch_inv line.  Quantity 0 or more: the amount is
    // round(1000 price) x round(100 quantity) / 100000 to cents, the
    // quantity stored rounded to 2 decimals; below 0 (a flat line): the
    // amount is minus the price to cents.  Reports; a failed line deletes
    // the invoice (DeleteInvoice; inside the assembly's transaction the
    // rollback does that).
    bool AddInvoiceLine(int64_t nInvoice, int nServiceId, int nServiceType, const std::string& sServiceName,
                        const std::string& sPriceUnit, double dQuantity, double dPrice, CApiError& error);
    // Deletes the invoice's lines, then its header; false (header kept) when
    // a statement fails.
    bool DeleteInvoice(int64_t nInvoice);
    // The period factor: 1 for a normal month (16 to 34 days), else the days
    // over the length of the month from nFrom; a final invoice is marked
    // (error_dscrpt, is_final) and ends now.  sPercent: |1 - factor| x 100
    // with six decimals cut to 5 characters, empty when the factor is 1.
    // Reports.
    bool PrepareInvoicePeriod(int64_t nInvoice, int64_t nFrom, int64_t nTo, bool bFinal, double& dFactor,
                              std::string& sPercent, CApiError& error);

    // ---- client and scale look-ups ----------------------------------------
    // The scale's INVOICE_METHOD (-1 without a row) and calculate_method.
    // Reports (-1).
    int GetInvoiceMethod(int nScaleId, int& nCalcMethod, CApiError& error);
    // BILLING_SCALE of the client; 0 when NULL, -1 without a row or on
    // failure.
    int GetClientBillingScale(const std::string& sClient);
    // Switches the client to its second scale when BILLING_SCALE_DUE is
    // above 0 and before nTo; true when the read ran and the update, if
    // any, succeeded.
    bool RotateBillingScale(const std::string& sClient, int64_t nTo);
    // LAST_INVOICE of the client := the greatest to_date of its invoices.
    // Reports.
    bool UpdateLastInvoiceDate(const std::string& sClient, CApiError& error);
    // The client's greatest invoice number; 0 without one, -1 on failure.
    int64_t GetLastInvoiceNumber(const std::string& sClient);
    // The later of last_invoice and activation_date (NULL 0); without a
    // client row the end of the month two months before now; -1 and the
    // error on failure.
    int64_t GetFirstInvoiceStart(const std::string& sClient, CApiError& error);
    // The client's type; 0 without a row or on failure.
    int GetClientType(const std::string& sClient);
    // An information event (category 1) with the text as given; while a
    // CHeldInvoiceEvents lives, kept until the invoice is committed.
    void LogInvoiceEvent(int32_t nEvent, const std::string& sText);

    // ---- storage by billing scale -----------------------------------------
    // The storage lines of the client's scale for dBilledSize bytes (flat or
    // tiered by method), the period adjustment when dFactor is not 1, and
    // amount_unit of the header when the unit is not 0.  dStorageAmount
    // receives the amount before the adjustment.  Reports.
    bool AddStorageCharges(const std::string& sClient, int64_t nTo, int64_t nInvoice, int nMethod,
                           const std::string& sPercent, double dBilledSize, double dFactor, double& dStorageAmount,
                           CApiError& error);
    // The scale's NAME (at most 29 characters); empty without a row.
    // Reports.
    bool GetBillingScaleName(int nScaleId, std::string& sName, CApiError& error);
    // The greatest FROM_DATE of the scale's options not after nTo; 0 without
    // one.  Reports (0).
    int64_t GetScaleOptionsDate(int nScaleId, int64_t nTo, CApiError& error);
    // The smallest MAX_AMOUNT at least / the greatest at most the size in MB
    // in the option set; 0 without one.  Reports (0).
    int GetBestOverTier(int nScaleId, int64_t nOptionsDate, double dSizeMB, CApiError& error);
    int GetBestUnderTier(int nScaleId, int64_t nOptionsDate, double dSizeMB, CApiError& error);
    // BASE_PRICE of the option set's first row in MAX_AMOUNT order; 0
    // without one.  Reports.
    bool GetScaleBasePrice(int nScaleId, int64_t nOptionsDate, double& dPrice, CApiError& error);
    // BASE_PRICE and extra_price_unit of the tier's row; dPrice 0 and the
    // unit untouched without one.  Reports.
    bool GetOverTierPrice(int& nUnit, int nScaleId, int64_t nOptionsDate, int nTier, double& dPrice,
                          CApiError& error);
    // BASE_PRICE, EXTRA_PRICE, extra_price_unit of the tier's row; all
    // untouched without one.  Reports.
    bool GetUnderTierPrices(double& dBase, double& dExtra, int& nUnit, int nScaleId, int64_t nOptionsDate, int nTier,
                            CApiError& error);
    // "QVERR_BILLING_OPTION_UP_TO_GB" ({1} tier / 1024) for a positive
    // multiple of 1024, else "QVERR_BILLING_OPTION_UP_TO" ({1} the tier).
    static std::string FormatTierOptionText(const std::string& sScaleName, int nTier);
    // "QVERR_BILLING_OPTION" with the scale name.
    static std::string FormatScaleOptionText(const std::string& sScaleName);

    // ---- charges and add-ons ----------------------------------------------
    // One line per charge with effective_date in [nFrom, nTo], in charge_id
    // order, credits (160-162) negated; for recurring charges the period
    // adjustment and, unless bFinal or bNoCarryOver, the carried charge of
    // the next period (effective nTo + 1 s, the item's price version of the
    // next bill day).  dTotal gains what the lines bill.  Reports; a failed
    // count or read fails.
    bool AddChargeItems(const std::string& sClient, int64_t nFrom, int64_t nTo, int64_t nInvoice, bool bFinal,
                        double dFactor, const std::string& sPercent, double& dTotal, bool bNoCarryOver,
                        CApiError& error);
    // One line per add-on with effective_date in [nFrom, nTo]; dTotal gains
    // their prices.  Reports.
    bool AddAddonCharges(const std::string& sClient, int64_t nFrom, int64_t nTo, int64_t nInvoice, double& dTotal,
                         CApiError& error);
    // Whether the client has a charge / an add-on in [nFrom, nTo].  Reports
    // (false).
    bool HasPeriodCharges(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error);
    bool HasPeriodAddons(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error);
    // The number of such rows; -1 and the error on failure.
    int CountPeriodCharges(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error);
    int CountPeriodAddons(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error);
    // The smallest id above nLast among them; 0 without one, -1 and the
    // error on failure.
    int64_t GetNextPeriodChargeId(const std::string& sClient, int64_t nFrom, int64_t nTo, int64_t nLast,
                                  CApiError& error);
    int64_t GetNextPeriodAddonId(const std::string& sClient, int64_t nFrom, int64_t nTo, int64_t nLast,
                                 CApiError& error);
    // The charge's item version id, amount, quantity and remark (NULL "*",
    // 49 characters); out values untouched without a row.  Reports.
    bool GetCharge(int64_t nCharge, int64_t& nItemId, double& dAmount, double& dQuantity, std::string& sRemark,
                   CApiError& error);
    // ITEM_NUM, ITEM_NAME (NULL "*", 49), C_U (29), CHARGE_TYPE of the item
    // version; untouched without a row.  Reports.
    bool GetChargeItem(int64_t nItemId, int& nItemNum, std::string& sName, std::string& sUnit, int& nChargeType,
                       CApiError& error);
    // PRICE and ID of the item's version in force on nDay; untouched without
    // one.  Reports.
    bool GetChargeItemPriceID(int nItemNum, int64_t nDay, double& dPrice, int64_t& nItemId, CApiError& error);
    // BILL_ON of the client's billing terms; 0 when absent.  Reports (0).
    int GetClientBillOnDay(const std::string& sClient, CApiError& error);
    // The add-on's item and serial number (49); untouched without a row.
    // Reports.
    bool GetAddon(int64_t nAddon, int64_t& nItemId, std::string& sSerial, CApiError& error);
    // The add-on item's price, number and product name (49); untouched
    // without a row.  Reports.
    bool GetAddonItem(int64_t nItemId, double& dPrice, int& nAddonNum, std::string& sProduct, CApiError& error);

    // ---- SLA credit --------------------------------------------------------
    // The credit line for the outage hours beyond the client's credit scale's
    // threshold in [nFrom, nTo], capped at the storage charge after the
    // period adjustment; nothing without a storage amount.  Reports (a
    // failed look-up or line).
    bool AddSLACredit(const std::string& sClient, int64_t nBoxId, int64_t nFrom, int64_t nTo, int64_t nInvoice,
                      double dFactor, double dStorageAmount, CApiError& error);
    // Writes the credit line (capped or not) and its event; nothing for a
    // credit of 0.  Reports.
    bool AddSLACreditLine(const std::string& sClient, int64_t nInvoice, int64_t nThreshold, int nHoursBeyond,
                          int nMinutes, double dCredit, double dCap, double dPricePerHour, CApiError& error);
    // CREDIT_SCALE of the client; 0 when NULL or absent.  Reports (-1).
    int GetClientCreditScale(const std::string& sClient, CApiError& error);
    // UNAVAILABLE_TIME and UNAVAILABLE_PRICE of the scale; untouched without
    // a row.  Reports.
    bool GetSLACreditScale(int nScaleId, int64_t& nThreshold, double& dPrice, CApiError& error);
    // The client's outage minutes with FROM_DATE in [nFrom, nTo]; 0 when
    // none.  Reports (-1).
    int GetSLAHistoryMinutes(const std::string& sClient, int64_t nFrom, int64_t nTo, CApiError& error);

    // ---- archive storage, totals, period start, size ------------------------
    // The archive (Zek) storage lines of the client's Zek scale for the
    // storage_history row at nRecordTime; header columns zek_*.
    bool AddZekStorageCharges(const std::string& sClient, int64_t nRecordTime, int64_t nInvoice,
                              const std::string& sPercent, CApiError& error, double dRatio);
    // Subtotal, taxes and grand total of a client (bConsolidated false) or
    // account invoice.
    bool CalculateInvoiceTotals(int64_t nInvoice, bool bConsolidated, CApiError& error);
    // The first day of the client's next invoice period.
    bool GetNextInvoiceFromDate(const std::string& sClient, int64_t nEarliest, int64_t& nStart, CApiError& error);
    // The storage-history time an invoice bills: the end of the month of
    // nPeriodEnd, or the end of today (tNow) for a final invoice.
    static int64_t BilledSizeRecordTime(int64_t nPeriodEnd, bool bFinal, int64_t tNow);
    // Records the client's sizes at that time when it has passed and no
    // recording stands there (RecordStorageHistory, on a pooled
    // connection).  Called outside the invoice's transaction, while the
    // generator's connection is free, so a pool of one connection serves.
    void RecordBilledStorage(int64_t nBoxId, int64_t nPeriodEnd, bool bFinal);
    // The size an invoice bills: the recording at that time, or the current
    // sizes when the time is still to come; 0 without either.  Reads only.
    void GetBillableStorageSize(int64_t nBoxId, int64_t nPeriodEnd, int nMethod, int nCalcMethod, bool bFinal,
                                double& dSize);
    // Rebuilds an existing client invoice under its number and period.
    bool RecreateClientInvoice(const std::string& sClient, int64_t nInvoice, CApiError& error);

    // ---- assembly and runs --------------------------------------------------
    // The client's invoice for the period ending with the day of nBillDate,
    // in one transaction; nCreated 1 when one was written.
    bool AddInvoice(const std::string& sClient, int64_t nBillDate, int& nCreated, bool bFinal, CApiError& error);
    // Invoices every due client.
    bool CreateMonthlyInvoices(const std::string& sComputer, CApiError& error, double dCapacity, double dUsed);
    // Deletes the locations nobody names.
    bool DeleteUnusedLocations(CApiError& error);

    // ---- account invoices ---------------------------------------------------
    bool GetAccountInvoicePeriod(const std::string& sAccount, int64_t& nStart, int64_t& nEnd, int64_t nReference,
                                 bool bUntilReference, CApiError& error);
    bool AddConsolidatedInvoiceHeader(const std::string& sAccount, int64_t nStart, int64_t nEnd, int64_t nCreation,
                                      int64_t nInvoice, double dOnline, double dTime, CApiError& error);
    bool ConsolidateAccountInvoices(const std::string& sAccount, int& nCreated, CApiError& error,
                                    bool bUntilReference);
    // Rotates the accounts' due scales and consolidates every account with
    // a billing location not invoiced up to last month's end; an account
    // that fails is written to the event log (user its number, extra text
    // "ConsolidateAccountInvoices") and the run goes on.  False only when
    // the rotation or the account read fails.
    bool RunMonthlyConsolidation(CApiError& error);
    bool RecreateConsolidatedInvoice(const std::string& sAccount, int64_t nInvoice, CApiError& error);

private:
    friend class CHeldInvoiceEvents;
    ApiDatabase& m_Database;
    InvoiceClock m_pfnNow = nullptr;
    // The events of the invoice being built (CHeldInvoiceEvents).
    bool m_bHoldEvents = false;
    std::vector<std::pair<int32_t, std::string>> m_HeldEvents;
    // The candidates of a monthly run, unique by client number.
    std::vector<InvoiceClient> m_Clients;
    // The extra-price unit of the invoice being built: 0 MB, 1 GB; set by
    // AddStorageCharges of every invoice.
    long m_nAmountUnit = 0;
};

// The events an invoice's steps write (the SLA credit's) describe what it
// bills: made inside its transaction, they are kept while this object lives
// and written by Write once the transaction has committed; a rolled-back
// invoice leaves none.  Failure reports (LogApiError) are written at once.
class CHeldInvoiceEvents {
public:
    explicit CHeldInvoiceEvents(CInvoiceGenerator& generator);
    ~CHeldInvoiceEvents();  // forgets what was not written
    CHeldInvoiceEvents(const CHeldInvoiceEvents&) = delete;
    CHeldInvoiceEvents& operator=(const CHeldInvoiceEvents&) = delete;
    void Write();

private:
    CInvoiceGenerator& m_Generator;
};

// The invoice's lines in aid order (for readers and tests).  Reports.
bool ReadInvoiceLines(ApiDatabase& database, int64_t nInvoice, std::vector<InvoiceLine>& lines, CApiError& error);

}  // namespace billing
