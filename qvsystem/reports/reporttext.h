// The text chunks every report shares: lines formatted printf-style into
// growable text, the escaping of outside texts for HTML and their cleaning
// for CSV, and the captions of sort order, selection and period.  No state;
// any thread (the captions read the current language).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/operator/schedulesetmessages.h"

// The printf-style line; never cut, whatever its length.
std::string ReportLine(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// The translated text of a message key without arguments.
std::string ReportText(const char* pszKey);

// The header row of an HTML report table whose first column numbers the
// rows: an empty gray cell, then one gray cell per caption (taken as they
// are: captions are the report's own texts), and CR LF.
std::string HtmlNumberedHeaderRow(const std::vector<std::string>& captions);

// Every database, client or peer text that goes into an HTML report passes
// here: & < > " ' become &amp; &lt; &gt; &quot; &#39;, so the text stays
// text in its cell.  Changed in place.
void EscapeHtml(std::string& sText);
// The same, returned.
std::string HtmlText(std::string sText);

// The two replacements of the CSV cells whose report escapes them: "<" to
// "&lt;" and then ">" to "&gt;".  Changed in place.
void EscapeAngles(std::string& sText);

// A value for a CSV cell: a tab, CR or LF becomes a blank, so the value
// keeps its column and line.  Nothing else changes (no quoting).
std::string CsvText(std::string sText);

// The third line of the provider block: for the country code "DEU" postal
// code, " ", city; otherwise city, ", ", state, " ", postal code; then ", "
// and the country name.  The code is read with "select country_code from
// countries where country_name=:CountryName": no row makes the country name
// the code, a failed query an empty code (logged).
std::string FormatCompanyCityLine(const std::string& sCity, const std::string& sState,
                                  const std::string& sPostalCode, const std::string& sCountry);

// The translated caption of a sort code (0-6, 12-19); empty for others.
std::string GetReportOrderByCaption(int nOrderCode);

// The caption of a report's selection: selection 1 the accounts' caption and
// the account numbers, 2 the clients' caption and the client numbers, ","
// between two; before each item, once the caption is longer than 100 bytes,
// ",..." ends it.  Any other selection: all customers (bCustomers) or all
// clients.
std::string GetReportFilterCaption(int64_t nSelection, const std::vector<ScheduledReportSelectionList>& selections,
                                   bool bCustomers);

// The period caption, followed by both times as date and time (style 0)
// joined by " - ".
std::string GetReportingPeriodCaption(int64_t tFrom, int64_t tTo);

// Local midnight of the first day of the month of tTime moved by nOffset
// months (-1, 0 or +1), across year ends.
int64_t GetMonthStart(int64_t tTime, int nOffset);
