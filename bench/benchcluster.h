// A throw-away PostgreSQL cluster for the benchmarks that need a server when
// the environment names none (scripts/pg-cluster.sh).
#pragma once

#include <string>

namespace benchcluster {

// The value of an environment variable, empty when unset.
std::string Env(const char* pszName);
// Starts a cluster in sDir and takes its connection settings (PGHOST,
// PGPORT, ...) into the environment; false when it does not start.
bool StartCluster(const std::string& sDir);
// Stops the cluster and removes sDir.
void StopCluster(const std::string& sDir);

} // namespace benchcluster
