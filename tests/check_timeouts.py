#!/usr/bin/env python3
"""Every process a Python test starts is waited for with a time limit: a
subprocess.run() (call, check_call, check_output) without timeout=, or a
communicate() or wait() without one, would let a hung program stall the
whole test run instead of failing its own test. Reads the test scripts'
syntax trees; prints each call that has no limit, with its place."""

import ast
import os
import sys

RUNS = {"run", "call", "check_call", "check_output"}
WAITS = {"communicate", "wait"}


def unbounded_calls(source, path):
    """(line, what) of each call in |source| that starts or waits for a
    process with no time limit."""
    found = []
    for node in ast.walk(ast.parse(source, path)):
        if not isinstance(node, ast.Call) or not isinstance(node.func, ast.Attribute):
            continue
        func = node.func
        if any(k.arg == "timeout" for k in node.keywords):
            continue
        if isinstance(func.value, ast.Name) and func.value.id == "subprocess" and func.attr in RUNS:
            found.append((node.lineno, f"subprocess.{func.attr}()"))
        elif func.attr in WAITS and not node.args:
            found.append((node.lineno, f".{func.attr}()"))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    scripts = 0
    faults = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    faults += [f"{path}:{line}: {what} without timeout=" for line, what in
                               unbounded_calls(f.read(), path)]
                scripts += 1
    if not scripts:
        print(f"no test scripts under {root}")
        return 1
    for fault in faults:
        print(fault)
    print(f"{scripts} scripts read, {len(faults)} unbounded calls")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
