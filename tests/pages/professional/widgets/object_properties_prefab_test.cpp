// The inspector's prefab instances, prefabs and collections: the parameter rows a script declares and
// what their edits store, the instance's rows and how often they regenerate it, the Entry Script and
// Prefab references with their picks, and the values it refuses.

#include "pages/professional/widgets/object_properties_panel.h"

#include "core/debug_log.h"
#include "inspector_fixture.h"
#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "pages/professional/widgets/object_field.h"
#include "strale_ui/button.h"
#include "strale_ui/color_input.h"
#include "strale_ui/selection_controls.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/kit_fonts.h"
#include "support/fake_prefab_services.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPlainTextEdit>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

using inspector::TextValueField;

// With the last two arguments left out, the field has an empty default and no section. Such fields
// are shown under the "parameters" section.
ParamField param(std::string name, ParamType type, ParamValue defaultValue = {}, std::optional<std::string> section = {})
{
    return ParamField{std::move(name), std::move(type), std::move(defaultValue), std::move(section)};
}

// A document with a master collection holding one box, a script and the prefab "Signal" made of both,
// and instances of it; the script runner declares `params`. The fakes count from zero once it is shown.
struct PrefabInspector {
    // The two fakes are declared before the fixture because its services hold their addresses:
    // members are destroyed in reverse order, so the fixture goes first. For the same reason a
    // PrefabInspector must stay where it was built, since a moved one would leave the services
    // pointing at the old fakes.
    test::FakePrefabScriptRunner runner;
    test::FakePrefabGenerator generator;
    std::string master;
    std::string script;
    std::string prefab;
    // Ids in the order of creation; the index taken by instance(), storedText() and select()
    // counts into this list.
    std::vector<std::string> instances;
    std::unique_ptr<InspectorFixture> f;

    // Each of the `count` instances gets the same stored values. The setup callback captures the
    // constructor's parameters by reference, so it is valid only while the constructor runs.
    explicit PrefabInspector(std::vector<ParamField> params, json::Value stored = json::Value::object({}), int count = 1)
    {
        runner.params = std::move(params);
        MapDataServices services = standardMapDataServices();
        services.prefabs = &generator;
        services.scripts = &runner;
        f = std::make_unique<InspectorFixture>(std::vector<CanvasObjectPtr>{}, std::vector<SegmentPtr>{},
                                               std::vector<StationDataPtr>{}, services, [&](EditorDocument& doc) {
            master = doc.map.addCollection();
            auto box = std::make_shared<DecoratedBoxObjectData>();
            box->id = "box_master";
            box->width = 40;
            box->height = 20;
            doc.map.addCanvasObject(box);
            // The box has to be in the map under its id before it can be moved into the master
            // collection, and the prefab is made only after the collection and the script exist,
            // because it is built from their ids.
            doc.map.reparentImage("box_master", master);
            script = doc.map.addScript(std::nullopt, "-- signal");
            doc.map.renameScript(script, "Signal script");
            prefab = doc.map.addPrefab(master, script);
            doc.map.renamePrefab(prefab, "Signal");
            for (int i = 0; i < count; ++i) {
                // Tests calculate from this placement: position 0,0 and a size of 100 by 100, so a
                // scrub starts at width 100 and an anchor change moves the position by part of
                // 100.
                instances.push_back(doc.map.addPrefabInstance(prefab, {0, 0}, SizeF{100, 100}));
                doc.map.setPrefabInstanceParamValues(instances.back(), stored);
            }
        });
        // The setup above may already have used the fakes. Clearing the counts here lets a test
        // state exactly how many runs and regenerations its own steps cause.
        generator.generated = generator.stamped = 0;
        runner.runs = 0;
    }
    InspectorFixture& operator*() { return *f; }
    EditorDocument& doc() { return f->doc; }
    // Looks the instance up by id on every call, so an expectation reads the map as it is now and
    // not an object kept from before an edit or an undo.
    std::shared_ptr<const PrefabInstanceObjectData> instance(std::size_t i = 0) const
    {
        return f->doc.map.instanceById(instances[i]);
    }
    // Comparing the written JSON text pins more than the values: it also fixes the order of the
    // keys and whether a number was stored as 2 or as 2.0.
    std::string storedText(std::size_t i = 0) const { return json::write(instance(i)->paramValuesJson); }
    void select(std::size_t i = 0) { f->select(instances[i]); }
    // Edits a text row through real key events. The function returns void because the ASSERT
    // macros need that; a failed ASSERT leaves only this helper, and the calling test carries on.
    void type(const QString& rowLabel, const QString& typed)
    {
        auto* field = qobject_cast<TextValueField*>(f->panel->control(rowLabel));
        ASSERT_TRUE(field) << rowLabel.toStdString();
        field->textField()->requestFocus();
        auto* plain = qobject_cast<QPlainTextEdit*>(field->textField()->editor());
        ASSERT_TRUE(plain);
        // Selecting the old text makes the first key replace it; otherwise the typed characters
        // would be added to the value already shown.
        plain->selectAll();
        // The keys go to the window, not to the editor, so they reach the row only because it took
        // the focus above. toLatin1() gives 0 for a character outside Latin-1, so `typed` must
        // stay within that set.
        for (QChar c : typed)
            QTest::keyClick(f->root.windowHandle(), c.toLatin1());
        QTest::keyClick(f->root.windowHandle(), Qt::Key_Return);
        test::settle();
    }
    // A missing row gives a marker text and no null access, so the comparison in the test fails
    // with a readable message.
    QString shownText(const QString& rowLabel) const
    {
        auto* field = qobject_cast<TextValueField*>(f->panel->control(rowLabel));
        return field ? field->text() : QStringLiteral("<no field>");
    }
    // Reads the order from the screen: the sections found are sorted by their y position. Only the
    // keys listed here are looked for, so a section under another key, such as "params:Colours",
    // would be left out without notice.
    std::vector<std::string> sectionOrder() const
    {
        std::vector<std::pair<int, std::string>> found;
        for (const std::string key : {"transform", "identity", "relations", "parameters", "params:A", "params:B",
                                      "params:Shape", "visibility"})
            if (PropertiesSection* s = f->panel->section(key))
                found.emplace_back(s->y(), key);
        std::sort(found.begin(), found.end());
        std::vector<std::string> keys;
        for (const auto& [y, key] : found)
            keys.push_back(key);
        return keys;
    }
};

// Holds values to the range 1 to 10 in whole numbers: typing 12.6 stores 10, and typing 2.5 stores
// 3.
const ParamType kWhole = NumberParamType{1.0, 10.0, 0};
// No limits: a value is stored in full and only its display is cut to two decimals, so 1/3 is
// stored as 0.3333333333333333 and shown as 0.33.
const ParamType kFree = NumberParamType{};

// ---- Parameter rows ----

TEST(InspectorParams, NumberAndSelectRowsReportAndShowTheirValues)
{
    struct Case {
        const char* name;
        ParamType type;
        json::Value stored;
        QString typed; // empty: only shown
        const char* written; // the stored value after the edit; null: nothing written
        QString shown;
    };
    // The whole field writes integers ("10", "3"), the free one writes a fraction part even for a
    // typed 2 ("2.0"). The third case shows that rounding for display is not an edit: a stored 2.5
    // is shown as 3 and stays stored as 2.5.
    const Case cases[] = {
        {"whole", kWhole, json::Value(5), "12.6", "10", "10"},
        {"whole", kWhole, json::Value(5), "2.5", "3", "3"},
        {"whole", kWhole, json::Value(2.5), "", nullptr, "3"},
        {"free", kFree, json::Value(5), "", nullptr, "5.00"},
        {"free", kFree, json::Value(5), "1/3", "0.3333333333333333", "0.33"},
        {"free", kFree, json::Value(5), "2", "2.0", "2.00"},
        // An expression that gives no number writes nothing and keeps what was typed.
        {"free", kFree, json::Value(5), "1+", nullptr, "1+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.typed.toStdString());
        // Each case builds its own document, so the event count below belongs to that case's
        // single edit.
        PrefabInspector p({param(c.name, c.type)}, json::Value::object({{c.name, c.stored}}));
        p.select();
        if (!c.typed.isEmpty())
            p.type(QString::fromUtf8(c.name), c.typed);
        // A written value must come with exactly one event, so typing several characters counts as
        // one edit. Where nothing is written there must be no event at all.
        if (c.written) {
            ASSERT_EQ(p.doc().engine.events().size(), 1u);
            EXPECT_EQ(json::write(p.instance()->paramValuesJson[c.name]), c.written);
        } else {
            EXPECT_TRUE(p.doc().engine.events().empty());
        }
        EXPECT_EQ(p.shownText(QString::fromUtf8(c.name)), c.shown);
    }
}

TEST(InspectorParams, SelectsBooleansAndStringsReportTheirOwnKinds)
{
    // Only "kind" has a stored value, and it is not one of the options; "lit" and "label" have
    // neither a stored value nor a default.
    PrefabInspector p({param("kind", SelectParamType{{"A", "B"}}), param("lit", BooleanParamType{}), param("label", StringParamType{})},
                      json::Value::object({{"kind", "Z"}}));
    p.select();
    InspectorFixture& f = *p;
    // A stored value that is no option shows the placeholder and stays stored.
    auto* select = qobject_cast<Select*>(f.panel->control("kind"));
    ASSERT_TRUE(select);
    EXPECT_FALSE(select->value());
    auto* placeholder = select->trigger()->findChild<TextLabel*>();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->text(), "Select...");
    EXPECT_TRUE(p.doc().engine.events().empty());
    EXPECT_EQ(p.storedText(), R"({"kind":"Z"})");

    // No stored flag shows unchecked; a click reports true. Every edit writes the whole map.
    auto* box = qobject_cast<Checkbox*>(f.panel->control("lit"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->state(), CheckboxState::unchecked);
    f.toggle("lit");
    // The click changes one flag but stores all three fields in declared order. "Z" is carried
    // along although it is no option, and the label, which had no value, is written as an empty
    // string.
    EXPECT_EQ(p.storedText(), R"({"kind":"Z","lit":true,"label":""})");
    // Options count from 0, so 1 is "B". This list has no "None" row in front, unlike the Prefab
    // and Entry Script lists used further down.
    f.choose("kind", 1);
    EXPECT_EQ(p.storedText(), R"({"kind":"B","lit":true,"label":""})");
    p.type("label", "North");
    EXPECT_EQ(p.storedText(), R"({"kind":"B","lit":true,"label":"North"})");
    EXPECT_EQ(p.doc().engine.events().size(), 3u);
    // One regeneration for each of the three edits: the flag, the choice and the text.
    EXPECT_EQ(p.generator.generated, 3);
}

TEST(InspectorParams, SectionsFollowFirstUseAndStayCollapsedForTheNextSubject)
{
    // Sectioned and plain fields are mixed on purpose, and B comes before A, so neither the
    // alphabet nor plain declaration order could give the results expected below.
    const std::vector<ParamField> schema{param("b1", kFree, {}, "B"), param("n1", kFree), param("a1", kFree, {}, "A"),
                                         param("n2", kFree), param("b2", kFree, {}, "B")};
    EXPECT_EQ(ObjectPropertiesPanel::unsectionedParamFields(schema), (std::vector<ParamField>{schema[1], schema[3]}));
    // Groups stand in the order in which their section is first met: B from b1, then the fields
    // without a section from n1, then A from a1. b2 joins the first group although it is declared
    // last.
    const auto groups = ObjectPropertiesPanel::groupParamFieldsBySection(schema);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, std::optional<std::string>("B"));
    EXPECT_EQ(groups[0].second, (std::vector<ParamField>{schema[0], schema[4]}));
    EXPECT_EQ(groups[1].first, std::nullopt);
    EXPECT_EQ(groups[2].first, std::optional<std::string>("A"));

    PrefabInspector p(schema);
    p.select();
    // On the panel the plain fields come first, as "parameters", even though a field of B is
    // declared before them. The named sections then keep their order of first use.
    EXPECT_EQ(p.sectionOrder(), (std::vector<std::string>{"transform", "identity", "relations", "parameters", "params:B",
                                                          "params:A", "visibility"}));
    PropertiesSection* params = (*p).panel->section("parameters");
    ASSERT_TRUE(params);
    ASSERT_EQ(params->children().size(), 2u);
    EXPECT_EQ(params->children()[0], (*p).panel->row("n1"));
    EXPECT_EQ(params->children()[1], (*p).panel->row("n2"));

    // Every field in a section: no "Parameters". Collapsing Shape on one instance keeps it so on the next.
    PrefabInspector q({param("w", kFree, {}, "Shape"), param("h", kFree, {}, "Shape")}, json::Value::object({}), 2);
    q.select(0);
    InspectorFixture& f = *q;
    EXPECT_EQ(f.panel->section("parameters"), nullptr);
    PropertiesSection* shape = f.panel->section("params:Shape");
    ASSERT_TRUE(shape);
    test::click(*shape, shape->headerRect().center());
    test::settle();
    // The panel remembers the collapsed state by section key and not by widget, which is how it
    // carries over to another instance whose script declares the same section.
    EXPECT_TRUE(f.panel->collapsedSections().contains("params:Shape"));
    q.select(1);
    // The section is asked for again because `shape` belongs to the rows of the first instance and
    // may not outlive the change of selection.
    ASSERT_TRUE(f.panel->section("params:Shape"));
    EXPECT_TRUE(f.panel->section("params:Shape")->isCollapsed());
}

TEST(InspectorParams, EditsRewriteTheDeclaredValuesInOrderAndRegenerateOnce)
{
    // The stored map below differs from this schema in three ways that the first edit settles: it
    // has a name that is not declared ("old"), another order of keys, and no value for "name".
    const std::vector<ParamField> schema{param("c", ColorParamType{}), param("count", kFree), param("d", kFree),
                                         param("name", StringParamType{}, std::string("x"))};
    PrefabInspector p(schema, json::Value::object({{"old", 1}, {"count", 3}, {"c", 4294901760ll}, {"d", 1}}));
    p.select();
    InspectorFixture& f = *p;
    EXPECT_EQ(p.runner.runs, 1);
    // The colour shows opaque red.
    auto* colour = qobject_cast<ColorInput*>(f.panel->control("c"));
    ASSERT_TRUE(colour);
    EXPECT_EQ(ColorDerivative{colour->editing()}.toColor(), 0xFFFF0000u);
    const QImage swatch = test::grabImage(*colour);
    EXPECT_TRUE(test::near(swatch.pixelColor(swatch.rect().center()), QColor(255, 0, 0), 8));

    p.type("d", "2");
    ASSERT_EQ(f.kinds(), std::vector<std::string>{"updateHierarchy"});
    // Typing 2 for "d" rewrites the map from the schema: "old" is gone, the keys follow the
    // declared order, "name" gets its default "x", and "count" keeps its integer 3 while the typed
    // value becomes 2.0.
    EXPECT_EQ(p.storedText(), R"({"c":4294901760,"count":3,"d":2.0,"name":"x"})");
    EXPECT_EQ(p.generator.generated, 1);
    // The generator must be given the same values that were stored, or the generated children
    // would not match the instance.
    EXPECT_EQ(json::write(p.generator.lastValues), p.storedText());

    // A name the map lacks is written null.
    f.panel->commitPrefabInstanceParams(p.instances[0], schema, {{"c", Color(0xFF00FF00u)}, {"count", std::int64_t{4}}});
    // The commit takes the given map as the whole truth: "d" loses its 2.0 and "name" its "x",
    // with no fall back to the old value or the default. A caller therefore has to pass a value
    // for every declared field. The colour 0xFF00FF00 is stored as the number 4278255360.
    EXPECT_EQ(p.storedText(), R"({"c":4278255360,"count":4,"d":null,"name":null})");
    EXPECT_EQ(f.doc.engine.events().size(), 2u);
}

TEST(InspectorParams, AStoredValueOfAnotherKindShowsTheDefaultAndIsLeftUntilAnEdit)
{
    // Declared before the inspector so that it is already capturing when the rows are first built.
    DebugLogCapture log;
    // The stored colour is a text, but a colour is stored as a number, so it does not fit. The
    // default is blue and the text would be red, which makes it plain which of the two is shown.
    PrefabInspector p({param("c", ColorParamType{}, Color(0xFF0000FFu)), param("n", kFree)},
                      json::Value::object({{"c", "#ff0000"}, {"n", 1}}));
    p.select();
    InspectorFixture& f = *p;
    // rfind with position 0 tests whether the line starts with this text. The line must also hold
    // a line break; the details after the prefix are otherwise left open.
    const auto lines = [&log] {
        return std::count_if(log.lines().begin(), log.lines().end(), [](const std::string& line) {
            return line.rfind("[param editor] stored 'c' no longer matches its param schema, using default instead: ", 0) == 0 &&
                   line.find('\n') != std::string::npos;
        });
    };
    EXPECT_EQ(lines(), 1);
    auto* colour = qobject_cast<ColorInput*>(f.panel->control("c"));
    ASSERT_TRUE(colour);
    EXPECT_EQ(ColorDerivative{colour->editing()}.toColor(), 0xFF0000FFu);
    f.panel->rebuildNow();
    // The stored value is checked again at every rebuild and reported again, so the count goes
    // from 1 to 2.
    EXPECT_EQ(lines(), 2);
    EXPECT_TRUE(f.doc.engine.events().empty());
    EXPECT_EQ(p.storedText(), R"({"c":"#ff0000","n":1})");

    p.type("n", "7");
    // Editing "n" also replaces the stored "#ff0000": the whole map is written with the values in
    // use, and for "c" that is the default 0xFF0000FF, or 4278190335.
    EXPECT_EQ(p.storedText(), R"({"c":4278190335,"n":7.0})");
}

TEST(InspectorParams, ADeclaredDefaultOfAnotherKindFallsBackToTheKindsEmptyValue)
{
    DebugLogCapture log;
    // Scripts declare what they like: none of these defaults fits its kind.
    const std::vector<ParamField> schema{param("on", BooleanParamType{}, std::string("yes")),
                                         param("size", kFree, std::string("big")), param("tint", ColorParamType{}, std::string("red")),
                                         param("text", StringParamType{}, 4.0), param("pick", SelectParamType{{"X", "Y"}}, true)};
    // Called directly with nothing stored, so each value has to come from the declared default or,
    // when that does not fit, from the kind itself.
    const inspector::ParamValues values = ObjectPropertiesPanel::resolveParamValues(schema, json::Value::object({}));
    EXPECT_EQ(values.at("on"), ParamValue(false));
    // The fallback is the integer 0 and not 0.0. ParamValue keeps the two apart, and the text
    // stored at the end of this test shows it as a plain 0.
    EXPECT_EQ(values.at("size"), ParamValue(std::int64_t{0}));
    EXPECT_EQ(values.at("tint"), ParamValue(Color(0xFF000000u)));
    EXPECT_EQ(values.at("text"), ParamValue(std::string()));
    // A choice has no empty value, so its fallback is the first option.
    EXPECT_EQ(values.at("pick"), ParamValue(std::string("X")));
    const auto logged = std::count_if(log.lines().begin(), log.lines().end(),
                                      [](const std::string& line) { return line.rfind("[param editor] ", 0) == 0; });
    // Five defaults do not fit, yet four lines are logged, so at least one of them falls back
    // without a line of its own.
    EXPECT_EQ(logged, 4);

    // Shown in the running inspector, the rows build and edit as usual.
    PrefabInspector p(schema);
    p.select();
    auto* box = qobject_cast<Checkbox*>((*p).panel->control("on"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->state(), CheckboxState::unchecked);
    (*p).toggle("on");
    // The first edit stores the fallbacks of the untouched fields too; 4278190080 is 0xFF000000,
    // opaque black.
    EXPECT_EQ(p.storedText(), R"({"on":true,"size":0,"tint":4278190080,"text":"","pick":"X"})");
}

// ---- Instance rows ----

TEST(InspectorInstances, ASizeScrubRegeneratesOnceAtTheEndAndUndoesAsOne)
{
    test::FakeLock lock;
    PrefabInspector p({param("n", kFree)});
    p.select();
    InspectorFixture& f = *p;
    // Kept to show both directions: the regeneration must give new child ids, and the undo must
    // bring back exactly these.
    const std::vector<std::string> children = p.instance()->generatedChildIds;
    ASSERT_EQ(children.size(), 2u);
    ASSERT_TRUE(f.panel->subject());
    EXPECT_EQ(f.panel->subject()->typeLabel, "Prefab Instance");
    EXPECT_EQ(p.runner.runs, 1);

    ValueField* width = f.panel->valueField("Size", 0);
    ASSERT_TRUE(width);
    FieldBox& fieldBox = *width->textField()->box();
    // The press and the move from 30 to 36 start the scrub without changing the value. The first
    // injected step of 5 then gives 105, and the twentieth gives 105 + 5 * 19 = 200.
    test::press(fieldBox, {30, 10});
    width->textField()->scrubPointerMove({36, 10});
    for (int step = 0; step < 20; ++step) {
        lock.fake->inject(5);
        test::settle();
        EXPECT_EQ(p.instance()->width, 105.0 + 5 * step);
    }
    // The width follows each step in the document, but the children are left alone until the
    // pointer is released.
    EXPECT_EQ(p.generator.generated, 0);
    test::release(fieldBox, {36, 10});
    test::settle();
    EXPECT_EQ(p.instance()->width, 200.0);
    EXPECT_EQ(p.generator.generated, 1);
    EXPECT_LE(p.runner.runs, 2) << "the schema is kept while the scrub runs";
    // All twenty steps end up in one event, which is why the single undo below goes from 200
    // straight back to 100.
    ASSERT_EQ(f.kinds(), std::vector<std::string>{"updateHierarchy"});
    EXPECT_EQ(f.doc.engine.events().back().payload["transactionLabel"].asString(), "Resize prefab instance");
    EXPECT_NE(p.instance()->generatedChildIds, children);

    f.doc.engine.undoOwnLatest();
    test::settle();
    EXPECT_EQ(p.instance()->width, 100.0);
    EXPECT_EQ(p.instance()->generatedChildIds, children);
    EXPECT_TRUE(f.doc.map.canvasObjects.size() == 4u) << "the master's box, the instance and its two children";
}

TEST(InspectorInstances, TypedAnchorAndZIndexChangeTheInstanceAndItsChildren)
{
    PrefabInspector p({});
    // Puts the instance on a known z-index first. The event log is cleared afterwards so that this
    // step is not counted among the edits.
    p.doc().map.setPrefabInstanceZIndex(p.instances[0], 1);
    p.doc().engine.clear();
    p.select();
    InspectorFixture& f = *p;

    f.typeInto(f.panel->valueField("Anchor", 0), "0");
    EXPECT_EQ(p.instance()->anchorX, 0.0);
    // The position moves from 0 to -50, half of the width of 100. That keeps the box where it is
    // when its anchor goes from the middle to the left edge.
    EXPECT_EQ(p.instance()->position, (Point{-50, 0}));
    EXPECT_EQ(p.generator.generated, 1);
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateHierarchy"});

    f.typeInto(f.panel->valueField("Z-index"), "4");
    EXPECT_EQ(p.instance()->zIndex, 4);
    // Collected in the order of the child ids, not in scene order, because the expectation below
    // says which child gets which value: the first takes the instance's 4 and the next one 5.
    std::vector<std::int64_t> childZ;
    for (const std::string& id : p.instance()->generatedChildIds)
        for (const CanvasObjectPtr& o : f.doc.map.canvasObjects)
            if (o->id == id)
                childZ.push_back(o->zIndex);
    EXPECT_EQ(childZ, (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(p.generator.generated, 1) << "a z-index does not regenerate";
    EXPECT_EQ(f.kinds(), (std::vector<std::string>{"updateHierarchy", "updateHierarchy"}));

    // Wherever it lies in the scene, an instance sits in the scene collection; it has no rotation or opacity.
    f.doc.map.reparentImage(p.instances[0], p.master);
    f.panel->rebuildNow();
    EXPECT_EQ(f.panel->subject()->parentLabel, "Scene Collection");
    EXPECT_EQ(f.panel->row("Rotation"), nullptr);
    EXPECT_EQ(f.panel->row("Opacity"), nullptr);
    EXPECT_NE(f.panel->row("Expose children"), nullptr);
}

TEST(InspectorInstances, WithoutAPrefabThePrefabIsNoneAndChoosingOneRegeneratesInOneStep)
{
    // The parameter sits in the section "Shape" so that this section can serve as a sign: it is
    // there only when a prefab's script has been read.
    PrefabInspector p({param("n", kFree, {}, "Shape")});
    const std::string bare = p.doc().map.addPrefabInstance({}, {300, 300});
    p.doc().engine.clear();
    p.generator.generated = 0;
    InspectorFixture& f = *p;
    f.select(bare);
    ASSERT_TRUE(f.panel->subject());
    // The optional is set and holds an empty id; an instance without a prefab is not the same as a
    // subject without the field.
    EXPECT_EQ(f.panel->subject()->prefabId, std::optional<std::string>(""));
    EXPECT_FALSE(f.panel->subject()->paramSchema);
    EXPECT_EQ(f.panel->section("params:Shape"), nullptr);
    auto* field = qobject_cast<ObjectField*>(f.panel->control("Prefab"));
    ASSERT_TRUE(field);
    auto* shown = field->select()->trigger()->findChild<TextLabel*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), "None");

    // Row 0 is "None", so 1 is the first prefab, "Signal".
    f.choose("Prefab", 1);
    EXPECT_EQ(f.doc.map.instanceById(bare)->prefabId, p.prefab);
    EXPECT_EQ(p.generator.generated, 1);
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateHierarchy"});
    EXPECT_NE(f.panel->section("params:Shape"), nullptr);
    // One undo takes back the choice together with what it generated, since both were recorded as
    // a single event.
    f.doc.engine.undoOwnLatest();
    EXPECT_EQ(f.doc.map.instanceById(bare)->prefabId, "");
}

// A rebuild runs the script only when what it is given changed: a script that runs to its deadline would
// otherwise hold the window that long at every rebuild.
TEST(InspectorInstances, RebuildsRunTheScriptAgainOnlyWhenItsInputsChange)
{
    PrefabInspector p({param("n", kFree)});
    p.select();
    InspectorFixture& f = *p;
    ASSERT_EQ(p.runner.runs, 1);
    f.panel->rebuildNow();
    f.panel->rebuildNow();
    EXPECT_EQ(p.runner.runs, 1);
    // The new source text is a changed input, so the next rebuild runs the script again: one run
    // more, from 1 to 2.
    p.doc().map.updateScriptSource(p.script, "-- signal, again");
    f.panel->rebuildNow();
    EXPECT_EQ(p.runner.runs, 2);
    p.doc().map.setPrefabInstanceParamValues(p.instances[0], json::Value::object({{"n", 2}}));
    f.panel->rebuildNow();
    EXPECT_EQ(p.runner.runs, 2) << "stored values do not change what the script declares";
}

TEST(InspectorInstances, AFailedOrMissingScriptOnlyRemovesTheParameters)
{
    PrefabInspector p({param("n", kFree)});
    // Set before the selection, so that the very first attempt to read the parameters fails.
    p.runner.failure = "no script engine";
    p.select();
    InspectorFixture& f = *p;
    ASSERT_TRUE(f.panel->subject());
    // Neither a schema nor a callback for edits is left on the subject, which leaves the panel
    // nothing to build parameter rows from; the other rows, such as "Size", still appear.
    EXPECT_FALSE(f.panel->subject()->paramSchema);
    EXPECT_FALSE(f.panel->subject()->onParamValuesChanged);
    EXPECT_EQ(f.panel->section("parameters"), nullptr);
    EXPECT_NE(f.panel->row("Size"), nullptr);

    // The program's own runner declares nothing for a script that declares nothing.
    p.doc().map.setServices(standardMapDataServices());
    f.panel->rebuildNow();
    // No schema and an empty one are both accepted here, because either way no "parameters"
    // section is built.
    EXPECT_TRUE(!f.panel->subject()->paramSchema || f.panel->subject()->paramSchema->empty());
    EXPECT_EQ(f.panel->section("parameters"), nullptr);
}

// ---- Prefabs and collections ----

TEST(InspectorPrefabs, CollectionsNameTheirParentAndAPrefabHidesItsMaster)
{
    PrefabInspector p({});
    EditorDocument& doc = p.doc();
    const std::string outer = doc.map.addCollection();
    doc.map.renameCollection(outer, "Outer");
    const std::string inner = doc.map.addCollection(outer);
    doc.engine.clear();
    InspectorFixture& f = *p;

    doc.selection.selectCollection(outer);
    test::settle();
    ASSERT_TRUE(f.panel->subject());
    EXPECT_EQ(f.panel->subject()->typeLabel, "Collection");
    EXPECT_EQ(f.panel->subject()->parentLabel, "Scene Collection");
    EXPECT_EQ(f.panel->row("Selection Lock"), nullptr);
    doc.selection.selectCollection(inner);
    test::settle();
    EXPECT_EQ(f.panel->subject()->parentLabel, "Outer");

    doc.selection.selectPrefab(p.prefab);
    test::settle();
    EXPECT_EQ(f.panel->subject()->typeLabel, "Prefab");
    EXPECT_EQ(f.panel->subject()->title, "Signal");
    f.toggle("Hidden");
    // The prefab's "Hidden" row has no state of its own: it sets the master collection's id in the
    // document's hidden set. Selecting that collection below shows the same box checked.
    EXPECT_TRUE(doc.geometry.hiddenCollectionIds.contains(p.master));
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateHierarchy"});
    doc.selection.selectCollection(p.master);
    test::settle();
    auto* hidden = qobject_cast<Checkbox*>(f.panel->control("Hidden"));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->state(), CheckboxState::checked);
}

TEST(InspectorPrefabs, TheEntryScriptIsClearedOrMovedIntoTheMasterInOneStep)
{
    // Two instances, so that the stamp count shows whether all of them were brought up to date or
    // just one.
    PrefabInspector p({}, json::Value::object({}), 2);
    EditorDocument& doc = p.doc();
    // The second script starts at the top level, outside any collection, which makes its move into
    // the master visible at the end.
    const std::string other = doc.map.addScript(std::nullopt, "-- other");
    doc.map.renameScript(other, "Other");
    doc.engine.clear();
    InspectorFixture& f = *p;
    doc.selection.selectPrefab(p.prefab);
    test::settle();
    auto* field = qobject_cast<ObjectField*>(f.panel->control("Entry Script"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->select()->trigger()->findChild<TextLabel*>()->text(), "Signal script");

    // "None": the instances are stamped from the master, all in one step.
    f.choose("Entry Script", 0);
    EXPECT_FALSE(doc.map.prefabs.front()->scriptId);
    // Without a script the instances take the other path of the generator: they are stamped, once
    // each, which gives 2.
    EXPECT_EQ(p.generator.stamped, 2);
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateHierarchy"});
    doc.engine.undoOwnLatest();
    EXPECT_EQ(doc.map.prefabs.front()->scriptId, std::optional<std::string>(p.script));

    // The panel has to catch up with the undo before its list is used again.
    test::settle();
    // Row 0 is "None", 1 is "Signal script" and 2 is "Other". Choosing a script does two things in
    // one step: it sets the entry script and moves that script into the prefab's master
    // collection.
    f.choose("Entry Script", 2);
    EXPECT_EQ(doc.map.prefabs.front()->scriptId, std::optional<std::string>(other));
    EXPECT_EQ(doc.map.parentOfScript(other), std::optional<std::string>(p.master));
}

// ---- References, picks and pastes ----

TEST(InspectorReferences, PopupsListNoneThenTheMatchingNamesIgnoringCase)
{
    PrefabInspector p({});
    EditorDocument& doc = p.doc();
    // A prefab with an empty name, to see which text the list shows for it and whether the search
    // finds it by that text.
    const std::string blank = doc.map.addPrefab(doc.map.addCollection());
    doc.map.renamePrefab(blank, "");
    const std::string gate = doc.map.addPrefab(doc.map.addCollection());
    doc.map.renamePrefab(gate, "Gate signal");
    p.select();
    InspectorFixture& f = *p;
    auto* field = qobject_cast<ObjectField*>(f.panel->control("Prefab"));
    ASSERT_TRUE(field);
    Select* select = field->select();
    test::click(*select->trigger(), select->trigger()->rect().center());
    test::settle();
    ASSERT_TRUE(select->isOpen() && select->popup());
    // Reads the rows from the popup at each call, so the same lambda serves for the full list and
    // for every filtered one.
    const auto rows = [select] {
        std::vector<QString> texts;
        SelectPopup* popup = select->popup();
        for (int i = 0; i < popup->rowCount().value_or(0); ++i)
            if (QWidget* row = popup->row(i))
                if (auto* text = row->findChild<TextLabel*>())
                    texts.push_back(text->text());
        return texts;
    };
    // The names stand in the order in which the prefabs were added, not sorted, and the empty name
    // is shown as "Unnamed prefab".
    EXPECT_EQ(rows(), (std::vector<QString>{"None", "Signal", "Unnamed prefab", "Gate signal"}));
    EXPECT_EQ(select->popup()->searchField()->placeholderText(), "Search prefabs");
    struct Case {
        QString query;
        std::vector<QString> shown;
    };
    // A query matches anywhere in the name, so "SIGNAL" also finds "Gate signal". It is compared
    // with the text shown, so "unnamed" finds the prefab whose name is empty. "None" stays for
    // every query, even when nothing matches.
    for (const Case& c : {Case{"SIGNAL", {"None", "Signal", "Gate signal"}}, Case{"unnamed", {"None", "Unnamed prefab"}},
                          Case{"zzz", {"None"}}}) {
        select->popup()->searchField()->setText(c.query);
        test::settle();
        EXPECT_EQ(rows(), c.shown) << c.query.toStdString();
    }
}

TEST(InspectorReferences, APickEndsInTheFieldsCallbackAndLeavesTheSelectionAlone)
{
    PrefabInspector p({param("n", kFree)});
    EditorDocument& doc = p.doc();
    const std::string p2 = doc.map.addPrefab(doc.map.addCollection());
    doc.engine.clear();
    p.select();
    InspectorFixture& f = *p;
    auto* field = qobject_cast<ObjectField*>(f.panel->control("Prefab"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->pickButton()->style().variance, ButtonVariance::secondary);

    // Another target's pick leaves this field's button secondary.
    doc.selection.beginObjectPick("script", [](const std::string&) {});
    test::settle();
    EXPECT_EQ(field->pickButton()->style().variance, ButtonVariance::secondary);
    // Ends the other target's pick, so the click below starts this field's own pick from a clear
    // state.
    doc.selection.cancelObjectPick();

    test::click(*field->pickButton(), field->pickButton()->rect().center());
    test::settle();
    EXPECT_EQ(doc.selection.objectPickTarget(), std::optional<std::string>("prefab"));
    // The instance stays selected while the pick runs; otherwise the panel would change its
    // subject and the field waiting for the result would be gone.
    EXPECT_EQ(doc.selection.selectedImageId(), std::optional<std::string>(p.instances[0]));
    EXPECT_EQ(field->pickButton()->style().variance, ButtonVariance::primary);
    doc.selection.cancelObjectPick();
    test::settle();
    // Starting and cancelling a pick is not an edit, so nothing has been recorded so far.
    EXPECT_TRUE(doc.engine.events().empty());
    EXPECT_EQ(field->pickButton()->style().variance, ButtonVariance::secondary);

    test::click(*field->pickButton(), field->pickButton()->rect().center());
    // Completing the pick with an id takes the place of a click on an object; the id goes to the
    // callback that the field handed over when the pick began.
    doc.selection.completeObjectPick(p2);
    test::settle();
    EXPECT_EQ(p.instance()->prefabId, p2);
    EXPECT_EQ(f.kinds(), std::vector<std::string>{"updateHierarchy"});
    EXPECT_FALSE(doc.selection.objectPickTarget());
}

TEST(InspectorReferences, IdsOfAnotherMapAreNotPasted)
{
    PrefabInspector p({});
    EditorDocument& doc = p.doc();
    const std::string p2 = doc.map.addPrefab(doc.map.addCollection());
    doc.engine.clear();
    InspectorFixture& f = *p;
    struct Case {
        std::string key;
        std::string value;
        bool pastes;
    };
    // The cases share one document and build on each other: the second moves the instance to p2
    // and the last clears the entry script, and the checks after the loop read that final state.
    // An empty id can be pasted because it means "None" and refers to no other map.
    const Case cases[] = {
        {"instancePrefabId", "prefab_elsewhere", false},
        {"instancePrefabId", p2, true},
        {"entryScriptId", "script_elsewhere", false},
        {"entryScriptId", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value);
        const bool script = c.key == "entryScriptId";
        if (script)
            doc.selection.selectPrefab(p.prefab);
        else
            p.select();
        test::settle();
        // Events pile up over the cases, so each one compares with the count taken just before it.
        const std::size_t events = doc.engine.events().size();
        PropertyClipboard::store(c.key, std::any(c.value));
        const QString row = script ? QStringLiteral("Entry Script") : QStringLiteral("Prefab");
        // The paste entry is enabled only if the id exists in this map or is empty, so a foreign
        // id is stopped in the menu before anything is written.
        EXPECT_EQ(f.entryEnabled(row, 2), c.pastes);
        if (c.pastes)
            f.pick(row, 2);
        EXPECT_EQ(doc.engine.events().size(), events + (c.pastes ? 1 : 0));
    }
    EXPECT_EQ(p.instance()->prefabId, p2);
    EXPECT_FALSE(doc.map.prefabs.front()->scriptId);
}

// The grab of an instance whose script declares parameters in two sections.
TEST(InspectorInstances, GrabOfAnInstanceWithTwoParameterSections)
{
    loadKitFonts();
    PrefabInspector p({param("Style", SelectParamType{{"Round", "Square"}}, std::string("Round")),
                       param("Width", NumberParamType{1.0, 20.0, 1}, 4.0, "Shape"), param("Rounded", BooleanParamType{}, true, "Shape"),
                       param("Fill", ColorParamType{}, Color(0xFFD1495Bu), "Colours"),
                       param("Label", StringParamType{}, std::string("North"), "Colours")});
    p.select();
    InspectorFixture& f = *p;
    ASSERT_TRUE(f.panel->section("params:Shape") && f.panel->section("params:Colours"));
    // The folder must exist first, because QImage::save does not create it. The file is for
    // looking at; the checks below use the image in memory.
    QDir().mkpath(QStringLiteral("/tmp/velloria-grabs"));
    const QImage image = test::grabImage(*f.panel);
    image.save(QStringLiteral("/tmp/velloria-grabs/inspector_prefab_instance.png"));
    std::cout << "grab: /tmp/velloria-grabs/inspector_prefab_instance.png\n";
    // The fill swatch shows the declared colour.
    QWidget* fill = f.panel->control("Fill");
    ASSERT_TRUE(fill && fill->isVisible());
    // The swatch's centre is converted to panel coordinates because the image shows the whole
    // panel.
    const QPoint at = fill->mapTo(f.panel, fill->rect().center());
    EXPECT_TRUE(test::near(image.pixelColor(at), QColor(0xD1, 0x49, 0x5B), 8));
    // The last section ends inside the panel.
    PropertiesSection* last = f.panel->section("visibility");
    ASSERT_TRUE(last);
    // The lower edge of the section is measured in panel coordinates. As "visibility" is the
    // lowest section, the others end inside the panel too.
    EXPECT_LT(last->mapTo(f.panel, QPoint(0, last->height())).y(), f.panel->height());
}

} // namespace
} // namespace vel
