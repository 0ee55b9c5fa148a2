// The Python binding: the C interface wrapped for the vek package, whose
// Python side (vek/__init__.py) adds the file object. Input is read through
// the buffer protocol without a copy, and the interpreter lock is released
// while bytes are coded. A compressor or decompressor shared by threads
// serialises them on its own lock, which is never waited for while the
// interpreter lock is held (the thread inside needs that back to finish).
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "vek/vek.h"

namespace py = pybind11;

namespace {

py::object vek_error;  // vek.VekError, set at import

// The library's text for s (with the decoder's detail of a corrupt stream).
std::string status_text(vek_status s, const vek_decoder* d = nullptr) {
  std::string text = vek_status_message(s);
  if (s == VEK_CORRUPT_STREAM && d != nullptr) text += std::string(" (") + vek_decoder_error_detail(d) + ")";
  return text;
}

[[noreturn]] void raise_text(vek_status s, const std::string& text) {
  if (s == VEK_OUT_OF_MEMORY) throw std::bad_alloc();
  PyErr_SetString(vek_error.ptr(), text.c_str());
  throw py::error_already_set();
}

[[noreturn]] void raise_status(vek_status s) { raise_text(s, status_text(s)); }

using Encoder = std::unique_ptr<vek_encoder, decltype(&vek_encoder_destroy)>;
using Decoder = std::unique_ptr<vek_decoder, decltype(&vek_decoder_destroy)>;

Decoder new_decoder() {
  vek_decoder* d = nullptr;
  const vek_status s = vek_decoder_create(&d);
  if (s != VEK_OK) raise_status(s);
  return Decoder(d, vek_decoder_destroy);
}

// As lzma's coders: their state cannot be written out, at any protocol.
py::object refuse_pickle(const py::object& self, const py::object&) {
  PyErr_Format(PyExc_TypeError, "cannot pickle '%.200s' object", Py_TYPE(self.ptr())->tp_name);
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
  if (level < 0 || level > VEK_LEVEL_MAX)
    throw py::value_error("level must be " + std::to_string(VEK_LEVEL_MIN) + " to " +
                          std::to_string(VEK_LEVEL_MAX) + " (0: the default, " +
                          std::to_string(VEK_LEVEL_DEFAULT) + ")");
}

Encoder new_encoder(int level, int threads) {
  check_level(level);
  vek_encoder* raw = nullptr;
  vek_status s = vek_encoder_create(&raw);
  Encoder e(raw, vek_encoder_destroy);
  if (s == VEK_OK) s = vek_encoder_set_threads(raw, threads);
  if (s == VEK_OK) s = vek_encoder_set_level(raw, level);
  if (s == VEK_BAD_ARGUMENT)
    throw py::value_error("threads must be 0 (the usable cores) or 1 to " + std::to_string(VEK_MAX_THREADS));
  if (s != VEK_OK) raise_status(s);
  return e;
}

// Runs the encoder over in; returns the last status. Called with the
// interpreter lock released.
vek_status encode(vek_encoder* e, vek_in_buffer& in, Sink& sink, vek_action action) {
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

py::bytes compress(const py::buffer& data, int level, int threads) {
  View v(data);
  Encoder e = new_encoder(level, threads);
  vek_in_buffer in{v.data, v.size, 0};
  Sink sink;
  vek_status s;
  {
    py::gil_scoped_release unlocked;
    s = encode(e.get(), in, sink, VEK_FINISH);
  }
  if (s != VEK_STREAM_END) raise_status(s);
  return sink.take();
}

// Every stream of data, one after the other, as lzma.decompress restores
// concatenated streams. Bytes after a complete stream that do not decode are
// never dropped: the error names the offset where they start.
py::bytes decompress(const py::buffer& data) {
  View v(data);
  Decoder d = new_decoder();
  vek_in_buffer in{v.data, v.size, 0};
  Sink sink;
  size_t start = 0;  // of the stream being decoded
  vek_status s;
  {
    py::gil_scoped_release unlocked;
    for (;;) {
      vek_out_buffer out = sink.room(kRoom + v.size);
      s = vek_decompress_stream(d.get(), &out, &in, VEK_FINISH);
      sink.used = out.pos;
      if (s == VEK_OK) continue;
      if (s != VEK_STREAM_END || in.pos == in.size) break;
      start = in.pos;
      s = vek_decoder_reset(d.get());
      if (s != VEK_OK) break;
    }
  }
  if (s != VEK_STREAM_END)
    raise_text(
        s, (start == 0 ? "" : "Data after the end of the stream at offset " + std::to_string(start) + ": ") +
               status_text(s, d.get()));
  return sink.take();
}

// The coders below are shared by threads in turn. Their lock is taken and
// held only while the interpreter lock is released, so neither is ever
// waited for while the other is held: a second caller waits for the first
// without blocking the interpreter. What the properties read is atomic.

// What one locked call leaves for the interpreter lock's side.
struct Outcome {
  vek_status status = VEK_OK;
  std::string error;  // a VekError's text, or empty
  const char* value_error = nullptr;
  bool eof_error = false;
};

[[noreturn]] void raise_outcome(const Outcome& o) {
  if (o.value_error != nullptr) throw py::value_error(o.value_error);
  if (o.eof_error) {
    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
    throw py::error_already_set();
  }
  raise_text(o.status, o.error);
}

class Compressor {
 public:
  Compressor(int level, int threads) : e_(new_encoder(level, threads)) {}

  py::bytes compress(const py::buffer& data) { return run(data, VEK_RUN); }
  py::bytes flush() { return run(py::bytes(), VEK_FINISH); }

 private:
  py::bytes run(const py::buffer& data, vek_action action) {
    View v(data);
    vek_in_buffer in{v.data, v.size, 0};
    Sink sink;
    Outcome o;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mu_);
      if (flushed_) {
        o.value_error = action == VEK_FINISH ? "Repeated call to flush()" : "Compressor has been flushed";
      } else {
        flushed_ = action == VEK_FINISH;
        o.status = encode(e_.get(), in, sink, action);
        if (o.status != (action == VEK_FINISH ? VEK_STREAM_END : VEK_OK)) o.error = status_text(o.status);
      }
    }
    if (o.value_error != nullptr || !o.error.empty()) raise_outcome(o);
    return sink.take();
  }

  Encoder e_;
  std::mutex mu_;
  bool flushed_ = false;
};

// One stream; what follows it is left in unused_data.
class Decompressor {
 public:
  Decompressor() : d_(new_decoder()) {}

  // As lzma.LZMADecompressor.decompress: at most max_length bytes (all when
  // negative); input not yet used is kept for the next call.
  py::bytes decompress(const py::buffer& data, Py_ssize_t max_length) {
    View v(data);
    const size_t limit = max_length < 0 ? SIZE_MAX : size_t(max_length);
    Sink sink;
    Outcome o;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mu_);
      if (eof_)
        o.eof_error = true;
      else
        o = run(v, limit, sink);
    }
    if (o.eof_error || !o.error.empty()) raise_outcome(o);
    return sink.take();
  }

  bool eof() const { return eof_; }
  // Written once, before eof is set, and never again.
  py::bytes unused_data() const { return eof_ ? py::bytes(unused_) : py::bytes(); }
  bool needs_input() const { return needs_input_; }

 private:
  Outcome run(const View& v, size_t limit, Sink& sink) {
    const uint8_t* src = v.data;
    size_t size = v.size;
    if (!held_.empty()) {
      held_.append(reinterpret_cast<const char*>(v.data), v.size);
      src = reinterpret_cast<const uint8_t*>(held_.data());
      size = held_.size();
    }
    vek_in_buffer in{src, size, 0};
    Outcome o;
    // Whatever the decoder hands out, up to the limit; it stops when a call
    // neither takes input nor gives output (it needs more input).
    while (sink.used < limit) {
      vek_out_buffer out = sink.room(std::min(kRoom, limit - sink.used));
      out.size = std::min(out.size, limit);
      const size_t taken = in.pos;
      o.status = vek_decompress_stream(d_.get(), &out, &in, VEK_RUN);
      const bool made = out.pos > sink.used;
      sink.used = out.pos;
      if (o.status != VEK_OK || (!made && in.pos == taken)) break;
    }
    if (o.status != VEK_OK && o.status != VEK_STREAM_END) {
      o.error = status_text(o.status, d_.get());
      return o;
    }
    std::string rest(reinterpret_cast<const char*>(src) + in.pos, size - in.pos);
    if (o.status == VEK_STREAM_END) {
      unused_ = std::move(rest);
      held_.clear();
      needs_input_ = false;
      eof_ = true;
    } else {
      held_ = std::move(rest);
      // As lzma's: more may come without input while input is held or the
      // limit was reached.
      needs_input_ = held_.empty() && sink.used < limit;
    }
    return o;
  }

  Decoder d_;
  std::mutex mu_;
  std::string held_;
  std::string unused_;
  std::atomic<bool> eof_ = false;
  std::atomic<bool> needs_input_ = true;
};

}  // namespace

PYBIND11_MODULE(_vek, m) {
  m.doc() = "VEK compression: the C library's interface for the vek package";
  vek_error = py::reinterpret_steal<py::object>(PyErr_NewException("vek.VekError", nullptr, nullptr));
  m.attr("VekError") = vek_error;
  m.attr("VERSION") = vek_version_string();
  m.attr("MAX_THREADS") = VEK_MAX_THREADS;
  m.attr("LEVEL_DEFAULT") = VEK_LEVEL_DEFAULT;
  // The level second, as zlib and bz2 take it; threads by keyword only.
  m.def("compress", &compress, py::arg("data"), py::arg("level") = VEK_LEVEL_DEFAULT, py::kw_only(),
        py::arg("threads") = 1);
  m.def("decompress", &decompress, py::arg("data"));
  py::class_<Compressor>(m, "VekCompressor")
      .def(py::init<int, int>(), py::arg("level") = VEK_LEVEL_DEFAULT, py::kw_only(), py::arg("threads") = 1)
      .def("compress", &Compressor::compress, py::arg("data"))
      .def("flush", &Compressor::flush)
      .def("__reduce_ex__", &refuse_pickle);
  py::class_<Decompressor>(m, "VekDecompressor")
      .def(py::init<>())
      .def("__reduce_ex__", &refuse_pickle)
      .def("decompress", &Decompressor::decompress, py::arg("data"), py::arg("max_length") = -1)
      .def_property_readonly("eof", &Decompressor::eof)
      .def_property_readonly("unused_data", &Decompressor::unused_data)
      .def_property_readonly("needs_input", &Decompressor::needs_input);
}
