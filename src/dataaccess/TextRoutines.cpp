#include "TextRoutines.h"

#include "platform/RegionalFormats.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <limits>
#include <vector>

namespace zabros {

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDelimiter(const DelimiterSet &delimiters, char c)
{
    return delimiters.test(static_cast<unsigned char>(c));
}

/// Position (0-based) of the first occurrence of `word` in `text` at or after
/// `from`, or npos.
std::size_t findOccurrence(const std::string &text, const std::string &word, std::size_t from,
                           bool ignoreCase)
{
    if (!ignoreCase)
        return text.find(word, from);
    if (word.size() > text.size())
        return std::string::npos;
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && lowerAscii(text[i + k]) == lowerAscii(word[k]))
            ++k;
        if (k == word.size())
            return i;
    }
    return std::string::npos;
}

/// The whole-word search on the part of `text` that begins at `from` (0-based),
/// as if that part were a text of its own: its first character has a clear
/// left side. Returns the 0-based position of the occurrence or npos.
std::size_t findWholeWordFrom(const std::string &text, const std::string &word, std::size_t from,
                              bool ignoreCase, const DelimiterSet &delimiters)
{
    if (word.empty())
        return std::string::npos;
    std::size_t searchFrom = from;
    while (searchFrom < text.size()) {
        const std::size_t pos = findOccurrence(text, word, searchFrom, ignoreCase);
        if (pos == std::string::npos)
            return std::string::npos;
        const std::size_t last = pos + word.size() - 1;
        const bool leftClear = pos == from || isDelimiter(delimiters, text[pos - 1]);
        const bool rightClear = last + 1 == text.size() || isDelimiter(delimiters, text[last + 1]);
        if (leftClear && rightClear)
            return pos;
        // Overlapping occurrences count: the next search starts one character on.
        searchFrom = pos + 1;
    }
    return std::string::npos;
}

constexpr std::uint64_t kDefaultInflateLimit = 256ull * 1024 * 1024;

} // namespace

const DelimiterSet &inlineDelimiters()
{
    static const DelimiterSet set = [] {
        DelimiterSet s;
        for (int c : {9, 10, 13, 32, 33, 40, 41, 44, 46, 63})
            s.set(static_cast<std::size_t>(c));
        return s;
    }();
    return set;
}

bool FindWholeWord(const std::string &text, const std::string &word, ReplaceFlags flags,
                   int &start, int &end, const DelimiterSet &delimiters)
{
    start = 0;
    const std::size_t pos =
        findWholeWordFrom(text, word, 0, (flags & rfIgnoreCase) != 0, delimiters);
    if (pos == std::string::npos)
        return false;
    start = static_cast<int>(pos) + 1;
    end = start + static_cast<int>(word.size()) - 1;
    return true;
}

std::string ReplaceWholeWord(const std::string &text, const std::string &word,
                             const std::string &replacement, ReplaceFlags flags,
                             const DelimiterSet &delimiters)
{
    // The rest after a replaced occurrence is searched as a text of its own
    // (its first character has a clear left side), exactly as a recursive
    // replace on the remainder would; done in a loop so that a long text with
    // many occurrences cannot exhaust the stack.
    const bool ignoreCase = (flags & rfIgnoreCase) != 0;
    std::string result;
    std::size_t from = 0;
    for (;;) {
        const std::size_t pos = findWholeWordFrom(text, word, from, ignoreCase, delimiters);
        if (pos == std::string::npos)
            break;
        result.append(text, from, pos - from);
        result += replacement;
        from = pos + word.size();
        if ((flags & rfReplaceAll) == 0)
            break;
    }
    result.append(text, from, std::string::npos);
    return result;
}

std::string quotedSqlText(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

std::string FloatToSQL(double value)
{
    std::string text = RegionalFormats::current().formatFloat("0.0000", value);
    if (text.empty())
        return "0.0000";
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

std::uint64_t defaultInflateLimit()
{
    const char *env = std::getenv("ZABROS_INFLATE_LIMIT");
    if (!env || !*env)
        return kDefaultInflateLimit;
    char *endPtr = nullptr;
    const unsigned long long v = std::strtoull(env, &endPtr, 10);
    if (*endPtr != '\0' || v == 0 || env[0] == '-')
        return kDefaultInflateLimit;
    return v;
}

namespace detail {

/// Owns a z_stream set up for inflating; inflateEnd runs whatever happens.
class Inflater
{
public:
    Inflater()
    {
        m_stream.zalloc = Z_NULL;
        m_stream.zfree = Z_NULL;
        m_stream.opaque = Z_NULL;
        m_stream.next_in = Z_NULL;
        m_stream.avail_in = 0;
        if (inflateInit(&m_stream) != Z_OK)
            throw DecompressionError("Error");
    }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    z_stream &stream() { return m_stream; }

private:
    z_stream m_stream{};
};

} // namespace detail

void DecompressStream(std::istream &source, std::iostream &destination, std::uint64_t limit)
{
    std::vector<char> input{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    const std::size_t n = input.size();

    if (n > 0) {
        detail::Inflater inflater;
        z_stream &zs = inflater.stream();

        // One byte more than the limit is room enough to tell a stream that
        // ends exactly at the limit from one that goes past it.
        const std::uint64_t maxBuffer =
            limit >= std::numeric_limits<std::size_t>::max() - 1 ? limit : limit + 1;
        std::size_t capacity = (n + 255) / 256 * 256;
        capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, maxBuffer));
        std::vector<char> output(capacity);
        std::size_t produced = 0;

        std::size_t consumed = 0;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (produced == output.size()) {
                // Geometric growth: the same bytes as growing by n at a time,
                // without the quadratic copying on highly compressed answers.
                const std::uint64_t grown =
                    std::max<std::uint64_t>(std::uint64_t(output.size()) * 2, output.size() + 256);
                output.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, maxBuffer)));
            }
            const std::size_t inChunk =
                std::min<std::size_t>(n - consumed, std::numeric_limits<uInt>::max());
            const std::size_t outChunk =
                std::min<std::size_t>(output.size() - produced, std::numeric_limits<uInt>::max());
            zs.next_in = reinterpret_cast<Bytef *>(input.data() + consumed);
            zs.avail_in = static_cast<uInt>(inChunk);
            zs.next_out = reinterpret_cast<Bytef *>(output.data() + produced);
            zs.avail_out = static_cast<uInt>(outChunk);
            rc = inflate(&zs, Z_NO_FLUSH);
            consumed += inChunk - zs.avail_in;
            produced += outChunk - zs.avail_out;
            if (produced > limit)
                throw DecompressionError("Resposta do servidor excede o limite de " +
                                         std::to_string(limit) + " bytes ao descompactar");
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_BUF_ERROR && zs.avail_out != 0)
                throw DecompressionError("Error"); // input ended before the stream did
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                throw DecompressionError("Error");
        }

        destination.clear();
        destination.seekp(0, std::ios::end);
        destination.write(output.data(), static_cast<std::streamsize>(produced));
    }

    destination.clear();
    destination.seekg(0);
    destination.seekp(0);
}

} // namespace zabros
