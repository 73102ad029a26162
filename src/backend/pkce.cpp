/*
 * Builds the sign-in values from one random-text helper and one hash helper, both ending in
 * base64Url. The verifier has to exist before its challenge, which is computed from it.
 */
#include "backend/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <vector>

namespace vel {
namespace {

std::string base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

} // namespace

std::string randomBase64Url(std::size_t bytes)
{
    // The system generator reads the kernel's secure source.
    std::vector<quint32> words((bytes + 3) / 4);
    // The generator fills whole 32-bit words, so the count is rounded up: 5 bytes need 2 words, of
    // which the first 5 bytes are used.
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), static_cast<qsizetype>(bytes));
    return base64Url(raw);
}

std::string pkceChallenge(std::string_view verifier)
{
    // Hashes the verifier's text, not the random bytes behind it, because the server receives only
    // the text to compare.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(verifier.data(), static_cast<qsizetype>(verifier.size())), QCryptographicHash::Sha256);
    return base64Url(digest);
}

PkcePair generatePkcePair()
{
    PkcePair pair;
    pair.verifier = randomBase64Url(64);
    pair.challenge = pkceChallenge(pair.verifier);
    return pair;
}

std::string generateOAuthState() { return randomBase64Url(16); }

} // namespace vel
