/*
 * Runs the vehicle dump and scan functions on a simulated vehicle and compares what they log with
 * golden text, then breaks, swaps or inflates the vehicle's records and checks that the output
 * shrinks, stays bounded or falls back. Golden lines carry names in braces; expand() replaces them
 * with the addresses that addresses() takes from the fixture, and expect_lines() compares the
 * result with the log, one line at a time. The log keeps growing within a test, so a test that
 * needs only the lines of a later call notes the log's size first and looks at what comes after
 * that mark.
 */
#include "quarn/install/vehicle_probes.hpp"

#include <cstdio>
#include <map>
#include <sstream>

#include "quarn/install/vehicle_test_support.hpp"

using quarn::sim::SimGeometry;

namespace {

// The lines of the tools on the fixture, without their "native_vehicle: " prefix; addresses of the
// fixture's records are named (see `addresses`).
// clang-format off
constexpr const char* k_golden_probe = R"(
veh=0x{entity} type=3 id=0x6000a model=0x00000000b39b0ae6 (lazer=0xb39b0ae6) dh=0x{handler} phys=0x{instance} comp97=0x{model_info} fragInst=0x{instance}
  fragInst cache=0x330000000000 skel=0x340000000000 type=0x{type}
  fragType drawable=0x{drawable} groups=0x320000000000 n=1
  draw handler +0x08=0x{drawable} (drawable-like: true)
  1 drawable(s): [("frag", {drawable})]
drawable[frag]=0x{drawable} sg=0x{group} shaders=1 lods=[0x{lod0}, 0x{lod1}, 0x{lod2}, 0x{lod3}] dist=[30.0, 80.0, 160.0, 500.0] buckets=[0x1, 0xff, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0]
  skeleton data=0x{skeleton} bones=4: [0:d418625e=chassis (0.00,-0.25,1.00)] [1:7570e9f7=bodyshell (0.50,-0.25,1.00)] [2:c5632281=wheel_lf (1.00,-0.25,1.00)] [3:1234 (1.50,-0.25,1.00)] 
  lod[0]=0x{lod0} models=1
    model[0]=0x{model} geoms=3 matrices=2 mask=0xff flags=0x1 palette=[d418625e=chassis c5632281=wheel_lf ] raw=[00000000, 00000000, {geometries.lo}, {geometries.hi}, 00000003, 00000002, 00000000, 00000000, {indices.lo}, {indices.hi}, {palette.lo}, {palette.hi}, 00000000, 000001ff, 00000000, 00000000]
      geom[0]=0x{g0} verts=512 idx=1488 mask=0x11110011 vb_cap=14464B md_cap=8192B meshlets=8 md_hdr=0x2000001f00008 md_w=[0x7df20008,496,512] sel=0xef9 b29=1 b30=1 const=true b15_16=0 shader=0 eff=0x{shader}
        channels: ch0(fmt=16 off=128 st=8) ch4(fmt=24 off=4224 st=4) ch16(fmt=28 off=6272 st=4) ch20(fmt=30 off=8320 st=4) ch24(fmt=28 off=10368 st=4) ch28(fmt=38 off=12416 st=4) 
        header: s0=0x4001(off=128 type=1 ch=0) s1=0x84004(off=4224 type=4 ch=4) s2=0xc4010(off=6272 type=16 ch=16) s3=0x104014(off=8320 type=20 ch=20) s4=0x144018(off=10368 type=24 ch=24) s5=0x18401c(off=12416 type=28 ch=28) s8=0x104014(off=8320 type=20 ch=20) s23=0x2a(off=0 type=10 ch=none) | w23=0x2a offset=(-1.0000,-2.0000,-0.5000) axis_sel=0 scale=(0.000,0.000,0.000) uv_scale=1
        slot bbox A=[-1.000,1.000] B=[-2.000,2.000] C=[-0.500,1.000] (axis_sel 0: bone space = (C,B,A))
        matrix-index channel (header word 8 = 0x104014): ch20
        ch16 dominant=[0xff, 0x00, 0x00, 0x00] (512/512 verts, 1 distinct)
        ch20 dominant=[0x02, 0x00, 0x00, 0x00] (448/512 verts, 2 distinct)
        ch24 dominant=[0x80, 0x80, 0x80, 0xff] (341/512 verts, 2 distinct)
        textures: c8e8c282=Diffuse d7c38241=Bump c1c01cc4=Spec (locals=3)
      geom[1]=0x{g1} verts=512 idx=1488 mask=0x11110011 vb_cap=14464B md_cap=8192B meshlets=8 md_hdr=0x2000001f00008 md_w=[0x7df20008,496,512] sel=0xef9 b29=1 b30=1 const=true b15_16=0 shader=0 eff=0x{shader}
        channels: ch0(fmt=16 off=128 st=8) ch4(fmt=24 off=4224 st=4) ch16(fmt=28 off=6272 st=4) ch20(fmt=30 off=8320 st=4) ch24(fmt=28 off=10368 st=4) ch28(fmt=38 off=12416 st=4) 
        header: s0=0x4001(off=128 type=1 ch=0) s1=0x84004(off=4224 type=4 ch=4) s2=0xc4010(off=6272 type=16 ch=16) s3=0x104014(off=8320 type=20 ch=20) s4=0x144018(off=10368 type=24 ch=24) s5=0x18401c(off=12416 type=28 ch=28) s8=0x104014(off=8320 type=20 ch=20) s23=0x2a(off=0 type=10 ch=none) | w23=0x2a offset=(-1.0000,-2.0000,-0.5000) axis_sel=0 scale=(0.000,0.000,0.000) uv_scale=1
        slot bbox A=[-1.000,1.000] B=[-2.000,2.000] C=[-0.500,1.000] (axis_sel 0: bone space = (C,B,A))
        matrix-index channel (header word 8 = 0x104014): ch20
        ch16 dominant=[0xff, 0x00, 0x00, 0x00] (512/512 verts, 1 distinct)
        ch20 dominant=[0x02, 0x00, 0x00, 0x00] (448/512 verts, 2 distinct)
        ch24 dominant=[0x80, 0x80, 0x80, 0xff] (341/512 verts, 2 distinct)
        textures: c8e8c282=Diffuse d7c38241=Bump c1c01cc4=Spec (locals=3)
      geom[2]=0x{g2} verts=256 idx=744 mask=0x11110011 vb_cap=7296B md_cap=4096B meshlets=4 md_hdr=0x1000000f80004 md_w=[0x7df20004,248,256] sel=0xef9 b29=1 b30=1 const=true b15_16=0 shader=0 eff=0x{shader}
        channels: ch0(fmt=16 off=128 st=8) ch4(fmt=24 off=2176 st=4) ch16(fmt=28 off=3200 st=4) ch20(fmt=30 off=4224 st=4) ch24(fmt=28 off=5248 st=4) ch28(fmt=38 off=6272 st=4) 
        header: s0=0x4001(off=128 type=1 ch=0) s1=0x44004(off=2176 type=4 ch=4) s2=0x64010(off=3200 type=16 ch=16) s3=0x84014(off=4224 type=20 ch=20) s4=0xa4018(off=5248 type=24 ch=24) s5=0xc401c(off=6272 type=28 ch=28) s8=0x84014(off=4224 type=20 ch=20) s23=0x2a(off=0 type=10 ch=none) | w23=0x2a offset=(-1.0000,-2.0000,-0.5000) axis_sel=0 scale=(0.000,0.000,0.000) uv_scale=1
        slot bbox A=[-1.000,1.000] B=[-2.000,2.000] C=[-0.500,1.000] (axis_sel 0: bone space = (C,B,A))
        matrix-index channel (header word 8 = 0x84014): ch20
        ch16 dominant=[0xff, 0x00, 0x00, 0x00] (256/256 verts, 1 distinct)
        ch20 dominant=[0x02, 0x00, 0x00, 0x00] (224/256 verts, 2 distinct)
        ch24 dominant=[0x80, 0x80, 0x80, 0xff] (170/256 verts, 2 distinct)
        textures: c8e8c282=Diffuse d7c38241=Bump c1c01cc4=Spec (locals=3)
  lod[0] totals: verts=1280 meshlets=20 vb_cap=36224B md_cap=20480B
  lod[1]=0x{lod1} models=1
    model[0]=0x{low_model} geoms=1 matrices=2 mask=0xff flags=0x1 palette=[d418625e=chassis c5632281=wheel_lf ] raw=[00000000, 00000000, {low_geometries.lo}, {low_geometries.hi}, 00000001, 00000002, 00000000, 00000000, {indices.lo}, {indices.hi}, {palette.lo}, {palette.hi}, 00000000, 000001ff, 00000000, 00000000]
      geom[0]=0x{low} verts=24 idx=66 mask=0x11110011 vb_cap=800B md_cap=256B meshlets=1 md_hdr=0x180000160001 md_w=[0x7df20001,22,24] sel=0xef9 b29=1 b30=1 const=true b15_16=0 shader=0 eff=0x{shader}
  lod[1] totals: verts=24 meshlets=1 vb_cap=800B md_cap=256B
  lod[2]=0x{lod2} models=1
    model[0]=0x{low_model} geoms=1 matrices=2 mask=0xff flags=0x1 palette=[d418625e=chassis c5632281=wheel_lf ] raw=[00000000, 00000000, {low_geometries.lo}, {low_geometries.hi}, 00000001, 00000002, 00000000, 00000000, {indices.lo}, {indices.hi}, {palette.lo}, {palette.hi}, 00000000, 000001ff, 00000000, 00000000]
      geom[0]=0x{low} verts=24 idx=66 mask=0x11110011 vb_cap=800B md_cap=256B meshlets=1 md_hdr=0x180000160001 md_w=[0x7df20001,22,24] sel=0xef9 b29=1 b30=1 const=true b15_16=0 shader=0 eff=0x{shader}
  lod[2] totals: verts=24 meshlets=1 vb_cap=800B md_cap=256B
  lod[3]=0x{lod3} models=1
    model[0]=0x{low_model} geoms=1 matrices=2 mask=0xff flags=0x1 palette=[d418625e=chassis c5632281=wheel_lf ] raw=[00000000, 00000000, {low_geometries.lo}, {low_geometries.hi}, 00000001, 00000002, 00000000, 00000000, {indices.lo}, {indices.hi}, {palette.lo}, {palette.hi}, 00000000, 000001ff, 00000000, 00000000]
      geom[0]=0x{low} verts=24 idx=66 mask=0x11110011 vb_cap=800B md_cap=256B meshlets=1 md_hdr=0x180000160001 md_w=[0x7df20001,22,24] sel=0xef9 b29=1 b30=1 const=true b15_16=0 shader=0 eff=0x{shader}
  lod[3] totals: verts=24 meshlets=1 vb_cap=800B md_cap=256B
)";
// clang-format on

// clang-format off
constexpr const char* k_golden_shaders = R"(
drw 0x{drawable} m0 g0 shader=0 diffuse_slot=0
drw 0x{drawable} m0 g1 shader=0 diffuse_slot=0
drw 0x{drawable} m0 g2 shader=0 diffuse_slot=0
drw 0x{drawable} shaders=1 with DiffuseTex: [0]
)";
// clang-format on

// clang-format off
constexpr const char* k_golden_scan = R"(
handler 0x{handler} items=2 arr=0x{items} inst fragType=0x{type}
fragType-like item0+0x10->+0x1a8 = 0x{type} (inst? true) drawable=0x{drawable} sg=0x{group} verts=1280
)";
// clang-format on

// clang-format off
constexpr const char* k_golden_buffers = R"(
bufs m0 g0 geom=0x{g0} vb=0x{g0.vb} cpu=0x{g0.data} va=0x300000000000 [[1, 40, 0, 0, 4, 40, 8, 0, 10, 40, c, 0, 14, 40, 10, 0] vs []] md_buf=0x{g0.mb} cpu=0x{g0.words} va=0x310000000000 [[8, 0, f2, 7d, f0, 1, 0, 0, 0, 2, 0, 0, bf, 1e, 0, 40] vs []] preskin=0x{pre_skin} geom+0x30..0x50=[0, {pre_skin}, {g0.desc}, 0]
  preskin 0x{pre_skin}: [5052450000000000, 5052450000000001, 5052450000000002, 5052450000000003, 5052450000000004, 5052450000000005, 5052450000000006, 5052450000000007]
bufs m0 g1 geom=0x{g1} vb=0x{g1.vb} cpu=0x{g1.data} va=0x300000001000 [[1, 40, 0, 0, 4, 40, 8, 0, 10, 40, c, 0, 14, 40, 10, 0] vs []] md_buf=0x{g1.mb} cpu=0x{g1.words} va=0x310000001000 [[8, 0, f2, 7d, f0, 1, 0, 0, 0, 2, 0, 0, bf, 1e, 0, 40] vs []] preskin=0x0 geom+0x30..0x50=[0, 0, {g1.desc}, 0]
bufs m0 g2 geom=0x{g2} vb=0x{g2.vb} cpu=0x{g2.data} va=0x300000002000 [[1, 40, 0, 0, 4, 40, 4, 0, 10, 40, 6, 0, 14, 40, 8, 0] vs []] md_buf=0x{g2.mb} cpu=0x{g2.words} va=0x310000002000 [[4, 0, f2, 7d, f8, 0, 0, 0, 0, 1, 0, 0, bf, 1e, 0, 40] vs []] preskin=0x0 geom+0x30..0x50=[0, 0, {g2.desc}, 0]
)";
// clang-format on

class VehicleProbes : public quarn::testing::VehicleTest {
protected:
    // The fixture's addresses by name, for the golden lines: "{name}" stands for the address in
    // hexadecimal, "{name.lo}" and "{name.hi}" for its two 32-bit halves as 8 digits.
    std::map<std::string, std::uint64_t> addresses() const {
        // The map is built anew on each call because some entries are read from simulated memory,
        // so it follows records that a test has changed. Most other entries come straight from the
        // fixture's own record of what it built.
        std::map<std::string, std::uint64_t> a = {
            {"entity", v().entity},
            {"handler", v().draw_handler},
            {"items", v().items},
            {"instance", v().fragment_instance},
            {"type", v().fragment_type},
            {"model_info", v().model_info},
            {"drawable", drawable()},
            {"group", v().shader_group},
            {"shader", v().shader.shader},
            {"skeleton", v().skeleton_data},
            {"model", v().model},
            {"geometries", v().geometry_array},
            {"indices", v().shader_indices},
            {"palette", v().palette},
            {"low_model", v().low_model},
        };
        // The four LOD lists have an address each, although in the golden text LODs 1 to 3 all
        // lead to the same model, low_model, and through it to the same geometry.
        const char* const lods[4] = {"lod0", "lod1", "lod2", "lod3"};
        for (std::size_t k = 0; k < 4; ++k) {
            a[lods[k]] = v().lods[k];
        }
        // This pointer sits in bytes 8 to 15 of the model, which are words 2 and 3 of the raw
        // dump. The golden line can therefore print it as low_geometries.lo and low_geometries.hi.
        a["low_geometries"] = get<std::uint64_t>(v().low_model + 8);
        // The word at +0x38 is the second of the four shown as geom+0x30..0x50. Of the three
        // golden buffer lines only that of geometry 0 has it non-zero, so one name is enough and
        // the other two lines spell out 0.
        a["pre_skin"] = get<std::uint64_t>(v().geometries[0].geometry + 0x38);
        // The bare name stands for the geometry itself and the suffixed names for the buffers
        // behind it. A suffix of .lo or .hi must not be added here, because expand() cuts those
        // off before it looks a name up.
        const auto add = [&](const std::string& name, const SimGeometry& g) {
            a[name] = g.geometry;
            a[name + ".vb"] = g.vertex_buffer;
            a[name + ".data"] = g.vertex_data;
            a[name + ".desc"] = g.meshlet_descriptor;
            a[name + ".mb"] = g.meshlet_buffer;
            a[name + ".words"] = g.meshlet_words;
        };
        const char* const geometries[3] = {"g0", "g1", "g2"};
        for (std::size_t g = 0; g < 3; ++g) {
            add(geometries[g], v().geometries[g]);
        }
        // LODs 1 to 3 show this one geometry, so their golden lines all use the name "low".
        add("low", v().low_geometry);
        return a;
    }
    // Turns a golden text into the complete lines expected in the log: placeholders become
    // addresses, blank lines are dropped and the common prefix is put in front. With an entity at
    // 0x1000, "veh=0x{entity}" becomes "native_vehicle: veh=0x1000". The "0x" belongs to the
    // golden text, since the value is written without it.
    std::vector<std::string> expand(const std::string& golden) const {
        const std::map<std::string, std::uint64_t> a = addresses();
        std::vector<std::string> lines;
        std::istringstream in(golden);
        for (std::string line; std::getline(in, line);) {
            // Each raw string begins with a line break right after its opening parenthesis.
            // Without this skip every golden text would start with an extra line and all
            // comparisons would be off by one.
            if (line.empty()) {
                continue;
            }
            std::string out;
            for (std::size_t i = 0; i < line.size();) {
                const std::size_t close = line.find('}', i);
                // Only an opening brace with a closing one somewhere after it starts a
                // placeholder. Every other character, a lone opening brace included, is copied as
                // it stands.
                if (line[i] != '{' || close == std::string::npos) {
                    out += line[i++];
                    continue;
                }
                std::string name = line.substr(i + 1, close - i - 1);
                // 0 means the whole value, 1 its lower 32 bits and 2 its upper 32 bits.
                int half = 0;
                // "indices.lo" is looked up as "indices" with half set to 1, while "g0.vb" stays
                // whole because that suffix is part of the key in the map.
                if (name.ends_with(".lo") || name.ends_with(".hi")) {
                    half = name.ends_with(".lo") ? 1 : 2;
                    name.resize(name.size() - 3);
                }
                const auto found = a.find(name);
                // An unknown name fails the test and is reported, but expansion goes on with the
                // value 0, so the remaining lines are still compared. A fatal assertion could not
                // be used here, since the function returns a value.
                EXPECT_NE(found, a.end()) << name;
                const std::uint64_t value = found == a.end() ? 0 : found->second;
                // Sixteen hexadecimal digits and the terminator are the longest text written here.
                char text[32];
                if (half == 0) {
                    std::snprintf(text, sizeof text, "%llx",
                                  static_cast<unsigned long long>(value));
                } else {
                    // Halves are padded to 8 digits as the raw word dump prints them:
                    // 0x330000000000 gives "00000000" for .lo and "00003300" for .hi. Whole values
                    // get no padding.
                    std::snprintf(text, sizeof text, "%08llx",
                                  static_cast<unsigned long long>(half == 1 ? value & 0xFFFFFFFF
                                                                            : value >> 32));
                }
                out += text;
                i = close + 1;
            }
            lines.push_back("native_vehicle: " + out);
        }
        return lines;
    }
    // Walks to the end of the longer list and puts empty text where the other has run out, so a
    // surplus or missing line shows up with its number and content. The checks are not fatal,
    // which lets one run report every line that differs.
    void expect_lines(const std::vector<std::string>& actual, const std::string& golden) {
        const std::vector<std::string> expected = expand(golden);
        for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
            SCOPED_TRACE("line " + std::to_string(i));
            EXPECT_EQ(i < actual.size() ? actual[i] : "", i < expected.size() ? expected[i] : "");
        }
    }
};

// The whole log is compared without a mark, so nothing may log before the probe in this test. The
// totals in the golden text can be checked by hand: LOD 0 has 512 + 512 + 256 = 1280 vertices, 8 +
// 8 + 4 = 20 meshlets and 14464 + 14464 + 7296 = 36224 bytes of vertex capacity.
TEST_F(VehicleProbes, ProbeDumpsEveryDrawableLineByLine) {
    quarn::probe_vehicle(v().entity, true);
    expect_lines(log_texts(), k_golden_probe);
}

TEST_F(VehicleProbes, ShadersScanAndBuffersLineByLine) {
    // The shader and buffer dumps start from a drawable and the scan from an entity, so each row
    // wraps its call in a lambda that takes both addresses and ignores one. The lambdas capture
    // nothing, which is what allows them to be stored as plain function pointers.
    const struct {
        const char* name;
        void (*run)(std::uint64_t entity, std::uint64_t drawable);
        const char* golden;
    } rows[] = {
        {"shaders", [](std::uint64_t, std::uint64_t d) { quarn::dump_vehicle_shaders(d, true); },
         k_golden_shaders},
        {"scan",
         [](std::uint64_t e, std::uint64_t) { (void)quarn::scan_vehicle_drawables(e, true); },
         k_golden_scan},
        {"buffers", [](std::uint64_t, std::uint64_t d) { quarn::dump_vehicle_buffers(d, true); },
         k_golden_buffers},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows have already logged into the same list, so only the lines from this
        // position on belong to the current row.
        const std::size_t mark = log_texts().size();
        row.run(v().entity, drawable());
        const std::vector<std::string> all = log_texts();
        expect_lines({all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()}, row.golden);
    }
}

// The last argument of each call is the debug flag. With it off the log must stay empty, while the
// scan still has to return its hit, because its result is data for the caller and not just text.
TEST_F(VehicleProbes, DebugOffLogsNothingButTheScanStillAnswers) {
    quarn::probe_vehicle(v().entity, false);
    quarn::dump_vehicle_drawable("frag", drawable(), true, false);
    quarn::dump_vehicle_shaders(drawable(), false);
    quarn::dump_vehicle_buffers(drawable(), false);
    const std::vector<quarn::FragTypeHit> hits = quarn::scan_vehicle_drawables(v().entity, false);
    EXPECT_TRUE(log_texts().empty());
    // Fatal, because the checks below index the first hit.
    ASSERT_EQ(hits.size(), 1u);
    // The label spells out the path to the hit: the word at +0x10 of item 0, then the word at
    // +0x1a8 of what that points to. The golden scan line shows the same text.
    EXPECT_EQ(hits[0].label, "item0+0x10->+0x1a8");
    EXPECT_EQ(hits[0].candidate, v().fragment_type);
    EXPECT_EQ(hits[0].drawable, drawable());
    // The vertex total covers the three geometries of LOD 0, 1280 in all, and not the 24-vertex
    // geometry of the lower LODs.
    EXPECT_EQ(hits[0].vertex_total, 512u + 512u + 256u);
}

} // namespace

namespace {

using quarn::sim::BadPointer;

// Counts the places where piece occurs. The search resumes one character after each match, so
// overlapping matches count too: "aa" occurs twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// Runs all four entry points with logging on, so that a broken pointer is met on each route that
// leads to it. Returns the number of scan hits.
std::size_t run_all(std::uint64_t entity, std::uint64_t drawable) {
    quarn::probe_vehicle(entity, true);
    quarn::dump_vehicle_shaders(drawable, true);
    quarn::dump_vehicle_buffers(drawable, true);
    return quarn::scan_vehicle_drawables(entity, true).size();
}

// Damages one pointer at a time, in each of the ways the fixture offers, and runs every dump over
// the result. A dump that followed a bad pointer without checking it would fault here, and one
// that took garbage for a record could log more than the intact vehicle does.
TEST_F(VehicleProbes, BrokenChainGivesShorterOutputNeverAFault) {
    run_all(v().entity, drawable());
    // The line count of a run over intact records is the ceiling for every damaged run below.
    const std::size_t full = log_texts().size();
    const SimGeometry& g0 = v().geometries[0];
    // Each entry gives the address of the word that holds a pointer, not the pointer itself,
    // because the loop overwrites that word. All addresses are worked out before the first
    // overwrite, so a damaged link cannot lead a later entry astray.
    const std::vector<std::pair<const char*, std::uint64_t>> links = {
        {"model info", v().entity + 0x20},
        {"draw handler", v().entity + 0x28},
        {"fragment", v().entity + 0x38},
        {"model info fragment", v().model_info + 0x18},
        {"fragment type", v().fragment_instance + 0x1A8},
        {"drawables", v().fragment_type + 0x18},
        {"shader group", drawable() + 0x10},
        {"skeleton data", drawable() + 0x18},
        {"bones", v().skeleton_data + 0x28},
        {"lod 0", drawable() + 0x50},
        {"model array", v().lods[0]},
        {"geometries", v().model + 0x08},
        {"palette", v().model + 0x28},
        {"vertex buffer", g0.geometry + 0x08},
        {"meshlet data", g0.geometry + 0x40},
        {"vertex data", g0.vertex_buffer + 0x18},
        {"layout", g0.vertex_buffer + 0x40},
        {"meshlet words", g0.meshlet_buffer + 0x18},
        {"items", v().draw_handler + 0x858},
        {"shader effect", v().shader.shader},
        {"parameters", v().shader.effect},
    };
    for (const auto& [name, at] : links) {
        // Read once before any damage. It serves both to build the bad variants and to put the
        // link back afterwards.
        const auto good = get<std::uint64_t>(at);
        for (const BadPointer kind : quarn::sim::k_bad_pointers) {
            SCOPED_TRACE(std::string(name) + " " + quarn::sim::bad_pointer_name(kind));
            put<std::uint64_t>(at, fixture.bad_pointer(kind, good));
            const std::size_t mark = log_texts().size();
            // The intact vehicle gives exactly one hit. Damage may lose it, but must not make the
            // scan report a second one.
            EXPECT_LE(run_all(v().entity, drawable()), 1u);
            EXPECT_LE(log_texts().size() - mark, full);
        }
        // Without this the damage would pile up, and a later link might no longer be reached at
        // all.
        put<std::uint64_t>(at, good);
    }
    // Not a vehicle at all: the one line.
    const std::size_t mark = log_texts().size();
    // The expected text below asks for the same bad pointer again, so the check relies on
    // bad_pointer() giving the same address for the same arguments.
    quarn::probe_vehicle(fixture.bad_pointer(BadPointer::Freed, 0), true);
    const std::vector<std::string> lines = log_texts();
    // Exactly one new line proves that the probe stopped at the entity and tried none of the links
    // behind it.
    ASSERT_EQ(lines.size(), mark + 1);
    EXPECT_EQ(lines.back(), quarn::rt::format("native_vehicle: bad vehicle pointer {:#x}",
                                              fixture.bad_pointer(BadPointer::Freed, 0)));
}

// Covers three rules of the dump: which candidate gets full detail, how repeated LOD lists are
// treated, and how many bones are shown. The records changed in the first part stay changed in the
// second, which therefore calls the drawable dump directly.
TEST_F(VehicleProbes, CandidatesSkeletonsAndLodsAsTheDumpsShowThem) {
    // A second fragment instance behind +0x38 whose type's drawables start at the second entry.
    const std::uint64_t type = fixture.scratch(0x100);
    // The offsets are those of the regular records: +0x18 of a type holds its drawables and +0x1A8
    // of an instance holds its type. The new pair thus reads like a real one that leads to another
    // drawable.
    put<std::uint64_t>(type + 0x18, v().drawable_array + 272);
    put<std::uint16_t>(type + 0x30, 1);
    const std::uint64_t instance = fixture.scratch(0x300);
    put<std::uint64_t>(instance + 0x1A8, type);
    // Only the entity's own link is redirected. The original drawable is still expected first, as
    // "frag", and the new one second, as "phys".
    put<std::uint64_t>(v().entity + 0x38, instance);
    quarn::probe_vehicle(v().entity, true);
    std::vector<std::string> lines = log_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        quarn::rt::format("native_vehicle:   2 drawable(s): [(\"frag\", {:x}), "
                                          "(\"phys\", {:x})]",
                                          drawable(), v().drawable_array + 272)),
              lines.end());
    // In the log each geometry shown in detail has one "channels:" line and each dumped LOD one
    // "totals:" line, so counting those words counts geometries and LODs. Three detailed
    // geometries are those of one LOD 0, and eight LODs are two candidates times four.
    std::size_t detailed = 0;
    std::size_t lods = 0;
    for (const std::string& line : lines) {
        detailed += line.find("channels:") != std::string::npos ? 1 : 0;
        lods += line.find("totals:") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(detailed, 3u) << "detail only for the first candidate's first LOD";
    EXPECT_EQ(lods, 8u) << "four distinct LODs per candidate";

    // LOD 2 holding LOD 1's list is dumped once; a skeleton of 300 bones shows 96, of 513 none.
    put<std::uint64_t>(drawable() + 0x60, v().lods[1]);
    // The block has room for 300 bones of 80 bytes. The row with 513 can share it, because no bone
    // may be shown for that count.
    const std::uint64_t bones = fixture.scratch(300 * 80);
    put<std::uint64_t>(v().skeleton_data + 0x28, bones);
    struct Row {
        std::uint16_t count;
        std::size_t shown;
    };
    for (const Row row : {Row{300, 96}, Row{513, 0}}) {
        SCOPED_TRACE(row.count);
        put<std::uint16_t>(v().skeleton_data + 0x6C, row.count);
        const std::size_t mark = log_texts().size();
        quarn::dump_vehicle_drawable("x", drawable(), false, true);
        lines = log_texts();
        // The dump of the previous row is still in the log and would be counted again, so
        // everything before the mark is removed.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(mark));
        const auto skeleton = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("native_vehicle:   skeleton data=");
        });
        ASSERT_NE(skeleton, lines.end());
        // Each bone entry ends with a bracket and a space, the last one included, so the number of
        // those pairs is the number of bones shown. The fixture's usual four bones would give 4.
        EXPECT_EQ(count_of(*skeleton, "] "), row.shown);
        std::size_t lod_lines = 0;
        for (const std::string& line : lines) {
            lod_lines += line.find("totals:") != std::string::npos ? 1 : 0;
        }
        // Four LOD slots less the repeated one.
        EXPECT_EQ(lod_lines, 3u);
    }
}

// Feeds the scan data in which every word looks like a pointer worth following, and checks how
// many memory queries it makes. The cost has to depend on the distinct pointers, not on how often
// they turn up.
TEST_F(VehicleProbes, ScanQueriesStayBounded) {
    if (real_queries) {
        GTEST_SKIP() << "the real memory query is not counted";
    }
    // Every item word points at a readable 768-byte page full of plausible pointers.
    const std::uint64_t noise = fixture.scratch(768);
    // Each of the 96 words points at itself, so any pointer taken from this page leads to more
    // readable memory full of further candidates.
    for (std::uint64_t at = 0; at < 768; at += 8) {
        put<std::uint64_t>(noise + at, noise + at);
    }
    const std::uint64_t items = fixture.scratch(64 * 192);
    // The block has 64 * 192 / 8 = 1536 words but only 96 different values, each occurring 16
    // times.
    for (std::uint64_t at = 0; at < 64 * 192; at += 8) {
        put<std::uint64_t>(items + at, noise + (at / 8 % 96) * 8);
    }
    put<std::uint64_t>(v().draw_handler + 0x858, items);
    // The record claims 1000 items although the block holds 64. A scan that trusted the count
    // would read far past the block.
    put<std::uint32_t>(v().draw_handler + 0x854, 1000);
    const std::uint64_t before = queries();
    EXPECT_TRUE(quarn::scan_vehicle_drawables(v().entity, false).empty());
    // 64 items, 96 distinct first-level pointers read once each, 96 distinct offers.
    const std::uint64_t used = queries() - before;
    // One query for each of the 1536 item words would already break this limit, so repeated
    // pointers have to be recognised.
    EXPECT_LT(used, 1000u);
    // The lower bound shows that the scan really walked the items. One that gave up at the start
    // would also find nothing and stay under the limit above.
    EXPECT_GT(used, 64u);
}

} // namespace

namespace {

// Changes a single byte in the code of the simulated hash function and checks that the probe still
// logs but no longer calls it. On the unchanged code the golden line shows a value where "none" is
// expected here.
TEST_F(VehicleProbes, NameHashIsCalledOnlyOverItsExpectedCode) {
    const std::uint8_t other[1] = {0xCC};
    game.write_bytes(quarn::sim::k_sim_fn_name_hash + 7, other);
    // Forgets the calls made so far, so that the check at the end sees only those of the probe.
    game.clear_calls();
    quarn::probe_vehicle(v().entity, true);
    const std::vector<std::string> lines = log_texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("(lazer=none)"), std::string::npos) << lines[0];
    // The text alone would not prove that no call was made, since a result could have been thrown
    // away. The call record settles it.
    EXPECT_TRUE(game.calls_to(quarn::sim::k_sim_fn_name_hash_body).empty());
}

} // namespace
