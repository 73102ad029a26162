#pragma once

// A small scene for the explorer: collection A holding collection B and station "Alpha", B holding
// "Beta"; the prefab "Prefab.001" whose master collection holds an unnamed text label; station "Gamma";
// on "Line 1" a straight, a biarc and a straight "Main" (the first and the biarc unnamed); "Script.001".

#include "models/canvas_objects/text_label_object_data.h"
#include "provider/map_data_fixtures.h"
#include "provider/map_data_state.h"

#include <string>

namespace vel::test {

struct ExplorerScene {
    std::string a, b, master, prefab, script, label = "txt_label";

    explicit ExplorerScene(MapDataProvider& map)
    {
        using namespace vel::testing;
        map.hydrate(1, {line(1, 0xFF3A78D4u)},
                    {straight("seg_1", {0, 0}, {10, 0}, 1), biarc("biarc_1", {10, 0}, {20, 10}, 1),
                     straight("seg_main", {20, 10}, {30, 10}, 1, 0, "Main")},
                    {station("st_alpha", {0, 0}, "Alpha", {1}), station("st_beta", {10, 0}, "Beta", {1}),
                     station("st_gamma", {30, 10}, "Gamma", {1})});
        a = map.addCollection();
        map.renameCollection(a, "A");
        b = map.addCollection(a);
        map.renameCollection(b, "B");
        map.reparentStation("st_beta", b);
        map.reparentStation("st_alpha", a);
        master = map.addCollection();
        map.renameCollection(master, "M");
        auto text = std::make_shared<TextLabelObjectData>();
        text->id = label;
        text->width = text->height = 10;
        map.addCanvasObject(text);
        map.reparentImage(label, master);
        prefab = map.addPrefab(master);
        script = map.addScript();
        for (std::size_t i = 0; i < map.segments.size(); ++i)
            if (map.segments[i]->id() != "seg_main")
                map.renameSegmentAt(static_cast<std::int64_t>(i), "");
    }
};

} // namespace vel::test
