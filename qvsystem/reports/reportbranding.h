// The report logos of table report_branding: the start-up fills an empty
// table with the logo files of the installation directory.
#pragma once

#include <string>

// The largest logo file that is stored (4 MiB; exactly that size passes).
constexpr long kLargestLogoBytes = 4194304;

// When report_branding holds no row, inserts one row per file of
// sDirectory whose name has at least 10 characters, begins with "logo_" and
// ends with ".png" (both ignoring case), in the directory's order: the
// description is the name without "logo_" and ".png", logo_type 1,
// update_time now, is_default 1, the file's bytes as logo.  A directory that
// cannot be opened seeds nothing, silently; a failed count, a file that
// cannot be read or is larger than kLargestLogoBytes
// ("QVERR_LOGO_SIZE_TOO_LARGE", the path added) and a failed insert go to
// the event log and the next file follows.  Database id 0 of the process's
// manager.  On a leaf of a cluster (g_ClusterManager: clustered, not the
// director) it does nothing: the director seeds the shared database.
// Called once per start, on the start-up thread.
void SeedReportBrandingLogos(const std::string& sDirectory);
