// Test support: a tmpfs file system mounted on a directory for a case, so
// that a case can put storage on file systems of their own (needs root;
// a case that cannot mount skips).  The system's mount header stays in the
// .cpp: its macros (BLOCK_SIZE among them) would clash with names of the
// code under test in a unity batch.
#pragma once

#include <string>

// Mounts a tmpfs with the options (e.g. "size=64m,mode=0755") on the
// existing directory sDir; false with the system's reason in sWhy.
bool MountTmpfs(const std::string& sDir, const std::string& sOptions, std::string& sWhy);
// Detaches the file system mounted on sDir (lazily: open files keep it
// until they close); nothing when none is.
void UnmountDetached(const std::string& sDir);
