/*
 * Checks the base64 decoder and the data URI splitter on literal strings, then read_materials on
 * documents parsed from JSON text. None of these documents comes with a BIN chunk, so the one
 * image that loads does so from a data URI. Much of it is about fallback: a piece that cannot be
 * read must leave its default behind and not end the read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/gltf/json.hpp"
#include "quarn/gltf/material.hpp"

using namespace quarn;

TEST(GlbMaterial, Base64) {
    struct Row {
        std::string text;
        bool ok;
        std::string want;
    };
    // A lone Q carries 6 bits, too few for a byte, so it succeeds with nothing. QQ carries 12
    // bits: one byte, and 4 bits that are dropped.
    const Row rows[] = {
        {"QUJD", true, "ABC"},
        {"QUI", true, "AB"},
        {"QQ", true, "A"},
        {"Q", true, ""},
        {"QQ==", true, "A"},
        {"QU\r\nJD", true, "ABC"},
        {" Q U\tJ D ", true, "ABC"},
        {"QUJD=QUJD", true, "ABC"}, // '=' ends the data at once
        {"QQ=!!", true, "A"},       // whatever follows it
        {"QU-D", false, ""},        // URL-safe alphabet
        {"QU_D", false, ""},
        {"QUJD!", false, ""},
        {"", true, ""},
        {"+/+/", true, "\xFB\xFF\xBF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto got = decode_base64(row.text);
        ASSERT_EQ(got.has_value(), row.ok);
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), row.want);
        }
    }
}

TEST(GlbMaterial, DataUriSplit) {
    EXPECT_EQ(split_data_uri("image/png;base64,AAAA"),
              (std::pair<std::string_view, std::string_view>{"image/png;base64", "AAAA"}));
    // Later commas belong to the data, so the split must not look for the last one.
    EXPECT_EQ(split_data_uri(",x,y"), (std::pair<std::string_view, std::string_view>{"", "x,y"}));
    EXPECT_EQ(split_data_uri("no comma"), std::nullopt);
}

TEST(GlbMaterial, FactorsAndFallbacks) {
    const auto doc = parse_json(R"({"materials":[
        {"extensions":{"KHR_materials_pbrSpecularGlossiness":{"diffuseFactor":[0.1,0.2,0.3,0.4],
            "diffuseTexture":{"index":0}}}},
        {"name":7,"pbrMetallicRoughness":{"metallicFactor":"x","roughnessFactor":2.5,
            "baseColorFactor":[0.5,"g",0.5,1,9]}},
        {"name":"plain"}],
        "textures":[{"source":0}],"images":[{"uri":"data:image/png;base64,AAEC"}]})");
    ASSERT_TRUE(doc);
    const auto m = read_materials(doc->root(), std::nullopt);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].base_color_factor, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    ASSERT_TRUE(m[0].base_color_image);
    EXPECT_EQ(m[0].base_color_image->mime_type, "image/png");
    EXPECT_EQ(m[0].metallic, 1.0f);
    EXPECT_EQ(m[0].roughness, 1.0f);
    EXPECT_FALSE(m[0].metallic_roughness_image);
    EXPECT_EQ(m[1].name, "");
    EXPECT_EQ(m[1].metallic, 1.0f);
    EXPECT_EQ(m[1].roughness, 2.5f); // not clamped
    // The bad second element falls back to 1 on its own while its neighbours are kept, and the
    // fifth is ignored.
    EXPECT_EQ(m[1].base_color_factor, (std::array<float, 4>{0.5f, 1, 0.5f, 1}));
    EXPECT_EQ(m[2].name, "plain");
    EXPECT_FALSE(m[2].base_color_image);
    const auto none = parse_json(R"({"materials":{}})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(read_materials(none->root(), std::nullopt).empty());
}

TEST(GlbMaterial, ListStopsWhereTrianglesCanNoLongerNameAMaterial) {
    std::string text = "{\"materials\":[";
    // 70000 entries are 4465 more than the limit; index 0xFFFF itself means no material, so the
    // last usable index is 0xFFFE.
    for (int i = 0; i < 70000; ++i) {
        text += i ? ",{}" : "{}";
    }
    text += "]}";
    const auto doc = parse_json(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(read_materials(doc->root(), std::nullopt).size(), k_max_materials);
}
