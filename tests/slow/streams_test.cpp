// More than 4 GiB through the library's streaming calls both ways, as a pipe
// sees it: the encoder splits the input into streams below the format's
// limit by itself, and a concatenated decoder restores them one after the
// other. Neither side ever holds the whole input. Minutes long, so only in
// the slow suite.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_util.h"
#include "vek/vek.h"

namespace {

// Megabyte n of the input: text that level 1 codes fast, stamped with n so
// that a megabyte dropped, repeated or moved shows in the digest.
void input_megabyte(const std::vector<uint8_t>& text, uint64_t n, uint8_t* out) {
  std::memcpy(out, text.data(), text.size());
  std::memcpy(out, &n, sizeof n);
}

// 64-bit FNV-1a over the bytes in order: cheap next to coding them, and
// enough to tell a misplaced byte.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  uint64_t length = 0;
  void add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    length += n;
  }
};

// Catches an encoder that refuses or mangles an input past one stream's
// limit, a split that loses or repeats bytes at the stream's edge, and a
// decoder that stops after the first stream.
TEST(Streams, MoreThanFourGiBThroughAPipe) {
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr uint64_t kSize = (uint64_t{4} << 30) + 12345678;  // past 4 GiB and two stream limits
  const std::vector<uint8_t> text = vek::test::text_bytes(kMiB, 5);
  vek_encoder* e = nullptr;
  vek_decoder* d = nullptr;
  ASSERT_EQ(vek_encoder_create(&e), VEK_OK);
  ASSERT_EQ(vek_encoder_set_level(e, 1), VEK_OK);
  ASSERT_EQ(vek_decoder_create(&d), VEK_OK);
  ASSERT_EQ(vek_decoder_set_concatenated(d, 1), VEK_OK);
  std::vector<uint8_t> chunk(kMiB), packed(kMiB), restored(kMiB);
  Digest sent, back;
  uint64_t given = 0, packed_total = 0;
  vek_status es = VEK_OK, ds = VEK_OK;
  while (es == VEK_OK) {
    const size_t n = size_t(std::min<uint64_t>(kMiB, kSize - given));
    input_megabyte(text, given / kMiB, chunk.data());
    sent.add(chunk.data(), n);
    given += n;
    const vek_action last = given == kSize ? VEK_FINISH : VEK_RUN;
    vek_in_buffer in{chunk.data(), n, 0};
    do {
      vek_out_buffer out{packed.data(), packed.size(), 0};
      es = vek_compress_stream(e, &out, &in, last);
      packed_total += out.pos;
      // The compressed bytes go straight on to the decoder.
      vek_in_buffer pin{packed.data(), out.pos, 0};
      const bool ending = es == VEK_STREAM_END;
      do {
        vek_out_buffer rout{restored.data(), restored.size(), 0};
        ds = vek_decompress_stream(d, &rout, &pin, ending ? VEK_FINISH : VEK_RUN);
        back.add(restored.data(), rout.pos);
      } while (ds == VEK_OK && (pin.pos < pin.size || vek_decoder_pending(d) > 0 || ending));
      ASSERT_TRUE(ds == VEK_OK || ds == VEK_STREAM_END)
          << vek_status_message(ds) << ": " << vek_decoder_error_detail(d);
    } while (es == VEK_OK && (in.pos < in.size || vek_encoder_pending(e) > 0 || last == VEK_FINISH));
  }
  EXPECT_EQ(es, VEK_STREAM_END);
  EXPECT_EQ(ds, VEK_STREAM_END);
  vek_progress p{};
  ASSERT_EQ(vek_decoder_progress(d, &p), VEK_OK);
  EXPECT_EQ(uint64_t(p.in), packed_total);
  std::printf("%llu bytes in, %llu compressed\n", static_cast<unsigned long long>(sent.length),
              static_cast<unsigned long long>(packed_total));
  EXPECT_EQ(back.length, kSize);
  EXPECT_EQ(back.h, sent.h);
  vek_encoder_destroy(e);
  vek_decoder_destroy(d);
}

}  // namespace
