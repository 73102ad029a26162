/*
 * Checks the station name generator by feeding it scripted random draws and comparing the names it
 * builds, the bounds it asks for and the draws it uses up. The scripted tests queue their draws,
 * run the generator and look for an empty queue, so a miscounted draw shows up as well as a wrong
 * name. The last test uses the real random source and checks properties instead of exact names.
 */
#include "models/functions/station_names.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace vel {
namespace {

// Replays scripted draws; an integer draw must be below its bound, and running dry is a test failure.
class ScriptedRandom : public StationNameRandom {
public:
    struct Draw {
        bool isInt;
        double value;
    };
    explicit ScriptedRandom(std::vector<Draw> draws) : draws_(draws.begin(), draws.end()) {}

    int nextInt(int n) override
    {
        const Draw d = take(true);
        EXPECT_LT(d.value, n);
        bounds.push_back(n);
        return static_cast<int>(d.value);
    }
    double nextDouble() override { return take(false).value; }
    bool exhausted() const { return draws_.empty(); }

    std::vector<int> bounds;

private:
    // Throws on an empty script because a draw has to be returned and a recorded failure would not
    // stop the generator. A draw of the wrong kind is recorded as a failure but still handed out.
    Draw take(bool isInt)
    {
        if (draws_.empty())
            throw std::runtime_error("ran out of scripted draws");
        Draw d = draws_.front();
        draws_.pop_front();
        EXPECT_EQ(d.isInt, isInt) << "draws were taken in another order";
        return d;
    }
    std::deque<Draw> draws_;
};

ScriptedRandom::Draw i(int v) { return {true, static_cast<double>(v)}; }
ScriptedRandom::Draw f(double v) { return {false, v}; }

// Index 69 is "Kilburn", 126 "Leeds", 92 "Bath", 40 "Stratford"; cardinal 0 is "North".
TEST(StationNameTest, PatternsFollowTheDrawsInOrder)
{
    struct Case {
        std::vector<ScriptedRandom::Draw> draws;
        std::string expected;
        std::vector<int> bounds;
    };
    // Fractions sit on both sides of the limits: 0.5599 gives the plain name and 0.56 an "-on-"
    // name, whose next fraction leads to 21 endings at 0.5499 and 6 at 0.55. Index 48 in "Leeds
    // North" is allowed only because 0.17 led to the pool of 52, not the one of 48.
    const std::vector<Case> cases = {
        {{i(69), i(0), f(0.0), f(0.5), i(0)}, "Kilburn", {159, 4, 48}},
        {{i(69), i(0), f(0.5599), f(0.99), i(47)}, "Kilburn", {159, 4, 48}},
        {{i(92), i(0), f(0.56), f(0.9), i(0), f(0.55), i(5)}, "Bath-on-Sea", {159, 4, 48, 6}},
        {{i(40), i(0), f(0.6), f(0.9), i(0), f(0.5499), i(0)}, "Stratford-on-Avon", {159, 4, 48, 21}},
        // Patterns with a cardinal draw no pool fraction.
        {{i(126), i(0), f(0.66), i(3)}, "North Leeds", {159, 4, 48}},
        {{i(41), i(2), f(0.84), f(0.5), i(21)}, "Tooting Junction", {159, 4, 48}},
        {{i(126), i(0), f(0.9), f(0.17), i(48)}, "Leeds North", {159, 4, 52}},
        {{i(126), i(3), f(0.97), i(47)}, "West Leeds Queens Street", {159, 4, 48}},
    };
    for (const Case& c : cases) {
        ScriptedRandom random(c.draws);
        EXPECT_EQ(generateRandomStationName(random), c.expected);
        EXPECT_EQ(random.bounds, c.bounds) << c.expected;
        EXPECT_TRUE(random.exhausted()) << c.expected;
    }
}

TEST(StationNameTest, UniqueNameSkipsNamesInUseIgnoringCaseAndSpaces)
{
    const std::vector<ScriptedRandom::Draw> kilburn = {i(69), i(0), f(0.0), f(0.5), i(0)};
    const std::vector<ScriptedRandom::Draw> leeds = {i(126), i(0), f(0.0), f(0.5), i(0)};

    ScriptedRandom first(kilburn);
    EXPECT_EQ(generateUniqueRandomStationName({}, first), "Kilburn");

    std::vector<ScriptedRandom::Draw> draws = kilburn;
    draws.insert(draws.end(), leeds.begin(), leeds.end());
    ScriptedRandom second(draws);
    EXPECT_EQ(generateUniqueRandomStationName({"  kilburn "}, second), "Leeds");
    // Ten draws are gone: five for the rejected name and five for the accepted one.
    EXPECT_TRUE(second.exhausted());
}

TEST(StationNameTest, AfterFortyMissesANumberIsAppended)
{
    const std::vector<ScriptedRandom::Draw> kilburn = {i(69), i(0), f(0.0), f(0.5), i(0)};
    std::vector<ScriptedRandom::Draw> draws;
    // Uses up 41 attempts of five draws each. The number then counts up past 2 and 3, which are
    // taken in another case.
    for (int k = 0; k < 41; ++k)
        draws.insert(draws.end(), kilburn.begin(), kilburn.end());

    ScriptedRandom random(draws);
    EXPECT_EQ(generateUniqueRandomStationName({"Kilburn", "KILBURN 2", "kilburn 3"}, random), "Kilburn 4");
    EXPECT_TRUE(random.exhausted());
}

TEST(StationNameTest, RealSourceGivesTrimmedNamesOutsideTheTakenSet)
{
    auto random = makeStationNameRandom();
    std::vector<std::string> taken;
    for (int k = 0; k < 300; ++k) {
        const std::string name = generateUniqueRandomStationName(taken, *random);
        // Has to stop the test, since front() and back() are undefined on an empty string.
        ASSERT_FALSE(name.empty());
        EXPECT_NE(name.front(), ' ');
        EXPECT_NE(name.back(), ' ');
        EXPECT_EQ(std::find(taken.begin(), taken.end(), name), taken.end()) << name;
        taken.push_back(name);
    }
}

} // namespace
} // namespace vel
