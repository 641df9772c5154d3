#pragma once

#include <cstdint>
#include <string>

namespace kelvara::platform {

// What bounds the memory this process may still take, in bytes; -1 where nothing bounds
// it or the system does not tell.
struct MemoryLimits {
    std::int64_t system_available = -1; // the system's free memory (MemAvailable)
    std::int64_t cgroup_left =
        -1; // the least limit less use of the process's cgroup and those above it
    std::int64_t address_space_left = -1; // the address-space limit less what is mapped

    // The least of those known; -1 when none is.
    std::int64_t least() const;
};

// Reads the limits from the proc and cgroup files under root ("/" for this system's own),
// given the process's address-space limit in bytes (-1: none).
MemoryLimits read_memory_limits(const std::string &root, std::int64_t address_space_limit);

// This process's address-space limit in bytes; -1 when there is none.
std::int64_t address_space_limit();

// What this process may still map under its address-space limit, in bytes; -1 when
// there is no such limit.
std::int64_t address_space_left();

// Memory this process may still take, in bytes: the least of the system's free memory,
// its cgroup's room and its address space's room; -1 when the system tells none of them.
std::int64_t available_memory();

// The processors a cgroup's CPU quota allows the process under root ("/" for this
// system's own): the least quota over its period of its cgroup and those above it
// (cpu.max in v2, cpu.cfs_quota_us over cpu.cfs_period_us in v1), rounded up; -1 when
// none is set.
int read_cpu_quota(const std::string &root);

// The processors this process may run on: those of its CPU affinity mask (taskset,
// Slurm's binding), no more than its cgroup's CPU quota allows; at least 1.
int usable_processors();

// This process's resident memory and its peak, in KiB; -1 when the system does not tell.
long long resident_kib();
long long peak_resident_kib();
// Starts the peak over from what is resident now, where the system allows it.
void reset_peak_resident();

} // namespace kelvara::platform
