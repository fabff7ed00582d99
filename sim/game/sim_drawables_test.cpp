/*
 * Checks that the simulated drawables hold the layout, page protection and answers that other
 * tests build on. The fixture spawns a ped and dresses it in the drawables, and most tests then
 * follow the recorded addresses and compare the bytes there with the records. Page state is asked
 * through the game's own import slots, and game functions are called at their image offsets, so
 * both go the way library code goes. Snapshots taken before and after a change show which arena
 * bytes it touched. The arena has a fixed address, so one instance must be gone before the next is
 * made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn-rt/host_link.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_game.hpp"

using namespace quarn::sim;
using quarn::rt::GameImport;
using quarn::rt::GameTable;

namespace {

// Adds the function's slot offset to the image base and reads the pointer stored there, so the
// call goes wherever the import slot points at that moment. Fn can't be deduced and must match the
// imported function's signature exactly.
template <class Fn>
Fn import_of(GameImport function) {
    const GameTable* table = QUARN_GAME_TABLE;
    const std::uint32_t rva = table->import_slots[static_cast<std::size_t>(function)];
    return *reinterpret_cast<Fn*>(QUARN_LINK.image_base + rva);
}

// The memory map as the library sees it: the simulated query natively, Windows' own under Wine.
MemoryBasicInformation query(std::uint64_t address) {
    using QueryFn = std::size_t(QUARN_WINAPI*)(void*, const void*, void*, std::size_t);
    using ProcessFn = void*(QUARN_WINAPI*)();
    // Zeroed first, so a query that writes nothing leaves state 0, which readable_page rejects.
    MemoryBasicInformation info{};
    import_of<QueryFn>(GameImport::VirtualQueryEx)(
        import_of<ProcessFn>(GameImport::GetCurrentProcess)(), reinterpret_cast<void*>(address),
        &info, sizeof info);
    return info;
}

// The mask 0xEE takes in the Windows protections that allow reading and leaves out PAGE_NOACCESS
// (0x01) and PAGE_EXECUTE (0x10). The guard bit needs its own test: a read-write guard page is
// 0x104, which passes the mask through its 0x04 although the first touch would fault.
bool readable_page(const MemoryBasicInformation& info) {
    return info.state == k_mem_commit && (info.protect & k_page_guard) == 0 &&
           (info.protect & 0xEE) != 0;
}

class SimDrawablesTest : public ::testing::Test {
protected:
    SimDrawablesTest() {
        // query() calls both of these through the import slots, so they are set up before a test
        // body can ask about a page.
        game.use_real_import(GameImport::VirtualQueryEx);
        game.use_real_import(GameImport::GetCurrentProcess);
        // The ped must exist first, because wear writes the draw object's address into the ped's
        // own record.
        ped = world.spawn_ped({1, 2, 3});
        drawables.wear(ped.address);
    }
    template <class Fn>
    Fn function(std::uint64_t offset) {
        // The offset is relative to the image, and the cast checks nothing: Fn must carry the
        // calling convention and argument types of the function at that offset.
        return reinterpret_cast<Fn>(game.address(offset));
    }
    const SimDrawableRecords& r() const { return drawables.records(); }

    // Declaration order matters: each simulation object is built from one above it, and
    // destruction runs in reverse, so the drawables go before the game and the game before the
    // host.
    SimHost host;
    SimGame game{host};
    SimEntities world{game};
    SimDrawables drawables{game};
    SimEntity ped;
};

} // namespace

TEST_F(SimDrawablesTest, ArenaSitsAtItsFixedAddressAndTheMapKnowsIt) {
    // The end is exclusive: the base plus 0x800000 gives 0x445241D70000, the first address outside
    // the arena.
    const std::uint64_t end = k_sim_drawables_base + k_sim_drawables_reserve;
    for (const std::uint64_t record : {r().draw_object, r().render_data[0], r().drawable_table,
                                       r().geometries[5].meshlet_words, r().skeleton}) {
        EXPECT_GE(record, k_sim_drawables_base);
        EXPECT_LT(record, end);
        EXPECT_TRUE(readable_page(query(record)));
    }
    // Windows reports the start of the whole reservation for a page inside it, so this shows that
    // the arena begins at its base and not within a larger block.
    EXPECT_EQ(query(k_sim_drawables_base).allocation_base, k_sim_drawables_base);
    std::uint64_t word = 0;
    std::memcpy(&word, reinterpret_cast<const void*>(ped.address + 0x28), 8);
    EXPECT_EQ(word, r().draw_object);
}

TEST(SimDrawables, SameLayoutAndBytesEveryTime) {
    SimHost host;
    SimGame game{host};
    SimDrawableRecords first;
    SimDrawables::Snapshot bytes;
    {
        // The inner scope destroys this instance before the next one claims the same address. The
        // records and the snapshot are copies declared outside it, so they outlive the arena they
        // describe.
        SimDrawables drawables(game);
        first = drawables.records();
        bytes = drawables.snapshot();
    }
    SimDrawables again(game);
    EXPECT_EQ(again.records().draw_object, first.draw_object);
    EXPECT_EQ(again.records().geometries[3].vertex_data, first.geometries[3].vertex_data);
    EXPECT_EQ(again.records().bone_array, first.bone_array);
    EXPECT_TRUE(SimDrawables::diff(bytes, again.snapshot()).empty());
}

TEST_F(SimDrawablesTest, BuffersEndAtAPageBoundaryBeforeAnUntouchablePage) {
    struct Buffer {
        const char* name;
        std::uint64_t start, length;
    };
    // Lengths are worked out here from the layout instead of read back. The bone array has 12
    // transform slots, so 2 * 12 + 1 = 25 records of 48 bytes and 12 two-byte record numbers, 1224
    // bytes in all. The first part's 8 parents take 16 bytes, and the drawable table counts its
    // empty fourth entry.
    std::vector<Buffer> buffers = {
        {"component table 1", r().component_tables[0], 3 * 96},
        {"component table 2", r().component_tables[1], 96},
        {"drawable table", r().drawable_table, 4 * 272},
        {"bone array", r().bone_array, 25 * 48 + 24},
        {"parents", r().parents[0], 16},
        {"poses", r().poses[1], 4 * 48},
    };
    for (std::size_t k = 0; k < 3; ++k) {
        // Each model has two geometries, hence two 8-byte pointers and two 16-bit shader indices.
        // A shader parameter takes 16 bytes in the entries and 8 in the slots, so shader 1 with
        // three parameters has 48 and 24.
        buffers.push_back({"palette", r().palettes[k], r().palette_tags[k].size() * 4});
        buffers.push_back({"shader indices", r().shader_index_arrays[k], 4});
        buffers.push_back({"geometries", r().geometry_arrays[k], 16});
        buffers.push_back({"models", r().model_arrays[k], 8});
        buffers.push_back({"entries", r().shaders[k].entries, r().shaders[k].hashes.size() * 16});
        buffers.push_back({"slots", r().shaders[k].slots, r().shaders[k].hashes.size() * 8});
    }
    for (const SimGeometry& g : r().geometries) {
        buffers.push_back({"vertex data", g.vertex_data, g.vertex_data_bytes});
        buffers.push_back({"meshlet words", g.meshlet_words, g.meshlet_word_count * 4ull});
    }
    for (const Buffer& b : buffers) {
        SCOPED_TRACE(b.name);
        const std::uint64_t end = b.start + b.length;
        // A buffer is pushed against the end of its page, so its start follows from its length:
        // with 4096-byte pages the 1224-byte bone array starts 2872 bytes into one. Lengths that
        // are multiples of 4 keep the start aligned.
        EXPECT_EQ(end % k_page_size, 0u);
        EXPECT_EQ(b.start % 4, 0u);
        // The last byte must be readable and the very next one uncommitted, so that an overrun of
        // a single byte already faults.
        EXPECT_TRUE(readable_page(query(end - 1)));
        EXPECT_NE(query(end).state, k_mem_commit);
    }
    EXPECT_GE(r().geometries[0].vertex_count, 1000u);
    EXPECT_GE(r().geometries[2].vertex_count, 1000u);
    // Tens of pages.
    EXPECT_LE(drawables.snapshot().bytes.size(), 128 * k_page_size);
}

TEST_F(SimDrawablesTest, PagesTakeEveryProtectionAndKeepTheirBytes) {
    const std::uint64_t model = r().models[1];
    // Read while the page is still plain read-write, as the value that each protection below must
    // leave alone.
    const std::uint64_t model_bytes = drawables.get<std::uint64_t>(model + 8);
    struct Row {
        std::uint32_t protection;
        std::uint32_t state;
    };
    for (const Row& row : {Row{k_page_noaccess, k_mem_commit}, Row{k_page_readonly, k_mem_commit},
                           Row{k_page_readwrite | k_page_guard, k_mem_commit},
                           Row{k_page_readwrite, k_mem_commit}}) {
        SCOPED_TRACE(row.protection);
        // Eight bytes are named, but protection works on whole pages, so the other records on this
        // page change with it.
        drawables.protect(model, 8, row.protection);
        const MemoryBasicInformation info = query(model);
        EXPECT_EQ(info.state, row.state);
        EXPECT_EQ(info.protect, row.protection);
        // get must reach the bytes even under no-access or guard protection, where an ordinary
        // read would fault.
        EXPECT_EQ(drawables.get<std::uint64_t>(model + 8), model_bytes);
    }
    // This comes after the loop because it destroys the bytes the loop compares. The page goes
    // back to reserved, and get then answers 0 instead of faulting.
    drawables.decommit(model, 8);
    EXPECT_EQ(query(model).state, k_mem_reserve);
    EXPECT_EQ(drawables.get<std::uint64_t>(model + 8), 0u);
    // The bad targets are what they say.
    const std::uint64_t good = r().geometries[0].geometry;
    EXPECT_EQ(drawables.bad_pointer(BadPointer::Null, good), 0u);
    EXPECT_EQ(drawables.bad_pointer(BadPointer::Misaligned, good), good + 2);
    // Unmapped and freed differ in the map: the first address belongs to no reservation, while the
    // second is still reserved but has lost its memory.
    EXPECT_EQ(query(drawables.bad_pointer(BadPointer::Unmapped, good)).state, k_mem_free);
    EXPECT_EQ(query(drawables.bad_pointer(BadPointer::Freed, good)).state, k_mem_reserve);
    EXPECT_EQ(query(drawables.bad_pointer(BadPointer::Guard, good)).protect,
              k_page_readwrite | k_page_guard);
    EXPECT_EQ(query(drawables.bad_pointer(BadPointer::NoAccess, good)).protect, k_page_noaccess);
    // A stale pointer passes a check of its own page. Only following the word found there leads to
    // a page that can't be read, so a reader must check each step.
    const std::uint64_t stale = drawables.bad_pointer(BadPointer::Stale, good);
    EXPECT_TRUE(readable_page(query(stale)));
    EXPECT_FALSE(readable_page(query(drawables.get<std::uint64_t>(stale))));
}

TEST_F(SimDrawablesTest, SnapshotDiffShowsExactlyTheBytesWritten) {
    const SimDrawables::Snapshot before = drawables.snapshot();
    // The second 16-bit index, which is 0 beforehand. Both bytes of 0xBEEF are non-zero, so the
    // change shows as one run of two bytes, low byte first.
    const std::uint64_t at = r().shader_index_arrays[0] + 2;
    drawables.put<std::uint16_t>(at, 0xBEEF);
    drawables.protect(r().models[0], 8, k_page_noaccess); // unreadable pages still compare
    std::vector<SimDrawables::ByteRun> runs = SimDrawables::diff(before, drawables.snapshot());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].address, at);
    EXPECT_EQ(runs[0].before, (std::vector<std::uint8_t>{0x00, 0x00}));
    EXPECT_EQ(runs[0].after, (std::vector<std::uint8_t>{0xEF, 0xBE}));
    char expected[64];
    std::snprintf(expected, sizeof expected, "%#llx: 00 00 -> ef be\n",
                  static_cast<unsigned long long>(at));
    EXPECT_EQ(SimDrawables::describe(runs), expected);
    // Putting the old value back must empty the diff, even though the models' page is still
    // no-access: a snapshot compares bytes, not protection.
    drawables.put<std::uint16_t>(at, 0);
    EXPECT_TRUE(SimDrawables::diff(before, drawables.snapshot()).empty());
}

TEST_F(SimDrawablesTest, GameFunctionsAnswerFromTheRecords) {
    using SkeletonOfFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t);
    using BoneIndexFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t, std::uint32_t, std::int32_t*);
    using NumberFn = std::uint8_t(QUARN_WINAPI*)(std::uint64_t, std::uint32_t, std::uint64_t);
    using TextureFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint16_t);
    const auto skeleton_of = function<SkeletonOfFn>(k_sim_fn_skeleton_of);
    EXPECT_EQ(skeleton_of(ped.address), r().skeleton);
    // Only the ped's exact address is known to the lookup; an address further into the record gets
    // no skeleton.
    EXPECT_EQ(skeleton_of(ped.address + 0x200), 0u);

    const auto bone_index = function<BoneIndexFn>(k_sim_fn_bone_index);
    std::int32_t index = -1;
    EXPECT_EQ(bone_index(r().skeleton, k_sim_bone_tags[k_sim_head_bone], &index), 1);
    EXPECT_EQ(index, 7);
    // Not reset again before the last check of this group, so the final -1 also proves that the
    // two failed lookups in between wrote nothing.
    index = -1;
    EXPECT_EQ(bone_index(r().skeleton, 0x12345678, &index), 0);
    // The tag is a real one, so the refusal comes from the skeleton address alone.
    EXPECT_EQ(bone_index(r().skeleton + 16, k_sim_bone_tags[1], &index), 0);
    drawables.answer_without_index(k_sim_bone_tags[1]);
    EXPECT_EQ(bone_index(r().skeleton, k_sim_bone_tags[1], &index), 1);
    EXPECT_EQ(index, -1);

    const auto number = function<NumberFn>(k_sim_fn_parameter_number);
    const SimShader& s1 = r().shaders[1];
    // Parameter numbers count from 1 and 0 means absent: in shader 1 diffuse is entry 0 and
    // answers 1, normal is entry 2 and answers 3. The texture lookup below takes the slot itself,
    // counted from 0.
    EXPECT_EQ(number(s1.parameters, k_sim_diffuse, 0), 1);
    EXPECT_EQ(number(s1.parameters, k_sim_normal, 0), 3);
    EXPECT_EQ(number(r().shaders[0].parameters, k_sim_diffuse, 0), 0);
    const auto texture = function<TextureFn>(k_sim_fn_bound_texture);
    EXPECT_EQ(texture(s1.block, 1), s1.textures[1]);
    EXPECT_NE(s1.textures[1], 0u);
    // Nothing has been reported up to here, so the two problems counted at the end come from the
    // two unreadable reads.
    EXPECT_TRUE(host.take_problems().empty());

    // The game would fault on unreadable records: the simulation says so instead.
    drawables.protect(s1.parameters, 8, k_page_noaccess);
    // The answer 0 is the same as for a parameter the shader lacks; only the reported problem
    // tells the two apart.
    EXPECT_EQ(number(s1.parameters, k_sim_diffuse, 0), 0);
    drawables.protect(s1.slots, 8, k_page_noaccess);
    EXPECT_EQ(texture(s1.block, 0), 0u);
    EXPECT_EQ(host.take_problems().size(), 2u);
}

TEST_F(SimDrawablesTest, RecordsHoldWhatTheLayoutPromises) {
    const SimGeometry& g = r().geometries[0];
    EXPECT_EQ(drawables.get<std::uint64_t>(g.geometry + 0x08), g.vertex_buffer);
    EXPECT_EQ(drawables.get<std::uint64_t>(g.vertex_buffer + 0x40), g.layout);
    // The vertex count sits above the low 10 bits of this word, so 1000 vertices are stored as
    // 1000 << 10 = 1024000 plus whatever those bits hold.
    EXPECT_EQ(drawables.get<std::uint32_t>(g.layout + 0x138) >> 10, 1000u);
    EXPECT_EQ(drawables.get<std::uint64_t>(g.vertex_format + 0x08), g.slot_mask);
    EXPECT_EQ(g.slot_mask, 1ull | 1ull << 16 | 1ull << 20);
    EXPECT_NE(drawables.get<std::uint64_t>(g.meshlet_buffer + 0x38), 0u);
    // One word packs three counts: meshlets in the low 15 bits, triangles in the 24 bits from bit
    // 16, and vertices from bit 40 up.
    const std::uint64_t descriptor = drawables.get<std::uint64_t>(g.meshlet_descriptor + 8);
    EXPECT_EQ(descriptor & 0x7FFF, 16u); // ceil(1000 / 64) meshlets
    // The first meshlet word repeats the meshlet count with its top bit set, 0x80000010 for 16
    // meshlets.
    EXPECT_EQ(drawables.get<std::uint32_t>(g.meshlet_words), 16u | 0x80000000u);
    EXPECT_EQ(descriptor >> 40, 1000u);
    EXPECT_EQ(descriptor >> 16 & 0xFFFFFF, g.triangle_count);
    // The skeleton's slot table and the head's model-space translation.
    const std::uint64_t d = 12;
    // The record numbers follow all 25 records: 48 + 96 * 12 = 1200, and bone 7 is 14 bytes
    // further on. Each bone uses the slot of its own index, so 7 is expected.
    EXPECT_EQ(drawables.get<std::int16_t>(r().bone_array + 0x30 + 96 * d + 2 * 7), 7);
    // The 0x30 steps over the root's reference record after the 12 local ones, so the head's
    // model-space record is number 12 + 1 + 7 = 20, at byte 960. Its translation starts at +16,
    // with z at +24. The comparison is exact, so rounding in the stored value would fail it.
    EXPECT_EQ(drawables.get<float>(r().bone_array + 0x30 + 48 * (d + 7) + 16), 0.02f);
    EXPECT_EQ(drawables.get<float>(r().bone_array + 0x30 + 48 * (d + 7) + 24), 1.62f);
    // The shader with the diffuse texture.
    EXPECT_EQ(r().shaders[1].hashes[0], k_sim_diffuse);
    EXPECT_EQ(drawables.get<std::uint64_t>(r().drawables[0] + 0x10), r().shader_groups[0]);
    EXPECT_EQ(drawables.get<std::uint64_t>(r().table_word), r().drawable_table);
}

TEST_F(SimDrawablesTest, TextureFunctionsWorkOnTheShaderSlots) {
    using SetFn = void(QUARN_WINAPI*)(std::uint64_t, std::uint32_t, std::uint64_t);
    using PutBackFn = void(QUARN_WINAPI*)(std::uint64_t, std::uint16_t, std::uint8_t, std::uint64_t,
                                          std::uint64_t);
    const std::uint64_t texture = drawables.new_texture();
    // Set by hash reaches every shader of the group that has the parameter, at its own slot.
    function<SetFn>(k_sim_fn_set_group_texture)(r().shader_groups[0], k_sim_normal, texture);
    // The slot differs by shader: normal is the first parameter of shader 0 but the third of
    // shader 1, after diffuse and specular.
    EXPECT_EQ(drawables.slot_texture(r().shaders[0].shader, 0), texture);
    EXPECT_EQ(drawables.slot_texture(r().shaders[1].shader, 2), texture);
    EXPECT_NE(drawables.slot_texture(r().shaders[2].shader, 1), texture); // another group
    // With 600 shaders the pointer array takes 4800 bytes, more than one 4096-byte page, so
    // reaching the last shader means the whole array was walked.
    const std::uint64_t large = drawables.large_group(600);
    function<SetFn>(k_sim_fn_set_group_texture)(large, k_sim_specular, texture);
    const std::uint64_t last =
        drawables.get<std::uint64_t>(drawables.get<std::uint64_t>(large + 0x10) + 599 * 8);
    EXPECT_EQ(drawables.slot_texture(last, 1), texture);
    // Putting back goes by shader and slot, not by name hash. No texture record stands behind
    // 0x1230: the value is stored as it is given.
    function<PutBackFn>(k_sim_fn_put_back_texture)(r().shaders[1].shader, 2, 0, 0x1230, 0);
    EXPECT_EQ(drawables.slot_texture(r().shaders[1].shader, 2), 0x1230u);
    // Two sets and one put-back; making a texture or a large group and reading slots are not
    // recorded as calls.
    ASSERT_EQ(drawables.texture_calls().size(), 3u);
    EXPECT_EQ(drawables.texture_calls()[2].kind, SimDrawables::TextureCall::Kind::PutBack);

    // A dictionary: its asset entry names it a texture dictionary and its store slot.
    const std::uint64_t list[2] = {texture, 0};
    const std::int32_t id = drawables.add_dictionary(list);
    // The pointer to the table is a global in the game image, so it is read through the game; what
    // it points to is read through the drawables.
    const auto table = game.read<std::uint64_t>(k_sim_asset_table);
    const auto entries = drawables.get<std::uint64_t>(table + 0x3BA0);
    EXPECT_EQ(drawables.get<std::uint32_t>(table + 0x3B9C), 1u);
    EXPECT_EQ(drawables.get<std::uint32_t>(entries + 264 * id), k_sim_dictionary_kind);
    // Only the low 22 bits of this word are the store slot, so the rest must be masked off before
    // it indexes the 8-byte slots.
    const std::uint32_t slot = drawables.get<std::uint32_t>(entries + 264 * id + 0x90) & 0x3FFFFF;
    const auto slots = game.read<std::uint64_t>(k_sim_store_slots);
    EXPECT_EQ(drawables.get<std::uint64_t>(slots + 8 * slot), drawables.dictionary(id));
    EXPECT_EQ(drawables.get<std::uint16_t>(drawables.dictionary(id) + 0x38), 2u);
    EXPECT_EQ(
        drawables.get<std::uint64_t>(drawables.get<std::uint64_t>(drawables.dictionary(id) + 0x30)),
        texture);
}

TEST_F(SimDrawablesTest, WearersOfTheirOwnHoldTheirDrawablesAtTheLevelsAsked) {
    struct Row {
        const char* name;
        SimWearerStyle style;
    };
    // The four rows are every combination of the two style flags. They share one arena, so each
    // wearer is built while the earlier ones are still there.
    const Row rows[] = {
        {"every level, the fixture's groups", {}},
        {"no high level", {.high_level = false}},
        {"a plain group", {.plain_group = true}},
        {"middle and lowest levels in a plain group", {.high_level = false, .plain_group = true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SimEntity npc = world.spawn_ped({4, 5, 6});
        // Taken after the spawn and right before the wearer is built, so the difference shows what
        // add_wearer alone wrote.
        const SimDrawables::Snapshot before = drawables.snapshot();
        const SimDrawableRecords made = drawables.add_wearer(npc.address, row.style);
        EXPECT_EQ(drawables.get<std::uint64_t>(npc.address + 0x28), made.draw_object);
        EXPECT_EQ(drawables.get<std::uint64_t>(made.draw_object + 0x158), made.render_data[0]);
        // Her records are on pages of their own: the fixture's bytes stay as they were.
        for (const SimDrawables::ByteRun& run : SimDrawables::diff(before, drawables.snapshot())) {
            // The old snapshot ends after the last page used so far. A run below that would mean a
            // write into the fixture's records or an earlier wearer's.
            EXPECT_GE(run.address, before.base + before.bytes.size()) << std::hex << run.address;
        }
        if (row.style.plain_group) {
            const std::uint64_t group = made.shader_groups[0];
            EXPECT_NE(group, r().shader_groups[0]);
            EXPECT_NE(group, r().shader_groups[1]);
            // The group is new but its one shader is the fixture's own record, not a copy, so a
            // texture set in that shader's slots shows through both groups.
            EXPECT_EQ(drawables.get<std::uint16_t>(group + 0x18), 1);
            EXPECT_EQ(drawables.get<std::uint64_t>(drawables.get<std::uint64_t>(group + 0x10)),
                      r().shaders[0].shader);
        } else {
            EXPECT_EQ(made.shader_groups, r().shader_groups);
        }
        for (std::size_t t = 0; t < 2; ++t) {
            const std::uint32_t count = drawables.get<std::uint32_t>(made.render_data[t] + 0x1C);
            // Fatal, because the count bounds the loop below and the table ends right before an
            // untouchable page.
            ASSERT_EQ(count, t == 0 ? 3u : 1u);
            for (std::uint32_t p = 0; p < count; ++p) {
                // A part entry is 96 bytes and holds a drawable and its group once per level, 24
                // bytes apart. The pair at +0x18 is filled in either style, so it serves as the
                // reference for the pairs at +0x00 and +0x30.
                const std::uint64_t entry = made.component_tables[t] + 96 * p;
                const std::uint64_t drawable = drawables.get<std::uint64_t>(entry + 0x18);
                const std::uint64_t group = drawables.get<std::uint64_t>(entry + 0x20);
                EXPECT_NE(std::find(made.drawables.begin(), made.drawables.end(), drawable),
                          made.drawables.end());
                EXPECT_EQ(std::find(r().drawables.begin(), r().drawables.end(), drawable),
                          r().drawables.end());
                // The group is named twice, in the part entry and in the drawable itself, and the
                // two must agree whichever group the style chose.
                EXPECT_EQ(group, drawables.get<std::uint64_t>(drawable + 0x10));
                if (row.style.plain_group) {
                    EXPECT_EQ(group, made.shader_groups[0]);
                }
                EXPECT_EQ(drawables.get<std::uint64_t>(entry + 0x00), drawable);
                EXPECT_EQ(drawables.get<std::uint64_t>(entry + 0x08), group);
                EXPECT_EQ(drawables.get<std::uint64_t>(entry + 0x30),
                          row.style.high_level ? drawable : 0);
                EXPECT_EQ(drawables.get<std::uint64_t>(entry + 0x38),
                          row.style.high_level ? group : 0);
            }
        }
    }
    // The fixture's own entries keep every level.
    EXPECT_EQ(drawables.get<std::uint64_t>(r().component_tables[0] + 0x30), r().drawables[0]);
}
