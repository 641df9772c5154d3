#include "platform/memory.h"

#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace kelvara::platform {

std::int64_t available_physical_memory() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        return std::int64_t(status.ullAvailPhys);
    return -1;
#else
    std::ifstream meminfo("/proc/meminfo");
    const std::string key = "MemAvailable:";
    for (std::string line; std::getline(meminfo, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size())) * 1024; // the value is in KiB
    }
#if defined(_SC_AVPHYS_PAGES)
    return std::int64_t(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
#else
    return -1;
#endif
#endif
}

namespace {

long long status_kib(const std::string &key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    }
    return -1;
}

} // namespace

long long resident_kib() {
    return status_kib("VmRSS:");
}

long long peak_resident_kib() {
    return status_kib("VmHWM:");
}

void reset_peak_resident() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
}

} // namespace kelvara::platform
