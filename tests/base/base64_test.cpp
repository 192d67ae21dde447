#include "base/base64.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

TEST(Base64, EncodeTable) {
    struct Case {
        QByteArray in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},         {"a", "YQ=="},         {"ab", "YWI="},      {"abc", "YWJj"},
        {"abcd", "YWJjZA=="}, {"abcde", "YWJjZGU="}, {QByteArray("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeBase64(c.in), QString::fromLatin1(c.out));
        // Output length is (4 * n + 2) / 3 plus padding to a whole group.
        EXPECT_EQ(EncodeBase64(c.in).size() % 4, 0);
    }
}

TEST(Base64, DecodeTable) {
    struct Case {
        const char* in;
        QByteArray out;
    };
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YWJjZA==", "abcd"},
        {"YWJjZGU=", "abcde"},
        {"YWJjZG", "abc"},       // six characters: only the first group counts
        {"YWI=YWJj", "ababc"},   // decoding goes on after a padded group
        {"YQ==", "a"},
        {"YQ=x", "a"},           // "=" in the third place: one byte, whatever follows
        {"YWJ", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeBase64(QString::fromLatin1(c.in)), c.out) << c.in;
}

TEST(Base64, RoundTripsEveryLength) {
    QByteArray data;
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(DecodeBase64(EncodeBase64(data)), data);
        data += char(n * 37 + 11);
    }
}

} // namespace
} // namespace tev
