#pragma once

#include <cstdint>

namespace kelvara::test {

// The address space this process has mapped (VmSize), in bytes, as the system's own
// status file tells; -1 where it tells none. Read here, apart from the program's reading
// of it, so that tests check the program against the system.
std::int64_t mapped_bytes();

// This process's own address-space limit, lowered for a while and then put back.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::int64_t bytes);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

    // Whether the limit was lowered.
    bool set() const { return set_; }

private:
    std::uint64_t saved_current_ = 0;
    std::uint64_t saved_maximum_ = 0;
    bool set_ = false;
};

// Makes the C library map every large block afresh and unmap it when freed, where it can:
// freed blocks kept in its heap would let a measurement under a lowered limit go through.
void map_large_blocks_afresh();

} // namespace kelvara::test
