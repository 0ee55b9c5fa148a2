// The Python binding: the C interface wrapped for the vek package, whose
// Python side (vek/__init__.py) adds the file object. Input is read through
// the buffer protocol without a copy, and the interpreter lock is released
// while bytes are coded.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "vek/vek.h"

namespace py = pybind11;

namespace {

py::object vek_error;  // vek.VekError, set at import

[[noreturn]] void raise_status(vek_status s, const vek_decoder* d = nullptr) {
  std::string text = vek_status_message(s);
  if (s == VEK_CORRUPT_STREAM && d != nullptr) text += std::string(" (") + vek_decoder_error_detail(d) + ")";
  if (s == VEK_OUT_OF_MEMORY) throw std::bad_alloc();
  PyErr_SetString(vek_error.ptr(), text.c_str());
  throw py::error_already_set();
}

// A read-only view of any bytes-like object, kept for the call.
struct View {
  py::buffer_info info;
  const uint8_t* data;
  size_t size;
  explicit View(const py::buffer& b) : info(b.request()) {
    if (!PyBuffer_IsContiguous(info.view(), 'C')) throw py::value_error("a contiguous buffer is needed");
    data = static_cast<const uint8_t*>(info.ptr);
    size = size_t(info.size) * size_t(info.itemsize);
  }
};

// Output gathered in a string that grows as the coder needs room.
struct Sink {
  std::string bytes;
  size_t used = 0;
  vek_out_buffer room(size_t want) {
    if (bytes.size() - used < want) bytes.resize(used + want + bytes.size() / 2);
    return vek_out_buffer{bytes.data(), bytes.size(), used};
  }
  py::bytes take() { return py::bytes(bytes.data(), used); }
};

constexpr size_t kRoom = size_t{1} << 16;

void check_level(int level) {
  if (level < 0 || level > VEK_LEVEL_MAX) throw py::value_error("level must be 1 to 9 (0: the default, 9)");
}

vek_encoder* new_encoder(int threads, int level) {
  check_level(level);
  vek_encoder* e = nullptr;
  vek_status s = vek_encoder_create(&e);
  if (s == VEK_OK) s = vek_encoder_set_threads(e, threads);
  if (s == VEK_OK) s = vek_encoder_set_level(e, level);
  if (s != VEK_OK) {
    vek_encoder_destroy(e);
    if (s == VEK_BAD_ARGUMENT)
      throw py::value_error("threads must be 0 (the usable cores) or 1 to " +
                            std::to_string(VEK_MAX_THREADS));
    raise_status(s);
  }
  return e;
}

// Runs the encoder over in with the lock released; returns the last status.
vek_status encode(vek_encoder* e, vek_in_buffer& in, Sink& sink, vek_action action) {
  py::gil_scoped_release unlocked;
  vek_status s = VEK_OK;
  for (;;) {
    vek_out_buffer out = sink.room(kRoom);
    s = vek_compress_stream(e, &out, &in, action);
    sink.used = out.pos;
    if (s != VEK_OK) break;
    if (in.pos == in.size && action == VEK_RUN && vek_encoder_pending(e) == 0) break;
  }
  return s;
}

py::bytes compress(const py::buffer& data, int threads, int level) {
  View v(data);
  vek_encoder* e = new_encoder(threads, level);
  vek_in_buffer in{v.data, v.size, 0};
  Sink sink;
  vek_status s;
  try {
    s = encode(e, in, sink, VEK_FINISH);
  } catch (...) {
    vek_encoder_destroy(e);
    throw;
  }
  vek_encoder_destroy(e);
  if (s != VEK_STREAM_END) raise_status(s);
  return sink.take();
}

py::bytes decompress(const py::buffer& data) {
  View v(data);
  vek_decoder* d = nullptr;
  vek_status s = vek_decoder_create(&d);
  if (s != VEK_OK) raise_status(s);
  vek_in_buffer in{v.data, v.size, 0};
  Sink sink;
  try {
    py::gil_scoped_release unlocked;
    do {
      vek_out_buffer out = sink.room(kRoom + v.size);
      s = vek_decompress_stream(d, &out, &in, VEK_FINISH);
      sink.used = out.pos;
    } while (s == VEK_OK);
  } catch (...) {
    vek_decoder_destroy(d);
    throw;
  }
  if (s == VEK_STREAM_END && in.pos < in.size) s = VEK_TRAILING_DATA;
  if (s != VEK_STREAM_END) {
    try {
      raise_status(s, d);
    } catch (...) {
      vek_decoder_destroy(d);
      throw;
    }
  }
  vek_decoder_destroy(d);
  return sink.take();
}

class Compressor {
 public:
  Compressor(int threads, int level) : e_(new_encoder(threads, level)) {}
  ~Compressor() { vek_encoder_destroy(e_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  py::bytes compress(const py::buffer& data) {
    View v(data);
    std::lock_guard<std::mutex> lock(mu_);
    if (flushed_) throw py::value_error("Compressor has been flushed");
    vek_in_buffer in{v.data, v.size, 0};
    Sink sink;
    const vek_status s = encode(e_, in, sink, VEK_RUN);
    if (s != VEK_OK) raise_status(s);
    return sink.take();
  }

  py::bytes flush() {
    std::lock_guard<std::mutex> lock(mu_);
    if (flushed_) throw py::value_error("Repeated call to flush()");
    flushed_ = true;
    vek_in_buffer in{nullptr, 0, 0};
    Sink sink;
    const vek_status s = encode(e_, in, sink, VEK_FINISH);
    if (s != VEK_STREAM_END) raise_status(s);
    return sink.take();
  }

 private:
  vek_encoder* e_;
  std::mutex mu_;
  bool flushed_ = false;
};

class Decompressor {
 public:
  Decompressor() {
    const vek_status s = vek_decoder_create(&d_);
    if (s != VEK_OK) raise_status(s);
  }
  ~Decompressor() { vek_decoder_destroy(d_); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // As lzma.LZMADecompressor.decompress: at most max_length bytes (all when
  // negative); input not yet used is kept for the next call.
  py::bytes decompress(const py::buffer& data, Py_ssize_t max_length) {
    View v(data);
    std::lock_guard<std::mutex> lock(mu_);
    if (eof_) {
      PyErr_SetString(PyExc_EOFError, "End of stream already reached");
      throw py::error_already_set();
    }
    const uint8_t* src = v.data;
    size_t size = v.size;
    if (!held_.empty()) {
      held_.append(reinterpret_cast<const char*>(v.data), v.size);
      src = reinterpret_cast<const uint8_t*>(held_.data());
      size = held_.size();
    }
    vek_in_buffer in{src, size, 0};
    Sink sink;
    const size_t limit = max_length < 0 ? SIZE_MAX : size_t(max_length);
    vek_status s = VEK_OK;
    {
      py::gil_scoped_release unlocked;
      while (sink.used < limit) {
        vek_out_buffer out = sink.room(std::min(kRoom, limit - sink.used));
        out.size = std::min(out.size, sink.used + (limit - sink.used));
        s = vek_decompress_stream(d_, &out, &in, VEK_RUN);
        const bool made = out.pos > sink.used;
        sink.used = out.pos;
        if (s != VEK_OK) break;
        if (!made && in.pos == in.size && vek_decoder_pending(d_) == 0) break;
      }
    }
    if (s != VEK_OK && s != VEK_STREAM_END) raise_status(s, d_);
    std::string rest(reinterpret_cast<const char*>(src) + in.pos, size - in.pos);
    if (s == VEK_STREAM_END) {
      eof_ = true;
      needs_input_ = false;
      unused_ = rest;
      held_.clear();
    } else {
      held_ = std::move(rest);
      // More may come without input while some is held or the limit was hit.
      needs_input_ = held_.empty() && sink.used < limit;
    }
    return sink.take();
  }

  bool eof() const { return eof_; }
  py::bytes unused_data() const { return py::bytes(unused_); }
  bool needs_input() const { return needs_input_; }

 private:
  vek_decoder* d_ = nullptr;
  std::mutex mu_;
  std::string held_;
  std::string unused_;
  bool eof_ = false;
  bool needs_input_ = true;
};

}  // namespace

PYBIND11_MODULE(_vek, m) {
  m.doc() = "VEK compression: the C library's interface for the vek package";
  vek_error = py::reinterpret_steal<py::object>(PyErr_NewException("vek.VekError", nullptr, nullptr));
  m.attr("VekError") = vek_error;
  m.attr("VERSION") = vek_version_string();
  m.attr("MAX_THREADS") = VEK_MAX_THREADS;
  m.def("compress", &compress, py::arg("data"), py::arg("threads") = 1, py::arg("level") = 9);
  m.def("decompress", &decompress, py::arg("data"));
  py::class_<Compressor>(m, "VekCompressor")
      .def(py::init<int, int>(), py::arg("threads") = 1, py::arg("level") = 9)
      .def("compress", &Compressor::compress, py::arg("data"))
      .def("flush", &Compressor::flush);
  py::class_<Decompressor>(m, "VekDecompressor")
      .def(py::init<>())
      .def("decompress", &Decompressor::decompress, py::arg("data"), py::arg("max_length") = -1)
      .def_property_readonly("eof", &Decompressor::eof)
      .def_property_readonly("unused_data", &Decompressor::unused_data)
      .def_property_readonly("needs_input", &Decompressor::needs_input);
}
