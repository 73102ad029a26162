/*
 * Wraps file bytes in a shared immutable block that also caches their base64 text. Reading from
 * base64 fills both at once, so writing an unchanged file back needs no encoding.
 */
#include "models/embedded_bytes.h"

#include "core/base64.h"
#include "models/json_fields.h"
#include "models/json_memo.h"

namespace vel {

// Delegates so that a default object also owns a data block; the accessors dereference data_
// without a null check.
EmbeddedBytes::EmbeddedBytes() : EmbeddedBytes(std::string()) {}

EmbeddedBytes::EmbeddedBytes(std::string bytes)
{
    auto data = std::make_shared<Data>();
    data->bytes = std::move(bytes);
    data_ = std::move(data);
}

EmbeddedBytes EmbeddedBytes::fromBase64(const json::Value& text, std::string_view what)
{
    if (!text.isString())
        throw json::TypeError("\"" + std::string(what) + "\" must be a string");
    auto decoded = base64Decode(text.asString());
    if (!decoded)
        throw FormatError("\"" + std::string(what) + "\" is not valid base64");
    EmbeddedBytes result(std::move(*decoded));
    // The text read is exactly what encoding would give (strict base64 has one spelling per input).
    result.data_->base64.seed(text);
    return result;
}

const json::Value& EmbeddedBytes::base64Json() const
{
    return data_->base64.get([this] { return json::Value(base64Encode(data_->bytes)); });
}

} // namespace vel
