// Handles kept for the whole fuzzing process. A new encoder or decoder maps
// its tables (258 and 130 MiB) and faults their pages in again; a reset
// forgets only what the last stream touched. So a target takes the
// process's own handle, reset, for each input.
//
// A reset that forgets too little would make one input's result depend on
// the inputs before it. Every 32nd input therefore runs a
// second time on new handles, and the two results must agree.
// VEK_FUZZ_FRESH=1 in the environment makes every input use new handles
// (slow, as before), to rule the reuse out when a finding puzzles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "vek/vek.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VEK_FUZZ_LSAN 1
#endif
#endif

// VEK_FUZZ_CROSS_CHECK=N changes the interval (1: every input, as for
// replaying a sequence of inputs that made a reset decoder differ).
inline unsigned cross_check_every() {
  static const unsigned every = [] {
    const char* v = std::getenv("VEK_FUZZ_CROSS_CHECK");
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? unsigned(n) : 32u;
  }();
  return every;
}

inline bool fresh_handles_only() {
  static const bool fresh = [] {
    const char* v = std::getenv("VEK_FUZZ_FRESH");
    return v != nullptr && *v != '\0' && *v != '0';
  }();
  return fresh;
}

// VEK_FUZZ_RECORD=DIR writes every input, in order, to DIR/00000000 and so
// on: replaying them (the target given the files) compares two builds on the
// same inputs, whatever their coverage makes the fuzzer choose.
inline void record_input(const uint8_t* data, size_t size) {
  static const char* const dir = std::getenv("VEK_FUZZ_RECORD");
  static unsigned n = 0;
  if (dir == nullptr) return;
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%08u", dir, n++);
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::fprintf(stderr, "fuzz: cannot record the input as %s\n", path);
    std::abort();
  }
}

// Whether this input also runs on new handles (the first only when every
// input does: the kept handles are new then anyway).
inline bool cross_check_due() {
  static unsigned inputs = 0;
  return !fresh_handles_only() && ++inputs % cross_check_every() == 0;
}

inline vek_status handle_create(vek_encoder** e) { return vek_encoder_create(e); }
inline vek_status handle_create(vek_decoder** d) { return vek_decoder_create(d); }
inline vek_status handle_reset(vek_encoder* e) { return vek_encoder_reset(e); }
inline vek_status handle_reset(vek_decoder* d) { return vek_decoder_reset(d); }
inline void handle_destroy(vek_encoder* e) { vek_encoder_destroy(e); }
inline void handle_destroy(vek_decoder* d) { vek_decoder_destroy(d); }

// The library maps its handles outside the heap, where the leak checker
// does not look: the heap blocks a kept handle holds would be reported as
// leaked unless its memory is scanned too.
template <class H>
void scan_for_leaks([[maybe_unused]] H* h) {
#ifdef VEK_FUZZ_LSAN
  __lsan_register_root_region(h, sizeof *h);
#endif
}

// Kept handles per type, by slot: the round trip keeps an encoder per level,
// since a level of other table sizes frees the tables and maps new ones.
inline constexpr int kKeptSlots = 10;

template <class H>
H*& kept_handle(int slot) {
  static H* h[kKeptSlots] = {};
  return h[slot];
}

// A handle ready for a new stream: the kept one, reset, unless fresh (or
// VEK_FUZZ_FRESH) asks for a new one. Null only when the tables cannot be
// had, which is the machine, not the input. Hand it to handle_done after.
template <class H>
H* handle_take(bool fresh, int slot = 0) {
  H* h = nullptr;
  if (fresh || fresh_handles_only()) return handle_create(&h) == VEK_OK ? h : nullptr;
  H*& kept = kept_handle<H>(slot);
  if (kept == nullptr) {
    if (handle_create(&kept) != VEK_OK) return kept = nullptr;
    scan_for_leaks(kept);
    return kept;
  }
  if (handle_reset(kept) != VEK_OK) {
    std::fprintf(stderr, "fuzz: resetting a kept handle failed\n");
    std::abort();
  }
  return kept;
}

template <class H>
void handle_done(H* h, int slot = 0) {
  if (h != kept_handle<H>(slot)) handle_destroy(h);
}
