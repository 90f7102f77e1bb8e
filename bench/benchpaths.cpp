#include "benchpaths.h"

// The paths come from this file's compile line (bench/CMakeLists.txt).

namespace benchpaths {

const char* SourceDir() { return QV_SOURCE_DIR; }
const char* PgSQLPlugin() { return QV_PGSQL_PLUGIN; }
const char* ZfsPlugin() { return QV_ZFS_PLUGIN; }
const char* LzoPluginDir() { return QV_LZO_PLUGIN_DIR; }

} // namespace benchpaths
