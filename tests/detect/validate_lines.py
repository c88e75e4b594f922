#!/usr/bin/python3
"""Checks every line of quillo-detect's output against its JSON Schema.

    validate_lines.py SCHEMA FILE...

Prints the first faults and exits 1 when a line is not a whole JSON object
that the schema accepts (or a file ends without a newline)."""
import json
import sys

import jsonschema


def validator(schema_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def faults(check, text, where):
    """The faults of one output, as texts; none when every line is good."""
    found = []
    if text and not text.endswith("\n"):
        found.append(f"{where}: the last line is cut short")
    for number, line in enumerate(text.splitlines(), 1):
        try:
            value = json.loads(line)
        except ValueError as e:
            found.append(f"{where}:{number}: not JSON ({e})")
            continue
        for error in check.iter_errors(value):
            found.append(f"{where}:{number}: {error.json_path}: {error.message}")
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    check = validator(argv[1])
    found = []
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            found += faults(check, f.read(), path)
    for fault in found[:20]:
        print(fault, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
