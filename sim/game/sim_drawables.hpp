// The simulated game's drawables: a ped's draw object with its two render data and component
// tables, three drawables in a 272-byte drawable table with shader groups, shaders, parameters,
// bound textures, detail-level models and six geometries (vertex buffer, layout info, format
// record, vertex data, index buffer, meshlet descriptor, buffer and words), a skeleton with two
// parts and its bone array, and the four game functions that read them.
//
//   SimEntities world(game);
//   SimDrawables drawables(game);          // the arena at its fixed address, the functions
//   SimEntity ped = world.spawn_ped({0, 0, 0});
//   drawables.wear(ped.address);           // the ped's draw object and skeleton
//   auto before = drawables.snapshot();
//   ... library code ...
//   EXPECT_TRUE(SimDrawables::diff(before, drawables.snapshot()).empty());
//
// Arena: `k_sim_drawables_base`, reserved in the SimGame's memory map (through its VirtualAlloc,
// so natively the map answers for it and under Windows the real pages do), so that addresses,
// dumps and log lines are the same on every run. Records of one kind share a page of their own;
// every buffer (tables, arrays, vertex data, meshlet words, bone array) ends at a page boundary
// before a page that is never committed, so a read or write past its length faults. A test can
// put any page on PAGE_NOACCESS, a guard page, read-only, or decommit it.
//
// Content (offsets are the game's, stated here again from the documents):
//   - draw object: first render data (+0x158) with components 0, 1, 2 (drawables D0, D1, D2 at
//     +0x00, +0x18, +0x30, shader groups at +0x08, +0x20, +0x38, flag byte 1 at +0x4B), second
//     render data (+0x150) with one component (D2);
//   - D0 and D1 are host parts: their first geometries have 1000 and 1008 vertices with slots
//     0 (8-byte packed positions), 16 (weights) and 20 (4 bone bytes); D0 and D2 use shader
//     group 0 (shader 0: normal and one non-texture parameter; shader 1: diffuse 0xC8E8C282,
//     specular, normal), D1 group 1 (shader 2: diffuse and normal); every geometry has meshlets
//     whose buffer has a non-zero GPU word; geometry 5 carries its blend indices in 16 bytes;
//   - skeleton: 12 bones in parts of 8 and 4 (ROOT, Pelvis, Spine0..3, Neck0, Head; the arms'
//     and thighs' first bones), one transform slot per bone, the head's model-space translation
//     `k_sim_head_offset`; the bone lookup answers from the skeleton's tag table. Each part has
//     its parent offsets (the first part one chain from ROOT to Head, the second part four roots)
//     and default poses; most bones are turned about one axis, so the default poses, composed
//     down each chain, give the model-space transforms of the bone array.
//
// The bone array is the skeleton's live block: with D transform slots, records 0 .. D - 1 are
// the live local transforms, record D the transform the root's local one is relative to
// (identity), records D + 1 .. 2D the live model-space ones, then one i16 record number per
// bone. The skeleton's +0x08 points at its parent matrix: four 16-byte rows (right, forward, up,
// origin), identity axes at the origin until a test writes it. `add_skeleton` builds further
// skeletons of a test's own bones the same way, each on pages of its own, and `wear_skeleton`
// gives one to a ped; the bone lookup answers each skeleton from its own tags.
//
// One SimDrawables is active at a time, on an active SimGame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quarn::sim {

class SimGame;

inline constexpr std::uint64_t k_sim_drawables_base = 0x445241570000;
inline constexpr std::uint64_t k_sim_drawables_reserve = 8ull << 20; // room for large vehicles

// Image offsets of the game functions the fixture answers.
inline constexpr std::uint64_t k_sim_fn_skeleton_of = 0x4E258A0;
inline constexpr std::uint64_t k_sim_fn_bone_index = 0x746E0;
inline constexpr std::uint64_t k_sim_fn_parameter_number = 0x4F29860;
inline constexpr std::uint64_t k_sim_fn_bound_texture = 0x4EE12A0;
inline constexpr std::uint64_t k_sim_fn_set_group_texture = 0x293E90;
inline constexpr std::uint64_t k_sim_fn_put_back_texture = 0x4F66840;
inline constexpr std::uint64_t k_sim_fn_release_block = 0x108700;
inline constexpr std::uint64_t k_sim_fn_create_buffer = 0x6EBAA0;
// Globals of the texture dictionaries: the asset table and the texture-dictionary store.
inline constexpr std::uint64_t k_sim_asset_table = 0x78D5450;
inline constexpr std::uint64_t k_sim_store_slots = 0xAB42EC0;
inline constexpr std::uint64_t k_sim_store_stride = 0xAB42EC8;
inline constexpr std::uint64_t k_sim_store_count = 0xAB42ECC;
inline constexpr std::uint32_t k_sim_dictionary_kind = 9;

// Parameter name hashes of the fixture's shaders.
inline constexpr std::uint32_t k_sim_diffuse = 0xC8E8C282;
inline constexpr std::uint32_t k_sim_normal = 0xD7C38241;
inline constexpr std::uint32_t k_sim_specular = 0xC1C01CC4;
inline constexpr std::uint32_t k_sim_tint = 0x5C1F0E21; // not a texture (type 1)

// Bone tags of the fixture's skeleton, in bone order.
inline constexpr std::array<std::uint32_t, 12> k_sim_bone_tags = {
    0x6686685C, 0x8133DE19, 0x41E5D6A1, 0xE07293B0, 0xF242374F, 0x2B3FA955,
    0x216B0232, 0x34C53E77, 0x3363E579, 0x0295D8F8, 0x3314F242, 0x364E7F26};
inline constexpr std::uint32_t k_sim_head_bone = 7;
inline constexpr float k_sim_head_offset[3] = {0.02f, 0.05f, 1.62f};

// What a pointer may stand on besides a sound record.
enum class BadPointer {
    Null,       // 0
    Unmapped,   // a page no allocation covers
    Guard,      // a committed page with PAGE_GUARD
    NoAccess,   // a committed PAGE_NOACCESS page
    Freed,      // a page that was committed and is decommitted again
    Misaligned, // the sound record's address + 2
    Stale,      // a readable page of leftovers: words pointing at an untouchable page
};
inline constexpr std::array<BadPointer, 7> k_bad_pointers = {
    BadPointer::Null,  BadPointer::Unmapped,   BadPointer::Guard, BadPointer::NoAccess,
    BadPointer::Freed, BadPointer::Misaligned, BadPointer::Stale};
const char* bad_pointer_name(BadPointer kind);

struct SimGeometry {
    std::uint64_t geometry = 0;
    std::uint64_t vertex_buffer = 0;
    std::uint64_t layout = 0;
    std::uint64_t vertex_format = 0;
    std::uint64_t vertex_data = 0;
    std::uint64_t index_buffer = 0;
    std::uint64_t meshlet_descriptor = 0;
    std::uint64_t meshlet_buffer = 0;
    std::uint64_t meshlet_words = 0;
    std::uint32_t vertex_count = 0;
    std::uint32_t meshlet_count = 0;
    std::uint32_t meshlet_word_count = 0;
    std::uint32_t triangle_count = 0;
    std::uint64_t vertex_data_bytes = 0; // end of the last stream
    std::array<std::uint32_t, 52> slot_offsets{};
    std::array<std::uint8_t, 52> slot_sizes{};
    std::array<std::uint8_t, 52> slot_formats{};
    std::uint64_t slot_mask = 0;
    std::uint32_t capacity_word = 0;
    std::uint64_t descriptor_word = 0;
};

struct SimShader {
    std::uint64_t shader = 0;
    std::uint64_t effect = 0;
    std::uint64_t parameters = 0; // the parameter description
    std::uint64_t entries = 0;
    std::uint64_t block = 0;
    std::uint64_t slots = 0;
    std::vector<std::uint32_t> hashes;   // in entry order; slot i = entry i
    std::vector<std::uint64_t> textures; // per slot (0: none)
};

// A bone of a skeleton a test builds: its tag, its model-space place (position and a turn of
// `degrees` about one axis: 0 x, 1 y, 2 z) and its parent as an offset from its part's first
// bone (-1 for none).
struct SimBone {
    std::uint32_t tag = 0;
    float x = 0, y = 0, z = 0;
    std::int16_t parent = -1;
    int axis = 2;
    float degrees = 0;
};

// Where a built skeleton's records lie.
struct SimSkeleton {
    std::uint64_t skeleton = 0;
    std::uint64_t bone_array = 0;    // the live block
    std::uint64_t parent_matrix = 0; // what +0x08 holds
    std::uint32_t bone_count = 0;    // also the transform count D
    std::vector<std::uint64_t> parts;
    std::vector<std::uint64_t> parents;
    std::vector<std::uint64_t> poses;
    std::vector<std::uint32_t> tags; // in bone order

    // The address of record `r` of the live block, and of bone `b`'s record number.
    std::uint64_t record(std::uint64_t r) const { return bone_array + 48 * r; }
    std::uint64_t record_number(std::uint64_t b) const {
        return bone_array + 48 * (2 * std::uint64_t{bone_count} + 1) + 2 * b;
    }
};

struct SimDrawableRecords {
    std::uint64_t draw_object = 0;
    std::array<std::uint64_t, 2> render_data{};      // first (+0x158), second (+0x150)
    std::array<std::uint64_t, 2> component_tables{}; // their component entries
    std::uint64_t table_word = 0;                    // a word holding the drawable table
    std::uint64_t drawable_table = 0;                // 4 entries: D0, D1, D2, an empty one
    std::array<std::uint64_t, 3> drawables{};
    std::array<std::uint64_t, 2> shader_groups{};
    std::array<std::uint64_t, 2> shader_arrays{};
    std::array<SimShader, 3> shaders{};
    std::array<std::uint64_t, 3> lods{};
    std::array<std::uint64_t, 3> model_arrays{};
    std::array<std::uint64_t, 3> models{};
    std::array<std::uint64_t, 3> geometry_arrays{};
    std::array<std::uint64_t, 3> shader_index_arrays{};
    std::array<std::uint64_t, 3> palettes{};
    std::array<std::vector<std::uint32_t>, 3> palette_tags{};
    std::array<SimGeometry, 6> geometries{};
    std::uint64_t skeleton = 0;
    std::array<std::uint64_t, 2> skeleton_parts{};
    std::array<std::uint64_t, 2> parents{};
    std::array<std::uint64_t, 2> poses{};
    std::uint64_t bone_array = 0;
    std::uint64_t parent_matrix = 0;
};

// The vertices of the first host geometry (the second has 8 more).
inline constexpr std::uint32_t k_sim_host_vertices = 1000;

// How a wearer of its own is dressed.
struct SimWearerStyle {
    // Its part entries hold its drawables and shader groups at the high level (+0x30, +0x38)
    // too; false leaves those two words 0, as for a ped whose high-detail assets the game has
    // not streamed in (the lowest and middle levels hold them still).
    bool high_level = true;
    // Its drawables and part entries name a shader group of its own that holds the fixture's
    // shader 0 alone (no diffuse texture); false: the fixture's groups.
    bool plain_group = false;
};

class SimDrawables {
public:
    explicit SimDrawables(SimGame& game);
    // The same with larger hosts, for benchmarks: `host_vertices` (1000 or more, so that both
    // stay hosts, and at most 60000) in the first host geometry, 8 more in the second.
    SimDrawables(SimGame& game, std::uint32_t host_vertices);
    ~SimDrawables();
    SimDrawables(const SimDrawables&) = delete;
    SimDrawables& operator=(const SimDrawables&) = delete;
    static SimDrawables* active();

    const SimDrawableRecords& records() const { return records_; }
    SimGame& game() { return game_; }

    // Gives the ped the fixture's draw object (its word at +0x28) and skeleton.
    void wear(std::uint64_t ped);
    // Gives another ped a draw object of its own: render data, component tables, drawables,
    // models and geometries built as the fixture's (the same vertex counts, on pages of their
    // own), sharing the fixture's skeleton and, unless `style` asks for a plain group of its
    // own, its shader groups; its part entries hold its drawables at the levels `style` asks.
    // Answers where its records lie (shaders and skeleton fields are the fixture's; with a plain
    // group both shader groups and arrays are that group's).
    SimDrawableRecords add_wearer(std::uint64_t ped, SimWearerStyle style = {});
    // Builds a skeleton of `bones` in parts of `part_sizes` bones (their sum must be the bone
    // count), one transform slot per bone (bone i uses record i).
    const SimSkeleton& add_skeleton(const std::vector<SimBone>& bones,
                                    const std::vector<std::uint32_t>& part_sizes);
    // The skeleton lookup answers `skeleton` for `ped` from now on (0: none).
    void wear_skeleton(std::uint64_t ped, std::uint64_t skeleton);
    // The fixture's own skeleton, as `add_skeleton` describes one.
    const SimSkeleton& fixture_skeleton() const { return fixture_skeleton_; }
    // The bones and part sizes it is built from, for a skeleton that adds bones of its own.
    static std::vector<SimBone> fixture_bones();
    static std::vector<std::uint32_t> fixture_part_sizes();

    // --- Pages ---
    // Every page of [address, address + size) gets `protection` (PAGE_NOACCESS, PAGE_READONLY,
    // PAGE_READWRITE | PAGE_GUARD, ...) in the real pages and the map alike; the bytes stay.
    void protect(std::uint64_t address, std::uint64_t size, std::uint32_t protection);
    // Takes those pages back to reserved: their bytes are gone, as after the game freed them.
    void decommit(std::uint64_t address, std::uint64_t size);
    // A fresh zeroed buffer of `size` bytes (a multiple of 4) that ends at a page boundary before
    // an untouchable page, for a test's own records.
    std::uint64_t scratch(std::size_t size);
    // An address of that kind; `Misaligned` is `good` + 2.
    std::uint64_t bad_pointer(BadPointer kind, std::uint64_t good) const;

    // Writes into the arena whatever the pages' protection.
    void poke(std::uint64_t address, const void* bytes, std::size_t size);
    template <class T>
    void put(std::uint64_t address, const T& value) {
        poke(address, &value, sizeof value);
    }
    template <class T>
    T get(std::uint64_t address) const {
        T value{};
        peek(address, &value, sizeof value);
        return value;
    }
    void peek(std::uint64_t address, void* out, std::size_t size) const;

    // --- Snapshots ---
    struct Snapshot {
        std::uint64_t base = 0;
        std::vector<std::uint8_t> bytes; // every page used so far; uncommitted pages read 0
    };
    struct ByteRun {
        std::uint64_t address = 0;
        std::vector<std::uint8_t> before;
        std::vector<std::uint8_t> after;
    };
    Snapshot snapshot() const;
    // The runs of bytes that differ, in address order (pages only one snapshot holds count as 0
    // in the other).
    static std::vector<ByteRun> diff(const Snapshot& before, const Snapshot& after);
    // One line per run: "0x<address>: <before bytes> -> <after bytes>" (for failure messages).
    static std::string describe(const std::vector<ByteRun>& runs);

    // --- Texture dictionaries and the three texture functions ---
    // The dictionaries live in an asset table (264-byte entries: u32 kind, u32 store slot at
    // +0x90) and a store of 8-byte slots, both made on first use; a dictionary keeps its name
    // hashes (+0x20, u16 count +0x28) and texture pointers (+0x30, u16 count +0x38).
    //
    // A fresh game texture (64 bytes in the textures page).
    std::uint64_t new_texture();
    // A dictionary of `textures` registered with the game: its binding id (the asset index).
    std::int32_t add_dictionary(std::span<const std::uint64_t> textures);
    // The dictionary record of a binding id.
    std::uint64_t dictionary(std::int32_t id) const;
    // The asset entry's kind (9 while registered; anything else while the game has not).
    void set_dictionary_kind(std::int32_t id, std::uint32_t kind);
    // What the texture functions were asked, in call order.
    struct TextureCall {
        enum class Kind { SetGroup, PutBack, ReleaseBlock } kind;
        std::uint64_t target = 0; // shader group, shader or block
        std::uint32_t hash = 0;   // set: the name hash
        std::uint16_t slot = 0;   // put-back: the slot
        std::uint8_t value = 0;   // put-back: the byte
        std::uint64_t texture = 0;
        std::uint64_t extra = 0; // put-back: the extra address; release: the size
    };
    const std::vector<TextureCall>& texture_calls() const { return texture_calls_; }
    // The texture in slot `slot` of shader `shader` (its block's slot array).
    std::uint64_t slot_texture(std::uint64_t shader, std::uint16_t slot) const;
    // A shader group of `count` copies of shader 1 (diffuse, specular, normal), for the limits.
    std::uint64_t large_group(std::uint32_t count);

    // --- The game's buffer constructor ---
    // Nine arguments: element count, element size, usage, the initial-data record (address,
    // length, three zero words), bind flags, heap, format and two zeros. It answers a new
    // 128-byte buffer record on a fresh page of its own: +0x08 the element count, +0x0C the
    // element size, +0x18 a fresh copy of the initial bytes (ending at a page boundary), +0x20 and
    // +0x28 two small records of its own, +0x38 a GPU address; each call is recorded.
    struct BufferCall {
        std::array<std::uint64_t, 9> args{}; // the 32-bit ones cut to 32 bits; the record's
                                             // address as the fourth
        std::array<std::uint64_t, 5> initial{};
        std::vector<std::uint8_t> bytes; // what the record's address held
        std::uint64_t buffer = 0;        // the answer
    };
    const std::vector<BufferCall>& buffer_calls() const { return buffer_calls_; }
    // From now on the constructor answers 0 (out of memory) from its `n`th call on (0: first).
    void fail_buffers_from(std::size_t n) { buffers_fail_from_ = n; }
    std::uint64_t create_buffer(const std::array<std::uint64_t, 9>& args);

    // --- Tampering: what the game may do to memory an install wrote ---
    // The geometry's meshlet descriptor word (+0x08).
    void rewrite_descriptor_word(std::size_t geometry, std::uint64_t word);
    // The first `size` bytes of the geometry's vertex data, each flipped.
    void rewrite_vertex_bytes(std::size_t geometry, std::size_t size = 16);
    // The 16 bytes at a drawable's +0x80.
    void rewrite_hidden_bytes(std::uint64_t drawable, std::uint8_t fill);
    // Every byte of the range with other data (a pattern from `seed` that differs from what was
    // there), as when the game reuses the memory for something else.
    void refill(std::uint64_t address, std::size_t size, std::uint8_t seed);
    // Protect and decommit (above) stand for a range made read-only or unmapped.

    // --- Game functions ---
    // The bone lookup answers true for `tag` but leaves the index as it was.
    void answer_without_index(std::uint32_t tag) { indexless_tags_.push_back(tag); }
    // What the callbacks do.
    std::uint64_t skeleton_for(std::uint64_t entity) const;
    bool bone_index(std::uint64_t skeleton, std::uint32_t tag, std::int32_t* index) const;
    std::uint8_t parameter_number(std::uint64_t description, std::uint32_t hash) const;
    std::uint64_t bound_texture(std::uint64_t block, std::uint16_t slot) const;
    void set_group_texture(std::uint64_t group, std::uint32_t hash, std::uint64_t texture);
    void put_back_texture(std::uint64_t shader, std::uint16_t slot, std::uint8_t value,
                          std::uint64_t texture, std::uint64_t extra);
    void release_block(std::uint64_t block, std::uint64_t size);

private:
    struct Page {
        std::uint64_t address = 0;
        std::uint64_t used = 0;
    };
    // The next page of the arena, committed read-write.
    std::uint64_t next_pages(std::size_t pages);
    std::uint64_t take(Page& page, std::size_t size);
    // A buffer holding `bytes`, ending at a page boundary before an untouchable page.
    std::uint64_t buffer(const void* bytes, std::size_t size);
    bool readable(std::uint64_t address, std::uint64_t size) const;

    void build_bad_pages();
    void build_shaders();
    void build_geometry(std::size_t index, std::uint32_t vertex_count, std::uint8_t palette_size,
                        bool wide_blend_indices);
    void build_models();
    void build_drawables();
    void build_ped_records();
    void build_wearer_records(); // geometries, models, drawables, the ped records
    void build_skeleton();
    SimSkeleton build_skeleton_records(const std::vector<SimBone>& bones,
                                       const std::vector<std::uint32_t>& part_sizes,
                                       std::int32_t third_count, Page& parts_page,
                                       Page& skeleton_page);
    const SimSkeleton* skeleton_at(std::uint64_t skeleton) const;

    SimGame& game_;
    std::uint64_t used_pages_ = 0;
    SimDrawableRecords records_;
    std::map<std::string, Page> pages_; // record pages by kind
    std::uint64_t unmapped_ = 0;
    std::uint64_t guard_ = 0;
    std::uint64_t no_access_ = 0;
    std::uint64_t freed_ = 0;
    std::uint64_t stale_ = 0;
    std::uint64_t wearer_ = 0;
    bool high_level_ = true; // of the wearer records being built
    std::uint32_t host_vertices_ = k_sim_host_vertices;
    std::vector<std::uint32_t> indexless_tags_;
    SimSkeleton fixture_skeleton_;
    std::vector<std::unique_ptr<SimSkeleton>> skeletons_; // built by add_skeleton
    std::map<std::uint64_t, std::uint64_t> worn_skeletons_;
    std::vector<TextureCall> texture_calls_;
    std::vector<BufferCall> buffer_calls_;
    std::size_t buffers_fail_from_ = ~std::size_t{0};
    std::uint64_t asset_entries_ = 0; // made on first use
    std::uint64_t store_slots_ = 0;
    std::uint32_t dictionaries_ = 0;
    SimDrawables* outer_ = nullptr;
};

} // namespace quarn::sim
