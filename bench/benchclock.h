// The clock of the benchmarks' measurements and the median of repeated ones.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

using BenchClock = std::chrono::steady_clock;

// Seconds from tStart to now.
inline double SecondsSince(BenchClock::time_point tStart)
{
    return std::chrono::duration<double>(BenchClock::now() - tStart).count();
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
