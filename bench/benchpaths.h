// The places of this checkout and build that the benchmarks reach at run
// time.  Compiled into benchpaths.cpp alone, the one object of the program
// that depends on where the checkout lies, so the rest comes from the
// compiler cache in any clone.  Absolute paths without a trailing slash,
// living as long as the process.
#pragma once

namespace benchpaths {

// The root of the source tree (its scripts/pg-cluster.sh starts a cluster).
const char* SourceDir();
// The PostgreSQL plug-in libqvdb_pgsql.so of this build.
const char* PgSQLPlugin();
// The ZFS storage plug-in libqvstore_zfs.so of this build.
const char* ZfsPlugin();
// The directory of the LZO compressor plug-in of this build.
const char* LzoPluginDir();

} // namespace benchpaths
