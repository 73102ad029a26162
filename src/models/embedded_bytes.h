#pragma once

#include "json/value.h"
#include "models/json_memo.h"

#include <memory>
#include <string>
#include <string_view>

namespace vel {

// The bytes of an embedded file (image, font, glyph), shared between the copies of a record. Its base64
// text is computed once and shared too, so moving an image re-uses the same JSON string node.
class EmbeddedBytes {
public:
    EmbeddedBytes();
    explicit EmbeddedBytes(std::string bytes);
    // From standard base64 text; throws FormatError when the text is not valid base64.
    static EmbeddedBytes fromBase64(const json::Value& text, std::string_view what);

    const std::string& bytes() const { return data_->bytes; }
    std::string_view view() const { return data_->bytes; }
    std::size_t size() const { return data_->bytes.size(); }
    bool empty() const { return data_->bytes.empty(); }
    // The bytes as a JSON string of standard base64 text.
    const json::Value& base64Json() const;

    friend bool operator==(const EmbeddedBytes& a, const EmbeddedBytes& b)
    {
        return a.data_ == b.data_ || a.data_->bytes == b.data_->bytes;
    }

private:
    struct Data {
        std::string bytes;
        JsonMemo base64;
    };
    std::shared_ptr<const Data> data_;
};

} // namespace vel
