#pragma once

#include "json/value.h"
#include "models/embedded_bytes.h"
#include "models/json_memo.h"

#include <memory>
#include <optional>
#include <string>

namespace vel {

struct GlyphData;
using GlyphPtr = std::shared_ptr<const GlyphData>;

// Reading clamps a glyph's scale to this range; copies do not.
inline constexpr double kGlyphMinScale = 0.25;
inline constexpr double kGlyphMaxScale = 4.0;

// An image embedded in the document that label text places inline by its alias.
struct GlyphData {
    std::string id;
    std::string alias = "glyph";
    EmbeddedBytes bytes;
    std::string format = "png"; // "svg" draws as a vector picture; anything else is decoded as raster
    double scale = 1.0;         // relative to the text it stands in

    struct Changes {
        std::optional<std::string> alias{};
        std::optional<double> scale{};
    };

    static GlyphPtr fromJson(const json::Value& value);
    const json::Value& toJson() const;
    // Id, bytes and format are kept; the scale is taken as given.
    GlyphPtr copyWith(const Changes& changes) const;

    friend bool operator==(const GlyphData&, const GlyphData&) = default;

    JsonMemo jsonMemo;
};

} // namespace vel
