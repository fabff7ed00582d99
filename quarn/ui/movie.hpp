// The bridge to the game's GFX movie system: loads a movie's bytes into the game's movie store,
// turns the movie into a scene, makes it ready, reads its variables, calls its ActionScript 3
// functions with typed arguments, and releases it in two steps.
//
// Everything here calls game functions at fixed image offsets (quarn/game/offsets.hpp) and reads
// game memory only through the guarded readers: a damaged store, movie or root gives an error
// value, never a fault, and the movie lock is held only around the one call into the root.
//
// The movie's file is a copy of the caller's bytes in a game-allocator block that the slot owns,
// not the caller's bytes: the game reads the file for as long as the store slot holds it, which
// can outlive this copy of the library. The block is given back by the second release step only;
// a movie still loaded at unload keeps it.
//
// Home thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/error.hpp"

namespace quarn {

// The 12-byte handle record a movie is constructed with.
struct MovieHandle {
    std::uint32_t name_key;  // 0x0: the name's key
    std::uint32_t slot_word; // 0x4: ((store slot & 0x3FFFFF) + slot base) | 0x50000000
    std::uint32_t kind;      // 0x8: 6
};
static_assert(sizeof(MovieHandle) == 12);

inline constexpr std::uint32_t k_movie_slot_loaded = 1;
inline constexpr std::uint32_t k_movie_slot_empty = 2;

// One loaded movie, owned by whoever loaded it (a menu, the images state, the speech state).
struct MovieSlot {
    std::uint32_t state = k_movie_slot_empty; // 1 loaded, 2 empty
    std::uint32_t store_slot = 0;             // the file slot that holds the movie's file
    // The game-allocator block the movie's file is read from, and its length; 0 when the slot
    // owns none (a slot adopted from another copy of the library).
    std::uint64_t file_block = 0;
    std::uint64_t file_size = 0;
    std::unique_ptr<MovieHandle> handle;
    std::uint64_t movie = 0;   // the game's movie object
    std::uint64_t store = 0;   // the movie store it was loaded into
    std::uint64_t advance = 0; // the 208-byte playback record, 0 until made ready
    std::uint32_t id = 0;      // the scene id
    bool ready = false;
    bool released_scene = false; // the first release step is done

    bool loaded() const { return state == k_movie_slot_loaded; }
};

// A value read from a movie.
enum class GfxKind : std::uint8_t { Undefined, Null, Bool, Int, UInt, Num, Str, Other };

struct GfxValue {
    GfxKind kind = GfxKind::Undefined;
    bool boolean = false;
    std::int32_t int_value = 0;
    std::uint32_t uint_value = 0;
    double number = 0.0;
    std::string text;             // Str
    std::uint32_t other_kind = 0; // Other: the game's kind code
};

// "Undefined", "Null", "Bool", "Int", "UInt", "Num", "Str", "Other".
std::string_view gfx_kind_name(GfxKind kind);

// An argument of a movie call.
enum class MovieArgTag : std::uint8_t { Null = 0, Str = 1, Int = 2, UInt = 3, Num = 4, Bool = 5 };

struct MovieArg {
    MovieArgTag tag = MovieArgTag::Null;
    std::string text;
    std::int32_t int_value = 0;
    std::uint32_t uint_value = 0;
    double number = 0.0;
    bool boolean = false;

    static MovieArg null() { return {}; }
    static MovieArg str(std::string_view value) {
        MovieArg arg;
        arg.tag = MovieArgTag::Str;
        arg.text = std::string(value);
        return arg;
    }
    static MovieArg int32(std::int32_t value) {
        MovieArg arg;
        arg.tag = MovieArgTag::Int;
        arg.int_value = value;
        return arg;
    }
    static MovieArg uint32(std::uint32_t value) {
        MovieArg arg;
        arg.tag = MovieArgTag::UInt;
        arg.uint_value = value;
        return arg;
    }
    static MovieArg num(double value) {
        MovieArg arg;
        arg.tag = MovieArgTag::Num;
        arg.number = value;
        return arg;
    }
    static MovieArg boolean_value(bool value) {
        MovieArg arg;
        arg.tag = MovieArgTag::Bool;
        arg.boolean = value;
        return arg;
    }
};

// The game's value record, for arguments and results alike.
struct GameValueRecord {
    std::uint8_t ones[16]; // 0x00: all 0xFF
    std::uint64_t zero_10; // 0x10
    std::uint32_t kind;    // 0x18: low 6 bits the kind, 0x40 managed by the movie
    std::uint32_t zero_1c; // 0x1C
    std::uint64_t data;    // 0x20: number, boolean byte, or text address (managed: its address)
    std::uint64_t zero_28; // 0x28
};
static_assert(sizeof(GameValueRecord) == 48);
static_assert(offsetof(GameValueRecord, zero_10) == 0x10);
static_assert(offsetof(GameValueRecord, kind) == 0x18);
static_assert(offsetof(GameValueRecord, zero_1c) == 0x1C);
static_assert(offsetof(GameValueRecord, data) == 0x20);
static_assert(offsetof(GameValueRecord, zero_28) == 0x28);

// Kinds of a value record (its low 6 bits).
inline constexpr std::uint32_t k_value_undefined = 0;
inline constexpr std::uint32_t k_value_null = 1;
inline constexpr std::uint32_t k_value_bool = 2;
inline constexpr std::uint32_t k_value_int = 3;
inline constexpr std::uint32_t k_value_uint = 4;
inline constexpr std::uint32_t k_value_number = 5;
inline constexpr std::uint32_t k_value_string = 6;

// A record with the header bytes set and `kind` (0: a result record before the call).
GameValueRecord make_value_record(std::uint32_t kind = k_value_undefined, std::uint64_t data = 0);

// What a call on a movie can fail with.
enum class MovieError : std::uint8_t {
    NotLoaded,        // the game has not finished loading the movie (try again later)
    NotActionScript3, // its root is not an ActionScript 3 root
    PathHasNul,       // the path holds a NUL byte
    NoSuchMember,     // no such function or variable, or the call failed
};

// The display text; empty for `NotLoaded`.
std::string_view movie_error_text(MovieError error);
// NotReady, Unsupported, InvalidArgument, Failed, each with the display text.
FrameworkError movie_framework_error(MovieError error);

// Load errors: the slot stays empty and the caller gets one of these texts.
inline constexpr std::string_view k_load_no_store_object =
    "the movie store isn't where this build keeps it";
inline constexpr std::string_view k_load_no_ui = "the game's UI isn't up yet";
inline constexpr std::string_view k_load_scene_exists = "the movie's scene already exists";
inline constexpr std::string_view k_load_store_full = "the game's movie store is full";
inline constexpr std::string_view k_load_no_view =
    "the game has no movie view to take the UI size from yet";
inline constexpr std::string_view k_load_no_loader = "the game's movie loader isn't up yet";
inline constexpr std::string_view k_load_bad_name = "bad movie name";
inline constexpr std::string_view k_load_cannot_load = "the game couldn't load the movie";
inline constexpr std::string_view k_load_no_free_slot = "the movie store had no free slot";
inline constexpr std::string_view k_load_out_of_memory = "out of memory";
inline constexpr std::string_view k_load_scene_refused = "the game refused the scene";
inline constexpr std::string_view k_load_not_ready = "the movie isn't ready yet";
inline constexpr std::string_view k_load_menu_scene_exists = "the menu scene already exists";

// A load error: one of the static texts above.
using LoadError = std::string_view;

// Loads `bytes` (a copy of them) into the game's movie store as movie `name` with scene id `id`.
std::expected<MovieSlot, LoadError> load_movie(std::span<const std::uint8_t> bytes,
                                               std::string_view name, std::uint32_t id);

// The first scene id of the menu movie, before the retries: 0x51554152 + the id offset's low
// 16 bits.
inline constexpr std::uint32_t k_menu_scene_id_base = 0x51554152;
inline constexpr std::uint32_t k_menu_scene_id_step = 0x10000;
inline constexpr std::uint32_t k_menu_scene_id_tries = 64;

// Loads the embedded menu movie under the first free id of 0x51554152 + (id offset & 0xFFFF) +
// k * 0x10000 for k = 0..63; for k >= 1 the name gets "_r" and k appended.
std::expected<MovieSlot, LoadError> load_menu_movie(std::string_view name, std::uint32_t id_offset);

// The size of the largest of the store's UI views (area; the first of equal ones) whose width
// and height are finite and within 1..16384; none without such a view.
struct UiSize {
    float width;
    float height;
};
std::optional<UiSize> ui_size(std::uint64_t store);

// The file the movie is read from: a game-allocator block and its length.
struct MovieFile {
    std::uint64_t block = 0;
    std::uint64_t size = 0;
};

// The last step of `load_movie`: the scene for `movie` under `id`, registered in `store`. Fills
// `slot` (loaded, not ready) on success; frees the handle record on failure.
std::expected<void, LoadError> make_scene(MovieSlot& slot, std::uint64_t store, std::uint64_t movie,
                                          std::uint32_t id, MovieFile file,
                                          std::unique_ptr<MovieHandle> handle,
                                          std::uint32_t store_slot);

// Whether the game has finished loading the slot's movie (its state is 1).
bool movie_loaded(const MovieSlot& slot);

// Makes a loaded movie ready (once): its playback record made and advanced once.
std::expected<void, LoadError> movie_ready(MovieSlot& slot);

// The value of the variable at `path` ("root.speech_stage").
Result<GfxValue> get_movie_variable(std::uint64_t movie, std::uint64_t store,
                                    std::string_view path);

// Calls the function at `path` ("root.quarn_set") with `args`; its result.
std::expected<GfxValue, MovieError> invoke_movie_method(std::uint64_t movie, std::uint64_t store,
                                                        std::string_view path,
                                                        std::span<const MovieArg> args);

// `invoke_movie_method` for callers that only need to know whether it worked.
enum class InvokeAnswer : std::uint8_t { Failed = 0, Done = 1, NotLoaded = 2 };
InvokeAnswer invoke_movie(std::uint64_t movie, std::uint64_t store, std::string_view path,
                          std::span<const MovieArg> args);

// "root.speech_frame" with one Str argument.
Result<GfxValue> call_speech_frame(std::uint64_t movie, std::uint64_t store,
                                   std::string_view frame);

// The game's movie store, when its global points at a store that reads; none while the UI is not
// up.
std::optional<std::uint64_t> movie_store();

// Whether the store holds a scene under `id`.
bool scene_exists(std::uint64_t store, std::uint32_t id);

// The movie a previous copy of the library left under `id`: under the movie lock, the scene's
// movie when its name key is the key of `name`. The slot holds it (loaded, not ready, owning no
// file block and no handle record: the game keeps both from the copy that loaded it); none when
// there is no such scene, it holds another movie, or a record on the way does not read.
std::optional<MovieSlot> adopt_movie(std::uint64_t store, std::uint32_t id, std::string_view name);

// Unload's last word on a movie whose scene is removed (`released_scene`): the game's one-call
// release of the movie; the slot is then empty. A slot whose scene is still up is only emptied,
// its scene left for the next copy of the library to adopt; nothing is freed, as the game may
// still read the file block and handle record.
void forget_movie_at_unload(MovieSlot& slot);

// Releases the slot in two steps, one a call: the first removes the scene and frees the playback
// record and answers false; the second destroys the movie, frees the store slot, the handle
// record and the file block, empties the slot and answers true. An empty slot answers true at
// once. Called once a frame (or less often) until it answers true.
bool release_movie(MovieSlot& slot);

} // namespace quarn
