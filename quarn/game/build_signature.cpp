/*
 * Decides once whether the running image holds the expected code bytes and answers later calls
 * from the caller's cache. Each signature is located from the image base, tested for readability,
 * then compared.
 */
#include "quarn/game/build_signature.hpp"

#include "quarn-rt/format.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"

namespace quarn {

namespace {

bool signature_matches(std::uint64_t base, const CodeSignature& s) {
    const std::uint64_t address = base + s.offset;
    // The order matters: the range must test readable before the comparison touches it. An empty
    // signature counts as a mismatch.
    if (s.bytes.empty() || !is_readable(address, s.bytes.size())) {
        return false;
    }
    const auto memcmp = quarn::rt::cell_function<quarn::rt::MemcmpFn>(QUARN_LINK.memcmp);
    if (memcmp == nullptr) {
        return false;
    }
    return memcmp(reinterpret_cast<const void*>(address), s.bytes.data(), s.bytes.size()) == 0;
}

} // namespace

bool check_build_signatures(BuildCheck& cache, std::span<const CodeSignature> signatures,
                            std::string_view off_line) {
    if (cache != BuildCheck::NotCompared) {
        return cache == BuildCheck::Matches;
    }
    const std::uint64_t base = game_image_base();
    for (const CodeSignature& s : signatures) {
        if (base == 0 || !signature_matches(base, s)) {
            // A mismatch is cached too, so later calls return false without logging again.
            cache = BuildCheck::Differs;
            quarn::rt::log(off_line, s.name);
            return false;
        }
    }
    cache = BuildCheck::Matches;
    return true;
}

} // namespace quarn
