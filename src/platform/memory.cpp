#include "platform/memory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvara::platform {

namespace {

constexpr std::int64_t KIB = 1024;
// cgroup v1 writes "no limit" as the largest multiple of the page size.
constexpr std::int64_t UNLIMITED_V1 = std::int64_t(1) << 60;

std::optional<std::int64_t> leading_number(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + start, end, value);
    if (error != std::errc() || value < 0 || (stop != end && *stop != ' ' && *stop != '\n'))
        return std::nullopt;
    return value;
}

std::optional<std::string> first_line(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    return line;
}

// The number after key on the line that starts with it, as in /proc/meminfo.
std::optional<std::int64_t> keyed_number(const std::string &path, std::string_view key) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(key))
            return leading_number(std::string_view(line).substr(key.size()));
    }
    return std::nullopt;
}

std::vector<std::string> words(const std::string &line, char separator) {
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find(separator, start)) != std::string::npos; start = end + 1)
        found.push_back(line.substr(start, end - start));
    found.push_back(line.substr(start));
    return found;
}

bool listed(const std::string &list, const std::string &word) {
    const std::vector<std::string> items = words(list, ',');
    return std::find(items.begin(), items.end(), word) != items.end();
}

// One cgroup version's files: v2 names no controller and has one hierarchy.
struct CgroupFiles {
    std::string mount_type;
    std::string controller; // empty for v2
    std::string limit;
    std::string usage;
    std::string reclaimable; // the memory.stat line of page cache the kernel takes back first
};

const CgroupFiles CGROUP_V2{"cgroup2", "", "memory.max", "memory.current", "inactive_file "};
const CgroupFiles CGROUP_V1{"cgroup", "memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                            "total_inactive_file "};

struct CgroupMount {
    std::string root;  // the folder of the hierarchy that is mounted
    std::string point; // where it is mounted
};

std::optional<CgroupMount> cgroup_mount(const std::string &root, const CgroupFiles &files) {
    std::ifstream mountinfo(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        const std::vector<std::string> fields = words(line, ' ');
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || fields.end() - separator < 4 || separator[1] != files.mount_type)
            continue;
        if (files.controller.empty() || listed(separator[3], files.controller))
            return CgroupMount{fields[3], fields[4]};
    }
    return std::nullopt;
}

// The process's cgroup in the hierarchy, from /proc/self/cgroup ("0::/path" for v2,
// "N:memory,...:/path" for v1).
std::optional<std::string> cgroup_path(const std::string &root, const CgroupFiles &files) {
    std::ifstream cgroups(root + "/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const std::vector<std::string> fields = words(line, ':');
        if (fields.size() != 3)
            continue;
        const bool v2_line = fields[0] == "0" && fields[1].empty();
        if (files.controller.empty() ? v2_line : listed(fields[1], files.controller))
            return fields[2];
    }
    return std::nullopt;
}

// A cgroup's limit less its use; the inactive page cache counts as room, since the
// kernel reclaims it before the limit is reached.
std::int64_t cgroup_level_room(const std::string &folder, const CgroupFiles &files) {
    const std::optional<std::string> limit_text = first_line(folder + "/" + files.limit);
    if (!limit_text || *limit_text == "max")
        return -1;
    const std::optional<std::int64_t> limit = leading_number(*limit_text);
    if (!limit || *limit >= UNLIMITED_V1)
        return -1;
    const std::optional<std::string> usage_text = first_line(folder + "/" + files.usage);
    const std::int64_t usage = usage_text ? leading_number(*usage_text).value_or(0) : 0;
    const std::int64_t reclaimable =
        std::min(usage, keyed_number(folder + "/memory.stat", files.reclaimable).value_or(0));
    return std::max<std::int64_t>(*limit - (usage - reclaimable), 0);
}

std::int64_t least_known(std::int64_t a, std::int64_t b) {
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

// The folders of the process's cgroup and of every cgroup above it in the hierarchy,
// whose limits bind it too.
std::vector<std::string> cgroup_folders(const std::string &root, const CgroupFiles &files) {
    const std::optional<CgroupMount> mount = cgroup_mount(root, files);
    std::optional<std::string> path = cgroup_path(root, files);
    if (!mount || !path || path->find("/..") != std::string::npos)
        return {};
    if (mount->root != "/" && (*path == mount->root || path->starts_with(mount->root + "/")))
        path = path->substr(mount->root.size());
    std::vector<std::string> folders;
    for (std::string level = *path;; level.resize(level.rfind('/'))) {
        folders.push_back(root + mount->point + level);
        if (level.find('/') == std::string::npos)
            break;
    }
    return folders;
}

struct Cgroups {
    std::vector<std::string> v2;
    std::vector<std::string> v1;
};

Cgroups find_cgroups(const std::string &root) {
    return {cgroup_folders(root, CGROUP_V2), cgroup_folders(root, CGROUP_V1)};
}

std::int64_t cgroup_room(const std::vector<std::string> &folders, const CgroupFiles &files) {
    std::int64_t least = -1;
    for (const std::string &folder : folders)
        least = least_known(least, cgroup_level_room(folder, files));
    return least;
}

// What the address space under limit still has room for, beside what the process has
// mapped; -1 when there is no limit or the system does not tell.
std::int64_t address_room(const std::string &root, std::int64_t limit) {
    const auto mapped =
        limit < 0 ? std::nullopt : keyed_number(root + "/proc/self/status", "VmSize:");
    if (!mapped)
        return -1;
    return std::max<std::int64_t>(limit - *mapped * KIB, 0);
}

MemoryLimits limits_under(const std::string &root, const Cgroups &cgroups,
                          std::int64_t address_space_limit) {
    MemoryLimits limits;
    if (const auto available = keyed_number(root + "/proc/meminfo", "MemAvailable:"))
        limits.system_available = *available * KIB;
    limits.cgroup_left = cgroup_room(cgroups.v2, CGROUP_V2);
    if (limits.cgroup_left < 0)
        limits.cgroup_left = cgroup_room(cgroups.v1, CGROUP_V1);
    limits.address_space_left = address_room(root, address_space_limit);
    return limits;
}

// Free physical memory as the system tells it where /proc/meminfo does not; -1 when it
// does not tell.
std::int64_t free_physical_memory() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        return std::int64_t(status.ullAvailPhys);
    return -1;
#elif defined(_SC_AVPHYS_PAGES)
    return std::int64_t(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
#else
    return -1;
#endif
}

std::string without_final_slash(std::string root) {
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

long long status_kib(const std::string &key) {
    return keyed_number("/proc/self/status", key).value_or(-1);
}

// glibc reserves 64 MiB of address space for the heap of each thread that allocates, up
// to eight a core: under an address-space limit (ulimit -v) the heaps of idle threads
// took most of it, and the object method ran out of memory with its picture fitting
// several times over. So under such a limit the threads share two heaps. Made before
// main(), ahead of any thread.
const bool HEAPS_FIT_ADDRESS_SPACE = [] {
#if defined(__GLIBC__)
    if (address_space_limit() >= 0)
        mallopt(M_ARENA_MAX, 2);
#endif
    return true;
}();

const CgroupFiles CPU_V2{"cgroup2", "", "cpu.max", "", ""};
const CgroupFiles CPU_V1{"cgroup", "cpu", "cpu.cfs_quota_us", "cpu.cfs_period_us", ""};

// A cgroup's quota in processors: "QUOTA PERIOD" or "max PERIOD" in v2, a quota of -1
// for none in v1.
double cpu_quota_at(const std::string &folder, const CgroupFiles &files) {
    const std::optional<std::string> quota_text = first_line(folder + "/" + files.limit);
    if (!quota_text)
        return -1;
    std::optional<std::int64_t> quota = leading_number(*quota_text);
    std::optional<std::int64_t> period;
    if (files.usage.empty()) {
        const std::vector<std::string> fields = words(*quota_text, ' ');
        if (fields.size() == 2)
            period = leading_number(fields[1]);
    } else if (const std::optional<std::string> period_text =
                   first_line(folder + "/" + files.usage)) {
        period = leading_number(*period_text);
    }
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return -1;
    return double(*quota) / double(*period);
}

double least_cpu_quota(const std::vector<std::string> &folders, const CgroupFiles &files) {
    double least = -1;
    for (const std::string &folder : folders)
        if (const double quota = cpu_quota_at(folder, files); quota > 0)
            least = least < 0 ? quota : std::min(least, quota);
    return least;
}

int affinity_processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    return int(std::thread::hardware_concurrency());
}

} // namespace

int read_cpu_quota(const std::string &root) {
    const std::string base = without_final_slash(root);
    double quota = least_cpu_quota(cgroup_folders(base, CPU_V2), CPU_V2);
    if (quota < 0)
        quota = least_cpu_quota(cgroup_folders(base, CPU_V1), CPU_V1);
    return quota < 0 ? -1 : std::max(1, int(std::ceil(quota - 1e-9)));
}

int usable_processors() {
    int processors = std::max(1, affinity_processors());
#if !defined(_WIN32)
    if (const int quota = read_cpu_quota("/"); quota > 0)
        processors = std::min(processors, quota);
#endif
    return processors;
}

std::int64_t MemoryLimits::least() const {
    return least_known(least_known(system_available, cgroup_left), address_space_left);
}

MemoryLimits read_memory_limits(const std::string &root, std::int64_t address_space_limit) {
    const std::string base = without_final_slash(root);
    return limits_under(base, find_cgroups(base), address_space_limit);
}

std::int64_t address_space_limit() {
#if defined(__unix__) || defined(__APPLE__)
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return std::int64_t(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
#endif
    return -1;
}

std::int64_t address_space_left() {
    return address_room("", address_space_limit());
}

std::int64_t available_memory() {
#if defined(_WIN32)
    return free_physical_memory();
#else
    // Found once: a process stays in its cgroup, and the lookup is most of the work.
    static const Cgroups cgroups = find_cgroups("");
    MemoryLimits limits = limits_under("", cgroups, address_space_limit());
    if (limits.system_available < 0)
        limits.system_available = free_physical_memory();
    return limits.least();
#endif
}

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
