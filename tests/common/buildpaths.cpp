/*
 * Hands out path strings fixed when this file is compiled: the preprocessor replaces the QV_
 * macros, so no call reads the environment or allocates memory.
 */
#include "common/buildpaths.h"

// The paths come from the compile line of this file alone
// (tests/CMakeLists.txt).

namespace buildpaths {

const char* SourceDir() { return QV_SOURCE_DIR; }
// Adjacent string literals join at compile time, so QV_SOURCE_DIR must expand to a quoted literal;
// "/src/qv" would give "/src/qv/sql".
const char* SqlDir() { return QV_SOURCE_DIR "/sql"; }
const char* ServerProgram() { return QV_SERVER_PROGRAM; }
const char* OperatorConsoleProgram() { return QV_OPERCONSOLE_PROGRAM; }
const char* CommandServiceProgram() { return QV_CMDD_PROGRAM; }
const char* UserToolProgram() { return QV_USER_TOOL_PROGRAM; }
const char* PgSQLPlugin() { return QV_PGSQL_PLUGIN; }
const char* PgSQLPluginDir() { return QV_PGSQL_PLUGIN_DIR; }
const char* ZfsPlugin() { return QV_ZFS_PLUGIN; }
const char* LzoPluginDir() { return QV_LZO_PLUGIN_DIR; }
const char* FakeDbPluginDir() { return QV_FAKE_DB_PLUGIN_DIR; }
const char* FakeDbStubPlugin() { return QV_FAKE_DB_STUB_PLUGIN; }
const char* FakeNasPluginDir() { return QV_FAKE_NAS_PLUGIN_DIR; }
const char* TestKeyDir() { return QV_TEST_KEY_DIR; }

} // namespace buildpaths
