// How the test programs of this build compile and link, for
// bench_records_compile.  The values are written by CMake into the
// recordbenchconfig.cpp of the build directory (from
// bench/recordbenchconfig.cpp.in), the one object of the program that
// depends on where the checkout and its build lie; each list holds one
// argument per line.
#pragma once

namespace recordbench {

// The C++ compiler of the build (called directly, without a launcher).
extern const char* const kCompiler;
// The arguments a test program's source compiles with, before -c.
extern const char* const kCompileArgs;
// Link options of a program of the build, before the objects.
extern const char* const kLinkArgs;
// The libraries of the round-trip program, after the objects.
extern const char* const kLinkLibraries;
// The generator program and the directory of the support headers.
extern const char* const kRecordGen;
extern const char* const kSupportIncludeDir;
// Where the generated units go by default.
extern const char* const kDefaultDir;

}  // namespace recordbench
