/*
 * Keeps timed jobs in an unsorted vector and hands out the due ones as a sorted batch. take_due
 * moves entries out, the caller runs them, and finish_job puts each one back or destroys it. A
 * push or requeue can only lower earliest_due_; the walk in take_due is what raises it again.
 */
#include "quarn/core/schedule.hpp"

#include <algorithm>

namespace quarn {

void Schedule::push(std::uint64_t due, JobBox job) {
    ++sequence_;
    queue_.push_back({std::move(job), sequence_, due});
    earliest_due_ = std::min(earliest_due_, due);
}

std::vector<ScheduleEntry> Schedule::take_due(std::uint64_t now) {
    std::vector<ScheduleEntry> due;
    // Most ticks have nothing due: answer those without walking the queue.
    if (now < earliest_due_) {
        running_ids_.clear();
        return due;
    }
    // Reset first, so that the minimum is rebuilt from only the entries that stay.
    earliest_due_ = k_never;
    std::size_t i = 0;
    while (i < queue_.size()) {
        if (now < queue_[i].due) {
            earliest_due_ = std::min(earliest_due_, queue_[i].due);
            ++i;
            continue;
        }
        // Swap-remove: the moved entry is looked at next, so nothing is skipped.
        due.push_back(std::move(queue_[i]));
        // The last entry is just popped, since swapping it in would be a self-move.
        if (i + 1 != queue_.size()) {
            queue_[i] = std::move(queue_.back());
        }
        queue_.pop_back();
    }
    // Swap-removal loses push order, so ids break ties between equal due times.
    std::sort(due.begin(), due.end(), [](const ScheduleEntry& a, const ScheduleEntry& b) {
        return a.due != b.due ? a.due < b.due : a.id < b.id;
    });
    running_ids_.clear();
    for (const ScheduleEntry& entry : due) {
        running_ids_.push_back(entry.id);
    }
    return due;
}

bool Schedule::is_cancelled(std::uint64_t id) const {
    return std::find(cancelled_ids_.begin(), cancelled_ids_.end(), id) != cancelled_ids_.end();
}

void Schedule::finish_job(ScheduleEntry entry, bool again, std::uint64_t due) {
    running_ids_.erase(std::remove(running_ids_.begin(), running_ids_.end(), entry.id),
                       running_ids_.end());
    const auto cancelled = std::find(cancelled_ids_.begin(), cancelled_ids_.end(), entry.id);
    if (cancelled != cancelled_ids_.end()) {
        *cancelled = cancelled_ids_.back();
        cancelled_ids_.pop_back();
        return; // the entry and its job go out of scope here
    }
    if (again) {
        // The old id keeps a repeating job ahead of later pushes due at the same time.
        queue_.push_back({std::move(entry.job), entry.id, due});
        earliest_due_ = std::min(earliest_due_, due);
    }
}

} // namespace quarn
