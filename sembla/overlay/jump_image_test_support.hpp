// Test support: a stand-in for the game image where only a few functions exist, for code that
// calls game functions at image base + offset without the simulated game (the ThreadSanitizer
// programs and the benchmarks): a reserved region in which each placed function's page is made
// executable and holds a jump to a function of the test's own.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace sembla::test {

class JumpImage {
public:
    // Reserves `span` bytes of address space (nothing is committed).
    explicit JumpImage(std::uint64_t span) : span_(span) {
#if defined(_WIN32)
        base_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, span, MEM_RESERVE, PAGE_NOACCESS));
#else
        void* region =
            mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = region == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(region);
#endif
    }
    ~JumpImage() {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, span_);
#endif
    }
    JumpImage(const JumpImage&) = delete;
    JumpImage& operator=(const JumpImage&) = delete;

    std::uint64_t base() const {
        return reinterpret_cast<std::uint64_t>(base_);
    }

    // At `offset`: mov rax, function; jmp rax (the arguments and the stack stay as they are).
    void place(std::uint64_t offset, const void* function) {
        std::uint8_t* page = base_ + (offset & ~(k_page - 1));
#if defined(_WIN32)
        VirtualAlloc(page, k_page, MEM_COMMIT, PAGE_EXECUTE_READWRITE);
#else
        mprotect(page, k_page, PROT_READ | PROT_WRITE | PROT_EXEC);
#endif
        std::uint8_t code[12] = {0x48, 0xB8};
        const auto address = reinterpret_cast<std::uint64_t>(function);
        std::memcpy(code + 2, &address, 8);
        code[10] = 0xFF;
        code[11] = 0xE0;
        std::memcpy(base_ + offset, code, sizeof code);
    }

private:
    static constexpr std::uint64_t k_page = 4096;
    std::uint64_t span_;
    std::uint8_t* base_ = nullptr;
};

} // namespace sembla::test
