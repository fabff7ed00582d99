/*
 * Exercises the borrow rules of the services cell through its counter, which goes up by one for
 * each reader, is -1 under a writer and returns to 0 when every guard is gone. A refused try only
 * returns an empty result, while a refused plain borrow ends the process, so those cases run as
 * death tests. The game state handed out by the same cell is checked against that one counter too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "quarn-rt/log.hpp"
#include "quarn/core/services.hpp"
#include "sim/host/fatal_probe.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn;

namespace {

class ServicesCellTest : public testing::Test {
protected:
    void SetUp() override {
        rt::reset_log_for_tests();
        quarn::sim::probe_fatal_output(host_);
    }
    quarn::sim::SimHost host_;
    ServicesCell cell_;
};

// What a handler does when it calls back into the framework while it still holds the cell.
void reenter_for_writing(ServicesCell& cell) {
    auto again = cell.borrow_mut();
    again->closing = 1;
}

} // namespace

TEST_F(ServicesCellTest, ReadersShareAndTheWriterGivesBack) {
    {
        auto a = cell_.borrow();
        auto b = cell_.borrow();
        EXPECT_EQ(cell_.borrow_count(), 2);
        EXPECT_FALSE(cell_.try_borrow_mut().has_value());
        EXPECT_EQ(cell_.borrow_count(), 2) << "a refused try changes nothing";
    }
    EXPECT_EQ(cell_.borrow_count(), 0);
    {
        auto w = cell_.borrow_mut();
        EXPECT_EQ(cell_.borrow_count(), -1);
        w->package_id = "quarn-sembla";
        EXPECT_FALSE(cell_.try_borrow().has_value());
        EXPECT_FALSE(cell_.try_borrow_mut().has_value());
    }
    EXPECT_EQ(cell_.borrow_count(), 0);
    // Taking and giving back around each access: any number of times, no conflict.
    for (int i = 0; i < 3; ++i) {
        reenter_for_writing(cell_);
        // The guard is a temporary that dies at the end of the full expression, so the count is
        // back to 0 before the next round borrows for writing.
        EXPECT_EQ(cell_.borrow()->closing, 1);
    }
    EXPECT_EQ(cell_.borrow_count(), 0);
}

TEST_F(ServicesCellTest, MovedBorrowGivesBackOnce) {
    {
        auto first = cell_.borrow();
        auto moved = std::move(first);
        // `first` is still in scope here and is destroyed after `moved`. If it gave back a second
        // time, the count would end at -1, as if a writer held the cell.
        EXPECT_EQ(cell_.borrow_count(), 1);
    }
    EXPECT_EQ(cell_.borrow_count(), 0);
}

TEST_F(ServicesCellTest, WritingWhileAnyoneHoldsTheCellIsFatal) {
    auto reader = cell_.borrow();
    // The statement runs in a child process, so the death leaves this process and its reader
    // untouched.
    EXPECT_DEATH(
        reenter_for_writing(cell_),
        testing::AllOf(
            testing::HasSubstr("debugger: quarn: FATAL: panicked at quarn/core/services_test.cpp:"),
            testing::HasSubstr(":\\nalready borrowed\\r\\n\n"),
            testing::HasSubstr("abort cell called")));
}

TEST_F(ServicesCellTest, ReadingWhileAWriterHoldsTheCellIsFatal) {
    auto writer = cell_.borrow_mut();
    EXPECT_DEATH((void)cell_.borrow(),
                 testing::HasSubstr(":\\nalready borrowed for writing\\r\\n\n"));
    // The line end in the pattern matters: without it, "already borrowed" would also match the
    // longer message of a refused read.
    EXPECT_DEATH(reenter_for_writing(cell_), testing::HasSubstr(":\\nalready borrowed\\r\\n\n"));
}

TEST_F(ServicesCellTest, CtxCarriesTheCellAndTheTime) {
    const Ctx ctx{&cell_, 1234};
    // The write guard ends with this statement; held any longer, it would make the read below
    // fatal.
    ctx.services->borrow_mut()->menu_shown = 1;
    EXPECT_EQ(cell_.borrow()->menu_shown, 1);
    EXPECT_EQ(ctx.now_ms, 1234u);
}

TEST_F(ServicesCellTest, GameStateIsBorrowedUnderTheServicesCounter) {
    {
        auto reader = cell_.borrow();
        EXPECT_TRUE(cell_.game().try_borrow().has_value());
        EXPECT_FALSE(cell_.game().try_borrow_mut().has_value())
            << "a game function cannot write while a handler holds the Services";
    }
    {
        auto writer = cell_.game().borrow_mut();
        writer->own_ped.present = 1;
        // The writer came from `game()`, yet the services counter shows it, so one write locks
        // both views.
        EXPECT_EQ(cell_.borrow_count(), -1);
        EXPECT_FALSE(cell_.try_borrow().has_value());
    }
    EXPECT_EQ(cell_.borrow_count(), 0);
    EXPECT_EQ(cell_.borrow()->game.own_ped.present, 1);
    auto held = cell_.borrow_mut();
    EXPECT_DEATH((void)cell_.game().borrow(),
                 testing::HasSubstr(":\\nalready borrowed for writing\\r\\n\n"));
}
