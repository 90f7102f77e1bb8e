// Test support: the places of this checkout and of its build directory that
// the tests reach at run time (the source tree, the database scripts, the
// programs and plug-ins the build makes, the key directory).
//
// They are compiled into buildpaths.cpp alone: that is the one test object
// that depends on where the checkout and its build directory lie, so every
// other test object is the same in any checkout and comes from the compiler
// cache in a fresh clone.  A test asks here instead of being given a path
// on its compile line.
//
//   ASSERT_TRUE(db.Create(buildpaths::SqlDir(), true));
//   CServerRun run(buildpaths::ServerProgram());
//
// Every function returns an absolute path without a trailing slash, a string
// that lives as long as the process; none of them checks that the path
// exists.
#pragma once

namespace buildpaths {

// The root of the source tree.
const char* SourceDir();
// The database scripts of the source tree (<source>/sql), for
// CServerDatabaseTest and CServerInstall.
const char* SqlDir();

// The server program qvsystem_dc of this build.
const char* ServerProgram();
// The operator console program qv_operconsole of this build
// (common/operconsole/).
const char* OperatorConsoleProgram();
// The command service program qvcmdd of this build.
const char* CommandServiceProgram();
// The user tool qv_user_tool of this build.
const char* UserToolProgram();
// The PostgreSQL plug-in libqvdb_pgsql.so of this build, and its directory.
// (PgSQLPluginDirectory in pgplugin.h loads the plug-in for the process
// before it names the directory; most tests want that one.)
const char* PgSQLPlugin();
const char* PgSQLPluginDir();
// The ZFS storage plug-in libqvstore_zfs.so of this build.
const char* ZfsPlugin();
// The directory of the LZO compressor plug-in of this build.
const char* LzoPluginDir();
// The directory of the test database plug-ins of tests/ombrixapi, and the
// scripted one of them (libqvdbfake_stub.so).
const char* FakeDbPluginDir();
const char* FakeDbStubPlugin();

// The fake NAS plug-ins of tests/system (fakenas/): the directory that
// holds "full/" (every file name the array kinds load, the whole function
// set), "nosysname/" and "twomissing/" (libqvstore_zfs.so lacking
// functions).
const char* FakeNasPluginDir();

// Where the test RSA key is kept between runs (<build dir>/test-keys).
const char* TestKeyDir();

} // namespace buildpaths
