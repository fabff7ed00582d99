// Windows constants the simulated pieces answer with, as Microsoft documents them. Kept apart so
// that no fake spells a magic number inside its logic.
#pragma once

#include <cstdint>

namespace quarn::sim {

// CreateFileW access rights and creation dispositions.
inline constexpr std::uint32_t k_generic_read = 0x80000000;
inline constexpr std::uint32_t k_generic_write = 0x40000000;
inline constexpr std::uint32_t k_create_new = 1;
inline constexpr std::uint32_t k_create_always = 2;
inline constexpr std::uint32_t k_open_existing = 3;
inline constexpr std::uint32_t k_open_always = 4;
inline constexpr std::uint32_t k_truncate_existing = 5;

// Handles: INVALID_HANDLE_VALUE has every bit set; GetCurrentProcess answers the pseudo handle -1
// too.
inline constexpr std::uint64_t k_invalid_handle_value = ~std::uint64_t{0};
inline constexpr std::uint64_t k_current_process = ~std::uint64_t{0};

// File attributes.
inline constexpr std::uint32_t k_file_attribute_directory = 0x10;
inline constexpr std::uint32_t k_file_attribute_normal = 0x80;
inline constexpr std::uint32_t k_invalid_file_attributes = 0xFFFFFFFF;

// MoveFileExW flags.
inline constexpr std::uint32_t k_movefile_replace_existing = 0x1;
inline constexpr std::uint32_t k_movefile_write_through = 0x8;

// Memory states and types (MEMORY_BASIC_INFORMATION.State and .Type).
inline constexpr std::uint32_t k_mem_commit = 0x1000;
inline constexpr std::uint32_t k_mem_reserve = 0x2000;
inline constexpr std::uint32_t k_mem_free = 0x10000;
inline constexpr std::uint32_t k_mem_private = 0x20000;
inline constexpr std::uint32_t k_mem_image = 0x1000000;

// Page protections.
inline constexpr std::uint32_t k_page_noaccess = 0x01;
inline constexpr std::uint32_t k_page_readonly = 0x02;
inline constexpr std::uint32_t k_page_readwrite = 0x04;
inline constexpr std::uint32_t k_page_writecopy = 0x08;
inline constexpr std::uint32_t k_page_execute = 0x10;
inline constexpr std::uint32_t k_page_execute_read = 0x20;
inline constexpr std::uint32_t k_page_execute_readwrite = 0x40;
inline constexpr std::uint32_t k_page_execute_writecopy = 0x80;
inline constexpr std::uint32_t k_page_guard = 0x100;

// VirtualFree types.
inline constexpr std::uint32_t k_mem_decommit = 0x4000;
inline constexpr std::uint32_t k_mem_release = 0x8000;

// Win32 BOOL.
inline constexpr std::int32_t k_true = 1;
inline constexpr std::int32_t k_false = 0;

// The build of the game the built-in import slots were taken from (HostLink.game_timestamp).
inline constexpr std::uint32_t k_game_build_timestamp = 0x6af783d4;

} // namespace quarn::sim
