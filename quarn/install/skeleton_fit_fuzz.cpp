// libFuzzer target for the skeleton fit and the host bone matching, built and run by tools/fuzz.
//
// The input is a set of fit samples and positions as a mesh file and a skeleton may give them
// (any floats, NaN and infinity included), then a bone parent list (loops included), bone
// positions, a palette and source joints. Every result is checked against the promises of the
// headers: a found fit has a permutation, unit signs, a scale within its bounds and a finite
// error; fitted positions are one per input and finite; every slot lies in the palette.
// fuzz-options: -rss_limit_mb=2048 -timeout=10 -max_len=4096
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn/install/bone_match.hpp"
#include "quarn/install/fuzz_input_test_support.hpp"
#include "quarn/install/skeleton_fit.hpp"

namespace {

using namespace quarn;

FitPoint point(FuzzReader& in) {
    return {in.take<float>(), in.take<float>(), in.take<float>()};
}

bool finite3(const FitPoint& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

void fuzz_fit(FuzzReader& in) {
    std::vector<FitSample> samples(in.take<std::uint8_t>() % 24);
    for (FitSample& s : samples) {
        s = {point(in), point(in)};
    }
    const SkeletonFit fit = fit_skeleton(samples);
    if (fit.found != 0) {
        check(samples.size() >= k_fit_samples_min);
        std::array<std::uint64_t, 3> p = fit.permutation;
        std::sort(p.begin(), p.end());
        check(p == (std::array<std::uint64_t, 3>{0, 1, 2}));
        for (const float s : fit.signs) {
            check(s == 1 || s == -1);
        }
        check(fit.scale > k_fit_scale_min * 0.99 && fit.scale < k_fit_scale_max * 1.01);
        check(std::isfinite(fit.mean_error) && fit.mean_error >= 0);
    }
    std::vector<FitPoint> positions(in.take<std::uint8_t>() % 32);
    for (FitPoint& p : positions) {
        p = point(in);
    }
    const FittedPositions out = fit_positions(fit, positions);
    check(out.positions.size() == positions.size());
    check(out.non_finite_inputs + out.non_finite_outputs <= positions.size());
    for (const FitPoint& p : out.positions) {
        check(finite3(p));
    }
}

void fuzz_match(FuzzReader& in) {
    const std::size_t bones = in.take<std::uint8_t>() % 80;
    std::vector<BoneParent> parents(bones);
    std::vector<BonePosition> positions(bones);
    for (std::size_t b = 0; b < bones; ++b) {
        parents[b] = {in.take<std::uint8_t>() & 1u, in.take<std::uint8_t>() % 96u};
        positions[b] = {in.take<std::uint8_t>() & 1u, point(in)};
    }
    std::vector<PaletteBone> palette(in.take<std::uint8_t>() % 12);
    for (PaletteBone& p : palette) {
        p = {(in.take<std::uint8_t>() & 1) != 0, in.take<std::uint8_t>() % 96u};
    }
    std::vector<SourceJoint> joints(in.take<std::uint8_t>() % 12);
    for (SourceJoint& j : joints) {
        j = {(in.take<std::uint8_t>() & 1) != 0, in.take<std::uint8_t>() % 96u};
    }
    const PaletteMatch match = bone_match_cost(palette, joints, parents, positions);
    check(match.slots.size() == joints.size());
    for (const std::uint16_t slot : match.slots) {
        check(slot == 0 || slot < palette.size());
    }
    check(!(match.total < 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    if (in.take<std::uint8_t>() % 2 == 0) {
        fuzz_fit(in);
    } else {
        fuzz_match(in);
    }
    return 0;
}
