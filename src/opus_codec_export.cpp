// The Opus pass-through exports: each forwards to libopus unchanged.
#include "inc/NimbrelVoiceOpus.h"

#include <cstdarg>

namespace opus_codec {

namespace {

// Forwards one control request with its argument, which the request number determines.
template <typename State, typename Ctl>
int ForwardCtl(State* st, int request, va_list ap, Ctl ctl) {
  // This test must come first. The reset request carries no argument, so reading one from the list
  // would be undefined behaviour.
  if (request == OPUS_RESET_STATE) return ctl(st, request);
  // Odd request numbers are the libopus getters: OPUS_GET_BITRATE, 4003, passes a pointer that
  // libopus fills. Its pointee type doesn't matter here, so it travels as void*.
  if (request & 1) return ctl(st, request, va_arg(ap, void*));
  // Even numbers are setters that pass their value: OPUS_SET_BITRATE, 4002, brings an opus_int32.
  return ctl(st, request, va_arg(ap, opus_int32));
}

}  // namespace

// The leading :: is essential in these wrappers. Inside this namespace the bare name would find
// the wrapper itself, and this call would recurse without end.
int opus_encoder_get_size(int channels) { return ::opus_encoder_get_size(channels); }

OpusEncoder* opus_encoder_create(opus_int32 Fs, int channels, int application, int* error) {
  return ::opus_encoder_create(Fs, channels, application, error);
}

// Sets up a state in memory the caller provides, which must hold at least
// opus_encoder_get_size(channels) bytes.
int opus_encoder_init(OpusEncoder* st, opus_int32 Fs, int channels, int application) {
  return ::opus_encoder_init(st, Fs, channels, application);
}

opus_int32 opus_encode(OpusEncoder* st, const opus_int16* pcm, int frame_size, unsigned char* data,
                       opus_int32 max_data_bytes) {
  return ::opus_encode(st, pcm, frame_size, data, max_data_bytes);
}

opus_int32 opus_encode_float(OpusEncoder* st, const float* pcm, int frame_size, unsigned char* data,
                             opus_int32 max_data_bytes) {
  return ::opus_encode_float(st, pcm, frame_size, data, max_data_bytes);
}

// Takes states made by opus_encoder_create, since libopus frees the memory it allocated there.
void opus_encoder_destroy(OpusEncoder* st) { ::opus_encoder_destroy(st); }

int opus_encoder_ctl(OpusEncoder* st, int request, ...) {
  va_list ap;
  va_start(ap, request);
  // A variadic function can't be handed a va_list, so the argument is unpacked and passed again as
  // a normal one. The pack is empty for a reset and holds one value otherwise.
  const int rc = ForwardCtl(st, request, ap, [](OpusEncoder* s, int r, auto... arg) {
    return ::opus_encoder_ctl(s, r, arg...);
  });
  // ForwardCtl may have advanced the list, so nothing may be read from it afterwards; va_end is
  // the only valid use left.
  va_end(ap);
  return rc;
}

int opus_decoder_get_size(int channels) { return ::opus_decoder_get_size(channels); }

OpusDecoder* opus_decoder_create(opus_int32 Fs, int channels, int* error) {
  return ::opus_decoder_create(Fs, channels, error);
}

int opus_decoder_init(OpusDecoder* st, opus_int32 Fs, int channels) { return ::opus_decoder_init(st, Fs, channels); }

int opus_decode(OpusDecoder* st, const unsigned char* data, opus_int32 len, opus_int16* pcm, int frame_size,
                int decode_fec) {
  return ::opus_decode(st, data, len, pcm, frame_size, decode_fec);
}

int opus_decode_float(OpusDecoder* st, const unsigned char* data, opus_int32 len, float* pcm, int frame_size,
                      int decode_fec) {
  return ::opus_decode_float(st, data, len, pcm, frame_size, decode_fec);
}

int opus_decoder_ctl(OpusDecoder* st, int request, ...) {
  va_list ap;
  va_start(ap, request);
  const int rc = ForwardCtl(st, request, ap, [](OpusDecoder* s, int r, auto... arg) {
    return ::opus_decoder_ctl(s, r, arg...);
  });
  va_end(ap);
  return rc;
}

void opus_decoder_destroy(OpusDecoder* st) { ::opus_decoder_destroy(st); }

// On success the frames entries point into data rather than to copies, so the packet must outlive
// them.
int opus_packet_parse(const unsigned char* data, opus_int32 len, unsigned char* out_toc,
                      const unsigned char* frames[48], opus_int16 size[48], int* payload_offset) {
  return ::opus_packet_parse(data, len, out_toc, frames, size, payload_offset);
}

int opus_packet_get_bandwidth(const unsigned char* data) { return ::opus_packet_get_bandwidth(data); }

int opus_packet_get_samples_per_frame(const unsigned char* data, opus_int32 Fs) {
  return ::opus_packet_get_samples_per_frame(data, Fs);
}

int opus_packet_get_nb_channels(const unsigned char* data) { return ::opus_packet_get_nb_channels(data); }

int opus_packet_get_nb_frames(const unsigned char packet[], opus_int32 len) {
  return ::opus_packet_get_nb_frames(packet, len);
}

int opus_packet_get_nb_samples(const unsigned char packet[], opus_int32 len, opus_int32 Fs) {
  return ::opus_packet_get_nb_samples(packet, len, Fs);
}

int opus_decoder_get_nb_samples(const OpusDecoder* dec, const unsigned char packet[], opus_int32 len) {
  return ::opus_decoder_get_nb_samples(dec, packet, len);
}

// softclip_mem holds one float per channel and carries the clipping state from one call to the
// next, so keep it with the stream.
void opus_pcm_soft_clip(float* pcm, int frame_size, int channels, float* softclip_mem) {
  ::opus_pcm_soft_clip(pcm, frame_size, channels, softclip_mem);
}

const char* opus_strerror(int error) { return ::opus_strerror(error); }

const char* opus_get_version_string() { return ::opus_get_version_string(); }

}  // namespace opus_codec
