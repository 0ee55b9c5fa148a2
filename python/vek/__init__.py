"""VEK compression for Python, in the manner of the standard lzma and bz2 modules.

    data = vek.compress(b"...")            # level 9, the default; threads=1
    data = vek.compress(b"...", 1, threads=2)
    vek.decompress(data)                   # every stream, one after the other
    c = vek.VekCompressor(); c.compress(chunk) ... c.flush()
    d = vek.VekDecompressor(); d.decompress(chunk, max_length=-1)
    with vek.open("file.vek", "wt", encoding="utf-8") as f: f.write("text")

Errors in the data raise VekError with the library's message; bytes after
a complete stream that do not decode are an error naming their offset, never
dropped. level runs from 1 (fastest) to 9 (the default, the smallest
output); every level's data restores with decompress.
"""

import builtins
import io
import os
import _compression

from ._vek import (LEVEL_DEFAULT, MAX_THREADS, VERSION, VekCompressor, VekDecompressor, VekError, compress,
                   decompress)

__all__ = ["VekCompressor", "VekDecompressor", "VekError", "VekFile", "compress", "decompress", "open",
           "LEVEL_DEFAULT", "MAX_THREADS", "VERSION"]

_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2


class _StreamsReader(_compression.DecompressReader):
    """The standard reader of concatenated streams, but bytes after a complete
    stream that do not decode are an error naming their offset (a stream has
    no magic number, so junk cannot be told from a damaged stream)."""

    def __init__(self, fp):
        super().__init__(fp, VekDecompressor)
        self._start = 0  # offset of the stream being decoded
        self._fed = 0  # bytes given to its decompressor

    def _rewind(self):
        super()._rewind()
        self._start = self._fed = 0

    def _decompress(self, raw, size):
        self._fed += len(raw)
        try:
            return self._decompressor.decompress(raw, size)
        except VekError as e:
            if self._start == 0:
                raise
            raise VekError(f"Data after the end of the stream at offset {self._start}: {e}") from None

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if not size or self._eof:
            return b""
        data = None
        while not data:
            done = self._decompressor
            if done.eof:
                raw = done.unused_data or self._fp.read(_compression.BUFFER_SIZE)
                if not raw:
                    break
                self._start += self._fed - len(done.unused_data)
                self._fed = 0
                self._decompressor = VekDecompressor()
            elif done.needs_input:
                raw = self._fp.read(_compression.BUFFER_SIZE)
                if not raw and self._start:
                    raise VekError(f"Data after the end of the stream at offset {self._start}: Truncated stream")
                if not raw:
                    raise EOFError("Compressed file ended before the end-of-stream marker was reached")
            else:
                raw = b""
            data = self._decompress(raw, size)
        if not data:
            self._eof = True
            self._size = self._pos
            return b""
        self._pos += len(data)
        return data


class VekFile(_compression.BaseStream):
    """A file object that compresses on write and restores on read.

    filename is a path or a file object; mode is "r", "w", "x" or "a" (binary).
    Reading takes concatenated streams as one, as the lzma module does, so
    what mode "a" appends reads back. level and threads are for writing
    (the defaults: VekCompressor's).
    """

    def __init__(self, filename=None, mode="r", *, threads=None, level=None):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        if mode in ("r", "rb"):
            if level is not None or threads is not None:
                raise ValueError("Cannot specify a level or threads when opening a file for reading")
            mode_code = _MODE_READ
        elif mode in ("w", "wb", "a", "ab", "x", "xb"):
            mode_code = _MODE_WRITE
            given = {"level": level, "threads": threads}
            self._compressor = VekCompressor(**{k: v for k, v in given.items() if v is not None})
            self._pos = 0
        else:
            raise ValueError("Invalid mode: {!r}".format(mode))
        if isinstance(filename, (str, bytes, os.PathLike)):
            if "b" not in mode:
                mode += "b"
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        self._mode = mode_code
        if self._mode == _MODE_READ:
            self._buffer = io.BufferedReader(_StreamsReader(self._fp))

    def close(self):
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
                self._buffer = None
            elif self._mode == _MODE_WRITE:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED

    @property
    def closed(self):
        return self._mode == _MODE_CLOSED

    @property
    def name(self):
        self._check_not_closed()
        return self._fp.name

    @property
    def mode(self):
        return "wb" if self._mode == _MODE_WRITE else "rb"

    def fileno(self):
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def readable(self):
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def peek(self, size=-1):
        self._check_can_read()
        return self._buffer.peek(size)

    def read(self, size=-1):
        self._check_can_read()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readline(self, size=-1):
        self._check_can_read()
        return self._buffer.readline(size)

    def write(self, data):
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        self._fp.write(self._compressor.compress(data))
        self._pos += length
        return length

    def seek(self, offset, whence=io.SEEK_SET):
        self._check_can_seek()
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos


def open(filename, mode="rb", *, threads=None, level=None, encoding=None, errors=None, newline=None):
    """Opens a VEK file in binary ("r", "w", "x", "a", with or without "b")
    or text mode ("rt", "wt", "xt", "at"), like lzma.open."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError("Invalid mode: {!r}".format(mode))
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary = VekFile(filename, mode.replace("t", ""), threads=threads, level=level)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
