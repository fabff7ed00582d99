// More peds' drawing records on the simulated drawables, as the NPC mesh upkeep meets them: draw
// objects of a test's own with render data and 96-byte part entries, drawables of their own (a
// copy of a fixture drawable with its own model, shader indices and, when asked, its own vertex
// layout mask), shader groups of chosen fixture shaders, and in a render data the draw list
// (+0x30), the per-part slot table (+0x10), the per-part asset records (+0x20) and the table of
// palette copies (+0x90). Beside them the game's asset store with its keep and release functions
// as recording stubs.
//
//   SimDrawables drawables(game);
//   SimPedParts parts(drawables);
//   const std::uint64_t d = parts.add_drawable(0, parts.add_shader_group({shader0}));
//   SimPedParts::DrawObject npc = parts.add_draw_object({{{.high = d, .high_group = g}}});
//   parts.dress(ped.address, npc.draw_object);
//
// What the draw list, the slot table, the asset records and the store mean to the game beyond
// the words read and written here is not documented; the simulation keeps only those words.
// Records are carved out of arena buffers that end before an untouchable page. Offsets restated
// here from the documents.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quarn::sim {

class SimDrawables;

// The asset store's globals (image offsets) and its two functions, each (store id, asset id, 2).
inline constexpr std::uint64_t k_sim_asset_store_id = 0xA92E708;         // u32
inline constexpr std::uint64_t k_sim_asset_store_entries = 0xA92E738;    // address of the entries
inline constexpr std::uint64_t k_sim_asset_store_entry_size = 0xA92E740; // u32
inline constexpr std::uint64_t k_sim_asset_store_count = 0xA92E744;      // u32
inline constexpr std::uint64_t k_sim_asset_store_loaded = 0xA92E760;     // address of the bit array
inline constexpr std::uint64_t k_sim_fn_keep_asset = 0x528D8A0;
inline constexpr std::uint64_t k_sim_fn_release_asset = 0x528D980;
// What the fixture's store holds.
inline constexpr std::uint32_t k_sim_store_id = 0x5A;
inline constexpr std::uint32_t k_sim_store_assets = 512;
inline constexpr std::uint32_t k_sim_store_entry_size = 16;
// The "none" high-detail asset id of an asset record (its low 22 bits).
inline constexpr std::uint32_t k_sim_no_asset = 0x3FFFFF;

class SimPedParts {
public:
    // Places the two store functions (they only record) and builds an empty store.
    explicit SimPedParts(SimDrawables& drawables);
    SimPedParts(const SimPedParts&) = delete;
    SimPedParts& operator=(const SimPedParts&) = delete;

    // A shader group of these shaders (fixture shader addresses).
    std::uint64_t add_shader_group(std::span<const std::uint64_t> shaders);
    // A drawable like fixture drawable `like` (0..2) drawn with `group`, with a model of its own
    // (the same geometries, its own shader-index array), so that rewriting its shader indices
    // leaves every other drawable alone. A non-zero `layout_mask` gives its first geometry a
    // vertex format of its own with that slot mask.
    std::uint64_t add_drawable(std::size_t like, std::uint64_t group,
                               std::uint64_t layout_mask = 0);
    // The address of a drawable's shader-index array (its model's +0x20).
    std::uint64_t shader_indices_of(std::uint64_t drawable) const;

    // One part entry: the drawable and shader group of each detail level.
    struct Part {
        std::uint64_t low = 0, low_group = 0;   // +0x00, +0x08
        std::uint64_t mid = 0, mid_group = 0;   // +0x18, +0x20
        std::uint64_t high = 0, high_group = 0; // +0x30, +0x38
    };
    struct DrawObject {
        std::uint64_t draw_object = 0;
        std::vector<std::uint64_t> render_data; // first (+0x158), then second (+0x150)
        std::vector<std::uint64_t> part_tables;
        // Part entry `p` of render data `r`.
        std::uint64_t entry(std::size_t r, std::size_t p) const { return part_tables[r] + 96 * p; }
    };
    // A draw object with one render data per list of parts (one or two lists).
    DrawObject add_draw_object(const std::vector<std::vector<Part>>& render_data);
    // The ped's draw object word (+0x28) from now on.
    void dress(std::uint64_t ped, std::uint64_t draw_object);

    // --- Render data extras (each also written into the render data's word) ---
    // A zeroed draw list of `parts` 80-byte blocks (+0x30); its address.
    std::uint64_t add_draw_list(std::uint64_t render_data, std::uint32_t parts);
    // Item `k` (0..2) of part `p`'s block: a drawable and the object drawn for it.
    void set_draw_item(std::uint64_t draw_list, std::uint32_t part, std::uint32_t k,
                       std::uint64_t drawable, std::uint64_t drawn);
    // A per-part slot table (+0x10) of 16-byte slots whose first words are `first_words`.
    std::uint64_t add_slot_table(std::uint64_t render_data,
                                 std::span<const std::uint64_t> first_words);
    // Per-part asset records (+0x20) of 272 bytes with these high-detail ids at +0x30.
    std::uint64_t add_asset_records(std::uint64_t render_data, std::span<const std::uint32_t> ids);
    // A table of palette copies (+0x90): for each list, a writable block of a 16-bit leader and
    // the values; answers the address of each list's first value.
    std::vector<std::uint64_t>
    add_palette_maps(std::uint64_t render_data,
                     const std::vector<std::vector<std::uint16_t>>& maps);

    // --- The asset store ---
    // Asset `id` loaded, its entry naming an object whose +0x30 is `drawable`.
    void load_asset(std::uint32_t id, std::uint64_t drawable);
    struct AssetCall {
        std::uint64_t store = 0;
        std::uint64_t id = 0;
        std::uint64_t mode = 0;
        friend bool operator==(const AssetCall&, const AssetCall&) = default;
    };
    std::vector<AssetCall> keeps() const;
    std::vector<AssetCall> releases() const;

private:
    // Zeroed bytes carved out of arena buffers, 16-aligned.
    std::uint64_t carve(std::size_t size);
    std::vector<AssetCall> asset_calls(std::uint64_t offset) const;

    SimDrawables& drawables_;
    std::uint64_t block_ = 0;
    std::uint64_t block_end_ = 0;
    std::uint64_t store_entries_ = 0;
    std::uint64_t store_loaded_ = 0;
    std::vector<std::uint64_t> own_models_; // drawable, model pairs
};

} // namespace quarn::sim
