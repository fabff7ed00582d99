// `bus_entry`: the function this mod publishes in its bus slot, called by other mods on any
// thread (its shape is `rt::BusEntryFn`).
//
//   kind 3  queue the action named by `name` (UTF-8) for the next tick, exactly as
//           `quarn_queue_action` queues it; neither the busy byte nor the action is checked,
//           but a copy that is not running answers -4.
//   other   call the command `name` with the tagged `BusValue` arguments; the result (or the
//           error text) goes to `out`.
//
// Codes: 0 done; -1 no such command or name not UTF-8; -2 busy; -3 the command failed (its text
// in `out`, cut to the capacity); -4 not running; -5 the result does not fit; -6 the arguments
// do not decode. The arguments come from another library and are decoded as untrusted input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn-rt/abi.hpp"

namespace quarn {

inline constexpr std::uint32_t k_bus_queue_action = 3;

QUARN_WINAPI std::int32_t bus_entry(std::uint32_t kind, const std::uint8_t* name,
                                    std::size_t name_length, const std::uint8_t* args,
                                    std::size_t args_length, std::uint8_t* out,
                                    std::size_t out_capacity, std::uint64_t* out_length);

} // namespace quarn
