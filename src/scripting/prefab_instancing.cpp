/*
 * Turns the result of a prefab's script into canvas objects. generatePrefabInstance runs the
 * source through a PrefabScriptRunner, keeps the stored values that fit by way of
 * coerceStoredValues, runs the source again with them and hands the objects to
 * convertGeneratedObjects. There each generated object is wrapped in a FieldReader, from which
 * toBox or toText pulls typed fields with defaults. A field that cannot be used, colours aside, is
 * thrown as a FieldError and ends the conversion, so an outcome holds either the whole set of
 * objects or an error message. ScriptedPrefabGenerator ties this to one runner.
 */
#include "scripting/prefab_instancing.h"

#include "core/debug_log.h"
#include "core/id.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/json_fields.h"
#include "models/text_vertical_align.h"
#include "scripting/memoizing_script_runner.h"
#include "scripting/prefab_stamping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vel {

namespace {

// A generated object's field that cannot become part of a canvas object; fails the whole conversion.
class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed access to one generated object's fields. Missing fields take the caller's fallback and
// wrong types throw a FieldError that names the field. It keeps a reference to the object, so it
// must not outlive it.
class FieldReader {
public:
    explicit FieldReader(const GeneratedCanvasObject& object) : object_(object) {}

    // The field's value; nullptr when it is missing or holds an absent value.
    const json::Value* present(std::string_view key) const
    {
        const json::Value* value = object_.fields.find(key);
        return value && !value->isNull() ? value : nullptr;
    }

    double number(std::string_view key, double fallback) const
    {
        // This has to come before the lookup. A NaN or infinite field is null in `fields`, so
        // present() would treat it as missing and a width of 0/0 would quietly become the default
        // 160 instead of an error.
        if (isNonFinite(key))
            throw FieldError("field '" + std::string(key) + "' needs a finite number");
        const json::Value* value = ofKind(key, "a number", [](const json::Value& v) { return v.isNumber(); });
        return value ? value->asDouble() : fallback;
    }

    std::string string(std::string_view key, std::string fallback) const
    {
        const json::Value* value = ofKind(key, "a string", [](const json::Value& v) { return v.isString(); });
        return value ? value->asString() : fallback;
    }

    bool boolean(std::string_view key, bool fallback) const
    {
        const json::Value* value = ofKind(key, "a boolean", [](const json::Value& v) { return v.isBool(); });
        return value ? value->asBool() : fallback;
    }

    // A colour text; anything but a string gives nothing silently, an unreadable one with a log line.
    std::optional<Color> hex(std::string_view key) const
    {
        const json::Value* value = present(key);
        if (!value || !value->isString())
            return std::nullopt;
        try {
            return parseHexColor(value->asString());
        } catch (const std::exception& error) {
            debugLog("[prefab instance] field '" + std::string(key) + "' isn't a valid color hex string: " +
                     value->asString() + " (" + error.what() + ")");
            // Unlike the other field types, an unreadable colour counts as missing: the caller's
            // default applies and the object is still made.
            return std::nullopt;
        }
    }

    // One of `names` (the values in the enumeration's order); missing gives the fallback.
    template <class Enum, std::size_t N>
    Enum oneOf(std::string_view key, const std::array<std::string_view, N>& names, Enum fallback) const
    {
        // Looked up directly and not through present(), so a field that is there but null is
        // refused below as not being a string, where number() or string() would take the fallback.
        const json::Value* value = object_.fields.find(key);
        if (!value)
            return fallback;
        std::string joined;
        for (std::string_view name : names)
            joined += (joined.empty() ? "" : ", ") + std::string(name);
        if (!value->isString())
            throw FieldError("field '" + std::string(key) + "' needs one of: " + joined);
        const auto found = std::find(names.begin(), names.end(), value->asString());
        if (found == names.end())
            throw FieldError("field '" + std::string(key) + "' has invalid value '" + value->asString() +
                             "'; expected one of: " + joined);
        // The index in `names` is the enumeration's value: "center" is at index 2 of kTextAligns
        // and so becomes the TextAlign whose value is 2.
        return static_cast<Enum>(found - names.begin());
    }

    EdgeInsets padding() const
    {
        // A missing or null padding means zero on all four sides. The same holds for a single
        // side, so { left = 20 } gives 20, 0, 0, 0; a side of another type fails the object.
        const json::Value* value = present("padding");
        if (!value)
            return {};
        if (!value->isObject())
            throw FieldError("field 'padding' needs an EdgeInsets - build one with EdgeInsets.new(left, top, "
                             "right, bottom) or EdgeInsets.new{ left = 20 }");
        const auto side = [value](std::string_view name) {
            const json::Value* v = value->find(name);
            if (v && !v->isNull() && !v->isNumber())
                throw FieldError("field 'padding' needs '" + std::string(name) + "' to be a number");
            return v && v->isNumber() ? v->asDouble() : 0.0;
        };
        return {side("left"), side("top"), side("right"), side("bottom")};
    }

private:
    // The present field when it is of the kind; nullptr when missing; a field error otherwise.
    template <class IsKind>
    const json::Value* ofKind(std::string_view key, const char* kind, IsKind isKind) const
    {
        // Null passes as missing here, so the kind check sees real values only, and a non-null
        // result is sure to suit the accessor the caller uses next.
        const json::Value* value = present(key);
        if (value && !isKind(*value))
            throw FieldError("field '" + std::string(key) + "' needs " + kind);
        return value;
    }

    bool isNonFinite(std::string_view key) const
    {
        return std::find(object_.nonFiniteFields.begin(), object_.nonFiniteFields.end(), key) !=
               object_.nonFiniteFields.end();
    }

    const GeneratedCanvasObject& object_;
};

// The order must follow TextAlign and TextVerticalAlign, since oneOf casts the index to the
// enumeration. A name added or moved here needs the same change there.
constexpr std::array<std::string_view, 6> kTextAligns = {"left", "right", "center", "justify", "start", "end"};
constexpr std::array<std::string_view, 3> kVerticalAligns = {"top", "center", "bottom"};

// Guards a computed value. FieldReader::number already refuses a non-finite field, but the sum of
// two finite doubles can still overflow to infinity.
double finite(double value, const char* key)
{
    if (!std::isfinite(value))
        throw FieldError(std::string("field '") + key + "' needs a finite number");
    return value;
}

// The fields every kind shares.
void readBaseFields(CanvasObjectData& out, const FieldReader& in, const Point& position, double defaultHeight)
{
    // The script's x and y are offsets from the instance: at position (100, 50), an object with x
    // = 10 and no y lands at (110, 50). An error names the script's field, though the sum is what
    // is tested.
    out.position = {finite(position.x + in.number("x", 0), "x"), finite(position.y + in.number("y", 0), "y")};
    out.name = in.string("name", {});
    out.width = in.number("width", 160);
    out.height = in.number("height", defaultHeight);
    out.anchorX = in.number("anchorX", 0.5);
    out.anchorY = in.number("anchorY", 0.5);
    out.lockAspectRatio = in.boolean("lockAspectRatio", false);
    out.rotation = in.number("rotation", 0);
    out.opacity = in.number("opacity", 1);
    // The conversion throws json::TypeError when the number does not fit. It is turned into a
    // FieldError because convertGeneratedObjects catches that type alone and can then report the
    // run's size and anchors. A FieldError from number() passes through unchanged.
    try {
        out.zIndex = truncateToInt64(in.number("zIndex", 0), "zIndex");
    } catch (const json::TypeError&) {
        throw FieldError("field 'zIndex' needs a number within the 64-bit integer range");
    }
}

CanvasObjectPtr toBox(const FieldReader& in, const Point& position)
{
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = generateId("box");
    readBaseFields(*box, in, position, 80);
    // Read in turn: `color` is looked at (and logged) only when `fillColor` gives no colour.
    if (const auto fill = in.hex("fillColor"))
        box->fillColor = *fill;
    else
        box->fillColor = in.hex("color").value_or(kDefaultBoxFillColor);
    // Each colour falls back by itself, so one bad text does not affect the others or fail the
    // box.
    box->borderColor = in.hex("borderColor").value_or(kDefaultBoxBorderColor);
    box->borderWidth = in.number("borderWidth", 2);
    box->cornerRadius = in.number("cornerRadius", 8);
    return box;
}

// Builds a label in the same way as toBox, but with a default height of 40 instead of 80. The
// alignments are strict, so a misspelt name fails the whole instance, while a bad colour just
// gives the default.
CanvasObjectPtr toText(const FieldReader& in, const Point& position)
{
    auto text = std::make_shared<TextLabelObjectData>();
    text->id = generateId("txt");
    readBaseFields(*text, in, position, 40);
    text->text = in.string("text", "Label");
    text->fontFamily = in.string("fontFamily", "Inter");
    text->fontSize = in.number("fontSize", 11);
    text->color = in.hex("color").value_or(kDefaultTextLabelColor);
    text->textAlign = in.oneOf("textAlign", kTextAligns, TextAlign::center);
    text->verticalAlign = in.oneOf("verticalAlign", kVerticalAligns, TextVerticalAlign::top);
    text->labelPadding = in.boolean("labelPadding", false);
    text->padding = in.padding();
    return text;
}

// The one shape of failure in this code: no objects, a message, and a size and anchors chosen by
// the caller. Those are the instance's own values when a run fails, and the run's values when the
// conversion fails.
PrefabGenerationOutcome failed(std::string message, SizeF size, double anchorX, double anchorY)
{
    PrefabGenerationOutcome outcome;
    outcome.size = size;
    outcome.anchorX = anchorX;
    outcome.anchorY = anchorY;
    outcome.errorMessage = std::move(message);
    return outcome;
}

} // namespace

// Walks the declared parameters rather than the stored names, so a value whose parameter the
// script no longer declares is never looked at. A parameter without an entry in the result keeps
// its default in the next run.
ParamValues coerceStoredValues(const std::vector<ParamField>& params, const json::Value& storedValues)
{
    ParamValues values;
    for (const ParamField& field : params) {
        const json::Value* stored = storedValues.find(field.name);
        if (!stored)
            continue;
        // The try sits inside the loop so that one value that no longer fits is dropped alone and
        // the remaining ones are still used.
        try {
            // An integer for a colour parameter is taken here, before the general conversion; a
            // colour stored in another form goes through paramValueFromJson like the rest.
            if (std::holds_alternative<ColorParamType>(field.type) && stored->isInt())
                values[field.name] = colorFromInt(stored->asInt());
            else
                values[field.name] = paramValueFromJson(field.type, *stored);
        } catch (const std::exception& error) {
            debugLog("[prefab instance] stored '" + field.name +
                     "' no longer matches its param schema, using default instead: " + error.what());
        }
    }
    return values;
}

PrefabGenerationOutcome convertGeneratedObjects(const LuaRunSuccess& run, const Point& position)
{
    PrefabGenerationOutcome outcome;
    outcome.size = run.size;
    outcome.anchorX = run.anchorX;
    outcome.anchorY = run.anchorY;
    // The objects are gathered in creation order. A FieldError at the third object also discards
    // the two already converted, because the handler returns a new outcome; other exceptions go on
    // to the caller.
    try {
        outcome.objects.reserve(run.objects.size());
        for (const GeneratedCanvasObject& object : run.objects) {
            // The reader refers to the loop's object and lives for one pass, which keeps its
            // reference valid.
            const FieldReader reader(object);
            if (object.kind == "box")
                outcome.objects.push_back(toBox(reader, position));
            else if (object.kind == "text")
                outcome.objects.push_back(toText(reader, position));
            else
                throw FieldError("script created a CanvasObject of kind \"" + object.kind +
                                 "\" which isn't supported yet (only \"box\" and \"text\" are)");
        }
    } catch (const FieldError& error) {
        return failed(error.what(), run.size, run.anchorX, run.anchorY);
    }
    return outcome;
}

// Runs the script once without stored values to learn its parameters, then with them if there are
// some. A failure of either run is reported with the size and anchors passed in, as a failed run
// has none of its own.
PrefabGenerationOutcome generatePrefabInstance(PrefabScriptRunner& runner, const Point& position,
    const std::vector<CustomFontPtr>& customFonts, const std::vector<MetroLinePtr>& lines,
    const json::Value& storedValues, const std::string& source, SizeF size, double anchorX, double anchorY)
{
    try {
        LuaRunResult first = runner.runPrefabScript(customFonts, lines, size, source, anchorX, anchorY);
        if (const auto* failure = std::get_if<LuaRunFailure>(&first))
            return failed(failure->message, size, anchorX, anchorY);
        const auto& declared = std::get<LuaRunSuccess>(first);
        // With nothing stored a second run would get the same input, so the first run's objects
        // are the result. Anything but an object counts as nothing stored.
        if (!storedValues.isObject() || storedValues.size() == 0)
            return convertGeneratedObjects(declared, position);
        const ParamValues values = coerceStoredValues(declared.params, storedValues);
        // Starts from the same size and anchors as the first run, not from those the first run
        // ended with, so its changes are not applied twice. It takes place even if no stored value
        // fitted, and if it fails the first run's objects are not used instead.
        const LuaRunResult second = runner.runPrefabScript(customFonts, lines, size, source, anchorX, anchorY, values);
        if (const auto* failure = std::get_if<LuaRunFailure>(&second))
            return failed(failure->message, size, anchorX, anchorY);
        return convertGeneratedObjects(std::get<LuaRunSuccess>(second), position);
    } catch (const std::exception& error) {
        // Only an allocation can throw here; the document keeps going without the content.
        return failed(error.what(), size, anchorX, anchorY);
    }
}

PrefabGenerationOutcome ScriptedPrefabGenerator::generatePrefabInstance(const Point& instancePosition,
    const std::vector<CustomFontPtr>& customFonts, const std::vector<MetroLinePtr>& metroLines,
    const json::Value& storedValues, const std::string& luaSource, SizeF size, double anchorX, double anchorY)
{
    return vel::generatePrefabInstance(runner_, instancePosition, customFonts, metroLines, storedValues, luaSource,
                                       size, anchorX, anchorY);
}

PrefabGenerationOutcome ScriptedPrefabGenerator::stampPrefabInstance(const std::vector<CanvasObjectPtr>& objects,
    SizeF size, const json::Value& storedValues, double anchorX, double anchorY)
{
    return vel::stampPrefabInstance(objects, size, storedValues, anchorX, anchorY);
}

PrefabGenerator& programPrefabGenerator()
{
    // Built on the first call and kept for the rest of the program. The generator holds just a
    // reference, so the runner has to stay alive as long.
    static ScriptedPrefabGenerator generator(programPrefabScriptRunner());
    return generator;
}

} // namespace vel
