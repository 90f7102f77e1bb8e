// The text rules of paths that travel between this server, the standby-VM
// servers and their hosts, and the disk key of a virtual disk.  Paths sent
// to a standby-VM server use the backslash; paths shown to operators and
// kept in the standby configuration use the forward slash.  Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The parts of a path cut at every forward slash and backslash; empty parts
// (a leading, trailing or doubled separator) are dropped.  A path without
// any part gives one empty text.  "/a//b\c/" gives "a", "b", "c".
std::vector<std::string> SplitVUVPath(const std::string& sPath);

// The path with every backslash a forward slash and one forward slash at
// the end removed.  "D:\VMs\" gives "D:/VMs"; "/" gives "".
std::string ToForwardSlashes(const std::string& sPath);

// a; when b is not empty, "\" and b, and then, when c is not empty, "\" and
// c.  With b empty, c is left out too.
std::string JoinBackslashPath(const std::string& a, const std::string& b, const std::string& c);

// The disk key of a virtual disk's name: the decimal number (optional sign)
// right after the first "disk" in the name, as far as it reads as one
// ("vm1_disk3.vmdk" gives 3, "vm_disk12-flat.vmdk" 12).  0 for an empty
// name, a name without "disk" and one without digits after it.  A number
// beyond the 64-bit range gives the nearest end of the range.
int64_t GetDiskKey(const std::string& sDiskName);
