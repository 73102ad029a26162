#pragma once

#include "json/value.h"
#include "models/color.h"
#include "models/json_memo.h"
#include "models/line_style.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vel {

struct MetroLine;
using MetroLinePtr = std::shared_ptr<const MetroLine>;

// One transit line; segments and stations refer to it by id.
struct MetroLine {
    std::int64_t id = 0;
    std::string name;
    Color color;
    LineStyle style = LineStyle::single;
    double width = 0.0;
    double padding = 5.0;

    // Every given field replaces the old one; the id is always kept.
    struct Changes {
        std::optional<std::string> name{};
        std::optional<Color> color{};
        std::optional<LineStyle> style{};
        std::optional<double> width{};
        std::optional<double> padding{};
    };

    static MetroLinePtr fromJson(const json::Value& value);
    const json::Value& toJson() const;
    MetroLinePtr copyWith(const Changes& changes) const;

    friend bool operator==(const MetroLine&, const MetroLine&) = default;

    JsonMemo jsonMemo;
};

} // namespace vel
