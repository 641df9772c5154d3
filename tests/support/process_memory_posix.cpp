/*
 * Lowers the process's address-space limit for the lifetime of an object, and tunes glibc's
 * allocator.
 */
#include "support/process_memory.h"

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvara::test {

AddressSpaceLimit::AddressSpaceLimit(std::int64_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    saved_current_ = limit.rlim_cur;
    saved_maximum_ = limit.rlim_max;
    // Only the soft limit changes. The hard one stays, since without privileges the soft limit
    // could not be raised above it again.
    limit.rlim_cur = rlim_t(bytes);
    set_ = setrlimit(RLIMIT_AS, &limit) == 0;
}

AddressSpaceLimit::~AddressSpaceLimit() {
    if (!set_)
        return;
    const rlimit saved{rlim_t(saved_current_), rlim_t(saved_maximum_)};
    setrlimit(RLIMIT_AS, &saved);
}

void map_large_blocks_afresh() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace kelvara::test
