#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vel {

// The random draws the name generator makes; tests script them.
class StationNameRandom {
public:
    virtual ~StationNameRandom() = default;
    // A uniform integer in 0 ... n - 1 (n > 0).
    virtual int nextInt(int n) = 0;
    // A uniform double in [0, 1).
    virtual double nextDouble() = 0;
};

// An unseeded pseudo-random source.
std::unique_ptr<StationNameRandom> makeStationNameRandom();

// A made-up station title such as "Kilburn", "North Leeds" or "Bath-on-Sea".
std::string generateRandomStationName(StationNameRandom& random);

// base + "-" + a place suffix, or base + "-on-" + a river.
std::string withPlaceSuffix(const std::string& base, StationNameRandom& random);

// A generated title that differs from every name in use, ignoring case and surrounding spaces.
std::string generateUniqueRandomStationName(const std::vector<std::string>& namesInUse);
std::string generateUniqueRandomStationName(const std::vector<std::string>& namesInUse, StationNameRandom& random);

} // namespace vel
