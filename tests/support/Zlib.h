#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace zabros::test {

/// The bytes as one zlib stream, as the gateway sends compressed answers.
inline std::string zlibOf(const std::string &plain)
{
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                        reinterpret_cast<const Bytef *>(plain.data()),
                        static_cast<uLong>(plain.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

} // namespace zabros::test
