// The Opus codec's own interface, exported by the library unchanged in namespace opus_codec:
// encoder, decoder and packet queries. Types and constants are those of <opus/opus.h>.
#pragma once
#include <opus/opus.h>

#define NIMBREL_OPUS_API __attribute__((visibility("default")))

namespace opus_codec {

NIMBREL_OPUS_API int opus_encoder_get_size(int channels);
NIMBREL_OPUS_API OpusEncoder* opus_encoder_create(opus_int32 Fs, int channels, int application, int* error);
NIMBREL_OPUS_API int opus_encoder_init(OpusEncoder* st, opus_int32 Fs, int channels, int application);
NIMBREL_OPUS_API opus_int32 opus_encode(OpusEncoder* st, const opus_int16* pcm, int frame_size,
                                        unsigned char* data, opus_int32 max_data_bytes);
NIMBREL_OPUS_API opus_int32 opus_encode_float(OpusEncoder* st, const float* pcm, int frame_size,
                                              unsigned char* data, opus_int32 max_data_bytes);
NIMBREL_OPUS_API void opus_encoder_destroy(OpusEncoder* st);
// The requests of <opus/opus_defines.h>: OPUS_RESET_STATE takes no argument, the other odd
// (get) requests a pointer, the even (set) requests an opus_int32.
NIMBREL_OPUS_API int opus_encoder_ctl(OpusEncoder* st, int request, ...);

NIMBREL_OPUS_API int opus_decoder_get_size(int channels);
NIMBREL_OPUS_API OpusDecoder* opus_decoder_create(opus_int32 Fs, int channels, int* error);
NIMBREL_OPUS_API int opus_decoder_init(OpusDecoder* st, opus_int32 Fs, int channels);
NIMBREL_OPUS_API int opus_decode(OpusDecoder* st, const unsigned char* data, opus_int32 len, opus_int16* pcm,
                                 int frame_size, int decode_fec);
NIMBREL_OPUS_API int opus_decode_float(OpusDecoder* st, const unsigned char* data, opus_int32 len, float* pcm,
                                       int frame_size, int decode_fec);
NIMBREL_OPUS_API int opus_decoder_ctl(OpusDecoder* st, int request, ...);
NIMBREL_OPUS_API void opus_decoder_destroy(OpusDecoder* st);

NIMBREL_OPUS_API int opus_packet_parse(const unsigned char* data, opus_int32 len, unsigned char* out_toc,
                                       const unsigned char* frames[48], opus_int16 size[48],
                                       int* payload_offset);
NIMBREL_OPUS_API int opus_packet_get_bandwidth(const unsigned char* data);
NIMBREL_OPUS_API int opus_packet_get_samples_per_frame(const unsigned char* data, opus_int32 Fs);
NIMBREL_OPUS_API int opus_packet_get_nb_channels(const unsigned char* data);
NIMBREL_OPUS_API int opus_packet_get_nb_frames(const unsigned char packet[], opus_int32 len);
NIMBREL_OPUS_API int opus_packet_get_nb_samples(const unsigned char packet[], opus_int32 len, opus_int32 Fs);
NIMBREL_OPUS_API int opus_decoder_get_nb_samples(const OpusDecoder* dec, const unsigned char packet[],
                                                 opus_int32 len);
NIMBREL_OPUS_API void opus_pcm_soft_clip(float* pcm, int frame_size, int channels, float* softclip_mem);

NIMBREL_OPUS_API const char* opus_strerror(int error);
NIMBREL_OPUS_API const char* opus_get_version_string();

}  // namespace opus_codec
