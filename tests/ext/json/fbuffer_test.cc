// The JSON modules' byte buffer: growth by doubling from its first
// capacity, copies and decimal text.
#include "shared/fbuffer.h"
#include "kx_test.h"

namespace {

// With an initial size of 0 the first append picks the capacity: 1024 is too small for 1500 bytes,
// so it doubles to 2048. Clearing keeps that, and 5000 single characters then double it twice,
// through 4096 to 8192.
TEST(JsonFBuffer, GrowsByDoublingFromItsFirstCapacity) {
    FBuffer *fb = fbuffer_alloc(0);
    EXPECT_EQ(fb->capa, 0u);
    std::string bytes(1500, 'x');
    fbuffer_append(fb, bytes.data(), bytes.size());
    EXPECT_EQ(fb->capa, 2048u);
    EXPECT_EQ(fb->len, 1500u);
    fbuffer_clear(fb);
    EXPECT_EQ(fb->capa, 2048u);
    for (int i = 0; i < 5000; i++) fbuffer_append_char(fb, 'y');
    EXPECT_EQ(fb->capa, 8192u);
    fbuffer_free(fb);
}

TEST(JsonFBuffer, CopiesAndDecimalText) {
    FBuffer *empty = fbuffer_alloc(16);
    // The copy of an empty buffer does not keep the 16: its first append lands on 1024.
    FBuffer *copy = fbuffer_dup(empty);
    fbuffer_append_char(copy, 'a');
    EXPECT_EQ(copy->capa, 1024u);
    fbuffer_free(copy);
    fbuffer_free(empty);
    FBuffer *fb = fbuffer_alloc(4);
    for (long n : {0L, -45L, 2147483647L, -2147483648L, 4611686018427387903L, -4611686018427387904L}) {
        fbuffer_append_long(fb, n);
        fbuffer_append_char(fb, ' ');
    }
    EXPECT_EQ(kxt::text(fbuffer_to_s(fb)),
              "0 -45 2147483647 -2147483648 4611686018427387903 -4611686018427387904 ");
}

}  // namespace
