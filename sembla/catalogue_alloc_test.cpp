// The catalogue's lookup allocates nothing: the program's allocation functions are replaced here
// by ones that count the blocks made while a test asks for it (they go on to malloc and free).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "sembla/catalogue.hpp"
#include "sembla/catalogue_test_support.hpp"

namespace {

// Both are shared by the replaced allocation functions, which serve the whole program. The flag
// limits the count to the stretch a test is measuring.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_blocks{0};

void* counted(std::size_t size) {
    if (g_counting.load()) {
        g_blocks.fetch_add(1);
    }
    // malloc may answer a size of 0 with null, but operator new must return a real block, so one
    // byte is requested.
    return std::malloc(size == 0 ? 1 : size);
}

// The throwing forms of operator new may not return null. Running out of memory ends the program
// here instead of raising std::bad_alloc.
void* must(void* block) {
    if (block == nullptr) {
        std::abort();
    }
    return block;
}

} // namespace

void* operator new(std::size_t size) {
    return must(counted(size));
}
void* operator new[](std::size_t size) {
    return must(counted(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
// Each form of delete goes to free because each form of new above takes its block from malloc; a
// mismatched pair would corrupt the heap.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

TEST(FindModelEntry, AllocatesNothing) {
    const sembla::CatalogTables tables = sembla::fixture_model_catalogue();
    std::size_t found = 0;
    g_blocks.store(0);
    g_counting.store(true);
    for (const sembla::ModelCatalogEntry& entry : tables.entries) {
        found += sembla::find_model_entry(entry.hash, tables).has_value();
        // The neighbouring hash is a miss, so the path that searches both tables in vain is
        // measured too. It must add nothing to `found`.
        found += sembla::find_model_entry(entry.hash + 1, tables).has_value();
    }
    for (const sembla::ModelCategoryEntry& entry : tables.categories) {
        found += sembla::find_model_entry(entry.hash, tables).has_value();
    }
    found += sembla::find_model_entry(0x1234).has_value();
    // Counting stops before the expectations, whose own allocations would otherwise be counted.
    g_counting.store(false);
    EXPECT_EQ(g_blocks.load(), 0u);
    EXPECT_EQ(found, tables.entries.size() + tables.categories.size());
    // The counter itself works: a lookup's caller that copies a name does allocate.
    g_counting.store(true);
    const std::string copy(*sembla::find_model_entry(tables.entries[0].hash, tables)->asset_name);
    // A short name may fit inside the string object without a block. Five copies of "test_frog"
    // make 45 characters, too long for that in the common libraries.
    std::string longer = copy + copy + copy + copy + copy;
    g_counting.store(false);
    EXPECT_GT(g_blocks.load(), 0u) << longer;
}
