#pragma once

#include "json/value.h"

#include <memory>
#include <stdexcept>

namespace vel {

// A diff or list patch that does not have the form diff() produces.
class DiffFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Differences between two document maps, taken per top-level key. A top-level list of records with
// distinct ids is compared record by record, so an edit of one record stores only that record:
//   {"t": "del"}                              the key is removed
//   {"t": "set", "v": value}                  the key takes the value whole
//   {"t": "list", "ids": [...], "up": [...]}  the list becomes the records with these ids, in order,
//                                             each from "up" when there, else from the old list
// Values are equal when their compact encodings are equal (key order counts, 1 != 1.0, 0.0 != -0.0).
// Unchanged values are recognised by node identity first, so the cost follows what changed plus a
// pointer walk over the changed lists. Results share every untouched value with the inputs.
class DocumentDiff {
public:
    // What the diffs of one document learn about its lists (the id order of recent lists), so that the
    // next diff of a list made from one of them looks up only what changed. Owned by whoever diffs the
    // same document again and again (the command engine); a call without one starts from nothing.
    class Memory {
    public:
        Memory();
        ~Memory();
        Memory(const Memory&) = delete;
        Memory& operator=(const Memory&) = delete;
        // Lets go of the lists it holds (another document comes).
        void clear();

    private:
        friend class DocumentDiff;
        struct Lists;
        std::unique_ptr<Lists> lists_;
    };

    // What turns `from` into `to`; an empty object when nothing differs.
    static json::Value diff(const json::Value& from, const json::Value& to, Memory* memory = nullptr);
    struct Pair {
        json::Value forward; // diff(from, to)
        json::Value inverse; // diff(to, from)
    };
    // Both directions at once, walking each changed list once.
    static Pair diffBothWays(const json::Value& from, const json::Value& to, Memory* memory = nullptr);
    // A new document; unknown or non-object operations are skipped. Throws DiffFormatError when a
    // list patch's "ids" or "up" is not a list or an "up" element is not an object.
    static json::Value apply(const json::Value& document, const json::Value& diff, Memory* memory = nullptr);
    // apply(document, diff) for a diff made from `from` to `to`, two documents the caller kept: a list
    // that `document` holds node for node as `from` does is taken from `to` as it is, not copied and
    // patched. Equal to apply() whenever `diff` is diff(from, to).
    static json::Value applyReusing(const json::Value& document, const json::Value& diff, const json::Value& from,
        const json::Value& to, Memory* memory = nullptr);
    // One diff with the effect of `first` then `second` (both as diff() makes them).
    // Throws DiffFormatError on malformed operations of `second`.
    static json::Value compose(const json::Value& first, const json::Value& second, Memory* memory = nullptr);

    // True when value is a list of objects, each with a non-null "id", no id repeated.
    static bool isIdList(const json::Value& value);
};

} // namespace vel
