"""The vek package against the program's bytes and the behaviour of the lzma module."""

import io
import pathlib
import pickle
import random
import subprocess
import sys
import tarfile
import textwrap
import threading

import pytest

import vek

VECTORS = pathlib.Path(__file__).resolve().parents[2] / "tests" / "vectors"


def vector_cases():
    cases = []
    for packed in sorted(VECTORS.glob("*.vek")):
        raw = packed.with_suffix("")
        data = raw.read_bytes() if raw.exists() else bytes(300000)  # zeros-300000 is generated
        cases.append(pytest.param(data, packed.read_bytes(), id=packed.stem))
    return cases


def text(n, seed=1):
    rng = random.Random(seed)
    words = [b"the ", b"quick ", b"brown ", b"fox ", b"jumps ", b"over ", b"a ", b"lazy ", b"dog.\n"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
    return bytes(out[:n])


@pytest.mark.parametrize("data,packed", vector_cases())
def test_compress_gives_the_programs_bytes(data, packed):
    assert vek.compress(data) == packed
    assert vek.decompress(packed) == data


@pytest.mark.parametrize("chunk", [1, 7, 65536])
def test_incremental_round_trip(chunk):
    data = text(20000 if chunk == 1 else 300000, chunk)
    c = vek.VekCompressor()
    packed = b"".join(c.compress(data[i:i + chunk]) for i in range(0, len(data), chunk)) + c.flush()
    assert packed == vek.compress(data)
    d = vek.VekDecompressor()
    out = []
    for i in range(0, len(packed), chunk):
        assert not d.eof
        out.append(d.decompress(packed[i:i + chunk]))
    assert b"".join(out) == data
    assert d.eof and d.unused_data == b"" and not d.needs_input


def test_bytes_like_inputs():
    data = text(5000)
    packed = vek.compress(data)
    for form in (bytearray(data), memoryview(data)):
        assert vek.compress(form) == packed
    assert vek.decompress(memoryview(bytearray(packed))) == data


def test_unused_data_and_eof():
    data = text(3000)
    d = vek.VekDecompressor()
    assert d.decompress(vek.compress(data) + b"next stream") == data
    assert d.eof and d.unused_data == b"next stream"
    with pytest.raises(EOFError):
        d.decompress(b"more")


def test_max_length_and_needs_input():
    data = text(200000)
    packed = vek.compress(data)
    d = vek.VekDecompressor()
    first = d.decompress(packed, max_length=1000)
    assert len(first) == 1000 and not d.needs_input
    rest = b""
    while not d.eof:
        rest += d.decompress(b"", max_length=50000)
    assert first + rest == data


@pytest.mark.parametrize("step", [1, 64])
def test_needs_input_fed_in_small_chunks(step):
    # Driven as the file reader drives it: new input only when needs_input
    # says so. As lzma's, it is False exactly when max_length stopped the
    # call (more may come without input) and True when input ran out.
    # Bytes come out as they are decoded, so a 64-byte chunk gives more than
    # max_length and a single byte usually less.
    data = text(300000)
    packed = vek.compress(data, 1)
    d = vek.VekDecompressor()
    out, fed, limited = [], 0, 0
    while not d.eof:
        if d.needs_input:
            chunk, fed = packed[fed:fed + step], min(fed + step, len(packed))
        else:
            chunk = b""
        got = d.decompress(chunk, max_length=100)
        out.append(got)
        if not d.eof:
            assert d.needs_input == (len(got) < 100)
            limited += len(got) == 100
    assert b"".join(out) == data and fed == len(packed) and (limited > 0 or step == 1)


def test_damaged_input_raises_the_library_message():
    packed = vek.compress(text(5000))
    with pytest.raises(vek.VekError, match="^Truncated stream$"):
        vek.decompress(packed[:-5])
    with pytest.raises(vek.VekError, match="^Empty file, not a compressed stream$"):
        vek.decompress(b"")
    # A stream with a token that names a slot nothing was stored in: bits
    # 1 (a ROLZ match) chosen right at the start.
    bad = bytearray(packed)
    bad[8] ^= 0xFF
    with pytest.raises(vek.VekError, match="stream"):
        vek.decompress(bytes(bad))
    d = vek.VekDecompressor()
    with pytest.raises(vek.VekError):
        d.decompress(bytes(bad))


def test_decompress_restores_every_stream():
    parts = [text(300000, 1), b"", text(5000, 2), bytes(200000)]
    packed = [vek.compress(p, level) for p, level in zip(parts, (9, 1, 5, 9))]
    assert vek.decompress(b"".join(packed)) == b"".join(parts)
    # VekDecompressor stays one stream.
    d = vek.VekDecompressor()
    assert d.decompress(b"".join(packed)) == parts[0]
    assert d.eof and d.unused_data == b"".join(packed[1:])


# What follows a complete stream and does not decode: the error names where
# it starts and why it does not decode.
@pytest.mark.parametrize("junk,reason", [
    (b"x", "Truncated stream"),
    (b"\x00", "Truncated stream"),
    (b"this is not a stream", r"Corrupt stream \(.+\)"),
])
@pytest.mark.parametrize("streams", [1, 3])
def test_junk_after_the_streams_names_its_offset(junk, reason, streams):
    packed = vek.compress(text(5000)) * streams
    message = f"^Data after the end of the stream at offset {len(packed)}: {reason}$"
    with pytest.raises(vek.VekError, match=message):
        vek.decompress(packed + junk)
    with vek.open(io.BytesIO(packed + junk)) as f, pytest.raises(vek.VekError, match=message):
        f.read()


def test_a_cut_stream_after_a_whole_one_names_its_offset():
    packed = vek.compress(text(5000))
    message = f"^Data after the end of the stream at offset {len(packed)}: Truncated stream$"
    with pytest.raises(vek.VekError, match=message):
        vek.decompress(packed + packed[:-20])
    with vek.open(io.BytesIO(packed + packed[:-20])) as f, pytest.raises(vek.VekError, match=message):
        f.read()


def test_file_reads_back_what_append_mode_wrote(tmp_path):
    path = tmp_path / "log.vek"
    for i in range(3):
        with vek.open(path, "ab", level=1 + i) as f:
            f.write(text(40000, i))
    expected = b"".join(text(40000, i) for i in range(3))
    with vek.open(path) as f:
        assert f.read() == expected
        f.seek(len(expected) - 50000)
        assert f.read(100) == expected[-50000:-49900]
    assert vek.decompress(path.read_bytes()) == expected


# Level 8 walks nearly as far as the default and can give the same bytes on
# plain text, so the tree level taken is 7.
@pytest.mark.parametrize("level", [1, 4, 6, 7])
def test_levels_restore_and_differ(level):
    data = text(300000)
    packed = vek.compress(data, level=level)
    assert packed != vek.compress(data)
    assert vek.decompress(packed) == data
    c = vek.VekCompressor(level=level)
    assert b"".join([c.compress(data[:1000]), c.compress(data[1000:]), c.flush()]) == packed


def test_arguments():
    assert vek.compress(b"abc", level=vek.LEVEL_DEFAULT) == vek.compress(b"abc")
    assert vek.compress(b"abc", level=0) == vek.compress(b"abc")
    # The level is the second positional argument, as in zlib and bz2;
    # threads only by keyword.
    data = text(300000)
    assert vek.compress(data, 1) == vek.compress(data, level=1) != vek.compress(data)
    assert vek.compress(data, 1, threads=2) == vek.compress(data, 1)
    with pytest.raises(TypeError):
        vek.compress(data, 1, 2)
    c = vek.VekCompressor(1)
    assert c.compress(data) + c.flush() == vek.compress(data, 1)
    with pytest.raises(TypeError):
        vek.VekCompressor(1, 2)
    for bad in ({"level": -1}, {"level": 10}, {"threads": -1}, {"threads": vek.MAX_THREADS + 1}):
        with pytest.raises(ValueError):
            vek.compress(b"abc", **bad)
    c = vek.VekCompressor()
    c.flush()
    with pytest.raises(ValueError):
        c.compress(b"late")


def test_open_binary_and_text(tmp_path):
    data = text(100000)
    path = tmp_path / "f.vek"
    with vek.open(path, "wb") as f:
        f.write(data[:5000])
        f.write(memoryview(data[5000:]))
    assert path.read_bytes() == vek.compress(data)
    with vek.open(path) as f:
        assert f.read(10) == data[:10]
        assert f.read() == data[10:]
    words = "grüße, ünïcode\n" * 500
    with vek.open(str(path), "wt", encoding="utf-8") as f:
        f.write(words)
    with vek.open(path, "rt", encoding="utf-8") as f:
        assert f.read() == words
    buffer = io.BytesIO()
    with vek.open(buffer, "wb") as f:
        f.write(data)
    assert buffer.getvalue() == vek.compress(data)


def test_file_name_and_mode(tmp_path):
    path = tmp_path / "f.vek"
    for mode, expected in [("w", "wb"), ("x", "wb"), ("a", "wb"), ("r", "rb"), ("rb", "rb")]:
        if mode == "x":
            path.unlink()
        with vek.VekFile(path, mode) as f:
            assert f.name == str(path) and f.mode == expected
    with vek.open(str(path), "rt", encoding="utf-8") as f:
        assert f.name == str(path)
    f = vek.VekFile(io.BytesIO(), "w")
    with pytest.raises(AttributeError):
        f.name
    f.close()
    with pytest.raises(ValueError):
        f.name
    # Reading takes neither level nor threads; writing takes both.
    for bad in ({"level": 1}, {"threads": 2}):
        with pytest.raises(ValueError):
            vek.VekFile(path, "r", **bad)
    with vek.open(path, "w", level=1, threads=2) as f:
        f.write(text(300000))
    assert path.read_bytes() == vek.compress(text(300000), 1)


def test_tarfile(tmp_path):
    (tmp_path / "a.txt").write_bytes(text(7000))
    (tmp_path / "b.bin").write_bytes(bytes(range(256)) * 50)
    archive = tmp_path / "x.tar.vek"
    with vek.open(archive, "wb") as f, tarfile.open(fileobj=f, mode="w") as tar:
        tar.add(tmp_path / "a.txt", arcname="a.txt")
        tar.add(tmp_path / "b.bin", arcname="b.bin")
    with tarfile.open(fileobj=vek.open(archive), mode="r") as tar:
        assert sorted(tar.getnames()) == ["a.txt", "b.bin"]
        assert tar.extractfile("a.txt").read() == (tmp_path / "a.txt").read_bytes()


def test_threads_at_once_give_the_same_bytes():
    inputs = [text(150000, seed) for seed in range(6)]
    expected = [vek.compress(x) for x in inputs]
    results = [None] * len(inputs)

    def work(i):
        results[i] = vek.compress(inputs[i], threads=2 if i % 2 else 1)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert results == expected


def test_coders_refuse_pickling_at_every_protocol():
    for make in (vek.VekCompressor, vek.VekDecompressor):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            with pytest.raises(TypeError, match="cannot pickle"):
                pickle.dumps(make(), protocol)


# Threads sharing one compressor or decompressor, in an interpreter of their
# own: a deadlock there leaves this one free to report it (the timeout only
# turns a hang into a failure).
SHARED = textwrap.dedent("""
    import struct, threading, vek

    def run(work, n=4):
        workers = [threading.Thread(target=work) for _ in range(n)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    chunk = bytes(range(256)) * 512
    c = vek.VekCompressor(1)
    run(lambda: [c.compress(chunk) for _ in range(8)])
    assert vek.decompress(vek.compress(chunk * 32, 1)) == chunk * 32
    c.flush()

    # Every piece of 4096 bytes is told apart by its number, so pieces handed
    # out twice, torn or lost show whatever order the threads ran in.
    pieces = [struct.pack("<I", i) * 1024 for i in range(600)]
    d = vek.VekDecompressor()
    assert d.decompress(vek.compress(b"".join(pieces), 1), max_length=0) == b""
    got = []

    def drain():
        while True:
            try:
                out = d.decompress(b"", max_length=4096)
            except EOFError:
                return
            got.append(out)

    run(drain)
    assert d.eof
    assert sorted(p for p in got if p) == sorted(pieces)
    print("ok")
""")


def test_threads_sharing_one_coder_take_turns():
    done = subprocess.run([sys.executable, "-c", SHARED], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout == "ok\n", done.stderr
