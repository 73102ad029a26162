/*
 * Makes up station titles by drawing from fixed word tables and joining the words in one of five
 * patterns. Every draw goes through the StationNameRandom passed in, so the sequence of draws
 * alone decides the title, and a scripted source reproduces it exactly. The unique variant repeats
 * the generator against the set of names in use and falls back to numbering when the repeats do
 * not help. Changing the order or the number of draws changes what a given sequence produces.
 */
#include "models/functions/station_names.h"

#include <QString>

#include <array>
#include <random>
#include <string_view>
#include <QSet>

namespace vel {
namespace {

constexpr std::array<std::string_view, 159> kPlaces = {"Acton", "Aldgate", "Barking", "Barnet", "Battersea",
    "Bexley", "Brixton", "Bromley", "Camden", "Chelsea", "Clapham", "Croydon", "Dalston", "Deptford", "Ealing",
    "Euston", "Finsbury", "Fulham", "Greenwich", "Hackney", "Hammersmith", "Haringey", "Harrow", "Hendon",
    "Highbury", "Holborn", "Islington", "Kensington", "Kingston", "Lewisham", "Merton", "Notting", "Peckham",
    "Pimlico", "Putney", "Richmond", "Shoreditch", "Soho", "Southwark", "Stepney", "Stratford", "Tooting",
    "Uxbridge", "Walthamstow", "Wandsworth", "Waterloo", "Wembley", "Whitechapel", "Woolwich", "Balham", "Bank",
    "Bayswater", "Belgravia", "Blackfriars", "Blackheath", "Brentford", "Camberwell", "Chiswick", "Colindale",
    "Cricklewood", "Dagenham", "Dulwich", "Edgware", "Enfield", "Finchley", "Hampstead", "Hoxton", "Ilford",
    "Kennington", "Kilburn", "Leyton", "Leytonstone", "Marylebone", "Mitcham", "Neasden", "Paddington",
    "Plaistow", "Poplar", "Rotherhithe", "Stockwell", "Surbiton", "Sydenham", "Temple", "Tottenham",
    "Twickenham", "Vauxhall", "Victoria", "Wanstead", "Westminster", "Aberdeen", "Armagh", "Bangor", "Bath",
    "Bedford", "Belfast", "Birmingham", "Blackpool", "Blackburn", "Bolton", "Bournemouth", "Bradford",
    "Brighton", "Bristol", "Cambridge", "Canterbury", "Cardiff", "Carlisle", "Chester", "Colchester", "Coventry",
    "Derby", "Doncaster", "Dundee", "Durham", "Edinburgh", "Exeter", "Glasgow", "Gloucester", "Grimsby",
    "Harrogate", "Hereford", "Huddersfield", "Hull", "Inverness", "Ipswich", "Lancaster", "Leeds", "Leicester",
    "Lincoln", "Liverpool", "Luton", "Manchester", "Mansfield", "Newcastle", "Newport", "Norwich", "Nottingham",
    "Oxford", "Plymouth", "Portsmouth", "Preston", "Reading", "Ripon", "Salford", "Sheffield", "Slough",
    "Southampton", "Southend", "Stirling", "Sunderland", "Swansea", "Swindon", "Truro", "Wakefield",
    "Warrington", "Winchester", "Wolverhampton", "Worcester", "York"};

constexpr std::array<std::string_view, 4> kCardinals = {"North", "South", "East", "West"};

// The landmarks, then the cardinals: the first 48 entries form the plain landmark pool, all 52 the
// pool that can end a name in a cardinal.
constexpr std::array<std::string_view, 52> kLandmarksThenCardinals = {"Bridge", "Broadway", "Central", "Church",
    "Close", "Common", "Court", "Cross", "Crescent", "Downs", "Drive", "Fields", "Gardens", "Gate", "Green",
    "Grove", "Hall", "Harbour", "Heath", "Heights", "Hill", "Junction", "Lane", "Manor", "Market", "Meadow",
    "Mount", "Park", "Parade", "Place", "Point", "Quay", "Reach", "Road", "Row", "Square", "Terrace", "Vale",
    "View", "Village", "Walk", "Way", "Wharf", "Wood", "Yard", "Victoria", "Piccadilly", "Queens Street",
    "North", "South", "East", "West"};
// Has to move with the table above: a landmark inserted before "North" without raising this count
// would push "Queens Street" out of the plain pool.
constexpr int kLandmarkCount = 48;

constexpr std::array<std::string_view, 21> kRivers = {"Avon", "Aire", "Calder", "Clyde", "Dee", "Derwent", "Don",
    "Exe", "Forth", "Itchen", "Mersey", "Nene", "Ouse", "Severn", "Soar", "Tees", "Trent", "Tyne", "Wear", "Wye",
    "Lee"};

constexpr std::array<std::string_view, 6> kPlaceSuffixes = {"on-the-Hill", "on-the-Downs", "on-the-Heath",
    "on-the-Green", "on-the-Moor", "on-Sea"};

enum class StationNamePattern { baseOnly, basePlaceSuffix, cardinalBase, baseLandmark, cardinalBaseLandmark };

// Costs exactly one draw, with the bound taken from the table's own size, so a table can grow
// without a change here.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& table, StationNameRandom& random)
{
    return table[static_cast<std::size_t>(random.nextInt(static_cast<int>(N)))];
}

// Seeded once on construction from std::random_device. Each draw advances the engine, so one
// instance must not be used from several threads at once.
class Mt19937Random : public StationNameRandom {
public:
    Mt19937Random() : engine_(std::random_device{}()) {}
    // The distribution includes both ends, hence n - 1; an n of 0 would give it an invalid range.
    int nextInt(int n) override { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
    double nextDouble() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }

private:
    std::mt19937 engine_;
};

// The form in which names are compared: " kilburn " and "Kilburn" count as the same name. Spaces
// inside a name still matter.
QString takenForm(const std::string& name) { return QString::fromStdString(name).trimmed().toLower(); }

} // namespace

std::unique_ptr<StationNameRandom> makeStationNameRandom() { return std::make_unique<Mt19937Random>(); }

std::string withPlaceSuffix(const std::string& base, StationNameRandom& random)
{
    // Two draws either way: 45 % of the names get a place suffix, as in "Bath-on-Sea", and 55 % a
    // river.
    if (random.nextDouble() >= 0.55)
        return base + "-" + std::string(pick(kPlaceSuffixes, random));
    return base + "-on-" + std::string(pick(kRivers, random));
}

std::string generateRandomStationName(StationNameRandom& random)
{
    // Place and cardinal are both drawn before the pattern is known, even if the pattern then
    // leaves the cardinal out. This keeps the first three draws the same for every title.
    const std::string base(pick(kPlaces, random));
    const std::string cardinal(pick(kCardinals, random));
    const double r = random.nextDouble();
    // The limits are cumulative, giving shares of 56, 10, 18, 13 and 3 %. A draw of 0.70, for
    // example, passes 0.56 and 0.66 and lands on cardinalBase.
    const StationNamePattern pattern = r < 0.56 ? StationNamePattern::baseOnly
        : r < 0.66                              ? StationNamePattern::basePlaceSuffix
        : r < 0.84                              ? StationNamePattern::cardinalBase
        : r < 0.97                              ? StationNamePattern::baseLandmark
                                                : StationNamePattern::cardinalBaseLandmark;

    int poolSize = kLandmarkCount;
    // Patterns that open with a cardinal keep the plain pool, so no title has a cardinal at both
    // ends. For them the short circuit also skips the draw; the others take it and widen the pool
    // in 18 % of cases.
    if (pattern != StationNamePattern::cardinalBase && pattern != StationNamePattern::cardinalBaseLandmark
        && random.nextDouble() < 0.18)
        poolSize = static_cast<int>(kLandmarksThenCardinals.size());
    // Drawn for every pattern, though only the two landmark patterns use it.
    const std::string landmark(kLandmarksThenCardinals[static_cast<std::size_t>(random.nextInt(poolSize))]);

    switch (pattern) {
    case StationNamePattern::baseOnly:
        return base;
    case StationNamePattern::basePlaceSuffix:
        return withPlaceSuffix(base, random);
    case StationNamePattern::cardinalBase:
        return cardinal + " " + base;
    case StationNamePattern::baseLandmark:
        return base + " " + landmark;
    case StationNamePattern::cardinalBaseLandmark:
        return cardinal + " " + base + " " + landmark;
    }
    return base;
}

std::string generateUniqueRandomStationName(const std::vector<std::string>& namesInUse, StationNameRandom& random)
{
    QSet<QString> taken;
    for (const std::string& name : namesInUse)
        taken.insert(takenForm(name));
    // The number of tries is bounded because a long list may already hold most of the likely
    // titles.
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::string name = generateRandomStationName(random);
        if (!taken.contains(takenForm(name)))
            return name;
    }
    const std::string base = generateRandomStationName(random);
    // Ends because the list of names is finite: at the latest, the first number not taken for this
    // base is returned. The base gets a number even if it is free itself, so the result reads like
    // "Kilburn 2".
    for (long long k = 2;; ++k) {
        std::string candidate = base + " " + std::to_string(k);
        if (!taken.contains(takenForm(candidate)))
            return candidate;
    }
}

std::string generateUniqueRandomStationName(const std::vector<std::string>& namesInUse)
{
    auto random = makeStationNameRandom();
    return generateUniqueRandomStationName(namesInUse, *random);
}

} // namespace vel
