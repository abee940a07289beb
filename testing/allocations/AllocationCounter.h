#pragma once
// AllocationCounter: counts the heap allocations (operator new in all its forms) made on the calling
// thread, so a test can check that real-time code allocates nothing:
//
//   const tavrin::testing::AllocationCounter counter;
//   gate.process(buffer);
//   EXPECT_EQ(counter.count(), 0);
//
// Linking the TavrinAllocationCounter library replaces the global operator new and delete of the whole
// test executable with versions that count and then use malloc/free; nothing else changes.
//
// Threads: each thread has its own count.

#include <cstddef>

namespace tavrin::testing {

// Allocations made on this thread since the process started.
[[nodiscard]] std::size_t allocationsOnThisThread();

class AllocationCounter {
public:
    AllocationCounter()
        : m_start(allocationsOnThisThread()) {}
    [[nodiscard]] std::size_t count() const { return allocationsOnThisThread() - m_start; }

private:
    std::size_t m_start;
};

} // namespace tavrin::testing
