// `Hook`: a boxed piece of work run once with a `Ctx`: the start hooks once the game world is
// up, the unload hooks at unload. The runtime takes a hook list out before it runs it, so each
// hook runs at most once and is released right after its call.
#pragma once

#include <memory>

#include "quarn/error.hpp"

namespace quarn {

struct Ctx;

class Hook {
public:
    virtual ~Hook() = default;
    virtual Result<> run(const Ctx& ctx) = 0;
};

using HookBox = std::unique_ptr<Hook>;

} // namespace quarn
