// Hostile game memory for the drawable readers: every pointer of every chain replaced by each
// kind of bad pointer, every record truncated at a page end, every field overwritten with
// extreme values. A reader must answer none, false, 0 or an empty list where its chain breaks,
// and never fault (the fixture's buffers end before untouchable pages) or hand a game function
// memory it did not test (the simulation reports that).
#include <functional>
#include <string>
#include <vector>

#include "quarn-rt/format.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/drawables_test_support.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/packed_position.hpp"
#include "quarn/game/ped_drawables.hpp"

using namespace quarn;
using namespace quarn::sim;
using quarn::testing::DrawablesTest;

namespace {

// Damages the simulated game memory one spot at a time and runs the drawable readers over it. The
// four tests replace pointer fields, pass bad addresses as arguments, cut records short at a page
// end, and overwrite fields with extreme words. They share `run_all`, which walks from the
// fixture's roots through the readers and folds the answers into one text, so a single call both
// provokes faults and yields something to compare. Tests that change a field keep its old value
// and put it back before moving on, so that a failure belongs to the spot named in the trace.
std::string text_of(const std::optional<HostGeometry>& g) {
    if (!g) {
        return "none";
    }
    // None of these is a record's address. A record copied elsewhere must give the same text, and
    // printing its address would break that comparison in the truncation test.
    return rt::format("{} {} {} {} {} {} {} {}", g->vertex_count, g->vertex_data_bytes,
                      g->index_count, g->meshlet_bytes, g->descriptor_word, g->slot_mask,
                      g->header[0], g->first_meshlet_words[0]);
}

// The text of `run_all` is compared only by the truncation test. The other tests call it for its
// side effects: a fault, a report from the simulation, or its own expectation that patched shader
// indices all go back.
class DrawableSweeps : public DrawablesTest {
protected:
    // What every reader answers from the fixture's roots, in one text; writers are undone on
    // the spot and must leave the arena as they found it.
    std::string run_all() {
        std::string out;
        // The bar after each piece keeps neighbours apart: "1" then "23" gives "1|23|", while "12"
        // then "3" gives "12|3|". Without it both would read "123" and a changed answer could pass
        // as the old one.
        const auto add = [&](std::string piece) {
            out += piece;
            out += '|';
        };
        for (const std::uint64_t d : r().drawables) {
            add(rt::format("{} {} {}", probe_drawable(d), drawable_vertex_total(d),
                           linked_buffer_of(d)));
            const std::optional<DrawableShader> s = drawable_shader(d, 1);
            // This piece does print an address. A copy of the shader record therefore changes the
            // text, and the truncation table marks that record as not comparable.
            add(s ? rt::format("{:#x}", s->shader) : "none");
        }
        for (const SimGeometry& g : r().geometries) {
            const std::optional<HostGeometry> h = read_geometry(g.geometry);
            add(text_of(h));
            add(h ? rt::format("{}", geometry_buffers_readable(*h)) : "-");
            add(read_vertex_layout(g.vertex_format, g.vertex_buffer) ? "layout" : "no layout");
            // Offset 128 is the first byte behind the 128-byte vertex header. The end of 64 is
            // clamped to the layout's vertex count, so a damaged count shows up as a different
            // list size.
            add(rt::format("{} {}", read_blend_indices(g.layout, g.vertex_data, 0, 64).size(),
                           read_positions(g.layout, g.vertex_data, 128, 0, 64).size()));
        }
        for (std::size_t k = 0; k < 3; ++k) {
            add(rt::format("{} {} {}", read_models(r().lods[k]).size(),
                           read_geometries(r().models[k]).size(),
                           model_matrix_palette(r().models[k]).size()));
            const std::optional<std::uint16_t> index = geometry_shader_index(r().models[k], 0);
            add(index ? rt::format("{}", *index) : "none");
        }
        for (const std::uint64_t group : r().shader_groups) {
            const std::optional<std::uint32_t> k = shader_with_param(group);
            add(k ? rt::format("{}", *k) : "none");
            // The dump holds the address of each listed shader's parameter description, so a moved
            // description changes the text even when all its bytes are the same.
            add(describe_shader_group(group));
        }
        const std::optional<std::uint16_t> slot =
            shader_param_slot(r().shaders[1].shader, k_sim_diffuse);
        add(slot ? rt::format("{}", *slot) : "none");
        // Only whether a draw object was found goes into the text, not where: the truncation test
        // moves the draw object and still expects equal text.
        add(rt::format("{} {}", ped_drawable(ped) != 0, render_data_list(r().draw_object).size()));
        // Component 1 is asked of each render data. Offset 48 is the component's third drawable
        // pointer (+0x30), and its 8 bytes end at 56, inside the 96-byte entry.
        add(rt::format("{} {} {}", geometry_records(ped, 1).size(),
                       geometry_pointers(ped, 48).size(), geometry_counts(ped).size()));
        // The list has to stay ascending, as `geometry_texture_slots` expects.
        const std::uint32_t components[] = {0, 1, 2};
        add(rt::format("{}", geometry_texture_slots(ped, components).size()));
        const std::optional<SkeletonView> view = read_skeleton(r().skeleton);
        add(view ? rt::format("{} {} {}", view->parts.size(), view->bone_count,
                              view->third_bone_count)
                 : "none");
        const Result<Vec3> head = head_position(ped);
        add(head ? rt::format("{} {} {}", head->x, head->y, head->z) : "refused");
        // Every word written still holds what was written, so all of them go back.
        const std::vector<ShaderIndexWrite> writes = patch_shader_indices(r().drawables[0], 3);
        // This also holds when the walk breaks early: an empty list puts back nothing, and 0
        // equals 0.
        EXPECT_EQ(restore_shader_indices(writes), writes.size());
        add(rt::format("{}", writes.size()));
        return out;
    }
};

// Which bad pointers a step refuses. Leftovers (`Stale`) may well look like a record, so no step
// promises to refuse them; the sweep only asks that nothing faults.
enum class Refuses {
    Any,        // every other kind: the pointer is followed
    Value,      // null and misaligned: the pointer is tested, its target is not read here
    Unreadable, // null, unmapped, guard, no-access, freed: any value, read as data
};
// Turns a step's class into a yes or no for one kind of pointer. A false does not mean the pointer
// must be accepted, only that no refusal is demanded: `Value` with a freed pointer gives false,
// since that step tests the pointer without reading its target.
bool refuses(Refuses r, BadPointer kind) {
    switch (r) {
    case Refuses::Any:
        return kind != BadPointer::Stale;
    case Refuses::Value:
        return kind == BadPointer::Null || kind == BadPointer::Misaligned;
    case Refuses::Unreadable:
        // A misaligned address can still be readable, and bytes taken as plain data need no
        // alignment, so this class asks for no refusal there.
        return kind != BadPointer::Stale && kind != BadPointer::Misaligned;
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    return false;
}

// One link of a pointer chain. `field` is the address of the word that holds the pointer, not the
// pointer itself. `refused` is a function because it must ask the reader while the bad pointer is
// in place; a result taken when the table is built would describe healthy memory.
struct Step {
    const char* name;
    std::uint64_t field;
    std::function<bool()> refused;
    Refuses which = Refuses::Any;
};

} // namespace

// For each link, puts in every kind of bad pointer, demands a refusal where the step's class
// promises one, and then runs all readers whatever the class. The refusal check covers the reader
// the step names; the full run covers the others that pass through the same word.
TEST_F(DrawableSweeps, EveryPointerOfEveryChainMeetsEveryBadPointer) {
    const SimGeometry& g = geometry(0);
    // In the first group this is the shader that carries the diffuse parameter. The steps rely on
    // no other having it: breaking its array entry (+8, the second pointer) must leave
    // `shader_with_param` with no answer.
    const SimShader& s1 = r().shaders[1];
    const std::uint64_t d0 = r().drawables[0];
    const std::uint64_t m0 = r().models[0];
    const std::uint64_t group = r().shader_groups[0];
    // Builds the check for an optional link: the geometry must still read, and only what hangs on
    // the broken link may be missing. A `read_geometry` that gave up altogether would fail the
    // step, just as one that kept an old value would.
    const auto geometry_lacks = [&](auto field) {
        // `field` is captured by copy because the returned function outlives this call and its
        // parameter. The references name objects of the test body, which live as long as the
        // table.
        return [&, field] {
            const std::optional<HostGeometry> h = read_geometry(g.geometry);
            return h && field(*h);
        };
    };
    // One word can stand in several steps with different classes, since the class belongs to the
    // reader. The geometry's +0x08 is `Value` for `probe_drawable`, which only tests the pointer,
    // but `Any` for `read_geometry`, which reads the record behind it. A new step should take its
    // class from what its reader does with the target.
    const std::vector<Step> steps = {
        {"probe: drawable -> shader group", d0 + 0x10, [&] { return !probe_drawable(d0); }},
        {"probe: shader group -> shaders", group + 0x10, [&] { return !probe_drawable(d0); },
         Refuses::Value},
        {"probe: drawable -> lod", d0 + 0x50, [&] { return !probe_drawable(d0); }},
        {"probe: lod -> models", r().lods[0], [&] { return !probe_drawable(d0); }},
        {"probe: models -> model", r().model_arrays[0], [&] { return !probe_drawable(d0); }},
        {"probe: model -> geometries", m0 + 0x08, [&] { return !probe_drawable(d0); }},
        {"probe: geometries -> geometry", r().geometry_arrays[0],
         [&] { return !probe_drawable(d0); }},
        {"probe: geometry -> vertex buffer", g.geometry + 0x08, [&] { return !probe_drawable(d0); },
         Refuses::Value},
        {"probe: geometry -> format", g.geometry + 0x20, [&] { return !probe_drawable(d0); },
         Refuses::Value},
        {"geometry: vertex buffer", g.geometry + 0x08, [&] { return !read_geometry(g.geometry); }},
        {"geometry: format", g.geometry + 0x20, [&] { return !read_geometry(g.geometry); }},
        {"geometry: layout", g.vertex_buffer + 0x40, [&] { return !read_geometry(g.geometry); }},
        {"geometry: index buffer", g.geometry + 0x10,
         geometry_lacks([](const HostGeometry& h) { return h.index_count == 0; })},
        {"geometry: meshlet descriptor", g.geometry + 0x40,
         geometry_lacks([](const HostGeometry& h) {
             // The buffer is reached through the descriptor, so both must go: a buffer address
             // left over here would have come from a descriptor that could not be read.
             return h.descriptor_word == 0 && h.meshlet_buffer == 0;
         })},
        {"geometry: meshlet buffer", g.meshlet_descriptor,
         geometry_lacks(
             [](const HostGeometry& h) { return h.meshlet_words == 0 && h.meshlet_bytes == 0; })},
        {"geometry: meshlet words", g.meshlet_buffer + 0x18,
         geometry_lacks([](const HostGeometry& h) { return !geometry_buffers_readable(h); })},
        {"geometry: vertex data", g.vertex_buffer + 0x18,
         geometry_lacks([](const HostGeometry& h) { return !geometry_buffers_readable(h); })},
        {"geometry: vertex header", g.vertex_buffer + 0x18,
         geometry_lacks([](const HostGeometry& h) { return h.header[0] == 0; }),
         Refuses::Unreadable},
        {"layout: layout", g.vertex_buffer + 0x40,
         [&] { return !read_vertex_layout(g.vertex_format, g.vertex_buffer); }},
        {"layout: vertex data", g.vertex_buffer + 0x18,
         [&] { return !read_vertex_layout(g.vertex_format, g.vertex_buffer); }},
        {"shader: group", d0 + 0x10, [&] { return !drawable_shader(d0, 1); }},
        {"shader: array", group + 0x10, [&] { return !drawable_shader(d0, 1); }},
        {"shader: shader", r().shader_arrays[0] + 8, [&] { return !drawable_shader(d0, 1); }},
        {"shader: effect", s1.shader, [&] { return !drawable_shader(d0, 1); }},
        {"shader: description", s1.effect, [&] { return !drawable_shader(d0, 1); }, Refuses::Value},
        {"slot: effect", s1.shader, [&] { return !shader_param_slot(s1.shader, k_sim_diffuse); }},
        {"slot: description", s1.effect,
         [&] { return !shader_param_slot(s1.shader, k_sim_diffuse); }},
        {"slot: entries", s1.parameters + 0x50,
         [&] { return !shader_param_slot(s1.shader, k_sim_diffuse); }},
        {"diffuse shader: array", group + 0x10, [&] { return !shader_with_param(group); }},
        {"diffuse shader: shader", r().shader_arrays[0] + 8,
         [&] { return !shader_with_param(group); }},
        {"describe: array", group + 0x10, [&] { return describe_shader_group(group).empty(); }},
        {"describe: effect", s1.shader,
         [&] { return describe_shader_group(group).find("[sh1") == std::string::npos; }},
        {"describe: block", s1.shader + 0x10,
         [&] { return describe_shader_group(group).find("[sh1") == std::string::npos; },
         Refuses::Unreadable},
        {"shader index: array", m0 + 0x20, [&] { return !geometry_shader_index(m0, 0); }},
        {"models: array", r().lods[0], [&] { return read_models(r().lods[0]).empty(); }},
        {"geometries: array", m0 + 0x08, [&] { return read_geometries(m0).empty(); }},
        {"palette: array", m0 + 0x28, [&] { return model_matrix_palette(m0).empty(); }},
        {"linked buffer: lod", d0 + 0x50, [&] { return linked_buffer_of(d0) == 0; }},
        {"linked buffer: models", r().lods[0], [&] { return linked_buffer_of(d0) == 0; }},
        {"linked buffer: model", r().model_arrays[0], [&] { return linked_buffer_of(d0) == 0; }},
        {"linked buffer: geometries", m0 + 0x08, [&] { return linked_buffer_of(d0) == 0; }},
        {"linked buffer: format", g.geometry + 0x20, [&] { return linked_buffer_of(d0) == 0; }},
        {"vertex total: lod", d0 + 0x50, [&] { return drawable_vertex_total(d0) == 0; }},
        {"ped: draw object", wearer.address + 0x28, [&] { return ped_drawable(ped) == 0; }},
        {"counts: draw object", wearer.address + 0x28,
         [&] { return geometry_counts(ped).empty(); }},
        {"counts: entries", r().render_data[0] + 0x48,
         [&] { return geometry_counts(ped).empty(); }},
        {"patch: lod", d0 + 0x50, [&] { return patch_shader_indices(d0, 3).empty(); }},
        {"patch: models", r().lods[0], [&] { return patch_shader_indices(d0, 3).empty(); }},
        {"patch: model", r().model_arrays[0], [&] { return patch_shader_indices(d0, 3).empty(); }},
        {"patch: index array", m0 + 0x20, [&] { return patch_shader_indices(d0, 3).empty(); }},
        {"skeleton: bone array", r().skeleton, [&] { return !read_skeleton(r().skeleton); },
         Refuses::Value},
        {"head: bone array", r().skeleton, [&] { return !head_position(ped); }},
        {"table: table", r().table_word,
         [&] {
             // A new cursor for each call, because a walk moves it. One kept between kinds could
             // already stand at index 4 and answer none for having reached the end, whatever the
             // table word held.
             DrawableCursor cursor{r().table_word, 0, 4};
             return !next_valid_drawable(cursor);
         }},
    };
    for (const Step& step : steps) {
        const auto saved = get<std::uint64_t>(step.field);
        // Taken before the first bad pointer goes in, so that it can be compared once the field is
        // restored.
        const SimDrawables::Snapshot before = fixture.snapshot();
        for (const BadPointer kind : k_bad_pointers) {
            SCOPED_TRACE(rt::format("{}, {}", step.name, bad_pointer_name(kind)));
            // The bad value is made from the saved pointer, not from the field, which holds the
            // previous kind by now. That is why the field needs restoring only once, after the
            // last kind.
            put<std::uint64_t>(step.field, fixture.bad_pointer(kind, saved));
            if (refuses(step.which, kind)) {
                EXPECT_TRUE(step.refused());
            }
            run_all();
        }
        put<std::uint64_t>(step.field, saved);
        // With the field back, any remaining difference is a word that some `run_all` or patch
        // step changed and did not undo under one of the bad pointers.
        EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty()) << step.name;
    }
}

// Here the address handed to the reader is bad while the records in memory stay intact, so nothing
// has to be put back. The calls are grouped by what a reader does with the argument: follow it as
// a record, only test its value, or read bytes there as data.
TEST_F(DrawableSweeps, EveryReaderRefusesABadArgument) {
    // A small geometry: its streams lie inside the first page behind the vertex data address.
    const SimGeometry& g = geometry(1);
    const std::uint32_t ids[] = {k_sim_bone_tags[7]};
    for (const BadPointer kind : k_bad_pointers) {
        SCOPED_TRACE(bad_pointer_name(kind));
        const auto bad = [&](std::uint64_t good) { return fixture.bad_pointer(kind, good); };
        // Records reached through pointers.
        if (refuses(Refuses::Any, kind)) {
            EXPECT_FALSE(probe_drawable(bad(r().drawables[0])));
            EXPECT_FALSE(read_geometry(bad(g.geometry)));
            EXPECT_FALSE(read_vertex_layout(g.vertex_format, bad(g.vertex_buffer)));
            EXPECT_TRUE(read_models(bad(r().lods[0])).empty());
            EXPECT_TRUE(read_geometries(bad(r().models[0])).empty());
            EXPECT_FALSE(drawable_shader(bad(r().drawables[0]), 0));
            EXPECT_FALSE(shader_param_slot(bad(r().shaders[1].shader), k_sim_diffuse));
            // The bad address is that of the word, not the entries' address stored in it. The
            // reader must test the word before it can load the pointer from it.
            EXPECT_FALSE(shader_param_hash(bad(word_holding(r().shaders[1].entries)), 0));
            // Compared with a default `ParamSlot`, so the slot number must be 0 too and not just
            // `found` false.
            EXPECT_EQ(geometry_diffuse_slot(bad(word_holding(r().drawables[0])), 1), ParamSlot{});
            EXPECT_FALSE(shader_with_param(bad(r().shader_groups[0])));
            EXPECT_EQ(describe_shader_group(bad(r().shader_groups[0])), "");
            EXPECT_EQ(bound_texture(bad(r().shaders[1].block), 0), 0u);
            EXPECT_EQ(linked_buffer_of(bad(r().drawables[0])), 0u);
            EXPECT_EQ(drawable_vertex_total(bad(r().drawables[0])), 0u);
            EXPECT_FALSE(geometry_shader_index(bad(r().models[0]), 0));
            EXPECT_TRUE(model_matrix_palette(bad(r().models[0])).empty());
            // The id list is good and only the model is bad, so a zero can come only from the
            // palette not being read.
            EXPECT_EQ(count_bones_in_model(ids, bad(r().models[2])), 0u);
            EXPECT_TRUE(render_data_list(bad(r().draw_object)).empty());
            EXPECT_FALSE(read_skeleton(bad(r().skeleton)));
            EXPECT_TRUE(patch_shader_indices(bad(r().drawables[0]), 3).empty());
            EXPECT_TRUE(read_blend_indices(bad(g.layout), g.vertex_data, 0, 10).empty());
            EXPECT_TRUE(read_positions(bad(g.layout), g.vertex_data, 128, 0, 10).empty());
            DrawableCursor cursor{bad(r().table_word), 0, 4};
            EXPECT_FALSE(next_valid_drawable(cursor));
        }
        if (refuses(Refuses::Value, kind)) {
            // The format record is asked for here and again under `Unreadable`. This group adds
            // the misaligned pointer, which the plausibility test turns away; the other adds the
            // plausible addresses that fail the readability test. Together they leave only `Stale`
            // open.
            EXPECT_FALSE(read_vertex_layout(bad(g.vertex_format), g.vertex_buffer));
            // No refusal is demanded for an unreadable but plausible skeleton, because this reader
            // promises to answer without asking the game only when the address is implausible.
            EXPECT_FALSE(bone_index_of(bad(r().skeleton), k_sim_bone_tags[7]).found);
        }
        // Bytes read as data wherever they lie.
        if (refuses(Refuses::Unreadable, kind)) {
            EXPECT_FALSE(read_vertex_layout(bad(g.vertex_format), g.vertex_buffer));
            // The layout is good, so the range is known and clamped first; the refusal has to come
            // from testing the vertex span itself.
            EXPECT_TRUE(read_blend_indices(g.layout, bad(g.vertex_data), 0, 10).empty());
            EXPECT_TRUE(read_positions(g.layout, bad(g.vertex_data), 128, 0, 10).empty());
            EXPECT_FALSE(decode_packed_position(bad(g.vertex_data), 128, 0));
        }
        // Whatever the kind, nothing faults and no game function meets unreadable memory.
        run_all();
        (void)read_vertex_layout(bad(g.vertex_format), g.vertex_buffer);
        (void)read_positions(g.layout, bad(g.vertex_data), 128, 0, 10);
        (void)bone_index_of(bad(r().skeleton), k_sim_bone_tags[7]);
    }
}

namespace {

// One record to be cut. `readers` receives the address of the copy and returns its answers as
// text. A record with a `parent` is also reached by `run_all`, as that field is pointed at the
// copy; with 0, only the calls that take the address directly see it.
struct Truncated {
    const char* name;
    std::uint64_t record;
    std::uint64_t size;
    std::uint64_t parent; // the field that points at the record; 0: readers take it directly
    std::function<std::string(std::uint64_t)> readers;
    // Whether the whole copy reads as the original (false where an answer names the record's
    // address, or a reader wants more of it than the record's fields).
    bool same_when_whole = true;
};

} // namespace

// Places the first k bytes of a record so that they end exactly at a page end, for k from 0 to the
// full size. A reader that touches byte k leaves the page. The drawable shows the edge: with k =
// 0x50 its detail-level pointer at +0x50 is cut off whole, with 0x54 it is cut in half, and with
// 0x58 it is complete.
TEST_F(DrawableSweeps, RecordsCutShortAtAPageEnd) {
    const SimGeometry& g = geometry(0);
    const SimShader& s1 = r().shaders[1];
    const std::uint32_t ids[] = {k_sim_bone_tags[1], k_sim_bone_tags[7]};
    // Ignores the address: these records are reached through their parent field, which already
    // leads `run_all` to the copy.
    const auto all = [&](std::uint64_t) { return run_all(); };
    const std::vector<Truncated> records = {
        {"drawable", r().drawables[0], 0x58, 0,
         [&](std::uint64_t d) {
             // The drawable has no parent field here, so `run_all` would keep reading the
             // original. The copy is therefore patched directly, and since its pointers still lead
             // to the fixture's real models, the snapshot proves that their index arrays come back
             // unchanged.
             const SimDrawables::Snapshot before = fixture.snapshot();
             restore_shader_indices(patch_shader_indices(d, 5));
             EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
             return rt::format("{} {} {} {}", probe_drawable(d), drawable_vertex_total(d),
                               linked_buffer_of(d), drawable_shader(d, 1).has_value());
         }},
        {"shader group", r().shader_groups[0], 0x1C, r().drawables[0] + 0x10,
         [&](std::uint64_t s) {
             // 99 stands for none, so that the optional prints as a number in the same text.
             return rt::format("{} {} {}", shader_with_param(s).value_or(99),
                               describe_shader_group(s), run_all());
         }},
        {"shader", s1.shader, 0x18, r().shader_arrays[0] + 8,
         [&](std::uint64_t s) {
             return rt::format("{} {}", shader_param_slot(s, k_sim_diffuse).value_or(99),
                               run_all());
         },
         false},
        {"effect", s1.effect, 8, s1.shader, all},
        {"parameter description", s1.parameters, 0x58, s1.effect, all, false},
        {"parameter block", s1.block, 0x18, s1.shader + 0x10, all},
        {"lod", r().lods[0], 0x0C, r().drawables[0] + 0x50,
         [&](std::uint64_t l) { return rt::format("{} {}", read_models(l).size(), run_all()); }},
        {"model", r().models[0], 0x30, r().model_arrays[0],
         [&](std::uint64_t m) {
             return rt::format("{} {} {} {} {}", read_geometries(m).size(),
                               geometry_shader_index(m, 1).value_or(99),
                               model_matrix_palette(m).size(), count_bones_in_model(ids, m),
                               run_all());
         }},
        {"geometry", g.geometry, 0x48, r().geometry_arrays[0],
         [&](std::uint64_t x) { return text_of(read_geometry(x)) + run_all(); }},
        {"vertex buffer", g.vertex_buffer, 0x48, g.geometry + 0x08,
         [&](std::uint64_t b) {
             return rt::format("{} {}", read_vertex_layout(g.vertex_format, b).has_value(),
                               run_all());
         }},
        {"layout", g.layout, 0x13C, g.vertex_buffer + 0x40,
         [&](std::uint64_t l) {
             // The end of 1000 is clamped to the layout's vertex count, so a layout that reads
             // whole yields no more than its stream holds, and a cut one yields 0.
             return rt::format("{} {} {}", read_blend_indices(l, g.vertex_data, 0, 1000).size(),
                               read_positions(l, g.vertex_data, 128, 0, 1000).size(), run_all());
         }},
        {"vertex format", g.vertex_format, 0x4C, g.geometry + 0x20,
         [&](std::uint64_t f) {
             return rt::format("{} {}", read_vertex_layout(f, g.vertex_buffer).has_value(),
                               run_all());
         }},
        {"index buffer", g.index_buffer, 0x0C, g.geometry + 0x10, all},
        {"meshlet descriptor", g.meshlet_descriptor, 0x10, g.geometry + 0x40, all},
        {"meshlet buffer", g.meshlet_buffer, 0x20, g.meshlet_descriptor, all},
        {"vertex header", g.vertex_data, 128, g.vertex_buffer + 0x18, all, false},
        {"skeleton", r().skeleton, 0x1DC, 0,
         [&](std::uint64_t s) {
             const std::optional<SkeletonView> view = read_skeleton(s);
             // This text comes from the copy alone. `run_all` is left out because it starts from
             // the fixture's own skeleton and would say nothing about the cut.
             return view ? rt::format("{} {}", view->parts.size(), view->third_bone_count)
                         : std::string("none");
         }},
        {"skeleton part", r().skeleton_parts[0], 0x70, r().skeleton + 0x18, all},
        // The readers want 1024 and 512 bytes of these readable.
        {"render data", r().render_data[0], 0x400, r().draw_object + 0x158, all},
        {"draw object", r().draw_object, 0x200, wearer.address + 0x28, all},
        {"component entries", r().component_tables[0], 3 * 96, r().render_data[0] + 0x48, all},
    };
    for (const Truncated& t : records) {
        SCOPED_TRACE(t.name);
        std::vector<std::uint8_t> bytes(t.size);
        fixture.peek(t.record, bytes.data(), bytes.size());
        // The reference answer, taken while the parent still points at the original record.
        const std::string whole = t.readers(t.record);
        const std::uint64_t page = fixture.scratch(k_page_size);
        const std::uint64_t end = page + k_page_size;
        // A parent of 0 means there is no field to save; the two guarded writes below skip it for
        // the same reason.
        const auto saved = t.parent == 0 ? 0 : get<std::uint64_t>(t.parent);
        // Steps of 4 keep the copy's address a multiple of 4. With a finer step the plausibility
        // test would refuse the copy for its alignment, and the missing bytes would go untested.
        // For the 288-byte component table, k = 192 leaves two whole entries and cuts the third
        // away.
        for (std::uint64_t k = 0; k <= t.size; k += 4) {
            SCOPED_TRACE(k);
            const std::uint64_t copy = end - k;
            fixture.poke(copy, bytes.data(), k);
            if (t.parent != 0) {
                put<std::uint64_t>(t.parent, copy);
            }
            const std::string cut = t.readers(copy);
            // Shorter cuts may answer anything as long as nothing faults. The full copy must
            // answer as the original did, which shows that the listed size covers all the bytes
            // the readers need. The vertex header is exempt: its 128 bytes are whole, but the
            // streams behind it are not copied.
            if (k == t.size && t.same_when_whole) {
                EXPECT_EQ(cut, whole);
            }
        }
        if (t.parent != 0) {
            put<std::uint64_t>(t.parent, saved);
        }
    }
}

// Overwrites each 4-byte word of each record in turn. The answers are not compared, since an
// extreme value may be legal in some fields; a failure is a fault, a report from the simulation or
// a patch that did not go back.
TEST_F(DrawableSweeps, FieldsOverwrittenWithExtremeValues) {
    const SimGeometry& g = geometry(0);
    const SimShader& s1 = r().shaders[1];
    struct Record {
        const char* name;
        std::uint64_t address;
        std::uint64_t size;
    };
    const Record records[] = {
        {"drawable", r().drawables[0], 0x58},
        {"shader group", r().shader_groups[0], 0x20},
        {"shader", s1.shader, 0x18},
        {"parameter description", s1.parameters, 0x58},
        {"parameter entries", s1.entries, 48},
        {"lod", r().lods[0], 0x10},
        {"model", r().models[0], 0x30},
        {"geometry", g.geometry, 0x48},
        {"vertex buffer", g.vertex_buffer, 0x48},
        {"layout", g.layout, 0x13C},
        {"vertex format", g.vertex_format, 0x4C},
        {"meshlet descriptor", g.meshlet_descriptor, 0x10},
        {"meshlet buffer", g.meshlet_buffer, 0x20},
        {"vertex header", g.vertex_data, 128},
        {"skeleton", r().skeleton, 0x1DC},
        {"skeleton part", r().skeleton_parts[0], 0x70},
        {"render data", r().render_data[0], 0x390},
        {"draw object", r().draw_object, 0x160},
        {"component entry", r().component_tables[0], 96},
    };
    // Counts at and past every limit, signs flipped; pointers at leftovers and at nothing.
    const std::uint32_t words[] = {0, 0xFFFFFFFF, 0x80000000};
    // Adding 4 keeps a multiple of 4 a multiple of 4, so alignment does not turn the freed address
    // away before its memory is tested.
    const std::uint64_t pointers[] = {fixture.bad_pointer(BadPointer::Stale, 0),
                                      fixture.bad_pointer(BadPointer::Freed, 0) + 4};
    for (const Record& record : records) {
        SCOPED_TRACE(record.name);
        for (std::uint64_t at = 0; at + 4 <= record.size; at += 4) {
            SCOPED_TRACE(at);
            const auto saved = get<std::uint64_t>(record.address + at);
            for (const std::uint32_t value : words) {
                put<std::uint32_t>(record.address + at, value);
                run_all();
            }
            // Pointers are tried only at offsets divisible by 8 and only where all 8 bytes belong
            // to the record. In the 0x1DC-byte skeleton the last word, at 472, would end at 480,
            // past 476, and gets the 4-byte values alone.
            if (at % 8 == 0 && at + 8 <= record.size) {
                for (const std::uint64_t value : pointers) {
                    put<std::uint64_t>(record.address + at, value);
                    run_all();
                }
            }
            // Eight bytes go back where they fit, because a pointer may have covered both words.
            // At the tail of a record whose size is no multiple of 8 only four do: in the
            // 0x13C-byte layout the word at 312 ends the record, and what follows was never
            // changed.
            fixture.poke(record.address + at, &saved, at + 8 <= record.size ? 8 : 4);
        }
    }
}
