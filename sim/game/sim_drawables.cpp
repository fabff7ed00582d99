/*
 * Builds, in one reserved address range, the chain of records behind what a ped wears: draw
 * object, render data, part entries, drawables, lods, models, geometries and their vertex and
 * meshlet bytes, with shader groups, skeletons and texture dictionaries beside it. The shaders
 * must exist before the wearer's records, which link to their groups through records_. Small
 * records share a page per kind, while arrays sit in buffers that end at a page end, so that an
 * overrun faults. Free functions placed at the game's offsets forward to the active instance,
 * which answers from these records and logs texture and buffer calls.
 */
#include "sim/game/sim_drawables.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/region_registry.hpp"
#include "sim/game/sim_bytes.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/win_constants.hpp"

namespace quarn::sim {

namespace {

// The game's record layouts, as the documents give them.
constexpr std::uint64_t k_ped_draw_object = 0x28;
// The first render data's pointer lies 8 bytes behind the second's, so the offsets run against the
// names: render_data[0] goes to 0x158 and render_data[1] to 0x150.
constexpr std::uint64_t k_draw_object_first = 0x158;
constexpr std::uint64_t k_draw_object_second = 0x150;
constexpr std::uint64_t k_render_data_count = 0x1C;
constexpr std::uint64_t k_render_data_entries = 0x48;
constexpr std::uint64_t k_render_data_word = 0x170;
constexpr std::uint64_t k_render_data_mask = 0x38C;
// One part entry: drawable and shader group pointers at 0x00/0x08, 0x18/0x20 and 0x30/0x38 for the
// three levels, and the flag byte at 0x4B.
constexpr std::uint64_t k_component_size = 96;
constexpr std::uint64_t k_component_flags = 0x4B;
// A part entry's drawable words by detail level (each level's shader group 8 bytes after it).
constexpr std::uint64_t k_component_low = 0x00;
constexpr std::uint64_t k_component_mid = 0x18;
constexpr std::uint64_t k_component_high = 0x30;
constexpr std::uint64_t k_drawable_group = 0x10;
constexpr std::uint64_t k_drawable_lod0 = 0x50;
// Drawables lie side by side in one table, so drawable k starts at k * 272: at 0, 272 and 544 for
// the three in use.
constexpr std::uint64_t k_drawable_entry = 272;
constexpr std::uint64_t k_group_shaders = 0x10;
constexpr std::uint64_t k_group_count = 0x18;
constexpr std::uint64_t k_shader_block = 0x10;
constexpr std::uint64_t k_description_count = 0x04;
constexpr std::uint64_t k_description_entries = 0x50;
// A parameter entry has its u32 hash at 0, its u16 slot at 0x08 and its type byte at 0x0C.
constexpr std::uint64_t k_entry_size = 16;
constexpr std::uint64_t k_entry_slot = 0x08;
constexpr std::uint64_t k_entry_type = 0x0C;
constexpr std::uint64_t k_block_slots = 0x10;
constexpr std::uint64_t k_lod_count = 0x08;
constexpr std::uint64_t k_model_geometries = 0x08;
constexpr std::uint64_t k_model_geometry_count = 0x10;
constexpr std::uint64_t k_model_palette_count = 0x14;
constexpr std::uint64_t k_model_shader_indices = 0x20;
constexpr std::uint64_t k_model_palette = 0x28;
constexpr std::uint64_t k_geometry_vertex_buffer = 0x08;
constexpr std::uint64_t k_geometry_index_buffer = 0x10;
constexpr std::uint64_t k_geometry_format = 0x20;
constexpr std::uint64_t k_geometry_meshlets = 0x40;
constexpr std::uint64_t k_buffer_count = 0x08;  // vertex, index and meshlet buffers: u32 count
constexpr std::uint64_t k_buffer_stride = 0x0C; // vertex and index buffers: u16 stride
constexpr std::uint64_t k_buffer_data = 0x18;   // vertex and meshlet buffers: the bytes
constexpr std::uint64_t k_buffer_gpu = 0x38;    // index and meshlet buffers: GPU address
constexpr std::uint64_t k_vertex_buffer_layout = 0x40;
// The 52 u32 slot offsets in front take 52 * 4 = 208 = 0xD0 bytes, so the 52 size bytes follow
// without a gap and end at 0x104, before the capacity word.
constexpr std::uint64_t k_layout_sizes = 0xD0;
constexpr std::uint64_t k_layout_capacity = 0x138;
constexpr std::uint64_t k_format_mask = 0x08;
constexpr std::uint64_t k_format_formats = 0x18;
constexpr std::uint64_t k_descriptor_word = 0x08;
constexpr std::uint64_t k_skeleton_parent_matrix = 0x08;
constexpr std::uint64_t k_matrix_size = 64;
constexpr std::uint64_t k_skeleton_part_count = 0x14;
constexpr std::uint64_t k_skeleton_parts = 0x18;
constexpr std::uint64_t k_skeleton_third = 0x1D0;
constexpr std::uint64_t k_skeleton_bones = 0x1D4;
constexpr std::uint64_t k_skeleton_transforms = 0x1D8;
constexpr std::uint64_t k_part_poses = 0x28;
constexpr std::uint64_t k_part_parents = 0x40;
constexpr std::uint64_t k_part_bone_count = 0x6C;
// Twelve floats, which is the size of the arrays that transform_of returns and that are copied in
// whole.
constexpr std::uint64_t k_transform_size = 48;

// DXGI formats of the fixture's slots.
constexpr std::uint8_t k_format_position = 16;       // R32G32_FLOAT: 8 bytes of packed position
constexpr std::uint8_t k_format_weights = 28;        // R8G8B8A8_UNORM
constexpr std::uint8_t k_format_bones = 30;          // R8G8B8A8_UINT
constexpr std::uint8_t k_format_bones_wide = 3;      // R32G32B32A32_UINT
constexpr std::uint32_t k_capacity_low_bits = 0x155; // kept by every writer
constexpr std::uint32_t k_meshlet_vertices = 64;

// The placed functions get no user data, so they find the fixture through this pointer. The
// constructor saves the previous value and the destructor puts it back, which works for nested
// instances only when they end in the reverse order of their creation.
SimDrawables* g_active = nullptr;

// Since this does not return, code after a failed check needs no error path, and code after a
// passed one can rely on the checked condition.
[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "sim drawables: %s\n", what);
    std::abort();
}

// The fixture's destructor does not take the placed functions back, so a call may arrive when no
// instance is active. Each of these forwarders then answers 0 or does nothing.
QUARN_WINAPI std::uint64_t sim_skeleton_of(std::uint64_t entity) {
    return g_active == nullptr ? 0 : g_active->skeleton_for(entity);
}
QUARN_WINAPI std::uint8_t sim_bone_index(std::uint64_t skeleton, std::uint32_t tag,
                                         std::int32_t* index) {
    return g_active != nullptr && g_active->bone_index(skeleton, tag, index) ? 1 : 0;
}
// The answer is the parameter's position counted from 1, with 0 for a hash that is not there. The
// third argument is accepted to match the call and is not used.
QUARN_WINAPI std::uint8_t sim_parameter_number(std::uint64_t description, std::uint32_t hash,
                                               std::uint64_t) {
    return g_active == nullptr ? 0 : g_active->parameter_number(description, hash);
}
QUARN_WINAPI std::uint64_t sim_bound_texture(std::uint64_t block, std::uint16_t slot) {
    return g_active == nullptr ? 0 : g_active->bound_texture(block, slot);
}
QUARN_WINAPI void sim_set_group_texture(std::uint64_t group, std::uint32_t hash,
                                        std::uint64_t texture) {
    if (g_active != nullptr) {
        g_active->set_group_texture(group, hash, texture);
    }
}
QUARN_WINAPI void sim_put_back_texture(std::uint64_t shader, std::uint16_t slot, std::uint8_t value,
                                       std::uint64_t texture, std::uint64_t extra) {
    if (g_active != nullptr) {
        g_active->put_back_texture(shader, slot, value, texture, extra);
    }
}
QUARN_WINAPI void sim_release_block(std::uint64_t block, std::uint64_t size) {
    if (g_active != nullptr) {
        g_active->release_block(block, size);
    }
}

// The nine arguments go into one array in their order, so an index in create_buffer is the
// argument's position: 0 is the count, 1 the element size and 3 the pointer to the initial data.
QUARN_WINAPI std::uint64_t sim_create_buffer(std::uint64_t count, std::uint64_t size,
                                             std::uint64_t usage, std::uint64_t initial,
                                             std::uint64_t bind, std::uint64_t heap,
                                             std::uint64_t format, std::uint64_t a8,
                                             std::uint64_t a9) {
    return g_active == nullptr
               ? 0
               : g_active->create_buffer({count, size, usage, initial, bind, heap, format, a8, a9});
}

// The texture dictionaries' records.
constexpr std::uint64_t k_assets_count = 0x3B9C;
constexpr std::uint64_t k_assets_entries = 0x3BA0;
constexpr std::uint64_t k_asset_size = 264;
constexpr std::uint64_t k_asset_value = 0x90;
// The asset entries, the store slots and the reversed slot numbers in add_dictionary and
// dictionary all depend on this number.
constexpr std::uint32_t k_dictionaries_max = 16;
constexpr std::uint64_t k_dictionary_hashes = 0x20;
constexpr std::uint64_t k_dictionary_hash_count = 0x28;
constexpr std::uint64_t k_dictionary_textures = 0x30;
constexpr std::uint64_t k_dictionary_texture_count = 0x38;

constexpr std::array<std::uint32_t, 12> k_tags = k_sim_bone_tags;
// Each row gives the tag, the place in model space, the parent, the turn axis (0 x, 1 y, 2 z) and
// the degrees. Parents are numbered inside the bone's own part and -1 means none, so the arms and
// thighs of the second part have no link to the spine in the first.
constexpr std::array<SimBone, 12> k_bones = {{
    {k_tags[0], 0, 0, 0, -1, 2, 0},             // ROOT
    {k_tags[1], 0, 0, 0.95f, 0, 2, 90},         // Pelvis
    {k_tags[2], 0, 0, 1.05f, 1, 2, 90},         // Spine0
    {k_tags[3], 0, 0, 1.15f, 2, 1, 10},         // Spine1
    {k_tags[4], 0, 0, 1.25f, 3, 1, 20},         // Spine2
    {k_tags[5], 0, 0, 1.35f, 4, 0, 30},         // Spine3
    {k_tags[6], 0, 0.01f, 1.5f, 5, 0, -15},     // Neck0
    {k_tags[7], 0.02f, 0.05f, 1.62f, 6, 2, 45}, // Head
    {k_tags[8], 0.18f, 0, 1.42f, -1, 0, 90},    // L_UpperArm (part 2)
    {k_tags[9], -0.18f, 0, 1.42f, -1, 0, -90},  // R_UpperArm
    {k_tags[10], 0.1f, 0, 0.92f, -1, 1, 180},   // L_Thigh
    {k_tags[11], -0.1f, 0, 0.92f, -1, 1, 180},  // R_Thigh
}};
// 8 + 4 must equal the 12 rows above; build_skeleton_records gives up when the sizes fall short of
// the bone list.
constexpr std::array<std::uint32_t, 2> k_part_bones = {8, 4};
// Differs from the 12 bones, so code that mixes up the two skeleton fields reads a different
// number. Skeletons from add_skeleton store their bone count in both.
constexpr std::int32_t k_third_count = 10;

// Rotation quaternions (x, y, z, w), as the game stores them.
using Quat = std::array<float, 4>;

// A quaternion holds the half angle, hence the division by 360 instead of 180. A turn of 90
// degrees about axis 2 gives half = 0.785 and the result (0, 0, 0.707, 0.707).
Quat turn_of(const SimBone& b) {
    const double half = b.degrees * 3.14159265358979323846 / 360.0;
    Quat q = {0, 0, 0, static_cast<float>(std::cos(half))};
    q[static_cast<std::size_t>(b.axis)] = static_cast<float>(std::sin(half));
    return q;
}

// For a unit quaternion, as turn_of makes, the conjugate is the inverse turn, so no division by
// the length is needed.
Quat conjugate(const Quat& q) {
    return {-q[0], -q[1], -q[2], q[3]};
}

// The Hamilton product. Turning by the result means turning by q first and by p second, so
// swapping the arguments changes the outcome.
Quat product(const Quat& p, const Quat& q) {
    return {p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1],
            p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0],
            p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3],
            p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2]};
}

// v turned by q: q v q*.
std::array<float, 3> turned(const Quat& q, float x, float y, float z) {
    // The vector goes in as a quaternion with w = 0. The result's w is 0 too, apart from rounding,
    // and is dropped.
    const Quat r = product(product(q, {x, y, z, 0}), conjugate(q));
    return {r[0], r[1], r[2]};
}

// A transform as the game stores it: rotation (x, y, z, w), translation, scale.
std::array<float, 12> transform_of(const Quat& q, float x, float y, float z) {
    // The rotation takes elements 0 to 3, the translation 4 to 6 and the scale 8 to 10; elements 7
    // and 11 only fill their groups up to four floats.
    return {q[0], q[1], q[2], q[3], x, y, z, 0, 1, 1, 1, 0};
}

} // namespace

const char* bad_pointer_name(BadPointer kind) {
    switch (kind) {
    case BadPointer::Null:
        return "null";
    case BadPointer::Unmapped:
        return "unmapped";
    case BadPointer::Guard:
        return "guard";
    case BadPointer::NoAccess:
        return "no-access";
    case BadPointer::Freed:
        return "freed";
    case BadPointer::Misaligned:
        return "misaligned";
    case BadPointer::Stale:
        return "stale";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return "?";
}

SimDrawables* SimDrawables::active() {
    return g_active;
}

SimDrawables::SimDrawables(SimGame& game) : SimDrawables(game, k_sim_host_vertices) {}

SimDrawables::SimDrawables(SimGame& game, std::uint32_t host_vertices) : game_(game) {
    // This takes the address range alone; next_pages commits parts of it on demand. The base is
    // fixed and the build order does not vary, so the same record gets the same address in each
    // run.
    if (game_.virtual_alloc(k_sim_drawables_base, k_sim_drawables_reserve, k_mem_reserve,
                            k_page_readwrite) != k_sim_drawables_base) {
        give_up("the arena's address is taken");
    }
    outer_ = g_active;
    g_active = this;
    build_bad_pages();
    build_shaders();
    // Must be set before build_wearer_records, which takes the vertex counts of geometries 0 and 2
    // from it.
    host_vertices_ = host_vertices;
    build_wearer_records();
    build_skeleton();
    game_.place_function(k_sim_fn_skeleton_of, reinterpret_cast<void*>(&sim_skeleton_of));
    game_.place_function(k_sim_fn_bone_index, reinterpret_cast<void*>(&sim_bone_index));
    game_.place_function(k_sim_fn_parameter_number, reinterpret_cast<void*>(&sim_parameter_number));
    game_.place_function(k_sim_fn_bound_texture, reinterpret_cast<void*>(&sim_bound_texture));
    game_.place_function(k_sim_fn_set_group_texture,
                         reinterpret_cast<void*>(&sim_set_group_texture));
    game_.place_function(k_sim_fn_put_back_texture, reinterpret_cast<void*>(&sim_put_back_texture));
    game_.place_function(k_sim_fn_release_block, reinterpret_cast<void*>(&sim_release_block));
    game_.place_function(k_sim_fn_create_buffer, reinterpret_cast<void*>(&sim_create_buffer));
}

SimDrawables::~SimDrawables() {
    // The previous instance becomes active before the arena goes, so a game function called
    // afterwards does not look into released records.
    g_active = outer_;
    // Size 0 with the release flag gives back the whole reservation, which is the form the
    // platform's VirtualFree asks for.
    game_.virtual_free(k_sim_drawables_base, 0, k_mem_release);
}

// ---- Pages ---------------------------------------------------------------------------------

std::uint64_t SimDrawables::next_pages(std::size_t pages) {
    // used_pages_ is a position in the arena, not a count of committed pages: it also covers the
    // pages that callers skip with ++used_pages_ to leave them uncommitted.
    if ((used_pages_ + pages) * k_page_size > k_sim_drawables_reserve) {
        give_up("the arena is full");
    }
    const std::uint64_t address = k_sim_drawables_base + used_pages_ * k_page_size;
    if (game_.virtual_alloc(address, pages * k_page_size, k_mem_commit, k_page_readwrite) !=
        address) {
        give_up("cannot commit arena pages");
    }
    used_pages_ += pages;
    return address;
}

// Cuts a record from a shared page at the next multiple of 16. With 0x28 bytes used, a request for
// 0x10 starts at 0x30 and leaves 0x40 used. The page needs its address first: a default Page would
// yield addresses near 0.
std::uint64_t SimDrawables::take(Page& page, std::size_t size) {
    page.used = round_up(page.used, 16);
    if (page.used + size > k_page_size) {
        give_up("a record page is full");
    }
    const std::uint64_t at = page.address + page.used;
    page.used += size;
    return at;
}

// Places the bytes against the end of fresh pages. With pages of 4096 bytes, a 24-byte buffer
// starts at offset 4072, and the byte after it is already on the uncommitted page. The size rule
// keeps the start aligned to 4; it is aligned to 8 only if the size is a multiple of 8.
std::uint64_t SimDrawables::buffer(const void* bytes, std::size_t size) {
    if (size == 0 || size % 4 != 0) {
        give_up("a buffer must be a non-zero multiple of 4 bytes");
    }
    const std::size_t pages = round_up(size, k_page_size) / k_page_size;
    const std::uint64_t first = next_pages(pages);
    ++used_pages_; // stays reserved: untouchable
    const std::uint64_t start = first + pages * k_page_size - size;
    if (bytes != nullptr) {
        std::memcpy(reinterpret_cast<void*>(start), bytes, size);
    }
    return start;
}

// Same placement against the page end, but nothing is copied in; the caller fills the memory.
std::uint64_t SimDrawables::scratch(std::size_t size) {
    return buffer(nullptr, size);
}

void SimDrawables::protect(std::uint64_t address, std::uint64_t size, std::uint32_t protection) {
    if (!game_.virtual_protect(address, size, protection, nullptr)) {
        give_up("cannot protect arena pages");
    }
}

// The pages stay reserved and next_pages does not go back to them, so a freed address does not
// become valid again later.
void SimDrawables::decommit(std::uint64_t address, std::uint64_t size) {
    if (!game_.virtual_free(address, size, k_mem_decommit)) {
        give_up("cannot decommit arena pages");
    }
}

std::uint64_t SimDrawables::bad_pointer(BadPointer kind, std::uint64_t good) const {
    switch (kind) {
    case BadPointer::Null:
        return 0;
    case BadPointer::Unmapped:
        return unmapped_;
    case BadPointer::Guard:
        return guard_;
    case BadPointer::NoAccess:
        return no_access_;
    case BadPointer::Freed:
        return freed_;
    case BadPointer::Misaligned:
        // The only kind that uses `good`. The address stays inside the good record, so it can be
        // read and fails only an alignment check; this needs `good` itself to be aligned.
        return good + 2;
    case BadPointer::Stale:
        // The stale page is committed and readable, so a readability check lets this pointer
        // through; only the content behind it is wrong.
        return stale_;
    }
    return 0;
}

void SimDrawables::poke(std::uint64_t address, const void* bytes, std::size_t size) {
    game_.poke(address, bytes, size);
}

void SimDrawables::peek(std::uint64_t address, void* out, std::size_t size) const {
    game_.peek(address, out, size);
}

// Asks the region registry about each page the range touches. Eight bytes at 0xFFC reach into a
// second page of 4096 bytes, so both pages must pass. An empty range counts as unreadable.
bool SimDrawables::readable(std::uint64_t address, std::uint64_t size) const {
    if (size == 0) {
        return false;
    }
    for (std::uint64_t page = address & ~(k_page_size - 1); page < address + size;
         page += k_page_size) {
        // The mask 0xEE holds the page protections that allow reading; it leaves out no-access
        // (0x01) and execute-only (0x10). The guard flag needs its own test because it is set on
        // top of a protection that would pass.
        const MemoryBasicInformation info = game_.regions().query(page);
        if (info.state != k_mem_commit || (info.protect & k_page_guard) != 0 ||
            (info.protect & 0xEE) == 0) {
            return false;
        }
    }
    return true;
}

// Each bad page is followed by a skipped one that stays uncommitted, so a read running off its end
// does not reach the next page's content.
void SimDrawables::build_bad_pages() {
    unmapped_ = k_sim_drawables_base + 0x10000000; // no allocation reaches here
    freed_ = next_pages(1);
    ++used_pages_;
    guard_ = next_pages(1);
    ++used_pages_;
    no_access_ = next_pages(1);
    ++used_pages_;
    stale_ = next_pages(1);
    ++used_pages_;
    // Leftovers: plausible pointers into the freed page, counts that look small.
    for (std::uint64_t at = 0; at < k_page_size; at += 8) {
        // A reader that follows a stale word lands 0x10 bytes into the freed page and faults
        // there, because that page is decommitted below.
        write_raw<std::uint64_t>(stale_ + at, freed_ + 0x10);
        write_raw<std::uint64_t>(guard_ + at, freed_ + 0x10);
        write_raw<std::uint64_t>(freed_ + at, stale_);
    }
    // Protecting and decommitting come last: the loop above writes to the guard and freed pages,
    // which have to be writable until then.
    protect(guard_, k_page_size, k_page_readwrite | k_page_guard);
    protect(no_access_, k_page_size, k_page_noaccess);
    decommit(freed_, k_page_size);
}

// ---- Content -------------------------------------------------------------------------------

std::uint64_t SimDrawables::new_texture() {
    // at() throws if build_shaders has not made this page yet, where operator[] would quietly add
    // a Page at address 0. The whole fixture shares the page, which holds 64 textures of 0x40
    // bytes if pages are 4096 bytes.
    const std::uint64_t t = take(pages_.at("textures"), 0x40);
    write_raw<std::uint32_t>(t, 0x54584554); // "TEXT"
    return t;
}

// Two paths start at each shader: shader, effect, description and entries tell which slot a
// parameter hash has, and shader, block and slot array hold the texture. parameter_number follows
// the first path and slot_texture the second; the slot number in the entry joins them.
void SimDrawables::build_shaders() {
    pages_["textures"].address = next_pages(1);
    const auto texture = [&]() { return new_texture(); };
    struct Spec {
        std::vector<std::uint32_t> hashes;
        std::vector<std::uint8_t> types;
    };
    // k_sim_normal sits in slot 0 of the first shader, slot 2 of the second and slot 1 of the
    // third, so a slot found for one shader does not fit the others.
    const Spec specs[3] = {{{k_sim_normal, k_sim_tint}, {0, 1}},
                           {{k_sim_diffuse, k_sim_specular, k_sim_normal}, {0, 0, 0}},
                           {{k_sim_diffuse, k_sim_normal}, {0, 0}}};
    // References into a std::map stay valid when other kinds of page are inserted later.
    Page& shaders = pages_["shaders"];
    Page& effects = pages_["effects"];
    Page& descriptions = pages_["parameter descriptions"];
    Page& blocks = pages_["parameter blocks"];
    for (Page* p : {&shaders, &effects, &descriptions, &blocks}) {
        p->address = next_pages(1);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        SimShader& s = records_.shaders[i];
        s.hashes = specs[i].hashes;
        const std::size_t n = s.hashes.size();
        std::vector<std::uint8_t> entries(n * k_entry_size, 0);
        for (std::size_t j = 0; j < n; ++j) {
            put_at<std::uint32_t>(entries, j * k_entry_size, s.hashes[j]);
            put_at<std::uint16_t>(entries, j * k_entry_size + k_entry_slot,
                                  static_cast<std::uint16_t>(j));
            entries[j * k_entry_size + k_entry_type] = specs[i].types[j];
            // An entry of another type keeps its slot with 0 in it, so entry j and slot j stay in
            // step. In the first shader the tint entry has slot 1 and no texture.
            s.textures.push_back(specs[i].types[j] == 0 ? texture() : 0);
        }
        s.entries = buffer(entries.data(), entries.size());
        s.slots = buffer(s.textures.data(), s.textures.size() * 8);
        s.parameters = take(descriptions, 0x100);
        write_raw<std::uint8_t>(s.parameters + k_description_count, static_cast<std::uint8_t>(n));
        write_raw<std::uint64_t>(s.parameters + k_description_entries, s.entries);
        s.effect = take(effects, 0x10);
        write_raw<std::uint64_t>(s.effect, s.parameters);
        s.block = take(blocks, 0x20);
        write_raw<std::uint64_t>(s.block + k_block_slots, s.slots);
        s.shader = take(shaders, 0x20);
        write_raw<std::uint64_t>(s.shader, s.effect);
        write_raw<std::uint64_t>(s.shader + k_shader_block, s.block);
    }
    Page& groups = pages_["shader groups"];
    groups.address = next_pages(1);
    // Group 0 holds shaders 0 and 1, group 1 only shader 2. The shader indices in build_models
    // count inside the group of their drawable, not over all three shaders.
    const std::vector<std::uint64_t> arrays[2] = {
        {records_.shaders[0].shader, records_.shaders[1].shader}, {records_.shaders[2].shader}};
    for (std::size_t g = 0; g < 2; ++g) {
        records_.shader_arrays[g] = buffer(arrays[g].data(), arrays[g].size() * 8);
        records_.shader_groups[g] = take(groups, 0x20);
        write_raw<std::uint64_t>(records_.shader_groups[g] + k_group_shaders,
                                 records_.shader_arrays[g]);
        write_raw<std::uint16_t>(records_.shader_groups[g] + k_group_count,
                                 static_cast<std::uint16_t>(arrays[g].size()));
    }
}

// Builds one geometry with the buffers it points to, and keeps both addresses and written values
// in records_.geometries[index] for comparison. n must be at least 3, and so must the rest that
// the last meshlet gets after groups of 64; palette_size must not be 0, since the bone index is
// taken modulo it.
void SimDrawables::build_geometry(std::size_t index, std::uint32_t n, std::uint8_t palette_size,
                                  bool wide_blend_indices) {
    SimGeometry& g = records_.geometries[index];
    g.vertex_count = n;
    const std::uint8_t blend_size = wide_blend_indices ? 16 : 4;
    // Positions start after a header of 32 words, 128 bytes. With n = 40 the weights start at 128
    // + 320 = 448 and the bone indices at 448 + 160 = 608. Rounding matters for other counts: n =
    // 41 gives 456, which becomes 464.
    g.slot_offsets[0] = 128;
    g.slot_offsets[16] = static_cast<std::uint32_t>(round_up(128 + 8 * n, 16));
    g.slot_offsets[20] = static_cast<std::uint32_t>(round_up(g.slot_offsets[16] + 4 * n, 16));
    g.slot_sizes[0] = 8;
    g.slot_sizes[16] = 4;
    g.slot_sizes[20] = blend_size;
    g.slot_formats[0] = k_format_position;
    g.slot_formats[16] = k_format_weights;
    g.slot_formats[20] = wide_blend_indices ? k_format_bones_wide : k_format_bones;
    // One bit per slot in use: 0, 16 and 20, together 0x110001. It has to agree with the slots
    // given an offset, size and format above.
    g.slot_mask = 1ull << 0 | 1ull << 16 | 1ull << 20;
    // Slot 20 comes last, so its end is the end of the data. Its offset is a multiple of 16 and
    // its elements have 4 or 16 bytes, so the total meets buffer's rule of 4. For n = 40 it is 608
    // + 160 = 768.
    g.vertex_data_bytes = g.slot_offsets[20] + std::uint64_t{blend_size} * n;
    // The low bits stay below 1 << 10, so they do not touch the vertex count above them. For n =
    // 40 the word is 40 * 1024 + 341 = 41301.
    g.capacity_word = n << 10 | k_capacity_low_bits;

    // Vertex bytes: the header, packed positions climbing a column, full weights on one bone.
    std::vector<std::uint8_t> bytes(g.vertex_data_bytes, 0);
    const auto word = [&](std::size_t i, std::uint32_t v) { put_at(bytes, 4 * i, v); };
    // The upper 24 bits of these words hold half the slot's offset, which loses nothing because
    // the offsets are multiples of 16. With n = 40 the second word is 224 << 8 | 0x10 = 0xE010.
    word(0, g.slot_offsets[0] / 2 << 8 | 0x01);
    word(1, g.slot_offsets[16] / 2 << 8 | 0x10);
    word(2, g.slot_offsets[20] / 2 << 8 | 0x14);
    word(23, 0x2A);
    // Words 24 to 26 are the origin and 28 to 30 the step of one packed unit. x and y cover -0.25
    // to 0.25 in 24 bits, z covers 0 to 1.8 in 16 bits.
    word(24, std::bit_cast<std::uint32_t>(-0.25f));
    word(25, std::bit_cast<std::uint32_t>(-0.25f));
    word(26, std::bit_cast<std::uint32_t>(0.0f));
    word(27, 0);
    word(28, std::bit_cast<std::uint32_t>(0.5f / 16777215.0f));
    word(29, std::bit_cast<std::uint32_t>(0.5f / 16777215.0f));
    word(30, std::bit_cast<std::uint32_t>(1.8f / 65535.0f));
    word(31, std::bit_cast<std::uint32_t>(1.0f));
    for (std::uint32_t v = 0; v < n; ++v) {
        // The multiplications may wrap, which is defined for unsigned values and spreads x and y
        // over their 24 bits while giving a vertex the same place each time. Vertex 0 gets a = 0
        // and b = 0x800000: x at -0.25 and y about 0.
        const std::uint32_t a = (v * 2654435761u) >> 8;
        const std::uint32_t b = (v * 40503u + 0x800000u) & 0xFFFFFF;
        // Climbs from 0 at the first vertex to 65535 at the last, which is a height of 1.8. The
        // division needs n above 1, and the product fits 32 bits up to v = 65537.
        const std::uint32_t c = v * 65535u / (n - 1);
        // Each position takes 64 bits: x has the upper 24 of the first word, y is split into its
        // low byte there and its upper 16 bits in the second word, and z has the upper half of the
        // second.
        put_at<std::uint32_t>(bytes, 128 + 8 * v, a << 8 | (b & 0xFF));
        put_at<std::uint32_t>(bytes, 132 + 8 * v, b >> 8 | c << 16);
        // The other three weights stay 0, so the whole weight of 255, which is 1.0 in this format,
        // is on the first bone.
        bytes[g.slot_offsets[16] + 4 * v] = 255;
        // This is a position in the model's palette, not a bone number. With a palette of 3,
        // vertices 0 to 4 get 0, 1, 2, 0, 1.
        const std::uint8_t bone = static_cast<std::uint8_t>(v % palette_size);
        // Writing the lowest byte is enough for both formats: the buffer starts zeroed and the
        // platform is little-endian, so a 32-bit index reads the same value.
        bytes[g.slot_offsets[20] + blend_size * v] = bone;
    }
    g.vertex_data = buffer(bytes.data(), bytes.size());

    Page& layouts = pages_["vertex layouts"];
    Page& formats = pages_["vertex formats"];
    Page& vertex_buffers = pages_["vertex buffers"];
    Page& index_buffers = pages_["index buffers"];
    Page& descriptors = pages_["meshlet descriptors"];
    Page& meshlet_buffers = pages_["meshlet buffers"];
    Page& geometries = pages_["geometries"];
    for (Page* p : {&layouts, &formats, &vertex_buffers, &index_buffers, &descriptors,
                    &meshlet_buffers, &geometries}) {
        // build_geometry runs six times per wearer; the first run makes the pages and the others
        // share them. add_wearer sets the addresses back to 0 to get fresh ones.
        if (p->address == 0) {
            p->address = next_pages(1);
        }
    }
    g.layout = take(layouts, 0x140);
    std::memcpy(reinterpret_cast<void*>(g.layout), g.slot_offsets.data(), 52 * 4);
    std::memcpy(reinterpret_cast<void*>(g.layout + k_layout_sizes), g.slot_sizes.data(), 52);
    write_raw<std::uint32_t>(g.layout + k_layout_capacity, g.capacity_word);
    g.vertex_format = take(formats, 0x50);
    write_raw<std::uint64_t>(g.vertex_format + k_format_mask, g.slot_mask);
    std::memcpy(reinterpret_cast<void*>(g.vertex_format + k_format_formats), g.slot_formats.data(),
                52);
    g.vertex_buffer = take(vertex_buffers, 0x48);
    write_raw<std::uint32_t>(g.vertex_buffer + k_buffer_count, n);
    // The sum of the three slot sizes, although the slots lie in separate runs: 8 + 4 + 4 = 16
    // with byte indices and 8 + 4 + 16 = 28 with wide ones.
    write_raw<std::uint16_t>(g.vertex_buffer + k_buffer_stride,
                             static_cast<std::uint16_t>(8 + 4 + blend_size));
    write_raw<std::uint64_t>(g.vertex_buffer + k_buffer_data, g.vertex_data);
    write_raw<std::uint64_t>(g.vertex_buffer + k_vertex_buffer_layout, g.layout);

    // Meshlets of up to 64 vertices in order, each a strip of triangles.
    std::vector<std::uint32_t> counts;
    // For n = 72 this gives meshlets of 64 and 8 vertices.
    for (std::uint32_t first = 0; first < n; first += k_meshlet_vertices) {
        counts.push_back(std::min(k_meshlet_vertices, n - first));
    }
    const auto m = static_cast<std::uint32_t>(counts.size());
    // The second word is a place for the total number of triangles, which is known only after the
    // loop and filled in then.
    std::vector<std::uint32_t> words = {m | 0x80000000u, 0, n};
    std::vector<std::uint32_t> triangles;
    std::uint32_t first_vertex = 0;
    for (const std::uint32_t count : counts) {
        // A strip of count vertices has count - 2 triangles. Fewer than three vertices would make
        // tris - 1 wrap around in the next line.
        const std::uint32_t tris = count - 2;
        // Both counts are stored less one, so 64 vertices fit in 7 bits as 63. A meshlet of 40
        // vertices and 38 triangles has 39 | 37 << 7 = 4775 in its lower half.
        words.push_back((count - 1) | (tris - 1) << 7 | 0x4000u << 16); // radius 2.0 as a half
        // triangles.size() is read before this meshlet adds its own, so it is the index of its
        // first triangle. The two numbers share a word, so each must stay below 65536.
        words.push_back(first_vertex | static_cast<std::uint32_t>(triangles.size()) << 16);
        words.push_back(0x007FF7FF);
        words.push_back(0x7DF00809);
        for (std::uint32_t t = 0; t < tris; ++t) {
            // Corners are numbered inside the meshlet, 7 bits each. Triangle 1 joins vertices 1, 2
            // and 3 and is stored as 1 | 2 << 7 | 3 << 14 = 49409.
            triangles.push_back(t | (t + 1) << 7 | (t + 2) << 14);
        }
        first_vertex += count;
    }
    g.triangle_count = static_cast<std::uint32_t>(triangles.size());
    words[1] = g.triangle_count;
    words.insert(words.end(), triangles.begin(), triangles.end());
    // The vertex list maps each vertex to itself, two 16-bit numbers to a word. With an odd n the
    // last word has 0 in its upper half.
    for (std::uint32_t v = 0; v < n; v += 2) {
        words.push_back(v | (v + 1 < n ? (v + 1) << 16 : 0));
    }
    g.meshlet_count = m;
    g.meshlet_word_count = static_cast<std::uint32_t>(words.size());
    // Meshlets start at bit 0, triangles at bit 16 and vertices at bit 40. For n = 40 that is 1,
    // 38 and 40, or 0x280000260001. The counts are widened first, because shifting a 32-bit value
    // by 40 is undefined.
    g.descriptor_word = m | std::uint64_t{g.triangle_count} << 16 | std::uint64_t{n} << 40;
    g.meshlet_words = buffer(words.data(), words.size() * 4);
    g.meshlet_buffer = take(meshlet_buffers, 0x40);
    write_raw<std::uint32_t>(g.meshlet_buffer + k_buffer_count, g.meshlet_word_count);
    write_raw<std::uint64_t>(g.meshlet_buffer + k_buffer_data, g.meshlet_words);
    // A made-up number that differs for each index; no code here reads memory through it.
    write_raw<std::uint64_t>(g.meshlet_buffer + k_buffer_gpu, 0x100000000000ull + index * 0x100000);
    g.meshlet_descriptor = take(descriptors, 0x10);
    write_raw<std::uint64_t>(g.meshlet_descriptor, g.meshlet_buffer);
    write_raw<std::uint64_t>(g.meshlet_descriptor + k_descriptor_word, g.descriptor_word);
    g.index_buffer = take(index_buffers, 0x40);
    // The index buffer record gets a count, a stride and a GPU address but no bytes. The triangles
    // themselves exist only in the meshlet words.
    write_raw<std::uint32_t>(g.index_buffer + k_buffer_count, 3 * g.triangle_count);
    write_raw<std::uint16_t>(g.index_buffer + k_buffer_stride, 2);
    write_raw<std::uint64_t>(g.index_buffer + k_buffer_gpu, 0x200000000000ull + index * 0x100000);

    g.geometry = take(geometries, 0x50);
    write_raw<std::uint64_t>(g.geometry + k_geometry_vertex_buffer, g.vertex_buffer);
    write_raw<std::uint64_t>(g.geometry + k_geometry_index_buffer, g.index_buffer);
    write_raw<std::uint64_t>(g.geometry + k_geometry_format, g.vertex_format);
    write_raw<std::uint64_t>(g.geometry + k_geometry_meshlets, g.meshlet_descriptor);
}

// Needs the six geometries built first: model k takes geometries 2k and 2k + 1 and is the only
// model of lod k.
void SimDrawables::build_models() {
    Page& models = pages_["models"];
    Page& lods = pages_["lods"];
    models.address = next_pages(1);
    lods.address = next_pages(1);
    const std::vector<std::uint16_t> shader_indices[3] = {{1, 0}, {0, 0}, {1, 0}};
    // The palette lengths 4, 3 and 2 must match the palette sizes that build_wearer_records passes
    // to build_geometry, or vertices would name bones past the palette's end.
    const std::vector<std::uint32_t> palettes[3] = {
        {k_sim_bone_tags[1], k_sim_bone_tags[2], k_sim_bone_tags[3], k_sim_bone_tags[7]},
        {k_sim_bone_tags[1], k_sim_bone_tags[10], k_sim_bone_tags[11]},
        {k_sim_bone_tags[6], k_sim_bone_tags[7]}};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint64_t pair[2] = {records_.geometries[2 * k].geometry,
                                       records_.geometries[2 * k + 1].geometry};
        records_.geometry_arrays[k] = buffer(pair, sizeof pair);
        records_.shader_index_arrays[k] =
            buffer(shader_indices[k].data(), shader_indices[k].size() * 2);
        records_.palette_tags[k] = palettes[k];
        records_.palettes[k] = buffer(palettes[k].data(), palettes[k].size() * 4);
        const std::uint64_t model = take(models, 0x30);
        records_.models[k] = model;
        write_raw<std::uint64_t>(model + k_model_geometries, records_.geometry_arrays[k]);
        write_raw<std::uint16_t>(model + k_model_geometry_count, 2);
        write_raw<std::uint16_t>(model + k_model_palette_count,
                                 static_cast<std::uint16_t>(palettes[k].size()));
        write_raw<std::uint64_t>(model + k_model_shader_indices, records_.shader_index_arrays[k]);
        write_raw<std::uint64_t>(model + k_model_palette, records_.palettes[k]);
        records_.model_arrays[k] = buffer(&model, 8);
        records_.lods[k] = take(lods, 0x10);
        write_raw<std::uint64_t>(records_.lods[k], records_.model_arrays[k]);
        write_raw<std::uint16_t>(records_.lods[k] + k_lod_count, 1);
    }
}

void SimDrawables::build_drawables() {
    // The table has room for four drawables and three are filled, so the last entry stays zero.
    std::vector<std::uint8_t> table(4 * k_drawable_entry, 0);
    records_.drawable_table = buffer(table.data(), table.size());
    // Drawables 0 and 2 use shader group 0 and drawable 1 uses group 1. The part entries in
    // build_ped_records repeat this pairing and must change with it.
    const std::size_t groups[3] = {0, 1, 0};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint64_t d = records_.drawable_table + k * k_drawable_entry;
        records_.drawables[k] = d;
        write_raw<std::uint64_t>(d + k_drawable_group, records_.shader_groups[groups[k]]);
        write_raw<std::uint64_t>(d + k_drawable_lod0, records_.lods[k]);
    }
    Page& fragment = pages_["fragment"];
    fragment.address = next_pages(1);
    records_.table_word = take(fragment, 0x10);
    write_raw<std::uint64_t>(records_.table_word, records_.drawable_table);
}

void SimDrawables::build_ped_records() {
    // Components: {drawable, shader group} per entry.
    const std::vector<std::array<std::size_t, 2>> tables[2] = {{{0, 0}, {1, 1}, {2, 0}}, {{2, 0}}};
    for (std::size_t r = 0; r < 2; ++r) {
        std::vector<std::uint8_t> entries(tables[r].size() * k_component_size, 0);
        for (std::size_t c = 0; c < tables[r].size(); ++c) {
            const std::uint64_t drawable = records_.drawables[tables[r][c][0]];
            const std::uint64_t group = records_.shader_groups[tables[r][c][1]];
            const std::size_t at = c * k_component_size;
            // All levels of a part point at the same drawable and group. When high_level_ is off,
            // the two words at 0x30 and 0x38 stay zero.
            for (const std::uint64_t level : {k_component_low, k_component_mid, k_component_high}) {
                if (level == k_component_high && !high_level_) {
                    continue;
                }
                put_at(entries, at + level, drawable);
                put_at(entries, at + level + 8, group);
            }
            entries[at + k_component_flags] = 1;
        }
        records_.component_tables[r] = buffer(entries.data(), entries.size());
        // Each render data has a page of its own, so protecting or freeing one leaves the other
        // readable.
        Page& page = pages_[r == 0 ? "render data 1" : "render data 2"];
        page.address = next_pages(1);
        const std::uint64_t data = take(page, 0x400);
        records_.render_data[r] = data;
        write_raw<std::uint32_t>(data + k_render_data_count,
                                 static_cast<std::uint32_t>(tables[r].size()));
        write_raw<std::uint64_t>(data + k_render_data_entries, records_.component_tables[r]);
        write_raw<std::uint32_t>(data + k_render_data_word, 7);
        write_raw<std::uint64_t>(data + k_render_data_mask, 0);
    }
    Page& page = pages_["draw object"];
    page.address = next_pages(1);
    records_.draw_object = take(page, 0x200);
    write_raw<std::uint64_t>(records_.draw_object + k_draw_object_first, records_.render_data[0]);
    write_raw<std::uint64_t>(records_.draw_object + k_draw_object_second, records_.render_data[1]);
}

std::vector<SimBone> SimDrawables::fixture_bones() {
    return std::vector<SimBone>(k_bones.begin(), k_bones.end());
}

std::vector<std::uint32_t> SimDrawables::fixture_part_sizes() {
    return std::vector<std::uint32_t>(k_part_bones.begin(), k_part_bones.end());
}

void SimDrawables::build_skeleton() {
    // The fixture's skeleton goes through the same builder as those of add_skeleton. Its addresses
    // are then copied into records_, where the two-element arrays rely on k_part_bones having two
    // parts.
    fixture_skeleton_ = build_skeleton_records(fixture_bones(), fixture_part_sizes(), k_third_count,
                                               pages_["skeleton parts"], pages_["skeleton"]);
    records_.bone_array = fixture_skeleton_.bone_array;
    for (std::size_t p = 0; p < 2; ++p) {
        records_.parents[p] = fixture_skeleton_.parents[p];
        records_.poses[p] = fixture_skeleton_.poses[p];
        records_.skeleton_parts[p] = fixture_skeleton_.parts[p];
    }
    records_.skeleton = fixture_skeleton_.skeleton;
    records_.parent_matrix = fixture_skeleton_.parent_matrix;
}

// Pages in the fixture's order: the bone array, the parts page, each part's arrays, the
// skeleton page.
SimSkeleton SimDrawables::build_skeleton_records(const std::vector<SimBone>& bone_list,
                                                 const std::vector<std::uint32_t>& part_sizes,
                                                 std::int32_t third_count, Page& parts_page,
                                                 Page& skeleton_page) {
    const std::size_t n = bone_list.size();
    SimSkeleton out;
    out.bone_count = static_cast<std::uint32_t>(n);
    // Transforms: local ones (to the parent inside the part), the base, the model-space ones,
    // then the transform slot of every bone (bone i uses slot i), padded to 4 bytes.
    std::vector<std::uint8_t> bones(round_up((2 * n + 1) * k_transform_size + 2 * n, 4), 0);
    std::size_t part_first = 0;
    std::vector<std::vector<std::int16_t>> parents(part_sizes.size());
    std::vector<std::vector<std::array<float, 12>>> poses(part_sizes.size());
    for (std::size_t p = 0; p < part_sizes.size(); ++p) {
        for (std::size_t i = part_first; i < part_first + part_sizes[p]; ++i) {
            // The default pose is the model-space place relative to the parent's.
            const SimBone& b = bone_list[i];
            const Quat q = turn_of(b);
            std::array<float, 12> local = transform_of(q, b.x, b.y, b.z);
            if (b.parent >= 0) {
                // Parents count from the start of the part, so part_first turns them into a
                // position in the whole list.
                const SimBone& up = bone_list[part_first + static_cast<std::size_t>(b.parent)];
                const Quat back = conjugate(turn_of(up));
                // The local transform undoes the parent's turn, so that parent times local gives
                // the model-space place again. Spine0 and Pelvis both turn 90 degrees about z, so
                // Spine0's local rotation is none and its local offset is (0, 0, 0.1).
                const std::array<float, 3> t = turned(back, b.x - up.x, b.y - up.y, b.z - up.z);
                local = transform_of(product(back, q), t[0], t[1], t[2]);
            }
            put_at(bones, i * k_transform_size, local);
            // Model-space transforms start at n + 1, since position n belongs to the base.
            put_at(bones, (n + 1 + i) * k_transform_size, transform_of(q, b.x, b.y, b.z));
            put_at(bones, (2 * n + 1) * k_transform_size + 2 * i, static_cast<std::int16_t>(i));
            parents[p].push_back(b.parent);
            poses[p].push_back(local);
            out.tags.push_back(b.tag);
        }
        part_first += part_sizes[p];
    }
    if (part_first != n) {
        give_up("the parts do not add up to the bones");
    }
    // The base is the identity, which agrees with bones without a parent: their local transform
    // equals their model-space one.
    put_at(bones, n * k_transform_size, transform_of({0, 0, 0, 1}, 0, 0, 0));
    out.bone_array = buffer(bones.data(), bones.size());

    parts_page.address = next_pages(1);
    for (std::size_t p = 0; p < part_sizes.size(); ++p) {
        std::vector<std::int16_t>& part_parents = parents[p];
        if (part_parents.size() % 2 != 0) {
            part_parents.push_back(-1); // a buffer is a multiple of 4 bytes
        }
        out.parents.push_back(buffer(part_parents.data(), part_parents.size() * 2));
        out.poses.push_back(buffer(poses[p].data(), poses[p].size() * k_transform_size));
        out.parts.push_back(take(parts_page, 0x70));
        write_raw<std::uint64_t>(out.parts[p] + k_part_poses, out.poses[p]);
        write_raw<std::uint64_t>(out.parts[p] + k_part_parents, out.parents[p]);
        // The count comes from part_sizes because the parents array may have a padding entry at
        // its end.
        write_raw<std::uint16_t>(out.parts[p] + k_part_bone_count,
                                 static_cast<std::uint16_t>(part_sizes[p]));
    }
    skeleton_page.address = next_pages(1);
    out.skeleton = take(skeleton_page, 0x1E0);
    out.parent_matrix = take(skeleton_page, k_matrix_size);
    const std::uint64_t s = out.skeleton;
    write_raw<std::uint64_t>(s, out.bone_array);
    write_raw<std::uint64_t>(s + k_skeleton_parent_matrix, out.parent_matrix);
    write_raw<std::int32_t>(s + k_skeleton_part_count, static_cast<std::int32_t>(out.parts.size()));
    for (std::size_t p = 0; p < out.parts.size(); ++p) {
        // The part pointers lie inside the skeleton record itself, from 0x18 on. The 16 parts that
        // add_skeleton allows end at 0x98, far before the next field at 0x1D0.
        write_raw<std::uint64_t>(s + k_skeleton_parts + 8 * p, out.parts[p]);
    }
    write_raw<std::int32_t>(s + k_skeleton_third, third_count);
    write_raw<std::uint32_t>(s + k_skeleton_bones, static_cast<std::uint32_t>(n));
    write_raw<std::int32_t>(s + k_skeleton_transforms, static_cast<std::int32_t>(n));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(reinterpret_cast<void*>(out.parent_matrix), identity, sizeof identity);
    return out;
}

const SimSkeleton& SimDrawables::add_skeleton(const std::vector<SimBone>& bones,
                                              const std::vector<std::uint32_t>& part_sizes) {
    if (bones.empty() || part_sizes.empty() || part_sizes.size() > 16) {
        give_up("a skeleton needs bones and 1..16 parts");
    }
    Page parts;
    Page page;
    // The two pages are local, so this skeleton shares none with the fixture's and leaves pages_
    // alone. Holding it by unique_ptr keeps the returned reference valid when skeletons_ grows.
    skeletons_.push_back(std::make_unique<SimSkeleton>(build_skeleton_records(
        bones, part_sizes, static_cast<std::int32_t>(bones.size()), parts, page)));
    return *skeletons_.back();
}

void SimDrawables::wear_skeleton(std::uint64_t ped, std::uint64_t skeleton) {
    // The address is stored unchecked, so a bad pointer can be handed out as a ped's skeleton too.
    // skeleton_for looks here first, which makes this entry win over wear.
    worn_skeletons_[ped] = skeleton;
}

const SimSkeleton* SimDrawables::skeleton_at(std::uint64_t skeleton) const {
    if (skeleton == fixture_skeleton_.skeleton) {
        return &fixture_skeleton_;
    }
    for (const auto& built : skeletons_) {
        if (built->skeleton == skeleton) {
            return built.get();
        }
    }
    // An address that was not built here is unknown, and bone_index then answers that it found
    // nothing.
    return nullptr;
}

void SimDrawables::wear(std::uint64_t ped) {
    // Only the ped's draw object pointer changes. wearer_ remembers a single ped, so after a
    // second call the first keeps its draw object but no longer gets the fixture's skeleton.
    game_.poke(ped + k_ped_draw_object, &records_.draw_object, 8);
    wearer_ = ped;
}

void SimDrawables::build_wearer_records() {
    // The two counts based on host_vertices_ let the constructor's caller size the geometries; the
    // others are fixed.
    const std::uint32_t counts[6] = {host_vertices_, 40, host_vertices_ + 8, 24, 60, 36};
    for (std::size_t g = 0; g < 6; ++g) {
        // 4 - g / 2 in whole numbers gives palettes of 4, 4, 3, 3, 2 and 2 bones, the same pair
        // for both geometries of a model. Geometry 5 alone gets the wide bone indices.
        build_geometry(g, counts[g], static_cast<std::uint8_t>(4 - g / 2), g == 5);
    }
    build_models();
    build_drawables();
    build_ped_records();
}

SimDrawableRecords SimDrawables::add_wearer(std::uint64_t ped, SimWearerStyle style) {
    // The builders fill `records_` on the record pages by kind: they build the new wearer there
    // on fresh pages, and the fixture's own records come back afterwards.
    const SimDrawableRecords fixture = records_;
    std::map<std::string, Page> pages = pages_;
    for (auto& [name, page] : pages_) {
        // The texture page is left out of both the reset and the restore, so its fill level only
        // moves forward and no texture address is handed out twice.
        if (name != "textures") {
            page = {};
        }
    }
    // Without this style the new wearer keeps the fixture's shader groups, so a texture set on a
    // group of one wearer shows on the other as well.
    if (style.plain_group) {
        Page& groups = pages_["shader groups"];
        groups.address = next_pages(1);
        // Both groups become the same one with only shader 0, which has no diffuse or specular
        // parameter, so a texture set by those hashes changes nothing on this wearer.
        const std::uint64_t shaders[1] = {records_.shaders[0].shader};
        const std::uint64_t array = buffer(shaders, sizeof shaders);
        const std::uint64_t group = take(groups, 0x20);
        write_raw<std::uint64_t>(group + k_group_shaders, array);
        write_raw<std::uint16_t>(group + k_group_count, 1);
        records_.shader_groups = {group, group};
        records_.shader_arrays = {array, array};
    }
    high_level_ = style.high_level;
    build_wearer_records();
    // The flag is read only while part entries are built; it goes back to its normal state for the
    // next wearer.
    high_level_ = true;
    // Must be copied before records_ gets the fixture's records back, because the builders leave
    // the new addresses there alone.
    SimDrawableRecords made = records_;
    records_ = fixture;
    for (auto& [name, page] : pages_) {
        if (name != "textures") {
            page = pages[name];
        }
    }
    game_.poke(ped + k_ped_draw_object, &made.draw_object, 8);
    // records_ is the fixture's again at this point, so added wearers share its skeleton until
    // wear_skeleton gives them another.
    worn_skeletons_[ped] = records_.skeleton;
    return made;
}

// ---- Snapshots -----------------------------------------------------------------------------

SimDrawables::Snapshot SimDrawables::snapshot() const {
    Snapshot s;
    s.base = k_sim_drawables_base;
    // Covers everything handed out so far, including skipped and unreadable pages, so that byte i
    // belongs to address base + i.
    s.bytes.resize(used_pages_ * k_page_size);
    game_.peek(s.base, s.bytes.data(), s.bytes.size());
    return s;
}

std::vector<SimDrawables::ByteRun> SimDrawables::diff(const Snapshot& before,
                                                      const Snapshot& after) {
    std::vector<ByteRun> runs;
    const std::size_t size = std::max(before.bytes.size(), after.bytes.size());
    // Bytes beyond the shorter snapshot count as 0, so pages added between the two show up only
    // where they hold something else.
    const auto byte = [](const Snapshot& s, std::size_t i) {
        return i < s.bytes.size() ? s.bytes[i] : std::uint8_t{0};
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (byte(before, i) == byte(after, i)) {
            continue;
        }
        // The last run ends at its address plus its length; a difference right there extends it
        // and any other starts a new run. Changes at 0x10, 0x11 and 0x13 give one run of two bytes
        // and one of a single byte.
        if (runs.empty() || runs.back().address + runs.back().before.size() != before.base + i) {
            runs.push_back({before.base + i, {}, {}});
        }
        runs.back().before.push_back(byte(before, i));
        runs.back().after.push_back(byte(after, i));
    }
    return runs;
}

std::string SimDrawables::describe(const std::vector<ByteRun>& runs) {
    std::string text;
    // The longest piece is an address: 0x, 16 digits, a colon and the final zero make 20
    // characters. A run comes out as "0x1000: 01 02 -> 03 04".
    char piece[32];
    for (const ByteRun& run : runs) {
        std::snprintf(piece, sizeof piece, "%#llx:", static_cast<unsigned long long>(run.address));
        text += piece;
        for (const std::uint8_t b : run.before) {
            std::snprintf(piece, sizeof piece, " %02x", b);
            text += piece;
        }
        text += " ->";
        for (const std::uint8_t b : run.after) {
            std::snprintf(piece, sizeof piece, " %02x", b);
            text += piece;
        }
        text += "\n";
    }
    return text;
}

// ---- Game functions ------------------------------------------------------------------------

std::uint64_t SimDrawables::skeleton_for(std::uint64_t entity) const {
    // A skeleton given to this ped by name wins over the fixture's. Entity 0 gets no skeleton even
    // if one was stored for it.
    if (const auto worn = worn_skeletons_.find(entity);
        entity != 0 && worn != worn_skeletons_.end()) {
        return worn->second;
    }
    return entity != 0 && entity == wearer_ ? records_.skeleton : 0;
}

bool SimDrawables::bone_index(std::uint64_t skeleton, std::uint32_t tag,
                              std::int32_t* index) const {
    const SimSkeleton* known = skeleton_at(skeleton);
    if (known == nullptr) {
        return false;
    }
    if (std::find(indexless_tags_.begin(), indexless_tags_.end(), tag) != indexless_tags_.end()) {
        // Answers success without writing *index, so the caller's variable keeps what it held
        // before the call.
        return true;
    }
    // Tags are stored in bone order through all parts, so the index does not restart in the second
    // part: L_UpperArm has index 8.
    const auto found = std::find(known->tags.begin(), known->tags.end(), tag);
    if (found == known->tags.end()) {
        return false;
    }
    *index = static_cast<std::int32_t>(found - known->tags.begin());
    return true;
}

std::uint8_t SimDrawables::parameter_number(std::uint64_t description, std::uint32_t hash) const {
    // The game reads the description's count and entries; unreadable ones would crash it.
    if (!readable(description + k_description_count, 1) ||
        !readable(description + k_description_entries, 8)) {
        game_.host().report("the parameter lookup was given an unreadable description");
        return 0;
    }
    const auto count = get<std::uint8_t>(description + k_description_count);
    const auto entries = get<std::uint64_t>(description + k_description_entries);
    // An empty description needs no readable entries; the count is tested first because readable
    // refuses a size of 0.
    if (count != 0 && !readable(entries, count * k_entry_size)) {
        game_.host().report("the parameter lookup was given unreadable parameter entries");
        return 0;
    }
    for (std::uint8_t i = 0; i < count; ++i) {
        if (get<std::uint32_t>(entries + i * k_entry_size) == hash) {
            // Counted from 1 to keep 0 free for "not found". The count is a byte, so the highest
            // answer is 255 and still fits.
            return static_cast<std::uint8_t>(i + 1);
        }
    }
    return 0;
}

std::uint64_t SimDrawables::bound_texture(std::uint64_t block, std::uint16_t slot) const {
    if (!readable(block + k_block_slots, 8)) {
        game_.host().report("the texture lookup was given an unreadable parameter block");
        return 0;
    }
    const auto slots = get<std::uint64_t>(block + k_block_slots);
    // The block has no slot count to check against. The slot arrays from build_shaders end at a
    // page end, so the first slot past them is already unreadable and gets reported.
    if (!readable(slots + std::uint64_t{slot} * 8, 8)) {
        game_.host().report("the texture lookup was given an unreadable slot");
        return 0;
    }
    return get<std::uint64_t>(slots + std::uint64_t{slot} * 8);
}

} // namespace quarn::sim

namespace quarn::sim {

// ---- Texture dictionaries and texture functions ----------------------------------------------

std::int32_t SimDrawables::add_dictionary(std::span<const std::uint64_t> textures) {
    // The tables are made by the first call, so without dictionaries the game's words for them
    // stay as they were.
    if (asset_entries_ == 0) {
        std::vector<std::uint8_t> table(k_assets_entries + 8, 0);
        const std::uint64_t record = buffer(table.data(), table.size());
        asset_entries_ = scratch(k_dictionaries_max * k_asset_size);
        store_slots_ = scratch(k_dictionaries_max * 8);
        write_raw<std::uint64_t>(record + k_assets_entries, asset_entries_);
        game_.write<std::uint64_t>(k_sim_asset_table, record);
        game_.write<std::uint64_t>(k_sim_store_slots, store_slots_);
        game_.write<std::uint32_t>(k_sim_store_stride, 8);
        pages_["dictionaries"].address = next_pages(1);
        pages_["dictionary arrays"].address = next_pages(1);
    }
    if (dictionaries_ == k_dictionaries_max) {
        give_up("too many texture dictionaries");
    }
    const std::uint32_t id = dictionaries_++;
    Page& arrays = pages_.at("dictionary arrays");
    // One element more than needed, so that an empty dictionary still gets arrays of its own and
    // not an address shared with the next record.
    const std::uint64_t hashes = take(arrays, 4 * textures.size() + 4);
    const std::uint64_t list = take(arrays, 8 * textures.size() + 8);
    for (std::size_t i = 0; i < textures.size(); ++i) {
        // Hashes are made from the position in the list, so they repeat in each dictionary.
        write_raw<std::uint32_t>(hashes + 4 * i, 0x7E570000u + static_cast<std::uint32_t>(i));
        write_raw<std::uint64_t>(list + 8 * i, textures[i]);
    }
    const std::uint64_t dictionary = take(pages_.at("dictionaries"), 0x40);
    const auto count = static_cast<std::uint16_t>(textures.size());
    write_raw<std::uint64_t>(dictionary + k_dictionary_hashes, hashes);
    write_raw<std::uint16_t>(dictionary + k_dictionary_hash_count, count);
    write_raw<std::uint64_t>(dictionary + k_dictionary_textures, list);
    write_raw<std::uint16_t>(dictionary + k_dictionary_texture_count, count);
    // The store slot differs from the id, so that a reader that mixes them up finds nothing.
    const std::uint32_t slot = k_dictionaries_max - 1 - id;
    write_raw<std::uint64_t>(store_slots_ + 8 * slot, dictionary);
    const std::uint64_t entry = asset_entries_ + id * k_asset_size;
    write_raw<std::uint32_t>(entry, k_sim_dictionary_kind);
    write_raw<std::uint32_t>(entry + k_asset_value, 0x40000000u | slot); // high bits are flags
    const std::uint64_t record = game_.read<std::uint64_t>(k_sim_asset_table);
    // Raised after the entry is filled in, so the count does not cover an unfinished one.
    write_raw<std::uint32_t>(record + k_assets_count, dictionaries_);
    // The full size and not the number made so far: slots are filled from the top, so even the
    // first dictionary sits in slot 15.
    game_.write<std::uint32_t>(k_sim_store_count, k_dictionaries_max);
    return static_cast<std::int32_t>(id);
}

std::uint64_t SimDrawables::dictionary(std::int32_t id) const {
    // Works only for an id that add_dictionary returned, since the slot table does not exist
    // before its first call.
    const std::uint32_t slot = k_dictionaries_max - 1 - static_cast<std::uint32_t>(id);
    return get<std::uint64_t>(store_slots_ + 8 * slot);
}

void SimDrawables::set_dictionary_kind(std::int32_t id, std::uint32_t kind) {
    // Changes the asset entry alone; the store slot still holds the dictionary, so only a reader
    // that checks the kind notices.
    put<std::uint32_t>(asset_entries_ + static_cast<std::uint64_t>(id) * k_asset_size, kind);
}

std::uint64_t SimDrawables::slot_texture(std::uint64_t shader, std::uint16_t slot) const {
    // Reads without the checks of bound_texture, so the shader must be one with intact records.
    const auto block = get<std::uint64_t>(shader + k_shader_block);
    const auto slots = get<std::uint64_t>(block + k_block_slots);
    return get<std::uint64_t>(slots + std::uint64_t{slot} * 8);
}

std::uint64_t SimDrawables::large_group(std::uint32_t count) {
    const SimShader& model = records_.shaders[1];
    // Shader 2, for example, is at 0xC0, its block at 0xE0 and its slots at 0x100. Three slots are
    // enough because every shader borrows the effect, and so the three parameters, of shader 1.
    constexpr std::uint64_t k_stride = 0x60; // shader, its block, its three slots
    // scratch refuses a size of 0, so a group needs at least one shader.
    const std::uint64_t records = scratch(count * k_stride);
    std::vector<std::uint64_t> shaders(count);
    // The shaders start with the same three textures but have slots of their own, so a change to
    // one does not show in the others.
    const std::uint64_t textures[3] = {new_texture(), new_texture(), new_texture()};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t shader = records + i * k_stride;
        write_raw<std::uint64_t>(shader, model.effect);
        write_raw<std::uint64_t>(shader + k_shader_block, shader + 0x20);
        write_raw<std::uint64_t>(shader + 0x20 + k_block_slots, shader + 0x40);
        std::memcpy(reinterpret_cast<void*>(shader + 0x40), textures, sizeof textures);
        shaders[i] = shader;
    }
    const std::uint64_t array = buffer(shaders.data(), shaders.size() * 8);
    const std::uint64_t group = scratch(0x20);
    write_raw<std::uint64_t>(group + k_group_shaders, array);
    // The record's count has 16 bits, so count must stay below 65536.
    write_raw<std::uint16_t>(group + k_group_count, static_cast<std::uint16_t>(count));
    return group;
}

void SimDrawables::set_group_texture(std::uint64_t group, std::uint32_t hash,
                                     std::uint64_t texture) {
    // Logged before any check, so a call that is then refused still shows in the list.
    texture_calls_.push_back({TextureCall::Kind::SetGroup, group, hash, 0, 0, texture, 0});
    if (!readable(group, 0x20)) {
        game_.host().report("the texture set was given an unreadable shader group");
        return;
    }
    // The game walks every shader of the group, however many.
    const auto array = get<std::uint64_t>(group + k_group_shaders);
    const auto count = get<std::uint16_t>(group + k_group_count);
    if (!readable(array, std::uint64_t{count} * 8)) {
        game_.host().report("the texture set was given an unreadable shader array");
        return;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto shader = get<std::uint64_t>(array + 8 * i);
        const auto effect = get<std::uint64_t>(shader);
        const auto description = get<std::uint64_t>(effect);
        const std::uint8_t number = parameter_number(description, hash);
        // A shader without this parameter is passed over and keeps its textures; the walk goes on
        // with the next.
        if (number == 0) {
            continue;
        }
        const auto entries = get<std::uint64_t>(description + k_description_entries);
        // The number counts from 1, the entries from 0. For k_sim_normal in group 0, shader 0
        // answers 1 and leads to slot 0, shader 1 answers 3 and leads to slot 2.
        const auto slot = get<std::uint16_t>(entries + (number - 1) * k_entry_size + k_entry_slot);
        const auto block = get<std::uint64_t>(shader + k_shader_block);
        const auto slots = get<std::uint64_t>(block + k_block_slots);
        put<std::uint64_t>(slots + std::uint64_t{slot} * 8, texture);
    }
}

void SimDrawables::put_back_texture(std::uint64_t shader, std::uint16_t slot, std::uint8_t value,
                                    std::uint64_t texture, std::uint64_t extra) {
    texture_calls_.push_back({TextureCall::Kind::PutBack, shader, 0, slot, value, texture, extra});
    if (!readable(shader, 0x20)) {
        game_.host().report("the texture put-back was given an unreadable shader");
        return;
    }
    const auto block = get<std::uint64_t>(shader + k_shader_block);
    const auto slots = get<std::uint64_t>(block + k_block_slots);
    // Only the texture reaches the slot; value and extra are kept in the log for the caller to
    // compare.
    put<std::uint64_t>(slots + std::uint64_t{slot} * 8, texture);
}

void SimDrawables::release_block(std::uint64_t block, std::uint64_t size) {
    // Nothing is freed: the call is only logged, and the block's memory stays as it is.
    texture_calls_.push_back({TextureCall::Kind::ReleaseBlock, block, 0, 0, 0, 0, size});
}

// ---- The buffer constructor ----------------------------------------------------------------

std::uint64_t SimDrawables::create_buffer(const std::array<std::uint64_t, 9>& args) {
    constexpr std::uint64_t k_record_size = 0x80;
    constexpr std::uint64_t k_gpu_base = 0x300000000000;
    BufferCall call;
    call.args = args;
    // The 32-bit arguments arrive in 64-bit slots whose upper halves the caller need not clear.
    for (const std::size_t i : {0, 1, 2, 4, 5, 6}) {
        // Argument 3 is a pointer and keeps all its bits, as do the last two.
        call.args[i] &= 0xFFFFFFFF;
    }
    const std::uint64_t count = call.args[0];
    const std::uint64_t size = call.args[1];
    if (args[3] == 0) {
        game_.host().report("the buffer constructor was given no initial data");
    } else {
        // The first word of the initial data is the address of the bytes and the second their
        // number.
        std::memcpy(call.initial.data(), reinterpret_cast<const void*>(args[3]),
                    sizeof call.initial);
        // Both factors were cut to 32 bits, so the product cannot overflow 64. On a mismatch
        // call.bytes stays empty, which makes the creation fail below.
        if (call.initial[1] < count * size || call.initial[0] == 0) {
            game_.host().report("the buffer constructor's initial data does not match its size");
        } else {
            const auto* from = reinterpret_cast<const std::uint8_t*>(call.initial[0]);
            call.bytes.assign(from, from + call.initial[1]);
        }
    }
    // The size of the log counts earlier calls, failed ones included. With a limit of 2, the first
    // two calls may succeed and the third and later ones answer 0. A failed call is logged too,
    // but without a record address.
    if (buffer_calls_.size() >= buffers_fail_from_ || call.bytes.empty()) {
        buffer_calls_.push_back(std::move(call));
        return 0;
    }
    // A page of its own per buffer: a test tells the new buffers by their pages.
    Page records{next_pages(1), 0};
    const std::uint64_t record = take(records, k_record_size);
    const std::uint64_t first = take(records, 0x40);
    const std::uint64_t second = take(records, 0x40);
    std::vector<std::uint8_t> padded = call.bytes;
    // buffer takes multiples of 4, so 6 bytes are stored as 8. The log keeps the bytes without the
    // padding.
    padded.resize(round_up(padded.size(), 4));
    const std::uint64_t data = buffer(padded.data(), padded.size());
    write_raw<std::uint32_t>(record + k_buffer_count, static_cast<std::uint32_t>(count));
    write_raw<std::uint16_t>(record + k_buffer_stride, static_cast<std::uint16_t>(size));
    write_raw<std::uint64_t>(record + k_buffer_data, data);
    write_raw<std::uint64_t>(record + 0x20, first);
    write_raw<std::uint64_t>(record + 0x28, second);
    // The size is read before this call is logged, so it is the call's own index: the first call
    // gets the base and the second 0x100000 more.
    write_raw<std::uint64_t>(record + k_buffer_gpu, k_gpu_base + 0x100000 * buffer_calls_.size());
    call.buffer = record;
    buffer_calls_.push_back(std::move(call));
    return record;
}

// ---- Tampering -------------------------------------------------------------------------------

void SimDrawables::rewrite_descriptor_word(std::size_t geometry, std::uint64_t word) {
    // Only the memory changes; records_ keeps the original word, which can be used to put it back.
    put(records_.geometries[geometry].meshlet_descriptor + k_descriptor_word, word);
}

void SimDrawables::rewrite_vertex_bytes(std::size_t geometry, std::size_t size) {
    // Starts at the header, so a size up to 128 leaves the vertices alone. It must not exceed
    // vertex_data_bytes, since the page behind the data is not committed.
    refill(records_.geometries[geometry].vertex_data, size, 0x5A);
}

void SimDrawables::rewrite_hidden_bytes(std::uint64_t drawable, std::uint8_t fill) {
    std::array<std::uint8_t, 16> bytes;
    bytes.fill(fill);
    // These 16 bytes lie outside the two fields that build_drawables fills, so the drawable's
    // links to its group and lod stay intact.
    poke(drawable + 0x80, bytes.data(), bytes.size());
}

void SimDrawables::refill(std::uint64_t address, std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    peek(address, bytes.data(), size);
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(seed + i * 0x3B);
        // Each byte is sure to change: where the pattern meets the old value, its bits are
        // flipped. With seed 0x5A, byte 1 becomes 0x95, or 0x6A if it was 0x95 already.
        if (b == bytes[i]) {
            b ^= 0xFF;
        }
        bytes[i] = b;
    }
    poke(address, bytes.data(), size);
}

} // namespace quarn::sim
