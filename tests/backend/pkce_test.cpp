// The PKCE values of a browser sign-in: the S256 challenge of RFC 7636's own example, the lengths and
// alphabet of fresh verifiers, challenges and states, and that each call draws new bytes.

#include "backend/pkce.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace vel {
namespace {

bool isBase64UrlText(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

TEST(Pkce, ChallengeOfTheStandardsExample)
{
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshValuesHaveTheirLengthAndAlphabetAndDifferEachTime)
{
    struct Case {
        const char* what;
        std::function<std::string()> make;
        std::size_t length;
    };
    const std::vector<Case> cases{
        {"verifier", [] { return generatePkcePair().verifier; }, 86},
        {"challenge", [] { return generatePkcePair().challenge; }, 43},
        {"state", [] { return generateOAuthState(); }, 22},
        {"one byte", [] { return randomBase64Url(1); }, 2},
        {"two bytes", [] { return randomBase64Url(2); }, 3},
        {"three bytes", [] { return randomBase64Url(3); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> seen;
        for (int i = 0; i < 8; ++i) {
            const std::string value = c.make();
            EXPECT_EQ(value.size(), c.length);
            EXPECT_TRUE(isBase64UrlText(value)) << value;
            seen.insert(value);
        }
        // Single bytes may repeat by chance; longer values never do.
        if (c.length >= 22) {
            EXPECT_EQ(seen.size(), 8u);
        }
    }
    const PkcePair pair = generatePkcePair();
    EXPECT_EQ(pair.challenge, pkceChallenge(pair.verifier));
}

} // namespace
} // namespace vel
