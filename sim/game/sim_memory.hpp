// Real pages behind the simulation's memory map: reserve address space without cost, commit
// pages with a Windows protection, re-protect and release them. Natively mmap and mprotect
// (a reserved or guard page is PROT_NONE, so a stray touch faults as it would in the game);
// under Windows VirtualAlloc, VirtualProtect and VirtualFree. The only file with platform code.
#pragma once

#include <cstdint>

namespace quarn::sim {

// Reserves `size` bytes at `at` exactly (0: anywhere on a 64 KiB boundary, as Windows places
// every reservation). Answers the base or 0.
std::uint64_t reserve_pages(std::uint64_t at, std::uint64_t size);
// Makes pages usable with a Windows protection (PAGE_GUARD and PAGE_NOACCESS stay untouchable).
bool commit_pages(std::uint64_t base, std::uint64_t size, std::uint32_t protection);
// Takes the pages back to reserved.
bool decommit_pages(std::uint64_t base, std::uint64_t size);
// Gives the whole reservation back.
void release_pages(std::uint64_t base, std::uint64_t size);
// Under Windows the real function of that name from kernel32.dll; null natively.
void* real_system_function(const char* name);

} // namespace quarn::sim
