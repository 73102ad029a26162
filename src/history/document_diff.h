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
//   {"t": "edit", "del": [...], "at": [[id, after], ...], "up": [...]}
//                                             the list loses the records of "del"; each record of "at"
//                                             (in the new list's order) goes right after the record with
//                                             id `after` (null: first), taken from "up" or from its old
//                                             place; the other records of "up" replace theirs in place.
//                                             "del" and "at" are left out when empty. What a history
//                                             keeps: it names only what changed, not every id of the list.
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
    // One diff with the effect of `first` then `second` (both as diff() makes them, or compacted).
    // Throws DiffFormatError on malformed operations of `second`, and for two "edit"s of one list that both
    // move records: where those land depends on the list itself, which a diff does not hold.
    static json::Value compose(const json::Value& first, const json::Value& second, Memory* memory = nullptr);

    // The two diffs of one change (forward and inverse) with each list patch that has a counterpart in the
    // other written as an "edit": the other names the list it applies to, so only the ids that moved,
    // came or went are kept. Applied to the documents they were made between, the results give the same.
    static Pair compact(const json::Value& forward, const json::Value& inverse);

    // True when value is a list of objects, each with a non-null "id", no id repeated.
    static bool isIdList(const json::Value& value);
};

} // namespace vel
