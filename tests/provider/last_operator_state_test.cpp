/*
 * Tests adjusting the last operation after the fact: an operator makes its edit, and new values
 * replace that edit instead of adding a second one. The operators act on a small document bound to
 * the real command engine, so undo and the order of commands are genuine. The rule under test is
 * that a re-run happens only while the operator's own command is the newest; after any other edit
 * it is refused and the provider drops the operator. A scripted operator without edits covers the
 * notifications.
 */
#include "provider/last_operator_state.h"

#include "history/command_engine.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

// A document of two numbers under the real command engine: "x" is what the operator moves, "y" stands
// for any other edit (a panel, a paste, an assistant turn).
struct Document {
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Declared last, so it is destroyed before the numbers its callbacks read and write.
    CommandEngine engine;

    Document()
    {
        // Both callbacks keep this, so a Document must stay where it was built. Capture and
        // restore must cover the same fields, or an undo would miss one.
        engine.bindDocument(
            [this] { return json::Value::object({{"x", x}, {"y", y}}); },
            [this](const json::Value& doc) {
                x = doc["x"].asInt();
                y = doc["y"].asInt();
            });
    }
    void otherEdit(std::int64_t value)
    {
        engine.executeKind(CommandKind::updateStation, [this, value] { y = value; });
    }
};

// Moves x by "dx", as the canvas's move operator does.
class MoveOperator : public LastOperator {
public:
    MoveOperator(Document& doc, std::int64_t dx) : doc_(doc), dx_(dx)
    {
        // Constructing the operator already performs the move. recorded_ is still empty, so there
        // is no earlier run to take back.
        rerunOperatorEdit(doc_.engine, recorded_, [this] { run(); });
    }

    std::string title() const override { return "Move"; }
    std::vector<ParamField> schema() const override { return {}; }
    json::Value values() const override { return json::Value::object({{"dx", dx_}}); }
    bool reapply(const json::Value& values) override
    {
        // run() reads dx_, so the new value has to be in place before the re-run. If that is
        // refused, the old one is put back and values() keeps describing the move the document
        // really holds.
        const std::int64_t previous = dx_;
        dx_ = values["dx"].asInt();
        if (!rerunOperatorEdit(doc_.engine, recorded_, [this] { run(); })) {
            dx_ = previous;
            return false;
        }
        return true;
    }

private:
    void run()
    {
        // The move is relative, so the earlier run must be undone first: 5 re-run as 7 has to give
        // 7, not 12.
        doc_.engine.executeKind(CommandKind::moveNodes, [this] { doc_.x += dx_; });
    }

    // Held by reference, so the document must outlive the operator.
    Document& doc_;
    std::int64_t dx_;
    // Filled by the helper on a run and handed back to it at the next one, to find out whether
    // that command is still the newest.
    std::optional<std::string> recorded_;
};

json::Value dx(std::int64_t value) { return json::Value::object({{"dx", value}}); }

TEST(LastOperatorRerun, NeverUndoesAnotherEdit)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> reruns; // dx values; -1 marks another edit in between
        std::int64_t x, y;
        bool operatorKept;
    };
    // In the third case x keeps the 5 of the first run and y the 2 of the other edit. The fourth
    // refuses even though the move had been re-run to zero.
    const Case cases[] = {
        {"re-run replaces the move", {7}, 7, 1, true},
        {"several re-runs stay one move", {7, 3, 9}, 9, 1, true},
        {"another edit, then a re-run", {-1, 7}, 5, 2, false},
        {"a re-run to zero, another edit, a re-run", {0, -1, 7}, 0, 2, false},
        {"a re-run to zero, then back", {0, 4}, 4, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        doc.otherEdit(1); // an edit before the operator's, which no re-run may take back
        LastOperatorProvider provider(doc.engine);
        // The move by 5 happens while the argument is built, so it is in the document before the
        // provider receives the operator.
        provider.setOperator(std::make_shared<MoveOperator>(doc, 5));
        for (std::int64_t value : c.reruns) {
            // Any negative value means another edit, so this table cannot hold a move by a
            // negative dx.
            if (value < 0)
                doc.otherEdit(2);
            else
                provider.apply(dx(value));
        }
        EXPECT_EQ(doc.x, c.x);
        EXPECT_EQ(doc.y, c.y);
        EXPECT_EQ(provider.current() != nullptr, c.operatorKept);
        // However often it was re-run, the operator's move is one undo step.
        if (c.operatorKept) {
            // After 5, 7, 3 and 9 a single undo must give x = 0, not 3, and must leave the earlier
            // y = 1 alone.
            doc.engine.undoOwnLatest();
            EXPECT_EQ(doc.x, 0);
            EXPECT_EQ(doc.y, 1);
        }
    }
}

TEST(LastOperatorRerun, HelperRefusesWhenItsCommandIsNoLongerNewest)
{
    Document doc;
    std::optional<std::string> recorded;
    ASSERT_TRUE(rerunOperatorEdit(doc.engine, recorded, [&] {
        doc.engine.executeKind(CommandKind::moveNodes, [&] { doc.x += 5; });
    }));
    ASSERT_TRUE(recorded.has_value());
    doc.otherEdit(3);
    bool ran = false;
    // The helper has to decide before it undoes or runs anything: the callback stays uncalled and
    // both numbers keep their values.
    EXPECT_FALSE(rerunOperatorEdit(doc.engine, recorded, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(doc.x, 5);
    EXPECT_EQ(doc.y, 3);
}

// An operator whose re-run answer is fixed, counting its calls.
class ScriptedOperator : public LastOperator {
public:
    explicit ScriptedOperator(bool succeeds) : succeeds_(succeeds) {}
    std::string title() const override { return "Bevel"; }
    std::vector<ParamField> schema() const override { return {}; }
    json::Value values() const override { return values_; }
    bool reapply(const json::Value& values) override
    {
        // Counted before the answer, so refused calls show up too. The values are stored only on
        // success.
        ++calls;
        if (succeeds_)
            values_ = values;
        return succeeds_;
    }
    int calls = 0;

private:
    bool succeeds_;
    json::Value values_ = json::Value::object({});
};

TEST(LastOperatorProvider, Notifications)
{
    Document doc;
    LastOperatorProvider provider(doc.engine);
    int notified = 0;
    Subscription sub = provider.addListener([&] { ++notified; });

    provider.apply(dx(1)); // no operator: nothing
    provider.dismiss();
    EXPECT_EQ(notified, 0);

    auto good = std::make_shared<ScriptedOperator>(true);
    provider.setOperator(good);
    provider.setOperator(good); // the same operator again still notifies
    EXPECT_EQ(notified, 2);
    // A successful re-run notifies once, which takes the count from 2 to 3.
    provider.apply(dx(4));
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(good->values(), dx(4));

    auto bad = std::make_shared<ScriptedOperator>(false);
    provider.setOperator(bad);
    // setOperator has just notified, so the count restarts to measure the failed re-run alone: it
    // drops the operator with one notification, not two.
    notified = 0;
    provider.apply(dx(4));
    EXPECT_EQ(bad->calls, 1);
    EXPECT_EQ(provider.current(), nullptr);
    EXPECT_EQ(notified, 1);

    provider.setOperator(good);
    notified = 0;
    provider.dismiss();
    // The second call finds no operator and stays silent.
    provider.dismiss();
    EXPECT_EQ(notified, 1);
}

TEST(LastOperatorProvider, AnotherEditDismissesWithoutCallingTheOperator)
{
    Document doc;
    LastOperatorProvider provider(doc.engine);
    auto op = std::make_shared<ScriptedOperator>(true);
    provider.setOperator(op);
    doc.otherEdit(9);
    int notified = 0;
    // Subscribed after the edit, so the one notification counted comes from apply. The provider
    // notices the newer command itself and never asks the operator.
    Subscription sub = provider.addListener([&] { ++notified; });
    provider.apply(dx(1));
    EXPECT_EQ(op->calls, 0);
    EXPECT_EQ(provider.current(), nullptr);
    EXPECT_EQ(notified, 1);
}

} // namespace
} // namespace vel
