/*
 * Plays the game's side of loading, showing and calling movies, and checks that the caller keeps
 * to the expected steps. Callbacks placed at the game's offsets forward to the active
 * SimMovieStore, which keeps lists of files, movies, scenes and memory blocks and writes the
 * matching fields into game memory. A load goes from `open` through a file slot to
 * `construct_movie`, then `init_scene`, `attach` and `register_scene`; `advance` finishes it,
 * after which `advance_record` accepts the movie. On release the scene must go before its movie.
 * Normal steps go to the report and broken rules to the error list, often without stopping the
 * call, so later steps can still be seen.
 */
#include "sim/game/sim_movie_store.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_memory.hpp"
#include "sim/win_constants.hpp"

namespace quarn::sim {

namespace {

// The game build's offsets, as the documents give them.
constexpr std::uint64_t k_files_object = 0xAB42F70;
// Offsets here are relative to the image and go through `game.address` or `game.write`; the small
// ones further down are relative to an object and are added to its address.
constexpr std::uint64_t k_files_vtable = 0x65689A0;
constexpr std::uint64_t k_slot_base = 0xAB42F78;
constexpr std::uint64_t k_full = 0xAB42FC8;
constexpr std::uint64_t k_loader = 0xAB43028;
constexpr std::uint64_t k_store_global = 0x999ABA0;
constexpr std::uint64_t k_root_vtable = 0x663E450;
constexpr std::uint64_t k_fn_lookup = 0x5A35620;
constexpr std::uint64_t k_fn_format_path = 0x14E7EB0;
constexpr std::uint64_t k_fn_open = 0x5A99D30;
constexpr std::uint64_t k_fn_name_key = 0x4FC1290;
constexpr std::uint64_t k_fn_reserve = 0x198D1D0;
constexpr std::uint64_t k_fn_entry = 0x3B530;
constexpr std::uint64_t k_fn_alloc = 0x4F97130;
constexpr std::uint64_t k_fn_free = 0x4D9C130;
constexpr std::uint64_t k_fn_movie_construct = 0x59D520;
constexpr std::uint64_t k_fn_scene_init = 0x1CBFCD0;
constexpr std::uint64_t k_fn_attach = 0x59CAB0;
constexpr std::uint64_t k_fn_register = 0x1B17990;
constexpr std::uint64_t k_fn_remove_scene = 0x4042C90;
constexpr std::uint64_t k_fn_advance_construct = 0x19C36E0;
constexpr std::uint64_t k_fn_advance = 0x102D7C0;
constexpr std::uint64_t k_fn_lock = 0x4B40;
constexpr std::uint64_t k_fn_unlock = 0x4D9DAB0;
constexpr std::uint64_t k_fn_release_value = 0xEAEC00;
// Numbers of entries in a vtable, not bytes: entry 29 lies at 29 * 8 = 232.
constexpr std::uint64_t k_op_free_slot = 29;
constexpr std::uint64_t k_op_get_variable = 50;
constexpr std::uint64_t k_op_invoke = 57;
// `lookup` answers this place in the store for an id that isn't registered, so a miss is a
// non-null address.
constexpr std::uint64_t k_store_end_marker = 168;
constexpr std::uint64_t k_store_owner = 5112;
constexpr std::uint64_t k_store_views = 5136;
constexpr std::uint64_t k_store_view_count = 5144;
constexpr std::uint64_t k_store_lock = 5152;
constexpr std::uint64_t k_store_size = 5160;
// A view's width is at 5064 and its height at 5068, so both end at 5072, the view's size.
constexpr std::uint64_t k_view_width = 4904 + 160;
constexpr std::uint64_t k_view_size = 4904 + 168;
constexpr std::uint64_t k_loader_a = 8;
constexpr std::uint64_t k_loader_b = 24;
constexpr std::uint64_t k_entry_file = 8;
constexpr std::uint64_t k_movie_state = 208;
constexpr std::uint64_t k_movie_inner = 192;
constexpr std::uint64_t k_inner_root = 24;
constexpr std::uint64_t k_scene_size = 4944;
// Where a movie keeps its name key and a scene its movie: not in the documents; the library's
// movie bridge takes the same guesses (see the header).
constexpr std::uint64_t k_movie_name_key = 216;
constexpr std::uint64_t k_scene_movie = 4912;
// The speech movie's instances are named so; their root answers as the speech movie does.
constexpr char k_speech_prefix[] = "quarn_movie_";
constexpr std::uint64_t k_scene_layer = 4900;
constexpr std::uint32_t k_scene_layer_value = 10;
constexpr std::uint64_t k_advance_size = 208;
constexpr std::uint64_t k_advance_rate = 88;
constexpr std::uint64_t k_advance_movie = 120;
constexpr std::uint64_t k_advance_word_128 = 128;
constexpr std::uint64_t k_advance_mode = 200;
// The last three bytes of the record: 205, 206 and 207 of 208.
constexpr std::uint64_t k_advance_tail = 205;
// A movie handle names its slot as this tag plus the slot base plus the slot: with base 0x100,
// slot 3 is 0x50000103.
constexpr std::uint32_t k_handle_tag = 0x50000000;
constexpr std::uint32_t k_handle_kind = 6;
constexpr std::uint32_t k_description_kind = 134;
// A value's kind is in its low six bits, and 0x40 marks a value the movie manages: 0x46 is a
// managed string, kind 6.
constexpr std::uint32_t k_kind_mask = 0x3F;
constexpr std::uint32_t k_kind_managed = 0x40;
constexpr std::size_t k_value_size = 48;

// The simulation's own choices: its slot base, the loader's field values, where it keeps the
// vtables and functions that have no documented offset (past the code, inside the image).
constexpr std::uint32_t k_sim_slot_base = 0x100;
constexpr std::uint64_t k_sim_loader_a = 0x10AD0008;
constexpr std::uint64_t k_sim_loader_b = 0x10AD0024;
constexpr std::uint64_t k_sim_owner = 0x0D0E0F00;
constexpr std::uint64_t k_sim_movie_vtable = 0xB068000;
constexpr std::uint64_t k_sim_foreign_vtable = 0xB068400;
constexpr std::uint64_t k_sim_fn_free_slot = 0xB069000;
constexpr std::uint64_t k_sim_fn_destroy = 0xB069040;
constexpr std::uint64_t k_sim_fn_get_variable = 0xB069080;
constexpr std::uint64_t k_sim_fn_invoke = 0xB0690C0;
constexpr std::uint64_t k_sim_foreign_scene = 0x100;
// Bound on the search for a terminator when a text is read through a caller's pointer.
constexpr std::size_t k_max_text = 1 << 20;
constexpr char k_path_prefix[] = "mem:";

SimMovieStore* g_active = nullptr;

// A frame text on one report line: TAB, LF and CR written as escapes.
std::string escaped_frame(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The callbacks from here on use `g_active` without testing it, so they may be called only while a
// SimMovieStore exists. Unnamed parameters keep the others in their places.
QUARN_WINAPI std::uint64_t fn_lookup(std::uint64_t store, std::uint32_t id) {
    return g_active->lookup(store, id);
}
QUARN_WINAPI void fn_format_path(char* buffer, std::uint64_t size, std::uint64_t bytes,
                                 std::uint64_t length, std::uint64_t, const char* name) {
    g_active->format_path(buffer, size, bytes, length, name);
}
QUARN_WINAPI std::uint64_t fn_open(std::uint64_t a, std::uint64_t b, const char* path) {
    return g_active->open(a, b, path);
}
QUARN_WINAPI std::uint32_t fn_name_key(std::uint32_t, const char* name) {
    return g_active->name_key(name);
}
QUARN_WINAPI void fn_reserve(std::uint64_t, std::uint32_t* out_slot, std::uint32_t, std::uint64_t) {
    g_active->reserve(out_slot);
}
QUARN_WINAPI std::uint64_t fn_entry(std::uint64_t, std::uint32_t slot) {
    return g_active->entry(slot);
}
QUARN_WINAPI void fn_free_slot(std::uint64_t, std::uint32_t slot) {
    g_active->free_slot(slot);
}
QUARN_WINAPI std::uint64_t fn_alloc(std::uint64_t size, std::uint64_t) {
    return g_active->alloc(size);
}
QUARN_WINAPI void fn_free(std::uint64_t block) {
    g_active->free(block);
}
QUARN_WINAPI void fn_movie_construct(std::uint64_t movie, const std::uint32_t* handle,
                                     const void* description) {
    g_active->construct_movie(movie, handle, description);
}
QUARN_WINAPI void fn_scene_init(std::uint64_t scene, std::uint64_t owner, std::uint32_t id,
                                std::uint32_t mode) {
    g_active->init_scene(scene, owner, id, mode);
}
QUARN_WINAPI void fn_attach(std::uint64_t scene, std::uint64_t movie) {
    g_active->attach(scene, movie);
}
QUARN_WINAPI std::uint8_t fn_register(std::uint64_t store, std::uint64_t scene) {
    return g_active->register_scene(store, scene) ? 1 : 0;
}
QUARN_WINAPI void fn_remove_scene(std::uint64_t store, std::uint32_t id) {
    g_active->remove_scene(store, id);
}
QUARN_WINAPI void fn_advance_construct(std::uint64_t record) {
    g_active->construct_advance(record);
}
QUARN_WINAPI void fn_advance(std::uint64_t record, std::uint64_t) {
    g_active->advance_record(record);
}
QUARN_WINAPI void fn_destroy(std::uint64_t movie, std::uint32_t flag) {
    g_active->destroy_movie(movie, flag);
}
QUARN_WINAPI void fn_lock(std::uint64_t address) {
    g_active->lock(address);
}
QUARN_WINAPI void fn_unlock(std::uint64_t address) {
    g_active->unlock(address);
}
QUARN_WINAPI std::uint8_t fn_get_variable(std::uint64_t root, void* result, const char* path) {
    return g_active->get_variable(root, result, path) ? 1 : 0;
}
QUARN_WINAPI std::uint8_t fn_invoke(std::uint64_t root, const char* path, void* result,
                                    const void* args, std::uint64_t count) {
    return g_active->invoke(root, path, result, args, static_cast<std::uint32_t>(count)) ? 1 : 0;
}
QUARN_WINAPI void fn_release_value(void* value) {
    g_active->release_value(value);
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// The 1-based position in `list` of the first element for which `match` holds; 0 none.
template <class T, class F>
T* find_in(std::vector<T>& list, F match) {
    // Answers a pointer into the vector itself, null when nothing matches. It is good only until
    // the vector grows or loses an element.
    const auto it = std::find_if(list.begin(), list.end(), match);
    return it == list.end() ? nullptr : &*it;
}

// 0xEE covers the page protections that allow reading (0x02, 0x04, 0x08, 0x20, 0x40, 0x80) and
// leaves out no-access 0x01 and execute-only 0x10. A guard page fails even with a readable base,
// as 0x104 does.
bool readable_protection(std::uint32_t protect) {
    return (protect & 0xEE) != 0 && (protect & k_page_guard) == 0;
}

} // namespace

// The data word carries the double's bits unchanged: 1.0 is stored as 0x3FF0000000000000.
// `as_number` turns them back without looking at the kind.
SimValue SimValue::number(double v) {
    SimValue value;
    value.kind = 5;
    std::memcpy(&value.bits, &v, sizeof v);
    return value;
}

double SimValue::as_number() const {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

SimMovieStore* SimMovieStore::active() {
    return g_active;
}

// Lays out the files object, the vtables, the store and the loader in game memory, then places the
// callbacks. `store_` and `loader_` must exist before the setters below, which write into the
// store or publish its address.
SimMovieStore::SimMovieStore(SimGame& game, SimMovieOptions options)
    : game_(game), load_frames_(options.load_frames), slot_files_(options.file_slots, 0),
      slot_used_(options.file_slots, false) {
    outer_ = g_active;
    g_active = this;
    files_object_ = game.address(k_files_object);
    game.write<std::uint64_t>(k_files_object, game.address(k_files_vtable));
    game.write<std::uint32_t>(k_slot_base, k_sim_slot_base);
    game.write<std::int32_t>(k_full, 0);
    // These functions are reached through an object's vtable, so each has its address in a table
    // entry as well as a callback placed at that address.
    game.write<std::uint64_t>(k_files_vtable + k_op_free_slot * 8,
                              game.address(k_sim_fn_free_slot));
    // Entry 0 of a movie's vtable is its destroy function.
    game.write<std::uint64_t>(k_sim_movie_vtable, game.address(k_sim_fn_destroy));
    // Both root tables hold the same two functions, so a foreign root differs from a usual one
    // just in the address of its vtable.
    for (const std::uint64_t table : {k_root_vtable, k_sim_foreign_vtable}) {
        game.write<std::uint64_t>(table + k_op_get_variable * 8,
                                  game.address(k_sim_fn_get_variable));
        game.write<std::uint64_t>(table + k_op_invoke * 8, game.address(k_sim_fn_invoke));
    }
    store_ = reinterpret_cast<std::uint64_t>(game.game_alloc(k_store_size, 16));
    game.poke(store_ + k_store_owner, &k_sim_owner, 8);
    loader_ = reinterpret_cast<std::uint64_t>(game.game_alloc(32, 16));
    game.poke(loader_ + k_loader_a, &k_sim_loader_a, 8);
    game.poke(loader_ + k_loader_b, &k_sim_loader_b, 8);
    // One 16-byte entry for each file slot, with the file's id at +8.
    entries_ = reinterpret_cast<std::uint64_t>(game.game_alloc(16 * options.file_slots, 16));
    set_views({{1920.0f, 1080.0f}});
    set_ui_up(options.ui_up);
    set_loader_up(options.loader_up);

    const std::pair<std::uint64_t, void*> functions[] = {
        {k_fn_lookup, reinterpret_cast<void*>(&fn_lookup)},
        {k_fn_format_path, reinterpret_cast<void*>(&fn_format_path)},
        {k_fn_open, reinterpret_cast<void*>(&fn_open)},
        {k_fn_name_key, reinterpret_cast<void*>(&fn_name_key)},
        {k_fn_reserve, reinterpret_cast<void*>(&fn_reserve)},
        {k_fn_entry, reinterpret_cast<void*>(&fn_entry)},
        {k_fn_alloc, reinterpret_cast<void*>(&fn_alloc)},
        {k_fn_free, reinterpret_cast<void*>(&fn_free)},
        {k_fn_movie_construct, reinterpret_cast<void*>(&fn_movie_construct)},
        {k_fn_scene_init, reinterpret_cast<void*>(&fn_scene_init)},
        {k_fn_attach, reinterpret_cast<void*>(&fn_attach)},
        {k_fn_register, reinterpret_cast<void*>(&fn_register)},
        {k_fn_remove_scene, reinterpret_cast<void*>(&fn_remove_scene)},
        {k_fn_advance_construct, reinterpret_cast<void*>(&fn_advance_construct)},
        {k_fn_advance, reinterpret_cast<void*>(&fn_advance)},
        {k_fn_lock, reinterpret_cast<void*>(&fn_lock)},
        {k_fn_unlock, reinterpret_cast<void*>(&fn_unlock)},
        {k_fn_release_value, reinterpret_cast<void*>(&fn_release_value)},
        {k_sim_fn_free_slot, reinterpret_cast<void*>(&fn_free_slot)},
        {k_sim_fn_destroy, reinterpret_cast<void*>(&fn_destroy)},
        {k_sim_fn_get_variable, reinterpret_cast<void*>(&fn_get_variable)},
        {k_sim_fn_invoke, reinterpret_cast<void*>(&fn_invoke)},
    };
    for (const auto& [offset, callback] : functions) {
        game.place_function(offset, callback);
    }
}

SimMovieStore::~SimMovieStore() {
    // Frees what the caller still holds. It goes to `virtual_free` directly because `free` erases
    // from `blocks_`, which would break this loop.
    for (const auto& [block, size] : blocks_) {
        game_.virtual_free(block, 0, k_mem_release);
    }
    g_active = outer_;
}

// While the UI is down the global holds null, though the store itself stays allocated and filled.
// `set_loader_up` works the same way for the loader.
void SimMovieStore::set_ui_up(bool up) {
    game_.write<std::uint64_t>(k_store_global, up ? store_ : 0);
}

void SimMovieStore::set_loader_up(bool up) {
    game_.write<std::uint64_t>(k_loader, up ? loader_ : 0);
}

void SimMovieStore::set_views(const std::vector<std::pair<float, float>>& sizes) {
    // Room for at least one pointer, so an empty list still asks for memory and is told apart by
    // its count of 0.
    views_ = reinterpret_cast<std::uint64_t>(
        game_.game_alloc(8 * std::max<std::size_t>(sizes.size(), 1), 8));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto view = reinterpret_cast<std::uint64_t>(game_.game_alloc(k_view_size, 16));
        game_.poke(view + k_view_width, &sizes[i].first, 4);
        game_.poke(view + k_view_width + 4, &sizes[i].second, 4);
        game_.poke(views_ + 8 * i, &view, 8);
    }
    game_.poke(store_ + k_store_views, &views_, 8);
    set_view_count(static_cast<std::uint32_t>(sizes.size()));
}

// Changes the count alone and leaves the view array as it is, so the two can be made to disagree.
void SimMovieStore::set_view_count(std::uint32_t count) {
    game_.poke(store_ + k_store_view_count, &count, 4);
}

void SimMovieStore::set_full(bool full) {
    game_.write<std::int32_t>(k_full, full ? -2 : 0);
}

// Moves the vtable pointer 8 bytes on, so its address no longer matches and each entry reads as
// the one after it.
void SimMovieStore::set_wrong_vtable(bool wrong) {
    game_.write<std::uint64_t>(k_files_object, game_.address(k_files_vtable + (wrong ? 8 : 0)));
}

// A scene held by someone else: it has no movie, its object lies inside the store rather than in
// an allocated block, and it is registered at once. `lookup` finds it, `register_scene` refuses
// its id and `remove_scene` won't take it.
void SimMovieStore::take_scene_id(std::uint32_t id) {
    scenes_.push_back({store_ + k_sim_foreign_scene, id, 0, true, true});
}

void SimMovieStore::set_variable(const std::string& path, SimValue value) {
    variables_[path] = std::move(value);
}

// With `ok` false the call answers false, but `result` is still written to the caller's record.
void SimMovieStore::set_answer(const std::string& path, SimValue result, bool ok) {
    answers_[path] = {std::move(result), ok};
}

void SimMovieStore::clear_answers() {
    answers_.clear();
    variables_.clear();
}

void SimMovieStore::note(std::string line) {
    report_.push_back(std::move(line));
}

void SimMovieStore::error(std::string line) {
    errors_.push_back(std::move(line));
}

// Hands over the lines gathered so far and leaves the report empty, so each line is taken once.
std::vector<std::string> SimMovieStore::take_report() {
    return std::exchange(report_, {});
}

// Walks the memory regions from the file's start to its end, and each must be committed and
// readable. A file at 0x10000 of 0x1800 bytes whose first region ends at 0x11000 needs a second
// query there. An empty file counts as not readable.
bool SimMovieStore::file_readable(const File& file) const {
    using QueryFn = std::size_t(QUARN_WINAPI*)(const void*, MemoryBasicInformation*, std::size_t);
    // Null natively, where the simulated game's own region list answers instead.
    const auto query = reinterpret_cast<QueryFn>(real_system_function("VirtualQuery"));
    std::uint64_t p = file.address;
    const std::uint64_t end = file.address + file.size;
    while (p < end) {
        MemoryBasicInformation info{};
        if (query != nullptr) {
            if (query(reinterpret_cast<const void*>(p), &info, sizeof info) == 0) {
                return false;
            }
        } else {
            info = game_.regions().query(p);
        }
        // A region of size 0 must end the walk here, or `p` would never move on.
        if (info.state != k_mem_commit || !readable_protection(info.protect) ||
            info.region_size == 0) {
            return false;
        }
        p = info.base_address + info.region_size;
    }
    return file.size != 0;
}

// One frame of loading. A movie made with a load time of 3 finishes on the third call; times of 0
// and 1 both finish on the first.
void SimMovieStore::advance() {
    for (Movie& movie : movies_) {
        if (!movie.loading || movie.destroyed) {
            continue;
        }
        // The player reads the file while it loads the movie.
        if (movie.file == 0 || !file_readable(files_[movie.file - 1])) {
            ++unreadable_reads_;
            movie.loading = false;
            error("movie " + movie.name + ": its file can't be read while it loads");
            continue;
        }
        if (movie.frames_left > 0) {
            --movie.frames_left;
        }
        if (movie.frames_left == 0) {
            movie.loading = false;
            const std::uint32_t loaded = 1;
            // The movie's state word is what the caller can watch in game memory: 0 while loading,
            // 1 once loaded.
            game_.poke(movie.object + k_movie_state, &loaded, 4);
        }
    }
}

std::map<std::uint32_t, std::string> SimMovieStore::scenes() const {
    std::map<std::uint32_t, std::string> out;
    for (const Scene& scene : scenes_) {
        if (!scene.registered) {
            continue;
        }
        std::string name = "(another mod)";
        // No early exit: an address can be given out again after a free, and then the movie made
        // last gives the name. A scene that matches no movie keeps the name set above.
        for (const Movie& movie : movies_) {
            if (movie.object == scene.movie) {
                name = movie.name;
            }
        }
        out[scene.id] = name;
    }
    return out;
}

std::size_t SimMovieStore::movies_alive() const {
    return static_cast<std::size_t>(
        std::count_if(movies_.begin(), movies_.end(), [](const Movie& m) { return !m.destroyed; }));
}

std::size_t SimMovieStore::files_held() const {
    return static_cast<std::size_t>(
        std::count_if(files_.begin(), files_.end(), [](const File& f) { return f.open; }));
}

// Looks at destroyed movies too, so it still answers true after a release.
bool SimMovieStore::advanced(const std::string& movie_name) const {
    return std::any_of(movies_.begin(), movies_.end(),
                       [&](const Movie& m) { return m.name == movie_name && m.advanced; });
}

std::vector<std::string> SimMovieStore::file_report() const {
    std::vector<std::string> out;
    for (const File& file : files_) {
        if (file.open) {
            out.push_back("file " + file.name + " (" + std::to_string(file.size) +
                          " bytes): " + (file_readable(file) ? "readable" : "NOT READABLE"));
        }
    }
    return out;
}

// Destroyed movies stay in the list, so they must be passed over here: a new movie may lie at the
// same address.
SimMovieStore::Movie* SimMovieStore::movie_of_object(std::uint64_t object) {
    return find_in(movies_, [&](const Movie& m) { return m.object == object && !m.destroyed; });
}

SimMovieStore::Movie* SimMovieStore::movie_of_root(std::uint64_t root) {
    return find_in(movies_, [&](const Movie& m) { return m.root == root && !m.destroyed; });
}

// --- the game functions -------------------------------------------------------------------

std::uint64_t SimMovieStore::lookup(std::uint64_t store, std::uint32_t id) {
    // A wrong store answers 0, unlike an id that isn't found, which gives the end marker.
    if (store != store_) {
        error("lookup in a store that isn't the store");
        return 0;
    }
    for (const Scene& scene : scenes_) {
        if (scene.registered && scene.id == id) {
            return scene.object;
        }
    }
    return store_ + k_store_end_marker;
}

void SimMovieStore::format_path(char* buffer, std::uint64_t size, std::uint64_t bytes,
                                std::uint64_t length, const char* name) {
    // Packs address and length into the path that `open` takes apart again: bytes at 0x20000,
    // length 512 and name "a" give "mem:20000:512:a". The address is in hex, the length in
    // decimal, and the text is cut off at `size`.
    std::snprintf(buffer, size, "%s%" PRIx64 ":%" PRIu64 ":%s", k_path_prefix, bytes, length, name);
}

std::uint64_t SimMovieStore::open(std::uint64_t a, std::uint64_t b, const char* path) {
    if (a != k_sim_loader_a || b != k_sim_loader_b) {
        error("open with fields that aren't the loader's");
        return 0;
    }
    File file;
    char name[256] = {};
    // Address and size must both be read; the name may be missing and then stays empty. A refusal
    // answers 0 without an error line.
    if (refuse_open || std::sscanf(path, "mem:%" SCNx64 ":%" SCNu64 ":%255[^\n]", &file.address,
                                   &file.size, name) < 2) {
        return 0;
    }
    file.name = name;
    file.open = true;
    files_.push_back(file);
    note("load: file " + file.name + " opened at " + hex(file.address) + ", " +
         std::to_string(file.size) + " bytes");
    // The id is the file's position counted from 1, which leaves 0 free to mean failure. Files are
    // never taken out of the list, so ids held by entries and movies stay good.
    return files_.size();
}

// The 32-bit FNV-1a hash. The cast keeps bytes from 0x80 up from being sign-extended. Each name is
// remembered under its key, because `construct_movie` is given just the key and needs the name for
// its messages.
std::uint32_t SimMovieStore::name_key(const char* name) {
    std::uint32_t hash = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) {
        hash = (hash ^ static_cast<std::uint8_t>(*p)) * 16777619u;
    }
    key_names_[hash] = name;
    return hash;
}

// Gives the lowest free slot. When none is free it gives the slot count, for which `entry` answers
// 0: with four slots in use the answer is 4.
void SimMovieStore::reserve(std::uint32_t* out_slot) {
    for (std::uint32_t i = 0; i < slot_used_.size(); ++i) {
        if (!slot_used_[i]) {
            slot_used_[i] = true;
            *out_slot = i;
            return;
        }
    }
    *out_slot = static_cast<std::uint32_t>(slot_used_.size());
}

// Answers an entry only for a slot reserved and not yet freed. `no_free_slot` makes it fail for
// all of them.
std::uint64_t SimMovieStore::entry(std::uint32_t slot) {
    if (no_free_slot || slot >= slot_used_.size() || !slot_used_[slot]) {
        return 0;
    }
    return entries_ + 16 * slot;
}

void SimMovieStore::free_slot(std::uint32_t slot) {
    if (slot >= slot_used_.size() || !slot_used_[slot]) {
        error("free of file slot " + std::to_string(slot) + ", which isn't in use");
        return;
    }
    std::uint64_t file = 0;
    game_.peek(entries_ + 16 * slot + k_entry_file, &file, 8);
    // An entry that never got a file id holds nothing to close. The file stays listed and is just
    // marked closed.
    if (file >= 1 && file <= files_.size()) {
        files_[file - 1].open = false;
    }
    const std::uint64_t zero = 0;
    // Cleared so that the next user of this slot doesn't find the old file's id.
    game_.poke(entries_ + 16 * slot + k_entry_file, &zero, 8);
    slot_used_[slot] = false;
    note("release: file slot " + std::to_string(slot) + " freed");
}

std::uint64_t SimMovieStore::alloc(std::uint64_t size) {
    // Lets a chosen allocation fail: 2 lets two succeed and fails the third, after which the
    // counter is -1 and nothing more fails. A negative value isn't counted down.
    if (fail_allocation_in >= 0 && fail_allocation_in-- == 0) {
        return 0;
    }
    // Each block is its own reservation, so releasing one gives back the whole of it and touches
    // no other.
    const std::uint64_t block =
        game_.virtual_alloc(0, size, k_mem_commit | k_mem_reserve, k_page_readwrite);
    if (block != 0) {
        blocks_[block] = size;
        ++blocks_allocated_;
    }
    return block;
}

void SimMovieStore::free(std::uint64_t block) {
    // Erasing from `blocks_` is also the ownership test: a block never given, or freed before,
    // isn't there, and no memory is released for it.
    if (blocks_.erase(block) == 0) {
        ++bad_frees_;
        error("free of " + hex(block) + ", which the allocator didn't give or gave back already");
        return;
    }
    game_.virtual_free(block, 0, k_mem_release);
}

// Checks the handle and the description, then fills in the movie's fields. Faults are reported,
// but the movie is made all the same. `handle` holds the name key, the tagged slot and the kind.
void SimMovieStore::construct_movie(std::uint64_t movie, const std::uint32_t* handle,
                                    const void* description) {
    Movie made;
    made.object = movie;
    made.name = key_names_.count(handle[0]) != 0 ? key_names_[handle[0]] : "(unknown)";
    // 0x50000103 without the tag is 0x103, less the base 0x100 is slot 3. A number below the base
    // wraps round to a huge one, which the range test below catches.
    const std::uint32_t slot = (handle[1] & ~k_handle_tag) - k_sim_slot_base;
    if ((handle[1] & k_handle_tag) != k_handle_tag || handle[2] != k_handle_kind ||
        slot >= slot_used_.size() || !slot_used_[slot]) {
        error("movie " + made.name + ": a handle record that names no file slot");
    } else {
        std::uint64_t file = 0;
        game_.peek(entries_ + 16 * slot + k_entry_file, &file, 8);
        // 0 stands for a movie without a file; the next `advance` then reports it as unreadable.
        made.file = file >= 1 && file <= files_.size() ? static_cast<std::uint32_t>(file) : 0;
    }
    float sizes[6];
    std::uint32_t words[4];
    std::memcpy(sizes, description, sizeof sizes);
    std::memcpy(words, static_cast<const std::uint8_t*>(description) + 24, sizeof words);
    // The expected form is 0, 0, width, height, width, height as floats, then the name key, 134, 1
    // and 1. Writing the size test as !(x >= 1) rejects NaN as well.
    if (sizes[0] != 0.0f || sizes[1] != 0.0f || sizes[2] != sizes[4] || sizes[3] != sizes[5] ||
        words[0] != handle[0] || words[1] != k_description_kind || words[2] != 1 || words[3] != 1 ||
        !(sizes[2] >= 1.0f) || !(sizes[3] >= 1.0f)) {
        error("movie " + made.name + ": a scene description out of its form");
    }
    // Callers reach the root in two steps: movie + 192 gives the inner object, and inner + 24
    // gives the root, whose first word is its vtable.
    const auto inner = reinterpret_cast<std::uint64_t>(game_.game_alloc(32, 16));
    made.root = make_root(foreign_root_);
    game_.poke(inner + k_inner_root, &made.root, 8);
    const std::uint64_t table = game_.address(k_sim_movie_vtable);
    game_.poke(movie, &table, 8);
    game_.poke(movie + k_movie_inner, &inner, 8);
    const std::uint32_t state = 0;
    game_.poke(movie + k_movie_state, &state, 4);
    game_.poke(movie + k_movie_name_key, &handle[0], 4);
    made.frames_left = load_frames_;
    made.loading = true;
    movies_.push_back(made);
    note("load: movie " + made.name + " made, loading");
}

// A root is little more than its vtable pointer; calls are matched to their movie by the root's
// address.
std::uint64_t SimMovieStore::make_root(bool foreign) {
    const auto root = reinterpret_cast<std::uint64_t>(game_.game_alloc(16, 16));
    const std::uint64_t table = game_.address(foreign ? k_sim_foreign_vtable : k_root_vtable);
    game_.poke(root, &table, 8);
    return root;
}

void SimMovieStore::init_scene(std::uint64_t scene, std::uint64_t owner, std::uint32_t id,
                               std::uint32_t mode) {
    // The count is tested first because indexing `blocks_` with an unknown address would add an
    // entry for it.
    if (blocks_.count(scene) == 0 || blocks_[scene] < k_scene_size) {
        error("a scene made in memory the allocator didn't give");
    }
    if (owner != k_sim_owner || mode != 2) {
        error("a scene made with another owner or mode");
    }
    // The new scene isn't visible to `lookup` yet: it still needs a movie from `attach` and then
    // `register_scene`.
    scenes_.push_back({scene, id, 0, false, false});
}

void SimMovieStore::attach(std::uint64_t scene, std::uint64_t movie) {
    Scene* made = find_in(scenes_, [&](const Scene& s) { return s.object == scene; });
    // The scene must have gone through `init_scene` and the movie must not be destroyed.
    if (made == nullptr || movie_of_object(movie) == nullptr) {
        error("attach of an unknown scene or movie");
        return;
    }
    made->movie = movie;
    game_.poke(scene + k_scene_movie, &movie, 8);
}

bool SimMovieStore::register_scene(std::uint64_t store, std::uint64_t scene) {
    Scene* made = find_in(scenes_, [&](const Scene& s) { return s.object == scene; });
    if (store != store_ || made == nullptr || made->movie == 0) {
        error("register of a scene without its movie");
        return false;
    }
    std::uint32_t layer = 0;
    game_.peek(scene + k_scene_layer, &layer, 4);
    // A wrong layer is only reported; the registration goes on.
    if (layer != k_scene_layer_value) {
        error("a scene registered without its layer set");
    }
    // The end marker means the id is free. An id already registered, whether by another mod or by
    // this very scene, makes the call answer false.
    if (refuse_register || lookup(store, made->id) != store_ + k_store_end_marker) {
        return false;
    }
    made->registered = true;
    note("load: scene " + hex(made->id) + " registered for " + movie_of_object(made->movie)->name);
    return true;
}

void SimMovieStore::remove_scene(std::uint64_t store, std::uint32_t id) {
    Scene* scene =
        find_in(scenes_, [&](const Scene& s) { return s.registered && !s.foreign && s.id == id; });
    if (store != store_ || scene == nullptr) {
        error("remove of scene " + hex(id) + ", which isn't registered");
        return;
    }
    scene->registered = false;
    // Copied out first, because the erase below leaves `scene` pointing at something else.
    const std::uint64_t object = scene->object;
    scenes_.erase(scenes_.begin() + (scene - scenes_.data()));
    free(object); // the game frees the scene it removes
    note("release: scene " + hex(id) + " removed");
}

void SimMovieStore::construct_advance(std::uint64_t record) {
    if (blocks_.count(record) == 0 || blocks_[record] < k_advance_size) {
        error("a playback record made in memory the allocator didn't give");
        return;
    }
    const std::uint8_t zeros[k_advance_size] = {};
    // Zeroing already gives word 128 and the three tail bytes the values `advance_record` asks
    // for; the movie, mode and rate are left for the caller to set.
    game_.poke(record, zeros, sizeof zeros);
}

void SimMovieStore::advance_record(std::uint64_t record) {
    std::uint64_t movie_object = 0;
    // These start out with values the check below rejects, so a field that doesn't get read can't
    // pass as correct.
    std::uint64_t word_128 = 1;
    std::uint32_t mode = 0;
    std::uint8_t tail[3] = {1, 1, 1};
    float rate = 0.0f;
    game_.peek(record + k_advance_movie, &movie_object, 8);
    game_.peek(record + k_advance_word_128, &word_128, 8);
    game_.peek(record + k_advance_mode, &mode, 4);
    game_.peek(record + k_advance_tail, tail, 3);
    game_.peek(record + k_advance_rate, &rate, 4);
    Movie* movie = movie_of_object(movie_object);
    if (movie == nullptr || word_128 != 0 || mode != 2 || tail[0] != 0 || tail[1] != 0 ||
        tail[2] != 0 || rate != 2.0f) {
        error("a playback record out of its form");
        return;
    }
    // Read from game memory, where `advance` writes 1 when the load is done.
    std::uint32_t state = 0;
    game_.peek(movie_object + k_movie_state, &state, 4);
    if (state != 1) {
        error("movie " + movie->name + " advanced before it loaded");
        return;
    }
    movie->advanced = true;
    note("ready: movie " + movie->name);
}

void SimMovieStore::destroy_movie(std::uint64_t movie_object, std::uint32_t flag) {
    Movie* movie = movie_of_object(movie_object);
    if (movie == nullptr) {
        error("destroy of a movie that isn't there");
        return;
    }
    // A registered scene would be left pointing at a movie that is gone. That is reported, but the
    // movie is destroyed anyway.
    for (const Scene& scene : scenes_) {
        if (scene.registered && scene.movie == movie_object) {
            error("movie " + movie->name + " destroyed while its scene is registered");
        }
    }
    // The entry is marked rather than removed, so its name and its `advanced` mark can still be
    // asked for.
    movie->destroyed = true;
    movie->loading = false;
    note("release: movie " + movie->name + " destroyed");
    // Flag 1 also gives back the movie's memory; with another value the block stays with the
    // caller.
    if (flag == 1) {
        free(movie_object);
    }
}

// Counts how deeply the store's own lock is held and ignores other addresses. Each recorded root
// call keeps the depth at that moment, which shows whether it was made under the lock.
void SimMovieStore::lock(std::uint64_t address) {
    if (address == store_ + k_store_lock) {
        ++lock_depth_;
    }
}

void SimMovieStore::unlock(std::uint64_t address) {
    if (address == store_ + k_store_lock) {
        // Tested before the decrement, so an unlock too many is reported and the depth stays at 0.
        if (lock_depth_ == 0) {
            error("the movie lock given back while not held");
            return;
        }
        --lock_depth_;
    }
}

// Takes a 48-byte value record apart: bytes 0 to 15 are 0xFF, the kind is at 24 and the data at
// 32, and the rest must be zero. A record that breaks this is still read, with `well_formed`
// false.
SimValue SimMovieStore::read_value(const void* record) const {
    std::uint8_t bytes[k_value_size];
    std::memcpy(bytes, record, sizeof bytes);
    SimValue value;
    std::memcpy(&value.kind, bytes + 24, 4);
    std::memcpy(&value.bits, bytes + 32, 8);
    for (int i = 0; i < 16; ++i) {
        value.well_formed = value.well_formed && bytes[i] == 0xFF;
    }
    for (const int i :
         {16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31, 40, 41, 42, 43, 44, 45, 46, 47}) {
        value.well_formed = value.well_formed && bytes[i] == 0;
    }
    // Text is followed only for a plain string with an address. A managed string's data points to
    // a cell that holds the text's address, so its text is left empty here.
    if ((value.kind & k_kind_mask) == 6 && (value.kind & k_kind_managed) == 0 && value.bits != 0) {
        const char* text = reinterpret_cast<const char*>(value.bits);
        value.text.assign(text, strnlen(text, k_max_text));
    }
    return value;
}

// Writes only the kind and the data, so the record's other bytes stay as the caller set them up.
// With `at_address` set, the data word is passed on as it is.
void SimMovieStore::write_result(void* record, const SimValue& value) {
    auto* bytes = static_cast<std::uint8_t*>(record);
    std::memcpy(bytes + 24, &value.kind, 4);
    std::uint64_t data = value.bits;
    if ((value.kind & k_kind_mask) == 6 && !value.at_address) {
        auto* text = static_cast<char*>(game_.game_alloc(value.text.size() + 1, 1));
        std::memcpy(text, value.text.data(), value.text.size());
        data = reinterpret_cast<std::uint64_t>(text);
        // A managed string needs one more step: the record points to a cell and the cell to the
        // text. The cell is remembered until `release_value` is called for it.
        if ((value.kind & k_kind_managed) != 0) {
            auto* cell = static_cast<std::uint64_t*>(game_.game_alloc(8, 8));
            *cell = data;
            data = reinterpret_cast<std::uint64_t>(cell);
            managed_cells_.push_back(data);
        }
    }
    std::memcpy(bytes + 32, &data, 8);
}

// Answers an empty text when the call fits, otherwise what is wrong with it. "snssisss" asks for
// eight arguments, the second a string or null and the fifth an integer; seven arguments give "7
// argument(s), not 8".
std::string SimMovieStore::check_contract(const std::string& path,
                                          const std::vector<SimValue>& args) const {
    struct Contract {
        const char* path;
        const char* kinds; // per argument: s Str, n Str or Null, i Int
    };
    static const Contract contracts[] = {
        {"root.quarn_set", "snssisss"},
        {"root.quarn_hide", ""},
        {"root.quarn_images", "s"},
        {"root.speech_frame", "s"},
    };
    for (const Contract& c : contracts) {
        if (path != c.path) {
            continue;
        }
        const std::size_t n = std::strlen(c.kinds);
        if (args.size() != n) {
            return std::to_string(args.size()) + " argument(s), not " + std::to_string(n);
        }
        for (std::size_t i = 0; i < n; ++i) {
            // The mask drops the managed bit, so a managed string passes as a string.
            const std::uint32_t kind = args[i].kind & k_kind_mask;
            const bool ok = c.kinds[i] == 'i'   ? kind == 3
                            : c.kinds[i] == 'n' ? kind == 6 || kind == 1
                                                : kind == 6;
            if (!ok || !args[i].well_formed) {
                return "argument " + std::to_string(i + 1) + " of kind " + std::to_string(kind) +
                       (args[i].well_formed ? "" : " in a record out of its form");
            }
        }
        return {};
    }
    return "no such method";
}

bool SimMovieStore::get_variable(std::uint64_t root, void* result, const char* path) {
    // An unknown root is recorded under the name "(unknown)" instead of ending the call.
    Movie* movie = movie_of_root(root);
    SimRootCall call{
        movie == nullptr ? "(unknown)" : movie->name, false, path, {}, lock_depth_, false, {}};
    SimValue before = read_value(result);
    // The caller must hand in a fresh record: well formed, with kind 0.
    if (!before.well_formed || before.kind != 0) {
        error("a result record that doesn't start as an undefined value");
    }
    const auto it = variables_.find(path);
    // Values set by `set_variable` come before the speech movie's own. A path neither of them
    // knows answers false and leaves `result` as it was.
    if (it != variables_.end()) {
        write_result(result, it->second);
        call.answer = true;
    } else if (movie != nullptr && movie->name.starts_with(k_speech_prefix)) {
        // The speech movie's variables as a set-up movie holds them.
        if (call.path == "root.speech_stage") {
            write_result(result, SimValue::int32(2));
            call.answer = true;
        } else if (call.path == "root.speech_error") {
            write_result(result, SimValue::string(""));
            call.answer = true;
        }
    }
    note("call: " + call.movie + " get " + call.path + " -> " + (call.answer ? "true" : "false"));
    calls_.push_back(std::move(call));
    return calls_.back().answer;
}

bool SimMovieStore::invoke(std::uint64_t root, const char* path, void* result, const void* args,
                           std::uint32_t count) {
    Movie* movie = movie_of_root(root);
    SimRootCall call{
        movie == nullptr ? "(unknown)" : movie->name, true, path, {}, lock_depth_, false, {}};
    for (std::uint32_t i = 0; i < count; ++i) {
        // Arguments lie one after another, 48 bytes apart.
        call.args.push_back(read_value(static_cast<const std::uint8_t*>(args) + i * k_value_size));
    }
    SimValue before = read_value(result);
    if (!before.well_formed || before.kind != 0) {
        error("a result record that doesn't start as an undefined value");
    }
    call.contract = check_contract(call.path, call.args);
    const auto it = answers_.find(call.path);
    // The contract has to hold here, because that is what makes `call.args[0]` below certain to
    // exist and to be a string.
    const bool speech_frame = call.path == "root.speech_frame" && movie != nullptr &&
                              movie->name.starts_with(k_speech_prefix) && call.contract.empty();
    // A prepared answer comes first, even for a call that breaks its contract. Without one, and
    // outside the speech case, the answer is simply whether the contract held, and `result` isn't
    // written.
    if (it != answers_.end()) {
        write_result(result, it->second.result);
        call.answer = it->second.ok;
    } else if (speech_frame) {
        // The speech movie answers the boxes it shows: one a line of the frame.
        const std::string& frame = call.args[0].text;
        // "a\nb" has one line break and so counts as 2; an empty frame is 0, not 1.
        const auto lines = frame.empty() ? 0 : std::count(frame.begin(), frame.end(), '\n') + 1;
        write_result(result, SimValue::int32(static_cast<std::int32_t>(lines)));
        call.answer = true;
    } else {
        call.answer = call.contract.empty();
    }
    std::string line = "call: " + call.movie + " " + call.path + " (" +
                       std::to_string(call.args.size()) + " argument(s)) -> " +
                       (call.answer ? "true" : "false");
    if (speech_frame) {
        line += " frame \"" + escaped_frame(call.args[0].text) + "\"";
    }
    if (!call.contract.empty()) {
        line += " [" + call.contract + "]";
    }
    // Built from `call` before the next line moves it into the list.
    note(std::move(line));
    calls_.push_back(std::move(call));
    return calls_.back().answer;
}

void SimMovieStore::release_value(void* value) {
    const SimValue record = read_value(value);
    // The data must be a cell `write_result` handed out and nobody has released yet, so a second
    // release of the same value is reported.
    if ((record.kind & k_kind_managed) == 0 ||
        std::find(managed_cells_.begin(), managed_cells_.end(), record.bits) ==
            managed_cells_.end()) {
        error("release of a value the movie doesn't manage");
        return;
    }
    managed_cells_.erase(std::find(managed_cells_.begin(), managed_cells_.end(), record.bits));
    ++values_released_;
}

} // namespace quarn::sim
