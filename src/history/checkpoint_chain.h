#pragma once

#include "history/command_types.h"
#include "json/value.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vel {

// The whole documents the history keeps every few versions, held by what tells them apart. The newest is
// held whole; each older one as what it differs by from the next newer one: its changed top-level values
// and, for a long list, runs of the newer list's items plus the items of its own. Consecutive documents
// share nearly every record, so an older one costs what changed, not a second copy of every long list.
// A document comes back with the same text, made of the nodes it was stored with except for records
// read back from a packed difference.
class CheckpointChain {
public:
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::vector<std::int64_t> versions() const;
    // The newest document (held whole); null when empty.
    json::Value newest() const;
    // Every document whole, oldest first.
    std::vector<CommandCheckpoint> documents() const;

    // Keeps `document` as the one after `version`, in place of one kept for that version.
    void store(std::int64_t version, json::Value document);
    // Drops the documents of versions below `version`.
    void dropBelow(std::int64_t version);
    void clear() { entries_.clear(); }
    // Takes documents in order of version. Documents read separately share no nodes and are held whole
    // (see shareNodesWith for making them share).
    void assign(std::vector<CommandCheckpoint> checkpoints);

    // The documents with every record that equals one of `base`'s records (or of a newer document's)
    // replaced by that record's node, then held by difference, packed. For documents read from a file:
    // costs a walk of every record, so it belongs on a worker. `base` is not kept.
    static CheckpointChain sharingNodesWith(std::vector<CommandCheckpoint> checkpoints, const json::Value& base);

    // How many documents are held whole (the newest, and any that shares too little with its newer one).
    std::size_t wholeCount() const;

    // A difference's own records are held as nodes at first; packed, they are compressed JSON text (read
    // again when the document is made whole). Packing is for a worker: the chain hands out the differences
    // not packed yet (once each) and takes the packed ones back while it still holds them.
    struct Delta;
    std::vector<std::shared_ptr<const Delta>> deltasToPack();
    static std::shared_ptr<const Delta> packed(const Delta& delta);
    void replaceDelta(const std::shared_ptr<const Delta>& was, std::shared_ptr<const Delta> packed);

private:
    struct Entry {
        std::int64_t version = 0;
        json::Value whole;                   // null when held by difference
        std::shared_ptr<const Delta> delta;  // from the next newer entry's document
        bool handedOut = false;              // to be packed
    };
    static std::vector<Entry> encode(std::vector<CommandCheckpoint> documents, bool pack = false);
    std::vector<Entry> entries_;
};

} // namespace vel
