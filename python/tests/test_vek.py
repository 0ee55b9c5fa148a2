"""The vek package against the program's bytes and the behaviour of the lzma module."""

import io
import pathlib
import random
import tarfile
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


def test_damaged_input_raises_the_library_message():
    packed = vek.compress(text(5000))
    with pytest.raises(vek.VekError, match="^Truncated stream$"):
        vek.decompress(packed[:-5])
    with pytest.raises(vek.VekError, match="^Data after the end of the stream$"):
        vek.decompress(packed + b"x")
    with pytest.raises(vek.VekError, match="^Zero file$"):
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


@pytest.mark.parametrize("level", [1, 4, 6, 8])
def test_levels_restore_and_differ(level):
    data = text(300000)
    packed = vek.compress(data, level=level)
    assert packed != vek.compress(data)
    assert vek.decompress(packed) == data
    c = vek.VekCompressor(level=level)
    assert b"".join([c.compress(data[:1000]), c.compress(data[1000:]), c.flush()]) == packed


def test_arguments():
    assert vek.compress(b"abc", level=9) == vek.compress(b"abc")
    assert vek.compress(b"abc", level=0) == vek.compress(b"abc")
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
