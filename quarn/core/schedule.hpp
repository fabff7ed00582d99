// The schedule: the runtime's queue of timed work. A `Job` is queued with a due time in ms; once
// per driver call every job whose time has come runs once on the home thread and answers whether
// to run again and when. Jobs due at the same time run in the order they were first pushed; a job
// runs at most once per driver call, and a job pushed during a run waits for the next one.
//
// The schedule lives in the `Services`, so it is reached under the `Services` cell. The two
// operations that take the cell themselves (`push_job`, `run_due_jobs`) are templates over the
// cell type only so that this header need not include the one that defines the `Services`.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quarn {

struct Ctx;

// What a job's run answers: run again at `due`, or (again false) drop the job.
struct JobAnswer {
    bool again = false;
    std::uint64_t due = 0;
};

// A boxed piece of scheduled work. Owned by the schedule while queued and by the run while it
// runs; destroyed when it answers again = false.
class Job {
public:
    virtual ~Job() = default;
    virtual JobAnswer run(const Ctx& ctx, std::uint64_t now) = 0;
};

using JobBox = std::unique_ptr<Job>;

struct ScheduleEntry {
    JobBox job;
    std::uint64_t id = 0;  // given at the first push, kept when queued again
    std::uint64_t due = 0; // ms at or after which the job runs
};

class Schedule {
public:
    // Queues `job` due at `due` with the next sequence id (the first job gets 1).
    void push(std::uint64_t due, JobBox job);

    // Takes every entry with due <= now out of the queue, sorted by due time and then id, and
    // makes their ids the running ids. The rest of the queue may change order.
    std::vector<ScheduleEntry> take_due(std::uint64_t now);

    bool is_cancelled(std::uint64_t id) const;

    // After a job ran (or was skipped): forgets its running id; a cancelled job is dropped (and
    // its cancellation used up), else queued again at `due` with its id when `again`, else
    // dropped.
    void finish_job(ScheduleEntry entry, bool again, std::uint64_t due);

    // Boxes a wait job (below) for `state` and pushes it due `now`, with the `Services` taken
    // for writing around the push (fatal when anybody holds them).
    template <class State, class Cell>
    static void push_job(Cell& services, std::uint64_t now, std::uint32_t value, State state);

    const std::vector<ScheduleEntry>& queue() const { return queue_; }
    const std::vector<std::uint64_t>& running_ids() const { return running_ids_; }
    const std::vector<std::uint64_t>& cancelled_ids() const { return cancelled_ids_; }

private:
    std::vector<ScheduleEntry> queue_; // insertion order; no order is kept
    // No queued job is due before this: a lower bound, exact after every walk of the queue.
    static constexpr std::uint64_t k_never = ~std::uint64_t{0};
    std::uint64_t earliest_due_ = k_never;
    // Consulted by the run and by finish_job; nothing in this system fills it.
    std::vector<std::uint64_t> cancelled_ids_;
    std::vector<std::uint64_t> running_ids_;
    std::uint64_t sequence_ = 0;
};

// ---- Wait jobs -------------------------------------------------------------------------------

// A wait job gives up after this long.
inline constexpr std::uint64_t k_wait_job_timeout_ms = 10000;
// ...and looks again this often while it waits.
inline constexpr std::uint64_t k_wait_job_retry_ms = 1;

// The fixed part of every wait job, after the caller's state.
struct WaitTiming {
    std::uint64_t deadline = 0;     // push time + k_wait_job_timeout_ms
    std::uint64_t retry_period = 0; // k_wait_job_retry_ms
    std::uint32_t value = 0;        // the value waited for

    bool expired(std::uint64_t now) const { return now > deadline; }
    // The answer of a job that goes on waiting.
    JobAnswer retry(std::uint64_t now) const { return {true, now + retry_period}; }
};

// A captured-state shape of a wait job: it decides what one look does.
template <class State>
concept WaitState = std::movable<State> &&
    requires(State& s, const WaitTiming& t, const Ctx& c, std::uint64_t now) {
    { s.run(t, c, now) } -> std::same_as<JobAnswer>;
};

template <WaitState State>
class WaitJob final : public Job {
public:
    WaitJob(State state, WaitTiming timing) : state_(std::move(state)), timing_(timing) {}
    JobAnswer run(const Ctx& ctx, std::uint64_t now) override {
        return state_.run(timing_, ctx, now);
    }
    const WaitTiming& timing() const { return timing_; }

private:
    State state_;
    WaitTiming timing_;
};

template <class State, class Cell>
void Schedule::push_job(Cell& services, std::uint64_t now, std::uint32_t value, State state) {
    static_assert(WaitState<State>);
    JobBox job = std::make_unique<WaitJob<State>>(
        std::move(state), WaitTiming{now + k_wait_job_timeout_ms, k_wait_job_retry_ms, value});
    auto held = services.borrow_mut();
    held->schedule.push(now, std::move(job));
}

// The run of one driver call: takes the due jobs under the `Services` (for writing), then runs
// each while nobody holds the cell, so that the job may take it itself, and takes the cell again
// only to put the job back or drop it. A cancelled job is dropped without running.
template <class Cell>
void run_due_jobs(Cell& services, const Ctx& ctx, std::uint64_t now) {
    std::vector<ScheduleEntry> due;
    {
        auto held = services.borrow_mut();
        due = held->schedule.take_due(now);
    }
    for (ScheduleEntry& entry : due) {
        bool cancelled = false;
        {
            auto held = services.borrow_mut();
            cancelled = held->schedule.is_cancelled(entry.id);
        }
        JobAnswer answer;
        if (!cancelled) {
            answer = entry.job->run(ctx, now);
        }
        auto held = services.borrow_mut();
        held->schedule.finish_job(std::move(entry), answer.again, answer.due);
    }
}

} // namespace quarn
