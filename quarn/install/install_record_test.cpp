/*
 * Installs a mesh into a simulated game, changes some of the memory it wrote, undoes the install
 * and compares snapshots to see what was put back. The plain tests cover the record's life: a full
 * undo, a second undo, stacked patches, texture ownership and a tag list that outlives its record.
 * The parameterised test then runs a table of single changes, in which each entry returns the
 * address ranges the undo must leave alone. Comparing with the state before the install shows what
 * is still changed, while comparing with the state just before the undo shows what the undo wrote.
 */
#include "quarn/install/install_record.hpp"

#include <type_traits>

#include "quarn/install/install_test_support.hpp"

using quarn::k_install_state_failed;
using quarn::MeshInstallRecord;
using quarn::PatchRecord;
using quarn::testing::Range;

// Two copies of a record could each undo the same writes, the later one over memory that has moved
// on. A move that cannot throw never leaves the saves split between two records.
static_assert(!std::is_copy_constructible_v<MeshInstallRecord>);
static_assert(!std::is_copy_assignable_v<MeshInstallRecord>);
static_assert(std::is_nothrow_move_constructible_v<MeshInstallRecord>);

namespace {

class InstallRecords : public quarn::testing::InstallTest {
protected:
    // The two checks keep the tests from passing idly: without a bound texture and at least one
    // override, nothing about shader slots or releases would be exercised. They are EXPECT because
    // gtest's ASSERT macros return without a value and so do not compile here.
    MeshInstallRecord install(bool multi) {
        MeshInstallRecord record = multi ? multi_part_install() : single_part_install();
        quarn::bind_install_textures(record);
        EXPECT_EQ(record.textures_bound, 1);
        EXPECT_FALSE(record.overrides.empty());
        return record;
    }
    // Matches by prefix, so a test names only the part of a debug line it cares about, not the
    // counts or ids that may follow.
    bool logged(std::string_view start) const {
        for (const std::string& line : log_texts()) {
            if (line.starts_with(start)) {
                return true;
            }
        }
        return false;
    }
};

} // namespace

TEST_F(InstallRecords, IntactRecordUndoneLeavesTheFixtureByteIdentical) {
    for (const bool multi : {true, false}) {
        SCOPED_TRACE(multi ? "multi-part" : "single-part");
        // The list grows with each release, so the second round would otherwise also see the ids
        // of the first.
        released.clear();
        MeshInstallRecord record = install(multi);
        // Id and texture are read before the undo, which empties the record.
        const std::int32_t diffuse = record.textures[0].id;
        const std::uint64_t texture = texture_of(diffuse);
        EXPECT_TRUE(quarn::is_own_texture(texture));
        EXPECT_TRUE(quarn::install_still_in_place(record));
        quarn::restore_mesh_install(record);
        EXPECT_EQ(differences_outside({}), "");
        // The order counts too: with a diffuse id of 5 the list must be exactly 5, 6.
        EXPECT_EQ(released, (std::vector<std::int32_t>{diffuse, diffuse + 1}));
        EXPECT_FALSE(quarn::is_own_texture(texture));    // its entry is free again
        EXPECT_EQ(record.state, k_install_state_failed); // nothing left to undo
        EXPECT_TRUE(record.overrides.empty());
        EXPECT_TRUE(record.patches.empty());
        EXPECT_FALSE(record.own_tags.pinned());
        // A second undo of the emptied record writes nothing.
        const auto snapshot = fixture.snapshot();
        // The first undo left state 2, and that alone must stop this call.
        quarn::restore_mesh_install(record);
        EXPECT_TRUE(quarn::sim::SimDrawables::diff(snapshot, fixture.snapshot()).empty());
    }
}

// The record still holds all its saves and the mesh is still in place; only the state word is
// changed. This pins down that the undo looks at the state before it uses any save.
TEST_F(InstallRecords, FailedRecordHasNothingToUndo) {
    MeshInstallRecord record = multi_part_install();
    record.state = k_install_state_failed;
    const auto snapshot = fixture.snapshot();
    quarn::restore_mesh_install(record, context);
    EXPECT_TRUE(quarn::sim::SimDrawables::diff(snapshot, fixture.snapshot()).empty());
    EXPECT_TRUE(released.empty());
}

TEST_F(InstallRecords, UndoLeavesForeignMemoryAlone) {
    for (const bool multi : {true, false}) {
        SCOPED_TRACE(multi ? "multi-part" : "single-part");
        // Without this the multi-part install's ranges would be refilled again in the single-part
        // round.
        writes.clear();
        released.clear();
        MeshInstallRecord record = install(multi);
        // The game reuses every range the install wrote, and rebinds every shader slot.
        std::uint8_t seed = 0x61;
        for (const Range& w : writes) {
            // The seed rises with each range, 0x61, 0x62 and so on, so that ranges are filled
            // differently.
            fixture.refill(w.address, w.size, seed++);
        }
        for (const quarn::TextureOverride& o : record.overrides) {
            // Follows shader +0x10 to a block and that block's +0x10 to the slot array, where each
            // slot is an 8-byte pointer: slot 3 lies 24 bytes in.
            fixture.refill(get<std::uint64_t>(get<std::uint64_t>(o.shader + 0x10) + 0x10) +
                               8 * o.slot,
                           8, seed++);
        }
        const auto reused = fixture.snapshot();
        quarn::restore_mesh_install(record);
        EXPECT_EQ(quarn::sim::SimDrawables::describe(
                      quarn::sim::SimDrawables::diff(reused, fixture.snapshot())),
                  "");
        EXPECT_TRUE(fixture.texture_calls().back().kind !=
                    quarn::sim::SimDrawables::TextureCall::Kind::PutBack);
        // Unlike after a stale patch, the textures can go here, because the slots were rebound and
        // no shader draws with them.
        EXPECT_EQ(released.size(), 2u); // no slot holds the textures any more
        if (!multi) {
            // The model no longer points at the tag list: it went with the record.
            EXPECT_FALSE(record.own_tags.pinned());
        }
    }
}

TEST_F(InstallRecords, PatchesOfOneGeometryAreRestoredNewestFirst) {
    // The patches below are made one by one without an installer, so the reference state is taken
    // here.
    before = fixture.snapshot();
    std::vector<PatchRecord> patches;
    patches.push_back(patch_geometry(0, 0, 0x10));
    // Newest first, the 0x20 patch finds its own bytes and puts the 0x10 mesh back; the 0x10 patch
    // then recognises that mesh and restores the original. Oldest first, the 0x10 patch would find
    // the 0x20 mesh, count as stale and be skipped, and the 0x10 mesh would stay in the geometry.
    patches.push_back(patch_geometry(0, 0, 0x20)); // saved the first patch's mesh
    MeshInstallRecord record;
    // A new record starts as failed, and with that state the undo would do nothing.
    record.state = quarn::k_install_state_installed;
    record.ped = ped.entity;
    record.patches = std::move(patches);
    // The second patch's saved model word is 1 (the first wrote it): the model keeps the first's
    // put-back of 2.
    quarn::restore_mesh_install(record, context);
    EXPECT_EQ(differences_outside({}), "");

    // An installer's own roll-back goes newest first too.
    std::vector<PatchRecord> own;
    own.push_back(patch_geometry(2, 1, 0x30));
    own.push_back(patch_geometry(2, 1, 0x40));
    // This path has no record, state or ped, only the patches. The earlier reference still serves,
    // since the first half put everything back.
    quarn::roll_back_patches(own);
    EXPECT_EQ(differences_outside({}), "");
}

TEST_F(InstallRecords, StalePatchIsLeftAloneWithADebugLine) {
    MeshInstallRecord record = install(true);
    // One foreign descriptor word is enough to make this patch stale, and one stale patch makes
    // the whole install count as no longer in place.
    fixture.rewrite_descriptor_word(2, 0x77);
    quarn::restore_mesh_install(record);
    EXPECT_TRUE(logged(
        quarn::rt::format("native_mesh: host at {:#x} no longer holds our mesh; not restoring",
                          geometry(2).vertex_data)));
    // With the mesh out of place the shader slots are not put back, so they still point at the
    // install's textures. Releasing those would leave the shaders with freed textures, hence the
    // empty list below.
    EXPECT_TRUE(logged("native_mesh: the mesh is no longer in place"));
    // The textures stay where shaders still draw with them.
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(logged("native_mesh: texture "));
}

TEST_F(InstallRecords, RecordDroppedWhileInstalledLeavesItsTagListToTheGame) {
    std::uint64_t list = 0;
    {
        MeshInstallRecord record = single_part_install();
        list = record.own_tags.address();
        // The move must hand over both the block and its pinned mark. Both records die at the end
        // of this scope, and neither may free the list while the model points at it.
        MeshInstallRecord moved = std::move(record);
        EXPECT_EQ(moved.own_tags.address(), list); // the block never moves
        EXPECT_EQ(get<std::uint64_t>(moved.model + 0x28), list);
    }
    // Still the game's to read.
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(list)[1], quarn::sim::k_sim_bone_tags[7]);
    // The record leaked the pinned block on purpose, so the test frees it. The model's pointer
    // dangles from here on, so nothing may follow it afterwards.
    delete[] reinterpret_cast<std::uint32_t*>(list);
}

TEST_F(InstallRecords, HandedInBindingsAreNotReleased) {
    MeshInstallRecord record = install(true);
    // Only the ownership mark is cleared; ids and textures stay. The undo must still put the
    // shader slots back, which the final comparison shows, but leave the release to whoever handed
    // the bindings in.
    for (quarn::InstallBinding& b : record.textures) {
        b.owned = false;
    }
    quarn::restore_mesh_install(record);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(differences_outside({}), "");
}

// ---- Each tamper leaves out exactly its write ----------------------------------------------

namespace {

// Declared ahead because the fixture takes it as its parameter type while its function pointer
// takes the fixture.
struct Tamper;

// The table's lambdas are not members and cannot reach the fixture's protected parts, so these
// public methods pass them on.
class InstallRecordsTamper : public InstallRecords, public ::testing::WithParamInterface<Tamper> {
public:
    quarn::sim::SimDrawables& sim() { return fixture; }
    const quarn::sim::SimDrawableRecords& recs() const { return r(); }
    const quarn::sim::SimGeometry& geo(std::size_t i) const { return geometry(i); }
    std::uint64_t word_of(std::uint64_t a) const { return get<std::uint64_t>(a); }
    quarn::sim::SimEntities& entities() { return world; }
    std::uint64_t wearer_address() const { return wearer.address; }
};

// `apply` is a plain function pointer, so the lambdas in the table cannot capture anything and get
// all they need through the two arguments.
struct Tamper {
    const char* name;
    bool multi;
    // Tampers with the installed fixture; answers the ranges the undo must now leave as they are.
    std::vector<Range> (*apply)(InstallRecordsTamper& t, MeshInstallRecord& record);
};

// A patch and everything that needs the mesh in place: the shader slots, the emptied
// descriptor, the palette map.
std::vector<Range> patch_and_dependents(InstallRecordsTamper& t, const MeshInstallRecord& rec,
                                        std::size_t patch) {
    const PatchRecord& p = rec.patches[patch];
    // The layout range ends at 0x13C so that it takes in the 4-byte capacity word at +0x138. The
    // other patch is not listed: it is judged by itself and must still be restored.
    std::vector<Range> out = {{p.vertex_data, p.saved_vertex_bytes.size()},
                              {p.meshlet_data, p.saved_meshlet_bytes.size()},
                              {p.layout, 0x13C},
                              {p.descriptor + 8, 8},
                              {p.model + 0x10, 2},
                              {t.geo(1).meshlet_descriptor + 8, 8},
                              {rec.palette_maps[0].address, 8}};
    for (const quarn::TextureOverride& o : rec.overrides) {
        out.push_back({t.word_of(t.word_of(o.shader + 0x10) + 0x10) + 8 * o.slot, 8});
    }
    return out;
}

// The ranges have to fit. If one is too narrow, the comparison with the state before the install
// reports the bytes left over; if it covers something the undo does restore, the check for writes
// inside kept ranges fails.
const Tamper k_tampers[] = {
    {"PatchDescriptorWord", true,
     [](InstallRecordsTamper& t, MeshInstallRecord& rec) {
         // Geometry 2 belongs to patch 1 and geometry 0 to patch 0; geometry 1 is the one whose
         // descriptor was emptied.
         t.sim().rewrite_descriptor_word(2, 0x1234);
         return patch_and_dependents(t, rec, 1);
     }},
    {"PatchFirstVertexBytes", true,
     [](InstallRecordsTamper& t, MeshInstallRecord& rec) {
         t.sim().rewrite_vertex_bytes(0);
         return patch_and_dependents(t, rec, 0);
     }},
    {"HiddenDrawableBytes", true,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         t.sim().rewrite_hidden_bytes(t.recs().drawables[2], 0x5E);
         return std::vector<Range>{{t.recs().drawables[2] + 0x80, 16}};
     }},
    {"OwnDrawableBytes", true,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         t.sim().rewrite_hidden_bytes(t.recs().drawables[0], 0x5F);
         return std::vector<Range>{{t.recs().drawables[0] + 0x80, 16}};
     }},
    {"EmptiedDescriptorWord", true,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         t.sim().rewrite_descriptor_word(1, 0x99);
         return std::vector<Range>{{t.geo(1).meshlet_descriptor + 8, 8}};
     }},
    {"PaletteMap", true,
     [](InstallRecordsTamper& t, MeshInstallRecord& rec) {
         // Only the first of the four 16-bit indices is changed, yet all 8 bytes stay: the map is
         // compared and put back as a whole.
         t.sim().refill(rec.palette_maps[0].address, 2, 0x21);
         return std::vector<Range>{{rec.palette_maps[0].address, 8}};
     }},
    {"PaletteInPlace", true,
     [](InstallRecordsTamper& t, MeshInstallRecord& rec) {
         // Changes the third of four 4-byte tags; one foreign tag keeps the whole 16-byte palette.
         t.sim().refill(rec.palette_address + 8, 4, 0x22);
         return std::vector<Range>{{rec.palette_address, 16}};
     }},
    {"PaletteReadOnly", true,
     [](InstallRecordsTamper& t, MeshInstallRecord& rec) {
         // The content is still what the install wrote, so only the test for writable memory can
         // stop this write.
         t.sim().protect(rec.palette_address, 16, quarn::sim::k_page_readonly);
         return std::vector<Range>{{rec.palette_address, 16}};
     }},
    {"ComponentEntry", true,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         // Entries are 96 bytes apart, so this is entry 1. A foreign drawable at +24 keeps all
         // four saved words, at +0, +8, +24 and +32, hence 40 bytes.
         const std::uint64_t entry = t.recs().component_tables[0] + 96;
         t.sim().refill(entry + 24, 8, 0x23);
         return std::vector<Range>{{entry, 40}};
     }},
    {"HiddenComponentFlag", true,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         const std::uint64_t flag = t.recs().component_tables[0] + 2 * 96 + 0x4B;
         t.sim().refill(flag, 1, 0x24);
         return std::vector<Range>{{flag, 1}};
     }},
    {"ShaderSlotRebound", true,
     [](InstallRecordsTamper& t, MeshInstallRecord& rec) {
         // The new texture's first four bytes are listed too, so an undo that touched the game's
         // texture would fail.
         const quarn::TextureOverride& o = rec.overrides[0];
         const std::uint64_t slot = t.word_of(t.word_of(o.shader + 0x10) + 0x10) + 8 * o.slot;
         const std::uint64_t texture = t.sim().new_texture();
         t.sim().put(slot, texture);
         return std::vector<Range>{{slot, 8}, {texture, 4}};
     }},
    {"PedGone", true,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         // Only what belongs to the ped stays: its own drawable, the component entry, two hidden
         // flags and two render data fields. Patches, palette and the other hidden drawable do not
         // depend on the ped and must still be undone.
         t.entities().remove(t.wearer_address());
         const std::uint64_t entry = t.recs().component_tables[0] + 96;
         const std::uint64_t data = t.recs().render_data[0];
         return std::vector<Range>{{t.recs().drawables[0] + 0x80, 16},
                                   {entry, 40},
                                   {entry + 96 + 0x4B, 1},
                                   {entry + 0x4B, 1},
                                   {data + 0x38C, 8},
                                   {data + 0x170, 4}};
     }},
    {"DescriptorWords", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         t.sim().rewrite_descriptor_word(2, 0x4242);
         return std::vector<Range>{{t.geo(2).meshlet_descriptor, 16}};
     }},
    {"FirstVertexBytes", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         // Here only the vertex bytes stay. Descriptor, layout and buffer words are each judged by
         // their own saved words and still go back, unlike in the multi-part install, where a
         // patch stands or falls as one.
         t.sim().rewrite_vertex_bytes(2);
         return std::vector<Range>{{t.geo(2).vertex_data, t.geo(2).vertex_data_bytes}};
     }},
    {"MeshletBytes", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         t.sim().refill(t.geo(2).meshlet_words, 4, 0x25);
         return std::vector<Range>{{t.geo(2).meshlet_words, t.geo(2).meshlet_word_count * 4ull}};
     }},
    {"VertexBufferWord", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         // One foreign word keeps the whole group; 0x40 reaches the end of the last saved word, at
         // +0x38.
         t.sim().refill(t.geo(2).vertex_buffer + 0x28, 8, 0x26);
         return std::vector<Range>{{t.geo(2).vertex_buffer, 0x40}};
     }},
    {"VertexBufferReadOnly", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         t.sim().protect(t.geo(2).vertex_buffer, 8, quarn::sim::k_page_readonly);
         return std::vector<Range>{{t.geo(2).vertex_buffer, 0x40}};
     }},
    {"StreamLayout", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         t.sim().refill(t.geo(2).layout + 64, 4, 0x27);
         return std::vector<Range>{{t.geo(2).layout, 0x13C}};
     }},
    {"PalettePointer", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         // Pointer and count stay together, since the old count beside a foreign pointer would
         // describe a list of another length.
         t.sim().refill(t.recs().models[1] + 0x28, 8, 0x28);
         return std::vector<Range>{{t.recs().models[1] + 0x14, 2}, {t.recs().models[1] + 0x28, 8}};
     }},
    {"ModelGeometryCount", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         t.sim().refill(t.recs().models[1] + 0x10, 2, 0x29);
         return std::vector<Range>{{t.recs().models[1] + 0x10, 2}};
     }},
    {"VertexDataUnmapped", false,
     [](InstallRecordsTamper& t, MeshInstallRecord&) {
         // Decommitting works on whole pages, so the start is rounded down and the size grows to
         // match: data at 0x5040 with 0x100 bytes gives 0x5000 and 0x140. The undo must notice
         // this before it reads the first vertex bytes for its comparison.
         const quarn::sim::SimGeometry& g = t.geo(2);
         t.sim().decommit(g.vertex_data & ~0xFFFull,
                          g.vertex_data + g.vertex_data_bytes - (g.vertex_data & ~0xFFFull));
         return std::vector<Range>{{g.vertex_data, g.vertex_data_bytes}};
     }},
};

} // namespace

TEST_P(InstallRecordsTamper, LeavesOutExactlyItsWrite) {
    const Tamper& tamper = GetParam();
    MeshInstallRecord record = install(tamper.multi);
    const std::vector<Range> kept = tamper.apply(*this, record);
    // Taken after the tampering, so that differences from here on are the undo's own writes.
    const auto tampered = fixture.snapshot();
    quarn::restore_mesh_install(record);
    const auto after = fixture.snapshot();
    // Inside the kept ranges nothing was written; outside them the fixture is as it was.
    for (const auto& run : quarn::sim::SimDrawables::diff(tampered, after)) {
        for (std::size_t i = 0; i < run.before.size(); ++i) {
            const std::uint64_t a = run.address + i;
            ASSERT_TRUE(
                std::none_of(kept.begin(), kept.end(), [&](const Range& k) { return k.holds(a); }))
                << "undo wrote into a range it should leave: "
                << quarn::sim::SimDrawables::describe({run});
        }
    }
    // Everything else must be back to its state before the install, so one refused write may not
    // hold up the rest.
    EXPECT_EQ(differences_outside(kept), "");
    // And the write left out is still missing: the kept ranges do not hold what was there.
    if (!std::string_view(tamper.name).ends_with("Unmapped")) {
        // Guards against an entry that changes nothing that matters: at least one kept byte must
        // still differ from the state before the install. Unmapped memory is left out, as it has
        // no bytes to compare.
        bool missing = false;
        for (const auto& run : quarn::sim::SimDrawables::diff(before, after)) {
            for (std::size_t i = 0; i < run.before.size(); ++i) {
                const std::uint64_t a = run.address + i;
                missing = missing || std::any_of(kept.begin(), kept.end(),
                                                 [&](const Range& k) { return k.holds(a); });
            }
        }
        EXPECT_TRUE(missing);
    }
}

// The entry's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(InstallRecords, InstallRecordsTamper, ::testing::ValuesIn(k_tampers),
                         [](const auto& info) { return std::string(info.param.name); });
