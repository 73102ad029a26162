/*
 * Builds small JSON documents and provides an in-memory store for tests to bind to a command
 * engine. The builder functions nest: points go into stations, and stations into a document, which
 * FakeMapStore then holds as its whole state. Tests edit through the store's own methods, while an
 * engine reads and replaces the state through capture and restore, the two calls that are counted.
 */
#pragma once

#include "json/value.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vel::testing {

// Coordinates stay doubles and the keys keep this order, since tests compare documents as written
// text.
inline json::Value point(double x, double y) { return json::Value::object({{"dx", x}, {"dy", y}}); }

inline json::Value station(const std::string& id, const std::string& title, double x = 0.0, double y = 0.0)
{
    return json::Value::object({{"id", id}, {"title", title}, {"position", point(x, y)}});
}

// A document shaped like the map file's "document" object (a few of its keys).
inline json::Value document(json::Array stations, json::Array lines = {})
{
    return json::Value::object({
        {"lines", json::Value::array(std::move(lines))},
        {"metroLines", json::Value::array({json::Value::object({{"id", 0}, {"name", "Line 1"}, {"color", 4294198070}})})},
        {"stations", json::Value::array(std::move(stations))},
        {"activeLineId", 0},
        {"showGrid", true},
        {"canvasWidth", 200},
        {"hiddenStationIds", json::Value::array({})},
    });
}

// Stands in for the editor's document: captures hand out the current object (unchanged lists keep their
// nodes), restores replace it. Restoring a document without a "stations" list fails like a bad read.
class FakeMapStore {
public:
    FakeMapStore() : doc_(document({})) {}
    explicit FakeMapStore(json::Value doc) : doc_(std::move(doc)) {}

    json::Value capture() const
    {
        // Counting happens in a const method, which is why the counter is mutable.
        ++captures;
        return doc_;
    }
    void restore(const json::Value& doc)
    {
        // Checked before anything changes, so a failed restore leaves both the document and the
        // count as they were.
        if (!doc["stations"].isArray())
            throw std::runtime_error("document without stations");
        ++restores;
        doc_ = doc;
    }

    const json::Value& doc() const { return doc_; }
    // Puts a changed copy in place of the document and counts as neither a capture nor a restore.
    void set(const std::string& key, json::Value value) { doc_ = doc_.with(key, std::move(value)); }

    void addStation(const std::string& id, const std::string& title)
    {
        // Works on a copy of the list, which goes back into the document only through set.
        json::Array list = doc_["stations"].asArray();
        list.push_back(station(id, title));
        set("stations", json::Value::array(std::move(list)));
    }
    void renameStation(const std::string& id, const std::string& title)
    {
        json::Array list = doc_["stations"].asArray();
        // By reference, because with returns a new value that has to be put back into the list. An
        // unknown id changes no station.
        for (auto& s : list)
            if (s["id"].asString() == id)
                s = s.with("title", title);
        set("stations", json::Value::array(std::move(list)));
    }
    std::string title(const std::string& id) const
    {
        for (const auto& s : doc_["stations"].asArray())
            if (s["id"].asString() == id)
                return s["title"].asString();
        // An unknown id gives an empty title and no error.
        return {};
    }
    std::vector<std::string> stationIds() const
    {
        // Ids come in document order, so tests can check order as well as presence.
        std::vector<std::string> ids;
        for (const auto& s : doc_["stations"].asArray())
            ids.push_back(s["id"].asString());
        return ids;
    }

    mutable int captures = 0;
    int restores = 0;

private:
    json::Value doc_;
};

} // namespace vel::testing
