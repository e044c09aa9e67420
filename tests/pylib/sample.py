"""Sampled tables for the slow builds. The sanitizer test run sets
ZOR_SAMPLE=N (the asan test preset): a long table of cases then runs about
one row in N, chosen the same way on every run, and still at least one row of
every family the caller names (every page, every kind of damage, ...). Without
ZOR_SAMPLE, as in the normal run, every row runs.

    from sample import sampled, sampling
    for page, codec in sampled(PAGES, lambda r: r[0]):
        ...
    @full_run_only("the same runs with openat2 taken away")
    def test_...(self): ...
"""
import os
import random
import unittest


def factor():
    """N of ZOR_SAMPLE=N, or 1 (every row) when it is unset or not above 1."""
    text = os.environ.get("ZOR_SAMPLE", "").strip()
    return int(text) if text.isdigit() and int(text) > 1 else 1


def sampling():
    """Whether this run samples its long tables."""
    return factor() > 1


def sampled(rows, *families, seed=0, every=None):
    """The rows to run, in their order: all of them unless the run samples.
    A sampled run keeps a row for each value that one of the families
    (functions of a row) takes on the table, so that every page, every kind
    of case is met at least once, then more rows until one in N is kept (N
    of ZOR_SAMPLE, or every). The rows are looked at in an order drawn from
    seed, so that the rows kept are not always the table's first ones, and
    the same on every run."""
    rows = list(rows)
    n = every or factor()
    if n <= 1 or len(rows) <= 1:
        return rows
    order = list(range(len(rows)))
    random.Random("%s/%d" % (seed, len(rows))).shuffle(order)
    seen = [set() for _ in families]
    keep = set()
    for i in order:
        keys = [f(rows[i]) for f in families]
        if any(k not in s for k, s in zip(keys, seen)):
            keep.add(i)
            for k, s in zip(keys, seen):
                s.add(k)
    want = -(-len(rows) // n)
    for i in order:
        if len(keep) >= want:
            break
        keep.add(i)
    return [r for i, r in enumerate(rows) if i in keep]


def full_run_only(why):
    """Skips a test in a sampled run; why names what of it the sampled run
    still covers. For repeated variants of a suite whose first form runs
    there."""
    return unittest.skipIf(sampling(), "sampled run (ZOR_SAMPLE): " + why)
