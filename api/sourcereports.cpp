/*
 * Limits how often events of one source and kind reach the event log, by counting repeats in a
 * process-wide table. ReportFromSource and ReportHeldBackFromSources let the table collect the due
 * reports under its lock, then write them with WriteReports after the lock is released. A hash map
 * finds an entry by its key, while a list orders the same keys by report time; both must change
 * together.
 */
#include "api/sourcereports.h"

#include "api/channelstart.h"
#include "api/eventlog.h"
#include "api/sendreceivebuffer.h"
#include "qvlocale/localizedstring.h"

namespace {

// Never destroyed: the event writer and the manager threads may still
// report while the process's statics are destroyed.
CSourceReports& ProcessReports()
{
    static CSourceReports* s_pReports = new CSourceReports;
    return *s_pReports;
}

void WriteReports(const std::vector<CSourceReports::SReport>& due, EFirstReport first)
{
    for (const CSourceReports::SReport& report : due) {
        // Only reports made for a new entry carry bFirst, so counted ones take the path below
        // whatever first says.
        if (report.bFirst && first == EFirstReport::kPlainEvent) {
            LogApiError(report.event, "", report.nExLong, "");
            continue;
        }
        CApiError event = report.event;
        event.m_sText = SourceReportText(report.event, report.nCount);
        LogApiError(event, "", report.nExLong, DottedAddress(report.nSource).c_str());
    }
}

}  // namespace

// A limit of 0 is raised to 1.
CSourceReports::CSourceReports(size_t nMaxEntries) : m_nMaxEntries(nMaxEntries > 0 ? nMaxEntries : 1) {}

CSourceReports::SReport CSourceReports::MakeReport(const Key& key, const Entry& entry, uint64_t nCount)
{
    SReport report;
    report.nSource = key.first;
    report.event = entry.lastEvent;
    report.nExLong = entry.nLastExLong;
    report.nCount = nCount;
    return report;
}

void CSourceReports::ReportCounted(const Key& key, Entry& entry, uint64_t tNow, std::vector<SReport>& due)
{
    due.push_back(MakeReport(key, entry, entry.nCounted));
    entry.nCounted = 0;
    entry.tReported = tNow;
    // Splicing moves the list node without invalidating iterators, so entry.position stays
    // correct.
    m_Reported.splice(m_Reported.begin(), m_Reported, entry.position);
}

// Events of one key at 0, 10000, 20000 and 65000 ms give a report with count 1 at 0 and one with
// count 3 at 65000; the two between are only counted.
void CSourceReports::Count(uint64_t nSource, const CApiError& event, int64_t nExLong, uint64_t tNow,
                           std::vector<SReport>& due)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const Key key(nSource, event.m_nNumber);
    auto it = m_Entries.find(key);
    if (it == m_Entries.end()) {
        if (m_Entries.size() >= m_nMaxEntries && !m_Reported.empty()) {
            // The entry reported longest ago makes room; what it counted is
            // reported now rather than lost.
            const Key oldest = m_Reported.back();
            // Found without a check, because each key in the list has its entry in the map.
            const auto itOld = m_Entries.find(oldest);
            if (itOld->second.nCounted > 0)
                due.push_back(MakeReport(oldest, itOld->second, itOld->second.nCounted));
            m_Reported.pop_back();
            m_Entries.erase(itOld);
        }
        // Comes before the entry is filled, which needs the iterator of its list node.
        m_Reported.push_front(key);
        Entry entry;
        entry.tReported = tNow;
        entry.lastEvent = event;
        entry.nLastExLong = nExLong;
        entry.position = m_Reported.begin();
        // This event is reported right away, so nCounted stays 0 and the next report does not
        // include it again.
        due.push_back(MakeReport(key, entry, 1));
        due.back().bFirst = true;
        m_Entries.emplace(key, std::move(entry));
        m_nEntries.store(m_Entries.size());
        return;
    }
    Entry& entry = it->second;
    ++entry.nCounted;
    entry.lastEvent = event;
    entry.nLastExLong = nExLong;
    // Due when the interval is over (or the clock went back).
    if (tNow >= entry.tReported && tNow - entry.tReported < kIntervalMs)
        return;
    ReportCounted(key, entry, tNow, due);
}

void CSourceReports::TakeHeldBack(uint64_t tNow, bool bAll, std::vector<SReport>& due)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // From the entry reported longest ago up to the first whose interval
    // goes on; a reported entry moves to the front with the time now, so
    // the walk never meets it again.
    size_t nLeft = m_Reported.size();
    // Starting from the list's length, the count limits the walk to one visit per entry; with
    // bAll, entries moved to the front would otherwise come round again.
    while (nLeft-- > 0 && !m_Reported.empty()) {
        // A copy, since pop_back below destroys the list's own key before the map erases by it.
        const Key key = m_Reported.back();
        Entry& entry = m_Entries[key];
        const bool bOver = tNow < entry.tReported || tNow - entry.tReported >= kIntervalMs;
        if (!bOver && !bAll)
            break;
        if (entry.nCounted > 0) {
            // The entry stays for another interval and is forgotten only if that one ends with
            // nothing counted.
            ReportCounted(key, entry, tNow, due);
        } else if (bOver) {
            m_Reported.pop_back();
            m_Entries.erase(key);
        } else {
            // Nothing counted and the interval goes on: kept at the front.
            m_Reported.splice(m_Reported.begin(), m_Reported, entry.position);
        }
    }
    // Published under the lock but read without it by GetEntryCount, which spares idle callers the
    // mutex.
    m_nEntries.store(m_Entries.size());
}

std::string SourceReportText(const CApiError& event, uint64_t nCount)
{
    const CTranslatedLocalizedString count("QVMSG_FROM_SOURCE_SINCE_LAST_REPORT",
                                           CFormattableData(static_cast<int64_t>(nCount)));
    return event.m_sText + " (" + count.m_sText + ")";
}

void ReportFromSource(uint64_t nSource, const CApiError& event, int64_t nExLong, EFirstReport first)
{
    std::vector<CSourceReports::SReport> due;
    ProcessReports().Count(nSource, event, nExLong, ChannelClockMs(), due);
    WriteReports(due, first);
}

void ReportHeldBackFromSources(bool bAll)
{
    // An empty table needs neither the lock nor the clock.
    if (ProcessReports().GetEntryCount() == 0)
        return;
    std::vector<CSourceReports::SReport> due;
    ProcessReports().TakeHeldBack(ChannelClockMs(), bAll, due);
    WriteReports(due, EFirstReport::kCounted);
}

bool SourceReportsWaiting()
{
    return ProcessReports().GetEntryCount() > 0;
}
