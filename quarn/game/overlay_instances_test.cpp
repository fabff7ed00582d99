// Mesh overlay instances: the pick hash, the records `make_instance` writes and their limits, the
// occlusion test, entity speed, and the overlay pass against the simulated game (hiding, vehicles,
// cutscenes, rigs, rules naming one entity).
#include <cmath>
#include <vector>

#include "quarn/game/overlay_instances.hpp"
#include "quarn/game/replace.hpp"
#include "quarn/game/replace_test_support.hpp"

using namespace quarn;
using namespace quarn::testing;
using quarn::sim::SimEntity;

namespace {

// Right, forward and up coincide with world x, y and z, so an offset given in entity axes can be
// read directly as a world offset.
const EntityAxes k_axes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Each test sets rules and simulated entities, runs the pass directly and reads the returned
// records. What the engine hands to its outlets lands in `seen`, and `engine->hidden` is what
// carries over from one pass to the next within a test.
class Overlays : public ReplaceTest {
protected:
    // A pass builds nothing without a live player, so one is spawned for every test. It has
    // `k_model_a`, which keeps it out of the results unless a rule targets that model.
    Overlays() {
        engine = std::make_unique<ReplaceEngine>(std::make_unique<RecordingOutlets>(seen));
        me = player(k_model_a);
    }
    // Starts with an empty list each time, so the size of the result is the number of records this
    // one pass wrote.
    std::vector<Scene3dInstance> pass() {
        std::vector<Scene3dInstance> out;
        engine->build_overlays(state, now, out);
        return out;
    }
    // Mesh slot 3 with the original hidden; beyond `max_distance` the ped is no longer selected,
    // which is what makes the pass show it again.
    static OverlayEntry hiding(float max_distance = 50) {
        OverlayEntry e = plain_entry(3, max_distance);
        e.hide_original = 1;
        return e;
    }
    std::size_t instances_of(const std::vector<Scene3dInstance>& out, std::uint32_t slot) {
        std::size_t n = 0;
        for (const Scene3dInstance& i : out) {
            n += i.slot == slot ? 1 : 0;
        }
        return n;
    }

    // Declared before `engine` because members are destroyed in reverse order: the outlets owned
    // by the engine use this record, so it must outlive them.
    OutletRecord seen;
    std::unique_ptr<ReplaceEngine> engine;
    SimEntity me;
};

} // namespace

// The second handle word is 0xFFFF in every row and must leave no trace in the result. 1 x
// 0x9E3779B1 shifted right by 16 gives 0x9E37; the all-ones word wraps to 0xFFFFFFFF61C8864F,
// which shows that the product is cut at 64 bits before the shift.
TEST(PickHash, MultipliesTheFirstHandleWord) {
    struct Row {
        std::uint64_t word;
        std::uint64_t expected;
    };
    for (const Row row :
         {Row{1, 0x9E37}, Row{0x12345678, 0xB403F43F6D6}, Row{~std::uint64_t{0}, 0xFFFFFFFF61C8}}) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(pick_hash({{row.word, 0xFFFF}}), row.expected);
    }
}

// The expected word holds the mode in its second byte and the weight in percent in its low byte:
// 2.25 m/s of 4.5 is 50, or 0x32, so mode 7 gives 0x732. A standing speed-driven entity has phase
// 0, without the 94.35 spread, while the cycle mode keeps it even when standing: 2 x 1.6 + 94.35 =
// 97.55. A speed that is not a number must end like standing.
TEST(MakeInstance, WordAndPhaseByAnimationMode) {
    struct Row {
        const char* name;
        std::uint8_t mode;
        float speed;
        std::uint32_t word;
        float phase;
    };
    // Clock 2 s, pick 0x1FF: its low byte spreads the phase by 0.37 x 255 = 94.35.
    const Row rows[] = {
        {"static, however fast", k_animation_static, 9, 0x100, 0},
        {"speed-driven, standing", 0, 0, 0x000, 0},
        {"speed-driven, walking", 0, 2.25f, 0x032, 2 * (1.35f * 2.25f + 5.2f) + 94.35f},
        {"speed-driven, running", 0, 9, 0x064, 2 * (1.35f * 9 + 5.2f) + 94.35f},
        {"another mode is speed-driven", 7, 2.25f, 0x732, 2 * (1.35f * 2.25f + 5.2f) + 94.35f},
        {"cycle, standing", k_animation_cycle, 0, 0x264, 2 * 1.6f + 94.35f},
        {"cycle, walking", k_animation_cycle, 2.25f, 0x264, 2 * (0.85f * 2.25f + 3.5f) + 94.35f},
        {"speed-driven, not a number", 0, NAN, 0x000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OverlayEntry entry = plain_entry(9);
        entry.animation_mode = row.mode;
        entry.scale = 1.5f;
        std::vector<Scene3dInstance> list;
        make_instance(list, entry, {1, 2, 3}, k_axes, row.speed, 2.0f, 0x1FF);
        ASSERT_EQ(list.size(), 1u);
        const Scene3dInstance& i = list[0];
        EXPECT_EQ(i.slot, 9u);
        EXPECT_EQ(i.animation_word, row.word);
        // Compared with a tolerance because the phase is a sum of rounded float products; walking,
        // for example, gives 16.475 + 94.35 = 110.825.
        EXPECT_NEAR(i.phase, row.phase, 1e-3);
        EXPECT_EQ(i.position, (Vec3{1, 2, 3}));
        EXPECT_EQ(i.scale, 1.5f);
        EXPECT_EQ(i.x_axis, k_axes.right);
        EXPECT_EQ(i.y_axis, k_axes.forward);
        EXPECT_EQ(i.z_axis, k_axes.up);
        EXPECT_EQ(i.zero0, 0.0f);
        EXPECT_EQ(i.zero1, 0.0f);
    }
}

// The disc needs `shadow_on` to be exactly 1 and a size above zero. The value 2 does not count as
// on, and a NaN size is treated like no size.
TEST(MakeInstance, ShadowDiscComesFirst) {
    struct Row {
        std::uint32_t on;
        float size;
        bool disc;
    };
    for (const Row row : {Row{1, 0.5f, true}, Row{1, 0, false}, Row{0, 0.5f, false},
                          Row{2, 0.5f, false}, Row{1, NAN, false}}) {
        SCOPED_TRACE(::testing::Message() << row.on << " " << row.size);
        OverlayEntry entry = plain_entry(4);
        entry.shadow_on = row.on;
        entry.shadow_size = row.size;
        std::vector<Scene3dInstance> list;
        make_instance(list, entry, {5, 6, 7}, k_axes, 0, 1, 0);
        ASSERT_EQ(list.size(), row.disc ? 2u : 1u);
        // The instance is last whether or not there is a disc, so `back()` finds it in both cases.
        EXPECT_EQ(list.back().slot, 4u);
        if (row.disc) {
            EXPECT_EQ(list[0].slot, k_shadow_slot);
            EXPECT_EQ(list[0].animation_word, 0x100u);
            EXPECT_EQ(list[0].scale, 0.5f);
            EXPECT_EQ(list[0].phase, 0.0f);
            EXPECT_EQ(list[0].position, (Vec3{5, 6, 7}));
            EXPECT_EQ(list[0].z_axis, k_axes.up);
        }
    }
}

// With 254 records both the disc and the instance fit and fill the list to 256. With 255 only one
// place is left: the disc is dropped and the instance takes it. With 256 nothing is added.
TEST(MakeInstance, The256thRecordIsWrittenThe257thNot) {
    struct Row {
        std::size_t before;
        std::size_t after;
    };
    OverlayEntry entry = plain_entry(4);
    entry.shadow_on = 1;
    entry.shadow_size = 0.5f;
    for (const Row row : {Row{253, 255}, Row{254, 256}, Row{255, 256}, Row{256, 256}}) {
        SCOPED_TRACE(row.before);
        std::vector<Scene3dInstance> list(row.before);
        make_instance(list, entry, {}, k_axes, 0, 0, 0);
        EXPECT_EQ(list.size(), row.after);
        // At 256 records nothing was appended, so the last element is one of the blank fillers and
        // its slot says nothing.
        if (row.after > row.before) {
            EXPECT_EQ(list.back().slot, 4u) << "never a disc without its instance";
        }
    }
}

TEST(Place, AlongTheEntityAxes) {
    // A quarter turn about the up axis, so mixing up entity and world axes shows: (1,2,3) + 1 x
    // (0,1,0) + 2 x (-1,0,0) + 3 x (0,0,1) = (-1,3,6), where adding the offset in world axes would
    // give (2,4,6).
    const EntityAxes turned{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(place({1, 2, 3}, turned, {1, 2, 3}), (Vec3{-1, 3, 6}));
    EXPECT_EQ(place({1, 2, 3}, k_axes, {0, 0, -1}), (Vec3{1, 2, 2}));
}

// The first row has a hit ready but is only 1.1 m long, below the 1.2 m limit, so the probe must
// not even be sent. A hit at 3 m lies 7 m before a target at 10 m and occludes; one at 9.5 m lies
// 0.5 m before it, inside the 0.65 m margin, and does not.
TEST_F(Overlays, OcclusionNeedsAHitWellBeforeTheTarget) {
    struct Row {
        const char* name;
        Vec3 target;
        bool hit;
        Vec3 at;
        bool expected;
        bool probed;
    };
    const Row rows[] = {
        {"1.1 m away, a hit right in front", {1.1f, 0, 0}, true, {0.1f, 0, 0}, false, false},
        {"behind a wall 3 m away", {10, 0, 0}, true, {3, 0, 0}, true, true},
        {"a hit within the margin", {10, 0, 0}, true, {9.5f, 0, 0}, false, true},
        {"nothing hit", {10, 0, 0}, false, {}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        quarn::sim::SimProbeAnswer answer;
        answer.hit = row.hit ? 1 : 0;
        answer.position = {row.at.x, row.at.y, row.at.z};
        cameras.set_probe_answer(answer);
        // The simulated camera keeps the probes of earlier rows, so only growth of the list tells
        // whether this row sent one.
        const std::size_t probes = cameras.probes().size();
        EXPECT_EQ(is_occluded({0, 0, 0}, row.target, ref(me)), row.expected);
        EXPECT_EQ(cameras.probes().size() > probes, row.probed);
        if (row.probed) {
            EXPECT_EQ(cameras.probes().back().flags, 3u);
            EXPECT_EQ(cameras.probes().back().ignored[1], me.address) << "the player is ignored";
        }
    }
    cameras.refuse_probe = true;
    EXPECT_FALSE(is_occluded({0, 0, 0}, {10, 0, 0}, ref(me))) << "a failed probe hides nothing";
}

TEST_F(Overlays, EntitySpeedFromThePhysicsObject) {
    const SimEntity walker = ped(k_model_b, {3, 0, 0});
    // A newly spawned ped has no physics object until a velocity is set, so this check has to come
    // before `set_velocity`.
    EXPECT_EQ(entity_speed(ref(walker).entity).error(),
              FrameworkError::refused("the entity has no physics"));
    world.set_velocity(walker.address, {3, 4, 0});
    EXPECT_FLOAT_EQ(entity_speed(ref(walker).entity).value(), 5.0f);
    world.remove(walker.address);
    // A removed entity must be reported as gone and not as lacking physics, since callers can tell
    // the two apart by the error kind.
    EXPECT_EQ(entity_speed(ref(walker).entity).error().kind, ErrorKind::EntityGone);
}

TEST_F(Overlays, PedsOfTheRuleGetTheirMeshNearestFirst) {
    // The farther ped is spawned first, so the expected order can only come from sorting by
    // distance. Its heading of 1 radian is checked below through the x axis.
    const SimEntity far = ped(k_model_b, {20, 0, 0}, 1.0f);
    const SimEntity near = ped(k_model_b, {4, 0, 0});
    ped(k_model_c, {5, 0, 0});  // another model
    ped(k_model_b, {80, 0, 0}); // beyond the rule's distance
    world.set_velocity(near.address, {2.25f, 0, 0});
    OverlayEntry entry = plain_entry(6, 50);
    entry.animation_mode = 0; // speed-driven
    // One metre down along the entity's up axis, which is why both expected positions have z = -1.
    entry.local_offset = {0, 0, -1};
    engine->rules = {mesh_rule(TargetModel{k_model_b}, entry)};
    const std::vector<Scene3dInstance> out = pass();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].position, (Vec3{4, 0, -1}));
    EXPECT_EQ(out[0].animation_weight(), 50) << "2.25 m/s of 4.5";
    EXPECT_EQ(out[1].position, (Vec3{20, 0, -1}));
    EXPECT_EQ(out[1].x_axis, (Vec3{std::cos(1.0f), std::sin(1.0f), 0}));
    // No velocity was set for this ped, so `entity_speed` refuses; the pass takes that as speed 0
    // and still draws the mesh.
    EXPECT_EQ(out[1].animation_weight(), 0) << "no physics: standing";
    (void)far;
}

TEST_F(Overlays, ThePlayerJoinsWhenARuleTargetsItsModel) {
    // No other ped is spawned, so the single record expected can only be the player's, at the
    // origin.
    engine->rules = {mesh_rule(TargetModel{k_model_a})};
    const std::vector<Scene3dInstance> out = pass();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].position, (Vec3{0, 0, 0}));
    const std::vector<PedRef> list = {ref(me)};
    // Model and script handle must both match: the right handle with another model fails, and so
    // does an empty list.
    EXPECT_TRUE(player_in_list(list, k_model_a, handle_of(me)));
    EXPECT_FALSE(player_in_list(list, k_model_b, handle_of(me)));
    EXPECT_FALSE(player_in_list({}, k_model_a, handle_of(me)));
}

TEST_F(Overlays, The81stPedStaysVisible) {
    std::vector<SimEntity> crowd;
    for (int i = 0; i < 81; ++i) {
        // The last ped stands at x = 41, still inside the 50 m of `hiding()`, so all 81 are
        // selected. Spawn order equals distance order, which makes index 80 the one left over when
        // the hiding limit is reached.
        crowd.push_back(ped(k_model_b, {1.0f + 0.5f * static_cast<float>(i), 3, 0}));
    }
    // Excluding `k_model_a` keeps the player from getting a mesh and using up one of the 80 hidden
    // places.
    engine->rules = {mesh_rule(TargetPedsExcept{{k_model_a}}, hiding())};
    const std::vector<Scene3dInstance> out = pass();
    // The hiding limit does not limit the meshes: the 81st ped is drawn over while its original
    // remains visible.
    EXPECT_EQ(out.size(), 81u) << "every ped gets its mesh";
    EXPECT_EQ(engine->hidden.size(), 80u);
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        EXPECT_EQ(world.opacity(crowd[i].address), i < 80 ? 0 : 255) << i;
    }
}

TEST_F(Overlays, NeverMoreThan256Records) {
    for (int i = 0; i < 200; ++i) {
        // All 200 peds stand within about 21 m, so the record limit, not the distance, ends the
        // list. Each takes a disc and an instance, so 128 peds fill the 256 records.
        ped(k_model_b, {1.0f + 0.1f * static_cast<float>(i), 3, 0});
    }
    OverlayEntry entry = plain_entry(3, 100);
    entry.shadow_on = 1;
    entry.shadow_size = 0.6f;
    engine->rules = {mesh_rule(TargetPedsExcept{}, entry)};
    const std::vector<Scene3dInstance> out = pass();
    ASSERT_EQ(out.size(), 256u);
    // The last record is a mesh and not a disc, so the limit has not split a pair.
    EXPECT_EQ(out.back().slot, 3u);

    // The same limit is checked on the engine's own path: the count it keeps and the count it
    // submits to the outlets must both be 256.
    engine->set_enabled(state, now, true);
    run(*engine, 1);
    EXPECT_EQ(engine->last_instance_count, 256u);
    ASSERT_FALSE(seen.submitted.empty());
    EXPECT_EQ(seen.submitted.back(), 256u);
}

TEST_F(Overlays, HiddenPedsAreShownAgainOnceNotSelected) {
    const SimEntity walker = ped(k_model_b, {5, 0, 0});
    engine->rules = {mesh_rule(TargetModel{k_model_b}, hiding(30))};
    pass();
    EXPECT_EQ(world.opacity(walker.address), 0);
    world.place(walker.address, {10, 0, 0}, 0);
    // The hit at x = 3 is about 7 m before the ped, which now stands at x = 10, far more than the
    // 0.65 m margin.
    cameras.set_probe_answer({2, 1, {3, 0, 0}, {}, {}});
    engine->rules[0] = mesh_rule(TargetModel{k_model_b}, [] {
        OverlayEntry e = hiding(30);
        e.occlusion_test = 1;
        return e;
    }());
    EXPECT_TRUE(pass().empty()) << "behind a wall: no mesh";
    // Hiding comes before the occlusion test in the pass, so an occluded ped stays in the hidden
    // set although it gets no record. Showing it here would make the original appear whenever a
    // wall hides the mesh.
    EXPECT_EQ(world.opacity(walker.address), 0) << "still selected, so still hidden";
    // 40 m is beyond the entry's 30 m, so the ped is not selected and the end of the pass, which
    // shows whatever was hidden before and not now, restores it.
    world.place(walker.address, {40, 0, 0}, 0);
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(world.opacity(walker.address), 255) << "out of range: shown again";
    EXPECT_TRUE(engine->hidden.empty());
}

TEST_F(Overlays, APedDrivingWithASkipInVehicleEntryIsShownAgain) {
    const SimEntity driver = ped(k_model_b, {5, 0, 0});
    world.put_in_vehicle(driver, world.spawn_vehicle({5, 0, 0}));
    OverlayEntry entry = hiding();
    entry.skip_in_vehicle = 1;
    engine->rules = {mesh_rule(TargetModel{k_model_b}, entry)};
    // Sets up by hand what an earlier pass would leave after hiding this ped: its handle in the
    // list and opacity 0. The pass must undo both.
    engine->hidden = {handle_of(driver)};
    world.set_opacity(driver.address, 0);
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(world.opacity(driver.address), 255);
    EXPECT_TRUE(engine->hidden.empty());

    // The same driver without the flag, to show that it was the flag and not the vehicle that
    // removed the mesh.
    entry.skip_in_vehicle = 0;
    engine->rules = {mesh_rule(TargetModel{k_model_b}, entry)};
    EXPECT_EQ(pass().size(), 1u) << "without the flag the driver keeps the mesh";
}

TEST_F(Overlays, DuringACutsceneNothingIsBuiltAndHiddenPedsStayHidden) {
    const SimEntity walker = ped(k_model_b, {5, 0, 0});
    engine->rules = {mesh_rule(TargetModel{k_model_b}, hiding())};
    pass();
    ASSERT_EQ(engine->hidden.size(), 1u);
    cameras.set_slot(1, 1, 0);
    EXPECT_TRUE(pass().empty());
    // The pass ends before its closing step, so the list must survive the cutscene; without it no
    // later pass would know which peds to show again.
    EXPECT_EQ(engine->hidden.size(), 1u);
    EXPECT_EQ(world.opacity(walker.address), 0);
}

TEST_F(Overlays, RiggedEntriesPoseTheRigOrFallBackToTheWholeMesh) {
    ped(k_model_b, {5, 0, 0});
    // With two rigs the valid indexes are 0 and 1, so the entry's rig 1 is the last usable one.
    seen.rigs = 2;
    OverlayEntry entry = plain_entry(3);
    entry.shadow_on = 1;
    entry.shadow_size = 0.5f;
    entry.rig_index = 1;
    engine->rules = {mesh_rule(TargetModel{k_model_b}, entry)};

    seen.pieces = 3;
    std::vector<Scene3dInstance> out = pass();
    // One shadow disc and the three pieces; the whole mesh in slot 3 must not be drawn as well.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].slot, k_shadow_slot);
    EXPECT_EQ(instances_of(out, 41), 3u);
    EXPECT_EQ(seen.composed, (std::vector<std::uint32_t>{1}));

    // The rig is still asked to compose but yields no pieces, so the pass falls back to the whole
    // mesh. The disc must not be written a second time on that path.
    seen.pieces = 0; // the skeleton cannot be used
    out = pass();
    ASSERT_EQ(out.size(), 2u) << "one shadow disc under the whole mesh";
    EXPECT_EQ(out[0].slot, k_shadow_slot);
    EXPECT_EQ(out[1].slot, 3u);

    engine->rules[0] = mesh_rule(TargetModel{k_model_b}, [&] {
        OverlayEntry e = entry;
        e.rig_index = 2; // not below the rig count
        return e;
    }());
    out = pass();
    EXPECT_EQ(out.size(), 2u);
    // The two calls are those of the first two passes; an index outside the rig count goes
    // straight to the whole mesh.
    EXPECT_EQ(seen.composed.size(), 2u) << "no rig, no composing";
}

TEST_F(Overlays, ARuleNamingOneEntity) {
    // The ped and the object share a model, but no rule here targets a model, so each can only be
    // found through its handle.
    const SimEntity target = ped(k_model_c, {6, 0, 0});
    const SimEntity box = [&] {
        const SimEntity e = world.spawn_object({0, 7, 0});
        world.set_model_info(e, models.info_of(k_model_c));
        return e;
    }();
    OverlayEntry entry = hiding();
    // One metre along the entity's forward axis, which moves the ped's mesh from (6,0,0) to
    // (6,1,0).
    entry.local_offset = {0, 1, 0};
    engine->rules = {
        mesh_rule(TargetEntity{handle_of(target)}, entry),
        mesh_rule(TargetEntity{{{0x77, box.address}}}, plain_entry(8)),
        mesh_rule(TargetEntity{{{0x77, 0x1234}}}, plain_entry(9)), // no such entity
    };
    std::vector<Scene3dInstance> out = pass();
    // The third rule names nothing that exists; it adds no record and does not stop the pass for
    // the other two.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].position, (Vec3{6, 1, 0}));
    EXPECT_EQ(out[1].slot, 8u);
    EXPECT_EQ(out[1].position, (Vec3{0, 7, 0}));
    EXPECT_EQ(world.opacity(target.address), 0);

    world.set_health(target.address, 0);
    out = pass();
    // The one record left is the object's: the ped's death affects only its own rule.
    ASSERT_EQ(out.size(), 1u) << "a dead ped gets no mesh";
    EXPECT_EQ(world.opacity(target.address), 255) << "and is shown again";
}

// The entry is the pick modulo the list length: pick 3 wraps to slot 10, and 0x9E37 = 40503 is a
// multiple of 3 and gives slot 10 too.
TEST_F(Overlays, AListOfMeshesIsPickedByHash) {
    std::vector<OverlayEntry> entries = {plain_entry(10), plain_entry(11), plain_entry(12)};
    const std::vector<ReplaceRule> rules = {
        {TargetModel{k_model_b}, MeshesReplacement{entries}},
        {TargetModels{{k_model_c}}, MeshesReplacement{}},
    };
    for (std::uint64_t pick : {0u, 1u, 2u, 3u, 0x9E37u}) {
        SCOPED_TRACE(pick);
        const OverlayEntry* e = overlay_entry_for(rules, k_model_b, EntityKind::Ped, pick);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->mesh_slot, 10 + pick % 3);
    }
    // The second rule does match this model, but there is no entry to pick, so the result is null
    // just as when no rule matches.
    EXPECT_EQ(overlay_entry_for(rules, k_model_c, EntityKind::Ped, 0), nullptr) << "empty list";
    EXPECT_EQ(overlay_entry_for(rules, k_model_a, EntityKind::Ped, 0), nullptr) << "no rule";

    // In the pass each ped of the list keeps its entry from frame to frame.
    engine->rules = rules;
    ped(k_model_b, {5, 0, 0});
    ped(k_model_b, {6, 0, 0});
    const std::vector<Scene3dInstance> first = pass();
    const std::vector<Scene3dInstance> second = pass();
    ASSERT_EQ(first.size(), 2u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The pick comes from the ped's handle, so only equality between the passes is checked;
        // which slot each ped gets depends on the simulated handles.
        EXPECT_EQ(first[i].slot, second[i].slot);
    }
}

// The car at 10 m is within its rule's 150 m and the one at 200 m is not; the crate at 9 m is
// within its own 20 m. Vehicles are written before objects.
TEST_F(Overlays, VehiclesAndObjectsWithinTheirDistances) {
    const std::uint64_t crate_model = 0xC4A7EC4A7EC4A7E0;
    models.add(crate_model, 1, true);
    const SimEntity car = world.spawn_vehicle({10, 0, 0});
    world.set_model_info(car, models.info_of(k_car_model));
    const SimEntity far_car = world.spawn_vehicle({200, 0, 0});
    world.set_model_info(far_car, models.info_of(k_car_model));
    const SimEntity crate = world.spawn_object({0, 9, 0});
    world.set_model_info(crate, models.info_of(crate_model));
    // At 9 m/s a speed-driven ped would have full weight, so the weight of 0 expected below shows
    // that an object's velocity is not used.
    world.set_velocity(crate.address, {9, 0, 0});
    OverlayEntry moving = plain_entry(21, 150);
    moving.animation_mode = 0;
    // A distance that is not a number must not disturb the largest distance for vehicles, which
    // stays at 150.
    OverlayEntry nan_far = plain_entry(22, NAN);
    engine->rules = {
        mesh_rule(TargetVehiclesExcept{}, moving),
        mesh_rule(TargetModel{crate_model},
                  [&] {
                      OverlayEntry e = moving;
                      e.mesh_slot = 23;
                      e.max_distance = 20;
                      return e;
                  }()),
        mesh_rule(TargetVehiclesExcept{}, nan_far), // its distance is ignored
    };
    const std::vector<Scene3dInstance> out = pass();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].slot, 21u);
    EXPECT_EQ(out[0].position, (Vec3{10, 0, 0}));
    EXPECT_EQ(out[1].slot, 23u);
    EXPECT_EQ(out[1].animation_weight(), 0) << "objects are taken as standing";
}
