"""Runs one share of a Python test script: shard.py I N SCRIPT runs the
I-th of N interleaved shares of the script's test methods (in the order of
their names), so that ctest can run the shares of a long script side by
side. The script is loaded as `python3 -m unittest SCRIPT` would load it,
with its own folder first on the module path."""
import importlib.util
import os
import sys
import unittest


def cases(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from cases(t)
        else:
            yield t


def main():
    if len(sys.argv) != 4:
        sys.exit('usage: shard.py I N SCRIPT')
    index, count, script = int(sys.argv[1]), int(sys.argv[2]), os.path.abspath(sys.argv[3])
    if not 1 <= index <= count:
        sys.exit('shard.py: I must lie in 1..N')
    sys.path.insert(0, os.path.dirname(script))
    name = os.path.splitext(os.path.basename(script))[0]
    loader_of = importlib.util.spec_from_file_location(name, script)
    module = importlib.util.module_from_spec(loader_of)
    sys.modules[name] = module
    loader_of.loader.exec_module(module)
    every = sorted(cases(unittest.defaultTestLoader.loadTestsFromModule(module)), key=lambda t: t.id())
    if not every:
        sys.exit('shard.py: %s holds no tests' % script)
    mine = unittest.TestSuite(every[index - 1::count])
    print('share %d of %d: %d of %d tests' % (index, count, mine.countTestCases(), len(every)), flush=True)
    result = unittest.TextTestRunner(verbosity=2).run(mine)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
