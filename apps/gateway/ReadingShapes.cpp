/*
 * Remembers, per database and statement shape, whether a SELECT read tables only. remember()
 * stores the answer and find() returns it until its lifetime ends; both reach it by keyOf(), which
 * hashes before the lock is taken. The map holds the answers and the deque their order, and the
 * two must change together under the mutex.
 */
#include "ReadingShapes.h"

#include "wire/SqlText.h"

#include "platform/Error.h"

#include <openssl/evp.h>

namespace zabros {

ReadingShapes::ReadingShapes(std::size_t capacity, std::chrono::seconds lifetime)
    : m_capacity(capacity), m_lifetime(lifetime)
{
}

std::string ReadingShapes::shapeOf(std::string_view sql)
{
    std::string shape;
    for (const SqlText::Token &t : SqlText::tokens(sql)) {
        // A quoted identifier is not the word of the same letters, nor
        // punctuation a word.
        shape += t.quoted ? '"' : t.word ? 'w' : 'p';
        shape += t.text;
        // Ends each token: words `a` and `b` would otherwise read "wawb", just like the single
        // word `awb`.
        shape += '\x1f';
    }
    return shape;
}

ReadingShapes::Key ReadingShapes::keyOf(const std::string &database, std::string_view select)
{
    const std::string shape = shapeOf(select);
    Key key{};
    unsigned int size = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // The chain stops at the first failure, a null context included, which EVP_MD_CTX_free()
    // accepts. The zero byte parts the database name from the shape.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, database.data(), database.size()) == 1 &&
                    EVP_DigestUpdate(ctx, "\0", 1) == 1 && EVP_DigestUpdate(ctx, shape.data(), shape.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, key.data(), &size) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || size != key.size())
        throw Error("Statement shape digest failed");
    return key;
}

std::optional<bool> ReadingShapes::find(const std::string &database, std::string_view select) const
{
    const Key key = keyOf(database, select);
    const MutexLock lock(m_mutex);
    const auto it = m_known.find(key);
    // An expired entry counts as unknown but stays, and size() still counts it, until it is
    // learned again or pushed out.
    if (it == m_known.end() || Clock::now() - it->second.learned >= m_lifetime)
        return std::nullopt;
    return it->second.tablesOnly;
}

void ReadingShapes::remember(const std::string &database, std::string_view select, bool tablesOnly)
{
    if (m_capacity == 0)
        return;
    const Key key = keyOf(database, select);
    const MutexLock lock(m_mutex);
    const auto [it, added] = m_known.insert_or_assign(key, Known{tablesOnly, Clock::now()});
    // The answer and its time are renewed, but the key is in m_order already; a second entry there
    // would later evict it too early.
    if (!added)
        return; // learned again: it keeps its place
    m_order.push_back(key);
    // With a capacity of 2 and A and B known, learning C makes 3, and A goes from both containers.
    while (m_known.size() > m_capacity) {
        m_known.erase(m_order.front());
        m_order.pop_front();
    }
}

void ReadingShapes::forgetAll()
{
    const MutexLock lock(m_mutex);
    m_known.clear();
    m_order.clear();
}

std::size_t ReadingShapes::size() const
{
    const MutexLock lock(m_mutex);
    return m_known.size();
}

} // namespace zabros
