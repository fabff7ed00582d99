/*
 * Turns RGBA pixels into a DDS file in memory, gives the game its address, and keeps the bytes for
 * as long as the game may read them. create_texture_dict runs the checks, looks the name's key up
 * in the game's own table, builds the file, and adds a binding only once the game has answered
 * with a slot. release_texture_binding goes the other way: the game lets go of the slot first, and
 * the bytes are freed after that. Both change the binding list in the services and raise its
 * generation count. The game's addresses and functions are looked up at each call, and one that is
 * not found ends the work before the game is asked.
 */
#include "quarn/ui/textures.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "quarn-rt/abi.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/lookups.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

namespace store = offsets::texture_store;
namespace request = offsets::texture_request;

constexpr std::string_view k_bad_name = "the name is 1 to 63 printable characters";
constexpr std::string_view k_name_loaded = "a texture dictionary by that name is loaded";
constexpr std::string_view k_bad_size = "width and height are 1 to 4096";
constexpr std::string_view k_bad_pixels = "pixels must be width * height * 4 bytes (RGBA)";
// Covers a game that refuses and one whose store or functions cannot be found; the caller gets the
// same error for both.
constexpr std::string_view k_not_taken = "the game did not take the texture";

// A name chain longer than this is a damaged table, not a real one.
constexpr std::uint32_t k_max_chain_steps = 4096;

// The DDS header's words after "DDS ".
constexpr std::uint32_t k_dds_size = 124;
constexpr std::uint32_t k_dds_flags = 0x100F; // caps, height, width, pitch, pixel format
constexpr std::uint32_t k_dds_format_size = 32;
// 0x40 says that the colour masks hold, and 0x01 that the alpha mask does.
constexpr std::uint32_t k_dds_rgb_alpha = 0x41;
constexpr std::uint32_t k_dds_bits = 32;
// Red, green, blue, alpha. Read as a little-endian word, a pixel's first byte is the lowest one,
// so these masks fit bytes stored in R, G, B, A order and the pixels need no swapping.
constexpr std::array<std::uint32_t, 4> k_dds_masks = {0x000000FF, 0x0000FF00, 0x00FF0000,
                                                      0xFF000000};
constexpr std::uint32_t k_dds_caps_texture = 0x1000;
constexpr std::size_t k_dds_reserved_words = 11;
constexpr std::uint32_t k_bytes_per_pixel = 4;

using MakeStringFn = void(QUARN_WINAPI*)(void* field, const char* text);
using ReleaseStringFn = void(QUARN_WINAPI*)(void* field);
using RegisterFn = std::uint32_t(QUARN_WINAPI*)(std::uint64_t store, std::int32_t* out_slot,
                                                void* request);
using UnregisterFn = void(QUARN_WINAPI*)(std::uint64_t store, std::int32_t slot);

// The range starts at 33, so a space (32) is refused, as are control characters, DEL (127) and
// every byte from 128 up.
bool valid_name(std::string_view name) {
    return !name.empty() && name.size() <= k_texture_name_max &&
           std::all_of(name.begin(), name.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte >= 33 && byte <= 126;
           });
}

// Low byte first whatever the host's own order: 0x100F becomes 0F 10 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// put_field copies without a bounds check, so the build stops here if four bytes at k_flag_b or
// eight at k_length would run past the end of the request.
static_assert(request::k_flag_b + 4 <= request::k_size && request::k_length + 8 <= request::k_size);

// The type of `value` sets how many bytes are written, so a caller must pass exactly the width of
// the field.
template <class T>
void put_field(std::array<std::uint8_t, request::k_size>& out, std::uint64_t offset, T value) {
    std::memcpy(out.data() + offset, &value, sizeof value);
}

// Whether the game's name table holds `key` with a slot that has a store entry.
bool dictionary_loaded(std::uint64_t key) {
    const std::optional<std::uint64_t> entries = read_ptr8_checked(game_address(store::k_names));
    const std::optional<std::uint64_t> heads = read_ptr_checked(game_address(store::k_name_heads));
    const std::optional<std::uint32_t> buckets =
        read_u32_checked(game_address(store::k_name_buckets));
    const std::optional<std::uint32_t> slots = read_u32_checked(game_address(store::k_count));
    // A table that cannot be read counts as "not loaded". The test for zero buckets must come
    // before the modulo below, which would otherwise divide by zero.
    if (!entries || !heads || !buckets || *buckets == 0 || !slots) {
        return false;
    }
    // The table of heads holds one 4-byte entry index for each bucket. With 8 buckets, key 21
    // falls in bucket 5, whose head lies 20 bytes in.
    std::optional<std::uint32_t> index = read_u32_checked(*heads + (key % *buckets) * 4);
    // Ends at the end mark, at an index that could not be read, or at the step limit, which stops
    // a chain that loops back on itself.
    for (std::uint32_t step = 0;
         index && *index != store::k_name_chain_end && step < k_max_chain_steps; ++step) {
        const std::uint64_t entry = *entries + std::uint64_t{*index} * store::k_name_entry_size;
        const std::optional<std::uint64_t> entry_key = read_u64_checked(entry + store::k_name_key);
        const std::optional<std::uint32_t> word = read_u32_checked(entry + store::k_name_slot);
        if (!entry_key || !word) {
            return false;
        }
        const std::uint32_t slot = *word & store::k_name_slot_mask;
        // A matching key alone is not enough: its slot must be a real one, below the store's count
        // and with a store entry. A stale match does not end the search; the walk goes on to the
        // next entry.
        if (*entry_key == key && slot != store::k_name_no_slot && slot < *slots &&
            store_slot_entry(slot)) {
            return true;
        }
        index = read_u32_checked(entry + store::k_name_next);
    }
    return false;
}

// The store the game registers dictionaries with: a plausible, 8-aligned pointer.
std::optional<std::uint64_t> registrar() {
    const std::uint64_t global = game_address(store::k_registrar);
    return global == 0 ? std::nullopt : read_ptr8_checked(global);
}

// Asks the game to take `buffer` as the dictionary `name`; the slot it gives, or none.
std::optional<std::int32_t> register_with_game(std::uint64_t key, std::string_view name,
                                               const std::vector<std::uint8_t>& buffer) {
    // Everything the call needs is found before the first game function runs, so giving up here
    // leaves no game string to release.
    const std::optional<std::uint64_t> target = registrar();
    const auto make_string = game_function<MakeStringFn>(store::k_fn_make_string);
    const auto release_string = game_function<ReleaseStringFn>(store::k_fn_release_string);
    const auto register_fn = game_function<RegisterFn>(store::k_fn_register);
    if (!target || make_string == nullptr || release_string == nullptr || register_fn == nullptr) {
        return std::nullopt;
    }
    alignas(16) std::array<std::uint8_t, request::k_size> fields{};
    put_field(fields, request::k_key, key);
    // Only the address goes into the request. The caller must keep the bytes at this address for
    // as long as the slot stays registered.
    put_field(fields, request::k_buffer, reinterpret_cast<std::uint64_t>(buffer.data()));
    put_field(fields, request::k_length, std::uint64_t{buffer.size()});
    put_field(fields, request::k_flag_a, request::k_flag_value);
    put_field(fields, request::k_flag_b, request::k_flag_value);
    // A string_view need not end in a zero byte, and the game's function takes a plain C string.
    const std::string c_name = to_c_string(name, name.size());
    make_string(fields.data() + request::k_name, c_name.c_str());
    // Starts negative, so an answer of success that writes no slot is still turned down below.
    std::int32_t slot = -1;
    const std::uint32_t answer = register_fn(*target, &slot, fields.data());
    // Released before the answer is judged, so that a refusal does not leave the string behind.
    release_string(fields.data() + request::k_name);
    if (answer != store::k_registered || slot < 0) {
        return std::nullopt;
    }
    return slot;
}

} // namespace

std::vector<std::uint8_t> build_dds(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> pixels) {
    std::vector<std::uint8_t> out;
    out.reserve(pixels.size() + k_dds_header_size);
    for (const char c : {'D', 'D', 'S', ' '}) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    put_u32(out, k_dds_size);
    put_u32(out, k_dds_flags);
    put_u32(out, height);
    put_u32(out, width);
    // Bytes in one row: a width of 2 gives 8.
    put_u32(out, width * k_bytes_per_pixel); // pitch
    put_u32(out, 0);                         // depth
    put_u32(out, 1);                         // mip levels
    // The words from the size to the mip count (7), these 11, the pixel format (8) and the caps
    // with what follows (5) make 31 words, or 124 bytes. With the 4 bytes of "DDS " that is
    // k_dds_header_size, so a change to one part has to keep the sum.
    for (std::size_t i = 0; i < k_dds_reserved_words; ++i) {
        put_u32(out, 0);
    }
    put_u32(out, k_dds_format_size);
    put_u32(out, k_dds_rgb_alpha);
    put_u32(out, 0); // no four-character code
    put_u32(out, k_dds_bits);
    for (const std::uint32_t mask : k_dds_masks) {
        put_u32(out, mask);
    }
    put_u32(out, k_dds_caps_texture);
    for (int i = 0; i < 4; ++i) {
        put_u32(out, 0); // caps 2 to 4, reserved
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

Result<TextureDict> create_texture_dict(ServicesCell& services, std::string_view name,
                                        std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> pixels) {
    if (!valid_name(name)) {
        return std::unexpected(FrameworkError::invalid_argument(k_bad_name));
    }
    const std::uint64_t key = texture_slot_of(name);
    // The table is asked before the sizes are checked, so a loaded name is reported even when the
    // size is wrong too.
    if (dictionary_loaded(key)) {
        return std::unexpected(FrameworkError::refused(k_name_loaded));
    }
    if (width < 1 || width > k_texture_size_max || height < 1 || height > k_texture_size_max) {
        return std::unexpected(FrameworkError::invalid_argument(k_bad_size));
    }
    // The product is taken in 64 bits, and the limits above keep it at or below 4096 * 4096 * 4 =
    // 67108864. The length must match exactly: 4 x 4 takes 64 bytes, neither 63 nor 65.
    if (pixels.size() != std::uint64_t{width} * height * k_bytes_per_pixel) {
        return std::unexpected(FrameworkError::invalid_argument(k_bad_pixels));
    }
    std::vector<std::uint8_t> buffer = build_dds(width, height, pixels);
    const std::optional<std::int32_t> slot = register_with_game(key, name, buffer);
    if (!slot) {
        return std::unexpected(FrameworkError::refused(k_not_taken));
    }
    auto bindings = services.textures().borrow_mut();
    // The buffer has to be moved, not copied: a moved vector keeps its heap block, so the address
    // the game was given now belongs to the binding. A copy would leave the game with the address
    // of freed bytes.
    bindings->list.push_back({*slot, std::move(buffer)});
    ++bindings->generation;
    return TextureDict{key, *slot};
}

bool release_texture_binding(std::int32_t slot, ServicesCell& services) {
    // register_with_game gives out no negative slot, so for one there is nothing for the game to
    // undo.
    if (slot >= 0) {
        const std::optional<std::uint64_t> target = registrar();
        const auto unregister = game_function<UnregisterFn>(store::k_fn_unregister);
        if (!target || unregister == nullptr) {
            return false; // the game may still read the bytes: they stay for a later try
        }
        // Must come before the erase, which frees the bytes the game reads through this slot.
        unregister(*target, slot);
    }
    auto bindings = services.textures().borrow_mut();
    std::erase_if(bindings->list, [slot](const TextureBinding& b) { return b.slot == slot; });
    ++bindings->generation;
    return true;
}

} // namespace quarn
