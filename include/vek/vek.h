/* VEK: reduced-offset LZ with optimal parsing and binary range coding.
 *
 * A C interface (C99 and C++): opaque handles, memory owned by the caller,
 * every error returned as a vek_status value with a short text
 * (vek_status_message). The library never prints, never exits and keeps no
 * global state.
 *
 * Threads: one handle is used by one thread at a time; separate handles run
 * on any threads at once.
 *
 * Whole buffers:
 *     size_t cap = vek_compress_bound(size), n;
 *     void* packed = malloc(cap);
 *     vek_status s = vek_compress(packed, cap, &n, data, size, 1, VEK_LEVEL_DEFAULT);
 *     if (s != VEK_OK) fprintf(stderr, "%s\n", vek_status_message(s));
 *
 * Streams, fed by the caller in chunks of any size (down to one byte):
 *     vek_encoder* e;
 *     vek_status s = vek_encoder_create(&e);
 *     vek_in_buffer in = {chunk, chunk_size, 0};
 *     vek_out_buffer out = {buf, sizeof buf, 0};
 *     s = vek_compress_stream(e, &out, &in, last_chunk ? VEK_FINISH : VEK_RUN);
 *     ... write out.pos bytes; call again while in.pos < in.size, or with
 *     VEK_FINISH until it returns VEK_STREAM_END ...
 *     vek_encoder_reset(e);  (the next stream, on the same tables)
 * VEK_FLUSH ends a stream early so that what was given restores at once;
 * inputs past VEK_MAX_INPUT_SIZE become several streams by themselves.
 *     vek_encoder_destroy(e);
 */
#ifndef VEK_VEK_H
#define VEK_VEK_H

#include <stddef.h>
#include <stdint.h>

#include "vek/vek_version.h"

#if defined(_WIN32)
#if defined(VEK_BUILDING) && defined(VEK_SHARED)
#define VEK_API __declspec(dllexport)
#elif defined(VEK_SHARED)
#define VEK_API __declspec(dllimport)
#else
#define VEK_API
#endif
#elif defined(__GNUC__)
#define VEK_API __attribute__((visibility("default")))
#else
#define VEK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum vek_status {
  VEK_OK = 0,
  VEK_STREAM_END,       /* a stream call: the stream is complete */
  VEK_EMPTY_STREAM,     /* the compressed input holds no bytes at all */
  VEK_CORRUPT_STREAM,   /* the compressed data breaks the format (see vek_decoder_error_detail) */
  VEK_TRUNCATED_STREAM, /* the compressed data ends early */
  VEK_TRAILING_DATA,    /* bytes follow the end of the compressed stream (whole-buffer calls) */
  VEK_INPUT_TOO_LARGE,  /* not returned by the library, which splits large inputs into streams; kept
                         * for callers that refuse them */
  VEK_READ_FAILED,      /* the input could not be read */
  VEK_WRITE_FAILED,     /* the output could not be written */
  VEK_OUT_OF_MEMORY,    /* memory could not be obtained */
  VEK_BAD_ARGUMENT,     /* a null, out-of-range or conflicting argument, or a call out of order */
  VEK_OUTPUT_TOO_SMALL, /* the caller's fixed output buffer cannot hold the result */
  VEK_OUTPUT_LIMIT      /* the stream restores more than the decoder's output limit */
} vek_status;

/* A short text for a status, such as "Corrupt stream"; never null. */
VEK_API const char* vek_status_message(vek_status status);

/* The library's own version (the headers' is VEK_VERSION_NUMBER). */
VEK_API unsigned vek_version_number(void);
VEK_API const char* vek_version_string(void);

/* The most one stream holds: positions are signed 32-bit and the encoder
 * reads one block ahead. A larger input is compressed as several streams,
 * one after the other: the first VEK_MAX_INPUT_SIZE bytes make a stream of
 * their own (byte for byte what they make alone), and the rest goes on in
 * the next. Restoring them takes a concatenated decoder
 * (vek_decoder_set_concatenated). An input of up to this size is one
 * stream. */
#define VEK_MAX_INPUT_SIZE ((int64_t)2147352575)

/* Room enough for vek_compress on an input of size bytes: twice the growth
 * of random bytes (size + size / 8 + 256 per stream; random data grows by
 * 13% at 1 KB, 0.8% at 128 KiB, 0.2% at 4 MiB). The format keeps nothing
 * stored raw, so an input crafted against the models might need more:
 * vek_compress then reports VEK_OUTPUT_TOO_SMALL and never writes past
 * capacity. 0 when the bound does not fit in a size_t. */
VEK_API size_t vek_compress_bound(size_t size);

/* Caller-owned buffers of a stream call: the call reads src[pos..size) and
 * writes dst[pos..size), advancing pos by what it used and what it made. */
typedef struct vek_in_buffer {
  const void* src;
  size_t size;
  size_t pos;
} vek_in_buffer;

typedef struct vek_out_buffer {
  void* dst;
  size_t size;
  size_t pos;
} vek_out_buffer;

/* After a VEK_FINISH or VEK_FLUSH call that returned VEK_OK, the calls that
 * complete it must pass the same action and the unread rest of the same
 * input (in->src + in->pos and in->size - in->pos as the last call left
 * them) until VEK_STREAM_END: new input, another action or other input is
 * refused with VEK_BAD_ARGUMENT (and nothing is taken). A reset starts
 * over. */
typedef enum vek_action {
  VEK_RUN = 0,    /* more input may follow */
  VEK_FINISH = 1, /* this call's input is the last */
  VEK_FLUSH = 2   /* encoding only: end the stream here, so that everything given so far restores */
} vek_action;

/* Counters since the handle's creation or last reset (across every stream
 * an encoder wrote, or a concatenated decoder read): in = input bytes taken
 * (decoding: compressed bytes the decoder has used), out = bytes produced
 * so far (encoding: the compressed bytes made, some still held inside),
 * blocks = data blocks of up to 131072 bytes finished, streams = streams
 * whose end has been coded (encoding) or decoded. */
typedef struct vek_progress {
  int64_t in;
  int64_t out;
  int64_t blocks;
  int64_t streams;
} vek_progress;

/* ---- compressing --------------------------------------------------------- */

typedef struct vek_encoder vek_encoder;

/* Obtains the window; the first call obtains the level's match finder. Up
 * to about 266 MiB in all, resident only as the tables are used. */
VEK_API vek_status vek_encoder_create(vek_encoder** encoder);
VEK_API void vek_encoder_destroy(vek_encoder* encoder);

/* Match finders run one slice ahead of the parser on threads - 1 more
 * threads (at most VEK_MAX_THREADS in all); 0 takes the cores this process
 * may run on. The compressed bytes are the same for every count. Only
 * before a stream's first call (or after a reset). */
#define VEK_MAX_THREADS 5
VEK_API vek_status vek_encoder_set_threads(vek_encoder* encoder, int threads);
/* The cores this process may run on (its affinity mask, not the machine's
 * count), at least 1: what a thread count of 0 takes, before the cap. */
VEK_API int vek_usable_cores(void);

/* The compression level: 1 is the fastest, 9 (or 0, the default) the
 * smallest output. Every level writes a stream every decoder restores; the
 * lower ones search and parse less, and need less memory. Levels 1 to 4
 * run on one thread whatever vek_encoder_set_threads asked for. Only before
 * a stream's first call (or after a reset). */
#define VEK_LEVEL_MIN 1
#define VEK_LEVEL_MAX 9
#define VEK_LEVEL_DEFAULT 9
VEK_API vek_status vek_encoder_set_level(vek_encoder* encoder, int level);

/* Compresses from in to out. Returns VEK_OK while the stream goes on (call
 * again with more input, or with more room if out is full: output may be
 * waiting, see vek_encoder_pending; a call returns after each block of
 * 131072 input bytes it codes, so that callers can show progress),
 * VEK_STREAM_END once VEK_FINISH has consumed all input and every
 * compressed byte has been handed out, or an error, after which only reset
 * or destroy are accepted.
 *
 * VEK_FLUSH, in the manner of liblzma's LZMA_FULL_FLUSH: call with it (and
 * the same rest of input) until it returns VEK_STREAM_END; by then every
 * byte given so far is in a finished stream and handed out, so what has
 * been written restores on its own (with a concatenated decoder, once
 * there is more than one stream). Later input, with any action, starts a
 * new stream on the same tables, keeping level and threads; the streams
 * restore one after the other. A flush costs about 12 bytes and what the
 * models had learnt. A flush with nothing given since the last stream
 * ended writes nothing; so does a VEK_FINISH right after a flush. */
VEK_API vek_status vek_compress_stream(vek_encoder* encoder, vek_out_buffer* out, vek_in_buffer* in,
                                       vek_action action);
/* Compressed bytes ready to be handed out by the next call. */
VEK_API size_t vek_encoder_pending(const vek_encoder* encoder);
VEK_API vek_status vek_encoder_progress(const vek_encoder* encoder, vek_progress* progress);

/* Starts a new stream on the same tables (keeping threads and level). */
VEK_API vek_status vek_encoder_reset(vek_encoder* encoder);

/* A whole buffer into dst (capacity bytes; vek_compress_bound is always
 * enough); *written receives the size. VEK_OUTPUT_TOO_SMALL if it does not
 * fit. threads and level as for vek_encoder_set_threads and
 * vek_encoder_set_level. */
VEK_API vek_status vek_compress(void* dst, size_t capacity, size_t* written, const void* src, size_t size,
                                int threads, int level);

/* ---- decompressing ------------------------------------------------------- */

typedef struct vek_decoder vek_decoder;

/* Obtains the tables: about 130 MiB of address space. */
VEK_API vek_status vek_decoder_create(vek_decoder** decoder);
VEK_API void vek_decoder_destroy(vek_decoder* decoder);

/* The most bytes the decoder may restore; past it a stream call reports
 * VEK_OUTPUT_LIMIT. Untrusted input deserves one: a valid stream of 56 KB
 * can restore 2 GiB (a long run of repeated matches costs almost nothing),
 * a ratio near 38000 to 1. 0 (the default) is no limit. */
VEK_API vek_status vek_decoder_set_output_limit(vek_decoder* decoder, uint64_t max_bytes);

/* Concatenated input, in the manner of liblzma's LZMA_CONCATENATED (0, the
 * default: off; kept across resets): when a stream ends and input remains,
 * or more arrives, the decoder restores it as the next stream, on the same
 * tables, and hands out the streams' bytes one after the other.
 * VEK_STREAM_END then comes only with VEK_FINISH, once every byte given
 * has been used and the last stream has ended. Streams have no magic
 * number (the first byte of each is 0), so bytes after the last stream
 * that do not restore as one are reported as the damaged stream they look
 * like (VEK_CORRUPT_STREAM or VEK_TRUNCATED_STREAM), with the offset where
 * that stream began in vek_decoder_error_detail; nothing is skipped, zero
 * bytes included. No bytes after the last stream is fine. The output
 * limit counts every stream's bytes. */
VEK_API vek_status vek_decoder_set_concatenated(vek_decoder* decoder, int on);

/* Restores from in to out, handing out bytes as they are decoded (all but
 * the few of a filtered block whose filter is not undone yet), so part of
 * a stream already gives data. Unless concatenated, the decoder stops at
 * the end of the stream: VEK_STREAM_END then means every restored byte has
 * been handed out, and in->pos stops right after the stream's last byte
 * (bytes behind it are left to the caller). VEK_OK: call again with more
 * input or more room (a call also returns after each block it restores).
 * VEK_FINISH says no input follows, so a stream that has not ended is
 * VEK_TRUNCATED_STREAM. */
VEK_API vek_status vek_decompress_stream(vek_decoder* decoder, vek_out_buffer* out, vek_in_buffer* in,
                                         vek_action action);
/* Restored bytes ready to be handed out by the next call. */
VEK_API size_t vek_decoder_pending(const vek_decoder* decoder);
VEK_API vek_status vek_decoder_progress(const vek_decoder* decoder, vek_progress* progress);

/* A finer reason for the last VEK_CORRUPT_STREAM or VEK_TRUNCATED_STREAM,
 * such as "match of length 0" (concatenated: "match of length 0, in the
 * stream that begins at byte 4096"); never null. */
VEK_API const char* vek_decoder_error_detail(const vek_decoder* decoder);

/* Starts a new stream on the same tables (keeping the output limit and the
 * concatenated setting). */
VEK_API vek_status vek_decoder_reset(vek_decoder* decoder);

/* A whole stream (and nothing after it: VEK_TRAILING_DATA) into dst;
 * *written receives the size. VEK_OUTPUT_TOO_SMALL if it does not fit. */
VEK_API vek_status vek_decompress(void* dst, size_t capacity, size_t* written, const void* src, size_t size);

/* The same for one or more streams one after the other (what vek_compress
 * makes of an input past VEK_MAX_INPUT_SIZE, or files joined end to end):
 * their bytes in order into dst. Bytes after the last stream are an error,
 * as for vek_decoder_set_concatenated; the detail is not kept, use a
 * decoder to see it. */
VEK_API vek_status vek_decompress_concatenated(void* dst, size_t capacity, size_t* written, const void* src,
                                               size_t size);

#ifdef __cplusplus
}
#endif

#endif /* VEK_VEK_H */
