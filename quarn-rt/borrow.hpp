// Borrow-counted cells: a record that handlers reach while the framework may still hold it, with
// a counter that turns a re-entry on one thread (a handler calling back into the framework while
// it still holds the record) into a fatal error naming the conflict instead of a silent overlap.
//
// Counter rules: 0 when free, -1 while one holder writes, n > 0 while n holders read. Taking the
// record for writing needs 0; for reading, a counter that is not negative (and below the largest
// positive value). Only the holder of the process-wide busy byte is ever inside the runtime, so
// the counter is a plain integer: it guards against re-entry, not against other threads.
//
// A `BorrowCell` owns its record and its counter. A `BorrowRef` is a view of a record under
// someone's counter: the whole cell, or one part of its record (`BorrowCell::part`), so that a
// function given only that part still borrows, and conflicts with, the whole.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <utility>

namespace quarn::rt {

class BorrowCount {
public:
    // False (and nothing changed) while a writer holds the count or the readers are at the limit.
    bool take_shared();
    // False (and nothing changed) while anyone holds the count.
    bool take_exclusive();
    void give_back_shared() { --borrows_; }
    void give_back_exclusive() { borrows_ = 0; }
    // The same, fatal instead of false: "already borrowed for writing" or "too many readers",
    // and "already borrowed", with `where` named in the fatal line.
    void take_shared_or_fatal(std::source_location where);
    void take_exclusive_or_fatal(std::source_location where);

    // 0 free, -1 written, n read by n holders.
    std::int64_t value() const { return borrows_; }

private:
    std::int64_t borrows_ = 0;
};

// A reading borrow; gives the count back when it goes out of scope.
template <class T>
class SharedBorrow {
public:
    SharedBorrow(BorrowCount& count, const T& value) : count_(&count), value_(&value) {}
    SharedBorrow(SharedBorrow&& other) noexcept
        : count_(std::exchange(other.count_, nullptr)), value_(other.value_) {}
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    SharedBorrow& operator=(SharedBorrow&&) = delete;
    ~SharedBorrow() {
        if (count_ != nullptr) {
            count_->give_back_shared();
        }
    }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

private:
    BorrowCount* count_;
    const T* value_;
};

// The writing borrow; gives the count back when it goes out of scope.
template <class T>
class ExclusiveBorrow {
public:
    ExclusiveBorrow(BorrowCount& count, T& value) : count_(&count), value_(&value) {}
    ExclusiveBorrow(ExclusiveBorrow&& other) noexcept
        : count_(std::exchange(other.count_, nullptr)), value_(other.value_) {}
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
    ~ExclusiveBorrow() {
        if (count_ != nullptr) {
            count_->give_back_exclusive();
        }
    }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    BorrowCount* count_;
    T* value_;
};

// A record under a counter it does not own. Cheap to copy; valid while both live.
template <class T>
class BorrowRef {
public:
    using Shared = SharedBorrow<T>;
    using Exclusive = ExclusiveBorrow<T>;

    BorrowRef(BorrowCount& count, T& value) : count_(&count), value_(&value) {}

    // Fatal ("already borrowed for writing") while a writer holds the count.
    Shared borrow(std::source_location where = std::source_location::current()) const {
        count_->take_shared_or_fatal(where);
        return Shared(*count_, *value_);
    }
    // Fatal ("already borrowed") while anyone holds the count.
    Exclusive borrow_mut(std::source_location where = std::source_location::current()) const {
        count_->take_exclusive_or_fatal(where);
        return Exclusive(*count_, *value_);
    }
    // The same, answering nothing instead of ending the process, for callers that report busy.
    std::optional<Shared> try_borrow() const {
        if (!count_->take_shared()) {
            return std::nullopt;
        }
        return Shared(*count_, *value_);
    }
    std::optional<Exclusive> try_borrow_mut() const {
        if (!count_->take_exclusive()) {
            return std::nullopt;
        }
        return Exclusive(*count_, *value_);
    }
    std::int64_t borrow_count() const { return count_->value(); }

private:
    BorrowCount* count_;
    T* value_;
};

// A record with its own counter.
template <class T>
class BorrowCell {
public:
    using Shared = SharedBorrow<T>;
    using Exclusive = ExclusiveBorrow<T>;

    BorrowCell() = default;
    explicit BorrowCell(T value) : value_(std::move(value)) {}
    BorrowCell(const BorrowCell&) = delete;
    BorrowCell& operator=(const BorrowCell&) = delete;

    Shared borrow(std::source_location where = std::source_location::current()) {
        return ref().borrow(where);
    }
    Exclusive borrow_mut(std::source_location where = std::source_location::current()) {
        return ref().borrow_mut(where);
    }
    std::optional<Shared> try_borrow() { return ref().try_borrow(); }
    std::optional<Exclusive> try_borrow_mut() { return ref().try_borrow_mut(); }
    std::int64_t borrow_count() const { return count_.value(); }

    BorrowRef<T> ref() { return BorrowRef<T>(count_, value_); }
    operator BorrowRef<T>() { return ref(); }
    // One part of the record under this cell's counter.
    template <class Part>
    BorrowRef<Part> part(Part T::*member) {
        return BorrowRef<Part>(count_, value_.*member);
    }

private:
    BorrowCount count_;
    T value_;
};

} // namespace quarn::rt
