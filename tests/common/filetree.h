// Files and trees as bytes, for tests that compare what lies on disk before
// and after the server worked on it.
//
//   const auto before = ReadTree(sSetDir);
//   ...  // the server's pass
//   EXPECT_EQ(TreeChanges(before, ReadTree(sSetDir)), "");
#pragma once

#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace filetree_detail {
// The rest of the stream appended to out, read 64 KiB at a time (a call per
// byte costs much of a test run in unoptimised builds).
template <class Container>
void AppendRest(std::istream& in, Container& out)
{
    constexpr size_t kChunk = size_t(1) << 16;
    size_t nHave = out.size();
    for (;;) {
        out.resize(nHave + kChunk);
        in.read(reinterpret_cast<char*>(out.data() + nHave), static_cast<std::streamsize>(kChunk));
        const size_t nRead = static_cast<size_t>(in.gcount());
        nHave += nRead;
        if (nRead < kChunk)
            break;
    }
    out.resize(nHave);
}
}  // namespace filetree_detail

// The rest of the stream from where it stands, as bytes or text; ends at the
// end of the stream or at its first read error (the stream's state tells
// which: eof at the end, bad after an error).
inline Bytes ReadRestBytes(std::istream& in)
{
    Bytes b;
    filetree_detail::AppendRest(in, b);
    return b;
}
inline std::string ReadRestText(std::istream& in)
{
    std::string s;
    filetree_detail::AppendRest(in, s);
    return s;
}

// The whole file, as bytes or text; empty when it cannot be read (it does
// not open, or a read fails, as for a directory).
inline Bytes ReadFileBytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    Bytes b;
    if (in)
        b = ReadRestBytes(in);
    return in.bad() ? Bytes() : b;
}
inline std::string ReadFileText(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::string s;
    if (in)
        s = ReadRestText(in);
    return in.bad() ? std::string() : s;
}

// Writes the file whole (its directories made first); a failure shows when
// it is read back.
inline void WriteFileBytes(const std::string& sPath, std::string_view bytes)
{
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFileBytes(const std::string& sPath, const Bytes& bytes)
{
    WriteFileBytes(sPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Every regular file below the directory, by its path below it; empty when
// the directory cannot be listed.  A server may work on the tree meanwhile:
// a file that goes while it is read is left out or read as empty, a
// folder that goes ends the listing there; never an exception.
inline std::map<std::string, Bytes> ReadTree(const std::string& sDir)
{
    std::map<std::string, Bytes> tree;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(sDir, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (std::error_code typeError; it->is_regular_file(typeError))
            tree[it->path().lexically_relative(sDir).string()] = ReadFileBytes(it->path().string());
    return tree;
}

// What differs between two trees, a line per path: "removed", "changed" or
// "added" and the path; empty when they are equal.
inline std::string TreeChanges(const std::map<std::string, Bytes>& before, const std::map<std::string, Bytes>& after)
{
    std::string s;
    for (const auto& [sPath, bytes] : before) {
        auto it = after.find(sPath);
        if (it == after.end())
            s += "removed " + sPath + "\n";
        else if (it->second != bytes)
            s += "changed " + sPath + "\n";
    }
    for (const auto& [sPath, bytes] : after)
        if (before.count(sPath) == 0)
            s += "added " + sPath + "\n";
    return s;
}
