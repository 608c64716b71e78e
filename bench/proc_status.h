#pragma once
// Reading this process's memory figures for the benchmarks' peak-memory reports.

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

namespace vorqa::bench {

// A "/proc/self/status" field in kB ("VmRSS:", "VmHWM:"), 0 when absent.
inline std::size_t statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
    }
    return 0;
}

} // namespace vorqa::bench
