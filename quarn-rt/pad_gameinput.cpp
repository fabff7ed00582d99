/*
 * Reads a gamepad through GameInput and returns it in XInput's terms. The first read looks for the
 * create function, in the game's import table and then as a module export, and creates one object
 * that later reads share. Each read asks that object for the current reading, copies the gamepad
 * state out, releases the reading and converts the copy. An atomic state byte picks the one thread
 * that creates the object and publishes the pointer to the others; a failed creation is remembered
 * and not repeated. A second byte only reports the latest outcome.
 */
#include "quarn-rt/pad_gameinput.hpp"

#include <atomic>
#include <cstring>

#include "quarn-rt/pad.hpp"
#include "quarn-rt/pad_axis.hpp"
#include "quarn-rt/win32.hpp"

namespace quarn::rt {
namespace {

// PE32+ layout, as the PE format documents it.
constexpr std::uint64_t k_dos_magic_offset = 0x00;
constexpr std::uint16_t k_dos_magic = 0x5A4D; // "MZ"
constexpr std::uint64_t k_dos_lfanew_offset = 0x3C;
constexpr std::uint32_t k_nt_signature = 0x00004550; // "PE\0\0"
// The 4-byte signature and the 20-byte file header come first, so the optional header starts 24
// bytes after the signature's start.
constexpr std::uint64_t k_nt_optional_header = 0x18;
constexpr std::uint16_t k_pe64_magic = 0x20B;
// This offset and the next two count from the start of the optional header.
constexpr std::uint64_t k_opt_size_of_image = 0x38;
constexpr std::uint64_t k_opt_rva_count = 0x6C;
constexpr std::uint64_t k_opt_data_directories = 0x70;
constexpr std::uint32_t k_import_directory_index = 1;
constexpr std::uint64_t k_import_descriptor_size = 20;
constexpr std::uint64_t k_descriptor_lookup_table = 0x00; // OriginalFirstThunk
constexpr std::uint64_t k_descriptor_name = 0x0C;
constexpr std::uint64_t k_descriptor_address_table = 0x10; // FirstThunk
// A lookup entry with its top bit set imports by ordinal, held in the low 16 bits; otherwise it
// points to a name.
constexpr std::uint64_t k_ordinal_flag = 1ull << 63;
constexpr std::uint64_t k_ordinal_mask = 0xFFFF;

// A real game imports from a few dozen DLLs; a directory claiming more is damaged.
constexpr std::uint32_t k_max_import_descriptors = 4096;
// Ordinals are 16-bit, so a module cannot offer more imports than this.
constexpr std::uint32_t k_max_imports_per_module = 65536;

// Must stay lower case: `names_game_input` folds only the name read from the image.
constexpr std::string_view k_game_input_import = "gameinput.dll";
constexpr std::uint16_t k_game_input_create_ordinal = 1;
constexpr std::string_view k_game_input_module = "GameInput.dll";
constexpr std::string_view k_game_input_create_export = "GameInputCreate";

// The state moves from not tried to creating, and from there to ready or failed, where it stays.
enum : std::uint8_t { k_not_tried = 0, k_creating = 1, k_ready = 2, k_failed = 3 };

constinit std::atomic<std::uint8_t> g_state{k_not_tried};
constinit std::atomic<std::uint8_t> g_status{0};
// A plain pointer guarded by `g_state`: written before the state becomes ready, and read only
// after ready has been seen.
constinit void* g_object = nullptr;

void set_status(GameInputStatus status) {
    // Relaxed order is enough because no other data is reached through the status.
    g_status.store(static_cast<std::uint8_t>(status), std::memory_order_relaxed);
}

// The game image read through the source, every range checked against SizeOfImage.
class GameImage {
public:
    // Keeps a reference, so the source must outlive the image.
    explicit GameImage(const PadSource& source) : source_(source) {}

    bool open() {
        if (source_.read_game == nullptr) {
            return false;
        }
        // Until SizeOfImage is known, ranges are bounded by the largest size it can state.
        size_of_image_ = UINT32_MAX;
        std::uint16_t magic = 0;
        std::uint32_t lfanew = 0;
        std::uint32_t signature = 0;
        std::uint16_t opt_magic = 0;
        std::uint32_t size_of_image = 0;
        std::uint32_t rva_count = 0;
        if (!read(k_dos_magic_offset, magic) || magic != k_dos_magic ||
            !read(k_dos_lfanew_offset, lfanew)) {
            return false;
        }
        // Widened to 64 bits first, so a huge header offset cannot wrap round. With an offset of
        // 0x80, `opt` is 0x98 and the import directory's entry is at 0x98 + 0x70 + 8 = 0x110.
        const std::uint64_t opt = std::uint64_t{lfanew} + k_nt_optional_header;
        const std::uint64_t entry = opt + k_opt_data_directories + 8 * k_import_directory_index;
        if (!read(lfanew, signature) || signature != k_nt_signature || !read(opt, opt_magic) ||
            opt_magic != k_pe64_magic || !read(opt + k_opt_size_of_image, size_of_image) ||
            !read(opt + k_opt_rva_count, rva_count) || rva_count <= k_import_directory_index) {
            return false;
        }
        // Set before the next read, so the directory entry and everything after it must lie within
        // the size the image states.
        size_of_image_ = size_of_image;
        return read(entry, import_rva_) && import_rva_ != 0;
    }

    template <class T>
    bool read(std::uint64_t rva, T& out) const {
        return read_bytes(rva, &out, sizeof(T));
    }
    bool read_bytes(std::uint64_t rva, void* out, std::size_t size) const {
        // Subtracting instead of adding keeps the test free of overflow. In an image of 0x1000
        // bytes, 4 bytes at 0xFFC pass, because exactly 4 remain, and 8 bytes are refused.
        if (rva > size_of_image_ || size > size_of_image_ - rva) {
            return false;
        }
        return source_.read_game(source_.context, rva, out, size);
    }

    std::uint32_t import_rva() const { return import_rva_; }

private:
    const PadSource& source_;
    std::uint64_t size_of_image_ = 0;
    std::uint32_t import_rva_ = 0;
};

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The NUL-ended name at `rva` is exactly "gameinput.dll", ASCII case ignored.
bool names_game_input(const GameImage& image, std::uint32_t rva) {
    // One byte longer than the name: the last must be NUL, which refuses longer names that merely
    // begin the same way.
    char name[k_game_input_import.size() + 1];
    if (!image.read_bytes(rva, name, sizeof name) || name[k_game_input_import.size()] != '\0') {
        return false;
    }
    for (std::size_t i = 0; i < k_game_input_import.size(); ++i) {
        if (ascii_lower(name[i]) != k_game_input_import[i]) {
            return false;
        }
    }
    return true;
}

// The address-table slot of the descriptor's import by ordinal 1; 0 when there is none.
std::uint64_t ordinal_one_slot(const GameImage& image, std::uint32_t lookup_rva,
                               std::uint32_t address_rva) {
    for (std::uint32_t i = 0; i < k_max_imports_per_module; ++i) {
        std::uint64_t entry = 0;
        // A zero entry ends the lookup table.
        if (!image.read(std::uint64_t{lookup_rva} + 8ull * i, entry) || entry == 0) {
            return 0;
        }
        if ((entry & k_ordinal_flag) == 0 ||
            (entry & k_ordinal_mask) != k_game_input_create_ordinal) {
            continue;
        }
        // The two tables run in parallel: the lookup entry says what is imported, and the address
        // entry with the same index holds the function's address once the image is loaded. A match
        // at index 2 is read 16 bytes into the address table.
        std::uint64_t function = 0;
        if (!image.read(std::uint64_t{address_rva} + 8ull * i, function)) {
            return 0;
        }
        return function;
    }
    return 0;
}

GameInputCreateFn create_function(std::uint64_t address) {
    return reinterpret_cast<GameInputCreateFn>(static_cast<std::uintptr_t>(address));
}

void** vtable_of(void* object) {
    void** table = nullptr;
    // A COM object begins with the pointer to its method table.
    std::memcpy(&table, object, sizeof table);
    return table;
}

// Nothing checks that `Fn` fits the method at `index`, so the caller must pair the two correctly.
template <class Fn>
Fn slot(void* object, std::size_t index) {
    return reinterpret_cast<Fn>(vtable_of(object)[index]);
}

// Creates the object; the state byte is ours (it reads "creating").
void create_object(const PadSource& source) {
    const GameInputCreateFn create = find_game_input_create(source);
    if (create == nullptr) {
        set_status(GameInputStatus::NoCreate);
        g_state.store(k_failed, std::memory_order_release);
        return;
    }
    void* object = nullptr;
    // A negative result is a failure code; a success without an object is refused as well.
    if (create(&object) < 0 || object == nullptr) {
        set_status(GameInputStatus::CreateFailed);
        g_state.store(k_failed, std::memory_order_release);
        return;
    }
    // The pointer must be stored before the state: the release store below makes it visible to a
    // thread that loads ready with acquire order.
    g_object = object;
    g_state.store(k_ready, std::memory_order_release);
}

} // namespace

std::string_view game_input_status_text(GameInputStatus status) {
    switch (status) {
    case GameInputStatus::Untried:
        return "untried";
    case GameInputStatus::NoCreate:
        return "no GameInputCreate";
    case GameInputStatus::CreateFailed:
        return "create failed";
    case GameInputStatus::NoReading:
        return "no reading";
    case GameInputStatus::Reading:
        return "reading";
    }
    return "unknown";
}

GameInputCreateFn game_imported_game_input_create(const PadSource& source) {
    GameImage image(source);
    if (!image.open()) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < k_max_import_descriptors; ++i) {
        const std::uint64_t descriptor = image.import_rva() + k_import_descriptor_size * i;
        std::uint32_t lookup = 0;
        std::uint32_t name = 0;
        std::uint32_t address = 0;
        if (!image.read(descriptor + k_descriptor_lookup_table, lookup) ||
            !image.read(descriptor + k_descriptor_name, name) ||
            !image.read(descriptor + k_descriptor_address_table, address)) {
            return nullptr;
        }
        if (name == 0 && address == 0) {
            return nullptr; // the all-zero descriptor ends the directory
        }
        // Without a lookup table the address table holds bound addresses, not ordinals.
        if (lookup == 0 || address == 0 || !names_game_input(image, name)) {
            continue;
        }
        // A matching module without a usable ordinal 1 does not end the search; later descriptors
        // are still tried.
        if (const std::uint64_t function = ordinal_one_slot(image, lookup, address)) {
            return create_function(function);
        }
    }
    return nullptr;
}

GameInputCreateFn find_game_input_create(const PadSource& source) {
    // The game's own import comes first; the module's named export is the fallback when the import
    // table gives nothing.
    if (const GameInputCreateFn imported = game_imported_game_input_create(source)) {
        return imported;
    }
    if (const auto address = module_export(k_game_input_module, k_game_input_create_export)) {
        return create_function(*address);
    }
    return nullptr;
}

PadState pad_state_from_game_input(const GameInputGamepadState& state) {
    struct Map {
        std::uint32_t game_input;
        std::uint16_t xinput;
    };
    static constexpr Map k_buttons[] = {
        {k_gi_menu, k_pad_menu},
        {k_gi_view, k_pad_view},
        {k_gi_a, k_pad_a},
        {k_gi_b, k_pad_b},
        {k_gi_x, k_pad_x},
        {k_gi_y, k_pad_y},
        {k_gi_dpad_up, k_pad_up},
        {k_gi_dpad_down, k_pad_down},
        {k_gi_dpad_left, k_pad_left},
        {k_gi_dpad_right, k_pad_right},
        {k_gi_left_shoulder, k_pad_lb},
        {k_gi_right_shoulder, k_pad_rb},
        {k_gi_left_thumbstick, k_pad_l3},
        {k_gi_right_thumbstick, k_pad_r3},
    };
    // Buttons without a row in the map are dropped. Fractions are truncated: a stick at 0.5
    // becomes 16383 and a trigger at 0.5 becomes 127.
    PadState out;
    for (const Map& map : k_buttons) {
        if ((state.buttons & map.game_input) != 0) {
            out.buttons |= map.xinput;
        }
    }
    out.left_x = axis_from_unit(state.left_thumbstick_x);
    out.left_y = axis_from_unit(state.left_thumbstick_y);
    out.left_trigger = trigger_from_unit(state.left_trigger);
    out.right_trigger = trigger_from_unit(state.right_trigger);
    out.connected = k_part_present;
    return out;
}

PadState read_game_input(const PadSource& source) {
    PadState absent;
    absent.connected = k_part_absent;
    std::uint8_t state = g_state.load(std::memory_order_acquire);
    if (state == k_not_tried) {
        // Only one thread can win this exchange and create the object. A thread that meets
        // "creating" does not wait; it reports an absent part and can succeed on a later read.
        if (g_state.compare_exchange_strong(state, k_creating, std::memory_order_acquire)) {
            create_object(source);
        }
        state = g_state.load(std::memory_order_acquire);
    }
    if (state != k_ready) {
        return absent;
    }
    void* const object = g_object;
    void* reading = nullptr;
    const auto get_current_reading =
        slot<GetCurrentReadingFn>(object, k_game_input_get_current_reading_slot);
    // The null argument names no particular device, so the reading may come from any gamepad.
    if (get_current_reading(object, k_game_input_kind_gamepad, nullptr, &reading) < 0 ||
        reading == nullptr) {
        set_status(GameInputStatus::NoReading);
        return absent;
    }
    GameInputGamepadState gamepad{};
    const bool read =
        slot<GetGamepadStateFn>(reading, k_reading_get_gamepad_state_slot)(reading, &gamepad);
    // Releases the reference the call above handed out, whether or not the state could be read.
    // The state is already copied into `gamepad`, so the conversion below does not need the
    // reading.
    slot<ReleaseFn>(reading, k_unknown_release_slot)(reading);
    set_status(read ? GameInputStatus::Reading : GameInputStatus::NoReading);
    return read ? pad_state_from_game_input(gamepad) : absent;
}

GameInputStatus game_input_status() {
    return static_cast<GameInputStatus>(g_status.load(std::memory_order_relaxed));
}

// Must not run alongside a read, since the object pointer is not atomic. The state is reset last,
// so whoever sees "not tried" also sees the cleared pointer.
void forget_game_input_for_tests() {
    g_object = nullptr;
    g_status.store(0, std::memory_order_relaxed);
    g_state.store(k_not_tried, std::memory_order_release);
}

} // namespace quarn::rt
