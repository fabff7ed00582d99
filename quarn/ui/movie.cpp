/*
 * Puts a movie held in memory into the running game and talks to its script, through the game's
 * own functions and through checked reads and writes of its objects. A load copies the bytes into
 * a game block, opens them as a file, reserves a store slot, constructs the movie and registers a
 * scene for it; the resulting `MovieSlot` carries what the later steps need. Variable reads and
 * calls go through the movie's root while the store's lock is held. The order is load, wait until
 * the game reports the movie loaded, make it ready, use it, and release it in two calls.
 */
#include "quarn/ui/movie.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/ui/menu_movie_bytes.hpp"

namespace quarn {

namespace {

namespace files = offsets::movie_files;
namespace store_of = offsets::movie_store;
namespace movie_of = offsets::movie;
namespace scene_of = offsets::movie_scene;
namespace advance_of = offsets::movie_advance;
namespace root_of = offsets::movie_root;

// Limits.
constexpr std::size_t k_result_text_max = 4096; // bytes of a string result taken
// A view side outside these bounds is taken for garbage. The lower bound also keeps zero and
// negative sizes out of the movie's description.
constexpr float k_view_size_min = 1.0f;
constexpr float k_view_size_max = 16384.0f;
constexpr std::uint64_t k_lock_probe_bytes = 8; // the lock object's first word
// The store up to the end of its lock: every field the bridge reads or hands on lies inside.
constexpr std::uint64_t k_store_probe_bytes = offsets::movie_store::k_lock + k_lock_probe_bytes;
// Cuts the caller's offset to 16 bits: 0x10003 counts as 3, so the first id tried lies at most
// 65535 above the base.
constexpr std::uint32_t k_menu_id_offset_mask = 0xFFFF;

using LookupFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t store, std::uint32_t id);
using FormatPathFn = void(QUARN_WINAPI*)(char* buffer, std::uint64_t size, std::uint64_t bytes,
                                         std::uint64_t length, std::uint64_t zero,
                                         const char* name);
using OpenFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t field_a, std::uint64_t field_b,
                                            const char* path);
using NameKeyFn = std::uint32_t(QUARN_WINAPI*)(std::uint32_t mode, const char* name);
using ReserveFn = void(QUARN_WINAPI*)(std::uint64_t files, std::uint32_t* out_slot,
                                      std::uint32_t key, std::uint64_t zero);
using EntryFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t files, std::uint32_t slot);
using FreeSlotFn = void(QUARN_WINAPI*)(std::uint64_t files, std::uint32_t slot);
using AllocFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t size, std::uint64_t alignment);
using FreeFn = void(QUARN_WINAPI*)(std::uint64_t block);
using MovieConstructFn = void(QUARN_WINAPI*)(std::uint64_t movie, const MovieHandle* handle,
                                             const offsets::movie::SceneDescription* description);
using SceneInitFn = void(QUARN_WINAPI*)(std::uint64_t scene, std::uint64_t owner, std::uint32_t id,
                                        std::uint32_t mode);
using AttachFn = void(QUARN_WINAPI*)(std::uint64_t scene, std::uint64_t movie);
using RegisterFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t store, std::uint64_t scene);
using RemoveSceneFn = void(QUARN_WINAPI*)(std::uint64_t store, std::uint32_t id);
using AdvanceConstructFn = void(QUARN_WINAPI*)(std::uint64_t record);
using AdvanceFn = void(QUARN_WINAPI*)(std::uint64_t record, std::uint64_t zero);
using DestroyFn = void(QUARN_WINAPI*)(std::uint64_t movie, std::uint32_t flag);
using LockFn = void(QUARN_WINAPI*)(std::uint64_t lock);
using GetVariableFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t root, GameValueRecord* result,
                                                  const char* path);
using InvokeFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t root, const char* path,
                                             GameValueRecord* result, const GameValueRecord* args,
                                             std::uint32_t count);
using ReleaseValueFn = void(QUARN_WINAPI*)(GameValueRecord* value);

// The game object at `offset` when its first word is the vtable at `vtable`; else 0.
std::uint64_t object_with_vtable(std::uint64_t offset, std::uint64_t vtable) {
    const std::uint64_t object = game_address(offset);
    if (object == 0) {
        return 0;
    }
    // The first word of a constructed object is its vtable pointer. Comparing it keeps memory that
    // is not yet filled, or holds something else, from being handed to the game as this object.
    const auto table = read_ptr_checked(object);
    return table && *table == game_address(vtable) ? object : 0;
}

// The function in slot `slot` of the vtable of the object at `object`, or null.
template <class Fn>
Fn virtual_function(std::uint64_t object, std::uint64_t slot) {
    const auto table = read_ptr_checked(object);
    if (!table) {
        return nullptr;
    }
    // Vtable entries are 8 bytes wide, so slot 3 lies at the table's address + 24. An entry that
    // is not a plausible user address is refused here, because the caller is going to jump to it.
    const auto fn = read_value_checked<std::uint64_t>(*table + slot * 8);
    if (!fn || !is_user_address(*fn)) {
        return nullptr;
    }
    return reinterpret_cast<Fn>(*fn);
}

// Answers 0 for every failure, so callers need one test. A block belongs to the caller until a
// game object takes it over, and it goes back through `game_free`, not through `delete`.
std::uint64_t game_alloc(std::uint64_t size) {
    const auto alloc = game_function<AllocFn>(offsets::game_allocator::k_fn_alloc);
    if (alloc == nullptr) {
        return 0;
    }
    const std::uint64_t block = alloc(size, offsets::game_allocator::k_alignment);
    // A block the game answered but we cannot write is as good as none.
    return block != 0 && is_writable(block, size) ? block : 0;
}

// Takes 0 as nothing to do, so `release_movie` can pass the advance record of a movie that was
// never made ready. If the game's free function can't be found, the block stays allocated.
void game_free(std::uint64_t block) {
    const auto free = game_function<FreeFn>(offsets::game_allocator::k_fn_free);
    if (block != 0 && free != nullptr) {
        free(block);
    }
}

// Writes exactly sizeof(T) bytes, so the type of the argument sets the width of the field: a plain
// 0 would clear four bytes where `std::uint64_t{0}` clears eight.
template <class T>
bool write_field(std::uint64_t address, const T& value) {
    return write_bytes_checked(
        address, std::span<const std::byte>(reinterpret_cast<const std::byte*>(&value), sizeof(T)));
}

// The store is the pointer at its global; 0 while the UI is not up. The game functions the store
// is handed to read it, so a plausible pointer to memory that cannot be read counts as none.
std::uint64_t current_store() {
    const std::uint64_t global = game_address(store_of::k_store);
    if (global == 0) {
        return 0;
    }
    const std::uint64_t store = read_ptr_checked(global).value_or(0);
    return store != 0 && is_readable(store, k_store_probe_bytes) ? store : 0;
}

// The lookup answers the store's end marker for an id it doesn't know, much like an end iterator.
// Without a lookup function the id counts as taken, so a load is refused rather than risking two
// scenes under one id.
bool scene_id_free(std::uint64_t store, std::uint32_t id) {
    const auto lookup = game_function<LookupFn>(store_of::k_fn_lookup);
    return lookup != nullptr && lookup(store, id) == store + store_of::k_end_marker;
}

// A name the game takes: a C text with no NUL inside.
std::optional<std::string> c_name(std::string_view name) {
    // The game reads up to the first NUL, so a name with one inside would silently become a
    // shorter name, and its key would be that of the shorter one.
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(name);
}

// The loader's two fields the open function takes; none while the loader is not up.
struct LoaderFields {
    std::uint64_t a;
    std::uint64_t b;
};
std::optional<LoaderFields> loader_fields() {
    const auto loader = read_ptr_checked(game_address(files::k_loader));
    if (!loader) {
        return std::nullopt;
    }
    // The values are carried to the open function as they are and not interpreted here, so the one
    // condition is that both could be read.
    const auto a = read_u64_checked(*loader + files::k_loader_field_a);
    const auto b = read_u64_checked(*loader + files::k_loader_field_b);
    if (!a || !b) {
        return std::nullopt;
    }
    return LoaderFields{*a, *b};
}

// Copies the bytes into a game block; 0 when there is none.
std::uint64_t copy_into_game_block(std::span<const std::uint8_t> bytes) {
    // An empty span gives the same 0 as a failed allocation; `load_movie` looks at the span again
    // to choose between the two errors.
    if (bytes.empty()) {
        return 0;
    }
    const std::uint64_t block = game_alloc(bytes.size());
    if (block == 0) {
        return 0;
    }
    // After a failed write nobody else knows the block's address, so it has to be freed here.
    if (!write_bytes_checked(block, std::as_bytes(bytes))) {
        game_free(block);
        return 0;
    }
    return block;
}

// Opens the in-memory file of `file`; its handle, or 0.
std::uint64_t open_memory_file(const LoaderFields& loader, MovieFile file,
                               const std::string& name) {
    const auto format = game_function<FormatPathFn>(files::k_fn_format_path);
    const auto open = game_function<OpenFn>(files::k_fn_open);
    if (format == nullptr || open == nullptr) {
        return 0;
    }
    // The path is a text the game's own formatter makes from the block's address, its size and the
    // name. The opened file therefore stands on the block itself and not on a copy made here, and
    // the block has to outlive it.
    std::array<char, files::k_path_size> path{};
    format(path.data(), path.size(), file.block, file.size, 0, name.c_str());
    path.back() = '\0'; // whatever the game wrote, the open reads a terminated text
    return open(loader.a, loader.b, path.data());
}

// Gives back what the reserve function handed out, both when the movie's memory can't be had and
// at the end of a release. Without the virtual function the slot stays taken.
void free_store_slot(std::uint64_t files_object, std::uint32_t store_slot) {
    const auto free_slot = virtual_function<FreeSlotFn>(files_object, files::k_op_free_slot);
    if (free_slot != nullptr) {
        free_slot(files_object, store_slot);
    }
}

// Steps 9 and 10 of a load, from the key to the constructed movie: the store slot reserved,
// the file handle put into its entry, the handle record built and the movie made.
struct Reserved {
    std::uint32_t store_slot = 0;
    std::uint64_t movie = 0;
    // On the heap because the constructor gets the record's raw address: moving this pointer on
    // into the `MovieSlot` leaves the record itself where it is.
    std::unique_ptr<MovieHandle> handle;
};

std::expected<Reserved, LoadError> reserve_and_construct(std::uint64_t files_object,
                                                         std::uint64_t file_handle,
                                                         const std::string& name, UiSize size) {
    const auto name_key = game_function<NameKeyFn>(files::k_fn_name_key);
    const auto reserve = game_function<ReserveFn>(files::k_fn_reserve);
    const auto entry_of = game_function<EntryFn>(files::k_fn_entry);
    const auto construct = game_function<MovieConstructFn>(movie_of::k_fn_construct);
    const auto slot_base = read_u32_checked(game_address(files::k_slot_base));
    // Every function and the slot base are looked up before the reserve, so a missing one is
    // reported while no store slot is taken yet.
    if (name_key == nullptr || reserve == nullptr || entry_of == nullptr || construct == nullptr ||
        !slot_base) {
        return std::unexpected(k_load_no_store_object);
    }
    Reserved out;
    const std::uint32_t key = name_key(files::k_name_key_mode, name.c_str());
    reserve(files_object, &out.store_slot, key, 0);
    const std::uint64_t entry = entry_of(files_object, out.store_slot);
    // The reserve function returns nothing, so a store that had no slot to give shows up as a null
    // entry.
    if (entry == 0 || !write_field(entry + files::k_entry_file, file_handle)) {
        return std::unexpected(k_load_no_free_slot);
    }
    // The slot word is the masked slot number raised by the game's slot base, with the tag bits
    // set on top: masked slot 5 over a base of 0x100 gives 0x105 before the tag.
    out.handle = std::make_unique<MovieHandle>(MovieHandle{
        key, ((out.store_slot & files::k_slot_mask) + *slot_base) | files::k_slot_word_tag,
        files::k_handle_kind});
    out.movie = game_alloc(movie_of::k_size);
    if (out.movie == 0) {
        free_store_slot(files_object, out.store_slot);
        return std::unexpected(k_load_out_of_memory);
    }
    // The initialisers go by position, so they must follow the struct's field order. The UI size
    // goes in twice, and `key` is the same one the handle record holds. The description lives only
    // until the constructor returns, whereas the handle is kept with the slot.
    const offsets::movie::SceneDescription description{0.0f,
                                                       0.0f,
                                                       size.width,
                                                       size.height,
                                                       size.width,
                                                       size.height,
                                                       key,
                                                       movie_of::k_description_kind,
                                                       movie_of::k_description_flag,
                                                       movie_of::k_description_flag};
    construct(out.movie, out.handle.get(), &description);
    return out;
}

// The movie's root when the movie is loaded and its root is an ActionScript 3 root.
std::expected<std::uint64_t, MovieError> movie_root(std::uint64_t movie, std::uint64_t store) {
    // The lock lives in the store: a store we cannot read has no lock to take.
    if (!is_readable(store + store_of::k_lock, k_lock_probe_bytes)) {
        return std::unexpected(MovieError::NotLoaded);
    }
    // The state comes before the pointers below: until the game has finished the load, there need
    // not be an inner object or a root to follow.
    const auto state = read_u32_checked(movie + movie_of::k_state);
    if (!state || *state != movie_of::k_state_loaded) {
        return std::unexpected(MovieError::NotLoaded);
    }
    // The path runs from the movie to its inner object to the root. A break anywhere counts as not
    // loaded, so the caller tries again later instead of giving the movie up.
    const auto inner = read_ptr_checked(movie + movie_of::k_inner);
    const auto root = inner ? read_ptr_checked(*inner + movie_of::k_inner_root) : std::nullopt;
    if (!root) {
        return std::unexpected(MovieError::NotLoaded);
    }
    const auto table = read_ptr_checked(*root);
    // The virtual slots used for reading variables and invoking functions hold for this one class.
    // On a root with another vtable the same slot numbers could reach unrelated functions.
    if (!table || *table != game_address(root_of::k_vtable)) {
        return std::unexpected(MovieError::NotActionScript3);
    }
    return *root;
}

// Argument records, with the texts they point at kept alive beside them.
struct ArgumentRecords {
    std::vector<std::string> texts;
    std::vector<GameValueRecord> records;
};

ArgumentRecords argument_records(std::span<const MovieArg> args) {
    ArgumentRecords out;
    // Reserving keeps the records' pointers valid. If `texts` grew in mid-loop its strings would
    // move, and a short string keeps its characters inside the string object, so records already
    // made would point at freed memory. Returning the struct at most moves the vectors' buffers,
    // which leaves the addresses unchanged.
    out.texts.reserve(args.size());
    out.records.reserve(args.size());
    for (const MovieArg& arg : args) {
        std::uint64_t bits = 0;
        switch (arg.tag) {
        case MovieArgTag::Null:
            out.records.push_back(make_value_record(k_value_null));
            break;
        case MovieArgTag::Str:
            out.texts.push_back(to_c_string(arg.text, arg.text.size()));
            out.records.push_back(make_value_record(
                k_value_string, reinterpret_cast<std::uint64_t>(out.texts.back().c_str())));
            break;
        case MovieArgTag::Int:
            // The cast to unsigned comes first so that a negative number fills only the low 32
            // bits: -1 is stored as 0x00000000FFFFFFFF, not as 64 ones.
            out.records.push_back(
                make_value_record(k_value_int, static_cast<std::uint32_t>(arg.int_value)));
            break;
        case MovieArgTag::UInt:
            out.records.push_back(make_value_record(k_value_uint, arg.uint_value));
            break;
        case MovieArgTag::Num:
            // The record wants the bit pattern of the double, not its value converted to an
            // integer: 1.0 becomes 0x3FF0000000000000, where a cast would give 1.
            __builtin_memcpy(&bits, &arg.number, sizeof bits);
            out.records.push_back(make_value_record(k_value_number, bits));
            break;
        case MovieArgTag::Bool:
            out.records.push_back(make_value_record(k_value_bool, arg.boolean ? 1 : 0));
            break;
        }
    }
    return out;
}

// The text a string result points at: at most 4096 bytes, only bytes tested readable.
std::string result_text(const GameValueRecord& result, bool managed) {
    std::uint64_t address = result.data;
    // A managed string lies one pointer further away: `data` is the address of a word that holds
    // the address of the text. If that word can't be read the result is an empty text.
    if (managed && address != 0) {
        address = read_value_checked<std::uint64_t>(address).value_or(0);
    }
    if (address == 0) {
        return {};
    }
    // The limit counts bytes and can fall inside a multi-byte character, so the text read is not
    // necessarily valid UTF-8 before this conversion.
    return rt::utf8_lossy(read_game_text(address, k_result_text_max));
}

GfxValue convert_result(const GameValueRecord& result) {
    GfxValue value;
    // The flag bits are masked off first, so a managed string and a plain one reach the same case.
    // A kind not listed below is kept by number in `other_kind` instead of being treated as an
    // error.
    const std::uint32_t kind = result.kind & root_of::k_kind_mask;
    switch (kind) {
    case k_value_undefined:
        value.kind = GfxKind::Undefined;
        break;
    case k_value_null:
        value.kind = GfxKind::Null;
        break;
    case k_value_bool:
        value.kind = GfxKind::Bool;
        // Just the low byte counts: a data word of 0x100 reads as false and 0x101 as true.
        value.boolean = (result.data & 0xFF) != 0;
        break;
    case k_value_int:
        value.kind = GfxKind::Int;
        // Takes the low 32 bits as signed, whatever the upper half holds: 0xFFFFFFFF comes back as
        // -1, the reverse of what `argument_records` does.
        value.int_value = static_cast<std::int32_t>(static_cast<std::uint32_t>(result.data));
        break;
    case k_value_uint:
        value.kind = GfxKind::UInt;
        value.uint_value = static_cast<std::uint32_t>(result.data);
        break;
    case k_value_number:
        value.kind = GfxKind::Num;
        __builtin_memcpy(&value.number, &result.data, sizeof value.number);
        break;
    case k_value_string:
        value.kind = GfxKind::Str;
        value.text = result_text(result, (result.kind & root_of::k_kind_managed) != 0);
        break;
    default:
        value.kind = GfxKind::Other;
        value.other_kind = kind;
        break;
    }
    return value;
}

// Converts the result and gives a managed one back to the movie.
GfxValue take_result(GameValueRecord& result) {
    // Conversion comes before the release because it copies the text out; once a managed value has
    // been given back, its address must not be read.
    GfxValue value = convert_result(result);
    if ((result.kind & root_of::k_kind_managed) != 0) {
        const auto release = game_function<ReleaseValueFn>(root_of::k_fn_release_value);
        if (release != nullptr) {
            release(&result);
        }
    }
    return value;
}

// One call into the root under the store's movie lock.
template <class Call>
std::uint8_t under_movie_lock(std::uint64_t store, Call&& call) {
    const auto lock = game_function<LockFn>(store_of::k_fn_lock);
    const auto unlock = game_function<LockFn>(store_of::k_fn_unlock);
    // Both functions must be there before the lock is taken, or it could not be given back. The 0
    // answered here looks to the callers like a call the game refused.
    if (lock == nullptr || unlock == nullptr) {
        return 0;
    }
    lock(store + store_of::k_lock);
    // The unlock is a plain statement and not a guard object, so `call` must not throw: the game's
    // lock would stay held. It should also do no more than the work that needs the lock.
    const std::uint8_t answer = call();
    unlock(store + store_of::k_lock);
    return answer;
}

// Finds the root, then asks it through its virtual function. The root is checked before the path,
// so a movie that is still loading answers `NotLoaded` even for a path with a NUL.
std::expected<GfxValue, MovieError> read_variable(std::uint64_t movie, std::uint64_t store,
                                                  std::string_view path) {
    const auto root = movie_root(movie, store);
    if (!root) {
        return std::unexpected(root.error());
    }
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(MovieError::PathHasNul);
    }
    const auto get = virtual_function<GetVariableFn>(*root, root_of::k_op_get_variable);
    if (get == nullptr) {
        return std::unexpected(MovieError::NoSuchMember);
    }
    const std::string c_path(path);
    GameValueRecord result = make_value_record();
    const std::uint8_t ok =
        under_movie_lock(store, [&] { return get(*root, &result, c_path.c_str()); });
    // Taken before `ok` is looked at, so that a managed value left in the record is given back
    // even when the call failed.
    GfxValue value = take_result(result);
    if (ok == 0) {
        return std::unexpected(MovieError::NoSuchMember);
    }
    return value;
}

} // namespace

std::string_view gfx_kind_name(GfxKind kind) {
    switch (kind) {
    case GfxKind::Undefined:
        return "Undefined";
    case GfxKind::Null:
        return "Null";
    case GfxKind::Bool:
        return "Bool";
    case GfxKind::Int:
        return "Int";
    case GfxKind::UInt:
        return "UInt";
    case GfxKind::Num:
        return "Num";
    case GfxKind::Str:
        return "Str";
    case GfxKind::Other:
        return "Other";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new kind is left out.
    return "Other";
}

// Starts from a zeroed record whose `ones` bytes are all 0xFF. `data` holds the value's bits or,
// for a string, an address; the record doesn't own that text, so the caller keeps it alive while
// the record is in use.
GameValueRecord make_value_record(std::uint32_t kind, std::uint64_t data) {
    GameValueRecord record{};
    for (std::uint8_t& byte : record.ones) {
        byte = 0xFF;
    }
    record.kind = kind;
    record.data = data;
    return record;
}

// `NotLoaded` alone has no text: it is a state to wait out, and `movie_framework_error` turns it
// into `NotReady`, which takes none.
std::string_view movie_error_text(MovieError error) {
    switch (error) {
    case MovieError::NotLoaded:
        return {};
    case MovieError::NotActionScript3:
        return "the movie isn't an ActionScript 3 movie";
    case MovieError::PathHasNul:
        return "path with a NUL";
    case MovieError::NoSuchMember:
        return "the movie has no such function or variable";
    }
    return {};
}

// Sorts the errors by what a caller can do: wait, give up on this kind of movie, correct the path,
// or accept that the call failed. `NoSuchMember` also covers a lock function or virtual function
// that couldn't be found, so it doesn't prove that the name is wrong.
FrameworkError movie_framework_error(MovieError error) {
    switch (error) {
    case MovieError::NotLoaded:
        return FrameworkError(ErrorKind::NotReady);
    case MovieError::NotActionScript3:
        return FrameworkError::unsupported(movie_error_text(error));
    case MovieError::PathHasNul:
        return FrameworkError::invalid_argument(movie_error_text(error));
    case MovieError::NoSuchMember:
        return FrameworkError::failed(movie_error_text(error));
    }
    return FrameworkError::failed(movie_error_text(MovieError::NoSuchMember));
}

// Picks the usable view with the largest area: 1920 x 1080 (2073600) wins over 1280 x 720
// (921600). On equal areas the earlier view stays. None is answered when no view is usable.
std::optional<UiSize> ui_size(std::uint64_t store) {
    const auto views = read_ptr_checked(store + store_of::k_views);
    const auto count = read_u32_checked(store + store_of::k_view_count);
    if (!views || !count) {
        return std::nullopt;
    }
    // The count comes from game memory, so it is capped: a garbage value can't send the loop far
    // past the array.
    const std::uint32_t n = std::min(*count, store_of::k_max_views);
    std::optional<UiSize> best;
    double best_area = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto view = read_ptr_checked(*views + std::uint64_t{i} * 8);
        if (!view) {
            continue;
        }
        const std::uint64_t record = *view + store_of::k_view_record;
        const auto width = read_value_checked<float>(record + store_of::k_view_width);
        const auto height = read_value_checked<float>(record + store_of::k_view_height);
        // NaN fails both comparisons, so it is never within the bounds.
        const auto usable = [](std::optional<float> v) {
            return v && *v >= k_view_size_min && *v <= k_view_size_max;
        };
        if (!usable(width) || !usable(height)) {
            continue;
        }
        // A double holds the product of two floats exactly, so areas that are almost equal still
        // compare correctly.
        const double area = static_cast<double>(*width) * static_cast<double>(*height);
        if (!best || area > best_area) {
            best = UiSize{*width, *height};
            best_area = area;
        }
    }
    return best;
}

// Checks everything that can refuse the load before the first allocation, so those refusals leave
// nothing behind in the game. Their order also decides which error is reported when several apply.
std::expected<MovieSlot, LoadError> load_movie(std::span<const std::uint8_t> bytes,
                                               std::string_view name, std::uint32_t id) {
    const std::uint64_t files_object = object_with_vtable(files::k_object, files::k_vtable);
    if (files_object == 0) {
        return std::unexpected(k_load_no_store_object);
    }
    const std::uint64_t store = current_store();
    if (store == 0) {
        return std::unexpected(k_load_no_ui);
    }
    if (!scene_id_free(store, id)) {
        return std::unexpected(k_load_scene_exists);
    }
    const auto full = read_value_checked<std::int32_t>(game_address(files::k_full));
    if (!full) {
        return std::unexpected(k_load_no_store_object);
    }
    // The store counts as full when this word holds one particular value; it is not a count
    // compared with a limit.
    if (*full == files::k_full_value) {
        return std::unexpected(k_load_store_full);
    }
    // The size goes into the movie's description when it is constructed, so it must be known
    // before anything is built.
    const auto size = ui_size(store);
    if (!size) {
        return std::unexpected(k_load_no_view);
    }
    const auto loader = loader_fields();
    if (!loader) {
        return std::unexpected(k_load_no_loader);
    }
    const auto c = c_name(name);
    if (!c) {
        return std::unexpected(k_load_bad_name);
    }
    const MovieFile file{copy_into_game_block(bytes), bytes.size()};
    if (file.block == 0) {
        return std::unexpected(bytes.empty() ? k_load_cannot_load : k_load_out_of_memory);
    }
    const std::uint64_t file_handle = open_memory_file(*loader, file, *c);
    if (file_handle == 0) {
        game_free(file.block); // nothing of the game has seen the block
        return std::unexpected(k_load_cannot_load);
    }
    // From here on the game may read the block through the open file: on a failure it stays
    // allocated, as the file it backs does.
    auto reserved = reserve_and_construct(files_object, file_handle, *c, *size);
    if (!reserved) {
        return std::unexpected(reserved.error());
    }
    MovieSlot slot;
    const auto made = make_scene(slot, store, reserved->movie, id, file,
                                 std::move(reserved->handle), reserved->store_slot);
    if (!made) {
        return std::unexpected(made.error());
    }
    return slot;
}

// Wraps a constructed movie in a scene: initialise it, set its layer, attach the movie, then
// register it. Registration comes last because from then on the store finds the scene by its id,
// and it has to be complete by that time. `store` must be readable, as `current_store` ensures.
std::expected<void, LoadError> make_scene(MovieSlot& slot, std::uint64_t store, std::uint64_t movie,
                                          std::uint32_t id, MovieFile file,
                                          std::unique_ptr<MovieHandle> handle,
                                          std::uint32_t store_slot) {
    // `handle` is freed on every failure, as it goes out of scope.
    if (!scene_id_free(store, id)) {
        return std::unexpected(k_load_scene_exists);
    }
    const auto init = game_function<SceneInitFn>(scene_of::k_fn_init);
    const auto attach = game_function<AttachFn>(scene_of::k_fn_attach);
    const auto register_scene = game_function<RegisterFn>(store_of::k_fn_register);
    const auto owner = read_u64_checked(store + store_of::k_scene_owner);
    // Tested before the allocation, so a missing function or owner costs no scene block.
    if (init == nullptr || attach == nullptr || register_scene == nullptr || !owner) {
        return std::unexpected(k_load_scene_refused);
    }
    const std::uint64_t scene = game_alloc(scene_of::k_size);
    if (scene == 0) {
        return std::unexpected(k_load_out_of_memory);
    }
    init(scene, *owner, id, scene_of::k_init_mode);
    // Written after the initialiser has run, so that it can't overwrite the layer.
    if (!write_field(scene + scene_of::k_layer, scene_of::k_layer_value)) {
        return std::unexpected(k_load_scene_refused);
    }
    attach(scene, movie);
    if (register_scene(store, scene) == 0) {
        return std::unexpected(k_load_scene_refused);
    }
    // The slot is filled once the registration has succeeded, so each failure above leaves it as
    // the caller passed it. The advance record is made later, by `movie_ready`.
    slot.state = k_movie_slot_loaded;
    slot.store_slot = store_slot;
    slot.file_block = file.block;
    slot.file_size = file.size;
    slot.handle = std::move(handle);
    slot.movie = movie;
    slot.store = store;
    slot.advance = 0;
    slot.id = id;
    slot.ready = false;
    slot.released_scene = false;
    return {};
}

std::expected<MovieSlot, LoadError> load_menu_movie(std::string_view name,
                                                    std::uint32_t id_offset) {
    const std::uint64_t store = current_store();
    if (store == 0) {
        return std::unexpected(k_load_no_ui);
    }
    // The ids tried are `first`, `first` + step, `first` + 2 * step and so on. The name changes
    // along with the id: for "menu" the tries are called "menu", "menu_r1" and "menu_r2", so the
    // new movie doesn't share its name with one that still holds an earlier id.
    const std::uint32_t first = k_menu_scene_id_base + (id_offset & k_menu_id_offset_mask);
    for (std::uint32_t k = 0; k < k_menu_scene_id_tries; ++k) {
        const std::uint32_t id = first + k * k_menu_scene_id_step;
        if (!scene_id_free(store, id)) {
            continue;
        }
        std::string instance(name);
        if (k != 0) {
            instance += rt::format("_r{}", k);
        }
        // The first free id settles it: if this load fails, its error goes to the caller and the
        // next id is not tried.
        return load_movie(menu_movie_bytes(), instance, id);
    }
    // Every id was taken, or the lookup function is missing, which makes each id look taken.
    return std::unexpected(k_load_menu_scene_exists);
}

// A loaded slot only says that the scene was registered. The game finishes the movie in its own
// time, so the movie's state word has to be read as well.
bool movie_loaded(const MovieSlot& slot) {
    if (!slot.loaded()) {
        return false;
    }
    const auto state = read_u32_checked(slot.movie + movie_of::k_state);
    return state && *state == movie_of::k_state_loaded;
}

// Runs the game's advance function once on the movie. After a success further calls return at
// once; while the movie is still loading the answer is `k_load_not_ready`, and the caller can ask
// again on a later frame.
std::expected<void, LoadError> movie_ready(MovieSlot& slot) {
    if (slot.ready) {
        return {};
    }
    if (!movie_loaded(slot)) {
        return std::unexpected(k_load_not_ready);
    }
    const auto construct = game_function<AdvanceConstructFn>(advance_of::k_fn_construct);
    const auto advance = game_function<AdvanceFn>(advance_of::k_fn_advance);
    if (construct == nullptr || advance == nullptr) {
        return std::unexpected(k_load_not_ready);
    }
    if (slot.advance == 0) {
        const std::uint64_t record = game_alloc(advance_of::k_size);
        if (record == 0) {
            return std::unexpected(k_load_out_of_memory);
        }
        construct(record);
        const std::array<std::uint8_t, advance_of::k_tail_size> tail{};
        // These fields are written over what the constructor left, so it has to run first. The
        // chain stops at the first write that fails.
        const bool written = write_field(record + advance_of::k_movie, slot.movie) &&
                             write_field(record + advance_of::k_word_128, std::uint64_t{0}) &&
                             write_field(record + advance_of::k_mode, advance_of::k_mode_value) &&
                             write_field(record + advance_of::k_tail, tail) &&
                             write_field(record + advance_of::k_rate, advance_of::k_rate_value);
        if (!written) {
            // The advance function hasn't seen the record yet and the slot doesn't point at it, so
            // it can be freed here.
            game_free(record);
            return std::unexpected(k_load_out_of_memory);
        }
        // Stored once it is complete. From here the slot owns the record, and the first half of
        // `release_movie` frees it.
        slot.advance = record;
    }
    advance(slot.advance, 0);
    slot.ready = true;
    return {};
}

Result<GfxValue> get_movie_variable(std::uint64_t movie, std::uint64_t store,
                                    std::string_view path) {
    auto value = read_variable(movie, store, path);
    if (!value) {
        return std::unexpected(movie_framework_error(value.error()));
    }
    // The two expected types differ in their error type, so the value is moved across by hand,
    // which saves copying its text.
    return std::move(*value);
}

std::expected<GfxValue, MovieError> invoke_movie_method(std::uint64_t movie, std::uint64_t store,
                                                        std::string_view path,
                                                        std::span<const MovieArg> args) {
    const auto root = movie_root(movie, store);
    if (!root) {
        return std::unexpected(root.error());
    }
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(MovieError::PathHasNul);
    }
    const auto invoke = virtual_function<InvokeFn>(*root, root_of::k_op_invoke);
    if (invoke == nullptr) {
        return std::unexpected(MovieError::NoSuchMember);
    }
    const std::string c_path(path);
    // Has to stay alive until the call below returns, because the string arguments the game reads
    // are addresses into it.
    const ArgumentRecords records = argument_records(args);
    GameValueRecord result = make_value_record();
    const auto count = static_cast<std::uint32_t>(records.records.size());
    const std::uint8_t ok = under_movie_lock(store, [&] {
        // An empty vector may answer any address from data(), so null is passed explicitly along
        // with the count of 0.
        return invoke(*root, c_path.c_str(), &result,
                      records.records.empty() ? nullptr : records.records.data(), count);
    });
    GfxValue value = take_result(result);
    if (ok == 0) {
        return std::unexpected(MovieError::NoSuchMember);
    }
    return value;
}

// Drops the returned value and keeps what a caller that draws each frame needs: `NotLoaded` means
// try again, while `Failed` stands for all the other errors.
InvokeAnswer invoke_movie(std::uint64_t movie, std::uint64_t store, std::string_view path,
                          std::span<const MovieArg> args) {
    const auto answer = invoke_movie_method(movie, store, path, args);
    if (answer) {
        return InvokeAnswer::Done;
    }
    return answer.error() == MovieError::NotLoaded ? InvokeAnswer::NotLoaded : InvokeAnswer::Failed;
}

// Hands `frame` to the movie's function as its single string argument and returns what the
// function answers. The text need only live until this call returns.
Result<GfxValue> call_speech_frame(std::uint64_t movie, std::uint64_t store,
                                   std::string_view frame) {
    const MovieArg args[] = {MovieArg::str(frame)};
    auto value = invoke_movie_method(movie, store, "root.speech_frame", args);
    if (!value) {
        return std::unexpected(movie_framework_error(value.error()));
    }
    return std::move(*value);
}

// Reads the store from the game at each call instead of remembering it, so the answer follows the
// UI when it is taken down or built again.
std::optional<std::uint64_t> movie_store() {
    const std::uint64_t store = current_store();
    return store != 0 ? std::optional<std::uint64_t>(store) : std::nullopt;
}

// Leans towards yes: if the lookup function can't be found it answers true, so a true result alone
// doesn't prove that there is a scene to adopt.
bool scene_exists(std::uint64_t store, std::uint32_t id) {
    return !scene_id_free(store, id);
}

// Takes over a movie that is already registered under `id`, provided its name key equals the key
// of `name`; a scene that merely has the same id is left alone. The slot gets the movie, store and
// id, and its other fields stay as a new `MovieSlot` has them.
std::optional<MovieSlot> adopt_movie(std::uint64_t store, std::uint32_t id, std::string_view name) {
    const auto lookup = game_function<LookupFn>(store_of::k_fn_lookup);
    const auto name_key = game_function<NameKeyFn>(files::k_fn_name_key);
    const auto c = c_name(name);
    if (lookup == nullptr || name_key == nullptr || !c ||
        !is_readable(store + store_of::k_lock, k_lock_probe_bytes)) {
        return std::nullopt;
    }
    const std::uint32_t key = name_key(files::k_name_key_mode, c->c_str());
    std::uint64_t movie = 0;
    // The lookup and the reads that follow share one hold of the lock, so the scene can't be
    // removed between them by code that takes it too. The lambda's answer is not used: `movie`
    // staying 0 means nothing was found.
    under_movie_lock(store, [&]() -> std::uint8_t {
        const std::uint64_t scene = lookup(store, id);
        if (scene == store + store_of::k_end_marker) {
            return 0;
        }
        const auto attached = read_ptr_checked(scene + scene_of::k_movie);
        const auto found =
            attached ? read_u32_checked(*attached + movie_of::k_name_key) : std::nullopt;
        if (found && *found == key) {
            movie = *attached;
        }
        return 1;
    });
    if (movie == 0) {
        return std::nullopt;
    }
    MovieSlot slot;
    slot.state = k_movie_slot_loaded;
    slot.movie = movie;
    slot.store = store;
    slot.id = id;
    return slot;
}

// Lets go of a slot without the two-call release. Where `release_movie` has already removed the
// scene, the movie is given to the game's own release function; where the scene still stands, the
// movie is left in place with it.
void forget_movie_at_unload(MovieSlot& slot) {
    if (slot.loaded() && slot.released_scene) {
        using ReleaseFn = void(QUARN_WINAPI*)(std::uint64_t movie);
        if (const auto release = game_function<ReleaseFn>(movie_of::k_fn_release)) {
            release(slot.movie);
        }
    }
    // The handle record stays with the slot, which the runtime keeps: the game may still read it.
    slot.state = k_movie_slot_empty;
    slot.ready = false;
}

// Works in two calls, and the caller repeats it until it answers true. The first removes the scene
// and frees the advance record; the second destroys the movie, gives back the store slot and frees
// the file's block. The movie thus stays alive for a while after its scene is gone.
bool release_movie(MovieSlot& slot) {
    if (!slot.loaded()) {
        slot = MovieSlot{};
        return true;
    }
    if (!slot.released_scene) {
        const auto remove = game_function<RemoveSceneFn>(store_of::k_fn_remove_scene);
        // The slot remembers the store from the load, and the UI may have gone since, so the
        // address is tested again before the game is handed it.
        if (remove != nullptr && is_readable(slot.store, k_store_probe_bytes)) {
            remove(slot.store, slot.id);
        }
        game_free(slot.advance);
        slot.advance = 0;
        // Marks the first half as done. `forget_movie_at_unload` reads this flag too, to tell
        // whether the movie has lost its scene.
        slot.released_scene = true;
        return false;
    }
    // The teardown runs against the order of the load: first the movie, then the store slot with
    // its file, then the bytes that file was reading.
    if (const auto destroy = virtual_function<DestroyFn>(slot.movie, movie_of::k_op_destroy)) {
        destroy(slot.movie, movie_of::k_destroy_flag);
    }
    if (const std::uint64_t files_object = object_with_vtable(files::k_object, files::k_vtable)) {
        free_store_slot(files_object, slot.store_slot);
    }
    // The store slot closed the file: nothing of the game reads the block any more.
    game_free(slot.file_block);
    // Assigning a fresh slot also frees the handle record. It comes last because the movie was
    // constructed with that record's address, so the record must outlast it.
    slot = MovieSlot{};
    return true;
}

} // namespace quarn
