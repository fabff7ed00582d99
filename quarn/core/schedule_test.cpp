/*
 * Checks the order of runs, requeueing and wait jobs against a fake cell that reports overlapping
 * borrows. Scripted jobs append "name@time" to a log kept in that cell, and each tick stands for
 * one driver call. The tests then compare the log with the expected order and look at what is left
 * in the queue. Some call take_due and finish_job directly to see the states between the two.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quarn/core/schedule.hpp"
#include "quarn/core/services.hpp"

namespace {

using namespace quarn;

// A stand-in for the `Services` cell: the schedule and a write-borrow flag that catches a second
// borrow, as the real cell's fatal check does.
struct FakeServices {
    Schedule schedule;
    std::vector<std::string> log; // what the jobs did, in order
};

struct FakeCell {
    FakeServices value;
    bool held = false;
    int borrows = 0;

    struct Guard {
        FakeCell* cell;
        explicit Guard(FakeCell* c) : cell(c) {}
        // The moved-from guard gives up its cell, so that held is cleared once, by the last owner,
        // and not while the borrow is still in use.
        Guard(Guard&& o) noexcept : cell(o.cell) { o.cell = nullptr; }
        ~Guard() {
            if (cell != nullptr) {
                cell->held = false;
            }
        }
        FakeServices* operator->() const { return &cell->value; }
    };
    Guard borrow_mut() {
        EXPECT_FALSE(held) << "the Services were taken twice";
        held = true;
        ++borrows;
        return Guard(this);
    }
};

// Logs its name, checks the cell is free while it runs, and answers from a script.
class ScriptedJob final : public Job {
public:
    ScriptedJob(FakeCell* cell, std::string name, std::vector<JobAnswer> answers,
                std::vector<std::unique_ptr<Job>>* push_while_running = nullptr)
        : cell_(cell), name_(std::move(name)), answers_(std::move(answers)),
          to_push_(push_while_running) {}

    // Answers come from the script in order; once it is used up, the default answer (again false)
    // ends the job. A script of n answers that all say again therefore gives n + 1 runs.
    JobAnswer run(const Ctx& ctx, std::uint64_t now) override {
        EXPECT_FALSE(cell_->held) << "a job ran while the Services were held";
        EXPECT_EQ(ctx.now_ms, now);
        cell_->value.log.push_back(name_ + "@" + std::to_string(now));
        if (to_push_ != nullptr) {
            // Pushes due at once, while the run is under way.
            auto held = cell_->borrow_mut();
            for (auto& job : *to_push_) {
                // Due time 0 has already passed, but the current batch was taken before this job
                // ran, so the new entry stays queued until the next call.
                held->schedule.push(0, std::move(job));
            }
            to_push_->clear();
        }
        if (runs_ >= answers_.size()) {
            return {};
        }
        return answers_[runs_++];
    }

private:
    FakeCell* cell_;
    std::string name_;
    std::vector<JobAnswer> answers_;
    std::vector<std::unique_ptr<Job>>* to_push_;
    std::size_t runs_ = 0;
};

struct ScheduleTest : ::testing::Test {
    FakeCell cell;

    void push(std::uint64_t due, std::string name, std::vector<JobAnswer> answers = {}) {
        cell.value.schedule.push(
            due, std::make_unique<ScriptedJob>(&cell, std::move(name), std::move(answers)));
    }
    void tick(std::uint64_t now) {
        // The services pointer can be null because the jobs in these tests reach the cell through
        // their own pointer or not at all.
        const Ctx ctx{nullptr, now};
        run_due_jobs(cell, ctx, now);
        EXPECT_FALSE(cell.held);
    }
    // Empties the log as it reads it, so each check sees only the runs since the previous one.
    std::vector<std::string> take_log() { return std::exchange(cell.value.log, {}); }
};

// Ids follow push order: c 1, a 2, later 3, b 4, d 5. At 40 the batch sorts to a and b (both due
// at 10, ids 2 and 4), then d at 20 and c at 30.
TEST_F(ScheduleTest, RunsDueJobsByTimeThenPushOrder) {
    push(30, "c");
    push(10, "a");
    push(50, "later");
    push(10, "b");
    push(20, "d");
    tick(40);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"a@40", "b@40", "d@40", "c@40"}));
    ASSERT_EQ(cell.value.schedule.queue().size(), 1u);
    EXPECT_EQ(cell.value.schedule.queue()[0].id, 3u);
    EXPECT_TRUE(cell.value.schedule.running_ids().empty());
    // The walk at 40 left 50 as the earliest due time, so 49 returns early while 50 walks the
    // queue.
    tick(49);
    EXPECT_TRUE(take_log().empty());
    tick(50);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"later@50"}));
    EXPECT_TRUE(cell.value.schedule.queue().empty());
}

TEST_F(ScheduleTest, RequeuedJobKeepsItsIdAndRunsOncePerCall) {
    // "first" asks to run again at once (due in the past), three times; "second" is due at the
    // same millisecond and was pushed later, so it always follows.
    push(5, "first", {{true, 0}, {true, 7}, {true, 7}});
    push(7, "second", {{true, 7}, {true, 7}});
    tick(7);
    tick(8);
    // Both are now due at 7, so ids 1 and 2 decide. This third run uses the last answer of
    // "first", which is queued again, while "second" has none left and is dropped.
    tick(9);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"first@7", "second@7", "first@8", "second@8",
                                                    "first@9", "second@9"}));
    ASSERT_EQ(cell.value.schedule.queue().size(), 1u); // "first" answered again once more
    EXPECT_EQ(cell.value.schedule.queue()[0].id, 1u);
    tick(10);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"first@10"}));
    EXPECT_TRUE(cell.value.schedule.queue().empty());
}

TEST_F(ScheduleTest, JobPushedDuringTheRunWaitsForTheNextCall) {
    // The pushing job keeps a pointer to this vector, so it must outlive the tick that runs the
    // job.
    std::vector<std::unique_ptr<Job>> extra;
    extra.push_back(std::make_unique<ScriptedJob>(&cell, "pushed", std::vector<JobAnswer>{}));
    cell.value.schedule.push(
        0, std::make_unique<ScriptedJob>(&cell, "pusher", std::vector<JobAnswer>{}, &extra));
    push(0, "after");
    tick(100);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"pusher@100", "after@100"}));
    ASSERT_EQ(cell.value.schedule.queue().size(), 1u);
    EXPECT_EQ(cell.value.schedule.queue()[0].id, 3u);
    // The time need not advance: the job was held back by the batch already taken, not by its due
    // time.
    tick(100);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"pushed@100"}));
}

TEST_F(ScheduleTest, NothingDueOnlyEmptiesRunningIds) {
    push(100, "a");
    push(200, "b");
    // 0 is below the earliest due time, 100, so take_due returns without a walk and the queue
    // keeps its order.
    std::vector<ScheduleEntry> due = cell.value.schedule.take_due(0);
    EXPECT_TRUE(due.empty());
    EXPECT_TRUE(cell.value.schedule.running_ids().empty());
    ASSERT_EQ(cell.value.schedule.queue().size(), 2u);
    EXPECT_EQ(cell.value.schedule.queue()[0].id, 1u);
    EXPECT_EQ(cell.value.schedule.queue()[1].id, 2u);
}

TEST_F(ScheduleTest, TakingFromTheMiddleReordersTheQueueButNotTheRun) {
    for (int i = 0; i < 6; ++i) {
        push(i % 2 == 0 ? 10 : 1000, "job" + std::to_string(i));
    }
    // The odd ids are due. Taking 1 moves 6 to the front (6 2 3 4 5); taking 3 moves 5 into its
    // place, which is due as well and is replaced by 4.
    std::vector<ScheduleEntry> due = cell.value.schedule.take_due(10);
    ASSERT_EQ(due.size(), 3u);
    EXPECT_EQ(due[0].id, 1u);
    EXPECT_EQ(due[1].id, 3u);
    EXPECT_EQ(due[2].id, 5u);
    EXPECT_EQ(cell.value.schedule.running_ids(), (std::vector<std::uint64_t>{1, 3, 5}));
    // Swap-removal moved the last entries forward: 6, 2, 4.
    std::vector<std::uint64_t> left;
    for (const ScheduleEntry& e : cell.value.schedule.queue()) {
        left.push_back(e.id);
    }
    EXPECT_EQ(left, (std::vector<std::uint64_t>{6, 2, 4}));
    // Finished out of run order on purpose of the check: the running id is removed by value, so 1
    // and 5 stay.
    cell.value.schedule.finish_job(std::move(due[1]), true, 500);
    EXPECT_EQ(cell.value.schedule.running_ids(), (std::vector<std::uint64_t>{1, 5}));
    EXPECT_EQ(cell.value.schedule.queue().back().id, 3u);
    EXPECT_EQ(cell.value.schedule.queue().back().due, 500u);
    cell.value.schedule.finish_job(std::move(due[0]), false, 0);
    // Three entries were left and id 3 came back; id 1 was dropped.
    EXPECT_EQ(cell.value.schedule.queue().size(), 4u);
}

// A wait-job state: counts looks, is ready on a given look, records what it saw.
struct CountingWait {
    // The state is moved into the boxed job, so the counts live outside it, where the test can
    // read them.
    int* looks;
    int ready_on;
    std::uint32_t* seen_value;
    JobAnswer run(const WaitTiming& t, const Ctx&, std::uint64_t now) {
        ++*looks;
        *seen_value = t.value;
        if (*looks >= ready_on || t.expired(now)) {
            return {};
        }
        return t.retry(now);
    }
};

TEST_F(ScheduleTest, PushJobBoxesAWaitJobDueNow) {
    int looks = 0;
    std::uint32_t seen = 0;
    Schedule::push_job(cell, 1000, 0xCAFE, CountingWait{&looks, 3, &seen});
    EXPECT_EQ(cell.borrows, 1);
    EXPECT_FALSE(cell.held);
    ASSERT_EQ(cell.value.schedule.queue().size(), 1u);
    // Refers into the queue's vector, so it must not be used after the tick below takes the entry
    // out.
    const ScheduleEntry& entry = cell.value.schedule.queue()[0];
    EXPECT_EQ(entry.due, 1000u);
    // The downcast holds because push_job boxes the state in exactly this WaitJob type.
    const auto& timing = static_cast<const WaitJob<CountingWait>&>(*entry.job).timing();
    EXPECT_EQ(timing.deadline, 1000u + k_wait_job_timeout_ms);
    EXPECT_EQ(timing.retry_period, k_wait_job_retry_ms);
    EXPECT_EQ(timing.value, 0xCAFEu);
    tick(1000);
    EXPECT_EQ(cell.value.schedule.queue()[0].due, 1001u);
    tick(1000); // not due yet: retries at now + 1
    EXPECT_EQ(looks, 1);
    tick(1001);
    tick(1002);
    EXPECT_EQ(looks, 3);
    EXPECT_EQ(seen, 0xCAFEu);
    EXPECT_TRUE(cell.value.schedule.queue().empty());
}

TEST_F(ScheduleTest, WaitJobGivesUpAfterItsDeadline) {
    int looks = 0;
    std::uint32_t seen = 0;
    // The ready count is out of reach, so only the deadline, 0 + 10000, can end the job. Expiry
    // needs now > deadline: the look at 10000 retries for 10001, and the look there is the third
    // and last.
    Schedule::push_job(cell, 0, 1, CountingWait{&looks, 1 << 30, &seen});
    tick(0);
    tick(k_wait_job_timeout_ms);
    EXPECT_EQ(cell.value.schedule.queue().size(), 1u); // at the deadline it still waits
    tick(k_wait_job_timeout_ms + 1);
    EXPECT_TRUE(cell.value.schedule.queue().empty());
    EXPECT_EQ(looks, 3);
}

TEST(ScheduleIds, StrictlyIncreasingFromOne) {
    Schedule schedule;
    for (int i = 0; i < 5; ++i) {
        // Due times fall from 10 to 6 while ids rise, which shows that ids depend on push order
        // alone. Null jobs will do because nothing is run.
        schedule.push(static_cast<std::uint64_t>(10 - i), nullptr);
    }
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(schedule.queue()[i].id, i + 1);
    }
}

} // namespace
