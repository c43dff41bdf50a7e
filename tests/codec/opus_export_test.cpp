// The Opus pass-through exports of the shared library, called through the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "inc/NimbrelVoiceOpus.h"

TEST(OpusExports, EncodeDecodeControlsAndPacketQueries) {
  int err = -1;
  OpusEncoder* enc = opus_codec::opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_EQ(err, OPUS_OK);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(opus_codec::opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000)), OPUS_OK);
  opus_int32 bitRate = 0;
  EXPECT_EQ(opus_codec::opus_encoder_ctl(enc, OPUS_GET_BITRATE(&bitRate)), OPUS_OK);
  EXPECT_EQ(bitRate, 24000);
  EXPECT_EQ(opus_codec::opus_encoder_ctl(enc, OPUS_RESET_STATE), OPUS_OK);
  opus_uint32 range = 0;
  EXPECT_EQ(opus_codec::opus_encoder_ctl(enc, OPUS_GET_FINAL_RANGE(&range)), OPUS_OK);

  std::vector<opus_int16> pcm(320);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<opus_int16>(5000 * std::sin(i * 0.2));
  unsigned char packet[400];
  const opus_int32 n = opus_codec::opus_encode(enc, pcm.data(), 320, packet, sizeof(packet));
  ASSERT_GT(n, 0);
  EXPECT_EQ(opus_codec::opus_packet_get_nb_samples(packet, n, 16000), 320);
  EXPECT_EQ(opus_codec::opus_packet_get_nb_channels(packet), 1);
  EXPECT_EQ(opus_codec::opus_packet_get_nb_frames(packet, n), 1);
  EXPECT_EQ(opus_codec::opus_packet_get_samples_per_frame(packet, 16000), 320);

  OpusDecoder* dec = opus_codec::opus_decoder_create(16000, 1, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<opus_int16> out(320);
  EXPECT_EQ(opus_codec::opus_decode(dec, packet, n, out.data(), 320, 0), 320);
  opus_int32 rate = 0;
  EXPECT_EQ(opus_codec::opus_decoder_ctl(dec, OPUS_GET_SAMPLE_RATE(&rate)), OPUS_OK);
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(opus_codec::opus_decoder_get_nb_samples(dec, packet, n), 320);
  EXPECT_EQ(opus_codec::opus_decode(dec, nullptr, 0, out.data(), 320, 0), 320);
  EXPECT_STREQ(opus_codec::opus_strerror(OPUS_BAD_ARG), opus_strerror(OPUS_BAD_ARG));
  EXPECT_NE(std::strstr(opus_codec::opus_get_version_string(), "opus"), nullptr);
  opus_codec::opus_decoder_destroy(dec);
  opus_codec::opus_encoder_destroy(enc);
}
