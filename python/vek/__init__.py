"""VEK compression for Python, in the manner of the standard lzma and bz2 modules.

    data = vek.compress(b"...")            # threads=1, level=9
    vek.decompress(data)
    c = vek.VekCompressor(); c.compress(chunk) ... c.flush()
    d = vek.VekDecompressor(); d.decompress(chunk, max_length=-1)
    with vek.open("file.vek", "wt", encoding="utf-8") as f: f.write("text")

Errors in the data raise VekError with the library's message. level runs
from 1 (fastest) to 9 (the default, the smallest output); every level's
data restores with decompress.
"""

import builtins
import io
import os
import _compression

from ._vek import MAX_THREADS, VERSION, VekCompressor, VekDecompressor, VekError, compress, decompress

__all__ = ["VekCompressor", "VekDecompressor", "VekError", "VekFile", "compress", "decompress", "open",
           "MAX_THREADS", "VERSION"]

_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2


class VekFile(_compression.BaseStream):
    """A file object that compresses on write and restores on read.

    filename is a path or a file object; mode is "r", "w", "x" or "a" (binary).
    Reading takes concatenated streams as one, as the lzma module does.
    """

    def __init__(self, filename=None, mode="r", *, threads=1, level=9):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        if mode in ("r", "rb"):
            mode_code = _MODE_READ
        elif mode in ("w", "wb", "a", "ab", "x", "xb"):
            mode_code = _MODE_WRITE
            self._compressor = VekCompressor(threads=threads, level=level)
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
            raw = _compression.DecompressReader(self._fp, VekDecompressor, trailing_error=VekError)
            self._buffer = io.BufferedReader(raw)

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


def open(filename, mode="rb", *, threads=1, level=9, encoding=None, errors=None, newline=None):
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
