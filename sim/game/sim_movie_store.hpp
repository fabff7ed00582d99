// The simulated game's UI movie system, as far as the library reaches it: the object that keeps
// movie files in slots (with its vtable, slot base, full flag and in-memory file loader), the
// movie store with its scenes, UI views and movie lock, the game allocator, movie objects that
// load over a set number of frames, scenes, playback records, and ActionScript 3 roots.
//
//   SimMovieStore store(game);            // UI up, one 1920 x 1080 view
//   ... library loads a movie ...
//   store.advance();                      // one game frame; movies load in `load_frames` frames
//   store.set_answer("root.quarn_set", SimValue::boolean(true));
//   EXPECT_EQ(store.root_calls().back().path, "root.quarn_set");
//
// The root is a double of a player, not a player: its GetVariable (vtable slot 50) answers the
// variables a test set and nothing else; its Invoke (slot 57) records path and arguments, checks
// the argument count and kinds of the movie contracts it knows (quarn_set: eight, the second Str
// or Null, the fifth Int, the rest Str; quarn_hide: none; quarn_images and speech_frame: one Str)
// and answers a test's answer, or true with Undefined for a call that keeps its contract, false
// otherwise. Every root call records the movie lock's depth at the time. The root of a speech
// movie (one named "quarn_movie_...") answers as a set-up speech movie unless a test says
// otherwise: `root.speech_stage` reads 2, `root.speech_error` an empty text, and
// `root.speech_frame` the number of its frame's lines (its report line quotes the frame).
//
// The simulation's own choices where the game's are not known: the allocator takes (size,
// alignment) and its free (block); the store keeps an array of view addresses at +5136 with a
// u32 count at +5144; a view's size is the f32 pair at +4904+160 of the view; the scene
// description is six f32 and four u32; the in-memory path reads "mem:<address>:<length>:<name>";
// a movie keeps its name key (the handle record's first word) as a u32 at +216 and a scene its
// movie at +4912.
// Each allocator block is a region of its own that is released when freed, so a read after the
// free finds nothing there. A movie reads its file in every frame it loads; a file that can no
// longer be read stops the load and is counted.
//
// It takes over the game's lock functions (0x4B40, 0x4D9DAB0) and the game free (0x4D9C130); a
// lock of another address is only counted, a free of a block it did not give is reported.
// One SimMovieStore is active at a time, on an active SimGame.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarn::sim {

class SimGame;

// A value record as the root sees or answers it.
struct SimValue {
    std::uint32_t kind = 0; // low 6 bits: 0 undefined .. 6 string; 0x40 managed
    std::uint64_t bits = 0; // number bits, boolean byte, integer
    std::string text;
    bool well_formed = true; // header bytes as the game writes them (arguments only)
    bool at_address = false; // an answered string's address is `bits`, not a copy of `text`

    static SimValue undefined() { return {}; }
    static SimValue null() { return {1, 0, {}}; }
    static SimValue boolean(bool v) { return {2, v ? 1u : 0u, {}}; }
    static SimValue int32(std::int32_t v) { return {3, static_cast<std::uint32_t>(v), {}}; }
    static SimValue uint32(std::uint32_t v) { return {4, v, {}}; }
    static SimValue number(double v);
    static SimValue string(std::string v, bool managed = false) {
        return {managed ? 0x46u : 6u, 0, std::move(v)};
    }
    // A string answered as the text at `address` (0: a null string).
    static SimValue string_at(std::uint64_t address) { return {6, address, {}, true, true}; }
    double as_number() const;
};

// A call the root answered.
struct SimRootCall {
    std::string movie; // the movie's name
    bool invoke;       // slot 57 (else GetVariable, slot 50)
    std::string path;
    std::vector<SimValue> args;
    int lock_depth; // of the store's movie lock during the call
    bool answer;
    std::string contract; // why a known method refused the arguments; empty when kept
};

struct SimMovieOptions {
    bool ui_up = true;     // the store pointer is set
    bool loader_up = true; // the loader pointer is set
    std::uint32_t load_frames = 2;
    std::uint32_t file_slots = 16;
};

class SimMovieStore {
public:
    explicit SimMovieStore(SimGame& game, SimMovieOptions options = {});
    ~SimMovieStore();
    SimMovieStore(const SimMovieStore&) = delete;
    SimMovieStore& operator=(const SimMovieStore&) = delete;
    static SimMovieStore* active();

    // --- What the game shows the library ---
    void set_ui_up(bool up);
    void set_loader_up(bool up);
    // The store's UI views, as (width, height) pairs.
    void set_views(const std::vector<std::pair<float, float>>& sizes);
    // Writes the view count word alone (a count above the array reads past it).
    void set_view_count(std::uint32_t count);
    void set_full(bool full);
    void set_wrong_vtable(bool wrong); // the file-slot object carries another vtable
    // The root of the movies loaded from now on carries another vtable (not ActionScript 3).
    void set_foreign_root(bool foreign) { foreign_root_ = foreign; }
    void set_load_frames(std::uint32_t frames) { load_frames_ = frames; }
    // Makes a scene id taken, as by another mod's scene.
    void take_scene_id(std::uint32_t id);
    std::uint64_t store_address() const { return store_; }

    // Faults.
    bool refuse_open = false;     // the open answers no handle
    bool no_free_slot = false;    // a slot's entry is null
    bool refuse_register = false; // a scene is refused
    // The allocation that many allocations from now answers null (0: the next one); -1 none.
    int fail_allocation_in = -1;

    // Answers: a variable's value, or a method's answer (ok and result).
    void set_variable(const std::string& path, SimValue value);
    void set_answer(const std::string& path, SimValue result, bool ok = true);
    void clear_answers();

    // One game frame: loading movies count down and read their file.
    void advance();

    // --- What the library did ---
    std::vector<SimRootCall> root_calls() const { return calls_; }
    void clear_root_calls() { calls_.clear(); }
    int lock_depth() const { return lock_depth_; }
    int values_released() const { return values_released_; }
    std::size_t live_blocks() const { return blocks_.size(); }
    std::size_t blocks_allocated() const { return blocks_allocated_; }
    int bad_frees() const { return bad_frees_; }
    // Loads that stopped because their file could no longer be read.
    int unreadable_file_reads() const { return unreadable_reads_; }
    // The names of the scenes registered now, with their ids.
    std::map<std::uint32_t, std::string> scenes() const;
    std::size_t movies_alive() const;
    std::size_t files_held() const;
    // Whether a movie was made ready (its playback record advanced).
    bool advanced(const std::string& movie_name) const;
    // Mistakes in what the library handed the game (a scene description, a handle record, a
    // playback record, a destroy before its scene went); each a line.
    std::vector<std::string> errors() const { return errors_; }
    // Every load, call and release since the last take, one line each.
    std::vector<std::string> take_report();
    // One line per file the store still holds: its name and whether its bytes are readable.
    std::vector<std::string> file_report() const;

    // What the game functions do (the callbacks land here).
    std::uint64_t lookup(std::uint64_t store, std::uint32_t id);
    void format_path(char* buffer, std::uint64_t size, std::uint64_t bytes, std::uint64_t length,
                     const char* name);
    std::uint64_t open(std::uint64_t a, std::uint64_t b, const char* path);
    std::uint32_t name_key(const char* name);
    void reserve(std::uint32_t* out_slot);
    std::uint64_t entry(std::uint32_t slot);
    void free_slot(std::uint32_t slot);
    std::uint64_t alloc(std::uint64_t size);
    void free(std::uint64_t block);
    void construct_movie(std::uint64_t movie, const std::uint32_t* handle, const void* description);
    void init_scene(std::uint64_t scene, std::uint64_t owner, std::uint32_t id, std::uint32_t mode);
    void attach(std::uint64_t scene, std::uint64_t movie);
    bool register_scene(std::uint64_t store, std::uint64_t scene);
    void remove_scene(std::uint64_t store, std::uint32_t id);
    void construct_advance(std::uint64_t record);
    void advance_record(std::uint64_t record);
    void destroy_movie(std::uint64_t movie, std::uint32_t flag);
    void lock(std::uint64_t address);
    void unlock(std::uint64_t address);
    bool get_variable(std::uint64_t root, void* result, const char* path);
    bool invoke(std::uint64_t root, const char* path, void* result, const void* args,
                std::uint32_t count);
    void release_value(void* value);

private:
    struct File {
        std::uint64_t address = 0;
        std::uint64_t size = 0;
        std::string name;
        bool open = false;
    };
    struct Movie {
        std::uint64_t object = 0;
        std::uint64_t root = 0;
        std::string name;
        std::uint32_t file = 0; // index + 1 into files_, 0 none
        std::uint32_t frames_left = 0;
        bool loading = false;
        bool advanced = false;
        bool destroyed = false;
    };
    struct Scene {
        std::uint64_t object = 0;
        std::uint32_t id = 0;
        std::uint64_t movie = 0;
        bool registered = false;
        bool foreign = false; // taken by a test, not made by the library
    };
    Movie* movie_of_object(std::uint64_t object);
    Movie* movie_of_root(std::uint64_t root);
    std::uint64_t make_root(bool foreign);
    bool file_readable(const File& file) const;
    SimValue read_value(const void* record) const;
    void write_result(void* record, const SimValue& value);
    std::string check_contract(const std::string& path, const std::vector<SimValue>& args) const;
    void note(std::string line);
    void error(std::string line);

    SimGame& game_;
    std::uint64_t files_object_ = 0;
    std::uint64_t store_ = 0;
    std::uint64_t loader_ = 0;
    std::uint64_t views_ = 0;
    std::uint64_t entries_ = 0;
    std::uint32_t load_frames_;
    bool foreign_root_ = false;
    std::vector<std::uint32_t> slot_files_; // per file slot: index + 1 into files_, 0 free
    std::vector<bool> slot_used_;
    std::vector<File> files_;
    std::vector<Movie> movies_;
    std::vector<Scene> scenes_;
    std::map<std::uint32_t, std::string> key_names_;
    std::map<std::uint64_t, std::uint64_t> blocks_; // address -> reserved size
    std::size_t blocks_allocated_ = 0;
    int bad_frees_ = 0;
    int unreadable_reads_ = 0;
    int lock_depth_ = 0;
    int values_released_ = 0;
    std::map<std::string, SimValue> variables_;
    struct Answer {
        SimValue result;
        bool ok;
    };
    std::map<std::string, Answer> answers_;
    std::vector<std::uint64_t> managed_cells_;
    std::vector<SimRootCall> calls_;
    std::vector<std::string> report_;
    std::vector<std::string> errors_;
    SimMovieStore* outer_ = nullptr;
};

} // namespace quarn::sim
