"""Checks generated lines with Python's own parser.

Reads JSON lines {"line", "name", "kind", "items"} from the file named on the
command line. For each, the text left of the first "=" must be the name and
ast.literal_eval of the rest must equal the expected dict, list or tuple, with
the exact type. Prints every mismatch and exits 1 if there was any.
"""
import ast
import json
import sys

EXPECTED_TYPE = {"dict": dict, "list": list, "tuple": tuple}


def expected_value(kind, items):
    if kind == "dict":
        return {key: value for key, value in items}
    return EXPECTED_TYPE[kind](items)


def main(path):
    failures = 0
    checked = 0
    with open(path, encoding="utf-8") as cases:
        for raw in cases:
            case = json.loads(raw)
            checked += 1
            name, _, rhs = case["line"].partition("=")
            try:
                value = ast.literal_eval(rhs)
            except (SyntaxError, ValueError) as error:
                print(f"unparsable: {case['line']!r}: {error}")
                failures += 1
                continue
            want = expected_value(case["kind"], case["items"])
            if name != case["name"] or type(value) is not type(want) or value != want:
                print(f"mismatch: {case['line']!r} gave {value!r}, expected {want!r}")
                failures += 1
    print(f"checked {checked} lines, {failures} mismatches")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
