#!/usr/bin/env python3
"""Splits a restore's cpu-clock samples by what they were doing, through the
inlined call chain of each sampled address: the literal decoder
(literal_model.h), ring insertion, the rest of the token loop, and time
outside the program (kernel, libc's memmove).

    perf record -e cpu-clock -F 20000 -o perf.data BUILD/vek d F.vek out
    bench/restore_split.py perf.data BUILD/vek      # BUILD: Release with -g
"""
import collections
import re
import subprocess
import sys

data, binary = sys.argv[1], sys.argv[2]
samples = subprocess.run(['perf', 'script', '-i', data, '-F', 'ip,dso'], capture_output=True, text=True).stdout
maps = subprocess.run(['perf', 'script', '-i', data, '--show-mmap-events', '-F', 'ip'], capture_output=True,
                      text=True).stdout
base = 0
for line in maps.splitlines():
    if 'MMAP' in line and binary in line and 'r-xp' in line:
        m = re.search(r'\[(0x[0-9a-f]+)\((0x[0-9a-f]+)\) @ (0x[0-9a-f]+|\d+)', line)
        if m:
            base = int(m.group(1), 16) - int(m.group(3), 0)
ips = collections.Counter()
outside = 0
for line in samples.splitlines():
    parts = line.split()
    if not parts:
        continue
    if binary not in line:
        outside += 1
    else:
        ips[int(parts[0], 16) - base] += 1
addrs = sorted(ips)
out = subprocess.run(['addr2line', '-a', '-i', '-f', '-C', '-e', binary] + [hex(a) for a in addrs],
                     capture_output=True, text=True).stdout
chains, cur = {}, None
for line in out.splitlines():
    if re.match(r'^0x[0-9a-f]+$', line):
        cur = int(line, 16)
        chains[cur] = []
    else:
        chains[cur].append(line)
kinds = collections.Counter()
for a in addrs:
    chain = '\n'.join(chains.get(a, []))
    if 'literal_model.h' in chain:
        kinds['literal'] += ips[a]
    elif 'ring_insert' in chain or 'insert_position' in chain:
        kinds['ring_insert'] += ips[a]
    elif 'decode_from' in chain or 'decode_token' in chain:
        kinds['token'] += ips[a]
    else:
        kinds['other'] += ips[a]
total = sum(kinds.values()) + outside
print('samples', total, 'outside binary', outside)
for k, v in kinds.most_common():
    print(f'{k:12s} {v:8d} {100 * v / total:6.2f}%')
