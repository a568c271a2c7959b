#!/usr/bin/env python3
"""Reference values for the generator tests in tests/core/random_test.cpp.

Written from the published description of xoroshiro128+ (shift/rotation
constants 55, 14, 36) and the seeding rule of GlobalRandom (state0 = seed,
state1 = seed + 1234567, one output discarded), without looking at the C++
code. Python integers are exact, and float(int) rounds an integer below 2**64
to the nearest double (ties to even), so float(x) * 2**-64 is exactly the
uniform the C++ code must produce.

Output positions are counted after the discarded one: outputs 1..10000 fill
the first uniform block, 10001..20000 the first logarithm block, so the first
refill of either buffer starts at output 20001.

Run: python3 tests/core/data/xoroshiro_reference.py
and paste the printed table into random_test.cpp.
"""

MASK = (1 << 64) - 1


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


def stream(seed):
    s0 = seed & MASK
    s1 = (seed + 1234567) & MASK
    while True:
        out = (s0 + s1) & MASK
        t = s1 ^ s0
        s0 = rotl(s0, 55) ^ t ^ ((t << 14) & MASK)
        s1 = rotl(t, 36)
        yield out


def outputs(seed, positions):
    wanted = set(positions)
    found = {}
    gen = stream(seed)
    next(gen)  # discarded at seeding
    pos = 0
    for out in gen:
        pos += 1
        if pos in wanted:
            found[pos] = out
            if len(found) == len(wanted):
                break
    return [found[p] for p in positions]


def uniform(out):
    return float(out) * 2.0 ** -64


POSITIONS = [1, 2, 3, 10000, 10001, 20001, 30001]

if __name__ == "__main__":
    for seed in (1, 5, 123456):
        outs = outputs(seed, POSITIONS)
        print("seed %d" % seed)
        for p, o in zip(POSITIONS, outs):
            print("  output %5d: raw 0x%016xull uniform %s" % (p, o, uniform(o).hex()))
