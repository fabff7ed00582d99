// Picked characters changed in place over the simulated world: the refusals and their memo, the
// change with its record, the dressing after it, a stand-in picked again, the upkeep's late
// removal and task follow-up, the face and speech hand-over, and restore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/game/entity_ops.hpp"
#include "quarn/game/lookups.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/stand_ins.hpp"
#include "sim/game/sim_tasks.hpp"

using namespace sembla;
using quarn::sim::SimEntity;

namespace {

// The model the rules ask for. The picked peds are walkers, so the rule changes them in place
// instead of only dressing them.
constexpr std::uint64_t k_vickie = quarn::sim::k_sim_vickie;
constexpr std::uint32_t k_ambient = 1;
// Offset from a ped's address of the 32-bit word that the tests overwrite to decide whether the
// game lets go of that ped.
constexpr std::uint64_t k_population_word = 0xE8;

// The address sits in the second word, so a test gets from any stored handle back to the simulated
// ped through `words[1]`.
quarn::ScriptHandle handle_of(std::uint64_t ped) {
    return {{0x77, ped}};
}

// Put in place of the build check, whose default answers false in the simulated world and so keeps
// the face and speech hand-over off.
bool lip_sync_on() {
    return true;
}

class StandIns : public sembla::testing::ModWorldTest {
protected:
    StandIns() {
        quarn::forget_spawned(); // the list is process-wide: earlier tests' peds stay in it
        quarn::forget_game_build_check();
        forget_face_build_check();
    }
    // The check is reached through a reference to shared storage that outlives the fixture.
    // Without this reset, a test that swaps it or patches game code would change the outcome of
    // the tests after it.
    ~StandIns() override {
        lip_sync_check() = default_lip_sync;
        quarn::forget_game_build_check();
        forget_face_build_check();
    }
    // Replaces the whole rule list by one rule but leaves `stand_ins` as it is, so a test can pick
    // several characters in turn and collect a record for each. The mutable borrow ends on return,
    // which lets `step` take its own.
    void pick(std::uint64_t ped, std::uint64_t model, quarn::ClothingSpec clothing = {}) {
        auto s = state.borrow_mut();
        s->replace_engine.enabled = 1;
        s->replace_engine.rules = {
            {quarn::TargetEntity{handle_of(ped)}, quarn::GameModelReplacement{clothing, model}}};
    }
    // Runs the picked-character step directly, without the tick's 6-tick spacing, so each call
    // counts as one full attempt at the current `now_ms`.
    void step() {
        auto s = state.borrow_mut();
        picked_character_step(*s, ctx());
    }
    // Takes a fresh player snapshot per call, so moving the player between two calls takes effect.
    // Tests mostly pass a copy of a record; the one kept in the state then stays unchanged.
    bool upkeep(StandInRecord& record) {
        return upkeep_stand_in(now_ms, player_snapshot(), record);
    }
    // A ped the game agrees to remove, unlike one from `place_ped`, whose removal is refused. It
    // gets the walker's model info so that it differs from the model in the rule.
    SimEntity ambient_ped() {
        const SimEntity ped = world.entities().spawn_ped({102, 202, 30}, 0.5f, k_ambient);
        world.entities().set_model_info(ped, world.models().info_of(quarn::sim::k_sim_walker));
        return ped;
    }
    // Makes a refused ped removable afterwards. The value goes in bits 18 and up: 1 << 18 =
    // 0x40000. The whole word is overwritten, so its other bits become 0.
    void make_ambient(std::uint64_t ped) {
        const std::uint32_t word = k_ambient << 18;
        game.poke(ped + k_population_word, &word, 4);
    }
    // Address of the character the first rule points at now. It needs a rule from `pick` first,
    // and `std::get` throws if the rule's target is of another kind.
    std::uint64_t picked_target() {
        return std::get<quarn::TargetEntity>(state.borrow()->replace_engine.rules.front().target)
            .handle.words[1];
    }
    // Throws when no change was recorded. The reference points into the state's list, which a
    // later step may alter, so tests copy the record or read one value from it at once.
    const StandInRecord& record() { return state.borrow()->stand_ins.at(0); }

    // Member initialisers run before the constructor body and before any test swaps the check, so
    // this holds the real default for the destructor to put back.
    LipSyncCheck default_lip_sync = lip_sync_check();
};

} // namespace

// A refusal is remembered per character and model: three steps give one notice, and another model
// gives a second. Two characters with two models each make the 4 log lines counted at the end.
TEST_F(StandIns, ThePlayerOrAPedInAVehicleIsRefusedOncePerModel) {
    const SimEntity car = world.entities().spawn_vehicle({100, 230, 30});
    world.entities().put_in_vehicle(world.peds()[1], car);
    struct Row {
        std::uint64_t ped;
        std::string notice;
    };
    const Row rows[] = {
        {world.player().address,
         "Can't change this character: it's you (use Current player model as the target)"},
        {world.peds()[1].address, "Can't change this character: they're in a vehicle; pick them "
                                  "again once they're on foot"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.notice);
        // Notices pile up over both rows, so each row compares with the count at its own start.
        const std::size_t before = world.notifications().size();
        pick(row.ped, k_vickie);
        step();
        step();
        step();
        ASSERT_EQ(world.notifications().size(), before + 1);
        EXPECT_EQ(world.notifications().back(), row.notice);
        pick(row.ped, quarn::sim::k_sim_lucia);
        step();
        EXPECT_EQ(world.notifications().size(), before + 2) << "another model: told again";
        EXPECT_TRUE(state.borrow()->stand_ins.empty());
    }
    EXPECT_EQ(count_log("sembla: picked character not changed: "), 4u);
}

// The refusal must leave the world untouched: the original is alive at full opacity and the rule
// still names it. The second step shows that this refusal is remembered too, as only one notice
// appears.
TEST_F(StandIns, WithoutTheOriginalsHandleNothingIsChanged) {
    const SimEntity ped = place_ped(quarn::sim::k_sim_walker, {103, 203, 30});
    pick(ped.address, k_vickie);
    world.entities().without_handle.insert(ped.address);
    step();
    step();
    EXPECT_TRUE(state.borrow()->stand_ins.empty());
    EXPECT_TRUE(world.entities().alive(ped.address));
    EXPECT_EQ(world.entities().opacity(ped.address), 255) << "never hidden without a record";
    EXPECT_EQ(picked_target(), ped.address);
    ASSERT_EQ(world.notifications().size(), 1u);
    EXPECT_EQ(world.notifications()[0],
              "Can't change this character: the new character has no handle");
}

TEST_F(StandIns, ARemovableOriginalIsReplacedAndTheRulePointsAtTheStandIn) {
    const SimEntity ped = ambient_ped();
    // Slot 5 runs a task of type 2. This shows up as the pair (5, 2) in the record and as `[5]2`
    // in the log lines.
    world.tasks().set_chain(ped.address, 5, {2});
    pick(ped.address, k_vickie);
    step();
    ASSERT_EQ(state.borrow()->stand_ins.size(), 1u);
    const StandInRecord r = record();
    EXPECT_FALSE(world.entities().alive(ped.address));
    EXPECT_FALSE(r.original_hidden);
    EXPECT_EQ(r.original, handle_of(ped.address));
    EXPECT_EQ(r.copied, (CopiedTasks{{5, 2}}));
    EXPECT_EQ(r.check_due, now_ms + 3000);
    EXPECT_EQ(r.remove_deadline, now_ms + 120000);
    EXPECT_EQ(picked_target(), r.stand_in.words[1]);
    EXPECT_EQ(world.tasks().chain(r.stand_in.words[1], 5), std::vector<std::uint32_t>{2});
    // The dressing is scheduled by the change itself, even though this rule's clothing was left at
    // its default.
    const PendingDress pending = state.borrow()->pending_dress;
    EXPECT_TRUE(pending.on);
    EXPECT_EQ(pending.ped, r.stand_in);
    EXPECT_EQ(pending.not_before_ms, now_ms + 1500);
    EXPECT_EQ(count_log("sembla: picked character changed in place -> Vickie (doing [5]2, still "
                        "false, activity false, kept false): copied [(5, 2)]"),
              1u);
    // The check after 3 s: the stand-in does what it was given.
    StandInRecord copy = r;
    // Lands exactly on `check_due`, so the check runs at the due time and not only after it. It
    // then clears the field, which makes it a single check.
    now_ms += 3000;
    EXPECT_TRUE(upkeep(copy));
    EXPECT_FALSE(copy.check_due.has_value());
    EXPECT_EQ(count_log("sembla: changed character doing [5]2 (original: [5]2, given [(5, 2)]), "
                        "same: true, clip shared: false"),
              1u);
}

// After the change the rule points at a character that already has the model, so later steps take
// the dressing path. The two times, 1499 and 1500 ms, pin the first moment at which dressing is
// allowed.
TEST_F(StandIns, TheStandInIsDressedOncePerClothingAndNotBeforeItsDelay) {
    const quarn::ClothingSpec items = quarn::ClothingItems{{{0x2222B001, 0x44E21C90}}};
    const SimEntity ped = ambient_ped();
    pick(ped.address, k_vickie, items);
    step();
    const std::uint64_t changed_at = now_ms;
    now_ms = changed_at + 1499;
    step();
    EXPECT_FALSE(state.borrow()->last_dressed.has_value()) << "not before 1.5 s";
    now_ms = changed_at + 1500;
    step();
    ASSERT_TRUE(state.borrow()->last_dressed.has_value());
    EXPECT_FALSE(state.borrow()->pending_dress.on);
    EXPECT_EQ(services.borrow()->schedule.queue().size(), 1u);
    step();
    EXPECT_EQ(services.borrow()->schedule.queue().size(), 1u) << "once per (handle, clothing)";
    // A clothing that is not items or one outfit item is never dressed.
    for (const quarn::ClothingSpec& other :
         {quarn::ClothingSpec{quarn::ClothingNone{}},
          quarn::ClothingSpec{quarn::ClothingModelDefault{k_vickie}}}) {
        auto s = state.borrow_mut();
        // Clears the memory of the last dressing; otherwise a skipped dressing could be due to
        // that memory and not to the kind of clothing.
        s->last_dressed.reset();
        std::get<quarn::GameModelReplacement>(s->replace_engine.rules.front().replacement)
            .clothing = other;
        // Called directly because this scope already holds the mutable borrow that `step` would
        // take again.
        picked_character_step(*s, ctx());
        EXPECT_FALSE(s->last_dressed.has_value());
    }
}

// Tries the late removal at 60 s and at exactly 120 s after the change. The first succeeds; the
// second finds the deadline reached and leaves the original hidden, so the deadline itself no
// longer counts as in time.
TEST_F(StandIns, AnOriginalThatCannotGoIsHiddenParkedAndRemovedLateOnlyWithinTwoMinutes) {
    for (const std::uint64_t late : {60000ull, 120000ull}) {
        SCOPED_TRACE(late);
        const SimEntity ped = place_ped(quarn::sim::k_sim_walker, {103, 203, 30});
        pick(ped.address, k_vickie);
        step();
        // The state keeps the first pass's record, so the second pass must read the newest one at
        // the back.
        StandInRecord r = state.borrow_mut()->stand_ins.back();
        EXPECT_TRUE(r.original_hidden);
        EXPECT_FALSE(r.scripted);
        EXPECT_EQ(world.entities().opacity(ped.address), 0);
        EXPECT_EQ(count_log("sembla: original character hidden until it can be removed (the game "
                            "refused: "),
                  late == 60000 ? 1u : 2u);
        // From here on the game would allow the removal, so only the time decides between the two
        // passes.
        make_ambient(ped.address);
        // The deadline minus 120000 gives the time of the change; `late` is then counted from
        // there.
        now_ms = r.remove_deadline - 120000 + late;
        EXPECT_TRUE(upkeep(r));
        EXPECT_EQ(r.original_hidden, late == 120000);
        EXPECT_EQ(world.entities().alive(ped.address), late == 120000);
    }
    EXPECT_EQ(count_log("sembla: hidden original character removed"), 1u);
}

TEST_F(StandIns, AStandInPickedAgainKeepsItsRecordAndAStuckOneIsRemovedLater) {
    const SimEntity ped = place_ped(quarn::sim::k_sim_walker, {103, 203, 30});
    pick(ped.address, k_vickie);
    step();
    const StandInRecord first = record();
    const std::uint64_t old_stand_in = first.stand_in.words[1];
    // The game no longer lets this runtime remove the first stand-in.
    const auto found = quarn::live_ped(old_stand_in);
    ASSERT_TRUE(found.has_value());
    // Two things have to go before the removal is refused: the entry in the list of spawned peds
    // and the ambient value in the population word. The assertion below proves the refusal before
    // the test relies on it.
    ASSERT_TRUE(quarn::unregister_spawned(found->address, found->generation));
    const std::uint32_t not_ambient = 0;
    game.poke(old_stand_in + k_population_word, &not_ambient, 4);
    ASSERT_FALSE(quarn::remove_entity(found->entity).has_value());
    pick(old_stand_in, quarn::sim::k_sim_lucia);
    // Moves the clock so that a kept deadline differs from a renewed one: the change at t gives t
    // + 120000, while a new one would give t + 120500.
    now_ms += 500;
    step();
    ASSERT_EQ(state.borrow()->stand_ins.size(), 1u);
    const StandInRecord again = record();
    EXPECT_EQ(again.original, first.original);
    EXPECT_EQ(again.remove_deadline, first.remove_deadline);
    EXPECT_NE(again.stand_in, first.stand_in);
    EXPECT_EQ(again.check_due, now_ms + 3000);
    EXPECT_EQ(picked_target(), again.stand_in.words[1]);
    ASSERT_EQ(state.borrow()->leftover_stand_ins, std::vector{first.stand_in});
    EXPECT_EQ(world.entities().opacity(old_stand_in), 0);
    {
        // The inner scope ends this borrow before the next upkeep call borrows the state again.
        auto s = state.borrow_mut();
        upkeep_leftover_stand_ins(*s);
        EXPECT_EQ(s->leftover_stand_ins.size(), 1u) << "still refused";
    }
    make_ambient(old_stand_in);
    upkeep_leftover_stand_ins(*state.borrow_mut());
    EXPECT_TRUE(state.borrow()->leftover_stand_ins.empty());
    EXPECT_FALSE(world.entities().alive(old_stand_in));
}

// A task in slot 3 marks the original as scripted, and upkeep then follows changes of its task
// pointers. A busy task system leaves the change pending for the next pass; any other failure is
// reported once and waits for new pointers.
TEST_F(StandIns, AScriptedOriginalsNewTaskIsCopiedAgainOnlyBusyIsRetried) {
    const SimEntity ped = place_ped(quarn::sim::k_sim_walker, {103, 203, 30});
    world.tasks().set_chain(ped.address, 3, {114});
    pick(ped.address, k_vickie);
    step();
    StandInRecord r = record();
    ASSERT_TRUE(r.scripted);
    EXPECT_EQ(count_log("sembla: original character hidden until it can be removed"), 1u);
    // The script gives the original a new task while the task system is busy: tried again.
    world.tasks().set_chain(ped.address, 4, {7});
    world.tasks().set_busy(true);
    EXPECT_TRUE(upkeep(r));
    world.tasks().set_busy(false);
    EXPECT_EQ(count_log("sembla: the original's script changed its task"), 0u);
    EXPECT_TRUE(upkeep(r));
    EXPECT_EQ(count_log("sembla: the original's script changed its task: copied again [(4, 7), "
                        "(3, 114)]"),
              1u);
    EXPECT_EQ(r.copied, (CopiedTasks{{4, 7}, {3, 114}}));
    // Another failure is not retried until the pointers change again.
    const std::uint64_t node = world.tasks().set_chain(ped.address, 4, {8});
    world.tasks().set_clone_type(node, 9);
    world.tasks().set_clone_type(world.tasks().slot(ped.address, 3), 9);
    EXPECT_TRUE(upkeep(r));
    EXPECT_TRUE(upkeep(r));
    EXPECT_EQ(count_log("sembla: the original's script changed its task: not copied (no task to "
                        "copy)"),
              1u);
    EXPECT_EQ(world.entities().opacity(ped.address), 0);
}

TEST_F(StandIns, RecordsAreDroppedWhenEitherSideGoes) {
    const SimEntity ped = place_ped(quarn::sim::k_sim_walker, {103, 203, 30});
    pick(ped.address, k_vickie);
    step();
    StandInRecord r = record();
    world.entities().remove(ped.address);
    EXPECT_FALSE(upkeep(r));
    EXPECT_EQ(count_log("sembla: the game removed the original; its replacement removed too"), 1u);
    EXPECT_FALSE(world.entities().alive(r.stand_in.words[1]));
    EXPECT_FALSE(upkeep(r));
    EXPECT_EQ(count_log("sembla: changed character gone; record dropped"), 1u);

    // Once the original was removed, the stand-in goes when the player is more than 200 m away;
    // while the original is hidden, it stays.
    state.borrow_mut()->stand_ins.clear(); // the simulated handles of freed slots come back
    const SimEntity hidden = place_ped(quarn::sim::k_sim_walker, {104, 204, 30});
    const SimEntity ambient = ambient_ped();
    for (const std::uint64_t p : {hidden.address, ambient.address}) {
        pick(p, k_vickie);
        step();
    }
    StandInRecord kept = state.borrow()->stand_ins.at(0);
    StandInRecord left = state.borrow()->stand_ins.at(1);
    ASSERT_TRUE(kept.original_hidden);
    ASSERT_FALSE(left.original_hidden);
    world.entities().place(world.player().address, {100, 199, 30}, 0);
    EXPECT_TRUE(upkeep(left));
    world.entities().place(world.player().address, {100, 410, 30}, 0);
    kept.remove_deadline = 0; // no late removal either
    EXPECT_TRUE(upkeep(kept));
    EXPECT_FALSE(upkeep(left));
    EXPECT_EQ(count_log("sembla: you left; the changed character removed"), 1u);
    EXPECT_FALSE(world.entities().alive(left.stand_in.words[1]));
}

TEST_F(StandIns, RestorePutsHiddenOriginalsBackAndPointsTheRuleAtThem) {
    {
        auto s = state.borrow_mut();
        restore_changed_in_place(*s, ctx());
    }
    EXPECT_EQ(count_log("sembla: restore:"), 0u) << "silent without records";
    const SimEntity ped = place_ped(quarn::sim::k_sim_walker, {103, 203, 30});
    pick(ped.address, k_vickie);
    step();
    const std::uint64_t stand_in = record().stand_in.words[1];
    world.entities().place(stand_in, {110, 210, 30}, 1.0f);
    {
        auto s = state.borrow_mut();
        // A made-up pair, set only so that restore has a memo to clear; after it, a refused pair
        // may be tried again.
        s->not_changed_memo = NotChangedMemo{handle_of(1), 1};
        restore_changed_in_place(*s, ctx());
        EXPECT_TRUE(s->stand_ins.empty());
        EXPECT_FALSE(s->not_changed_memo.has_value());
        EXPECT_FALSE(s->pending_dress.on);
    }
    EXPECT_EQ(count_log("sembla: restore: 1 character(s) changed in place put back"), 1u);
    EXPECT_EQ(picked_target(), ped.address);
    EXPECT_EQ(world.entities().opacity(ped.address), 255);
    EXPECT_FALSE(world.entities().alive(stand_in));
    EXPECT_FLOAT_EQ(world.entities().position(ped.address).x, 110);
}

TEST_F(StandIns, HiddenOriginalsFaceAndSpeechMoveTheStandIn) {
    const SimEntity ped = place_ped(quarn::sim::k_sim_walker, {103, 203, 30});
    pick(ped.address, k_vickie);
    step();
    const std::uint64_t stand_in = record().stand_in.words[1];
    world.tasks().give_face(stand_in);
    const std::uint64_t clip = world.tasks().play_new_clip(ped.address);
    world.tasks().give_speech(stand_in);
    const std::uint64_t line = world.tasks().set_line(ped.address, 2, true);
    {
        auto s = state.borrow_mut();
        stand_in_face_handover(*s, now_ms);
    }
    EXPECT_EQ(world.tasks().face_clip(stand_in), 0u) << "off while the build check answers false";
    EXPECT_EQ(world.tasks().line_of(stand_in), 0u);

    lip_sync_check() = &lip_sync_on;
    // This borrow lasts to the end of the test, so the calls below use `s` directly and not the
    // fixture's helpers that borrow.
    auto s = state.borrow_mut();
    stand_in_face_handover(*s, now_ms);
    EXPECT_EQ(world.tasks().face_clip(stand_in), clip);
    EXPECT_EQ(s->stand_ins[0].face_clip, clip);
    EXPECT_EQ(world.tasks().line_of(stand_in), line);
    EXPECT_EQ(count_log("sembla: the hidden original's face between lines plays on the stand-in"),
              1u);
    EXPECT_EQ(count_log("sembla: the hidden original speaks: its line moves the stand-in's face "
                        "(talking: true)"),
              1u);
    // Another game build: the face is left alone, with one line.
    forget_face_build_check();
    // One changed byte makes the hand-over's own signature comparison fail, although `lip_sync_on`
    // still answers true. The earlier result had to be forgotten first, or the comparison would
    // not run again.
    game.write_code(0x3990A80, std::vector<std::uint8_t>{0x90});
    world.tasks().play_new_clip(ped.address);
    stand_in_face_handover(*s, now_ms + 5000);
    stand_in_face_handover(*s, now_ms + 6000);
    EXPECT_EQ(world.tasks().face_clip(stand_in), clip);
    EXPECT_EQ(count_log("sembla: idle face hand-over for stand-ins is off (unknown game build)"),
              1u);
}
