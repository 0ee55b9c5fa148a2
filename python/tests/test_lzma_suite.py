# The standard library's own lzma tests (CPython 3.11, Lib/test/test_lzma.py,
# under the Python Software Foundation License), adapted to the vek module so
# that it is held to the same behaviour. Names follow the original, so a diff
# against it shows every change.
#
# Left out, as they concern lzma's own formats, integrity checks, filter
# chains, memory limits or presets: the FORMAT_*/check/filters/memlimit
# arguments and their error cases, the raw, alone and xz decoders, the
# filter-property helpers and is_check_supported. Their vek counterparts:
# one format, written at levels 1 to 9 (level, the second positional
# argument), and a second stream at another level where the original mixes
# two formats.
#
# The one change of behaviour: bytes after the last complete stream that do
# not decode are an error naming their offset (a stream has no magic number,
# so junk cannot be told from a damaged stream), where lzma ignores them.
import _compression
import array
from io import BytesIO, UnsupportedOperation, DEFAULT_BUFFER_SIZE
import os
import pathlib
import pickle
import random
import sys
from test import support
import unittest

from test.support import _4G, bigmemtest
from test.support.os_helper import (
    TESTFN, unlink
)

import pytest

import vek
from vek import VekCompressor, VekDecompressor, VekError, VekFile

@pytest.fixture(autouse=True)
def _in_a_temporary_folder(tmp_path, monkeypatch):
    # The tests write TESTFN in the current folder, as under regrtest.
    monkeypatch.chdir(tmp_path)


class CompressorDecompressorTestCase(unittest.TestCase):

    # Test error cases.

    def test_simple_bad_args(self):
        self.assertRaises(TypeError, VekCompressor, [])
        self.assertRaises(TypeError, VekCompressor, level="asdf")
        self.assertRaises(TypeError, VekCompressor, threads="")
        # threads is taken by keyword only.
        self.assertRaises(TypeError, VekCompressor, 9, 1)

        self.assertRaises(TypeError, VekDecompressor, ())

        lzc = VekCompressor()
        self.assertRaises(TypeError, lzc.compress)
        self.assertRaises(TypeError, lzc.compress, b"foo", b"bar")
        self.assertRaises(TypeError, lzc.flush, b"blah")
        empty = lzc.flush()
        self.assertRaises(ValueError, lzc.compress, b"quux")
        self.assertRaises(ValueError, lzc.flush)

        lzd = VekDecompressor()
        self.assertRaises(TypeError, lzd.decompress)
        self.assertRaises(TypeError, lzd.decompress, b"foo", b"bar")
        lzd.decompress(empty)
        self.assertRaises(EOFError, lzd.decompress, b"quux")

    def test_decompressor_after_eof(self):
        lzd = VekDecompressor()
        lzd.decompress(COMPRESSED)
        self.assertRaises(EOFError, lzd.decompress, b"nyan")

    # Test VekDecompressor on known-good input data.

    def _test_decompressor(self, lzd, data, unused_data=b""):
        self.assertFalse(lzd.eof)
        out = lzd.decompress(data)
        self.assertEqual(out, INPUT)
        self.assertTrue(lzd.eof)
        self.assertEqual(lzd.unused_data, unused_data)

    def test_decompressor_auto(self):
        lzd = VekDecompressor()
        self._test_decompressor(lzd, COMPRESSED)

        lzd = VekDecompressor()
        self._test_decompressor(lzd, COMPRESSED_1)

    def test_decompressor_chunks(self):
        lzd = VekDecompressor()
        out = []
        for i in range(0, len(COMPRESSED), 10):
            self.assertFalse(lzd.eof)
            out.append(lzd.decompress(COMPRESSED[i:i+10]))
        out = b"".join(out)
        self.assertEqual(out, INPUT)
        self.assertTrue(lzd.eof)
        self.assertEqual(lzd.unused_data, b"")

    def test_decompressor_chunks_empty(self):
        lzd = VekDecompressor()
        out = []
        for i in range(0, len(COMPRESSED), 10):
            self.assertFalse(lzd.eof)
            out.append(lzd.decompress(b''))
            out.append(lzd.decompress(b''))
            out.append(lzd.decompress(b''))
            out.append(lzd.decompress(COMPRESSED[i:i+10]))
        out = b"".join(out)
        self.assertEqual(out, INPUT)
        self.assertTrue(lzd.eof)
        self.assertEqual(lzd.unused_data, b"")

    def test_decompressor_chunks_maxsize(self):
        lzd = VekDecompressor()
        max_length = 100
        out = []

        # Feed first half the input
        len_ = len(COMPRESSED) // 2
        out.append(lzd.decompress(COMPRESSED[:len_],
                                  max_length=max_length))
        self.assertFalse(lzd.needs_input)
        self.assertEqual(len(out[-1]), max_length)

        # Retrieve more data without providing more input
        out.append(lzd.decompress(b'', max_length=max_length))
        self.assertFalse(lzd.needs_input)
        self.assertEqual(len(out[-1]), max_length)

        # Retrieve more data while providing more input
        out.append(lzd.decompress(COMPRESSED[len_:],
                                  max_length=max_length))
        self.assertLessEqual(len(out[-1]), max_length)

        # Retrieve remaining uncompressed data
        while not lzd.eof:
            out.append(lzd.decompress(b'', max_length=max_length))
            self.assertLessEqual(len(out[-1]), max_length)

        out = b"".join(out)
        self.assertEqual(out, INPUT)
        self.assertEqual(lzd.unused_data, b"")

    def test_decompressor_inputbuf_1(self):
        # Test reusing input buffer after moving existing
        # contents to beginning
        lzd = VekDecompressor()
        out = []

        # Create input buffer and fill it
        self.assertEqual(lzd.decompress(COMPRESSED[:100],
                                        max_length=0), b'')

        # Retrieve some results, freeing capacity at beginning
        # of input buffer
        out.append(lzd.decompress(b'', 2))

        # Add more data that fits into input buffer after
        # moving existing data to beginning
        out.append(lzd.decompress(COMPRESSED[100:105], 15))

        # Decompress rest of data
        out.append(lzd.decompress(COMPRESSED[105:]))
        self.assertEqual(b''.join(out), INPUT)

    def test_decompressor_inputbuf_2(self):
        # Test reusing input buffer by appending data at the
        # end right away
        lzd = VekDecompressor()
        out = []

        # Create input buffer and empty it
        self.assertEqual(lzd.decompress(COMPRESSED[:200],
                                        max_length=0), b'')
        out.append(lzd.decompress(b''))

        # Fill buffer with new data
        out.append(lzd.decompress(COMPRESSED[200:280], 2))

        # Append some more data, not enough to require resize
        out.append(lzd.decompress(COMPRESSED[280:300], 2))

        # Decompress rest of data
        out.append(lzd.decompress(COMPRESSED[300:]))
        self.assertEqual(b''.join(out), INPUT)

    def test_decompressor_inputbuf_3(self):
        # Test reusing input buffer after extending it

        lzd = VekDecompressor()
        out = []

        # Create almost full input buffer
        out.append(lzd.decompress(COMPRESSED[:200], 5))

        # Add even more data to it, requiring resize
        out.append(lzd.decompress(COMPRESSED[200:300], 5))

        # Decompress rest of data
        out.append(lzd.decompress(COMPRESSED[300:]))
        self.assertEqual(b''.join(out), INPUT)

    def test_decompressor_unused_data(self):
        lzd = VekDecompressor()
        extra = b"fooblibar"
        self._test_decompressor(lzd, COMPRESSED + extra,
                                unused_data=extra)

    def test_decompressor_bad_input(self):
        lzd = VekDecompressor()
        self.assertRaises(VekError, lzd.decompress, COMPRESSED_BOGUS)

    def test_decompressor_bug_28275(self):
        # Test coverage for Issue 28275
        lzd = VekDecompressor()
        self.assertRaises(VekError, lzd.decompress, COMPRESSED_BOGUS)
        # Previously, a second call could crash due to internal inconsistency
        self.assertRaises(VekError, lzd.decompress, COMPRESSED_BOGUS)

    # Test that VekCompressor->VekDecompressor preserves the input data.

    def test_roundtrip_xz(self):
        lzc = VekCompressor()
        cdata = lzc.compress(INPUT) + lzc.flush()
        lzd = VekDecompressor()
        self._test_decompressor(lzd, cdata)

    def test_roundtrip_alone(self):
        lzc = VekCompressor(1)
        cdata = lzc.compress(INPUT) + lzc.flush()
        lzd = VekDecompressor()
        self._test_decompressor(lzd, cdata)

    def test_roundtrip_raw_empty(self):
        lzc = VekCompressor()
        cdata = lzc.compress(INPUT)
        cdata += lzc.compress(b'')
        cdata += lzc.compress(b'')
        cdata += lzc.compress(b'')
        cdata += lzc.flush()
        lzd = VekDecompressor()
        self._test_decompressor(lzd, cdata)

    def test_roundtrip_chunks(self):
        lzc = VekCompressor()
        cdata = []
        for i in range(0, len(INPUT), 10):
            cdata.append(lzc.compress(INPUT[i:i+10]))
        cdata.append(lzc.flush())
        cdata = b"".join(cdata)
        lzd = VekDecompressor()
        self._test_decompressor(lzd, cdata)

    def test_roundtrip_empty_chunks(self):
        lzc = VekCompressor()
        cdata = []
        for i in range(0, len(INPUT), 10):
            cdata.append(lzc.compress(INPUT[i:i+10]))
            cdata.append(lzc.compress(b''))
            cdata.append(lzc.compress(b''))
            cdata.append(lzc.compress(b''))
        cdata.append(lzc.flush())
        cdata = b"".join(cdata)
        lzd = VekDecompressor()
        self._test_decompressor(lzd, cdata)

    # VekDecompressor intentionally does not handle concatenated streams.

    def test_decompressor_multistream(self):
        lzd = VekDecompressor()
        self._test_decompressor(lzd, COMPRESSED + COMPRESSED_1,
                                unused_data=COMPRESSED_1)

    # Test with inputs larger than 4GiB.

    @support.skip_if_pgo_task
    @bigmemtest(size=_4G + 100, memuse=2)
    def test_compressor_bigmem(self, size):
        lzc = VekCompressor()
        cdata = lzc.compress(b"x" * size) + lzc.flush()
        ddata = vek.decompress(cdata)
        try:
            self.assertEqual(len(ddata), size)
            self.assertEqual(len(ddata.strip(b"x")), 0)
        finally:
            ddata = None

    @support.skip_if_pgo_task
    @bigmemtest(size=_4G + 100, memuse=3)
    def test_decompressor_bigmem(self, size):
        lzd = VekDecompressor()
        blocksize = 10 * 1024 * 1024
        block = random.randbytes(blocksize)
        try:
            input = block * (size // blocksize + 1)
            cdata = vek.compress(input)
            ddata = lzd.decompress(cdata)
            self.assertEqual(ddata, input)
        finally:
            input = cdata = ddata = None

    # Pickling raises an exception; there's no way to serialize a coder's state.

    def test_pickle(self):
        for proto in range(pickle.HIGHEST_PROTOCOL + 1):
            with self.assertRaises(TypeError):
                pickle.dumps(VekCompressor(), proto)
            with self.assertRaises(TypeError):
                pickle.dumps(VekDecompressor(), proto)

    @support.refcount_test
    def test_refleaks_in_decompressor___init__(self):
        gettotalrefcount = support.get_attribute(sys, 'gettotalrefcount')
        lzd = VekDecompressor()
        refs_before = gettotalrefcount()
        for i in range(100):
            lzd.__init__()
        self.assertAlmostEqual(gettotalrefcount() - refs_before, 0, delta=10)


class CompressDecompressFunctionTestCase(unittest.TestCase):

    # Test error cases:

    def test_bad_args(self):
        self.assertRaises(TypeError, vek.compress)
        self.assertRaises(TypeError, vek.compress, [])
        self.assertRaises(TypeError, vek.compress, b"", level="blah")
        # threads is taken by keyword only.
        self.assertRaises(TypeError, vek.compress, b"", 9, 1)

        self.assertRaises(TypeError, vek.decompress)
        self.assertRaises(TypeError, vek.decompress, [])

    # Test vek.decompress on known-good input data.

    def test_decompress_good_input(self):
        ddata = vek.decompress(COMPRESSED)
        self.assertEqual(ddata, INPUT)

        ddata = vek.decompress(COMPRESSED_1)
        self.assertEqual(ddata, INPUT)

    def test_decompress_incomplete_input(self):
        self.assertRaises(VekError, vek.decompress, COMPRESSED[:128])
        self.assertRaises(VekError, vek.decompress, COMPRESSED_1[:128])

    def test_decompress_bad_input(self):
        with self.assertRaises(VekError):
            vek.decompress(COMPRESSED_BOGUS)

    # Test that compress()->decompress() preserves the input data.

    def test_roundtrip(self):
        cdata = vek.compress(INPUT)
        ddata = vek.decompress(cdata)
        self.assertEqual(ddata, INPUT)

        # The level is the second positional argument, as in zlib and bz2.
        cdata = vek.compress(INPUT, 1)
        self.assertEqual(cdata, COMPRESSED_1)
        ddata = vek.decompress(cdata)
        self.assertEqual(ddata, INPUT)

    # Unlike VekDecompressor, decompress() *does* handle concatenated streams.

    def test_decompress_multistream(self):
        ddata = vek.decompress(COMPRESSED + COMPRESSED_1)
        self.assertEqual(ddata, INPUT * 2)

    # Data following the compressed stream(s) that does not decode is an
    # error naming its offset (lzma ignores it).

    def test_decompress_trailing_junk(self):
        with self.assertRaisesRegex(VekError, f"offset {len(COMPRESSED)}\\b"):
            vek.decompress(COMPRESSED + COMPRESSED_BOGUS)

    def test_decompress_multistream_trailing_junk(self):
        with self.assertRaisesRegex(VekError, f"offset {3 * len(COMPRESSED)}\\b"):
            vek.decompress(COMPRESSED * 3 + COMPRESSED_BOGUS)


class TempFile:
    """Context manager - creates a file, and deletes it on __exit__."""

    def __init__(self, filename, data=b""):
        self.filename = filename
        self.data = data

    def __enter__(self):
        with open(self.filename, "wb") as f:
            f.write(self.data)

    def __exit__(self, *args):
        unlink(self.filename)


class FileTestCase(unittest.TestCase):

    def test_init(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            pass
        with VekFile(BytesIO(), "w") as f:
            pass
        with VekFile(BytesIO(), "x") as f:
            pass
        with VekFile(BytesIO(), "a") as f:
            pass

    def test_init_with_PathLike_filename(self):
        filename = pathlib.Path(TESTFN)
        with TempFile(filename, COMPRESSED):
            with VekFile(filename) as f:
                self.assertEqual(f.read(), INPUT)
            with VekFile(filename, "a") as f:
                f.write(INPUT)
            with VekFile(filename) as f:
                self.assertEqual(f.read(), INPUT * 2)

    def test_init_with_filename(self):
        with TempFile(TESTFN, COMPRESSED):
            with VekFile(TESTFN) as f:
                pass
            with VekFile(TESTFN, "w") as f:
                pass
            with VekFile(TESTFN, "a") as f:
                pass

    def test_init_mode(self):
        with TempFile(TESTFN):
            with VekFile(TESTFN, "r"):
                pass
            with VekFile(TESTFN, "rb"):
                pass
            with VekFile(TESTFN, "w"):
                pass
            with VekFile(TESTFN, "wb"):
                pass
            with VekFile(TESTFN, "a"):
                pass
            with VekFile(TESTFN, "ab"):
                pass

    def test_init_with_x_mode(self):
        self.addCleanup(unlink, TESTFN)
        for mode in ("x", "xb"):
            unlink(TESTFN)
            with VekFile(TESTFN, mode):
                pass
            with self.assertRaises(FileExistsError):
                with VekFile(TESTFN, mode):
                    pass

    def test_init_bad_mode(self):
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), (3, "x"))
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "xt")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "x+")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "rx")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "wx")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "rt")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "r+")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "wt")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "w+")
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), "rw")

    # lzma's presets are vek's levels; a bad one is a ValueError, as in bz2.
    def test_init_bad_preset(self):
        with self.assertRaises(TypeError):
            VekFile(BytesIO(), "w", level=4.39)
        with self.assertRaises(ValueError):
            VekFile(BytesIO(), "w", level=10)
        with self.assertRaises(ValueError):
            VekFile(BytesIO(), "w", level=23)
        with self.assertRaises(ValueError):
            VekFile(BytesIO(), "w", level=-1)
        with self.assertRaises(ValueError):
            VekFile(BytesIO(), "w", level=-7)
        with self.assertRaises(TypeError):
            VekFile(BytesIO(), "w", level="foo")
        # Cannot specify a level (nor threads) with mode="r".
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), level=3)
        with self.assertRaises(ValueError):
            VekFile(BytesIO(COMPRESSED), threads=2)

    def test_close(self):
        with BytesIO(COMPRESSED) as src:
            f = VekFile(src)
            f.close()
            # VekFile.close() should not close the underlying file object.
            self.assertFalse(src.closed)
            # Try closing an already-closed VekFile.
            f.close()
            self.assertFalse(src.closed)

        # Test with a real file on disk, opened directly by VekFile.
        with TempFile(TESTFN, COMPRESSED):
            f = VekFile(TESTFN)
            fp = f._fp
            f.close()
            # Here, VekFile.close() *should* close the underlying file object.
            self.assertTrue(fp.closed)
            # Try closing an already-closed VekFile.
            f.close()

    def test_closed(self):
        f = VekFile(BytesIO(COMPRESSED))
        try:
            self.assertFalse(f.closed)
            f.read()
            self.assertFalse(f.closed)
        finally:
            f.close()
        self.assertTrue(f.closed)

        f = VekFile(BytesIO(), "w")
        try:
            self.assertFalse(f.closed)
        finally:
            f.close()
        self.assertTrue(f.closed)

    def test_fileno(self):
        f = VekFile(BytesIO(COMPRESSED))
        try:
            self.assertRaises(UnsupportedOperation, f.fileno)
        finally:
            f.close()
        self.assertRaises(ValueError, f.fileno)
        with TempFile(TESTFN, COMPRESSED):
            f = VekFile(TESTFN)
            try:
                self.assertEqual(f.fileno(), f._fp.fileno())
                self.assertIsInstance(f.fileno(), int)
            finally:
                f.close()
        self.assertRaises(ValueError, f.fileno)

    def test_seekable(self):
        f = VekFile(BytesIO(COMPRESSED))
        try:
            self.assertTrue(f.seekable())
            f.read()
            self.assertTrue(f.seekable())
        finally:
            f.close()
        self.assertRaises(ValueError, f.seekable)

        f = VekFile(BytesIO(), "w")
        try:
            self.assertFalse(f.seekable())
        finally:
            f.close()
        self.assertRaises(ValueError, f.seekable)

        src = BytesIO(COMPRESSED)
        src.seekable = lambda: False
        f = VekFile(src)
        try:
            self.assertFalse(f.seekable())
        finally:
            f.close()
        self.assertRaises(ValueError, f.seekable)

    def test_readable(self):
        f = VekFile(BytesIO(COMPRESSED))
        try:
            self.assertTrue(f.readable())
            f.read()
            self.assertTrue(f.readable())
        finally:
            f.close()
        self.assertRaises(ValueError, f.readable)

        f = VekFile(BytesIO(), "w")
        try:
            self.assertFalse(f.readable())
        finally:
            f.close()
        self.assertRaises(ValueError, f.readable)

    def test_writable(self):
        f = VekFile(BytesIO(COMPRESSED))
        try:
            self.assertFalse(f.writable())
            f.read()
            self.assertFalse(f.writable())
        finally:
            f.close()
        self.assertRaises(ValueError, f.writable)

        f = VekFile(BytesIO(), "w")
        try:
            self.assertTrue(f.writable())
        finally:
            f.close()
        self.assertRaises(ValueError, f.writable)

    def test_read(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            self.assertEqual(f.read(), INPUT)
            self.assertEqual(f.read(), b"")
        with VekFile(BytesIO(COMPRESSED_1)) as f:
            self.assertEqual(f.read(), INPUT)
            self.assertEqual(f.read(), b"")

    def test_read_0(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            self.assertEqual(f.read(0), b"")
        with VekFile(BytesIO(COMPRESSED_1)) as f:
            self.assertEqual(f.read(0), b"")

    def test_read_10(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            chunks = []
            while True:
                result = f.read(10)
                if not result:
                    break
                self.assertLessEqual(len(result), 10)
                chunks.append(result)
            self.assertEqual(b"".join(chunks), INPUT)

    def test_read_multistream(self):
        with VekFile(BytesIO(COMPRESSED * 5)) as f:
            self.assertEqual(f.read(), INPUT * 5)
        with VekFile(BytesIO(COMPRESSED + COMPRESSED_1)) as f:
            self.assertEqual(f.read(), INPUT * 2)

    def test_read_multistream_buffer_size_aligned(self):
        # Test the case where a stream boundary coincides with the end
        # of the raw read buffer.
        saved_buffer_size = _compression.BUFFER_SIZE
        _compression.BUFFER_SIZE = len(COMPRESSED)
        try:
            with VekFile(BytesIO(COMPRESSED *  5)) as f:
                self.assertEqual(f.read(), INPUT * 5)
        finally:
            _compression.BUFFER_SIZE = saved_buffer_size

    def test_read_trailing_junk(self):
        with VekFile(BytesIO(COMPRESSED + COMPRESSED_BOGUS)) as f:
            with self.assertRaisesRegex(VekError, f"offset {len(COMPRESSED)}\\b"):
                f.read()

    def test_read_multistream_trailing_junk(self):
        with VekFile(BytesIO(COMPRESSED * 5 + COMPRESSED_BOGUS)) as f:
            with self.assertRaisesRegex(VekError, f"offset {5 * len(COMPRESSED)}\\b"):
                f.read()

    def test_read_from_file(self):
        with TempFile(TESTFN, COMPRESSED):
            with VekFile(TESTFN) as f:
                self.assertEqual(f.read(), INPUT)
                self.assertEqual(f.read(), b"")

    def test_read_from_file_with_bytes_filename(self):
        try:
            bytes_filename = TESTFN.encode("ascii")
        except UnicodeEncodeError:
            self.skipTest("Temporary file name needs to be ASCII")
        with TempFile(TESTFN, COMPRESSED):
            with VekFile(bytes_filename) as f:
                self.assertEqual(f.read(), INPUT)
                self.assertEqual(f.read(), b"")

    def test_read_incomplete(self):
        with VekFile(BytesIO(COMPRESSED[:128])) as f:
            self.assertRaises(EOFError, f.read)

    # Without its last bytes (the coder's final flush) the stream still
    # restores all of INPUT, but never reaches its end.
    def test_read_truncated(self):
        truncated = COMPRESSED[:-4]
        with VekFile(BytesIO(truncated)) as f:
            self.assertRaises(EOFError, f.read)
        with VekFile(BytesIO(truncated)) as f:
            self.assertEqual(f.read(len(INPUT)), INPUT)
            self.assertRaises(EOFError, f.read, 1)
        # The first 12 bytes of a stream: there is no header, so a byte may
        # come out before the cut is seen, but reading on always ends in
        # EOFError.
        for i in range(12):
            with VekFile(BytesIO(truncated[:i])) as f:
                self.assertRaises(EOFError, f.read)

    def test_read_bad_args(self):
        f = VekFile(BytesIO(COMPRESSED))
        f.close()
        self.assertRaises(ValueError, f.read)
        with VekFile(BytesIO(), "w") as f:
            self.assertRaises(ValueError, f.read)
        with VekFile(BytesIO(COMPRESSED)) as f:
            self.assertRaises(TypeError, f.read, float())

    def test_read_bad_data(self):
        with VekFile(BytesIO(COMPRESSED_BOGUS)) as f:
            self.assertRaises(VekError, f.read)

    def test_read1(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            blocks = []
            while True:
                result = f.read1()
                if not result:
                    break
                blocks.append(result)
            self.assertEqual(b"".join(blocks), INPUT)
            self.assertEqual(f.read1(), b"")

    def test_read1_0(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            self.assertEqual(f.read1(0), b"")

    def test_read1_10(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            blocks = []
            while True:
                result = f.read1(10)
                if not result:
                    break
                blocks.append(result)
            self.assertEqual(b"".join(blocks), INPUT)
            self.assertEqual(f.read1(), b"")

    def test_read1_multistream(self):
        with VekFile(BytesIO(COMPRESSED * 5)) as f:
            blocks = []
            while True:
                result = f.read1()
                if not result:
                    break
                blocks.append(result)
            self.assertEqual(b"".join(blocks), INPUT * 5)
            self.assertEqual(f.read1(), b"")

    def test_read1_bad_args(self):
        f = VekFile(BytesIO(COMPRESSED))
        f.close()
        self.assertRaises(ValueError, f.read1)
        with VekFile(BytesIO(), "w") as f:
            self.assertRaises(ValueError, f.read1)
        with VekFile(BytesIO(COMPRESSED)) as f:
            self.assertRaises(TypeError, f.read1, None)

    def test_peek(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            result = f.peek()
            self.assertGreater(len(result), 0)
            self.assertTrue(INPUT.startswith(result))
            self.assertEqual(f.read(), INPUT)
        with VekFile(BytesIO(COMPRESSED)) as f:
            result = f.peek(10)
            self.assertGreater(len(result), 0)
            self.assertTrue(INPUT.startswith(result))
            self.assertEqual(f.read(), INPUT)

    def test_peek_bad_args(self):
        with VekFile(BytesIO(), "w") as f:
            self.assertRaises(ValueError, f.peek)

    def test_iterator(self):
        with BytesIO(INPUT) as f:
            lines = f.readlines()
        with VekFile(BytesIO(COMPRESSED)) as f:
            self.assertListEqual(list(iter(f)), lines)
        with VekFile(BytesIO(COMPRESSED_1)) as f:
            self.assertListEqual(list(iter(f)), lines)

    def test_readline(self):
        with BytesIO(INPUT) as f:
            lines = f.readlines()
        with VekFile(BytesIO(COMPRESSED)) as f:
            for line in lines:
                self.assertEqual(f.readline(), line)

    def test_readlines(self):
        with BytesIO(INPUT) as f:
            lines = f.readlines()
        with VekFile(BytesIO(COMPRESSED)) as f:
            self.assertListEqual(f.readlines(), lines)

    def test_decompress_limited(self):
        """Decompressed data buffering should be limited"""
        bomb = vek.compress(b'\0' * int(2e6), 6)
        self.assertLess(len(bomb), _compression.BUFFER_SIZE)

        decomp = VekFile(BytesIO(bomb))
        self.assertEqual(decomp.read(1), b'\0')
        max_decomp = 1 + DEFAULT_BUFFER_SIZE
        self.assertLessEqual(decomp._buffer.raw.tell(), max_decomp,
            "Excessive amount of data was decompressed")

    def test_write(self):
        with BytesIO() as dst:
            with VekFile(dst, "w") as f:
                f.write(INPUT)
            expected = vek.compress(INPUT)
            self.assertEqual(dst.getvalue(), expected)
        with BytesIO() as dst:
            with VekFile(dst, "w", level=1) as f:
                f.write(INPUT)
            expected = vek.compress(INPUT, 1)
            self.assertEqual(dst.getvalue(), expected)

    def test_write_10(self):
        with BytesIO() as dst:
            with VekFile(dst, "w") as f:
                for start in range(0, len(INPUT), 10):
                    f.write(INPUT[start:start+10])
            expected = vek.compress(INPUT)
            self.assertEqual(dst.getvalue(), expected)

    def test_write_append(self):
        part1 = INPUT[:1024]
        part2 = INPUT[1024:1536]
        part3 = INPUT[1536:]
        expected = b"".join(vek.compress(x) for x in (part1, part2, part3))
        with BytesIO() as dst:
            with VekFile(dst, "w") as f:
                f.write(part1)
            with VekFile(dst, "a") as f:
                f.write(part2)
            with VekFile(dst, "a") as f:
                f.write(part3)
            self.assertEqual(dst.getvalue(), expected)

    def test_write_to_file(self):
        try:
            with VekFile(TESTFN, "w") as f:
                f.write(INPUT)
            expected = vek.compress(INPUT)
            with open(TESTFN, "rb") as f:
                self.assertEqual(f.read(), expected)
        finally:
            unlink(TESTFN)

    def test_write_to_file_with_bytes_filename(self):
        try:
            bytes_filename = TESTFN.encode("ascii")
        except UnicodeEncodeError:
            self.skipTest("Temporary file name needs to be ASCII")
        try:
            with VekFile(bytes_filename, "w") as f:
                f.write(INPUT)
            expected = vek.compress(INPUT)
            with open(TESTFN, "rb") as f:
                self.assertEqual(f.read(), expected)
        finally:
            unlink(TESTFN)

    def test_write_append_to_file(self):
        part1 = INPUT[:1024]
        part2 = INPUT[1024:1536]
        part3 = INPUT[1536:]
        expected = b"".join(vek.compress(x) for x in (part1, part2, part3))
        try:
            with VekFile(TESTFN, "w") as f:
                f.write(part1)
            with VekFile(TESTFN, "a") as f:
                f.write(part2)
            with VekFile(TESTFN, "a") as f:
                f.write(part3)
            with open(TESTFN, "rb") as f:
                self.assertEqual(f.read(), expected)
        finally:
            unlink(TESTFN)

    def test_write_bad_args(self):
        f = VekFile(BytesIO(), "w")
        f.close()
        self.assertRaises(ValueError, f.write, b"foo")
        with VekFile(BytesIO(COMPRESSED), "r") as f:
            self.assertRaises(ValueError, f.write, b"bar")
        with VekFile(BytesIO(), "w") as f:
            self.assertRaises(TypeError, f.write, None)
            self.assertRaises(TypeError, f.write, "text")
            self.assertRaises(TypeError, f.write, 789)

    def test_writelines(self):
        with BytesIO(INPUT) as f:
            lines = f.readlines()
        with BytesIO() as dst:
            with VekFile(dst, "w") as f:
                f.writelines(lines)
            expected = vek.compress(INPUT)
            self.assertEqual(dst.getvalue(), expected)

    def test_seek_forward(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            f.seek(555)
            self.assertEqual(f.read(), INPUT[555:])

    def test_seek_forward_across_streams(self):
        with VekFile(BytesIO(COMPRESSED * 2)) as f:
            f.seek(len(INPUT) + 123)
            self.assertEqual(f.read(), INPUT[123:])

    def test_seek_forward_relative_to_current(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            f.read(100)
            f.seek(1236, 1)
            self.assertEqual(f.read(), INPUT[1336:])

    def test_seek_forward_relative_to_end(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            f.seek(-555, 2)
            self.assertEqual(f.read(), INPUT[-555:])

    def test_seek_backward(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            f.read(1001)
            f.seek(211)
            self.assertEqual(f.read(), INPUT[211:])

    def test_seek_backward_across_streams(self):
        with VekFile(BytesIO(COMPRESSED * 2)) as f:
            f.read(len(INPUT) + 333)
            f.seek(737)
            self.assertEqual(f.read(), INPUT[737:] + INPUT)

    def test_seek_backward_relative_to_end(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            f.seek(-150, 2)
            self.assertEqual(f.read(), INPUT[-150:])

    def test_seek_past_end(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            f.seek(len(INPUT) + 9001)
            self.assertEqual(f.tell(), len(INPUT))
            self.assertEqual(f.read(), b"")

    def test_seek_past_start(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            f.seek(-88)
            self.assertEqual(f.tell(), 0)
            self.assertEqual(f.read(), INPUT)

    def test_seek_bad_args(self):
        f = VekFile(BytesIO(COMPRESSED))
        f.close()
        self.assertRaises(ValueError, f.seek, 0)
        with VekFile(BytesIO(), "w") as f:
            self.assertRaises(ValueError, f.seek, 0)
        with VekFile(BytesIO(COMPRESSED)) as f:
            self.assertRaises(ValueError, f.seek, 0, 3)
            # io.BufferedReader raises TypeError instead of ValueError
            self.assertRaises((TypeError, ValueError), f.seek, 9, ())
            self.assertRaises(TypeError, f.seek, None)
            self.assertRaises(TypeError, f.seek, b"derp")

    def test_tell(self):
        with VekFile(BytesIO(COMPRESSED)) as f:
            pos = 0
            while True:
                self.assertEqual(f.tell(), pos)
                result = f.read(183)
                if not result:
                    break
                pos += len(result)
            self.assertEqual(f.tell(), len(INPUT))
        with VekFile(BytesIO(), "w") as f:
            for pos in range(0, len(INPUT), 144):
                self.assertEqual(f.tell(), pos)
                f.write(INPUT[pos:pos+144])
            self.assertEqual(f.tell(), len(INPUT))

    def test_tell_bad_args(self):
        f = VekFile(BytesIO(COMPRESSED))
        f.close()
        self.assertRaises(ValueError, f.tell)

    # The original's data is an xz stream whose input and output run out at
    # once with 11 bytes still inside; here the output limit stops 11 short.
    def test_issue21872(self):
        # sometimes decompress data incompletely

        # ---------------------
        # when max_length == -1
        # ---------------------
        d1 = VekDecompressor()
        entire = d1.decompress(ISSUE_21872_DAT, max_length=-1)
        self.assertEqual(len(entire), 13160)
        self.assertTrue(d1.eof)

        # ---------------------
        # when max_length > 0
        # ---------------------
        d2 = VekDecompressor()

        # With this max_length the output stops while the decoder still
        # holds 11 bytes to hand out.
        out1 = d2.decompress(ISSUE_21872_DAT, max_length=13149)
        self.assertFalse(d2.needs_input) # ensure needs_input mechanism works
        self.assertFalse(d2.eof)

        # simulate needs_input mechanism
        # output internal state's 11 bytes
        out2 = d2.decompress(b'')
        self.assertEqual(len(out2), 11)
        self.assertTrue(d2.eof)
        self.assertEqual(out1 + out2, entire)

    def test_issue44439(self):
        q = array.array('Q', [1, 2, 3, 4, 5])
        LENGTH = len(q) * q.itemsize

        with VekFile(BytesIO(), 'w') as f:
            self.assertEqual(f.write(q), LENGTH)
            self.assertEqual(f.tell(), LENGTH)


class OpenTestCase(unittest.TestCase):

    def test_binary_modes(self):
        with vek.open(BytesIO(COMPRESSED), "rb") as f:
            self.assertEqual(f.read(), INPUT)
        with BytesIO() as bio:
            with vek.open(bio, "wb") as f:
                f.write(INPUT)
            file_data = vek.decompress(bio.getvalue())
            self.assertEqual(file_data, INPUT)
            with vek.open(bio, "ab") as f:
                f.write(INPUT)
            file_data = vek.decompress(bio.getvalue())
            self.assertEqual(file_data, INPUT * 2)

    def test_text_modes(self):
        uncompressed = INPUT.decode("ascii")
        uncompressed_raw = uncompressed.replace("\n", os.linesep)
        with vek.open(BytesIO(COMPRESSED), "rt", encoding="ascii") as f:
            self.assertEqual(f.read(), uncompressed)
        with BytesIO() as bio:
            with vek.open(bio, "wt", encoding="ascii") as f:
                f.write(uncompressed)
            file_data = vek.decompress(bio.getvalue()).decode("ascii")
            self.assertEqual(file_data, uncompressed_raw)
            with vek.open(bio, "at", encoding="ascii") as f:
                f.write(uncompressed)
            file_data = vek.decompress(bio.getvalue()).decode("ascii")
            self.assertEqual(file_data, uncompressed_raw * 2)

    def test_filename(self):
        with TempFile(TESTFN):
            with vek.open(TESTFN, "wb") as f:
                f.write(INPUT)
            with open(TESTFN, "rb") as f:
                file_data = vek.decompress(f.read())
                self.assertEqual(file_data, INPUT)
            with vek.open(TESTFN, "rb") as f:
                self.assertEqual(f.read(), INPUT)
            with vek.open(TESTFN, "ab") as f:
                f.write(INPUT)
            with vek.open(TESTFN, "rb") as f:
                self.assertEqual(f.read(), INPUT * 2)

    def test_with_pathlike_filename(self):
        filename = pathlib.Path(TESTFN)
        with TempFile(filename):
            with vek.open(filename, "wb") as f:
                f.write(INPUT)
            with open(filename, "rb") as f:
                file_data = vek.decompress(f.read())
                self.assertEqual(file_data, INPUT)
            with vek.open(filename, "rb") as f:
                self.assertEqual(f.read(), INPUT)

    def test_bad_params(self):
        # Test invalid parameter combinations.
        with self.assertRaises(ValueError):
            vek.open(TESTFN, "")
        with self.assertRaises(ValueError):
            vek.open(TESTFN, "rbt")
        with self.assertRaises(ValueError):
            vek.open(TESTFN, "rb", encoding="utf-8")
        with self.assertRaises(ValueError):
            vek.open(TESTFN, "rb", errors="ignore")
        with self.assertRaises(ValueError):
            vek.open(TESTFN, "rb", newline="\n")

    def test_encoding(self):
        # Test non-default encoding.
        uncompressed = INPUT.decode("ascii")
        uncompressed_raw = uncompressed.replace("\n", os.linesep)
        with BytesIO() as bio:
            with vek.open(bio, "wt", encoding="utf-16-le") as f:
                f.write(uncompressed)
            file_data = vek.decompress(bio.getvalue()).decode("utf-16-le")
            self.assertEqual(file_data, uncompressed_raw)
            bio.seek(0)
            with vek.open(bio, "rt", encoding="utf-16-le") as f:
                self.assertEqual(f.read(), uncompressed)

    def test_encoding_error_handler(self):
        # Test with non-default encoding error handler.
        with BytesIO(vek.compress(b"foo\xffbar")) as bio:
            with vek.open(bio, "rt", encoding="ascii", errors="ignore") as f:
                self.assertEqual(f.read(), "foobar")

    def test_newline(self):
        # Test with explicit newline (universal newline mode disabled).
        text = INPUT.decode("ascii")
        with BytesIO() as bio:
            with vek.open(bio, "wt", encoding="ascii", newline="\n") as f:
                f.write(text)
            bio.seek(0)
            with vek.open(bio, "rt", encoding="ascii", newline="\r") as f:
                self.assertEqual(f.readlines(), [text])

    def test_x_mode(self):
        self.addCleanup(unlink, TESTFN)
        for mode in ("x", "xb", "xt"):
            unlink(TESTFN)
            encoding = "ascii" if "t" in mode else None
            with vek.open(TESTFN, mode, encoding=encoding):
                pass
            with self.assertRaises(FileExistsError):
                with vek.open(TESTFN, mode):
                    pass


# Test data:

INPUT = b"""
LAERTES

       O, fear me not.
       I stay too long: but here my father comes.

       Enter POLONIUS

       A double blessing is a double grace,
       Occasion smiles upon a second leave.

LORD POLONIUS

       Yet here, Laertes! aboard, aboard, for shame!
       The wind sits in the shoulder of your sail,
       And you are stay'd for. There; my blessing with thee!
       And these few precepts in thy memory
       See thou character. Give thy thoughts no tongue,
       Nor any unproportioned thought his act.
       Be thou familiar, but by no means vulgar.
       Those friends thou hast, and their adoption tried,
       Grapple them to thy soul with hoops of steel;
       But do not dull thy palm with entertainment
       Of each new-hatch'd, unfledged comrade. Beware
       Of entrance to a quarrel, but being in,
       Bear't that the opposed may beware of thee.
       Give every man thy ear, but few thy voice;
       Take each man's censure, but reserve thy judgment.
       Costly thy habit as thy purse can buy,
       But not express'd in fancy; rich, not gaudy;
       For the apparel oft proclaims the man,
       And they in France of the best rank and station
       Are of a most select and generous chief in that.
       Neither a borrower nor a lender be;
       For loan oft loses both itself and friend,
       And borrowing dulls the edge of husbandry.
       This above all: to thine ownself be true,
       And it must follow, as the night the day,
       Thou canst not then be false to any man.
       Farewell: my blessing season this in thee!

LAERTES

       Most humbly do I take my leave, my lord.

LORD POLONIUS

       The time invites you; go; your servants tend.

LAERTES

       Farewell, Ophelia; and remember well
       What I have said to you.

OPHELIA

       'Tis in my memory lock'd,
       And you yourself shall keep the key of it.

LAERTES

       Farewell.
"""


COMPRESSED_BOGUS = b"this is not a valid lzma stream"

# The original's xz and alone streams of INPUT; here the default level and
# level 1.
COMPRESSED = vek.compress(INPUT)
COMPRESSED_1 = vek.compress(INPUT, level=1)

# 13160 bytes of text in one stream.
ISSUE_21872_DAT = vek.compress((INPUT * 7)[:13160])


if __name__ == "__main__":
    unittest.main()
